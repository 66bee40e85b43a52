// A completion popup that a click elsewhere closes hands that click on: the field or button
// under the mouse gets it (and the focus), as if no popup had been open. Without this the
// toolkit swallows the click on some platforms, and the next keys go to the old field.
#pragma once

class QWidget;

// `field` is the field the popup completes; the click goes to what is under it in its window.
void PassOnClicksOutside(QWidget* popup, QWidget* field);
