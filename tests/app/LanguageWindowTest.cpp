// The main window's languages and help, on real language and help files in a folder of the test.
#include "WindowFixture.h"

#include "app/FoldersChangedBar.h"
#include "app/Languages.h"
#include "app/ScanProblemsBar.h"
#include "app/TimeShiftBar.h"
#include "i18n/LanguageFile.h"
#include "app/ScanFilters.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>

#include <fstream>
#include <sstream>

namespace {

// The texts of a shipped language file by number, as the file gives them.
std::vector<QString> FileTexts(const std::string& name) {
    std::ifstream in(TWINFOLD_RESOURCES "Languages/" + name + ".txt", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string note;
    std::vector<QString> out;
    for (const std::string& text : FillLanguageTable(bytes.str(), note)) out.push_back(QString::fromStdString(text));
    return out;
}

struct LanguageWindowTest : WindowFixture {
    QAction* Item(const QString& language) const {
        for (QAction* item : w->mnuLanguages->actions())
            if (LanguageOfItemCaption(item->text()) == language) return item;
        ADD_FAILURE() << "no item for " << language.toStdString();
        return nullptr;
    }
    std::vector<std::string> CheckedItems() const {
        std::vector<std::string> out;
        for (const QAction* item : w->mnuLanguages->actions())
            if (item->isChecked()) out.push_back(LanguageOfItemCaption(item->text()).toStdString());
        return out;
    }
    QString ShownHelpFile() const {
        return HelpViewer() != nullptr ? HelpViewer()->Browser()->source().toLocalFile() : QString();
    }
};

TEST_F(LanguageWindowTest, ASwitchRelabelsEveryKindOfControlAtOnce) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    Open();
    w->cbPresets->addItem(QStringLiteral("Default"));
    w->cbPresets->addItem(QStringLiteral("editor entry"));
    w->ApplyLanguageTexts(); // as with the presets in the box at start
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"English"});
    EXPECT_TRUE(boxes.empty()); // no note at start-up

    const std::vector<QString> de = FileTexts("Deutsch");
    const std::vector<QString> en = FileTexts("English");
    const int last = w->cbPresets->count() - 1;
    auto tab = [&](QWidget* page) { return w->pcResults->indexOf(page); };
    const auto shown = [&] {
        return std::vector<std::pair<QString, int>>{
            {w->mnuFile->title(), 300},
            {w->mnuBrowseTo->title(), 304},
            {w->acScan->text(), 101},
            {w->acScan->toolTip(), 102},
            {w->acDstConflictDel->text(), 115},
            {w->acDstConflictCopy->toolTip(), 110},
            {w->acSilent->text(), 502},
            {w->butScan->Caption(), 101}, // a button shows its action's caption
            {w->gbDestination->title(), 131},
            {w->gbDestination->toolTip(), 132},
            {w->chkDoHidden->text(), 137},
            {w->rbByDate->toolTip(), 146},
            {w->lblTimeTheshold->text(), 147},
            {w->pcResults->tabText(tab(w->tsConflict)), 169},
            {w->pcResults->tabToolTip(tab(w->tsBrowser)), 176},
            {w->dstNewer->toolTip(), 162},
            {w->srcFiles->toolTip(), 178},
            {w->lblDstTZ->text(), 181},
            {w->srcTZ->toolTip(), 182},
            {w->cbPresets->itemText(last), 254},
            {w->pnlTimeShift->butApplyOffset->text(), 621}, // the message bars, hidden until needed
            {w->pnlTimeShift->butDismiss->text(), 622},
            {w->pnlScanProblems->butDismiss->text(), 622},
        };
    };
    for (const auto& [text, n] : shown()) EXPECT_EQ(text, en[static_cast<std::size_t>(n)]) << n;

    Item(QStringLiteral("Deutsch"))->trigger();
    // Re-labelled before the deferred step runs.
    EXPECT_TRUE(w->Timer3->isActive());
    for (const auto& [text, n] : shown()) {
        EXPECT_EQ(text, de[static_cast<std::size_t>(n)]) << n;
        EXPECT_NE(text, en[static_cast<std::size_t>(n)]) << n;
    }
    EXPECT_EQ(w->cbPresets->itemText(0), QStringLiteral("Default")); // only the editor entry
    EXPECT_EQ(w->frmFilters->windowTitle(), QStringLiteral("Profile bearbeiten")); // the preset editor too
    EXPECT_EQ(Stored("\\Language"), "Deutsch");
    // The language note, in a box of the window's own.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, QStringLiteral("TwinfoldPro"));
    EXPECT_EQ(boxes[0].Text, QStringLiteral("Deutsche Übersetzung: das Team von Twinfold Pro"));
    EXPECT_EQ(boxes[0].Icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].Buttons, QMessageBox::Ok);
    EXPECT_EQ(boxes[0].Owner, w.get());
    WaitForDeferredStep();
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"Deutsch"});

    // English has no note: no box. Back to German: the note again.
    Item(QStringLiteral("English"))->trigger();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(w->gbDestination->title(), en[131]);
    WaitForDeferredStep();
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"English"});
    Item(QStringLiteral("Deutsch"))->trigger();
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(LanguageWindowTest, TheFirstRunFollowsTheUserLocale) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    ShipLanguage("Français");
    struct Case {
        const char* Locale;
        const char* Language;
    };
    for (const Case c : {Case{"de_DE.UTF-8", "Deutsch"}, Case{"fr_CH", "Français"}, Case{"sv_SE.UTF-8", "English"}}) {
        SCOPED_TRACE(c.Locale);
        std::filesystem::remove(SettingsFile());
        SetSettingsFile(SettingsFile());
        TScopedEnv locale("LC_ALL", c.Locale);
        Open();
        EXPECT_EQ(Stored("\\Language"), c.Language);
        EXPECT_EQ(CurrentLanguage(), c.Language);
        EXPECT_EQ(w->gbSource->title(), FileTexts(c.Language)[129]);
        EXPECT_EQ(CheckedItems(), std::vector<std::string>{c.Language});
        w.reset();
    }
    EXPECT_TRUE(boxes.empty()); // notes come with a switch, not at start
}

TEST_F(LanguageWindowTest, TheMenuListsTheLanguageFilesAndTheirNamesStayWhole) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    std::filesystem::copy_file(data.Path("Languages/English.txt"), data.Path("Languages/R&D.txt"));
    data.File("Languages/Notes.TXT", "ID129=not a language file here\n");
    data.File("Languages/.txt", "ID129=no name\n");
    data.Dir("Languages/Folder.txt");
    data.File("Languages/readme.md", "");
    Open();
    std::vector<std::string> names;
    for (const QAction* item : w->mnuLanguages->actions()) {
        EXPECT_TRUE(item->isCheckable());
        names.push_back(LanguageOfItemCaption(item->text()).toStdString());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Deutsch", "English", "R&D"}));
    EXPECT_EQ(Item(QStringLiteral("R&D"))->text(), QStringLiteral("R&&D")); // shown as it stands

    // A name with "&" of its own is stored and loaded whole.
    Item(QStringLiteral("R&D"))->trigger();
    EXPECT_EQ(Stored("\\Language"), "R&D");
    EXPECT_EQ(CurrentLanguage(), "R&D");
    WaitForDeferredStep();
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"R&D"});
    // A shortcut mark that the desktop put into a caption is no part of the name.
    QAction* deutsch = Item(QStringLiteral("Deutsch"));
    deutsch->setText(QStringLiteral("&Deutsch"));
    deutsch->trigger();
    EXPECT_EQ(Stored("\\Language"), "Deutsch");
    WaitForDeferredStep();
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"Deutsch"});

    // A file gone since the menu was built: the built-in texts, the choice stored, the check
    // mark where it was (not even on the item clicked).
    std::filesystem::remove(data.Path("Languages/English.txt"));
    Item(QStringLiteral("English"))->trigger();
    EXPECT_EQ(Stored("\\Language"), "English");
    EXPECT_EQ(CurrentLanguage(), "");
    EXPECT_EQ(w->gbSource->title(), QStringLiteral("Source"));
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"Deutsch"});
    WaitForDeferredStep();
    EXPECT_EQ(CheckedItems(), std::vector<std::string>{"Deutsch"});
}

TEST_F(LanguageWindowTest, WithoutALanguageFolderTheBuiltInTextsShow) {
    Open();
    EXPECT_TRUE(w->mnuLanguages->actions().isEmpty());
    EXPECT_EQ(w->mnuLanguages->title(), QStringLiteral("&Language"));
    EXPECT_EQ(w->gbSource->title(), QStringLiteral("Source"));
    EXPECT_EQ(w->pnlTimeShift->butApplyOffset->text(), QStringLiteral("Apply offset and scan again"));
    EXPECT_EQ(w->pnlTimeShift->butDismiss->text(), QStringLiteral("Dismiss"));
    EXPECT_EQ(Stored("\\Language"), "English");
    EXPECT_EQ(CurrentLanguage(), "");
}

TEST_F(LanguageWindowTest, AStoredLanguageThatIsNoTextGivesWayToTheDefault) {
    ShipLanguage("Deutsch");
    home.File("registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro]\r\n"
                              "\"Language\"=dword:00000007\r\n");
    SetSettingsFile(SettingsFile());
    const TScopedEnv locale("LC_ALL", "de_AT.UTF-8");
    Open();
    EXPECT_EQ(CurrentLanguage(), "Deutsch");
    // Reported once the texts are there, in the language loaded.
    const auto reports = w->findChildren<QMessageBox*>(QStringLiteral("SettingsProblem"));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0]->windowTitle(), FileTexts("Deutsch")[607]);
}

TEST_F(LanguageWindowTest, HelpComesInTheLanguageOrInEnglish) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    ShipHelp("English");
    {
        TSettingsStore store(SettingsFile());
        RegWriteStr(store, "\\Language", "Deutsch");
    }
    SetSettingsFile(SettingsFile());
    Open();
    EXPECT_EQ(HelpViewer(), nullptr); // made on the first request
    // No German help: the English files, under the German title.
    w->acHelp->trigger();
    ASSERT_NE(HelpViewer(), nullptr);
    EXPECT_EQ(ShownHelpFile().toStdString(), data.Path("Help/English/index.html"));
    EXPECT_EQ(HelpViewer()->windowTitle(), FileTexts("Deutsch")[630]);
    CloseAllHelp();

    // With the German help: the German files; a switch takes the open help window along.
    ShipHelp("Deutsch");
    Item(QStringLiteral("English"))->trigger();
    Item(QStringLiteral("Deutsch"))->trigger();
    w->acHelp->trigger();
    EXPECT_EQ(ShownHelpFile().toStdString(), data.Path("Help/Deutsch/index.html"));
    Item(QStringLiteral("English"))->trigger();
    EXPECT_EQ(ShownHelpFile().toStdString(), data.Path("Help/English/index.html"));
    EXPECT_EQ(HelpViewer()->windowTitle(), FileTexts("English")[630]);

    // F1: the topic of the focused control; the contents where it has none.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->cbPresets->setFocus();
    QTest::keyClick(w->cbPresets, Qt::Key_F1);
    EXPECT_EQ(ShownHelpFile().toStdString(), data.Path("Help/English/presets.html"));
    w->srcTZ->setFocus();
    QTest::keyClick(w->srcTZ, Qt::Key_F1);
    EXPECT_EQ(ShownHelpFile().toStdString(), data.Path("Help/English/timeshift.html"));
    w->butScan->setFocus();
    QTest::keyClick(w->butScan, Qt::Key_F1);
    EXPECT_EQ(ShownHelpFile().toStdString(), data.Path("Help/English/index.html"));

    // Closing the window closes the help.
    ASSERT_TRUE(w->close());
    EXPECT_EQ(HelpViewer(), nullptr);
}

} // namespace

// The stored last folders come back at start only: a switch keeps the folders the user chose
// since, and the preset selection, and the texts of the window's messages follow the language.
TEST_F(LanguageWindowTest, ASwitchKeepsTheFoldersChosenSinceTheStart) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    TempTree trees;
    trees.Dir("stored_src");
    trees.Dir("stored_dst");
    trees.Dir("chosen_src");
    trees.Dir("chosen_dst");
    {
        TSettingsStore store(SettingsFile());
        RegWriteStr(store, "LastSrcPath", trees.Path("stored_src"));
        RegWriteStr(store, "LastDstPath", trees.Path("stored_dst"));
    }
    SetSettingsFile(SettingsFile());
    Open();
    ASSERT_EQ(w->srcFolders->SelectedPath(), trees.Path("stored_src"));
    ASSERT_TRUE(w->srcFolders->SelectFolder(trees.Path("chosen_src")));
    ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path("chosen_dst")));
    w->dstPath->setText(QString::fromStdString(trees.Path("no_such_folder")));
    ASSERT_EQ(w->dstPath->Problem(), FileTexts("English")[712]);

    Item(QStringLiteral("Deutsch"))->trigger();
    WaitForDeferredStep();
    EXPECT_EQ(w->srcFolders->SelectedPath(), trees.Path("chosen_src"));
    EXPECT_EQ(w->dstFolders->SelectedPath(), trees.Path("chosen_dst"));
    EXPECT_EQ(w->srcPath->text().toStdString(), trees.Path("chosen_src"));
    EXPECT_EQ(w->dstPath->text().toStdString(), trees.Path("no_such_folder")); // as the user left it
    EXPECT_EQ(w->dstPath->Problem(), FileTexts("Deutsch")[712]);
    EXPECT_EQ(w->pnlFoldersChanged->lblFoldersChanged->text(), FileTexts("Deutsch")[710]);
}
