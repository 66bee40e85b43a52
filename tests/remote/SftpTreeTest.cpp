// The tree over SFTP against the system's own SFTP server, run directly as the connection's
// program: the compare, the copies both ways, the delete, the clean-up, a lost connection.
#include "engine/RemoteRoot.h"
#include "engine/ScanThread.h"
#include "platform/FileOps.h"
#include "remote/SftpTree.h"
#include "support/AsUser.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::NativeString;

const char* const kServer = "/usr/lib/openssh/sftp-server";
const std::string kHost = "ssh://sftp-test";

bool HaveServer() { return ::access(kServer, X_OK) == 0; }

std::string ReadAll(const NativeString& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const NativeString& path, const std::string& bytes, std::time_t mtime) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct stat StatOf(const NativeString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The names in a folder that have the form of a copy's temporary file.
std::vector<std::string> TempFilesIn(const NativeString& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (platform::IsOwnTempName(e.path().filename().native())) names.push_back(e.path().filename());
    return names;
}

// A local file as a copy's source, read by the platform's reader, with its times and bits.
class TLocalSource final : public trees::TContentReader {
public:
    TLocalSource(const NativeString& path, trees::TSourceInfo& info) {
        EXPECT_TRUE(file_.Open(path)) << path;
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        info.Size = file_.Length();
        info.WriteTimeNs = st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        info.AccessTimeNs = st.st_atim.tv_sec * 1000000000 + st.st_atim.tv_nsec;
        info.Mode = st.st_mode & 07777;
    }
    std::uint64_t Length() const override { return file_.Length(); }
    std::int64_t Read(void* buf, std::size_t count) override { return file_.Read(buf, count); }
    int Error() const override { return file_.Error(); }

private:
    platform::TReadFile file_;
};

// A session with the server (`args` given to it), for the tests that end it; `argv` runs it.
std::shared_ptr<remote::sftp::TSession> StartServer(const std::vector<std::string>& args = {},
                                                    std::vector<std::string> argv = {kServer}) {
    auto session = std::make_shared<remote::sftp::TSession>();
    argv.insert(argv.end(), args.begin(), args.end());
    std::string reason;
    EXPECT_TRUE(session->Start(argv, {}, false, "the test server", reason)) << reason;
    return session;
}

class SftpTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveServer()) GTEST_SKIP() << "no SFTP server at " << kServer;
        tree.Dir("src");
        tree.Dir("dst");
        UseServer({kServer});
    }
    // Every remote root of these tests is a folder of this machine behind its own server, the
    // program `argv`.
    void UseServer(std::vector<std::string> argv) {
        trees::SetRemoteOpener([argv](const NativeString& root, std::string& reason) -> std::shared_ptr<trees::TTreeAccess> {
            const std::optional<TRemoteRoot> parsed = ParseRemoteRoot(root, &reason);
            if (!parsed) return nullptr;
            remote::TConnectionCommand command;
            command.Argv = argv;
            command.Description = "the test server";
            return remote::OpenSftpTree(command, root, parsed->Path, reason);
        });
    }
    void TearDown() override { trees::SetRemoteOpener({}); }

    // The remote root for a local folder, and back.
    static NativeString Remote(const NativeString& local) { return kHost + local; }
    static NativeString Local(const NativeString& path) {
        return path.compare(0, kHost.size(), kHost) == 0 ? path.substr(kHost.size()) : path;
    }

    TempTree tree;
    const std::time_t t0 = LocalTime(2024, 6, 1, 12, 0, 0);
};

struct TFound {
    TListNumber List;
    NativeString Path;
    bool operator==(const TFound&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TFound& f) {
    return os << kListNames[static_cast<std::size_t>(f.List)] << ":" << Utf8(f.Path);
}

class TSink : public TScanSink {
public:
    void ShowFolder(TSide, const NativeString&) override {}
    void AddEntry(TListNumber list, const NativeString& path) override { found.push_back({list, path}); }
    void ScanProblem(const TScanProblem& p) override { problems.push_back(p); }
    std::vector<TFound> found;
    std::vector<TScanProblem> problems;
};

struct TScanCase {
    const char* name;
    bool byContent;
    bool doHidden;
    bool remoteSource; // the source is reached over SFTP, else the destination
    bool doSubs = true;
};

// A remote compare lists exactly what the local compare of the same trees lists, in the same
// order: every list, names with newlines and bytes that are not UTF-8, links to files taken as
// the files, links to folders and dangling links skipped, hidden folders as the scope says.
TEST_F(SftpTreeTest, CompareListsWhatTheLocalCompareLists) {
    const std::string notUtf8 = "bad\xff\xfe name.txt";
    tree.File("src/same.txt", "same", t0);
    tree.File("dst/same.txt", "same", t0);
    tree.File("src/newer_on_source.txt", "new!", t0 + 100);
    tree.File("dst/newer_on_source.txt", "old!", t0);
    tree.File("src/newer_on_dest.txt", "old!", t0);
    tree.File("dst/newer_on_dest.txt", "new!", t0 + 100);
    tree.File("src/same_time_other_size.txt", "12345", t0);
    tree.File("dst/same_time_other_size.txt", "123456", t0);
    tree.File("src/same_time_other_content.txt", "abc", t0);
    tree.File("dst/same_time_other_content.txt", "abd", t0);
    tree.File("src/only_on_source.txt", "s", t0);
    tree.File("dst/only_on_dest.txt", "d", t0);
    tree.File("src/sub/deep/same_below.txt", "deep", t0);
    tree.File("dst/sub/deep/same_below.txt", "deep", t0);
    tree.File("src/sub/only_on_source_below.txt", "s", t0);
    tree.File("src/line\nbreak.txt", "nl", t0);
    tree.File("dst/line\nbreak.txt", "nl", t0);
    WriteBytes(tree.Root() + "dst/" + notUtf8, "odd", t0);
    WriteBytes(tree.Root() + "src/sub/" + notUtf8 + "\n", "odd", t0);
    tree.File("src/.hidden/inside_hidden.txt", "h1", t0);
    tree.File("dst/.hidden/inside_hidden.txt", "h22", t0 + 50);
    tree.File("src/.dotfile", "dot", t0);
    // Links on the destination: to a file (the file), to a folder and to nothing (skipped).
    tree.File("src/link_to_file.dat", "target", t0);
    tree.File("dst/target.dat", "target", t0);
    tree.Symlink(tree.Path("dst/target.dat"), "dst/link_to_file.dat");
    tree.File("src/link_to_folder/in_real_folder.txt", "x", t0);
    tree.Symlink(tree.Path("dst/sub"), "dst/link_to_folder");
    tree.File("src/dangling", "x", t0);
    tree.Symlink(tree.Path("dst/nowhere"), "dst/dangling");
    tree.Fifo("dst/pipe");

    const TScanCase cases[] = {
        {"by_date_remote_destination", false, false, false},
        {"by_content_hidden_remote_destination", true, true, false},
        {"by_date_hidden_remote_source", false, true, true},
        {"by_content_remote_source", true, false, true},
        {"root_only_remote_destination", false, false, false, false},
    };
    for (const TScanCase& c : cases) {
        const auto scan = [&](bool remote) {
            TSink sink;
            TScanThread s(sink);
            s.SrcRoot = remote && c.remoteSource ? Remote(tree.Path("src/")) : tree.Path("src/");
            s.DstRoot = remote && !c.remoteSource ? Remote(tree.Path("dst/")) : tree.Path("dst/");
            s.InclMasks = {"*"_n};
            s.ByContent = c.byContent;
            s.DoHidden = c.doHidden;
            s.DoSubs = c.doSubs;
            s.Execute();
            for (TFound& f : sink.found) f.Path = Local(f.Path);
            std::vector<NativeString> problems;
            for (const TScanProblem& p : sink.problems) problems.push_back(Local(p.Path) + " " + p.Reason);
            return std::make_pair(sink.found, problems);
        };
        const auto local = scan(false);
        const auto remote = scan(true);
        EXPECT_EQ(remote.first, local.first) << c.name;
        EXPECT_EQ(remote.second, local.second) << c.name;
        EXPECT_GE(local.first.size(), c.doSubs ? 16u : 12u) << c.name;
    }
}

// SFTP tells no mount point, so a root reached over it is taken for a file system's top: the
// trash folders such a top holds (".Trash-UID", ".Trash") are left out at the root, with the
// folder of the same name on the other side; a folder of such a name elsewhere is an ordinary one.
TEST_F(SftpTreeTest, TheTrashNamesAtTheRootAreLeftOut) {
    tree.File("src/.Trash-0/files/deleted.txt", "d", t0);
    tree.File("src/.Trash/0/files/deleted.txt", "d", t0);
    tree.File("src/.Trash-me/kept.txt", "k", t0);
    tree.File("src/sub/.Trash-0/kept.txt", "k", t0);
    tree.File("dst/.Trash-0/files/other.txt", "o", t0);
    tree.File("dst/kept.txt", "k", t0);
    for (const bool remoteSource : {true, false}) {
        TSink sink;
        TScanThread s(sink);
        s.SrcRoot = remoteSource ? Remote(tree.Path("src/")) : tree.Path("src/");
        s.DstRoot = remoteSource ? tree.Path("dst/") : Remote(tree.Path("dst/"));
        s.InclMasks = {"*"_n};
        s.DoHidden = true;
        s.Execute();
        for (TFound& f : sink.found) f.Path = Local(f.Path);
        std::sort(sink.found.begin(), sink.found.end(), [](const TFound& a, const TFound& b) { return a.Path < b.Path; });
        std::vector<TFound> expected = {{dstMiss, tree.Path("dst/kept.txt")},
                                        {srcMiss, tree.Path("src/.Trash-me/kept.txt")},
                                        {srcMiss, tree.Path("src/sub/.Trash-0/kept.txt")}};
        // The source's ".Trash" here lies at no file system's top, and the destination has none.
        if (!remoteSource) expected.insert(expected.begin() + 2, {srcMiss, tree.Path("src/.Trash/0/files/deleted.txt")});
        EXPECT_EQ(sink.found, expected) << "remote source " << remoteSource;
        EXPECT_TRUE(sink.problems.empty()) << "remote source " << remoteSource;
    }
}

// As an ordinary user: a folder that cannot be read, searched or either is reported as the
// local compare reports it, never taken for an empty folder or a missing one.
TEST_F(SftpTreeTest, WhatCannotBeReadIsReportedAsLocally) {
    for (const std::string side : {"src/", "dst/"}) {
        for (const char* name : {"locked/", "read_not_search/", "search_not_read/"})
            tree.File(side + name + "inside.txt", "same", t0);
        tree.File(side + "unreadable.txt", "same", t0);
    }
    for (const char* side : {"src/", "dst/"}) {
        tree.Chmod(side + std::string("locked"), 0);
        tree.Chmod(side + std::string("read_not_search"), 0644);
        tree.Chmod(side + std::string("search_not_read"), 0311);
        tree.Chmod(side + std::string("unreadable.txt"), 0);
    }
    tree.File("src/fine.txt", "x", t0);
    for (const char* folder : {"", "src", "dst"}) tree.Chmod(folder, 0755);
    // As root the server runs as nobody; the compare here keeps our user but not its rights.
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run the server as nobody";
        UseServer({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kServer});
    }
    TAsOrdinaryUser asUser;
    if (!TAsOrdinaryUser::Enforced(tree.Path("src/locked").c_str())) GTEST_SKIP() << "permission bits are not enforced";

    for (const bool remoteSource : {false, true})
        for (const bool byContent : {false, true}) {
            const auto scan = [&](bool remote) {
                TSink sink;
                TScanThread s(sink);
                s.SrcRoot = remote && remoteSource ? Remote(tree.Path("src/")) : tree.Path("src/");
                s.DstRoot = remote && !remoteSource ? Remote(tree.Path("dst/")) : tree.Path("dst/");
                s.InclMasks = {"*"_n};
                s.ByContent = byContent;
                s.Execute();
                for (TFound& f : sink.found) f.Path = Local(f.Path);
                std::vector<NativeString> problems;
                for (const TScanProblem& p : sink.problems)
                    problems.push_back(Local(p.Path) + " " + std::to_string(p.Error) + " " + p.Reason);
                return std::make_pair(sink.found, problems);
            };
            const auto local = scan(false);
            const auto remote = scan(true);
            const std::string what = std::string(remoteSource ? "remote source" : "remote destination") +
                                     (byContent ? ", by content" : ", by date");
            EXPECT_EQ(remote.first, local.first) << what;
            // A folder that may be read but not searched lists its names with their kinds here;
            // over SFTP the kinds cannot be had, and the folder is reported as well.
            std::set<NativeString> want(local.second.begin(), local.second.end());
            want.insert(tree.Path(remoteSource ? "src/" : "dst/") + "read_not_search/ 13 Permission denied");
            EXPECT_EQ(std::set<NativeString>(remote.second.begin(), remote.second.end()), want) << what;
            EXPECT_GE(local.second.size(), 5u) << what;
        }
}

// Copies both ways keep the bytes, the time to the second and the permission bits, make the
// missing folders and replace a target; the names may hold any bytes. No temporary file stays.
TEST_F(SftpTreeTest, CopiesBothWaysKeepBytesTimeAndPermissions) {
    std::string big(300 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
    const NativeString dstRoot = Remote(tree.Path("dst/"));
    const NativeString srcRoot = tree.Path("src/");
    std::string reason;
    const std::shared_ptr<trees::TTreeAccess> remote = trees::TreeAccessFor(dstRoot, reason);
    ASSERT_TRUE(remote) << reason;

    enum class TWay { ToRemote, FromRemote, RemoteToRemote };
    struct TCopyCase {
        const char* what;
        std::string name; // below each root
        std::string content;
        TWay way;
        bool targetExists;
    };
    const TCopyCase cases[] = {
        {"large_to_new_folders", "new/folder/large.bin", big, TWay::ToRemote, false},
        {"replaces_a_target", "replaced.txt", "the new content", TWay::ToRemote, true},
        {"odd_name", "odd\n\xff name", "odd", TWay::ToRemote, false},
        {"empty_file", "empty", "", TWay::ToRemote, false},
        {"large_from_remote", "back/large_from_remote.bin", big, TWay::FromRemote, false},
        {"replaces_from_remote", "replaced_local.txt", "from the server", TWay::FromRemote, true},
        {"within_the_server", "large_on_server.bin", big, TWay::RemoteToRemote, false},
    };
    for (const TCopyCase& c : cases) {
        const bool fromRemote = c.way != TWay::ToRemote, toRemote = c.way != TWay::FromRemote;
        const NativeString from = tree.Root() + (fromRemote ? "dst/" : "src/") + c.name;
        const NativeString to = tree.Root() + (toRemote ? "dst/" : "src/") + c.name + (fromRemote && toRemote ? ".copy" : "");
        WriteBytes(from, c.content, t0 + 12345);
        ::chmod(from.c_str(), 0640);
        if (c.targetExists) WriteBytes(to, "the old content, longer than the new", t0);

        trees::TSourceInfo info;
        std::unique_ptr<trees::TContentReader> reader;
        if (fromRemote) {
            platform::TFileOpResult opened;
            reader = remote->OpenSource({dstRoot, dstRoot + c.name}, info, opened);
            ASSERT_TRUE(reader) << c.what << ": " << opened.Reason;
            EXPECT_EQ(info.WriteTimeNs, (t0 + 12345) * std::int64_t{1000000000}) << c.what;
            EXPECT_EQ(info.Mode, 0640u) << c.what;
        } else {
            reader = std::make_unique<TLocalSource>(from, info);
        }
        EXPECT_EQ(info.Size, c.content.size()) << c.what;
        trees::TTreeAccess& target = toRemote ? *remote : trees::LocalTree();
        const NativeString targetRoot = toRemote ? dstRoot : srcRoot;
        std::uint64_t lastProgress = 1;
        platform::TCopyOptions options;
        options.Progress = [&](std::uint64_t done) { lastProgress = done; };
        const platform::TFileOpResult r =
            target.WriteFile({targetRoot, targetRoot + Local(to).substr(tree.Path(toRemote ? "dst/" : "src/").size())},
                             *reader, info, options);
        if (!toRemote && r.Error == ENOTSUP && r.Step == platform::TFileOpStep::CheckPaths) {
            // This machine's writer of a copy from a stream is not in this build: nothing to check.
            std::cout << c.what << ": " << r.Reason << "\n";
            continue;
        }
        ASSERT_TRUE(r.Ok()) << c.what << ": " << r.Reason;
        EXPECT_EQ(lastProgress, c.content.size()) << c.what;
        EXPECT_EQ(ReadAll(to), c.content) << c.what;
        const struct stat st = StatOf(to);
        EXPECT_EQ(st.st_mtim.tv_sec, t0 + 12345) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
        EXPECT_TRUE(TempFilesIn(fs::path(to).parent_path().native()).empty()) << c.what;
    }
}

// What cannot be done safely is refused and changes nothing: a target folder, a path through
// a link, a server that may not write, a kill of the connection in the middle of the data.
TEST_F(SftpTreeTest, FailedCopiesLeaveTheTargetAsItWas) {
    std::string big(1 << 20, 'x');
    tree.File("src/source.bin", big, t0);
    tree.File("dst/victim.bin", "the old content", t0);
    tree.Dir("dst/a_folder");
    tree.Dir("elsewhere");
    tree.Symlink(tree.Path("elsewhere"), "dst/linked");
    const NativeString root = Remote(tree.Path("dst/"));

    // At a chunk of the data: the connection ends there, or the server's disk is full.
    enum class TFault { None, Kill, FullDisk, Cancel };
    struct TFailCase {
        const char* what;
        std::vector<std::string> serverArgs;
        std::string target; // below the root
        TFault fault;
        int atChunk;
        int error;
        platform::TFileOpStep step;
    };
    const TFailCase cases[] = {
        {"read_only_server", {"-R"}, "victim.bin", TFault::None, 0, EACCES, platform::TFileOpStep::CreateTemp},
        {"folder_at_target", {}, "a_folder", TFault::None, 0, EISDIR, platform::TFileOpStep::CheckTarget},
        {"through_a_link", {}, "linked/victim.bin", TFault::None, 0, ELOOP, platform::TFileOpStep::ResolvePath},
        {"full_disk_in_new_folders", {}, "made/for/it.bin", TFault::FullDisk, 2, ENOSPC, platform::TFileOpStep::CopyData},
        {"full_disk_over_a_target", {}, "victim.bin", TFault::FullDisk, 5, ENOSPC, platform::TFileOpStep::CopyData},
        {"cancelled", {}, "victim.bin", TFault::Cancel, 4, ECANCELED, platform::TFileOpStep::CopyData},
        {"killed_mid_copy", {}, "victim.bin", TFault::Kill, 3, ECONNRESET, platform::TFileOpStep::CopyData},
    };
    for (const TFailCase& c : cases) {
        const std::shared_ptr<remote::sftp::TSession> session = StartServer(c.serverArgs);
        const auto target = remote::MakeSftpTree(session, root, Utf8(tree.Path("dst/")), "the test server");
        trees::TSourceInfo info;
        auto reader = std::make_unique<TLocalSource>(tree.Path("src/source.bin"), info);
        int chunks = 0;
        std::atomic<bool> cancel{false};
        platform::TCopyOptions options;
        options.Cancel = &cancel;
        options.FaultHook = [&](platform::TFileOpStep step) {
            if (step != platform::TFileOpStep::CopyData || ++chunks != c.atChunk) return 0;
            if (c.fault == TFault::Kill) session->Kill();
            if (c.fault == TFault::Cancel) cancel = true;
            return c.fault == TFault::FullDisk ? ENOSPC : 0;
        };
        const platform::TFileOpResult r = target->WriteFile({root, root + c.target}, *reader, info, options);
        EXPECT_EQ(r.Status, c.fault == TFault::Cancel ? platform::TFileOpStatus::Cancelled : platform::TFileOpStatus::Failed)
            << c.what;
        EXPECT_EQ(r.Error, c.error) << c.what << ": " << r.Reason;
        EXPECT_EQ(r.Step, c.step) << c.what << ": " << r.Reason;
        EXPECT_FALSE(r.Reason.empty()) << c.what;
        EXPECT_EQ(ReadAll(tree.Path("dst/victim.bin")), "the old content") << c.what;
        EXPECT_TRUE(fs::is_empty(tree.Path("elsewhere"))) << c.what;
        if (c.fault != TFault::Kill) {
            // Undone while the server still answers: no temporary file, no folder made for it.
            EXPECT_TRUE(TempFilesIn(tree.Path("dst")).empty()) << c.what;
            EXPECT_FALSE(fs::exists(tree.Path("dst/made"))) << c.what;
        } else {
            // Whatever is asked afterwards fails as a lost connection, never as "not there".
            const platform::TFileOpResult deleted = target->DeleteFile({root, root + "victim.bin"}, false, nullptr, {});
            EXPECT_EQ(deleted.Error, ECONNRESET);
            EXPECT_FALSE(deleted.Reason.empty());
            auto scan = target->StartScan(root, {}, nullptr);
            auto folder = scan->OpenRoot(false);
            EXPECT_TRUE(folder->Failed()) << c.what;
            EXPECT_EQ(folder->Error(), ECONNRESET) << c.what;
        }
    }

    // The temporary file of the killed copy stays until a later copy into its folder finds it
    // stale; one that may still belong to a running copy stays.
    const std::vector<std::string> left = TempFilesIn(tree.Path("dst"));
    ASSERT_EQ(left.size(), 1u);
    const std::time_t now = std::time(nullptr);
    const std::string fresh = ".fresh.twinfold-abc123";
    tree.File("dst/" + fresh, "a running copy's", now);
    tree.SetTime("dst/" + left.front(), now - platform::kStaleTempMinutes * 60 - 60);
    std::string reason;
    const std::shared_ptr<trees::TTreeAccess> remote = trees::TreeAccessFor(root, reason);
    trees::TSourceInfo info;
    TLocalSource reader(tree.Path("src/source.bin"), info);
    const platform::TFileOpResult r = remote->WriteFile({root, root + "victim.bin"}, reader, info, {});
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(ReadAll(tree.Path("dst/victim.bin")), big);
    EXPECT_EQ(TempFilesIn(tree.Path("dst")), std::vector<std::string>{fresh});
}

// A server that offers no extension: a new file is put in place by a plain rename, which
// never replaces a file, so an existing target is refused rather than deleted first; the
// clean-up goes without the file system's identity.
TEST_F(SftpTreeTest, WithoutExtensionsNothingIsReplacedUnsafely) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to run the server without extensions";
    const std::shared_ptr<remote::sftp::TSession> session =
        StartServer({}, {"/usr/bin/python3", TWINFOLD_SFTP_WITHOUT_EXTENSIONS, kServer});
    ASSERT_FALSE(session->Offers("posix-rename@openssh.com"));
    const NativeString root = Remote(tree.Path("dst/"));
    const auto remote = remote::MakeSftpTree(session, root, Utf8(tree.Path("dst/")), "the test server");
    tree.File("src/copy_me.txt", "new content", t0 + 7);
    tree.File("dst/existing.txt", "old content", t0);
    tree.File("dst/empty/emptier/f", "x", t0);

    const struct {
        const char* target;
        bool done;
        const char* after;
    } cases[] = {
        {"fresh.txt", true, "new content"},
        {"existing.txt", false, "old content"},
    };
    for (const auto& c : cases) {
        trees::TSourceInfo info;
        TLocalSource reader(tree.Path("src/copy_me.txt"), info);
        const platform::TFileOpResult r = remote->WriteFile({root, root + c.target}, reader, info, {});
        EXPECT_EQ(r.Ok(), c.done) << c.target << ": " << r.Reason;
        if (!c.done) {
            EXPECT_EQ(r.Error, EEXIST) << c.target;
            EXPECT_EQ(r.Step, platform::TFileOpStep::Rename) << c.target;
        }
        EXPECT_EQ(ReadAll(tree.Path("dst/") + c.target), c.after) << c.target;
        EXPECT_TRUE(TempFilesIn(tree.Path("dst")).empty()) << c.target;
    }
    EXPECT_EQ(StatOf(tree.Path("dst/fresh.txt")).st_mtim.tv_sec, t0 + 7);
    ASSERT_TRUE(remote->DeleteFile({root, root + "empty/emptier/f"}, false, nullptr, {}).Ok());
    remote->RemoveEmptyFolders({root, root + "empty/emptier/"}, trees::TCleanUpReach{});
    EXPECT_FALSE(fs::exists(tree.Path("dst/empty")));
}

// A scan whose connection is lost is incomplete: before the scan or in the middle of it, with
// the content read over it, what could not be compared is reported with the lost connection's
// error and never listed; what is listed is what the whole compare lists.
TEST_F(SftpTreeTest, LostConnectionMakesTheScanIncomplete) {
    for (const char* folder : {"a_first/", "b_killed_here/", "c_after/"})
        for (const char* name : {"one.txt", "two.txt"}) {
            tree.File("src/" + std::string(folder) + name, "same", t0);
            tree.File("dst/" + std::string(folder) + name, "same", t0 + 1);
        }
    tree.File("src/only_on_source.txt", "s", t0);
    const NativeString root = Remote(tree.Path("dst/"));
    const auto scan = [&](bool remote, const std::function<void(const NativeString&)>& entered) {
        struct TWatching : TSink {
            std::function<void(const NativeString&)> entered;
            void ShowFolder(TSide side, const NativeString& path) override {
                if (side == TSide::Source && entered) entered(path);
            }
        } watching;
        watching.entered = entered;
        TScanThread s(watching);
        s.SrcRoot = tree.Path("src/");
        s.DstRoot = remote ? root : tree.Path("dst/");
        s.InclMasks = {"*"_n};
        s.ByContent = true;
        s.LookupThreads = 1; // the files of a folder are read after it is shown
        s.Execute();
        for (TFound& f : watching.found) f.Path = Local(f.Path);
        EXPECT_EQ(s.ProblemCount(), watching.problems.size());
        return std::make_pair(watching.found, watching.problems);
    };
    const auto whole = scan(false, {});
    ASSERT_EQ(whole.first.size(), 13u);

    for (const bool beforeTheScan : {true, false}) {
        const std::shared_ptr<remote::sftp::TSession> session = StartServer();
        if (beforeTheScan) session->Kill();
        const auto killable = remote::MakeSftpTree(session, root, Utf8(tree.Path("dst/")), "the test server");
        trees::SetRemoteOpener([&](const NativeString&, std::string&) { return killable; });
        const auto [found, problems] = scan(true, [&](const NativeString& path) {
            if (path.find("b_killed_here") != NativeString::npos) session->Kill();
        });
        ASSERT_FALSE(problems.empty()) << beforeTheScan;
        for (const TScanProblem& p : problems) EXPECT_EQ(p.Error, ECONNRESET) << Utf8(p.Path) << ": " << p.Reason;
        for (const TFound& f : found)
            EXPECT_NE(std::find(whole.first.begin(), whole.first.end(), f), whole.first.end()) << f;
        EXPECT_LT(found.size(), whole.first.size()) << beforeTheScan;
    }
}

// Letting a session go ends a carrier that does not end once its input has (an SSH client on a
// network gone silent keeps its output open): the program is not held at its exit.
TEST_F(SftpTreeTest, ASessionLetGoEndsACarrierThatStaysOpen) {
    std::shared_ptr<remote::sftp::TSession> session =
        StartServer({}, {"sh", "-c", "\"$0\"; exec sleep 600", kServer});
    // Let go on a thread of its own, so that a session that waits for ever fails the test
    // instead of holding it.
    auto gone = std::make_shared<std::promise<void>>();
    std::future<void> done = gone->get_future();
    std::thread([session = std::move(session), gone]() mutable {
        session.reset();
        gone->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "letting the session go waits for a carrier that never ends";
}

// The delete removes exactly the file or link named, never through a link, never a folder; the
// trash is refused with nothing deleted. The clean-up removes the empty folders the reach allows,
// and never the root, a folder with a file in it, or anything behind a link.
TEST_F(SftpTreeTest, DeleteAndCleanUp) {
    tree.File("dst/delete_me.txt", "x", t0);
    tree.File("dst/keep_in_trash_case.txt", "x", t0);
    tree.File("dst/link_target.txt", "x", t0);
    tree.Symlink(tree.Path("dst/link_target.txt"), "dst/a_link");
    tree.File("elsewhere/outside.txt", "x", t0);
    tree.Dir("elsewhere/empty_outside");
    tree.Symlink(tree.Path("elsewhere"), "dst/linked");
    tree.Fifo("dst/pipe");
    tree.Dir("dst/a_folder");
    const NativeString root = Remote(tree.Path("dst/"));
    std::string reason;
    const std::shared_ptr<trees::TTreeAccess> remote = trees::TreeAccessFor(root, reason);
    ASSERT_TRUE(remote) << reason;

    struct TDeleteCase {
        const char* path;
        bool toTrash;
        int error; // 0: deleted
        const char* stays; // what must still be there afterwards
    };
    const TDeleteCase cases[] = {
        {"delete_me.txt", false, 0, "dst/link_target.txt"},
        {"a_link", false, 0, "dst/link_target.txt"},
        {"keep_in_trash_case.txt", true, ENOTSUP, "dst/keep_in_trash_case.txt"},
        {"linked/outside.txt", false, ELOOP, "elsewhere/outside.txt"},
        {"a_folder", false, EISDIR, "dst/a_folder"},
        {"pipe", false, EINVAL, "dst/pipe"},
        {"not_there.txt", false, ENOENT, "dst/a_folder"},
    };
    // What the scan saw of a file, and the file edited since: neither deleted nor replaced.
    tree.File("dst/edited_since.txt", "as the scan saw it", t0);
    platform::TFindData found;
    ASSERT_TRUE(platform::FindFile(tree.Path("dst/edited_since.txt"), found));
    const platform::TSeenFile seen{platform::TSeenFile::TKind::File, found.Size, found.WriteTime, 0, 0};
    tree.File("dst/edited_since.txt", "edited after the scan", t0);
    {
        const platform::TFileOpResult r = remote->DeleteFile({root, root + "edited_since.txt"}, false, nullptr, seen);
        EXPECT_NE(r.Reason.find("changed since the scan"), std::string::npos) << r.Reason;
        tree.File("src/source.txt", "new", t0);
        trees::TSourceInfo info;
        TLocalSource reader(tree.Path("src/source.txt"), info);
        platform::TCopyOptions options;
        options.Replaced = seen;
        const platform::TFileOpResult copied = remote->WriteFile({root, root + "edited_since.txt"}, reader, info, options);
        EXPECT_NE(copied.Reason.find("changed since the scan"), std::string::npos) << copied.Reason;
        EXPECT_EQ(ReadAll(tree.Path("dst/edited_since.txt")), "edited after the scan");
        EXPECT_TRUE(TempFilesIn(tree.Path("dst")).empty());
    }
    for (const TDeleteCase& c : cases) {
        const platform::TFileOpResult r = remote->DeleteFile({root, root + c.path}, c.toTrash, nullptr, {});
        EXPECT_EQ(r.Error, c.error) << c.path << ": " << r.Reason;
        if (c.error == 0) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("dst/") + c.path))) << c.path;
        } else {
            EXPECT_FALSE(r.Reason.empty()) << c.path;
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status(tree.Path(c.stays)))) << c.path;
    }

    // The clean-up removes the folder of a deleted file and each parent so emptied, up to below
    // the root: folders empty from before stay, as do a parent with a file, a hidden parent
    // while hidden folders are left out, an excluded one and anything behind a link.
    tree.Dir("dst/empty_before");
    tree.File("dst/gone/deeper/f", "x", t0);
    tree.File("dst/kept/file_keeps_it.txt", "x", t0);
    tree.File("dst/kept/emptied/f", "x", t0);
    tree.File("dst/.hidden/emptied/f", "x", t0);
    tree.File("dst/excluded_here/emptied/f", "x", t0);
    tree.File("dst/at_root.txt", "x", t0);
    trees::TCleanUpReach reach;
    reach.DoHidden = false;
    reach.ExclMasks = SplitMasks("*excluded*"_n);
    for (const char* file : {"gone/deeper/f", "kept/emptied/f", ".hidden/emptied/f", "excluded_here/emptied/f",
                             "at_root.txt"}) {
        ASSERT_TRUE(remote->DeleteFile({root, root + file}, false, nullptr, {}).Ok()) << file;
        const std::string name(file);
        const std::size_t cut = name.find_last_of('/');
        remote->RemoveEmptyFolders({root, root + (cut == std::string::npos ? "" : name.substr(0, cut + 1))}, reach);
    }
    remote->RemoveEmptyFolders({root, root + "linked/empty_outside/"}, reach);
    const struct {
        const char* path;
        bool stays;
    } after[] = {
        {"dst", true},
        {"dst/empty_before", true},
        {"dst/a_folder", true},
        {"dst/gone", false},
        {"dst/kept/file_keeps_it.txt", true},
        {"dst/kept/emptied", false},
        {"dst/.hidden", true},
        {"dst/.hidden/emptied", false},
        {"dst/excluded_here/emptied", true},
        {"dst/linked", true},
        {"elsewhere/empty_outside", true},
    };
    for (const auto& a : after) EXPECT_EQ(fs::exists(fs::symlink_status(tree.Path(a.path))), a.stays) << a.path;
}

} // namespace
