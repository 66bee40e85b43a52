#include "app/ScanHandOver.h"

#include "engine/ScanThread.h"
#include "support/TempTree.h"

#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a scan hands over when nothing stands between the worker and the lists.
class TRecordingSink : public TScanSink {
public:
    std::array<std::vector<std::string>, kListCount> Lists;
    void ShowFolder(TSide, const NativeString&) override {}
    void AddEntry(TListNumber list, const NativeString& path) override { Lists[static_cast<std::size_t>(list)].push_back(path); }
};

void MakePair(TempTree& t) {
    const std::time_t when = LocalTime(2022, 5, 1, 12, 0, 0);
    for (int folder = 0; folder < 6; ++folder) {
        const std::string f = "d" + std::to_string(folder) + "/";
        for (int i = 0; i < 40; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 5) {
            case 0: t.File("src/" + f + "only_src_" + n, "x"); break;
            case 1: t.File("dst/" + f + "only_dst_" + n, "x"); break;
            case 2:
                t.File("src/" + f + "same_" + n, "same", when);
                t.File("dst/" + f + "same_" + n, "same", when);
                break;
            case 3:
                t.File("src/" + f + "newer_src_" + n, "new", when + 3600);
                t.File("dst/" + f + "newer_src_" + n, "old", when);
                break;
            default:
                t.File("src/" + f + "conflict_" + n, "longer", when);
                t.File("dst/" + f + "conflict_" + n, "short", when);
                break;
            }
        }
    }
}

void Configure(TScanOptions& o, const TempTree& t) {
    o.SrcRoot = t.Path("src");
    o.DstRoot = t.Path("dst");
    o.InclMasks = {"*"};
    o.ByContent = true;
}

} // namespace

// The batches keep the walk's order in every list, also when the worker has to wait for room
// again and again.
TEST(ScanHandOver, ListsGetTheWalksOrderThroughASmallQueue) {
    TempTree t;
    MakePair(t);
    TRecordingSink direct;
    {
        TScanThread scan(direct);
        Configure(scan, t);
        scan.Execute();
    }

    std::array<std::unique_ptr<TFileListModel>, kListCount> models;
    TScanHandOver::TLists lists{};
    for (std::size_t i = 0; i < models.size(); ++i) {
        models[i] = std::make_unique<TFileListModel>();
        lists[i] = models[i].get();
    }
    TScanHandOver handOver(lists);
    handOver.Capacity = 3;
    std::map<TSide, std::vector<std::string>> folders;
    handOver.OnFolder = [&](TSide side, const NativeString& path) { folders[side].push_back(path); };
    bool done = false;
    handOver.OnDone = [&] { done = true; };
    TScanThread scan(handOver);
    Configure(scan, t);
    scan.OnScanDone = [&] { handOver.ScanDone(); };
    handOver.Begin();
    scan.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    scan.WaitFor();

    for (std::size_t i = 0; i < models.size(); ++i) {
        std::vector<std::string> got;
        for (int row = 0; row < models[i]->Count(); ++row) got.push_back(models[i]->FileName(row));
        EXPECT_EQ(got, direct.Lists[i]) << kListNames[i];
    }
    EXPECT_EQ(models[srcMiss]->Count(), 48);
    EXPECT_EQ(models[srcConflict]->Count(), 48);
    // The folder panels end empty, as the worker's last word.
    ASSERT_FALSE(folders[TSide::Source].empty());
    EXPECT_EQ(folders[TSide::Source].back(), "");
    EXPECT_EQ(folders[TSide::Destination].back(), "");
    EXPECT_EQ(handOver.Stats().PairsCompared, 144u);
}

// A window that goes away mid-scan releases a worker that waits for room.
TEST(ScanHandOver, AbandonReleasesAWaitingWorker) {
    TempTree t;
    MakePair(t);
    TFileListModel model;
    TScanHandOver::TLists lists{};
    lists.fill(&model);
    TScanHandOver handOver(lists);
    handOver.Capacity = 1;
    handOver.Begin();
    TScanThread scan(handOver);
    Configure(scan, t);
    scan.Start(); // nothing delivers: the worker soon waits
    handOver.Abandon();
    scan.WaitFor(); // returns, because the worker was let go
    EXPECT_EQ(model.Count(), 0);
}

// Entries of several folders in turn, as a pair's source and destination entries come, reach the
// lists with the details of their own files: the lookups keep a few folders open, and with more
// folders in turn than it keeps, it opens them again.
TEST(ScanHandOver, EntriesOfFoldersInTurnGetTheirOwnFilesDetails) {
    constexpr int kFiles = 700; // per folder: long batches, looked up in parts and handed on in slices
    for (const int folders : {2, 6}) {
        SCOPED_TRACE(std::to_string(folders) + " folders in turn");
        TempTree t;
        std::vector<std::string> paths;
        for (int i = 0; i < kFiles; ++i)
            for (int f = 0; f < folders; ++f)
                paths.push_back(t.SparseFile("d" + std::to_string(f) + "/file_" + std::to_string(i),
                                             static_cast<std::uint64_t>(f * 10000 + i + 1), 'x'));
        TFileListModel model;
        TScanHandOver::TLists lists{};
        lists.fill(&model);
        TScanHandOver handOver(lists);
        bool done = false;
        handOver.OnDone = [&] { done = true; };
        handOver.Begin();
        std::thread worker([&] {
            for (const std::string& p : paths) handOver.AddEntry(srcMiss, p);
            handOver.ScanDone();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        worker.join();
        ASSERT_EQ(model.Count(), static_cast<int>(paths.size()));
        int wrong = 0;
        for (int row = 0; row < model.Count(); ++row) {
            const std::string name = model.FileName(row);
            const int f = name[name.rfind("/d") + 2] - '0';
            const int i = std::stoi(name.substr(name.rfind('_') + 1));
            wrong += model.Entry(row).Details.Size != f * 10000 + i + 1;
        }
        EXPECT_EQ(wrong, 0);
    }
}
