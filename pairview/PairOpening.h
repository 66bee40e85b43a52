// Opening the pair view from the main window's result lists: a double click or Enter on an entry,
// and "Compare the pair" in the lists' context menu.
#pragma once

#include "platform/NativeString.h"

#include <utility>

class QMenu;
class QWidget;
class TfrmMain;

namespace pairview {

class TfrmPair;

// The source and destination paths the view of entry `row` of list `list` shows: the entry and
// its counterpart by the scan's roots, or the entry alone (the other empty) for a Missing list.
std::pair<platform::NativeString, platform::NativeString> PairOfEntry(const TfrmMain& main, int list, int row);
// Opens a view of that pair (a window of its own) and returns it.
TfrmPair* OpenPairOfEntry(TfrmMain& main, int list, int row);
// The context menu of entry `row` of list `list`: "Compare the pair", which opens it.
QMenu* PairContextMenu(TfrmMain& main, int list, int row, QWidget* parent);
// Connects the lists of `main` to the opening.
void ConnectPairOpening(TfrmMain& main);
// Gives the open views of `main` the texts of the language now loaded.
void ApplyPairViewTexts(QWidget& main);

} // namespace pairview
