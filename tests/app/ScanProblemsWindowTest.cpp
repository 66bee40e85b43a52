// What a scan could not read, through the hand-over to the window: the bar, the status note and
// the copyable list, gone again at the next scan.
#include "app/Main.h"
#include "app/ScanHandOver.h"
#include "app/ScanProblemsBar.h"

#include "settings/SettingsStore.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#ifdef __linux__
#include "support/AsUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

// The UI side of the hand-over: problems a worker reports come over with its results, in order.
TEST(ScanHandOverProblems, ComeOverWithTheResultsAndGoAtTheNextScan) {
    TFileListModel model;
    TScanHandOver::TLists lists{};
    lists.fill(&model);
    TScanHandOver handOver(lists);
    bool done = false;
    handOver.OnDone = [&] { done = true; };
    handOver.Begin();
    std::thread worker([&] {
        handOver.AddEntry(srcMiss, "/s/a");
        handOver.ScanProblem({"/s/locked/", EACCES, "Permission denied"});
        handOver.AddEntry(srcMiss, "/s/b");
        handOver.ScanProblem({"/s/c", EIO, "Input/output error"});
        handOver.ScanDone();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWait));
    worker.join();
    ASSERT_EQ(handOver.Problems().size(), 2u);
    EXPECT_EQ(handOver.Problems()[0].Path, "/s/locked/");
    EXPECT_EQ(handOver.Problems()[0].Error, EACCES);
    EXPECT_EQ(handOver.Problems()[1].Reason, "Input/output error");
    EXPECT_EQ(model.Count(), 2);

    done = false;
    handOver.Begin();
    EXPECT_TRUE(handOver.Problems().empty());
    handOver.ScanDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWait));
    EXPECT_TRUE(handOver.Problems().empty());
}

struct ScanProblemsWindow : testing::Test {
    TempTree home, trees;
    std::unique_ptr<TfrmMain> w;

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetSettingsFile(home.Path("registry.reg"));
    }
    void TearDown() override {
        w.reset();
        SetSettingsFile(home.Path("unused.reg"));
    }
    void OpenOn(const std::string& src, const std::string& dst) {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
        ASSERT_TRUE(w->srcFolders->SelectFolder(src));
        ASSERT_TRUE(w->dstFolders->SelectFolder(dst));
    }
    void WaitForScanEnd() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    }
    bool BarShown() const { return w->pnlScanProblems->isVisibleTo(w.get()); }
};

// Problems a scan reports reach the window through its sink: a bar and a status note say how
// many, the list shows path and reason and copies them; the next scan takes them away.
TEST_F(ScanProblemsWindow, TheWindowTellsWhatTheScanCouldNotRead) {
    for (int i = 0; i < 20; ++i)
        trees.File("src/only_src_" + std::to_string(i), "");
    trees.Dir("dst");
    OpenOn(trees.Path("src"), trees.Path("dst"));
    EXPECT_FALSE(BarShown());

    w->ScanTuning.HandOverCapacity = 2; // the worker waits for the window: the scan is still on
    w->acScan->trigger();
    ASSERT_TRUE(w->Scanning());
    const std::string locked = trees.Path("src/locked/");
    w->HandOver().ScanProblem({locked, EACCES, "Permission denied"});
    w->HandOver().ScanProblem({trees.Path("src/bad.dat"), EIO, "Input/output error"});
    EXPECT_FALSE(BarShown()); // told after the scan
    WaitForScanEnd();

    ASSERT_TRUE(BarShown());
    const QString text =
        QStringLiteral("2 folders or files could not be read. What they hold is in no list.");
    EXPECT_EQ(w->pnlScanProblems->lblScanProblems->text(), text);
    EXPECT_EQ(w->sbStatus->PanelText(2), QStringLiteral("2 folders or files could not be read"));
    EXPECT_GT(w->sbStatus->PanelWidth(2), 0);
    EXPECT_EQ(w->sbStatus->PanelWidth(0) + w->sbStatus->PanelWidth(1) + w->sbStatus->PanelWidth(2),
              w->sbStatus->width());
    EXPECT_EQ(w->srcMiss->Count(), 20); // the results are all there beside them

    TScanProblemsDialog* list = w->pnlScanProblems->ShowList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->lvProblems->topLevelItemCount(), 2);
    EXPECT_EQ(list->lvProblems->topLevelItem(0)->text(0).toStdString(), locked);
    EXPECT_EQ(list->lvProblems->topLevelItem(0)->text(1), QStringLiteral("Permission denied"));
    const QString all = QString::fromStdString(
        locked + "\tPermission denied\n" + trees.Path("src/bad.dat") + "\tInput/output error\n");
    list->butCopy->click(); // nothing selected: every row
    EXPECT_EQ(QApplication::clipboard()->text(), all);
    list->lvProblems->topLevelItem(1)->setSelected(true);
    QTest::keyClick(list->lvProblems, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromStdString(trees.Path("src/bad.dat") + "\tInput/output error\n"));
    QTest::keyClick(list->lvProblems, Qt::Key_A, Qt::ControlModifier);
    list->butCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), all);
    list->butClose->click();

    // Dismissed, the note stays; a scan without problems takes both away.
    w->pnlScanProblems->butDismiss->click();
    EXPECT_FALSE(BarShown());
    EXPECT_EQ(w->sbStatus->PanelText(2), QStringLiteral("2 folders or files could not be read"));
    w->ScanTuning.HandOverCapacity = 16384;
    w->acScan->trigger();
    EXPECT_FALSE(BarShown());
    EXPECT_EQ(w->sbStatus->PanelText(2), QString());
    WaitForScanEnd();
    EXPECT_FALSE(BarShown());
    EXPECT_EQ(w->sbStatus->PanelWidth(2), 0);
    EXPECT_EQ(w->sbStatus->PanelWidth(1), w->sbStatus->width() - w->sbStatus->PanelWidth(0));

    // One problem has a text of its own.
    w->ScanTuning.HandOverCapacity = 2;
    w->acScan->trigger();
    w->HandOver().ScanProblem({locked, EACCES, "Permission denied"});
    WaitForScanEnd();
    EXPECT_EQ(w->pnlScanProblems->lblScanProblems->text(),
              QStringLiteral("One folder or file could not be read. What it holds is in no list."));
}

#ifdef __linux__
// A source folder the user may not read: the window says so after the scan, and its files are
// in no list.
TEST_F(ScanProblemsWindow, AnUnreadableFolderIsToldAfterTheScan) {
    trees.File("src/readable.txt", "r");
    trees.File("src/locked/a.txt", "a");
    trees.File("src/locked/b.txt", "b");
    trees.Dir("dst");
    OpenOn(trees.Path("src"), trees.Path("dst"));
    ASSERT_EQ(::chmod(trees.Path("src/locked").c_str(), 0), 0);
    struct TRestore {
        std::string Path;
        ~TRestore() { ::chmod(Path.c_str(), 0755); }
    } restore{trees.Path("src/locked")};
    {
        TAsOrdinaryUser asUser;
        if (::faccessat(AT_FDCWD, trees.Path("src/locked").c_str(), R_OK, AT_EACCESS) == 0)
            GTEST_SKIP() << "permission bits are not enforced";
        w->acScan->trigger();
        WaitForScanEnd(); // the worker started in this scope and ran as the user
    }
    EXPECT_EQ(w->srcMiss->Count(), 1); // readable.txt only
    ASSERT_EQ(w->HandOver().Problems().size(), 1u);
    ASSERT_TRUE(BarShown());
    EXPECT_FALSE(w->sbStatus->PanelText(2).isEmpty());
    TScanProblemsDialog* list = w->pnlScanProblems->ShowList();
    ASSERT_GE(list->lvProblems->topLevelItemCount(), 1);
    for (int row = 0; row < list->lvProblems->topLevelItemCount(); ++row) {
        EXPECT_TRUE(list->lvProblems->topLevelItem(row)->text(0).startsWith(
            QString::fromStdString(trees.Path("src/locked"))));
        EXPECT_FALSE(list->lvProblems->topLevelItem(row)->text(1).isEmpty());
    }
    list->close();
}
#endif

} // namespace
