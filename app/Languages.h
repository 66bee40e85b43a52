// The main window's languages and help: the default language, the language menu, the help
// topics of its controls, and what a start-up found (for --quit-after-start).
#pragma once

#include <QString>

#include <string>

class QMenu;
class TfrmMain;

// The language of the first run: the locale of the user's messages (LC_ALL, LC_MESSAGES, LANG,
// or the system's locale when none is set) mapped onto the names of the language files; "English"
// for a language without a file name of its own.
std::string DefaultLanguageName();

// The caption of a language's menu item: the name with every "&" doubled, so that it shows as
// it stands. And back: a doubled "&" stands for one; a single "&" (a shortcut mark that the
// toolkit or the desktop put in) is left out.
QString LanguageItemCaption(const QString& name);
QString LanguageOfItemCaption(const QString& caption);

// Appends one radio item per language file ("*.txt") of the language folder to the menu, in the
// order the folder listing gives, none of them checked. A folder that is missing or cannot be
// listed adds nothing; the items added so far stay.
void BuildLanguageMenu(QMenu& menu);

// Makes the main window the owner of the help window and gives its parts their help topics, so
// that F1 shows the topic of the control with the focus.
void InstallMainWindowHelp(TfrmMain& window);

// What the start-up found, one "key: value" line each: the language loaded ("" for the built-in
// one), the language folder, the items of the language menu and the help's contents page.
std::string StartUpReport(const TfrmMain& window);
