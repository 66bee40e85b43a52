#include "app/Main.h"
#include "app/ModalBox.h"

#include "settings/RegistryUtils.h"
#include "support/TempTree.h"
#ifndef _WIN32
#include "support/Mounts.h"
#endif

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

std::string Strip(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::vector<std::string> Names(const TFileList* list) {
    std::vector<std::string> out;
    for (int row = 0; row < list->Count(); ++row)
        out.push_back(list->Model().NameText(list->Model().Entry(row)).toStdString());
    return out;
}

struct WindowTest : testing::Test {
    TempTree home;   // the settings file
    TempTree trees;  // the folders compared
    std::unique_ptr<TfrmMain> w;
    std::vector<QString> told; // the texts of the message boxes the window showed

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetSettingsFile(SettingsFile());
        SetModalBoxRunner([this](QMessageBox& box) {
            told.push_back(box.text());
            return static_cast<int>(QMessageBox::Ok);
        });
    }
    void TearDown() override {
        w.reset();
        SetModalBoxRunner({});
        SetSettingsFile(home.Path("unused.reg"));
    }
    std::string SettingsFile() const { return home.Path("registry.reg"); }

    void Open() {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
    }
    void Choose(const std::string& src, const std::string& dst) {
        ASSERT_TRUE(w->srcFolders->SelectFolder(Strip(src)));
        ASSERT_TRUE(w->dstFolders->SelectFolder(Strip(dst)));
    }
    void WaitForScanEnd() { ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait)); }
    void Scan() {
        ASSERT_TRUE(w->acScan->isEnabled());
        w->acScan->trigger();
        ASSERT_TRUE(w->Scanning());
        WaitForScanEnd();
    }
    QString Panel(int i) const { return w->sbStatus->PanelText(i); }
    // A second store on the same file, as the next run of the program reads it.
    std::string Stored(const char* setting) {
        TSettingsStore store(SettingsFile());
        return RegReadStr(store, setting, "(none)");
    }
    int StoredInt(const char* setting) {
        TSettingsStore store(SettingsFile());
        return RegReadInt(store, setting, -1);
    }
};

// One file of every kind; the sizes are those of the contents.
void MakeEveryKind(TempTree& t) {
    const std::time_t when = LocalTime(2023, 6, 1, 9, 30, 0);
    t.File("src/only_in_source.txt", "ab");
    t.File("dst/sub/only_in_destination.txt", "abcd");
    t.File("src/newer_on_source.txt", "new!", when + 7200);
    t.File("dst/newer_on_source.txt", "old!", when);
    t.File("src/sub/same.txt", "identical", when);
    t.File("dst/sub/same.txt", "identical", when);
    t.File("src/same_time_other_size.dat", "0123456789", when);
    t.File("dst/same_time_other_size.dat", "01234", when);
}

} // namespace

TEST_F(WindowTest, AScanFillsTheListsCountersAndStatus) {
    MakeEveryKind(trees);
    Open();
    EXPECT_FALSE(w->acScan->isEnabled());
    // The user types both folders.
    QTest::keyClicks(w->srcPath, QString::fromStdString(Strip(trees.Path("src"))));
    QTest::keyClicks(w->dstPath, QString::fromStdString(Strip(trees.Path("dst"))));
    ASSERT_EQ(w->srcFolders->SelectedPath(), Strip(trees.Path("src")));
    ASSERT_TRUE(w->acScan->isEnabled());

    w->ScanTuning.HandOverCapacity = 2; // the worker waits for the window between results
    w->acScan->trigger();
    EXPECT_TRUE(w->Scanning());
    EXPECT_EQ(w->butExitCancel->Action(), w->acCancel);
    EXPECT_FALSE(w->acScan->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsBrowser);
    WaitForScanEnd();

    EXPECT_EQ(Names(w->srcMiss), std::vector<std::string>{"only_in_source.txt"});
    EXPECT_EQ(Names(w->dstMiss), std::vector<std::string>{"only_in_destination.txt"});
    EXPECT_EQ(Names(w->srcNewer), std::vector<std::string>{"newer_on_source.txt"});
    EXPECT_TRUE(Names(w->dstNewer).empty());
    EXPECT_EQ(Names(w->srcDups), std::vector<std::string>{"same.txt"});
    EXPECT_EQ(Names(w->dstDups), std::vector<std::string>{"same.txt"});
    EXPECT_EQ(Names(w->srcConflict), std::vector<std::string>{"same_time_other_size.dat"});
    EXPECT_EQ(Names(w->dstConflict), std::vector<std::string>{"same_time_other_size.dat"});
    EXPECT_EQ(w->dstMiss->Model().FolderText(w->dstMiss->Model().Entry(0)), QStringLiteral("sub/"));
    const std::array<std::int64_t, kListCount> bytes = {2, 4, 4, 0, 9, 9, 10, 5};
    for (int n = 0; n < kListCount; ++n) {
        EXPECT_EQ(w->ListTotals[static_cast<std::size_t>(n)].Count, w->List(n)->Count()) << n;
        EXPECT_EQ(w->ListTotals[static_cast<std::size_t>(n)].Size, bytes[static_cast<std::size_t>(n)]) << n;
    }
    EXPECT_EQ(w->ScanSrcRoot, trees.Path("src/"));

    // The end: the first tab with an entry, its counts in the status bar, idle again.
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsMissing);
    EXPECT_EQ(Panel(0), QStringLiteral("Total: 1 file,  2 bytes  -  Selected: 0 files,  0 bytes"));
    EXPECT_EQ(Panel(1), QStringLiteral("Total: 1 file,  4 bytes  -  Selected: 0 files,  0 bytes"));
    EXPECT_EQ(w->butExitCancel->Action(), w->acExit);
    EXPECT_TRUE(w->acScan->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w->LastScanStats().PairsCompared, 3u);

    w->pcResults->setCurrentWidget(w->tsConflict);
    EXPECT_EQ(Panel(1), QStringLiteral("Total: 1 file,  5 bytes  -  Selected: 0 files,  0 bytes"));
    w->pcResults->setCurrentWidget(w->tsBrowser);
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(Panel(1), QString());
    w->pcResults->setCurrentWidget(w->tsNewer);
    EXPECT_EQ(Panel(0), QStringLiteral("Total: 1 file,  4 bytes  -  Selected: 0 files,  0 bytes"));
}

TEST_F(WindowTest, TheScanEndsOnTheFirstTabWithAnEntry) {
    const std::time_t when = LocalTime(2023, 1, 1, 0, 0, 0);
    trees.File("dups/src/a.txt", "same", when);
    trees.File("dups/dst/a.txt", "same", when);
    trees.Dir("empty/src");
    trees.Dir("empty/dst");
    Open();
    Choose(trees.Path("dups/src"), trees.Path("dups/dst"));
    Scan();
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsDuplicates);
    EXPECT_EQ(Panel(0), QStringLiteral("Total: 1 file,  4 bytes  -  Selected: 0 files,  0 bytes"));

    Choose(trees.Path("empty/src"), trees.Path("empty/dst"));
    Scan();
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsBrowser);
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(Panel(1), QString());
    for (int n = 0; n < kListCount; ++n) EXPECT_EQ(w->List(n)->Count(), 0); // the first scan's results are gone
}

TEST_F(WindowTest, CancelKeepsWhatWasFound) {
    for (int folder = 0; folder < 20; ++folder)
        for (int i = 0; i < 150; ++i)
            trees.File("src/f" + std::to_string(folder) + "/only_src_" + std::to_string(i), "");
    trees.File("dst/only_dst.txt", "");
    Open();
    Choose(trees.Path("src"), trees.Path("dst"));
    w->ScanTuning = {1, 8, 16};
    w->acScan->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ListTotals[srcMiss].Count > 0; }, kWait));
    QTest::keyClick(w.get(), Qt::Key_Escape); // acCancel's key
    WaitForScanEnd();
    EXPECT_GT(w->srcMiss->Count(), 0);
    EXPECT_LT(w->srcMiss->Count(), 3000);
    EXPECT_EQ(w->dstMiss->Count(), 0); // the destination walk ended at once
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsMissing);
    EXPECT_EQ(w->butExitCancel->Action(), w->acExit);
    EXPECT_TRUE(w->acScan->isEnabled());
    EXPECT_FALSE(w->acCancel->isEnabled());
    EXPECT_TRUE(Panel(0).startsWith(QStringLiteral("Total: ")));
}

TEST_F(WindowTest, NoCloseWhileScanningThenTheSettingsAreSaved) {
    for (int i = 0; i < 500; ++i) trees.File("src/only_src_" + std::to_string(i), "");
    trees.Dir("dst");
    Open();
    Choose(trees.Path("src"), trees.Path("dst"));
    w->ScanTuning = {1, 8, 4};
    w->acScan->trigger(); // the window takes no results until the loop runs: the scan goes on
    EXPECT_FALSE(w->close());
    w->acExit->trigger();
    EXPECT_TRUE(w->isVisible());
    // Each refusal says why.
    EXPECT_EQ(told, (std::vector<QString>(2, QStringLiteral("A scan is running. Cancel the scan first, then close Twinfold Pro."))));
    EXPECT_EQ(Stored("LastSrcPath"), ""); // only the start's default: nothing saved
    w->acCancel->trigger();
    WaitForScanEnd();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Stored("LastSrcPath"), Strip(trees.Path("src")));
    EXPECT_EQ(Stored("LastDstPath"), Strip(trees.Path("dst")));
}

TEST_F(WindowTest, AWindowClosedByTheProgramMidScanStopsTheWorker) {
    for (int i = 0; i < 500; ++i) trees.File("src/only_src_" + std::to_string(i), "");
    trees.Dir("dst");
    Open();
    Choose(trees.Path("src"), trees.Path("dst"));
    w->ScanTuning = {1, 8, 1};
    w->acScan->trigger();
    w.reset(); // returns: the waiting worker is released and joined
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, FileActionsFollowTheListsAndTheSelectionOption) {
    Open();
    struct TCase {
        bool SelectionNeeded;
        bool AfterAdd;    // one entry in srcMiss
        bool AfterSelect; // ... and it selected
    };
    for (const TCase c : {TCase{false, true, true}, TCase{true, false, true}}) {
        if (w->acDefSelAll->isChecked() != c.SelectionNeeded) w->acDefSelAll->trigger();
        w->srcMiss->Clear();
        EXPECT_FALSE(w->acSrcMissCopy->isEnabled());
        w->srcMiss->AddFile("/x/a.txt");
        EXPECT_EQ(w->acSrcMissCopy->isEnabled(), c.AfterAdd);
        EXPECT_EQ(w->butSrcMissCopy->isEnabled(), c.AfterAdd);
        w->srcMiss->Model().SetSelected(0, true);
        EXPECT_EQ(w->acSrcMissCopy->isEnabled(), c.AfterSelect);
    }
    // Conflict lists: both actions move together.
    w->srcConflict->AddFile("/x/c.dat");
    EXPECT_FALSE(w->acSrcConflictCopy->isEnabled());
    w->srcConflict->Model().SetSelected(0, true);
    EXPECT_TRUE(w->acSrcConflictCopy->isEnabled());
    EXPECT_TRUE(w->acSrcConflictDel->isEnabled());
    w->srcConflict->Model().SetSelected(0, false);
    EXPECT_FALSE(w->acSrcConflictCopy->isEnabled());
    EXPECT_FALSE(w->acSrcConflictDel->isEnabled());

    // Turning selection needed on keeps a list with selected entries available.
    w->acDefSelAll->trigger(); // off
    w->dstNewer->AddFile("/y/1");
    w->dstNewer->AddFile("/y/2");
    w->dstNewer->Model().SelectRange(0, 1, true);
    w->acDefSelAll->trigger(); // on
    EXPECT_TRUE(w->acDstNewCopy->isEnabled());
    w->dstNewer->Model().ClearSelection();
    w->srcMiss->Model().ClearSelection();
    for (QAction* a : {w->acSrcMissCopy, w->acDstMissCopy, w->acSrcNewCopy, w->acDstNewCopy, w->acSrcDupDel,
                       w->acDstDupDel, w->acSrcConflictCopy, w->acSrcConflictDel, w->acDstConflictCopy,
                       w->acDstConflictDel})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    // A selected entry that leaves its list takes its selection along.
    w->dstNewer->Model().SetSelected(1, true);
    EXPECT_EQ(w->ListSelected[dstNewer].Count, 1);
    w->dstNewer->RemoveFile("/y/2");
    EXPECT_EQ(w->ListSelected[dstNewer].Count, 0);
    EXPECT_EQ(w->ListTotals[dstNewer].Count, 1);
    EXPECT_FALSE(w->acDstNewCopy->isEnabled());
}

TEST_F(WindowTest, StatusCountsFollowTheShownTabOnly) {
    Open();
    w->pcResults->setCurrentWidget(w->tsMissing);
    for (int i = 0; i < 1234; ++i) w->srcMiss->Model().AddFile("/m/" + std::to_string(i), {1000, 0});
    w->srcMiss->Model().SelectRange(10, 11, true);
    EXPECT_EQ(Panel(0), QStringLiteral("Total: 1,234 files,  1,234,000 bytes  -  Selected: 2 files,  2,000 bytes"));
    // Entries of another tab's list change its counters, not the status bar.
    w->srcDups->AddFile("/d/1");
    EXPECT_EQ(w->ListTotals[srcDups].Count, 1);
    EXPECT_TRUE(Panel(0).startsWith(QStringLiteral("Total: 1,234 ")));
    w->pcResults->setCurrentWidget(w->tsDuplicates);
    EXPECT_TRUE(Panel(0).startsWith(QStringLiteral("Total: 1 file,")));
    // The user's own separators.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    w->pcResults->setCurrentWidget(w->tsMissing);
    EXPECT_TRUE(Panel(0).startsWith(QStringLiteral("Total: 1.234 files,  1.234.000 bytes")));
}

TEST_F(WindowTest, ResizingSharesTheWidthAndSplitsTheStatusBar) {
    Open();
    w->resize(1000, 700);
    EXPECT_EQ(w->sbStatus->PanelWidth(0), 501);
    w->resize(1001, 700);
    EXPECT_EQ(w->sbStatus->width(), 1001);
    EXPECT_EQ(w->sbStatus->PanelWidth(0), 501);
    EXPECT_EQ(w->sbStatus->PanelWidth(1), 500);

    const QRect source = w->gbSource->geometry();
    const QRect destination = w->gbDestination->geometry();
    const QRect settings = w->gbSettings->geometry();
    const QRect list = w->dstMiss->geometry();
    w->resize(1201, 760);
    EXPECT_EQ(w->gbSource->width(), source.width() + 100);
    EXPECT_EQ(w->gbDestination->x(), destination.x() + 100);
    EXPECT_EQ(w->gbDestination->width(), destination.width() + 100);
    EXPECT_EQ(w->gbSettings->x(), settings.x() + 100);
    EXPECT_EQ(w->gbSettings->width(), settings.width());
    EXPECT_EQ(w->dstMiss->width(), list.width() + 100);
    EXPECT_GT(w->dstMiss->height(), list.height()); // and the lists take the new height
    EXPECT_EQ(w->sbStatus->PanelWidth(0), 601);
    // Each button spans its list; the source side's keep their left edge.
    const std::pair<TFileList*, TImageButton*> pairs[] = {
        {w->srcMiss, w->butSrcMissCopy}, {w->dstMiss, w->butDstMissCopy}, {w->srcNewer, w->butSrcNewCopy},
        {w->dstNewer, w->butDstNewCopy}, {w->srcDups, w->butSrcDupDel},   {w->dstDups, w->butDstDupDel}};
    for (const auto& [l, b] : pairs) {
        EXPECT_EQ(b->x(), l->x()) << b->objectName().toStdString();
        EXPECT_EQ(b->width(), l->width()) << b->objectName().toStdString();
        EXPECT_GT(b->y(), l->geometry().bottom());
    }
    EXPECT_EQ(w->butSrcConflictDel->x(), w->srcConflict->x());
    EXPECT_NEAR(w->butDstConflictDel->geometry().right(), w->dstConflict->geometry().right(), 1); // quarters, rounded
    // Back to where it was: the same positions again.
    w->resize(1001, 700);
    EXPECT_EQ(w->gbSource->geometry(), source);
    EXPECT_EQ(w->gbDestination->geometry(), destination);
}

TEST_F(WindowTest, TreesAndPathFieldsFollowEachOther) {
    trees.Dir("alpha/beta");
    Open();
    const std::string root = Strip(trees.Root());
    // Typed letter by letter: the tree moves only when the text names a folder.
    w->srcPath->setFocus();
    std::vector<std::string> seen;
    for (const char c : root + "/alpha/beta/x") {
        QTest::keyClick(w->srcPath, c);
        seen.push_back(w->srcFolders->SelectedPath());
    }
    const std::size_t n = root.size();
    EXPECT_EQ(seen[n - 1], root);               // ".../twinfold-test-XXXXXX"
    EXPECT_EQ(seen[n + 5], root + "/alpha");    // ".../alpha"
    EXPECT_EQ(seen[n + 6], root + "/alpha");    // ".../alpha/" names the same folder
    EXPECT_EQ(seen[n + 7], root + "/alpha");    // ".../alpha/b" names none
    EXPECT_EQ(seen[n + 10], root + "/alpha/beta");
    EXPECT_EQ(seen.back(), root + "/alpha/beta"); // ".../beta/x": no folder, the tree stays
    EXPECT_EQ(w->srcPath->text().toStdString(), root + "/alpha/beta/x");
    w->srcPath->setText(QStringLiteral("alpha")); // not an absolute path
    EXPECT_EQ(w->srcFolders->SelectedPath(), root + "/alpha/beta");

    // The tree writes its folder into the field.
    ASSERT_TRUE(w->dstFolders->SelectFolder(root + "/alpha"));
    EXPECT_EQ(w->dstPath->text().toStdString(), root + "/alpha");

    // Browsing clears the preset selection, except while a preset is applied.
    w->cbPresets->addItem(QStringLiteral("preset"));
    w->cbPresets->setCurrentIndex(0);
    w->ApplyingPreset = true;
    w->dstFolders->SelectFolder(root);
    EXPECT_EQ(w->cbPresets->currentIndex(), 0);
    w->ApplyingPreset = false;
    w->dstFolders->SelectFolder(root + "/alpha/beta");
    EXPECT_EQ(w->cbPresets->currentIndex(), -1);
    // The Browser tab shows the trees' folders.
    EXPECT_EQ(w->dstFiles->Folder(), root + "/alpha/beta");
    EXPECT_EQ(w->srcFiles->Folder(), root + "/alpha/beta");
}

TEST_F(WindowTest, TabTakesTheFolderNameOffered) {
    trees.Dir("completion_target");
    Open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->srcPath->setFocus();
    // The folder's names come from the file system in the background: type on once they are in.
    QCompleter* completer = w->srcPath->Completer();
    QTest::keyClicks(w->srcPath, QString::fromStdString(trees.Root()));
    auto* folders = qobject_cast<QFileSystemModel*>(completer->model());
    ASSERT_NE(folders, nullptr);
    const QModelIndex parent = folders->index(QString::fromStdString(Strip(trees.Root())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders->rowCount(parent) > 0; }, kWait));
    QTest::keyClicks(w->srcPath, QStringLiteral("compl"));
    QAbstractItemView* popup = completer->popup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible() && w->srcPath->Completer()->completionCount() > 0; },
                                kWait));
    QTest::keyClick(popup, Qt::Key_Tab);
    EXPECT_EQ(w->srcPath->text().toStdString(), trees.Path("completion_target"));
    EXPECT_EQ(w->srcFolders->SelectedPath(), trees.Path("completion_target"));
}

TEST_F(WindowTest, OptionsAreStoredAtOnceAndReadAtTheNextStart) {
    Open();
    EXPECT_EQ(StoredInt("DefSelAll"), 0); // the designed state, stored at the first start
    w->acDefSelAll->trigger();
    w->acTips->trigger();
    EXPECT_EQ(StoredInt("DefSelAll"), 1);
    EXPECT_EQ(StoredInt("ShowTips"), 0);
    w.reset();
    SetSettingsFile(SettingsFile());
    Open();
    EXPECT_TRUE(w->acDefSelAll->isChecked());
    EXPECT_FALSE(w->acTips->isChecked());
    EXPECT_FALSE(w->acSilent->isChecked());
}

TEST_F(WindowTest, TheLastFoldersComeBackAndAGoneOneIsPassedOver) {
    trees.Dir("kept");
    {
        TSettingsStore store(SettingsFile());
        RegWriteStr(store, "LastSrcPath", Strip(trees.Path("kept")));
        RegWriteStr(store, "LastDstPath", Strip(trees.Path("deleted_since")));
    }
    SetSettingsFile(SettingsFile());
    Open();
    EXPECT_EQ(w->srcFolders->SelectedPath(), Strip(trees.Path("kept")));
    EXPECT_EQ(w->dstFolders->SelectedPath(), "");
    EXPECT_FALSE(w->acScan->isEnabled());
    EXPECT_EQ(w->srcPath->text().toStdString(), Strip(trees.Path("kept")));
}

TEST_F(WindowTest, OnlyTheFirstShowingSetsUp) {
    Open();
    const TElasticWidgets* main = w->ElasticMain.get();
    w->pcResults->setCurrentWidget(w->tsMissing);
    w->hide();
    w->show();
    EXPECT_EQ(w->ElasticMain.get(), main);
    EXPECT_FALSE(w->Timer3->isActive());
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsMissing);
}

TEST_F(WindowTest, OptionControls) {
    Open();
    // Texts are on the controls once the window is up.
    EXPECT_EQ(w->gbSource->title(), QStringLiteral("Source"));
    EXPECT_EQ(w->pcResults->tabText(w->pcResults->indexOf(w->tsConflict)), QStringLiteral("Conflicts"));
    EXPECT_EQ(w->butScan->Caption(), QStringLiteral("Scan"));
    // Name and size cannot be switched off.
    QTest::mouseClick(w->chkByNameSize, Qt::LeftButton);
    EXPECT_EQ(w->chkByNameSize->checkState(), Qt::PartiallyChecked);
    // Hidden files: the trees and the Browser tab follow.
    w->chkDoHidden->click();
    EXPECT_TRUE(w->srcFolders->ShowHidden());
    EXPECT_TRUE(w->dstFolders->ShowHidden());
    EXPECT_TRUE(w->srcFiles->ShowHidden());
    EXPECT_TRUE(w->dstFiles->ShowHidden());
    // Subfolders decide whether a folder inside the other can be scanned.
    trees.Dir("outer/inner");
    Choose(trees.Path("outer"), trees.Path("outer/inner"));
    EXPECT_FALSE(w->acScan->isEnabled());
    w->chkDoSubs->click();
    EXPECT_TRUE(w->acScan->isEnabled());
}

#ifndef _WIN32
// "Stay on one file system" reaches the scan: a disk mounted inside the source is left out.
TEST_F(WindowTest, StayingOnOneFileSystemLeavesAMountedFolderOut) {
    if (const std::string why = OwnMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    trees.File("src/here.txt", "h");
    trees.Dir("dst");
    trees.Dir("src/disk");
    TTestMount disk(trees.Path("src/disk"), {});
    if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
    trees.File("src/disk/on_the_disk.txt", "d");
    Open();
    Choose(trees.Path("src"), trees.Path("dst"));
    Scan();
    EXPECT_EQ(Names(w->srcMiss), (std::vector<std::string>{"here.txt", "on_the_disk.txt"}));
    w->chkOneFileSystem->click();
    Scan();
    EXPECT_EQ(Names(w->srcMiss), std::vector<std::string>{"here.txt"});
    w.reset(); // before the disk goes
}
#endif

TEST_F(WindowTest, ABrokenSettingsFileIsReportedOnce) {
    {
        std::ofstream broken(SettingsFile());
        broken << "this is no registry export\n";
    }
    SetSettingsFile(SettingsFile());
    Open();
    const auto boxes = w->findChildren<QMessageBox*>(QStringLiteral("SettingsProblem"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->text().startsWith(QStringLiteral("The settings file could not be read. It was kept as ")));
    EXPECT_TRUE(boxes[0]->isVisible());
}

TEST_F(WindowTest, AFolderThatGoesAwayHandsTheSelectionOnToAnExistingOne) {
    trees.Dir("parent/going");
    trees.Dir("parent/neighbour");
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(trees.Path("parent/going")));
    std::filesystem::remove(trees.Path("parent/going"));
    // The tree learns of it from the file system in the background. Where the selection goes
    // (the parent, or the row that took its place) depends on how the file system model
    // reports the change; it always lands on a folder that exists, and the path field follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->srcFolders->SelectedPath() != trees.Path("parent/going"); }, kWait));
    const std::string now = w->srcFolders->SelectedPath();
    EXPECT_TRUE(now == trees.Path("parent") || now == trees.Path("parent/neighbour")) << now;
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->srcPath->text().toStdString() == w->srcFolders->SelectedPath(); }, kWait));
}

TEST_F(WindowTest, TheKeysOfTheActions) {
    for (int i = 0; i < 400; ++i) trees.File("src/only_src_" + std::to_string(i), "");
    trees.Dir("dst");
    Open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    Choose(trees.Path("src"), trees.Path("dst"));
    w->ScanTuning = {1, 8, 4};
    QTest::keyClick(w.get(), Qt::Key_F5);
    ASSERT_TRUE(w->Scanning());
    QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier); // the close query refuses
    EXPECT_TRUE(w->isVisible());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    WaitForScanEnd();
    // Ctrl+A selects every entry of the list that has the focus.
    w->srcMiss->setFocus();
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w->srcMiss->Model().SelectedCount(), w->srcMiss->Count());
    EXPECT_EQ(w->ListSelected[srcMiss].Count, w->srcMiss->Count());
    QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(Stored("LastSrcPath"), Strip(trees.Path("src")));
}

TEST_F(WindowTest, ToolTipsFollowTheOption) {
    Open();
    auto askForTip = [&] {
        const QPoint at(5, 5);
        QHelpEvent help(QEvent::ToolTip, at, w->gbSource->mapToGlobal(at));
        QApplication::sendEvent(w->gbSource, &help);
        return QToolTip::isVisible();
    };
    ASSERT_TRUE(w->acTips->isChecked());
    w->acTips->trigger();
    EXPECT_FALSE(askForTip());
    w->acTips->trigger();
    EXPECT_TRUE(askForTip());
    EXPECT_EQ(QToolTip::text(), w->gbSource->toolTip());
    QToolTip::hideText();
}

TEST_F(WindowTest, AScanStartedFromTheKeyboardLeavesFocusOnTheResultsNeverOnExit) {
    MakeEveryKind(trees);
    trees.Dir("empty/src");
    trees.Dir("empty/dst");
    Open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    auto scanByKey = [&](QWidget* from, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        from->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), from);
        ASSERT_TRUE(w->acScan->isEnabled());
        QTest::keyClick(from, key, modifiers);
        ASSERT_TRUE(w->Scanning());
        WaitForScanEnd();
    };

    // Space on the Scan button: the button is disabled while the scan runs, so focus moves on to
    // the Cancel button, which turns back into Exit; the shown list with entries takes it.
    Choose(trees.Path("src"), trees.Path("dst"));
    scanByKey(w->butScan, Qt::Key_Space);
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsMissing);
    EXPECT_EQ(QApplication::focusWidget(), w->srcMiss);
    EXPECT_NE(QApplication::focusWidget(), w->butExitCancel);

    // Nothing found: the Browser's list.
    Choose(trees.Path("empty/src"), trees.Path("empty/dst"));
    scanByKey(w->butScan, Qt::Key_Space);
    EXPECT_EQ(w->pcResults->currentWidget(), w->tsBrowser);
    EXPECT_EQ(QApplication::focusWidget(), w->srcFiles);

    // Started by the action's key from a path field: focus stays in the field.
    Choose(trees.Path("src"), trees.Path("dst"));
    const QKeySequence key = w->acScan->shortcut();
    ASSERT_FALSE(key.isEmpty());
    scanByKey(w->srcPath, key[0].key(), key[0].keyboardModifiers());
    EXPECT_EQ(QApplication::focusWidget(), w->srcPath);
}
