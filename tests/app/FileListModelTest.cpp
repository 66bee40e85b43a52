/*
 * Drives TFileListModel directly, without a view, and compares its rows, events and lookups with
 * lists written out by hand. Rows and Names turn the model into plain vectors by walking it from
 * row 0 to Count, and TEventLog records its callbacks as text so that their order can be compared
 * as well. A row number is only a position: removals, sorting and merging move entries, so the
 * tests look paths up again with FindFile after a change. Additions to a sorted list are partly
 * deferred, which is why one test turns the event loop before it checks the final order.
 */
#include "app/FileListModel.h"

#include "support/TempTree.h"

#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads through the public row interface, so one comparison covers both the number of rows and
// their order.
std::vector<std::string> Rows(const TFileListModel& m) {
    std::vector<std::string> out;
    for (int row = 0; row < m.Count(); ++row) out.push_back(m.FileName(row));
    return out;
}

std::vector<std::string> Names(const TFileListModel& m) {
    std::vector<std::string> out;
    for (int row = 0; row < m.Count(); ++row) out.push_back(m.NameText(m.Entry(row)).toStdString());
    return out;
}

// Every event, as "add path", "del path", "sel path", "unsel path".
struct TEventLog {
    std::vector<std::string> Events;
    // The callbacks capture this log by address, so it must neither move nor go away while the
    // model still reports changes.
    void Attach(TFileListModel& m) {
        m.OnAddItem = [this](TFileListModel&, const TFileEntry& e) { Events.push_back("add " + e.Path); };
        m.OnDeletion = [this](TFileListModel&, const TFileEntry& e) { Events.push_back("del " + e.Path); };
        m.OnSelectItem = [this](TFileListModel&, const TFileEntry& e, bool s) {
            Events.push_back((s ? "sel " : "unsel ") + e.Path);
        };
    }
};

// The time defaults to 0 for tests in which it plays no part; 0 is a given time here, whereas an
// unknown one is kUnknownTime.
TFileDetails Details(std::int64_t size, std::int64_t time = 0) { return {size, time}; }

} // namespace

TEST(FileListModel, AddFindAndRemoveByPath) {
    TFileListModel m;
    EXPECT_TRUE(m.AddFile("/r/a.txt", Details(1)));
    EXPECT_TRUE(m.AddFile("/r/sub/b.txt", Details(2)));
    EXPECT_TRUE(m.AddFile("/r/c", Details(3)));
    // A path the list holds already is not listed twice.
    EXPECT_FALSE(m.AddFile("/r/a.txt", Details(9)));
    EXPECT_EQ(m.Count(), 3);
    EXPECT_EQ(Rows(m), (std::vector<std::string>{"/r/a.txt", "/r/sub/b.txt", "/r/c"}));

    EXPECT_EQ(m.FindFile("/r/sub/b.txt"), 1);
    EXPECT_EQ(m.FindFile("/r/c/"), 2);             // a trailing separator is disregarded
    EXPECT_EQ(m.FindFile("/r/A.txt"), TFileListModel::kNone); // letter case counts on Linux
    EXPECT_EQ(m.FindFile("/r/missing"), TFileListModel::kNone);

    EXPECT_TRUE(m.RemoveFile("/r/a.txt"));
    EXPECT_FALSE(m.RemoveFile("/r/a.txt"));
    EXPECT_EQ(Rows(m), (std::vector<std::string>{"/r/sub/b.txt", "/r/c"}));
    // Rows close up after a removal: /r/c was row 2 and is now row 1.
    EXPECT_EQ(m.FindFile("/r/c"), 1);
    EXPECT_TRUE(m.AddFile("/r/a.txt", Details(1))); // and it may come back
    // A path that returns is appended like a new one and does not get its old row 0 back.
    EXPECT_EQ(m.FindFile("/r/a.txt"), 2);
}

TEST(FileListModel, ColumnTextsAreRelativeToTheRoot) {
    TFileListModel m;
    m.SetRoot("/data/src/");
    m.AddFile("/data/src/photos/2020/img.jpg", Details(1234567));
    m.AddFile("/data/src/top.txt", Details(0));
    m.AddFile("/elsewhere/x.bin", {5, TFileDetails::kUnknownTime});
    EXPECT_EQ(m.NameText(m.Entry(0)), QStringLiteral("img.jpg"));
    EXPECT_EQ(m.FolderText(m.Entry(0)), QStringLiteral("photos/2020/"));
    EXPECT_EQ(m.FolderText(m.Entry(1)), QString());
    EXPECT_EQ(m.FolderText(m.Entry(2)), QStringLiteral("/elsewhere/")); // outside the root: in full
    EXPECT_EQ(TFileListModel::TimeText(m.Entry(2)), QString());
    // The digit grouping depends on the locale of the machine, so the expected text is built with
    // the same QLocale instead of being written out.
    EXPECT_EQ(m.data(m.index(0, TFileListModel::colSize)).toString(), QLocale().toString(1234567));
}

TEST(FileListModel, EventsForEveryChangeAndADeselectionBeforeARemoval) {
    TFileListModel m;
    TEventLog log;
    log.Attach(m);
    m.AddFile("/a", Details(1));
    m.AddFile("/b", Details(2));
    m.AddFile("/c", Details(3));
    m.SetSelected(1, true);
    m.SetSelected(1, true); // no change, no event
    m.RemoveFile("/b");     // selected: unselected first, then deleted
    // With /b gone, rows 0 and 1 are /a and /c.
    m.SelectRange(0, 1, true);
    m.Clear();
    // Clear finishes one entry before it starts the next: "unsel /a", "del /a", then the same pair
    // for /c, not both deselections first.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"add /a", "add /b", "add /c", "sel /b", "unsel /b", "del /b",
                                                    "sel /a", "sel /c", "unsel /a", "del /a", "unsel /c", "del /c"}));
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.SelectedCount(), 0);
}

TEST(FileListModel, SelectRangeOnlyOrAdding) {
    TFileListModel m;
    for (const char* p : {"/0", "/1", "/2", "/3", "/4"}) m.AddFile(p, Details(1));
    // The bounds may come in either order: 3 to 1 selects rows 1, 2 and 3. The last argument
    // decides what happens to the selection outside the range: false keeps it, true drops it.
    m.SelectRange(3, 1, false);
    EXPECT_EQ(m.SelectedRows(), (std::vector<int>{1, 2, 3}));
    m.SetSelected(4, true);
    // Adds row 0 to the rows 1 to 4 selected so far, so nothing is lost.
    m.SelectRange(0, 0, false);
    EXPECT_EQ(m.SelectedRows(), (std::vector<int>{0, 1, 2, 3, 4}));
    m.SelectRange(2, 3, true);
    EXPECT_EQ(m.SelectedRows(), (std::vector<int>{2, 3}));
    m.ClearSelection();
    EXPECT_TRUE(m.SelectedRows().empty());
    m.SelectAll();
    EXPECT_EQ(m.SelectedCount(), 5);
}

// The rows stay right through many additions and removals in any place, across the holes
// that removals leave and their compaction.
TEST(FileListModel, RowsMatchAPlainListThroughRandomChanges) {
    TFileListModel m;
    std::vector<std::string> reference;
    // A fixed seed makes each run take the same steps, so a failing step number can be reproduced.
    std::mt19937 random(7);
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        // Below 50 entries the step always adds. From there on 45 of 100 steps add and the rest
        // remove, so the list hovers near that size while thousands of removals leave holes to be
        // compacted.
        const bool add = reference.size() < 50 || random() % 100 < 45;
        if (add) {
            // The counter never goes back, so a path is not used twice and AddFile has no reason
            // to refuse one as a duplicate.
            const std::string path = "/f" + std::to_string(next++);
            ASSERT_TRUE(m.AddFile(path, Details(1)));
            reference.push_back(path);
        } else {
            const std::size_t at = random() % reference.size();
            ASSERT_TRUE(m.RemoveFile(reference[at]));
            reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // Comparing the whole list is costly, so it is done at steps 0, 997, 1994 and so on, and
        // once more after the loop.
        if (step % 997 == 0) {
            ASSERT_EQ(Rows(m), reference) << "step " << step;
            // FindFile is sampled at every 13th row; it has to agree with the positions just
            // compared.
            for (std::size_t i = 0; i < reference.size(); i += 13)
                ASSERT_EQ(m.FindFile(reference[i]), static_cast<int>(i));
        }
    }
    EXPECT_EQ(Rows(m), reference);
}

TEST(FileListModel, SortsByEachColumnBothWays) {
    TFileListModel m;
    m.SetRoot("/r/");
    m.AddFile("/r/b/Beta.txt", Details(30, 100));
    m.AddFile("/r/a/alpha.txt", Details(10, 300));
    m.AddFile("/r/c/gamma.txt", Details(20, 200));
    // Differs from the second entry only in the case of its name, with equal folder, size and
    // time, so each sort below has a tie to settle.
    m.AddFile("/r/a/Alpha.txt", Details(10, 300));
    m.sort(TFileListModel::colName, Qt::AscendingOrder);
    // Letter case is ignored first, or Beta would come before alpha; it only settles the tie,
    // capital first.
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Alpha.txt", "alpha.txt", "Beta.txt", "gamma.txt"}));
    m.sort(TFileListModel::colName, Qt::DescendingOrder);
    // Descending is the exact mirror of ascending, the tie included.
    EXPECT_EQ(Names(m), (std::vector<std::string>{"gamma.txt", "Beta.txt", "alpha.txt", "Alpha.txt"}));
    m.sort(TFileListModel::colFolder, Qt::AscendingOrder);
    EXPECT_EQ(Rows(m),
              (std::vector<std::string>{"/r/a/Alpha.txt", "/r/a/alpha.txt", "/r/b/Beta.txt", "/r/c/gamma.txt"}));
    // Sizes 30, 20, 10, 10: the two equal ones are ordered by name, and that order is reversed
    // too.
    m.sort(TFileListModel::colSize, Qt::DescendingOrder);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Beta.txt", "gamma.txt", "alpha.txt", "Alpha.txt"}));
    m.sort(TFileListModel::colTime, Qt::AscendingOrder);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Beta.txt", "gamma.txt", "Alpha.txt", "alpha.txt"}));
    // Column -1 takes the sorting off and brings back the order in which the entries were added.
    m.sort(-1);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Beta.txt", "alpha.txt", "gamma.txt", "Alpha.txt"}));
    EXPECT_EQ(m.FindFile("/r/c/gamma.txt"), 2);
}

TEST(FileListModel, EntriesAddedToASortedListGoToTheirPlace) {
    TFileListModel m;
    for (const char* p : {"/d", "/b", "/f"}) m.AddFile(p, Details(1));
    m.sort(TFileListModel::colName, Qt::AscendingOrder);
    m.RemoveFile("/d");
    std::vector<TNewFileEntry> batch{{"/e", Details(1)}, {"/a", Details(1)}, {"/c", Details(1)}, {"/a", Details(1)}};
    // The return value counts the entries really listed: four are passed, but the second /a is a
    // duplicate.
    EXPECT_EQ(m.AddFiles(batch), 3u);
    EXPECT_EQ(Rows(m), (std::vector<std::string>{"/a", "/b", "/c", "/e", "/f"}));
    // Single additions are listed at once and merged in when the event loop comes round.
    m.AddFile("/d", Details(1));
    m.AddFile("/0", Details(1));
    // Until the merge, new entries stand behind the five sorted ones in order of arrival: /d in
    // row 5, /0 in row 6. FindFile must already know them there.
    EXPECT_EQ(m.FileName(m.Count() - 1), "/0");
    EXPECT_EQ(m.FindFile("/d"), 5);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows(m), (std::vector<std::string>{"/0", "/a", "/b", "/c", "/d", "/e", "/f"}));
    // The merge moved /d from row 5 to row 4, and the lookup has to follow.
    EXPECT_EQ(m.FindFile("/d"), 4);
}

TEST(FileListModel, AddFileLooksUpSizeAndTime) {
    TempTree t;
    const std::string file = t.File("report.txt", "twelve bytes", LocalTime(2021, 3, 4, 5, 6, 7));
    TFileListModel m;
    ASSERT_TRUE(m.AddFile(file));
    // The text written above is 12 characters long, one byte each.
    EXPECT_EQ(m.Entry(0).Details.Size, 12);
    EXPECT_EQ(m.Entry(0).Details.Time, LocalTime(2021, 3, 4, 5, 6, 7));
    // A file that does not exist is no error: it gives size 0 and the unknown time.
    const TFileDetails gone = DetailsOfFile(t.Path("gone.txt"));
    EXPECT_EQ(gone.Size, 0);
    EXPECT_EQ(gone.Time, TFileDetails::kUnknownTime);
}
