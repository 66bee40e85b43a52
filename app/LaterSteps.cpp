#include "app/LaterSteps.h"

void BuildLanguageMenu(QMenu&) {}

void InstallAppHelp() {}
void ShowHelpContents(QWidget&) {}
void CloseAllHelpWindows() {}

void StartVersionCheck(QMainWindow&) {}

void ShowAboutWindow(QWidget&) {}
