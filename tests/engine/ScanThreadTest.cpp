#include "engine/ScanThread.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"
#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/AsUser.h"
#include "support/Mounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct Entry {
    TListNumber list;
    NativeString path;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << kListNames[static_cast<std::size_t>(e.list)] << ":" << Utf8(e.path);
}

class RecordingSink : public TScanSink {
public:
    void ShowFolder(TSide side, const NativeString& path) override {
        folders.emplace_back(side, path);
    }
    void AddEntry(TListNumber list, const NativeString& path) override {
        entries.push_back({list, path});
        if (onEntry) onEntry();
    }
    void ScanProblem(const TScanProblem& problem) override { problems.push_back(problem); }
    // The paths of the problems, in the order reported.
    std::vector<NativeString> ProblemPaths() const {
        std::vector<NativeString> paths;
        for (const TScanProblem& p : problems) paths.push_back(p.Path);
        return paths;
    }
    std::vector<std::pair<TSide, NativeString>> folders;
    std::vector<Entry> entries;
    std::vector<TScanProblem> problems;
    std::function<void()> onEntry;
};

// A source and a destination tree side by side, and a scan over them with default options.
class ScanTest : public ::testing::Test {
protected:
    NativeString Src(const std::string& rel = "") { return tree.Path("src/" + rel); }
    NativeString Dst(const std::string& rel = "") { return tree.Path("dst/" + rel); }

    std::vector<Entry> Scan(const std::function<void(TScanThread&)>& setup = {}) {
        tree.Dir("src");
        tree.Dir("dst");
        sink = RecordingSink();
        TScanThread scan(sink);
        scan.SrcRoot = Src();
        scan.DstRoot = Dst();
        scan.InclMasks = {"*"_n};
        scan.ExclMasks = SplitMasks("*.lnk,*.url"_n);
        if (setup) setup(scan);
        scan.Execute();
        problemCount = scan.ProblemCount();
        return sink.entries;
    }

    // Scans one pair `name` (written on both sides with the given contents and times) and
    // expects exactly the entries of `lists`, each on its own side; the pair goes again after.
    void ExpectPair(const std::string& name, const char* srcContent, std::time_t srcTime, const char* dstContent,
                    std::time_t dstTime, const std::function<void(TScanThread&)>& setup,
                    const std::vector<TListNumber>& lists) {
        tree.File("src/" + name, srcContent, srcTime);
        tree.File("dst/" + name, dstContent, dstTime);
        const auto got = Scan(setup);
        std::vector<Entry> want;
        for (TListNumber l : lists) want.push_back({l, IsSourceList(l) ? Src(name) : Dst(name)});
        EXPECT_EQ(got, want) << name;
        std::filesystem::remove(Src(name));
        std::filesystem::remove(Dst(name));
    }

    TempTree tree;
    RecordingSink sink;
    std::uint64_t problemCount = 0; // of the last Scan
    const std::time_t t0 = LocalTime(2024, 6, 1, 12, 0, 0);
};

struct ClassifyCase {
    const char* name;
    const char* srcContent;
    int srcOffset; // seconds from t0
    const char* dstContent;
    int dstOffset;
    bool byContent;
    int threshold;
    int srcTZ, dstTZ;
    std::vector<TListNumber> lists; // where the pair lands, in hand-over order
};

TEST_F(ScanTest, ClassifiesPairsByTheTable) {
    const ClassifyCase cases[] = {
        {"date_same_within_threshold", "abc", 1, "abc", 0, false, 2, 0, 0, {srcDups, dstDups}},
        {"date_same_size_3s_apart", "abc", 3, "xyz", 0, false, 2, 0, 0, {srcNewer}},
        {"date_dst_later", "abc", 0, "xyz", 3, false, 2, 0, 0, {dstNewer}},
        {"date_threshold_zero_same_second", "abc", 0, "xyz", 0, false, 0, 0, 0, {srcDups, dstDups}},
        {"date_negative_threshold", "abc", 0, "abc", 0, false, -1, 0, 0, {srcNewer}},
        {"content_equal_a_year_apart", "same", 0, "same", -365 * 86400, true, 2, 0, 0, {srcDups, dstDups}},
        {"content_differs_same_time", "abc", 0, "abd", 0, true, 2, 0, 0, {srcNewer}},
        {"content_differs_dst_newer", "abc", 0, "abd", 100, true, 2, 0, 0, {dstNewer}},
        {"sizes_differ_same_time_date", "0123456789", 0, "0123456789A", 0, false, 2, 0, 0, {srcConflict, dstConflict}},
        {"sizes_differ_same_time_content", "0123456789", 1, "0123456789A", 0, true, 2, 0, 0, {srcConflict, dstConflict}},
        {"sizes_differ_times_differ", "0123456789", 0, "0123456789A", 10, true, 2, 0, 0, {dstNewer}},
        {"src_tz_one_hour", "abc", 0, "abc", 0, false, 2, 1, 0, {srcNewer}},
        {"dst_tz_cancels_shift", "abc", 3600, "abc", 0, false, 2, 0, 1, {srcDups, dstDups}},
        {"empty_files_any_time", "", 0, "", 5000, true, 2, 0, 0, {srcDups, dstDups}},
    };
    for (const auto& c : cases)
        ExpectPair(std::string(c.name) + ".dat", c.srcContent, t0 + c.srcOffset, c.dstContent, t0 + c.dstOffset,
                   [&](TScanThread& s) {
                       s.ByContent = c.byContent;
                       s.Threshold = c.threshold;
                       s.SrcTZ = c.srcTZ;
                       s.DstTZ = c.dstTZ;
                   },
                   c.lists);
}

#ifndef _WIN32
// Sets the time zone for the life of the object, then restores the one before.
class TTimeZone {
public:
    explicit TTimeZone(const char* zone) {
        if (const char* before = std::getenv("TZ")) before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TTimeZone() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    TTimeZone(const TTimeZone&) = delete;
    TTimeZone& operator=(const TTimeZone&) = delete;

private:
    std::optional<std::string> before_;
};
#endif

// Pairs on both sides of a daylight-saving change compare by the instants between them, in
// any zone: the local clock's jump between the two dates does not enter the difference.
TEST_F(ScanTest, TimesAcrossADaylightSavingChange) {
#ifndef _WIN32
    TTimeZone berlin("Europe/Berlin");
#endif
    const struct {
        const char* name;
        std::time_t src, dst; // UTC
        const char* dstContent;
        bool byContent;
        std::vector<TListNumber> lists;
    } cases[] = {
        // 27 October 2024: 00:30 UTC is 02:30 summer time, 01:30 UTC is 02:30 winter time.
        {"autumn_by_content", 1729989000, 1729992600, "abd", true, {dstNewer}},
        {"autumn_by_date", 1729989000, 1729992600, "abd", false, {dstNewer}},
        {"autumn_same_contents_by_date", 1729989000, 1729992600, "abc", false, {dstNewer}},
        // 31 March 2024: 00:59:59 UTC is 01:59:59 winter time, 01:00:00 UTC is 03:00:00 summer time.
        {"spring_one_second_by_date", 1711846799, 1711846800, "abd", false, {srcDups, dstDups}},
        {"spring_one_second_by_content", 1711846800, 1711846799, "abd", true, {srcNewer}},
    };
    for (const auto& c : cases)
        ExpectPair(std::string(c.name) + ".dat", "abc", c.src, c.dstContent, c.dst,
                   [&](TScanThread& s) { s.ByContent = c.byContent; }, c.lists);
#ifndef _WIN32
    // The lists still show each file's own local time: summer time before the change.
    const TDateTimeParts shown = TScanThread::LocalWriteTime((1729989000LL + 11644473600LL) * 10'000'000LL);
    EXPECT_EQ(shown.Hour, 2);
    EXPECT_EQ(shown.Minute, 30);
#endif
}

TEST_F(ScanTest, WalksFilesBeforeSubfoldersAndTheSourceTreeFirst) {
    tree.File("src/only_in_src.txt", "a", t0);
    tree.File("src/sub/deep/only_in_src_deep.txt", "a", t0);
    tree.File("dst/sub/only_in_dst.txt", "b", t0);
    tree.File("dst/only_in_dst_root.txt", "b", t0);
    const auto got = Scan();
    const std::vector<Entry> want = {
        {srcMiss, Src("only_in_src.txt")},
        {srcMiss, Src("sub/deep/only_in_src_deep.txt")},
        {dstMiss, Dst("only_in_dst_root.txt")},
        {dstMiss, Dst("sub/only_in_dst.txt")},
    };
    EXPECT_EQ(got, want);
    // Every folder entered is shown with its trailing separator; the end empties both panels.
    ASSERT_GE(sink.folders.size(), 2u);
    EXPECT_EQ(sink.folders.front(), std::make_pair(TSide::Source, Src()));
    EXPECT_EQ(sink.folders[sink.folders.size() - 2], std::make_pair(TSide::Source, NativeString()));
    EXPECT_EQ(sink.folders.back(), std::make_pair(TSide::Destination, NativeString()));
    EXPECT_NE(std::find(sink.folders.begin(), sink.folders.end(), std::make_pair(TSide::Source, Src("sub/deep/"))),
              sink.folders.end());
}

// Hides a file or folder of the tree the platform's way: its name begins with "." already,
// which is all it takes on Linux; Windows needs the hidden attribute.
void Hide(TempTree& tree, const std::string& rel) {
#ifdef _WIN32
    tree.SetAttributes(rel, FILE_ATTRIBUTE_HIDDEN);
#else
    (void)tree;
    (void)rel;
#endif
}

TEST_F(ScanTest, HiddenAndSubfolderRules) {
    tree.File("src/.hidden_file", "a", t0);
    tree.File("src/.hidden_dir/inside.txt", "a", t0);
    tree.File("src/visible_dir/file.txt", "a", t0);
    tree.File("src/hidden_only_on_src_side", "a", t0);   // hidden by name only where it starts with .
    tree.File("dst/.hidden_file", "b", t0 + 100);
    for (const char* hidden : {"src/.hidden_file", "src/.hidden_dir", "dst/.hidden_file"}) Hide(tree, hidden);
    const std::vector<Entry> visibleOnly = {{srcMiss, Src("hidden_only_on_src_side")},
                                            {srcMiss, Src("visible_dir/file.txt")}};
    EXPECT_EQ(Scan(), visibleOnly);

    const auto withHidden = Scan([](TScanThread& s) { s.DoHidden = true; });
    EXPECT_EQ(withHidden.size(), 4u);
    EXPECT_NE(std::find(withHidden.begin(), withHidden.end(), Entry{dstNewer, Dst(".hidden_file")}), withHidden.end());
    EXPECT_NE(std::find(withHidden.begin(), withHidden.end(), Entry{srcMiss, Src(".hidden_dir/inside.txt")}),
              withHidden.end());

    const std::vector<Entry> rootOnly = {{srcMiss, Src("hidden_only_on_src_side")}};
    EXPECT_EQ(Scan([](TScanThread& s) { s.DoSubs = false; }), rootOnly);
}

TEST_F(ScanTest, HiddenRootsAreWalked) {
    tree.File(".src_root/a.txt", "a", t0);
    tree.Dir(".dst_root");
    Hide(tree, ".src_root");
    Hide(tree, ".dst_root");
    TScanThread scan(sink);
    scan.SrcRoot = tree.Path(".src_root");
    scan.DstRoot = tree.Path(".dst_root");
    scan.InclMasks = {"*"_n};
    scan.Execute();
    EXPECT_EQ(sink.entries, (std::vector<Entry>{{srcMiss, tree.Path(".src_root/a.txt")}}));
}

TEST_F(ScanTest, MasksSelectFilesAndExcludeFilesAndFolders) {
    tree.File("src/abc.txt", "a", t0);
    tree.File("src/notes.doc", "a", t0);
    tree.File("src/shortcut.lnk", "a", t0);
    tree.File("src/skip_me/abc.txt", "a", t0);
    tree.File("dst/page.url", "a", t0);
    tree.File("dst/skip_me/other.txt", "a", t0);
    // A file that matches several include masks is handed over once, in the order of the
    // first mask it matches.
    const struct {
        const char* masks;
        std::vector<std::string> names;
    } cases[] = {
        {"*.txt a*", {"abc.txt"}},
        {"*.txt,*.TXT", {"abc.txt"}},
        {"*.doc,a*,*.txt", {"notes.doc", "abc.txt"}},
        {"a* *.doc *", {"abc.txt", "notes.doc"}},
    };
    for (const auto& c : cases) {
        const auto got = Scan([&](TScanThread& s) {
            s.InclMasks = SplitMasks(platform::NativeFromUtf8(c.masks));
            s.ExclMasks = SplitMasks(kWindows ? "*.lnk,*.url,*\\skip_me"_n : "*.lnk,*.url,*/skip_me"_n);
        });
        std::vector<Entry> want;
        for (const std::string& name : c.names) want.push_back({srcMiss, Src(name)});
        EXPECT_EQ(got, want) << c.masks;
    }

    // An include text of blanks only compares nothing, but subfolders are still walked.
    Scan([](TScanThread& s) { s.InclMasks = SplitMasks("   "_n); });
    EXPECT_TRUE(sink.entries.empty());
    EXPECT_NE(std::find(sink.folders.begin(), sink.folders.end(), std::make_pair(TSide::Destination, Dst("skip_me/"))),
              sink.folders.end());
}

// The copy's temporary files (".NAME.twinfold-XXXXXX", left behind by a copy that was killed)
// are no files of the tree on either side, hidden files taken into account or not.
TEST_F(ScanTest, TheCopysTemporaryFilesAreLeftOut) {
    tree.File("src/.a.txt.twinfold-Ab3xYz", "half a copy", t0);
    tree.File("dst/sub/.b.txt.twinfold-000000", "half a copy", t0);
    tree.File("src/.a.txt.twinfold-Ab3xY", "not one of ours", t0);
    tree.File("src/a.txt", "a", t0);
    tree.File("dst/a.txt", "a", t0);
    const auto got = Scan([](TScanThread& s) { s.DoHidden = true; });
    // The source walk first; in it the order of the folder's listing.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.back(), (Entry{dstDups, Dst("a.txt")}));
    EXPECT_NE(std::find(got.begin(), got.end(), Entry{srcMiss, Src(".a.txt.twinfold-Ab3xY")}), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), Entry{srcDups, Src("a.txt")}), got.end());
}

TEST_F(ScanTest, CancelDuringTheSourceWalkStopsBeforeTheNextEntry) {
    for (int i = 0; i < 20; ++i) tree.File("src/f" + std::to_string(i), "a", t0);
    tree.File("dst/only_in_dst", "a", t0);
    TScanThread* running = nullptr;
    sink.onEntry = [&] {
        if (sink.entries.size() == 3) running->Terminate();
    };
    tree.Dir("src");
    TScanThread scan(sink);
    running = &scan;
    scan.SrcRoot = Src();
    scan.DstRoot = Dst();
    scan.InclMasks = {"*"_n};
    scan.Execute();
    EXPECT_EQ(sink.entries.size(), 3u);
    for (const auto& e : sink.entries) EXPECT_EQ(e.list, srcMiss);
    EXPECT_EQ(sink.folders.back(), std::make_pair(TSide::Destination, NativeString()));
}

TEST_F(ScanTest, CancelFromAnotherThreadEndsAStartedScan) {
    for (int i = 0; i < 50; ++i) tree.File("src/d" + std::to_string(i % 5) + "/f" + std::to_string(i), "a", t0);
    tree.Dir("dst");
    std::atomic<bool> done{false};
    TScanThread scan(sink);
    scan.SrcRoot = Src();
    scan.DstRoot = Dst();
    scan.InclMasks = {"*"_n};
    scan.OnScanDone = [&] { done = true; };
    scan.Start();
    scan.Terminate();
    scan.WaitFor();
    EXPECT_TRUE(done);
    EXPECT_LE(sink.entries.size(), 50u);
}

TEST_F(ScanTest, MissingRootMakesItsSideEmpty) {
    tree.File("dst/a.txt", "a", t0);
    TScanThread scan(sink);
    scan.SrcRoot = tree.Path("no_such_folder");
    scan.DstRoot = Dst();
    scan.InclMasks = {"*"_n};
    scan.Execute();
    EXPECT_EQ(sink.entries, (std::vector<Entry>{{dstMiss, Dst("a.txt")}}));
}

#ifndef _WIN32
TEST_F(ScanTest, SpecialFilesLinksAndUnreadableFolders) {
    tree.File("src/real.txt", "data", t0);
    tree.Symlink(Src("real.txt"), "src/link_to_file.txt");
    tree.File("dst/link_to_file.txt", "data", t0 + 500);
    tree.Symlink("/nonexistent/target", "src/dangling");
    tree.Symlink(Src(), "src/loop");                      // a link to a folder is not entered
    tree.Fifo("src/a_fifo");
    tree.Fifo("dst/a_fifo");
    tree.File("src/locked/secret.txt", "x", t0);
    tree.File("dst/locked/secret.txt", "x", t0);
    tree.Chmod("src/locked", 0);
    tree.Chmod("dst/locked", 0);
    // A socket is skipped too.
    const std::string sockPath = Src("a_socket");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    const bool haveSocket = sockPath.size() < sizeof addr.sun_path &&
                            ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;

    const auto got = Scan();
    if (sock >= 0) ::close(sock);
    std::vector<Entry> want = {{srcMiss, Src("real.txt")},
                               {srcDups, Src("link_to_file.txt")},
                               {dstDups, Dst("link_to_file.txt")}};
    if (::geteuid() == 0) { // root reads folders without rights
        want.push_back({srcDups, Src("locked/secret.txt")});
        want.push_back({dstDups, Dst("locked/secret.txt")});
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(haveSocket);
}

// Lookups never pass through a link below the roots, and only a regular file pairs with a
// regular file: everything else counts as not there, on both sides.
TEST_F(ScanTest, NoCounterpartThroughALinkOrOfAnotherKind) {
    tree.File("outside/o1", "other", t0 + 100);
    tree.File("outside/o2", "same", t0);
    tree.File("src/linkdir/o1", "mine", t0);        // dst/linkdir -> outside
    tree.Symlink(tree.Path("outside"), "dst/linkdir");
    tree.File("src/loop/f", "x", t0);               // dst/loop -> .
    tree.Symlink(".", "dst/loop");
    tree.File("src/relative/o2", "same", t0);       // dst/relative -> ../outside
    tree.Symlink("../outside", "dst/relative");
    tree.File("dst/srclink/o2", "same", t0);        // src/srclink -> outside: the other way round
    tree.Symlink(tree.Path("outside"), "src/srclink");
    tree.File("src/clash", "a file", t0);           // dst/clash/ is a folder
    tree.File("dst/clash/inner", "b", t0);
    tree.File("dst/clash2", "a file", t0);          // src/clash2/ is a folder: the other way
    tree.File("src/clash2/x", "c", t0);
    tree.File("src/fifo", "c", t0);                 // dst/fifo is a FIFO
    tree.Fifo("dst/fifo");
    tree.File("src/device", "", t0);                // dst/device -> /dev/null
    tree.Symlink("/dev/null", "dst/device");
    tree.File("src/to_file", "same", t0);           // a link to a file at the last step pairs
    tree.Symlink(tree.Path("outside/o2"), "dst/to_file");
    tree.Dir("dst/folder_for_file");                // a source link to a folder is no file
    tree.Symlink(tree.Path("outside"), "src/folder_for_file");
    for (const bool byContent : {true, false}) {
        auto got = Scan([&](TScanThread& s) { s.ByContent = byContent; });
        std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        const std::vector<Entry> want = {
            {dstMiss, Dst("clash/inner")},   {dstMiss, Dst("clash2")},       {dstMiss, Dst("srclink/o2")},
            {dstDups, Dst("to_file")},       {srcMiss, Src("clash")},        {srcMiss, Src("clash2/x")},
            {srcMiss, Src("device")},        {srcMiss, Src("fifo")},
            {srcMiss, Src("linkdir/o1")},    {srcMiss, Src("loop/f")},      {srcMiss, Src("relative/o2")},
            {srcDups, Src("to_file")},
        };
        EXPECT_EQ(got, want) << (byContent ? "by content" : "by date");
        EXPECT_TRUE(sink.problems.empty());
    }
}

// Two roots that are one folder, or one inside the other, by identity: refused with a
// problem and no entries; without subfolders nested roots only compare their own files.
TEST_F(ScanTest, RootsThatAreOneFolderOrNestedAreRefused) {
    tree.File("s/sub/a.txt", "a", t0);
    tree.File("s/b.txt", "b", t0);
    tree.Symlink(tree.Path("s"), "same_by_link");
    tree.Symlink(tree.Path("s/sub"), "sub_by_link");
    const struct {
        const char* src;
        const char* dst;
        bool doSubs;
        bool refused;
    } cases[] = {
        {"s", "same_by_link", true, true},   {"s", "same_by_link", false, true},
        {"s", "s/", false, true},            {"s", "sub_by_link", true, true},
        {"sub_by_link", "s", true, true},    {"s/sub/..", "s", true, true},
        {"s", "sub_by_link", false, false},
    };
    for (const auto& c : cases) {
        RecordingSink caseSink;
        TScanThread scan(caseSink);
        scan.SrcRoot = tree.Path(c.src);
        scan.DstRoot = tree.Path(c.dst);
        scan.InclMasks = {"*"_n};
        scan.DoSubs = c.doSubs;
        scan.Execute();
        const std::string what = std::string(c.src) + " | " + c.dst;
        if (c.refused) {
            EXPECT_TRUE(caseSink.entries.empty()) << what;
            ASSERT_EQ(caseSink.problems.size(), 1u) << what;
            EXPECT_EQ(scan.ProblemCount(), 1u) << what;
            EXPECT_NE(caseSink.problems[0].Reason.find("folder"), std::string::npos) << caseSink.problems[0].Reason;
        } else {
            // s/b.txt against the files directly in s/sub: each side misses the other's.
            const std::vector<Entry> want = {{srcMiss, tree.Path("s/b.txt")}, {dstMiss, tree.Path("sub_by_link/a.txt")}};
            EXPECT_EQ(caseSink.entries, want) << what;
            EXPECT_TRUE(caseSink.problems.empty()) << what;
        }
    }
}

// Two names of one file (a hard link, as backup snapshots keep) are still a pair of duplicates.
TEST_F(ScanTest, HardLinksStayDuplicates) {
    tree.File("src/snap.txt", "shared", t0);
    tree.Dir("dst");
    ASSERT_EQ(::link(Src("snap.txt").c_str(), Dst("snap.txt").c_str()), 0);
    EXPECT_EQ(Scan(), (std::vector<Entry>{{srcDups, Src("snap.txt")}, {dstDups, Dst("snap.txt")}}));
}

// Under a handle limit far below the tree's folders, every pair is still compared: the walk
// keeps its open folders within the limit and waits out what it cannot open yet.
TEST_F(ScanTest, ALowHandleLimitGivesTheSameResult) {
    constexpr int kFolders = 300;
    for (int i = 0; i < kFolders; ++i) {
        const std::string rel = "f" + std::to_string(i) + "/same.bin";
        tree.File("src/" + rel, std::string(20000, static_cast<char>('a' + i % 26)), t0);
        tree.File("dst/" + rel, std::string(20000, static_cast<char>('a' + i % 26)), t0 + 500);
    }
    tree.Dir("src");
    tree.Dir("dst");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-safe steps would be strictly right here, but the child runs no other
        // thread of the test and exits without returning into it.
        struct rlimit rl{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(10);
        RecordingSink childSink;
        TScanThread scan(childSink);
        scan.SrcRoot = Src();
        scan.DstRoot = Dst();
        scan.InclMasks = {"*"_n};
        scan.LookupThreads = 4;
        scan.Execute();
        std::size_t dups = 0;
        for (const Entry& e : childSink.entries) dups += e.list == srcDups || e.list == dstDups;
        ::_exit(dups == 2 * kFolders && childSink.entries.size() == dups && scan.ProblemCount() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong lists at a limit of 64 open files; 10: no limit set";
}

// As an ordinary user: what cannot be read is reported, in walk order with the results, and
// never turned into an entry.
TEST_F(ScanTest, WhatCannotBeReadIsReportedNotListed) {
    tree.File("src/a_locked/one", "1", t0); // mode 0: three files the destination lacks
    tree.File("src/a_locked/two", "2", t0);
    tree.File("src/a_locked/three", "3", t0);
    tree.File("src/b_unreadable.txt", "same", t0); // same size and time, cannot be read
    tree.File("dst/b_unreadable.txt", "same", t0);
    tree.File("src/c_noexec/f1", "same", t0); // the destination folder can be read, not searched
    tree.File("dst/c_noexec/f1", "same", t0);
    tree.File("src/d_noread/f2", "same", t0); // the destination folder can be searched, not read
    tree.File("dst/d_noread/f2", "same", t0);
    tree.File("src/e_fine.txt", "x", t0);
    tree.File("src/f_noexec/f3", "same", t0); // the source folder can be read, not searched
    tree.File("src/f_noexec/f4", "same", t0);
    tree.File("dst/f_noexec/f3", "same", t0);
    tree.Chmod("src/f_noexec", 0644);
    tree.Chmod("src/a_locked", 0);
    tree.Chmod("src/b_unreadable.txt", 0);
    tree.Chmod("dst/c_noexec", 0644);
    tree.Chmod("dst/d_noread", 0311);
    TAsOrdinaryUser asUser;
    if (!TAsOrdinaryUser::Enforced(Src("a_locked").c_str())) GTEST_SKIP() << "permission bits are not enforced";

    for (const bool byContent : {true, false}) {
        auto got = Scan([&](TScanThread& s) { s.ByContent = byContent; });
        std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        std::vector<Entry> want = {{dstDups, Dst("d_noread/f2")}};
        if (!byContent) want.push_back({dstDups, Dst("b_unreadable.txt")});
        if (!byContent) want.push_back({srcDups, Src("b_unreadable.txt")});
        want.push_back({srcDups, Src("d_noread/f2")});
        want.push_back({srcMiss, Src("e_fine.txt")});
        std::sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        EXPECT_EQ(got, want) << (byContent ? "by content" : "by date");
        std::vector<NativeString> problems;
        if (byContent) problems.push_back(Src("b_unreadable.txt"));
        for (const char* p : {"src/a_locked/", "dst/c_noexec/", "dst/d_noread/", "src/f_noexec/"})
            problems.push_back(tree.Path(p));
        auto reported = sink.ProblemPaths();
        std::sort(reported.begin(), reported.end());
        std::sort(problems.begin(), problems.end());
        EXPECT_EQ(reported, problems) << (byContent ? "by content" : "by date");
        EXPECT_EQ(problemCount, problems.size());
        for (const TScanProblem& p : sink.problems) {
            EXPECT_EQ(p.Error, EACCES) << Utf8(p.Path);
            EXPECT_EQ(p.Reason, platform::ErrorText(EACCES));
        }
    }
}

TEST_F(ScanTest, NamesWithNewlinesAndInvalidUtf8AreComparedLikeAnyOther) {
    const std::string odd1 = "new\nline.txt", odd2 = "bad\xff\xfe.txt";
    tree.File("src/" + odd1, "a", t0);
    tree.File("dst/" + odd1, "a", t0);
    tree.File("src/" + odd2, "a", t0);
    const auto got = Scan();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_NE(std::find(got.begin(), got.end(), Entry{srcDups, Src(odd1)}), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), Entry{dstDups, Dst(odd1)}), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), Entry{srcMiss, Src(odd2)}), got.end());
}
#endif

#ifndef _WIN32
// A link on one side to the other side's file is one file under two names, not a pair: no list
// holds it (a delete of "duplicates" would take the only copy), and the scan says why. Hard
// links stay duplicates (HardLinksStayDuplicates).
TEST_F(ScanTest, ALinkToTheOtherSidesFileIsNoPair) {
    const struct {
        const char* name;
        bool linkOnSource; // else the link is on the destination side
    } cases[] = {{"link_on_source.txt", true}, {"link_on_destination.txt", false}};
    for (const auto& c : cases) {
        const std::string name = c.name;
        tree.File((c.linkOnSource ? "dst/" : "src/") + name, "only copy", t0);
        tree.Symlink(c.linkOnSource ? Dst(name) : Src(name), (c.linkOnSource ? "src/" : "dst/") + name);
    }
    tree.File("src/pair.txt", "two copies", t0);
    tree.File("dst/pair.txt", "two copies", t0);
    for (const bool byContent : {true, false}) {
        const std::string what = byContent ? "by content" : "by date";
        const auto got = Scan([&](TScanThread& s) { s.ByContent = byContent; });
        EXPECT_EQ(got, (std::vector<Entry>{{srcDups, Src("pair.txt")}, {dstDups, Dst("pair.txt")}})) << what;
        ASSERT_EQ(sink.problems.size(), 2u) << what;
        EXPECT_EQ(problemCount, 2u) << what;
        for (const TScanProblem& p : sink.problems) {
            const std::string name = Utf8(p.Path.substr(Src().size()));
            EXPECT_EQ(p.Path, Src(name)) << what;
            EXPECT_EQ(p.Error, 0) << what;
            EXPECT_EQ(p.Reason, "is the same file as '" + Utf8(Dst(name)) + "' (a link to it); left out") << what;
        }
    }
}

// A killed copy's temporary file is removed when a scan meets it, hidden files taken into
// account or not, under the copy's own conditions: a regular file, old enough, locked by no
// running copy. Everything else of that name stays.
TEST_F(ScanTest, AKilledCopysTemporaryFileIsRemovedWhereTheScanMeetsIt) {
    const std::time_t old = std::time(nullptr) - (platform::kStaleTempMinutes + 5) * 60;
    const NativeString leftInSource = tree.File("src/.a.txt.twinfold-Ab3xYz", "half", old);
    const NativeString leftInDestination = tree.File("dst/sub/.b.txt.twinfold-000000", "half", old);
    const NativeString justWritten = tree.File("src/.c.txt.twinfold-Cc1234", "being written");
    const NativeString locked = tree.File("src/.d.txt.twinfold-Dd1234", "being written", old);
    const NativeString notOurs = tree.File("src/.e.txt.twinfold-Ee123", "a file of the user", old);
    tree.Dir("src/.f.txt.twinfold-Ff1234");
    tree.File("elsewhere.txt", "kept", old);
    tree.Symlink(tree.Path("elsewhere.txt"), "src/.g.txt.twinfold-Gg1234");
    // A running copy holds its temporary file's lock.
    const int held = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // A scan that must change nothing leaves them all.
    Scan([](TScanThread& s) { s.SweepStaleTemps = false; });
    EXPECT_TRUE(std::filesystem::exists(leftInSource));
    EXPECT_TRUE(std::filesystem::exists(leftInDestination));
    for (const bool hidden : {false, true}) {
        tree.File("src/.a.txt.twinfold-Ab3xYz", "half", old);
        tree.File("dst/sub/.b.txt.twinfold-000000", "half", old);
        Scan([&](TScanThread& s) { s.DoHidden = hidden; });
        const std::string what = hidden ? "hidden files too" : "hidden files left out";
        EXPECT_FALSE(std::filesystem::exists(leftInSource)) << what;
        EXPECT_FALSE(std::filesystem::exists(leftInDestination)) << what;
        for (const NativeString& kept : {justWritten, locked, notOurs, Src(".f.txt.twinfold-Ff1234")})
            EXPECT_TRUE(std::filesystem::exists(kept)) << Utf8(kept) << ", " << what;
        EXPECT_TRUE(std::filesystem::is_symlink(Src(".g.txt.twinfold-Gg1234"))) << what;
        EXPECT_TRUE(std::filesystem::exists(tree.Path("elsewhere.txt"))) << what;
    }
    ::close(held);
}

// Tests that mount: in a mount namespace of the test's own, skipped where none can be had.
class ScanMountTest : public ScanTest {
protected:
    void SetUp() override {
        why = OwnMountNamespace();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    // A bind mount of `from` (or, empty, a tmpfs) at the folder `at` of the tree; false when
    // it cannot be made (the test then skips).
    bool Mount(const std::string& at, const std::string& from = {}) {
        tree.Dir(at);
        mounts.push_back(std::make_unique<TTestMount>(tree.Path(at), from.empty() ? from : tree.Path(from)));
        why = mounts.back()->Why();
        return why.empty();
    }
    std::vector<std::unique_ptr<TTestMount>> mounts; // undone before the tree is removed
    std::string why;
};

// Roots nested through a bind mount are nested all the same: the destination shows a folder
// of the source. Walking up from it by ".." leaves the mount at its mount point; the check
// also goes up through the folder the mount shows.
TEST_F(ScanMountTest, RootsNestedThroughABindMountAreRefused) {
    tree.File("s/sub/a.txt", "a", t0);
    tree.File("s/b.txt", "b", t0);
    if (!Mount("d", "s/sub")) GTEST_SKIP() << why;
    const struct {
        const char* src;
        const char* dst;
        bool doSubs;
        bool refused;
    } cases[] = {{"s", "d", true, true}, {"d", "s", true, true}, {"s/sub", "d", false, true}, {"s", "d", false, false}};
    for (const auto& c : cases) {
        RecordingSink caseSink;
        TScanThread scan(caseSink);
        scan.SrcRoot = tree.Path(c.src);
        scan.DstRoot = tree.Path(c.dst);
        scan.InclMasks = {"*"_n};
        scan.DoSubs = c.doSubs;
        scan.Execute();
        const std::string what = std::string(c.src) + " | " + c.dst;
        EXPECT_EQ(caseSink.entries.empty(), c.refused) << what;
        EXPECT_EQ(scan.ProblemCount(), c.refused ? 1u : 0u) << what;
    }
}

// A folder below a root that is one of the roots again (a bind mount of it), or whose
// counterpart is, is not entered, and the scan says so: else each copy run would nest the tree
// one level deeper, and files would pair with themselves.
TEST_F(ScanMountTest, ARootMetAgainBelowARootIsNotEntered) {
    tree.File("src/a.txt", "a", t0);
    tree.File("src/src_again/inside.txt", "i", t0); // its counterpart is the source itself
    tree.File("dst/b.txt", "b", t0);
    if (!Mount("dst/src_again", "src") || !Mount("src/itself_again", "src")) GTEST_SKIP() << why;
    const auto got = Scan();
    EXPECT_EQ(got, (std::vector<Entry>{{srcMiss, Src("a.txt")}, {dstMiss, Dst("b.txt")}}));
    std::vector<NativeString> reported = sink.ProblemPaths();
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<NativeString>{Dst("src_again/"), Src("itself_again/"), Src("src_again/")}));
    EXPECT_EQ(problemCount, 3u);
    const std::string again = "the source folder itself, reached again through a mount; not entered";
    for (const TScanProblem& p : sink.problems) {
        EXPECT_EQ(p.Error, 0);
        EXPECT_EQ(p.Reason, p.Path == Src("src_again/") ? "pairs with '" + Utf8(Dst("src_again")) + "', which is " + again
                                                        : "is " + again)
            << Utf8(p.Path);
    }
}

// A folder whose counterpart is the same folder (one side's folder bind-mounted on the other
// side's) holds no pairs of two files: each of its files is its own counterpart, one entry
// seen through two paths, so that deleting the "duplicate" takes the only copy. It is not
// entered, and the scan says so once; a folder beside it is compared as usual.
TEST_F(ScanMountTest, AFolderThatIsItsOwnCounterpartIsNotEntered) {
    tree.File("dst/shared/only.txt", "only copy", t0);
    tree.File("dst/shared/deeper/also.txt", "only copy too", t0);
    tree.File("src/mirrored/only.txt", "only copy", t0);
    tree.File("src/plain/p.txt", "p", t0);
    tree.File("dst/plain/p.txt", "p", t0);
    // The destination's folder shown on the source side, and the other way round.
    if (!Mount("src/shared", "dst/shared") || !Mount("dst/mirrored", "src/mirrored"))
        GTEST_SKIP() << why;
    const auto got = Scan([](TScanThread& s) { s.DoHidden = true; });
    EXPECT_EQ(got,
              (std::vector<Entry>{{srcDups, Src("plain/p.txt")}, {dstDups, Dst("plain/p.txt")}}));
    std::vector<NativeString> reported = sink.ProblemPaths();
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<NativeString>{Src("mirrored/"), Src("shared/")}));
    EXPECT_EQ(problemCount, 2u);
    for (const TScanProblem& p : sink.problems) {
        const NativeString folder = p.Path.substr(Src().size(), p.Path.size() - Src().size() - 1);
        EXPECT_EQ(p.Error, 0);
        EXPECT_EQ(p.Reason, "is the same folder as '" + Utf8(Dst(Utf8(folder))) +
                                "', reached through a mount; not entered");
    }
}

// With OneFileSystem the walk enters no folder on another file system or mount, and leaves out
// the folder of the same name on the other side as well: its files would otherwise be judged
// against, or copied onto, that other file system.
TEST_F(ScanMountTest, OneFileSystemEntersNoOtherMount) {
    tree.File("outside/o.txt", "o", t0);
    tree.File("src/plain/p.txt", "p", t0);
    tree.File("dst/on_tmpfs/m.txt", "m", t0);
    tree.File("dst/on_tmpfs/n.txt", "n", t0);
    if (!Mount("src/on_tmpfs") || !Mount("src/bound", "outside")) GTEST_SKIP() << why;
    tree.File("src/on_tmpfs/m.txt", "m", t0);
    auto sorted = [](std::vector<Entry> entries) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        return entries;
    };
    const std::vector<Entry> everything = {{dstDups, Dst("on_tmpfs/m.txt")}, {dstMiss, Dst("on_tmpfs/n.txt")},
                                           {srcMiss, Src("bound/o.txt")},    {srcDups, Src("on_tmpfs/m.txt")},
                                           {srcMiss, Src("plain/p.txt")}};
    EXPECT_EQ(sorted(Scan()), sorted(everything));
    EXPECT_EQ(sorted(Scan([](TScanThread& s) { s.OneFileSystem = true; })),
              (std::vector<Entry>{{srcMiss, Src("plain/p.txt")}}));
    EXPECT_TRUE(sink.problems.empty());
}

// The trash folders at the top of a file system (".Trash-UID", ".Trash") are no part of a tree
// whose root is that top, on either side; a folder of such a name elsewhere is an ordinary one.
TEST_F(ScanMountTest, TheTrashAtAFileSystemsTopIsLeftOut) {
    if (!Mount("src")) GTEST_SKIP() << why;
    tree.File("src/.Trash-0/files/deleted.txt", "d", t0);
    tree.File("src/.Trash/0/files/deleted.txt", "d", t0);
    tree.File("src/.Trash-me/kept.txt", "k", t0);
    tree.File("src/sub/.Trash-0/kept.txt", "k", t0);
    tree.File("dst/.Trash-0/files/other.txt", "o", t0);
    tree.File("dst/kept.txt", "k", t0);
    auto got = Scan([](TScanThread& s) { s.DoHidden = true; });
    std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    EXPECT_EQ(got, (std::vector<Entry>{{dstMiss, Dst("kept.txt")},
                                       {srcMiss, Src(".Trash-me/kept.txt")},
                                       {srcMiss, Src("sub/.Trash-0/kept.txt")}}));
    EXPECT_TRUE(sink.problems.empty());
}
#endif

TEST_F(ScanTest, DeepTreesAndLongPaths) {
    std::string rel;
    for (int i = 0; i < 300; ++i) rel += "d" + std::to_string(i % 10) + "/";
    tree.File("src/" + rel + "deep.txt", "a", t0);
    tree.File("dst/" + rel + "deep.txt", "a", t0);
    const auto got = Scan();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Entry{srcDups, Src(rel + "deep.txt")}));
    EXPECT_GT(got[0].path.size(), 260u);
    EXPECT_EQ(got[1], (Entry{dstDups, Dst(rel + "deep.txt")}));
}

TEST_F(ScanTest, LookupThreadsKeepTheWalkOrder) {
    // Enough files of every kind that the lookups overtake each other and the queue fills.
    for (int i = 0; i < 300; ++i) {
        const std::string rel = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i);
        const int kind = i % 5;
        if (kind != 0) tree.File("src/" + rel, kind == 3 ? "longer" : kind == 2 ? "datb" : "data", t0 + (kind == 2 ? 100 : 0));
        if (kind != 1) tree.File("dst/" + rel, "data", t0);
    }
    const auto serial = Scan([](TScanThread& s) { s.LookupThreads = 1; });
    for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        const auto parallel = Scan([&](TScanThread& s) {
            s.LookupThreads = 4;
            s.QueueCapacity = capacity;
        });
        EXPECT_EQ(parallel, serial) << "queue of " << capacity;
    }
    EXPECT_EQ(serial.size(), 60u + 60u + 60u + 2 * 60u + 2 * 60u);
}

TEST_F(ScanTest, ManyShortScansWithLookupThreadsAllEnd) {
    // Each scan starts its lookup threads, hands them a few records and stops them again: a
    // wake-up lost at any of these steps leaves the scan waiting for ever, and this test with it.
    tree.File("src/a", "1", t0);
    tree.File("src/sub/b", "2", t0);
    tree.File("dst/a", "1", t0 + 100);
    tree.File("dst/sub/c", "3", t0);
    const auto serial = Scan([](TScanThread& s) { s.LookupThreads = 1; });
    for (int i = 0; i < 300; ++i) {
        const auto parallel = Scan([&](TScanThread& s) {
            s.LookupThreads = 4;
            s.QueueCapacity = 1 + static_cast<std::size_t>(i % 3);
        });
        ASSERT_EQ(parallel, serial) << "scan " << i;
    }
}

TEST(FilesEqual, ComparesWholeContents) {
    TempTree tree;
    const auto a = tree.File("a", "same bytes"), b = tree.File("b", "same bytes"), c = tree.File("c", "same bytez");
    const auto e1 = tree.File("e1", ""), e2 = tree.File("e2", "");
    EXPECT_TRUE(TScanThread::FilesEqual(a, b));
    EXPECT_FALSE(TScanThread::FilesEqual(a, c));
    EXPECT_TRUE(TScanThread::FilesEqual(e1, e2));
    EXPECT_FALSE(TScanThread::FilesEqual(a, tree.Path("missing")));
    EXPECT_FALSE(TScanThread::FilesEqual(a, tree.Dir("a_folder")));
#ifndef _WIN32
    tree.Fifo("fifo");
    EXPECT_FALSE(TScanThread::FilesEqual(tree.Path("fifo"), tree.Path("fifo"))); // never opened, no hang
#endif
}

TEST(FilesEqual, SparseFilesOver4GiBThatDifferInTheLastByte) {
    TempTree tree;
    const std::uint64_t size = (std::uint64_t{4} << 30) + 4096;
    const auto a = tree.SparseFile("a", size, 'x'), b = tree.SparseFile("b", size, 'y');
    const auto c = tree.SparseFile("c", size, 'x');
    EXPECT_FALSE(TScanThread::FilesEqual(a, b));
    EXPECT_TRUE(TScanThread::FilesEqual(a, c));
}

TEST(FilesEqual, HolesAtDifferentPlacesCompareByWhatTheyRead) {
    TempTree tree;
    const std::uint64_t size = 8 << 20;
    const auto holes = tree.SparseFile("holes", size, 'z');
    // Same length and last byte, but with a written block somewhere in the middle.
    auto withBlock = [&](const std::string& name, char fill) {
        const auto path = tree.SparseFile(name, size, 'z');
        const std::string block(4096, fill);
        std::fstream out(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(3 << 20);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        EXPECT_TRUE(out.good());
        return path;
    };
    EXPECT_TRUE(TScanThread::FilesEqual(holes, withBlock("zeros_written", '\0')));
    EXPECT_FALSE(TScanThread::FilesEqual(holes, withBlock("data_written", 'd')));
    EXPECT_FALSE(TScanThread::FilesEqual(withBlock("data_written2", 'd'), holes));
}

// A file time of a moment given in seconds since 1970 (UTC).
platform::TFileTime FileTimeOf(std::int64_t unixSeconds) { return (unixSeconds + 11644473600LL) * 10'000'000LL; }

TEST(TimeDiff, OffsetsAcrossMidnightAndThe1900Fallback) {
    RecordingSink sink;
    TScanThread scan(sink);
    const std::int64_t day = 45000LL * 86400 - 25569LL * 86400; // a midnight, in seconds since 1970
    const platform::TFileTime oneAm = FileTimeOf(day + 3600), elevenPmBefore = FileTimeOf(day - 3600);
    scan.SrcTZ = -2;
    EXPECT_EQ(scan.TimeDiffSeconds(oneAm, elevenPmBefore), 0);
    scan.SrcTZ = 0;
    scan.DstTZ = 3;
    EXPECT_EQ(scan.TimeDiffSeconds(oneAm, oneAm), -3 * 3600);
    scan.DstTZ = 0;

    // A time that cannot be converted (before 1601, past 30827) counts as 1 January 1900 in
    // local time, whatever the zone's offset is now.
    const std::int64_t local1900 = (2 - 25569LL) * 86400 - platform::CurrentUtcOffsetSeconds();
    EXPECT_EQ(scan.TimeDiffSeconds(-1, FileTimeOf(local1900 + 10)), -10);
    EXPECT_EQ(scan.TimeDiffSeconds(FileTimeOf(local1900), std::numeric_limits<platform::TFileTime>::max()), 0);
    EXPECT_EQ(scan.TimeDiffSeconds(-5, -7), 0);

    // The same fallback for what the lists show: day 2 of the date origin.
    const TDateTimeParts fallback = TScanThread::LocalWriteTime(-1);
    EXPECT_EQ(fallback, (TDateTimeParts{2, 0, 0, 0}));

    // 1 January 1970 00:00:00 UTC is day 25569; local time shifts it by the zone only.
    const TDateTimeParts epoch = TScanThread::LocalWriteTime(116444736000000000LL);
    EXPECT_GE(epoch.Days, 25568);
    EXPECT_LE(epoch.Days, 25569);
}

} // namespace

#ifdef _WIN32

namespace {

std::vector<Entry> Sorted(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.path, a.list) < std::tie(b.path, b.list);
    });
    return entries;
}

// Windows: the hidden attribute decides, not the name; read-only and system files are compared
// like any other.
TEST_F(ScanTest, AttributeBitsDecideWhatIsHiddenOnWindows) {
    tree.File("src/read_only.txt", "a", t0);
    tree.File("dst/read_only.txt", "a", t0);
    tree.File("src/system.txt", "a", t0);
    tree.File("dst/system.txt", "a", t0);
    tree.File("src/.dotted_but_visible", "a", t0);
    tree.File("src/hidden_by_attribute.txt", "a", t0);
    tree.File("src/hidden_here_visible_there.txt", "a", t0);
    tree.File("dst/hidden_here_visible_there.txt", "b", t0 + 100);
    tree.File("src/hidden_folder/inside.txt", "a", t0);
    tree.SetAttributes("src/read_only.txt", FILE_ATTRIBUTE_READONLY);
    tree.SetAttributes("dst/read_only.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    tree.SetAttributes("src/system.txt", FILE_ATTRIBUTE_SYSTEM);
    tree.SetAttributes("dst/system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    for (const char* hidden : {"src/hidden_by_attribute.txt", "src/hidden_here_visible_there.txt", "src/hidden_folder"})
        tree.SetAttributes(hidden, FILE_ATTRIBUTE_HIDDEN);

    EXPECT_EQ(Sorted(Scan()), Sorted({{srcMiss, Src(".dotted_but_visible")},
                                      {srcDups, Src("read_only.txt")},
                                      {dstDups, Dst("read_only.txt")},
                                      {srcDups, Src("system.txt")},
                                      {dstDups, Dst("system.txt")}}));
    const auto withHidden = Sorted(Scan([](TScanThread& s) { s.DoHidden = true; }));
    EXPECT_EQ(withHidden.size(), 8u);
    EXPECT_NE(std::find(withHidden.begin(), withHidden.end(), Entry{srcMiss, Src("hidden_folder/inside.txt")}),
              withHidden.end());
    EXPECT_NE(std::find(withHidden.begin(), withHidden.end(), Entry{dstNewer, Dst("hidden_here_visible_there.txt")}),
              withHidden.end());
}

// Windows: a name pairs with the same name in other letter case, as the file system finds it;
// the counterpart is reported under the source's spelling.
TEST_F(ScanTest, LetterCaseIsIgnoredInPairingOnWindows) {
    tree.File("src/Report.TXT", "same", t0);
    tree.File("dst/REPORT.txt", "same", t0);
    tree.File("src/Sub/a.txt", "x", t0);
    tree.File("dst/SUB/A.TXT", "x", t0);
    tree.File("dst/only_here.TXT", "x", t0);
    EXPECT_EQ(Sorted(Scan()), Sorted({{srcDups, Src("Report.TXT")},
                                      {dstDups, Dst("Report.TXT")},
                                      {srcDups, Src("Sub/a.txt")},
                                      {dstDups, Dst("Sub/a.txt")},
                                      {dstMiss, Dst("only_here.TXT")}}));
}

// Windows: the content test opens both files allowing others to read only, so a file that
// another program holds open for writing cannot be read, and its pair counts as different.
// A file that another program holds open for writing cannot be read for the content test:
// that is reported, and the pair goes into no list (it is not known to differ).
TEST_F(ScanTest, FileHeldOpenForWritingIsReportedOnWindows) {
    tree.File("src/log.txt", "same", t0);
    tree.File("dst/log.txt", "same", t0);
    {
        THeldOpenFile writer(Dst("log.txt"));
        ASSERT_TRUE(writer.Holding());
        EXPECT_FALSE(TScanThread::FilesEqual(Src("log.txt"), Dst("log.txt")));
        EXPECT_EQ(Scan(), (std::vector<Entry>{}));
        ASSERT_EQ(sink.problems.size(), 1u);
        EXPECT_EQ(sink.problems[0].Path, Dst("log.txt"));
        EXPECT_EQ(sink.problems[0].Error, EBUSY);
        EXPECT_EQ(problemCount, 1u);
    }
    EXPECT_TRUE(TScanThread::FilesEqual(Src("log.txt"), Dst("log.txt")));
}

// Windows: the directory search matches each include mask itself.
TEST_F(ScanTest, TheDirectorySearchMatchesIncludeMasksOnWindows) {
    for (const char* name : {"Notes.TXT", "notes.txt.bak", "a.b.c", "noext"}) tree.File(std::string("src/") + name, "x", t0);
    tree.File("src/sub/inner.txt", "x", t0);
    const struct {
        const char* masks;
        std::vector<std::string> found;
    } cases[] = {
        {"*.txt", {"Notes.TXT"}},
        {"*.*", {"Notes.TXT", "a.b.c", "noext", "notes.txt.bak"}},
        {"N*", {"Notes.TXT", "noext", "notes.txt.bak"}},
        {"?.b.c", {"a.b.c"}},
        {"sub\\*.txt", {}}, // a mask with a separator names no file of this folder
    };
    for (const auto& c : cases) {
        const auto got = Sorted(Scan([&](TScanThread& s) {
            s.InclMasks = SplitMasks(platform::NativeFromUtf8(c.masks));
            s.DoSubs = false;
        }));
        std::vector<Entry> want;
        for (const std::string& name : c.found) want.push_back({srcMiss, Src(name)});
        EXPECT_EQ(got, Sorted(want)) << c.masks;
    }
}

// Windows: a folder with the reparse-point attribute (a link to a folder, a junction) is not
// entered and no lookup passes through it; roots are compared by volume and file index.
TEST_F(ScanTest, LinksToFoldersAreNotPassedThroughOnWindows) {
    tree.File("outside/o1", "other", t0 + 100);
    tree.File("src/linkdir/o1", "mine", t0);
    tree.Dir("dst");
    const std::wstring link = L"\\\\?\\" + Dst("linkdir"), target = L"\\\\?\\" + tree.Path("outside");
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no links to folders here (error " << ::GetLastError() << ")";
    EXPECT_EQ(Scan(), (std::vector<Entry>{{srcMiss, Src("linkdir/o1")}}));
    EXPECT_TRUE(sink.problems.empty());

    // Roots by identity: a folder inside another, and a link as a root is the folder it names.
    EXPECT_EQ(platform::RelateFolders(tree.Path("outside"), tree.Root()), platform::TFolderRelation::FirstInside);
    EXPECT_EQ(platform::RelateFolders(tree.Root(), tree.Path("outside")), platform::TFolderRelation::SecondInside);
    if (platform::FolderChain(Dst("linkdir")).empty())
        GTEST_SKIP() << "a link to a folder cannot be opened through here (Wine)";
    EXPECT_EQ(platform::RelateFolders(Dst("linkdir"), tree.Path("outside")), platform::TFolderRelation::Same);
}

} // namespace

#endif
