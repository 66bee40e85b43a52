/*
 * Drives the comparison window with real key presses, clicks and repaints, and checks what the
 * user would see. A test writes files into a temporary tree, opens a TfrmPair on them, waits for
 * its worker with WaitForDiff and then reads the pane and the labels, found by object name. Static
 * members of TfrmPair set the size limits, answer the question about large files and hold the
 * worker; they must be set before the view opens and are reset after each test. The second fixture
 * scans two folders in the main window and opens pairs from its lists.
 */
#include "app/Main.h"
#include "app/WindowFixture.h"
#include "pairview/PairOpening.h"
#include "pairview/PairView.h"

#include "settings/RegistryUtils.h"
#include "support/TempTree.h"
#include "i18n/Global.h"

#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QMenu>
#include <QTimer>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <memory>
#include <string>

#include <unistd.h>

using namespace pairview;

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

std::string Lines(int from, int to, const char* ending = "\n") {
    std::string out;
    for (int n = from; n < to; ++n) out += "line " + std::to_string(n) + ending;
    return out;
}

// Side 0 is the source and any other value the destination. The label must exist under that object
// name, as the result of findChild is used without a test.
QString HeaderText(const TfrmPair& view, int side) {
    return view.findChild<QLabel*>(side == 0 ? QStringLiteral("lblSourceHeader") : QStringLiteral("lblDestinationHeader"))->text();
}

QString CountText(const TfrmPair& view) { return view.findChild<QLabel*>(QStringLiteral("lblDifferences"))->text(); }

struct PairViewTest : testing::Test {
    TempTree trees;
    // The tests compare whole English messages and grouped numbers such as "8,889", so language
    // and locale are fixed before a view is made.
    void SetUp() override {
        std::string note;
        LoadLanguage("English", note);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // These members are static and outlive the view: a line limit of 100 left behind would make
    // later tests ask about ordinary files.
    void TearDown() override {
        TfrmPair::LargeAnswerForTests = TfrmPair::TLargeAnswer::Ask;
        TfrmPair::Limits = {};
        TfrmPair::WorkerStartForTests = {};
        ResetLanguage();
    }
    // The pair of the marks and navigation: source 0..99 with line 10 changed, 40-42 removed and
    // two lines added after 80; the destination with CRLF endings, which do not count.
    void MakePair() {
        // The destination gets 100 - 3 + 2 = 99 lines. Its line numbers trail the source by 3
        // after the removed lines and by 1 after the added ones.
        std::string src = Lines(0, 100), dst;
        for (int n = 0; n < 100; ++n) {
            if (n == 10) dst += "line ten\r\n";
            else if (n >= 40 && n <= 42) continue;
            else dst += "line " + std::to_string(n) + "\r\n";
            if (n == 80) dst += "added a\r\nadded b\r\n";
        }
        trees.File("src/pair.txt", src);
        trees.File("dst/pair.txt", dst);
    }
    // An empty name is passed on as it is and means that this side has no file; joined to the tree
    // it would name a folder instead. The diff has ended on return, so callers can read the
    // results at once.
    std::unique_ptr<TfrmPair> Open(const std::string& src, const std::string& dst) {
        auto view = std::make_unique<TfrmPair>(src.empty() ? src : trees.Path(src), dst.empty() ? dst : trees.Path(dst));
        // The unique_ptr owns the view, so closing the window must not delete it as well.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(900, 500);
        view->show();
        view->WaitForDiff();
        return view;
    }
};

} // namespace

TEST_F(PairViewTest, MarksAlignAndNavigateOnePair) {
    MakePair();
    auto view = Open("src/pair.txt", "dst/pair.txt");
    TPairPane& pane = view->Pane();
    // The change at 10, the removal at 40 and the addition after 80. The endings differ on every
    // line but are only named in the headers.
    EXPECT_EQ(view->DifferenceTotal(), 3);
    EXPECT_EQ(CountText(*view), QStringLiteral("3 differences"));
    EXPECT_TRUE(HeaderText(*view, 0).contains(QStringLiteral("line endings LF")));
    EXPECT_TRUE(HeaderText(*view, 1).contains(QStringLiteral("line endings CRLF")));
    EXPECT_TRUE(HeaderText(*view, 1).contains(QString::fromStdString(trees.Path("dst/pair.txt"))));

    // The rows: the changed line side by side, the removed lines against a gap, the added ones.
    const pairview::TAlignment& rows = pane.Alignment();
    // The 100 source lines plus two rows for the added ones. Up to row 80 a row number equals its
    // source line; the removed lines keep rows 40 to 42 with no right line, so row 43 pairs left
    // 43 with right 40.
    EXPECT_EQ(rows.RowCount(), 102u);
    EXPECT_EQ(rows.RowAt(10).Kind, TRowKind::Changed);
    EXPECT_EQ(rows.RowAt(40).Kind, TRowKind::Removed);
    EXPECT_EQ(rows.RowAt(40).Right, -1);
    EXPECT_EQ(rows.RowAt(43).Left, 43);
    EXPECT_EQ(rows.RowAt(43).Right, 40);
    EXPECT_EQ(rows.RowAt(81).Kind, TRowKind::Added);
    EXPECT_EQ(rows.RowAt(81).Left, -1);

    // F7 and Shift+F7 walk the differences; the view follows.
    QTest::keyClick(&pane, Qt::Key_F7);
    EXPECT_EQ(pane.CurrentDifference(), 0);
    QTest::keyClick(&pane, Qt::Key_F7);
    EXPECT_EQ(pane.CurrentDifference(), 1);
    // Row 40, where the second difference starts, must lie between the top row and the last
    // visible one.
    EXPECT_LE(pane.TopRow(), 40u);
    EXPECT_GT(pane.TopRow() + static_cast<std::uint64_t>(pane.VisibleRows()), 40u);
    // The button and the key share one position, so the click goes on from where F7 stopped.
    view->findChild<QPushButton*>(QStringLiteral("butNextDifference"))->click();
    EXPECT_EQ(pane.CurrentDifference(), 2);
    QTest::keyClick(&pane, Qt::Key_F7); // no fourth: it stays
    EXPECT_EQ(pane.CurrentDifference(), 2);
    QTest::keyClick(&pane, Qt::Key_F7, Qt::ShiftModifier);
    EXPECT_EQ(pane.CurrentDifference(), 1);

    // Copy: the selected rows of one side, gaps left out.
    pane.SelectRows(1, 39, 43);
    EXPECT_EQ(pane.SelectedText(), QStringLiteral("line 39\nline 43"));
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line 39\nline 43"));

    // The change map: a mark in each difference's colour at its height.
    auto* map = view->findChild<QWidget*>(QStringLiteral("ChangeMap"));
    ASSERT_NE(map, nullptr);
    // Scales the row to the map's height, so row 40 of 102 lies at about two fifths. The map is
    // grabbed anew on each call, which lets the same helper check the marks after a new diff.
    const auto mapColourAt = [&](std::uint64_t row) {
        const QImage image = map->grab().toImage();
        const auto y = static_cast<int>(static_cast<double>(row) * map->height() / static_cast<double>(pane.RowCount()));
        return image.pixelColor(map->width() / 2, y);
    };
    EXPECT_EQ(mapColourAt(40), QColor(220, 90, 90)); // removed
    EXPECT_EQ(mapColourAt(81), QColor(90, 180, 90)); // added

    // Comparing line endings makes every line a difference; the map shows the new marks.
    view->findChild<QCheckBox*>(QStringLiteral("chkCompareLineEndings"))->setChecked(true);
    view->WaitForDiff();
    // LF against CRLF makes every line differ, and hunks that touch join into one with all 100
    // source lines. The rows that were red and green before now share the colour of a changed
    // hunk.
    EXPECT_EQ(view->DifferenceTotal(), 1);
    EXPECT_EQ(pane.Alignment().Hunk(0).LeftCount, 100u);
    EXPECT_EQ(mapColourAt(40), QColor(245, 180, 60));
    EXPECT_EQ(mapColourAt(81), QColor(245, 180, 60));
}

TEST_F(PairViewTest, EscapeClosesEachWindow) {
    MakePair();
    // The windows have no parent and delete themselves when closed; QPointer turns null at that
    // moment. The deletion needs the event loop, hence the waits.
    QPointer first = new TfrmPair(trees.Path("src/pair.txt"), trees.Path("dst/pair.txt"));
    QPointer second = new TfrmPair(trees.Path("src/pair.txt"), trees.Path("dst/pair.txt"));
    first->show();
    second->show();
    QTest::keyClick(&first->Pane(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, kWait));
    // The key must close only the window that received it.
    EXPECT_FALSE(second.isNull());
    QTest::keyClick(&second->Pane(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, kWait));
}

TEST_F(PairViewTest, FaultsEndInAMessage) {
    trees.File("src/empty.txt", "");
    trees.File("dst/empty.txt", Lines(0, 5));
    trees.Dir("dst/now_a_folder.txt");
    trees.File("src/now_a_folder.txt", "text\n");
    {
        // Each view lives in its own block and is destroyed before the next one opens. Nothing
        // against five lines is a single hunk, so row 4 is its last added row.
        auto view = Open("src/empty.txt", "dst/empty.txt");
        EXPECT_EQ(view->DifferenceTotal(), 1);
        EXPECT_EQ(view->Pane().Alignment().RowAt(4).Kind, TRowKind::Added);
    }
    {
        auto view = Open("src/now_a_folder.txt", "dst/now_a_folder.txt");
        EXPECT_TRUE(HeaderText(*view, 1).contains(QStringLiteral("This is a folder now, not a file.")));
        // Asks for the disk check directly instead of waiting for the view to notice a change by
        // itself.
        view->CheckDisk();
        EXPECT_FALSE(view->ChangedBarShown()); // still the folder it was
        EXPECT_EQ(view->Pane().RowCount(), 1u); // the readable side is shown
    }
    {
        auto view = Open("src/empty.txt", "dst/gone.txt");
        EXPECT_TRUE(HeaderText(*view, 1).contains(QStringLiteral("This file cannot be read:")));
    }
    // A single line far longer than the screen (beyond the length painted whole), changed at its end.
    const std::string longLine(3u << 20, 'w');
    trees.File("src/long.txt", longLine + "a");
    trees.File("dst/long.txt", longLine + "b");
    {
        auto view = Open("src/long.txt", "dst/long.txt");
        EXPECT_EQ(view->DifferenceTotal(), 1);
        EXPECT_EQ(view->Pane().RowCount(), 1u);
        QScrollBar* sideways = view->Pane().horizontalScrollBar();
        // The scroll range must come within 200 of the line's length; the allowance is for the
        // part that is visible at once.
        EXPECT_GE(sideways->maximum(), (3 << 20) - 200);
        sideways->setValue(sideways->maximum());
        // Grabbing forces a paint at the far end, where the change lies.
        EXPECT_FALSE(view->grab().isNull());
    }
    // A name with a line break and a byte that is not UTF-8: shown on one line.
    const std::string odd = std::string("src/odd\nname\xFF.txt");
    trees.File(odd, "x\n");
    {
        auto view = Open(odd, "");
        // If the line break were shown as it is, the first line of the header would end right
        // after "odd".
        EXPECT_FALSE(HeaderText(*view, 0).section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("odd")));
        EXPECT_EQ(view->Pane().RowCount(), 1u);
    }
}

TEST_F(PairViewTest, BinaryPairJumpsByDifferingRuns) {
    // The NUL bytes make the content binary. The runs are bytes 100 to 101, byte 2000 and the four
    // appended bytes from 4096 on, three in all.
    std::string a(4096, '\0'), b = a;
    b[100] = 'x';
    b[101] = 'y';
    b[2000] = 'z';
    trees.File("src/data.bin", a);
    trees.File("dst/data.bin", b + "more");
    auto view = Open("src/data.bin", "dst/data.bin");
    ASSERT_TRUE(view->Data().Binary);
    EXPECT_EQ(view->DifferenceTotal(), 3);
    EXPECT_TRUE(HeaderText(*view, 0).contains(QStringLiteral("binary")));
    TPairPane& pane = view->Pane();
    // A row shows 16 bytes and a partly filled one still counts: 4100 bytes, the longer side, need
    // 257 rows.
    EXPECT_EQ(pane.RowCount(), (4100u + 15) / 16);
    view->NextDifference();
    // A difference's row is its offset divided by 16 and rounded down: 100 gives row 6, 2000 gives
    // 125 and 4096 gives 256.
    EXPECT_EQ(pane.DifferenceRow(0), 100u / 16);
    view->NextDifference();
    EXPECT_EQ(pane.CurrentDifference(), 1);
    EXPECT_EQ(pane.DifferenceRow(1), 2000u / 16);
    view->NextDifference();
    EXPECT_EQ(pane.DifferenceRow(2), 4096u / 16);
    // Row 6 starts at offset 96, hexadecimal 60, so bytes 100 and 101 are its fifth and sixth and
    // show 'x' and 'y' as 78 79.
    pane.SelectRows(1, 6, 6);
    EXPECT_TRUE(pane.SelectedText().startsWith(QStringLiteral("00000060  00 00 00 00 78 79")));
}

TEST_F(PairViewTest, ChangedOnDiskShowsTheReloadBar) {
    trees.File("src/a.txt", Lines(0, 10));
    trees.File("dst/a.txt", Lines(0, 10));
    auto view = Open("src/a.txt", "dst/a.txt");
    EXPECT_EQ(view->DifferenceTotal(), 0);
    EXPECT_FALSE(view->ChangedBarShown());
    // Shrunk under the mapping: reading it goes on, and the bar offers the reload.
    ASSERT_EQ(truncate(trees.Path("dst/a.txt").c_str(), 3), 0);
    // Waiting runs the event loop, in which the view finds the change without being asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ChangedBarShown(); }, kWait));
    view->grab(); // paints over the shrunk file
    view->findChild<QPushButton*>(QStringLiteral("butReload"))->click();
    view->WaitForDiff();
    EXPECT_FALSE(view->ChangedBarShown());
    // The three bytes left, "lin", form one line against ten, which makes one hunk.
    EXPECT_EQ(view->DifferenceTotal(), 1);
}

TEST_F(PairViewTest, LargeTextAsksAndCancelsMidWay) {
    // Past the line limit the view asks; the answer "binary" shows the bytes instead.
    TfrmPair::Limits.Lines = 100;
    trees.File("src/many.txt", Lines(0, 150));
    trees.File("dst/many.txt", Lines(0, 150) + "y\n");
    TfrmPair::LargeAnswerForTests = TfrmPair::TLargeAnswer::Binary;
    {
        auto view = Open("src/many.txt", "dst/many.txt");
        EXPECT_TRUE(view->Data().Binary);
        EXPECT_EQ(view->DifferenceTotal(), 1);
    }
    TfrmPair::LargeAnswerForTests = TfrmPair::TLargeAnswer::Text;
    {
        auto view = Open("src/many.txt", "dst/many.txt");
        EXPECT_FALSE(view->Data().Binary);
        EXPECT_EQ(view->DifferenceTotal(), 1);
    }
    // Above the size limit the question comes before any work; cancelling it shows no marks.
    TfrmPair::Limits.Bytes = 100;
    TfrmPair::LargeAnswerForTests = TfrmPair::TLargeAnswer::Cancel;
    {
        auto view = Open("src/many.txt", "dst/many.txt");
        EXPECT_FALSE(view->Working());
        EXPECT_EQ(CountText(*view), QStringLiteral("The comparison was cancelled."));
    }
}

TEST_F(PairViewTest, WorkerCancelledMidWay) {
    trees.File("src/a.txt", Lines(0, 1000));
    // The file has 8,889 bytes, the number its header shows later: 8,881 for the first 999 lines
    // and 8 for the last.
    trees.File("dst/a.txt", Lines(0, 999) + "changed\n");
    // The worker is held as it starts, until the view has been cancelled.
    std::mutex lock;
    // One condition variable serves both directions: the worker reports that it has started, and
    // the test later lets it go. Each side waits on its own flag, so a wakeup meant for the other
    // does no harm.
    std::condition_variable released;
    bool started = false, release = false;
    // Runs on the worker's thread and refers to the locals above, which must therefore outlive the
    // worker. Waiting gives the mutex back, so the test can take it while the worker is held.
    TfrmPair::WorkerStartForTests = [&] {
        std::unique_lock hold(lock);
        started = true;
        released.notify_all();
        released.wait(hold, [&] { return release; });
    };
    auto view = std::make_unique<TfrmPair>(trees.Path("src/a.txt"), trees.Path("dst/a.txt"));
    view->show();
    {
        std::unique_lock hold(lock);
        // Blocks this thread without running the event loop. Once it returns the worker is known
        // to be inside the hook, so Working must be true and the cancel surely comes in the
        // middle.
        released.wait(hold, [&] { return started; });
    }
    ASSERT_TRUE(view->Working());
    // The worker is still held and only this thread can release it, so cancelling has to return
    // without waiting for it to end; otherwise the test would hang here.
    view->findChild<QPushButton*>(QStringLiteral("butCancel"))->click();
    EXPECT_FALSE(view->Working());
    // -1 means that there is no result, in contrast to 0 for equal files.
    EXPECT_EQ(view->DifferenceTotal(), -1);
    EXPECT_FALSE(view->Pane().Marked());
    EXPECT_EQ(CountText(*view), QStringLiteral("The comparison was cancelled."));
    // The header keeps the facts about the file even though the comparison was given up.
    EXPECT_TRUE(HeaderText(*view, 1).contains(QStringLiteral("8,889 bytes"))) << HeaderText(*view, 1).toStdString();
    TfrmPair::WorkerStartForTests = {};
    {
        // The flag is set under the lock, so the change cannot fall between the worker's look at
        // it and its going to sleep, which would lose the wakeup.
        const std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();
    // The window stays usable: a new diff runs on the files read anew.
    view->Reload();
    view->WaitForDiff();
    EXPECT_EQ(view->DifferenceTotal(), 1);
    // Destroys the view while the mutex and the flags still exist.
    view.reset();
}

// --- Opening from the main window's lists ------------------------------------------------------

namespace {

struct PairOpeningTest : WindowFixture {
    TempTree trees;
    // Writes files for each list to hold exactly one entry, then scans. The newer pair is 7200
    // seconds apart; the conflict pair has equal times but 11 against 6 bytes; the same pair
    // agrees in content and time. An ASSERT that fails here leaves only this helper and not the
    // calling test.
    void ScanTrees() {
        const std::time_t when = 1685611800;
        trees.File("src/only_in_source.txt", "ab\n");
        trees.File("dst/sub/only_in_destination.txt", "abcd\n");
        trees.File("src/newer.txt", "new\n", when + 7200);
        trees.File("dst/newer.txt", "old\n", when);
        trees.File("src/same.txt", "identical\n", when);
        trees.File("dst/same.txt", "identical\n", when);
        trees.File("src/conflict.txt", "0123456789\n", when);
        trees.File("dst/conflict.txt", "01234\n", when);
        Open();
        const std::string src = trees.Path("src"), dst = trees.Path("dst");
        ASSERT_TRUE(w->srcFolders->SelectFolder(src));
        ASSERT_TRUE(w->dstFolders->SelectFolder(dst));
        w->acScan->trigger();
        // The scan goes on after the trigger returns, so the lists may be read only when it has
        // ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    }
    // A new child is appended to its parent's list, so the last one is the view opened most
    // recently; null when there is none.
    TfrmPair* LastView() {
        const auto views = w->findChildren<TfrmPair*>(Qt::FindDirectChildrenOnly);
        return views.isEmpty() ? nullptr : views.back();
    }
};

} // namespace

TEST_F(PairOpeningTest, EveryListKindOpensItsPair) {
    ScanTrees();
    struct TCase {
        TListNumber list;
        const char* source;
        const char* destination;
    };
    // The source always comes first, whichever side's list the entry was taken from. An empty
    // string stands for a side without a file.
    const TCase cases[] = {
        {srcMiss, "src/only_in_source.txt", ""},
        {dstMiss, "", "dst/sub/only_in_destination.txt"},
        {srcNewer, "src/newer.txt", "dst/newer.txt"},
        {srcDups, "src/same.txt", "dst/same.txt"},
        {dstDups, "src/same.txt", "dst/same.txt"},
        {srcConflict, "src/conflict.txt", "dst/conflict.txt"},
        {dstConflict, "src/conflict.txt", "dst/conflict.txt"},
    };
    for (const TCase& c : cases) {
        TFileList* list = w->List(c.list);
        ASSERT_EQ(list->Count(), 1) << c.source << c.destination;
        const auto [source, destination] = PairOfEntry(*w, c.list, 0);
        // An empty name must stay empty and not become the path of the tree itself.
        EXPECT_EQ(source, *c.source ? trees.Path(c.source) : std::string()) << c.list;
        EXPECT_EQ(destination, *c.destination ? trees.Path(c.destination) : std::string()) << c.list;
    }

    // A double click opens a Newer pair; Enter a Conflict pair from the destination's list.
    TFileList* newer = w->List(srcNewer);
    // Half a row's height from the top is the middle of the first row.
    QTest::mouseDClick(newer->viewport(), Qt::LeftButton, {}, QPoint(20, newer->RowHeight() / 2));
    TfrmPair* view = LastView();
    ASSERT_NE(view, nullptr);
    view->WaitForDiff();
    EXPECT_EQ(view->DifferenceTotal(), 1);
    EXPECT_TRUE(HeaderText(*view, 1).contains(QString::fromStdString(trees.Path("dst/newer.txt"))));
    view->close();

    TFileList* conflict = w->List(dstConflict);
    // The key acts on the current row, so one has to be set first. Return here and the keypad's
    // Enter further down must both open the pair.
    conflict->SetCurrentRow(0);
    QTest::keyClick(conflict, Qt::Key_Return);
    view = LastView();
    ASSERT_NE(view, nullptr);
    view->WaitForDiff();
    EXPECT_TRUE(HeaderText(*view, 0).contains(QString::fromStdString(trees.Path("src/conflict.txt"))));
    EXPECT_EQ(view->DifferenceTotal(), 1);

    // A Missing entry opens alone: one column, no counterpart.
    TFileList* missing = w->List(dstMiss);
    missing->SetCurrentRow(0);
    QTest::keyClick(missing, Qt::Key_Enter);
    TfrmPair* alone = LastView();
    // LastView would hand back the conflict view if the key had opened nothing, so a different
    // pointer proves that there is a new window.
    ASSERT_NE(alone, view);
    alone->WaitForDiff();
    EXPECT_TRUE(alone->findChild<QLabel*>(QStringLiteral("lblSourceHeader"))->isHidden());
    EXPECT_EQ(alone->Pane().RowCount(), 1u);
    int open = 0;
    // Counts visible windows, so the closed one does not matter even if its deletion is still
    // pending. The conflict and the missing views remain.
    for (const TfrmPair* v : w->findChildren<TfrmPair*>(Qt::FindDirectChildrenOnly)) open += v->isVisible();
    EXPECT_EQ(open, 2); // several at once; the closed one is gone
}

TEST_F(PairOpeningTest, ContextMenuComparesThePair) {
    ScanTrees();
    TFileList* dups = w->List(dstDups);
    // Only lists whose entries have two files ask for the pair menu; the Missing list keeps the
    // default policy.
    EXPECT_EQ(dups->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(w->List(srcMiss)->contextMenuPolicy(), Qt::DefaultContextMenu);
    // The menu is built and its action triggered without being shown, so no popup has to be
    // handled; the unique_ptr deletes it at the end.
    std::unique_ptr<QMenu> menu(PairContextMenu(*w, dstDups, 0, dups));
    QAction* compare = menu->findChild<QAction*>(QStringLiteral("acComparePair"));
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->text(), QStringLiteral("Compare the pair"));
    compare->trigger();
    TfrmPair* view = LastView();
    ASSERT_NE(view, nullptr);
    view->WaitForDiff();
    // Both files hold the same text, and a count of 0 has its own wording in the label.
    EXPECT_EQ(view->DifferenceTotal(), 0);
    EXPECT_EQ(CountText(*view), QStringLiteral("No differences"));
}
