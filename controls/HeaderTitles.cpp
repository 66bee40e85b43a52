/*
 * Compares each visible section with the size its title asks for and only ever enlarges it; hidden
 * sections are skipped.
 */
#include "controls/HeaderTitles.h"

#include <QHeaderView>

void WidenSectionsToTitles(QHeaderView& header) {
    for (int i = 0; i < header.count(); ++i) {
        if (header.isSectionHidden(i)) continue;
        const int need = header.sectionSizeHint(i);
        if (header.sectionSize(i) < need) header.resizeSection(i, need);
    }
}
