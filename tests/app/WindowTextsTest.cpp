// What the main window, its preset editor and About window show and how they read: column
// titles and the Browser in the language in use, times to the second, the language menu's
// order, the name filters in force, the first run's folders, the editor's folder buttons and
// threshold.
#include "WindowFixture.h"

#include "about/About.h"
#include "app/FileTexts.h"
#include "app/Languages.h"
#include "app/ShellControls.h"
#include "app/ScanFilters.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

namespace {

struct WindowTextsTest : WindowFixture {
    void Switch(const QString& language) {
        for (QAction* item : w->mnuLanguages->actions())
            if (LanguageOfItemCaption(item->text()) == language) item->trigger();
        WaitForDeferredStep();
    }
    QStringList Titles(const QAbstractItemModel& model) const {
        QStringList out;
        for (int i = 0; i < model.columnCount(); ++i) out << model.headerData(i, Qt::Horizontal).toString();
        return out;
    }
    int Entry(const QString& text) const { return w->cbPresets->findText(text); }
    void Pick(int entry) {
        w->cbPresets->setCurrentIndex(entry);
        emit w->cbPresets->activated(entry);
    }
};

TEST_F(WindowTextsTest, ColumnTitlesAndTheBrowserFollowTheLanguage) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    data.File("browse/notes.txt", "four");
    data.Dir("browse/sub");
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(data.Path("browse")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->srcFiles->model() && w->srcFiles->model()->rowCount(w->srcFiles->rootIndex()) == 2; }, kWindowWait));
    const QStringList english{"Name", "Source folder", "Size", "Modified"};
    EXPECT_EQ(Titles(w->srcMiss->Model()), english);
    EXPECT_EQ(Titles(*w->srcFiles->model()), (QStringList{"Name", "Size", "Type", "Modified"}));
    Switch(QStringLiteral("Deutsch"));
    EXPECT_EQ(Titles(w->dstNewer->Model()), (QStringList{"Name", "Zielordner", "Größe", "Geändert"}));
    EXPECT_EQ(Titles(*w->srcFiles->model()), (QStringList{"Name", "Größe", "Typ", "Geändert"}));
    // The Browser: a folder's type is a language text, a file's size has no English unit.
    const QAbstractItemModel& files = *w->srcFiles->model();
    for (int row = 0; row < 2; ++row) {
        const QModelIndex name = files.index(row, 0, w->srcFiles->rootIndex());
        const QString type = files.index(row, 2, name.parent()).data().toString();
        const QString size = files.index(row, 1, name.parent()).data().toString();
        if (name.data().toString() == QStringLiteral("sub")) {
            EXPECT_EQ(type, QStringLiteral("Ordner"));
            EXPECT_EQ(size, QString());
        } else {
            EXPECT_EQ(size, QStringLiteral("4"));
            EXPECT_FALSE(type.isEmpty());
        }
    }
}

TEST_F(WindowTextsTest, TimesShowTheSecondInTheLocalesFormat) {
    const QDateTime when(QDate(2024, 3, 9), QTime(14, 5, 7));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString us = FileTimeText(when); // the space before PM differs between versions of the locale data
    EXPECT_TRUE(us.startsWith(QStringLiteral("3/9/24 2:05:07")) && us.endsWith(QStringLiteral("PM"))) << us.toStdString();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FileTimeText(when), QStringLiteral("09.03.24 14:05:07"));
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(FileTimeText(when), QStringLiteral("09/03/2024 14:05:07"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(WindowTextsTest, TheLanguageMenuIsSortedByName) {
    for (const char* name : {"Français", "Deutsch", "Español", "English"}) ShipLanguage(name);
    Open();
    QStringList names;
    for (const QAction* item : w->mnuLanguages->actions()) names << LanguageOfItemCaption(item->text());
    EXPECT_EQ(names, (QStringList{"Deutsch", "English", "Español", "Français"}));
}

TEST_F(WindowTextsTest, AboutClosesWithItsButton) {
    Open();
    bool closedByButton = false;
    QTimer::singleShot(0, w.get(), [&] {
        ASSERT_NE(w->frmAbout, nullptr);
        ASSERT_NE(w->frmAbout->butClose, nullptr);
        EXPECT_EQ(w->frmAbout->butClose->text(), QStringLiteral("Close"));
        w->frmAbout->butClose->click();
        closedByButton = !w->frmAbout->isVisible();
    });
    w->acAbout->trigger(); // returns once the window is closed
    EXPECT_TRUE(closedByButton);
}

TEST_F(WindowTextsTest, ThePresetsFiltersInForceAreShownWhileTheyAreNotTheDefaults) {
    RegWriteStr("Presets\\0001\\Caption", "Texts only");
    RegWriteStr("Presets\\0001\\InclFilters", "*.txt");
    RegWriteStr("Presets\\0002\\Caption", "Everything");
    RegWriteInt("Presets\\Count", 2);
    Open();
    EXPECT_FALSE(w->lblFiltersInForce->isVisible());
    Pick(Entry(QStringLiteral("Texts only")));
    ASSERT_TRUE(w->lblFiltersInForce->isVisible());
    EXPECT_EQ(w->lblFiltersInForce->text(), QStringLiteral("Include: *.txt"));
    EXPECT_TRUE(w->lblFiltersInForce->toolTip().startsWith(QStringLiteral("Include: *.txt\n")));
    // Browsing to other folders keeps the filters, and so the line.
    ASSERT_TRUE(w->srcFolders->SelectFolder(data.Root()));
    EXPECT_TRUE(w->lblFiltersInForce->isVisible());
    // A preset of the default filters: no line.
    Pick(Entry(QStringLiteral("Everything")));
    EXPECT_FALSE(w->lblFiltersInForce->isVisible());
}

TEST_F(WindowTextsTest, AFirstRunStartsAtTheHomeFolderAndStoredFoldersWinLater) {
    data.Dir("home");
    data.Dir("last");
    TScopedEnv homeFolder("HOME", data.Path("home").c_str());
    Open();
    EXPECT_EQ(w->srcFolders->SelectedPath(), data.Path("home"));
    EXPECT_EQ(w->dstFolders->SelectedPath(), data.Path("home"));
    EXPECT_EQ(w->cbPresets->currentText(), QStringLiteral("Default")); // the box keeps the start's entry
    ASSERT_TRUE(w->dstFolders->SelectFolder(data.Path("last")));
    ASSERT_TRUE(w->close());
    w.reset();
    Open();
    EXPECT_EQ(w->srcFolders->SelectedPath(), data.Path("home"));
    EXPECT_EQ(w->dstFolders->SelectedPath(), data.Path("last"));
}

TEST_F(WindowTextsTest, ThePresetEditorsFolderButtonsAndThreshold) {
    RegWriteStr("Presets\\0001\\Caption", "Negative");
    RegWriteInt("Presets\\0001\\Threshold", -5);
    RegWriteInt("Presets\\Count", 1);
    data.Dir("picked");
    Open();
    TfrmFilters& editor = *w->frmFilters;
    QString askedTitle;
    TfrmFilters::SetFolderChooser([&](QWidget*, const QString& title, const QString&) {
        askedTitle = title;
        return QString::fromStdString(data.Path("picked"));
    });
    editor.show();
    editor.SelectPreset(&editor.Presets()[0]);
    EXPECT_EQ(editor.spTimeTheshold->value(), 0);
    EXPECT_EQ(editor.spTimeTheshold->maximum(), 86400);
    ASSERT_TRUE(editor.lblThresholdNote->isVisible());
    EXPECT_EQ(editor.lblThresholdNote->text(),
              QStringLiteral("The stored threshold -5 lies outside 0 to 86,400 seconds; 0 is used."));
    editor.butDstBrowse->click();
    EXPECT_EQ(askedTitle, QStringLiteral("Choose the destination folder"));
    EXPECT_EQ(editor.dstPath->text(), QString::fromStdString(data.Path("picked")));
    // Cancelled: the field keeps its text.
    TfrmFilters::SetFolderChooser([](QWidget*, const QString&, const QString&) { return QString(); });
    editor.butSrcBrowse->click();
    EXPECT_EQ(editor.srcPath->text(), QString());
    TfrmFilters::SetFolderChooser({});
    editor.hide();
}

} // namespace
