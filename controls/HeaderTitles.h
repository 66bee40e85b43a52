// Column titles that stay whole: the sections of a header that are narrower than their title
// asks are widened to it; wider ones keep their width.
#pragma once

class QHeaderView;

void WidenSectionsToTitles(QHeaderView& header);
