// Where the main window calls into the parts of the program that come with later steps:
// the language menu, help, the version check and the About window. Each does nothing until
// its part is built.
#pragma once

#include <string>
#include <string_view>

class QMainWindow;
class QMenu;
class QWidget;
class TFileList;
class TfrmMain;

// Languages: the items of the language menu, one per language file.
void BuildLanguageMenu(QMenu& menu);

// Help: the application's help handler, the contents, and closing every help window.
void InstallAppHelp();
void ShowHelpContents(QWidget& owner);
void CloseAllHelpWindows();

// The background check for a newer version.
void StartVersionCheck(QMainWindow& window);

// The About window, shown modally.
void ShowAboutWindow(QWidget& owner);
