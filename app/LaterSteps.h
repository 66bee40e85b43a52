// Where the main window calls into the parts of the program that come with later steps:
// presets, window placement and column layouts, and the About window. Each does nothing until
// its part is built.
#pragma once

#include <string>
#include <string_view>

class QMainWindow;
class QMenu;
class QWidget;
class TFileList;
class TfrmMain;

// Presets: stores the preset selection and, with no preset selected, the Last record.
void StorePresetSelection(TfrmMain& window);

// Window placement and column layouts, by the names they are stored under.
void LoadWindowPlacement(QWidget& window, std::string_view name, bool withSize);
void SaveWindowPlacement(QWidget& window, std::string_view name, bool withSize);
void LoadListLayout(TFileList& list, std::string_view name);
void SaveListLayout(TFileList& list, std::string_view name);

