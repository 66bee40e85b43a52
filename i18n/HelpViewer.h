// The help window over the HTML help files, and the application's help requests that open it.
#pragma once

#include "i18n/Help.h"

#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>

class QAction;
class QTextBrowser;

// The help window: the pages of one language's help files (the English file standing in for
// each page the language lacks), links between pages, back, forward and the contents. Links to
// web pages open in the user's browser. A page that cannot be opened shows language text 631.
class THelpViewer : public QWidget {
    Q_OBJECT
  public:
    explicit THelpViewer(QWidget* owner = nullptr);

    // Pages come from the help files of `language` from now on; a page on show is shown again
    // from those files, and the history starts anew.
    void SetLanguage(std::string_view language);
    const std::string& Language() const { return language_; }

    // Shows the topic in the window and brings the window to the front.
    void ShowTopic(const THelpTopic& topic);

    // The window title (language text 630) and the tooltip of the contents command.
    void ApplyTexts();

    QTextBrowser* Browser() const { return browser_; }

  private:
    QUrl TopicUrl(const THelpTopic& topic) const;

    std::string language_{kHelpFallbackLanguage};
    QTextBrowser* browser_ = nullptr;
    QAction* contents_ = nullptr;
};

// The entry points of the application's help, all on the user-interface thread. The help window
// is made on the first help request and not before.

// Makes `appWindow` the owner of the help window and lets F1 ask for the help of the focused
// control (SetHelpContext). Called once, when the main window is created.
void InstallAppHelp(QWidget* appWindow);

// Picks the help files of the language `name`, with the English files for pages it lacks.
void SelectHelpLanguage(std::string_view name);

// Answers a help request: kHelpFinder shows the contents, kHelpContext with a context number
// other than 0 the page of that number; other requests show nothing. Sets `callHelp` to false,
// as no other help system is to run, and returns false.
bool AppHelp(std::uint16_t command, std::uint32_t data, bool& callHelp);

// The contents, and the topic of a context number (nothing for 0).
void ShowHelpContents();
void ShowHelpContext(std::uint32_t context);

// Gives F1 the topic `context` while `widget` or a control inside it has the focus; 0 leaves it
// to the enclosing widget. Without any, F1 shows the contents.
void SetHelpContext(QWidget* widget, std::uint32_t context);

// Puts language text 630 onto an open help window, after a language switch.
void ApplyHelpTexts();

// Closes every help window; does nothing when no help was asked for.
void CloseAllHelp();

// The help window once a help request has made it, else nullptr.
THelpViewer* HelpViewer();
