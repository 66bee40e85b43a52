// The help window on the offscreen platform, over help folders built by each test.
#include "i18n/HelpViewer.h"
#include "i18n/DataFolders.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "support/TempTree.h"

#include <QDesktopServices>
#include <QFile>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

// The heading comes first in the body, so the plain text of the shown page starts with it. The
// tests use that to tell which page, and which language's version of it, is on show.
std::string Page(const std::string& heading, const std::string& body = {}) {
    return "<html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" type=\"text/css\" "
           "href=\"../help.css\">"
           "<title>" +
           heading + "</title></head><body><h1>" + heading + "</h1>" + body + "</body></html>";
}

// Records the web addresses the help window hands to the user's browser.
class TUrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> Opened;
  public slots:
    // Has to stay a slot with this name: setUrlHandler is given the name as a string, and Qt calls
    // it through the meta-object.
    void Open(const QUrl& url) { Opened.append(url); }
};

class HelpViewerTest : public ::testing::Test {
  protected:
    // The root is set before the language is loaded, since the language files are looked for below
    // it. InstallAppHelp gets the window that the help window later has as its parent.
    void SetUp() override {
        SetDataFolderRoot(tree_.Root());
        std::string note;
        LoadLanguage("English", note); // no language files here: the built-in texts
        InstallAppHelp(&owner_);
    }
    // Help window, help language, data folder and texts are shared by the whole process and are
    // put back for the next test. The help window is closed here, while owner_, its parent, still
    // exists.
    void TearDown() override {
        CloseAllHelp();
        SelectHelpLanguage(kHelpFallbackLanguage);
        SetDataFolderRoot({});
        ResetLanguage();
    }

    // A German help with the contents and the main window, an English one with all pages.
    void MakeHelp() {
        // The colour is an unusual value, so that finding it in the browser's HTML proves that
        // this style sheet was applied.
        tree_.File("Help/help.css", "h1 { color: #123456; }");
        tree_.File("Help/English/index.html",
                   Page("Contents", "<p><a href=\"filters.html#masks\">Filters</a></p>"));
        tree_.File("Help/English/window.html", Page("Main window"));
        // The order of the two links matters to the tests that walk them by keyboard: the first
        // Tab reaches window.html, the second the web page.
        tree_.File("Help/English/filters.html",
                   Page("Filters", "<p id=\"masks\">Masks</p><p><a href=\"window.html\">Window</a> "
                                   "<a href=\"https://example.org/more\">More</a></p>"));
        // Links to filters.html, which the German folder does not have, to bring about the fall
        // back to the English page.
        tree_.File("Help/Deutsch/index.html",
                   Page("Inhalt", "<p><a href=\"filters.html#masks\">Filter</a></p>"));
        tree_.File("Help/Deutsch/window.html", Page("Hauptfenster"));
    }

    // Goes through HelpViewer() without a check for null, so this and the two helpers below may be
    // used only while a help window is open.
    static QTextBrowser* Browser() { return HelpViewer()->Browser(); }
    static QString Shown() { return Browser()->toPlainText(); }
    // The address the browser holds for the page, which need not be the file its text came from:
    // an English page standing in for a German one keeps its German address.
    static QString ShownFile() { return Browser()->source().toLocalFile(); }
    QString InTree(const std::string& rel) const { return QString::fromStdString(tree_.Path(rel)); }

    // Moves the keyboard focus to the next link of the page and follows it.
    static void FollowNextLink() {
        QTest::keyClick(Browser(), Qt::Key_Tab);
        QTest::keyClick(Browser(), Qt::Key_Return);
    }

    TempTree tree_;
    QWidget owner_;
};

} // namespace

TEST_F(HelpViewerTest, NothingIsLoadedBeforeTheFirstHelpRequest) {
    MakeHelp();
    CloseAllHelp();
    // Set to true before each request, so that finding it false afterwards shows that the handler
    // itself cleared it.
    bool callHelp = true;
    EXPECT_FALSE(AppHelp(kHelpContext, 0, callHelp));
    EXPECT_FALSE(callHelp);
    callHelp = true;
    // Neither context 0 nor this other command may create the window; HelpViewer() is still null
    // after both.
    EXPECT_FALSE(AppHelp(2, 5, callHelp));
    EXPECT_FALSE(callHelp);
    EXPECT_EQ(HelpViewer(), nullptr);

    callHelp = true;
    // The return value is false here too, although the window opens. Whether help was shown can be
    // seen only from HelpViewer().
    EXPECT_FALSE(AppHelp(kHelpFinder, 0, callHelp));
    EXPECT_FALSE(callHelp);
    ASSERT_NE(HelpViewer(), nullptr);
    EXPECT_TRUE(HelpViewer()->isVisible());
    EXPECT_EQ(HelpViewer()->parentWidget(), &owner_);
    // The first check ties the title to text 630, the second pins the wording of that text in the
    // built-in language.
    EXPECT_EQ(HelpViewer()->windowTitle(), QString::fromStdString(LangText(630)));
    EXPECT_EQ(HelpViewer()->windowTitle(), "Twinfold Pro Help");

    CloseAllHelp();
    EXPECT_EQ(HelpViewer(), nullptr);
}

TEST_F(HelpViewerTest, TheLanguagesPagesWithTheEnglishOnesForWhatItLacks) {
    MakeHelp();
    SelectHelpLanguage("Deutsch");
    ShowHelpContents();
    EXPECT_EQ(ShownFile(), InTree("Help/Deutsch/index.html"));
    EXPECT_TRUE(Shown().startsWith("Inhalt"));
    EXPECT_NE(Browser()->toHtml().indexOf("#123456"), -1) << "the shared style sheet applies";

    // The link to a page that only the English help has: the English page, the link's anchor.
    FollowNextLink();
    // The address stays in the German folder although the text is English. That is why the
    // relative link to window.html, followed next, arrives at the German page.
    EXPECT_EQ(ShownFile(), InTree("Help/Deutsch/filters.html"));
    EXPECT_EQ(Browser()->source().fragment(), "masks");
    EXPECT_TRUE(Shown().startsWith("Filters"));
    // From there, a link to a page the German help has leads back into it.
    FollowNextLink();
    EXPECT_TRUE(Shown().startsWith("Hauptfenster"));

    // The history is now Inhalt, Filters, Hauptfenster. Two steps back lead to the first page and
    // one step forward to the English page in the middle.
    Browser()->backward();
    Browser()->backward();
    EXPECT_TRUE(Shown().startsWith("Inhalt"));
    EXPECT_TRUE(Browser()->isForwardAvailable());
    Browser()->forward();
    EXPECT_TRUE(Shown().startsWith("Filters"));
}

TEST_F(HelpViewerTest, ContextRequestsAndTheF1Key) {
    MakeHelp();
    ShowHelpContext(hcMainWindow);
    EXPECT_EQ(ShownFile(), InTree("Help/English/window.html"));
    EXPECT_TRUE(Shown().startsWith("Main window"));

    // F1 takes the topic of the focused control or of the nearest widget around it with one.
    QWidget panel(&owner_);
    QWidget field(&panel);
    QWidget elsewhere(&owner_);
    // Only the panel gets a topic. F1 in the field climbs to it and shows the filters; "elsewhere"
    // finds none on itself or on owner_, so the contents appear.
    SetHelpContext(&panel, hcFilters);
    QTest::keyClick(&field, Qt::Key_F1);
    EXPECT_TRUE(Shown().startsWith("Filters"));
    QTest::keyClick(&elsewhere, Qt::Key_F1);
    EXPECT_TRUE(Shown().startsWith("Contents"));

    // While a modal window is open, the help window belongs to it, so that it is not blocked.
    QWidget dialog(&owner_, Qt::Dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    SetHelpContext(&dialog, hcPresetEditor);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_F1);
    EXPECT_EQ(HelpViewer()->parentWidget(), &dialog);
    EXPECT_TRUE(HelpViewer()->isVisible());
    // hcPresetEditor leads to presets.html, which MakeHelp does not create, so the window shows
    // the message about the file. That is enough here, since the parent is what is being checked.
    EXPECT_TRUE(Shown().contains("presets.html could not be opened"));
    dialog.hide();
    // The next request after the dialog is hidden moves the help window back to owner_. It must
    // not stay a child of the dialog, because Qt deletes children together with their parent and
    // the dialog ends with this test.
    ShowHelpContext(hcMainWindow);
    EXPECT_EQ(HelpViewer()->parentWidget(), &owner_);
    EXPECT_TRUE(HelpViewer()->isVisible());
}

TEST_F(HelpViewerTest, AMissingPageOrHelpFolderShowsWhichFileCouldNotBeOpened) {
    MakeHelp();
    SelectHelpLanguage("Deutsch");
    ShowHelpContext(hcPresets); // neither help has presets.html
    ASSERT_NE(HelpViewer(), nullptr);
    // The German folder is tried first, but the message names the English file, the last place
    // where the page could have been.
    const std::string english = tree_.Path("Help/English/presets.html");
    EXPECT_EQ(Shown().toStdString(), FormatText(LangText(631), {english}));
    EXPECT_EQ(Shown().toStdString(), "The help file " + english + " could not be opened.");
    // The window goes on working.
    HelpViewer()->ShowTopic({"index.html", ""});
    EXPECT_TRUE(Shown().startsWith("Inhalt"));
    // The next request then starts with a new window over the empty folder.
    CloseAllHelp();

    TempTree empty;
    SetDataFolderRoot(empty.Root());
    ShowHelpContents();
    EXPECT_EQ(Shown().toStdString(),
              "The help file " + empty.Path("Help/English/index.html") + " could not be opened.");
}

TEST_F(HelpViewerTest, ALanguageSwitchShowsTheOpenPageInTheNewLanguage) {
    MakeHelp();
    SelectHelpLanguage("Deutsch");
    ShowHelpContext(hcMainWindow);
    // A second page, so that there is a way back before the switch. The check further down that
    // there is none shows that the switch drops the history of the old language.
    ShowHelpContents();
    EXPECT_TRUE(Shown().startsWith("Inhalt"));

    SelectHelpLanguage("English");
    EXPECT_EQ(ShownFile(), InTree("Help/English/index.html"));
    EXPECT_TRUE(Shown().startsWith("Contents"));
    EXPECT_FALSE(Browser()->isBackwardAvailable());

    // Gives just the title text. The open window takes it over through ApplyHelpTexts, which is
    // called after the new table is loaded.
    tree_.File("Languages/Deutsch.txt", "ID630=Hilfe-Titel\n");
    std::string note;
    LoadLanguage("Deutsch", note);
    ApplyHelpTexts();
    EXPECT_EQ(HelpViewer()->windowTitle(), "Hilfe-Titel");
}

TEST_F(HelpViewerTest, WebLinksOpenInTheBrowserAndNotInTheHelpWindow) {
    MakeHelp();
    TUrlRecorder recorder;
    // While the handler is set, Qt passes https addresses to the recorder instead of starting a
    // browser.
    QDesktopServices::setUrlHandler("https", &recorder, "Open");
    ShowHelpContext(hcFilters);
    // Moves the focus to the first link without following it, so that the Tab inside
    // FollowNextLink reaches the second one.
    QTest::keyClick(Browser(), Qt::Key_Tab); // window.html
    FollowNextLink();                        // the web page
    // Taken off before the recorder goes out of scope, so that Qt is not left with a handler that
    // no longer exists.
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(recorder.Opened, QList<QUrl>{QUrl("https://example.org/more")});
    EXPECT_EQ(ShownFile(), InTree("Help/English/filters.html"));
}

TEST_F(HelpViewerTest, TheBuildPutsTheManualBesideTheProgram) {
    // Replaces the temporary folder from SetUp with the default one, so this test needs the help
    // files that the build has put in place.
    SetDataFolderRoot({});
    for (const char* language : {"English", "Deutsch"}) {
        SCOPED_TRACE(language);
        SelectHelpLanguage(language);
        ShowHelpContents();
        EXPECT_TRUE(QFile::exists(ShownFile())) << ShownFile().toStdString();
        EXPECT_TRUE(ShownFile().endsWith(QString("/Help/") + language + "/index.html"));
        EXPECT_TRUE(Shown().contains("Twinfold Pro"));
        ShowHelpContext(hcPresetEditor);
        EXPECT_TRUE(ShownFile().endsWith("/presets.html"));
    }
}

#include "HelpViewerTest.moc"
