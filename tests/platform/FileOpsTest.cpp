#include "platform/FileOps.h"

#include "support/Environment.h"
#include "support/TempTree.h"

#include "support/Process.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/FileOpsPosixInternal.h"
#include "support/AsUser.h"

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using platform::CopyOneFile;
using platform::DeleteOneFile;
using platform::TCopyOptions;
using platform::TFileOpResult;
using platform::TFileOpStatus;
using platform::TFileOpStep;

namespace {

#ifdef _WIN32
constexpr unsigned kPlain = FILE_ATTRIBUTE_NORMAL;
constexpr unsigned kSourceKinds[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN,
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE};
#else
constexpr unsigned kPlain = 0640;
constexpr unsigned kSourceKinds[] = {0640u, 0755u, 0400u, 04755u};
#endif

void MakeReadOnly(TempTree& tree, const std::string& rel) {
#ifdef _WIN32
    tree.SetAttributes(rel, FILE_ATTRIBUTE_READONLY);
#else
    tree.Chmod(rel, 0444);
#endif
}

constexpr std::time_t kOldTime = 1'600'000'000;
constexpr std::time_t kSourceTime = 1'700'000'000;
constexpr long kSourceNanos = 123'456'789;

std::string ReadAll(const NativeString& path) {
#ifdef _WIN32
    // The long-path form, so that the name is read exactly as it stands.
    std::ifstream in(fs::path(L"\\\\?\\" + path), std::ios::binary);
#else
    std::ifstream in(fs::path(path), std::ios::binary);
#endif
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every name below `root` with the file's contents (folders and links marked), to show that
// nothing but the expected change happened and no temporary file was left.
std::map<std::string, std::string> Snapshot(const NativeString& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = Utf8(e.path().native().substr(root.size()));
        if (e.is_symlink())
            out[rel] = "<link " + Utf8(fs::read_symlink(e.path()).native()) + ">";
        else if (e.is_directory())
            out[rel] = "<folder>";
        else if (e.is_regular_file())
            out[rel] = ReadAll(e.path().native());
        else
            out[rel] = "<special>";
    }
    return out;
}

std::vector<std::string> Names(const NativeString& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(Utf8(e.path().filename().native()));
    std::sort(out.begin(), out.end());
    return out;
}

#ifdef _WIN32
// What a copy keeps of its source on Windows: the last-write time and the attribute bits.
struct TFileFacts {
    std::uint64_t WriteTime = 0;
    DWORD Attributes = 0;
};

TFileFacts FactsOf(const NativeString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW((L"\\\\?\\" + path).c_str(), GetFileExInfoStandard, &data))
        ADD_FAILURE() << "no file at " << Utf8(path);
    return {(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime,
            data.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL}};
}
#else
struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "no file at " << path;
    return st;
}
#endif

void ExpectFailure(const TFileOpResult& r, TFileOpStep step, int error) {
    EXPECT_EQ(r.Status, TFileOpStatus::Failed);
    EXPECT_EQ(r.Step, step);
    EXPECT_EQ(r.Error, error) << r.Reason;
    EXPECT_FALSE(r.Reason.empty());
}

#ifndef _WIN32

// A small tmpfs mounted on a folder of the tree, unmounted at the end.
class TSmallFileSystem {
  public:
    explicit TSmallFileSystem(const std::string& at) : at_(at) {
        mounted_ =
            ::mount("twinfold-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0;
    }
    ~TSmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    std::string at_;
    bool mounted_ = false;
};
#endif

class FileOps : public ::testing::Test {
  protected:
    // The source file every copy case starts from; `kind` is its permission bits on Linux
    // and its attribute bits on Windows.
    NativeString Source(unsigned kind = kPlain, const std::string& content = "new contents") {
        const NativeString p = tree.Path("src/a.txt");
#ifdef _WIN32
        ::SetFileAttributesW((L"\\\\?\\" + p).c_str(), FILE_ATTRIBUTE_NORMAL); // a read-only one of an earlier case
#endif
        fs::remove(p);
        tree.File("src/a.txt", content);
        tree.SetTime("src/a.txt", kSourceTime, kSourceNanos);
#ifdef _WIN32
        tree.SetAttributes("src/a.txt", kind);
#else
        tree.Chmod("src/a.txt", kind);
#endif
        return p;
    }
    // An existing target that a failed copy must leave exactly as it is.
    NativeString OldTarget() { return tree.File("dst/a.txt", "old contents", kOldTime); }

    void ExpectCopyOf(const NativeString& source, const NativeString& target) {
        EXPECT_EQ(ReadAll(target), ReadAll(source));
#ifdef _WIN32
        const TFileFacts s = FactsOf(source), t = FactsOf(target);
        EXPECT_EQ(t.WriteTime, s.WriteTime);
        EXPECT_EQ(t.Attributes, s.Attributes);
#else
        const struct stat s = StatOf(source), t = StatOf(target);
        EXPECT_TRUE(S_ISREG(t.st_mode));
        EXPECT_EQ(t.st_mtim.tv_sec, s.st_mtim.tv_sec);
        EXPECT_EQ(t.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
        EXPECT_EQ(t.st_mode & 07777, s.st_mode & 07777);
#endif
    }
    void ExpectOldTargetKept(const NativeString& target) {
        EXPECT_EQ(ReadAll(target), "old contents");
#ifdef _WIN32
        EXPECT_EQ(FactsOf(target).WriteTime, (std::uint64_t(kOldTime) + 11644473600ULL) * 10'000'000ULL);
#else
        EXPECT_EQ(StatOf(target).st_mtim.tv_sec, kOldTime);
#endif
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
    }
    void RemoveDst() {
#ifdef _WIN32
        for (const auto& e : fs::recursive_directory_iterator(tree.Path("dst")))
            ::SetFileAttributesW((L"\\\\?\\" + e.path().native()).c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
        fs::remove_all(tree.Path("dst"));
    }

    TempTree tree;
};

TEST_F(FileOps, CopyMakesMissingFoldersAndKeepsTimeAndPermissions) {
    for (unsigned kind : kSourceKinds) {
        SCOPED_TRACE(kind);
        const NativeString src = Source(kind);
        const NativeString dst = tree.Path("dst/one/two/a.txt");
        ASSERT_TRUE(CopyOneFile(src, dst).Ok());
        ExpectCopyOf(src, dst);
        EXPECT_EQ(Names(tree.Path("dst/one/two")), std::vector<std::string>{"a.txt"});
        RemoveDst();
    }
}

TEST_F(FileOps, CopyReplacesWhateverFileStandsAtTheTarget) {
    struct Case {
        const char* what;
        void (*make)(TempTree&);
    } cases[] = {
        {"a plain file", [](TempTree& t) { t.File("dst/a.txt", "old", kOldTime); }},
        {"a read-only file",
         [](TempTree& t) {
             t.File("dst/a.txt", "old", kOldTime);
             MakeReadOnly(t, "dst/a.txt");
         }},
#ifdef _WIN32
        {"a hidden system file",
         [](TempTree& t) {
             t.File("dst/a.txt", "old", kOldTime);
             t.SetAttributes("dst/a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
         }},
#else
        {"a link to another file",
         [](TempTree& t) {
             t.File("elsewhere.txt", "not to be touched");
             t.Symlink(t.Path("elsewhere.txt"), "dst/a.txt");
         }},
        {"a dangling link", [](TempTree& t) { t.Symlink(t.Path("gone.txt"), "dst/a.txt"); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NativeString src = Source();
        c.make(tree);
        const NativeString dst = tree.Path("dst/a.txt");
        ASSERT_TRUE(CopyOneFile(src, dst).Ok());
        ExpectCopyOf(src, dst);
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
        if (fs::exists(tree.Path("elsewhere.txt"))) {
            EXPECT_EQ(ReadAll(tree.Path("elsewhere.txt")), "not to be touched");
        }
        RemoveDst();
    }
}

#ifndef _WIN32
TEST_F(FileOps, LinkAsSourceIsCopiedAsTheFileItNames) {
    const std::string real = Source(0600, "linked contents");
    tree.Symlink(real, "src/link.txt");
    const std::string dst = tree.Path("dst/link.txt");
    ASSERT_TRUE(CopyOneFile(tree.Path("src/link.txt"), dst).Ok());
    ExpectCopyOf(real, dst);
}
#endif

#ifndef _WIN32
// A tree with links in the folder part of paths and things at the last step that are no file:
// every copy and delete that would pass through a link, or act on a FIFO or folder, is refused
// and changes nothing, also outside the trees.
class TreePathsTest : public FileOps {
  protected:
    TreePathsTest() {
        tree.File("outside/o1", "outside");
        tree.Dir("outside/sub");
        tree.File("src/real/o1", "source");
        tree.File("src/plain.txt", "source");
        tree.Symlink(tree.Path("outside"), "src/linkdir");
        tree.Symlink(tree.Path("outside"), "dst/linkdir");
        tree.Symlink(tree.Path("dst"), "dst/loop");
        tree.Symlink(tree.Path("outside/o1"), "dst/filelink");
        tree.Fifo("dst/fifo");
        tree.Fifo("src/fifo");
        tree.Dir("dst/folder");
    }
    platform::TTreePath Src(const std::string& rel) { return {tree.Path("src"), tree.Path("src/" + rel)}; }
    platform::TTreePath Dst(const std::string& rel) { return {tree.Path("dst"), tree.Path("dst/" + rel)}; }
};

TEST_F(TreePathsTest, CopiesThroughALinkOrOntoWhatIsNoFileAreRefused) {
    struct Case {
        const char* what;
        platform::TTreePath source, target;
        TFileOpStep step;
        int error;
        std::string reason; // a part of the reason
    } cases[] = {
        {"target below a link to a folder", Src("real/o1"), Dst("linkdir/o1"), TFileOpStep::ResolvePath, ELOOP,
         "dst/linkdir' is a link to a folder; nothing is written through it"},
        {"missing folders below a link", Src("real/o1"), Dst("linkdir/new/deeper/o1"), TFileOpStep::ResolvePath,
         ELOOP, "dst/linkdir' is a link to a folder"},
        {"target below a link to its own tree", Src("real/o1"), Dst("loop/real/o1"), TFileOpStep::ResolvePath, ELOOP,
         "dst/loop' is a link to a folder"},
        {"source below a link to a folder", Src("linkdir/o1"), Dst("o1"), TFileOpStep::ResolvePath, ELOOP,
         "src/linkdir' is a link to a folder; nothing is read through it"},
        {"target is a FIFO", Src("plain.txt"), Dst("fifo"), TFileOpStep::CheckTarget, EINVAL, "A FIFO"},
        {"target is a folder", Src("plain.txt"), Dst("folder"), TFileOpStep::CheckTarget, EISDIR, "A folder"},
        {"source is a FIFO", Src("fifo"), Dst("new"), TFileOpStep::OpenSource, EINVAL, "not a regular file"},
        {"target not below its root", Src("plain.txt"), {tree.Path("dst"), tree.Path("outside/o1")},
         TFileOpStep::CheckPaths, EINVAL, "does not lie below"},
        {"target climbs out of its root", Src("plain.txt"), Dst("../outside/o1"), TFileOpStep::CheckPaths, EINVAL,
         "does not lie below"},
        {"source climbs out of its root", Src("../outside/o1"), Dst("o1"), TFileOpStep::CheckPaths, EINVAL,
         "does not lie below"},
    };
    const auto before = Snapshot(tree.Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TFileOpResult r = CopyOneFile(c.source, c.target);
        ExpectFailure(r, c.step, c.error);
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << r.Reason;
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
}

TEST_F(TreePathsTest, DeletesThroughALinkOrOfWhatIsNoFileAreRefused) {
    struct Case {
        const char* what;
        platform::TTreePath file;
        TFileOpStep step;
        int error;
        std::string reason;
    } cases[] = {
        {"below a link to a folder", Dst("linkdir/o1"), TFileOpStep::ResolvePath, ELOOP,
         "dst/linkdir' is a link to a folder; nothing is deleted through it"},
        {"below a link to its own tree", Dst("loop/filelink"), TFileOpStep::ResolvePath, ELOOP, "dst/loop' is a link"},
        {"a FIFO", Dst("fifo"), TFileOpStep::Delete, EINVAL, "FIFO"},
        {"a folder", Dst("folder"), TFileOpStep::Delete, EISDIR, "folder"},
        {"not below its root", {tree.Path("dst"), tree.Path("outside/o1")}, TFileOpStep::CheckPaths, EINVAL,
         "does not lie below"},
        {"a link to a folder at the last step", Dst("linkdir"), TFileOpStep::Delete, 0, ""},
    };
    const auto before = Snapshot(tree.Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TFileOpResult r = DeleteOneFile(c.file);
        if (c.error == 0) continue; // the last case, checked below
        ExpectFailure(r, c.step, c.error);
        EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << r.Reason;
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
    // A link at the last step is itself the listed file: the link goes, what it names stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("dst/linkdir"))));
    EXPECT_TRUE(DeleteOneFile(Dst("filelink")).Ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("dst/filelink"))));
    EXPECT_EQ(ReadAll(tree.Path("outside/o1")), "outside");
    EXPECT_EQ(Names(tree.Path("outside")), (std::vector<std::string>{"o1", "sub"}));
}

TEST_F(TreePathsTest, ALinkAtTheLastStepIsReplacedAndARootThatIsALinkIsFollowed) {
    ASSERT_TRUE(CopyOneFile(Src("plain.txt"), Dst("filelink")).Ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree.Path("dst/filelink"))));
    EXPECT_EQ(ReadAll(tree.Path("dst/filelink")), "source");
    EXPECT_EQ(ReadAll(tree.Path("outside/o1")), "outside");

    tree.Symlink(tree.Path("dst"), "rootlink");
    const platform::TTreePath viaLink{tree.Path("rootlink"), tree.Path("rootlink/made/here/a.txt")};
    ASSERT_TRUE(CopyOneFile(Src("real/o1"), viaLink).Ok());
    EXPECT_EQ(ReadAll(tree.Path("dst/made/here/a.txt")), "source");
    EXPECT_TRUE(DeleteOneFile({tree.Path("rootlink"), tree.Path("rootlink/made/here/a.txt")}).Ok());
    EXPECT_FALSE(fs::exists(tree.Path("dst/made/here/a.txt")));
}

// A folder kept from an earlier operation of a run is looked at again: one that was put away
// and replaced by a link meanwhile is not written into.
TEST_F(TreePathsTest, AKeptFolderReplacedByALinkIsNotUsedAgain) {
    tree.File("dst/sub/a", "a");
    tree.File("dst/sub/b", "b");
    platform::TFolderCache folders;
    ASSERT_TRUE(DeleteOneFile(Dst("sub/a"), &folders).Ok());
    fs::rename(tree.Path("dst/sub"), tree.Path("outside/moved"));
    tree.Symlink(tree.Path("outside/moved"), "dst/sub");
    ExpectFailure(DeleteOneFile(Dst("sub/b"), &folders), TFileOpStep::ResolvePath, ELOOP);
    TCopyOptions options;
    options.Folders = &folders;
    ExpectFailure(CopyOneFile(Src("plain.txt"), Dst("sub/b"), options), TFileOpStep::ResolvePath, ELOOP);
    EXPECT_EQ(ReadAll(tree.Path("outside/moved/b")), "b");
}
#endif

#ifdef _WIN32
// Windows: a folder link (a reparse point) on the way of a copy or delete is not passed
// through. Wine makes folder links where it can; where it cannot, the case is skipped.
TEST_F(FileOps, AFolderLinkOnTheWayIsRefusedOnWindows) {
    tree.File("outside/o1", "outside");
    tree.File("src/a.txt", "source");
    tree.File("dst/sub/b.txt", "b");
    if (const std::string whyNot = tree.FolderLink(tree.Path("outside"), "dst/linkdir"); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const platform::TTreePath source{tree.Path("src"), tree.Path("src/a.txt")};
    const platform::TTreePath through{tree.Path("dst"), tree.Path("dst/linkdir/o1")};
    const TFileOpResult copy = CopyOneFile(source, through);
    ExpectFailure(copy, TFileOpStep::ResolvePath, ELOOP);
    EXPECT_NE(copy.Reason.find("is a link to a folder; nothing is written through it"), std::string::npos) << copy.Reason;
    ExpectFailure(DeleteOneFile(through), TFileOpStep::ResolvePath, ELOOP);
    ExpectFailure(CopyOneFile(source, {tree.Path("dst"), tree.Path("dst/linkdir/new/o1")}), TFileOpStep::ResolvePath, ELOOP);
    EXPECT_EQ(ReadAll(tree.Path("outside/o1")), "outside");
    EXPECT_EQ(Names(tree.Path("outside")), std::vector<std::string>{"o1"});
    // A link at the last step is deleted itself.
    EXPECT_TRUE(CopyOneFile(source, {tree.Path("dst"), tree.Path("dst/sub/b.txt")}).Ok());
}
#endif

// The names in `folder` that have the form of the copy's temporary files.
std::vector<std::string> TempNames(const NativeString& folder) {
    std::vector<std::string> out;
    for (const std::string& name : Names(folder))
        if (platform::IsOwnTempName(platform::NativeFromUtf8(name))) out.push_back(name);
    return out;
}

// Makes the file `rel` look as old as a temporary file of a copy that is long over.
void MakeStale(TempTree& tree, const std::string& rel) {
    const std::time_t old = std::time(nullptr) - (platform::kStaleTempMinutes + 1) * 60;
#ifdef _WIN32
    // The age of a temporary file is its creation time: its write time is the source's.
    const auto ticks = (static_cast<std::int64_t>(old) + 11644473600LL) * 10'000'000LL;
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    const HANDLE h = ::CreateFileW((L"\\\\?\\" + tree.Path(rel)).c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    EXPECT_TRUE(::SetFileTime(h, &ft, nullptr, &ft));
    ::CloseHandle(h);
#else
    tree.SetTime(rel, old);
#endif
}

#ifndef _WIN32
// A copy of a large file in a child process that stops after its first chunk and waits there,
// with its temporary file made and locked, until it is killed.
class TBlockedCopy {
  public:
    TBlockedCopy(const platform::TTreePath& source, const platform::TTreePath& target) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            TCopyOptions options;
            options.ChunkBytes = 64 << 10;
            options.Progress = [&](std::uint64_t) {
                const char c = 'x';
                (void)!::write(ready[1], &c, 1);
                for (;;) ::pause();
            };
            CopyOneFile(source, target, options);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        started_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~TBlockedCopy() { Kill(); }
    TBlockedCopy(const TBlockedCopy&) = delete;
    TBlockedCopy& operator=(const TBlockedCopy&) = delete;

    bool Started() const { return started_; }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// A copy killed in the middle of replacing a file leaves its temporary file; the next copy into
// that folder removes it once it is old enough, and never the temporary file of a copy that
// still runs. A copy to a new name makes its file without a name until it is whole, so a kill
// leaves nothing at all.
TEST_F(FileOps, AKilledCopysTemporaryFileIsRemovedLaterButARunningOnesNever) {
    tree.SparseFile("src/big.bin", std::uint64_t{16} << 20, 'z');
    const NativeString src = Source();
    tree.File("dst/killed.bin", "old");
    tree.File("dst/running.bin", "old");
    const platform::TTreePath big{tree.Path("src"), tree.Path("src/big.bin")};
    {
        TBlockedCopy killed(big, {tree.Path("dst"), tree.Path("dst/killed.bin")});
        ASSERT_TRUE(killed.Started());
    }
    const std::vector<std::string> left = TempNames(tree.Path("dst"));
    ASSERT_EQ(left.size(), 1u);
    {
        TBlockedCopy killed(big, {tree.Path("dst"), tree.Path("dst/new.bin")});
        ASSERT_TRUE(killed.Started());
    }
    EXPECT_EQ(TempNames(tree.Path("dst")), left);
    EXPECT_FALSE(fs::exists(tree.Path("dst/new.bin")));
    TBlockedCopy running(big, {tree.Path("dst"), tree.Path("dst/running.bin")});
    ASSERT_TRUE(running.Started());
    std::vector<std::string> both = TempNames(tree.Path("dst"));
    ASSERT_EQ(both.size(), 2u);
    const std::string runningTemp = both[0] == left[0] ? both[1] : both[0];
    tree.Dir("dst/.folder.twinfold-Ab3xYz"); // the form of the name, but a folder

    // Young leftovers stay: a copy may have just made its file.
    ASSERT_TRUE(CopyOneFile(src, tree.Path("dst/a.txt")).Ok());
    EXPECT_EQ(TempNames(tree.Path("dst")).size(), 3u);

    for (const std::string& name : TempNames(tree.Path("dst"))) MakeStale(tree, "dst/" + name);
    ASSERT_TRUE(CopyOneFile(src, tree.Path("dst/b.txt")).Ok());
    EXPECT_EQ(TempNames(tree.Path("dst")), (std::vector<std::string>{".folder.twinfold-Ab3xYz", runningTemp}));
    running.Kill();
    EXPECT_EQ(ReadAll(tree.Path("dst/killed.bin")), "old");
    EXPECT_FALSE(fs::exists(tree.Path("dst/new.bin")));
}
#else
// Windows: a temporary file that another process holds open stands for a running copy and
// stays; one that nobody holds, as a killed copy leaves it, goes once it is old enough.
TEST_F(FileOps, AStaleTemporaryFileIsRemovedButOneInUseNever) {
    const NativeString src = Source();
    tree.File("dst/.killed.bin.twinfold-Ab3xYz", "cut short");
    const NativeString held = tree.File("dst/.running.bin.twinfold-Cd4xYz", "in use");
    MakeStale(tree, "dst/.killed.bin.twinfold-Ab3xYz");
    MakeStale(tree, "dst/.running.bin.twinfold-Cd4xYz");
    THeldOpenFile running(held);
    ASSERT_TRUE(running.Holding());
    ASSERT_TRUE(CopyOneFile(src, tree.Path("dst/a.txt")).Ok());
    EXPECT_EQ(TempNames(tree.Path("dst")), std::vector<std::string>{".running.bin.twinfold-Cd4xYz"});
}
#endif

// Each name is copied and deleted as it stands, and a delete never reaches the file that a
// trimmed or re-encoded form of the name would be. On Linux names are bytes; on Windows the
// system would trim trailing blanks and dots of a path that is not in the long-path form.
TEST_F(FileOps, UnusualNamesAreCopiedAndDeletedExactly) {
    std::string longName;
    while (longName.size() < 248)
        longName += "\xc3\xa9"; // 248 bytes: the temp name must shorten it
    longName += ".txt";
#ifdef _WIN32
    // 254 characters: the temp name must shorten it (in ASCII, as Wine keeps names in UTF-8
    // on a Linux file system, which holds 255 bytes a name).
    longName = std::string(250, 'x') + ".txt";
    const std::string names[] = {" a.txt ", "a.txt.", "a.txt. ", "\xf0\x9f\x98\x80 smile.txt", longName};
#else
    const std::string names[] = {"line\nbreak.txt", "bad\xff\xfe.txt", " a.txt ", "a.txt\t", longName};
#endif
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const NativeString src = tree.File("src/" + name, "named " + name);
        const NativeString neighbour = tree.File("dst/a.txt", "neighbour");
        const NativeString dst = tree.Path("dst/" + name);
        ASSERT_TRUE(CopyOneFile(src, dst).Ok());
        EXPECT_EQ(ReadAll(dst), "named " + name);
        EXPECT_EQ(Names(tree.Path("dst")).size(), 2u);

        ASSERT_TRUE(DeleteOneFile(dst).Ok());
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(ReadAll(neighbour), "neighbour");
        RemoveDst();
    }
}

TEST_F(FileOps, LargeCopyReportsProgressByChunk) {
    constexpr std::size_t kChunk = 64 * 1024;
    const NativeString src = tree.SparseFile("src/big.bin", 5 * kChunk + 100, 'z');
    std::vector<std::uint64_t> seen;
    TCopyOptions options;
    options.ChunkBytes = kChunk;
    options.Progress = [&](std::uint64_t done) { seen.push_back(done); };
    ASSERT_TRUE(CopyOneFile(src, tree.Path("dst/big.bin"), options).Ok());
    EXPECT_EQ(ReadAll(tree.Path("dst/big.bin")), ReadAll(src));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 5 * kChunk + 100);
}

// Cancel during the first chunk of a large file: the copy stops there, and neither the old
// target nor the folders it would have needed are changed.
TEST_F(FileOps, CancelMidFileLeavesTheTargetAsItWas) {
    constexpr std::size_t kChunk = 64 * 1024;
    const NativeString src = tree.SparseFile("src/a.txt", 8 * kChunk, 'z');
    for (bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing" : "new target in new folders");
        tree.Dir("dst");
        const NativeString dst = replacing ? OldTarget() : tree.Path("dst/new/deeper/a.txt");
        const auto before = Snapshot(tree.Path("dst"));
        std::atomic<bool> cancel{false};
        int calls = 0;
        TCopyOptions options;
        options.ChunkBytes = kChunk;
        options.Cancel = &cancel;
        options.Progress = [&](std::uint64_t) {
            ++calls;
            cancel = true;
        };
        const TFileOpResult r = CopyOneFile(src, dst, options);
        EXPECT_EQ(r.Status, TFileOpStatus::Cancelled);
        EXPECT_EQ(r.Error, ECANCELED);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Snapshot(tree.Path("dst")), before);
        if (replacing) ExpectOldTargetKept(dst);
        RemoveDst();
    }
}

#ifndef _WIN32
// A source that is cut short, grows or is written while its bytes are copied fails the copy:
// the old target stays, and neither a temporary file nor a made folder is left.
TEST_F(FileOps, ASourceThatChangesWhileItIsCopiedFailsTheCopy) {
    constexpr std::size_t kChunk = 64 * 1024;
    const std::string data(8 * kChunk, 'd');
    struct Case {
        const char* what;
        void (*change)(const std::string& path);
        std::string reason; // a part of the reason
    } cases[] = {
        {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 3 * kChunk), 0); },
         "ended after 196608 of its 524288 bytes"},
        {"grown",
         [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
         "changed while it was copied"},
        {"written in place",
         [](const std::string& p) {
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(6 * kChunk);
             f << "other";
         },
         "changed while it was copied"},
    };
    for (const auto& c : cases) {
        for (const bool replacing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing" : ", into new folders"));
            const NativeString src = Source(kPlain, data);
            tree.Dir("dst");
            const NativeString dst = replacing ? OldTarget() : tree.Path("dst/new/deeper/a.txt");
            const auto before = Snapshot(tree.Path("dst"));
            bool changed = false;
            TCopyOptions options;
            options.ChunkBytes = kChunk;
            options.Progress = [&](std::uint64_t) {
                if (!std::exchange(changed, true)) c.change(src);
            };
            const TFileOpResult r = CopyOneFile(src, dst, options);
            ExpectFailure(r, TFileOpStep::CopyData, EIO);
            EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << r.Reason;
            EXPECT_EQ(Snapshot(tree.Path("dst")), before);
            RemoveDst();
        }
    }
}
#endif

#ifndef _WIN32
// Whether two files hold the same bytes, read a block at a time.
bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
        if (x.gcount() == 0) return true;
    }
}

// A file with holes is copied with its holes: the copy takes about the disk space of the data,
// not of the size, and reads back the same bytes, also where it begins or ends in a hole.
TEST_F(FileOps, HolesOfASparseSourceStayHolesInTheCopy) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    struct TPiece {
        std::uint64_t at;
        std::size_t bytes;
    };
    struct Case {
        const char* what;
        std::uint64_t size;
        std::vector<TPiece> data;
    } cases[] = {
        {"data in the middle", 128 * kMiB, {{64 * kMiB, 5000}}},
        {"data at the start, a hole at the end", 16 * kMiB, {{0, 9000}}},
        {"a hole at the start, data at the end", 16 * kMiB, {{16 * kMiB - 3000, 3000}}},
        {"pieces all along",
         16 * kMiB,
         {{0, 10}, {4 * kMiB + 1, 4096}, {8 * kMiB, 70'000}, {16 * kMiB - 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = tree.Path("src/sparse.bin");
        tree.Dir("src");
        {
            const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
            for (const TPiece& p : c.data) {
                const std::string bytes(p.bytes, 'p');
                ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(p.at)),
                          static_cast<ssize_t>(bytes.size()));
            }
            ::close(fd);
        }
        if (StatOf(src).st_blocks * 512 >= static_cast<blkcnt_t>(c.size))
            GTEST_SKIP() << "no holes in files here";
        const std::string dst = tree.Path("dst/sparse.bin");
        TCopyOptions options;
        options.ChunkBytes = 1 << 20;
        std::uint64_t last = 0;
        options.Progress = [&](std::uint64_t done) { last = done; };
        ASSERT_TRUE(CopyOneFile(src, dst, options).Ok());
        EXPECT_EQ(last, c.size);
        EXPECT_EQ(static_cast<std::uint64_t>(StatOf(dst).st_size), c.size);
        EXPECT_LT(StatOf(dst).st_blocks * 512, static_cast<blkcnt_t>(2 * kMiB))
            << "blocks " << StatOf(dst).st_blocks;
        EXPECT_TRUE(SameBytes(src, dst));
        RemoveDst();
    }
}
#endif

#ifndef _WIN32
// The extended attribute `name` of `path`, or nothing.
std::optional<std::string> Xattr(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
}

// An access ACL that lets the user `uid` read besides the owner: owner rw-, that user r--,
// group r--, mask r--, others ---, in the kernel's form.
std::string AccessAcl(std::uint32_t uid) {
    std::string acl;
    auto put32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        put32(id);
    };
    put32(2); // the version
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 4, uid);
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 4, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return acl;
}

// A copy keeps the user's extended attributes and the access ACL of its source, onto a new
// name and over an old file, alone and in a batch.
TEST_F(FileOps, ACopyKeepsTheExtendedAttributesOfItsSource) {
    const std::string src =
        Source(0640, std::string(300'000, 'x')); // large enough not to overlap in a batch
    const std::string small = tree.File("src/small.txt", "small");
    for (const std::string& file : {src, small}) {
        if (::setxattr(file.c_str(), "user.origin", "camera 7", 8, 0) != 0)
            GTEST_SKIP() << "no user extended attributes here: " << platform::ErrorText(errno);
        ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);
    }
    const std::string acl = AccessAcl(65534);
    const bool acls =
        ::setxattr(src.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const mode_t mode = StatOf(src).st_mode & 07777;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "a new name");
        if (replacing) OldTarget();
        const std::string dst = tree.Path("dst/a.txt");
        const TFileOpResult r = CopyOneFile(src, dst);
        ASSERT_TRUE(r.Ok()) << r.Reason;
        EXPECT_EQ(r.Note, "");
        EXPECT_EQ(Xattr(dst, "user.origin"), "camera 7");
        EXPECT_EQ(Xattr(dst, "user.empty"), "");
        if (acls) {
            EXPECT_EQ(Xattr(dst, "system.posix_acl_access"), acl);
        }
        EXPECT_EQ(StatOf(dst).st_mode & 07777, mode);

        platform::TFolderCache folders;
        TCopyOptions options;
        options.Folders = &folders;
        platform::TCopyBatch batch;
        ASSERT_TRUE(batch
                        .Add({tree.Path("src"), src},
                             {tree.Path("dst"), tree.Path("dst/batch/a.txt")}, options)
                        .Ok());
        ASSERT_TRUE(batch
                        .Add({tree.Path("src"), small},
                             {tree.Path("dst"), tree.Path("dst/batch/small.txt")}, options)
                        .Ok());
        for (const TFileOpResult& done : batch.Commit())
            EXPECT_TRUE(done.Ok() && done.Note.empty()) << done.Reason;
        EXPECT_EQ(Xattr(tree.Path("dst/batch/a.txt"), "user.origin"), "camera 7");
        EXPECT_EQ(Xattr(tree.Path("dst/batch/small.txt"), "user.origin"), "camera 7");
        RemoveDst();
    }
}

// A target whose file system keeps no extended attributes takes the copy all the same; the
// outcome says what was not kept.
TEST_F(FileOps, ATargetWithoutExtendedAttributesTakesTheCopyWithANote) {
    const std::string src = Source();
    if (::setxattr(src.c_str(), "user.origin", "camera 7", 8, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << platform::ErrorText(errno);
    const std::string at = tree.Dir("dst");
    if (::mount("twinfold-test", at.c_str(), "ramfs", MS_NOSUID | MS_NODEV, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs here: " << platform::ErrorText(errno);
    struct TUnmount {
        std::string at;
        ~TUnmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{at};
    const std::string dst = tree.Path("dst/a.txt");
    const TFileOpResult r = CopyOneFile(src, dst);
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(r.Note, "extended attributes not kept: Operation not supported");
    ExpectCopyOf(src, dst);
    // Without an attribute to keep there is nothing to say.
    const std::string plain = tree.File("src/plain.txt", "plain");
    const TFileOpResult quiet = CopyOneFile(plain, tree.Path("dst/plain.txt"));
    ASSERT_TRUE(quiet.Ok()) << quiet.Reason;
    EXPECT_EQ(quiet.Note, "");
}
#endif

#ifndef _WIN32
// The folders a copy makes take the bits of the source's folders (and, for a copy by root,
// their owner); while the copy runs they are never more open than those. Bits that keep their
// owner out come last, so that every copy of the run still gets into them.
TEST_F(FileOps, FoldersMadeByACopyTakeTheBitsOfTheSourceFolders) {
    const struct {
        unsigned mode;
        bool otherOwner; // the source folders belong to another user
    } cases[] = {{0700, false},  {0750, false}, {0755, true},
                 {02770, false}, {0500, false}, {0555, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        fs::remove_all(tree.Path("src"));
        tree.File("src/outer/inner/a.txt", std::string(300'000, 'a')); // copied on this thread
        tree.File("src/outer/inner/b.txt", "b");
        tree.Chmod("src/outer/inner", c.mode);
        tree.Chmod("src/outer", c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(tree.Path("src/outer").c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(tree.Path("src/outer/inner").c_str(), 65534, 65534), 0);
        }
        const std::string outer = tree.Path("dst/outer"), inner = tree.Path("dst/outer/inner");
        tree.Dir("dst");
        {
            TAsOrdinaryUser asUser;
            platform::TFolderCache folders;
            TCopyOptions options;
            options.Folders = &folders;
            options.Progress = [&](std::uint64_t) {
                for (const std::string& made : {outer, inner})
                    EXPECT_EQ(StatOf(made).st_mode & 077 & ~c.mode, 0u)
                        << made << " is more open than its source";
            };
            platform::TCopyBatch batch;
            for (const char* name : {"a.txt", "b.txt"}) {
                const TFileOpResult r =
                    batch.Add({tree.Path("src"), tree.Path("src/outer/inner/") + name},
                              {tree.Path("dst"), inner + "/" + name}, options);
                ASSERT_TRUE(r.Ok()) << r.Reason;
            }
            for (const TFileOpResult& r : batch.Commit())
                EXPECT_TRUE(r.Ok()) << r.Reason;
        } // the run lets go of its folders
        EXPECT_EQ(ReadAll(inner + "/b.txt"), "b");
        for (const std::string& made : {outer, inner}) {
            EXPECT_EQ(StatOf(made).st_mode & 07777, c.mode) << made;
            if (::geteuid() == 0) {
                EXPECT_EQ(StatOf(made).st_uid, c.otherOwner ? 65534u : 0u) << made;
            }
        }
        for (const std::string& made : {outer, inner})
            ::chmod(made.c_str(), 0700);
        RemoveDst();
    }
}
#endif

#ifndef _WIN32
// What a copy to a folder that ignores case looks at before a name is put in place: the
// spelling under which the folder lists the entry that a lookup of the name finds. No file
// system here ignores case, so the refusal itself is not seen: a listed name is its own
// spelling, also beside another name of the same file, and a name not there has none.
TEST_F(FileOps, TheSpellingOfANameIsTheOneTheFolderLists) {
    tree.File("dst/A.txt", "upper");
    ASSERT_EQ(::link(tree.Path("dst/A.txt").c_str(), tree.Path("dst/same.txt").c_str()), 0);
    const int dir = ::open(tree.Path("dst").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_FALSE(platform::detail::FolderMayIgnoreCase(dir));
    const struct {
        const char* name;
        const char* spelled;
    } cases[] = {{"A.txt", "A.txt"}, {"same.txt", "same.txt"}, {"a.txt", ""}, {"none", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::detail::SpellingInFolder(dir, c.name), c.spelled) << c.name;
    ::close(dir);
}
#endif

TEST_F(FileOps, FaultAtAnyStepLeavesTheTargetAsItWas) {
    struct Case {
        TFileOpStep step;
        int error;
        bool newFolders; // the target's folders do not exist yet
    } cases[] = {
        {TFileOpStep::CreateFolder, EACCES, true},  {TFileOpStep::CreateTemp, EROFS, false},
        {TFileOpStep::CopyData, ENOSPC, false},     {TFileOpStep::CopyData, ENOSPC, true},
        {TFileOpStep::SetAttributes, EPERM, false}, {TFileOpStep::Flush, EIO, false},
        {TFileOpStep::Rename, EXDEV, false},        {TFileOpStep::Rename, ENOSPC, true},
    };
    const NativeString src = Source();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.step) << " " << c.error);
        tree.Dir("dst");
        const NativeString dst = c.newFolders ? tree.Path("dst/new/a.txt") : OldTarget();
        const auto before = Snapshot(tree.Path("dst"));
        TCopyOptions options;
        options.FaultHook = [&](TFileOpStep step) { return step == c.step ? c.error : 0; };
        const TFileOpResult r = CopyOneFile(src, dst, options);
        ExpectFailure(r, c.step, c.error);
        EXPECT_NE(r.Reason.find(platform::ErrorText(c.error)), std::string::npos) << r.Reason;
        EXPECT_EQ(Snapshot(tree.Path("dst")), before);
        RemoveDst();
    }
}

// Copies of a batch are put in place together by Commit, in the order added, also when they
// go to more folders than a run keeps resolved; a batch given up leaves every target as it was.
TEST_F(FileOps, ABatchPutsItsCopiesInPlaceTogether) {
    const NativeString src = Source();
    tree.Dir("dst");
    const platform::TTreePath source{tree.Path("src"), src};
    auto target = [&](int i) {
        return platform::TTreePath{tree.Path("dst"), tree.Path("dst/f" + std::to_string(i) + "/a.txt")};
    };
    platform::TFolderCache folders;
    TCopyOptions options;
    options.Folders = &folders;
    {
        platform::TCopyBatch batch;
        for (int i = 0; i < 7; ++i) ASSERT_TRUE(batch.Add(source, target(i), options).Ok());
        tree.Dir("dst/folder");
        ExpectFailure(batch.Add(source, {tree.Path("dst"), tree.Path("dst/folder")}, options), TFileOpStep::CheckTarget,
                      EISDIR);
        EXPECT_EQ(batch.Pending(), 7u);
#ifndef _WIN32
        EXPECT_FALSE(fs::exists(target(0).Path)); // not before the commit
#endif
        const std::vector<TFileOpResult> results = batch.Commit();
        ASSERT_EQ(results.size(), 7u);
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(results[static_cast<std::size_t>(i)].Ok()) << results[static_cast<std::size_t>(i)].Reason;
            ExpectCopyOf(src, target(i).Path);
            EXPECT_EQ(Names(tree.Path("dst/f" + std::to_string(i))), std::vector<std::string>{"a.txt"});
        }
        EXPECT_EQ(batch.Pending(), 0u);
    }
#ifndef _WIN32
    OldTarget();
    {
        platform::TCopyBatch batch;
        ASSERT_TRUE(batch.Add(source, {tree.Path("dst"), tree.Path("dst/a.txt")}, options).Ok());
        ASSERT_TRUE(batch.Add(source, {tree.Path("dst"), tree.Path("dst/new/b.txt")}, options).Ok());
    }
    EXPECT_EQ(ReadAll(tree.Path("dst/a.txt")), "old contents");
    EXPECT_TRUE(TempNames(tree.Path("dst")).empty());
    EXPECT_FALSE(fs::exists(tree.Path("dst/new")));
#endif
}

#ifndef _WIN32
// What the scan saw of the file at `path`, as the lists keep it.
platform::TSeenFile SeenOf(const NativeString& path) {
    const struct stat st = StatOf(path);
    return {platform::TSeenFile::TKind::File, static_cast<std::uint64_t>(st.st_size),
            (static_cast<std::int64_t>(st.st_mtim.tv_sec) + 11644473600LL) * 10'000'000LL + st.st_mtim.tv_nsec / 100,
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The copies of a batch, put in place in groups on the batch's thread, check each target just
// as they replace it: an old file edited or swapped for a folder at that moment stays and its
// copy fails; the old versions of the others go to the trash, recorded under their paths.
TEST_F(FileOps, ABatchChecksEachTargetAsItReplacesItAndTrashesTheOldVersion) {
    constexpr int kFiles = 70; // more than one group of the batch's thread
    const NativeString src = Source();
    const platform::TTreePath source{tree.Path("src"), src};
    SetEnvironment("XDG_DATA_HOME", tree.Path("home/data").c_str());
    enum class TChange { None, Edited, Folder };
    auto changeOf = [](int i) { return i % 3 == 0 ? TChange::None : i % 3 == 1 ? TChange::Edited : TChange::Folder; };
    auto target = [&](int i) { return tree.Path("dst/f" + std::to_string(i) + "/a.txt"); };
    platform::TFolderCache folders;
    std::vector<TFileOpResult> results;
    {
        platform::TCopyBatch batch;
        for (int i = 0; i < kFiles; ++i) {
            const NativeString at = tree.File("dst/f" + std::to_string(i) + "/a.txt", "old " + std::to_string(i), kOldTime);
            TCopyOptions options;
            options.Folders = &folders;
            options.Replaced = SeenOf(at);
            options.ReplacedToTrash = true;
            // Just before the copy takes the target's place.
            options.FaultHook = [&, i, at, done = false](TFileOpStep step) mutable {
                if (step != TFileOpStep::Rename || done) return 0;
                done = true;
                if (changeOf(i) == TChange::Edited) std::ofstream(at, std::ios::app) << " edited";
                if (changeOf(i) == TChange::Folder) {
                    fs::remove(at);
                    tree.File("dst/f" + std::to_string(i) + "/a.txt/inside.txt", "in no list");
                }
                return 0;
            };
            ASSERT_TRUE(batch.Add(source, {tree.Path("dst"), at}, options).Ok());
        }
        for (TFileOpResult& r : batch.TakeSettled()) results.push_back(std::move(r));
        for (TFileOpResult& r : batch.Commit()) results.push_back(std::move(r));
    }
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles));
    std::map<std::string, std::string> trashed; // recorded path -> content
    const std::string trash = tree.Path("home/data/Trash");
    for (const std::string& info : Names(trash + "/info")) {
        const std::string record = ReadAll(trash + "/info/" + info);
        const auto at = record.find("\nPath=") + 6;
        const std::string name = info.substr(0, info.size() - std::string(".trashinfo").size());
        trashed[record.substr(at, record.find('\n', at) - at)] = ReadAll(trash + "/files/" + name);
    }
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const TFileOpResult& r = results[static_cast<std::size_t>(i)];
        const NativeString at = target(i);
        switch (changeOf(i)) {
        case TChange::None:
            EXPECT_TRUE(r.Ok()) << r.Reason;
            ExpectCopyOf(src, at);
            EXPECT_EQ(trashed[at], "old " + std::to_string(i));
            break;
        case TChange::Edited:
            ExpectFailure(r, TFileOpStep::CheckTarget, ESTALE);
            EXPECT_NE(r.Reason.find("changed since the scan"), std::string::npos) << r.Reason;
            EXPECT_EQ(ReadAll(at), "old " + std::to_string(i) + " edited");
            EXPECT_EQ(trashed.count(at), 0u);
            break;
        case TChange::Folder:
            ExpectFailure(r, TFileOpStep::CheckTarget, ESTALE);
            EXPECT_EQ(ReadAll(at + "/inside.txt"), "in no list");
            EXPECT_EQ(trashed.count(at), 0u);
            break;
        }
        EXPECT_EQ(Names(tree.Path("dst/f" + std::to_string(i))), std::vector<std::string>{"a.txt"});
    }
    EXPECT_EQ(trashed.size(), static_cast<std::size_t>((kFiles + 2) / 3));
    UnsetEnvironment("XDG_DATA_HOME");
}

// Between the exchange of the copy and the old file and the old file's leaving, the old version
// stands under a name that the sweep of stale temporary files never removes: a run killed there
// loses nothing of the user's. A trash that fails there puts the old version back.
TEST_F(FileOps, TheReplacedVersionNeverWaitsUnderATemporaryName) {
    const NativeString src = Source();
    const NativeString dst = OldTarget();
    SetEnvironment("XDG_DATA_HOME", tree.Path("home/data").c_str());
    std::vector<std::string> namesThen;
    std::string keptContent;
    TCopyOptions options;
    options.Replaced = SeenOf(dst);
    options.ReplacedToTrash = true;
    options.FaultHook = [&](TFileOpStep step) {
        if (step != TFileOpStep::TrashInfo) return 0;
        namesThen = Names(tree.Path("dst"));
        for (const std::string& name : namesThen)
            if (name != "a.txt") keptContent = ReadAll(tree.Path("dst/" + name));
        return EIO;
    };
    const TFileOpResult r = CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), dst}, options);
    ExpectFailure(r, TFileOpStep::TrashInfo, EIO);
    ASSERT_EQ(namesThen.size(), 2u);
    EXPECT_EQ(ReadAll(dst + "").size(), std::string("old contents").size());
    for (const std::string& name : namesThen) EXPECT_FALSE(platform::IsOwnTempName(name)) << name;
    EXPECT_EQ(keptContent, "old contents");
    ExpectOldTargetKept(dst);
    UnsetEnvironment("XDG_DATA_HOME");
}

// Where the file system cannot exchange two names, the old version is taken aside under a kept
// name, checked there, and the copy takes its name: the old version goes to the trash when it is
// what the scan saw, and stays (the copy failing) when it was edited or when the trash fails.
TEST_F(FileOps, WithoutAnExchangeTheOldVersionIsCheckedAsideAndKept) {
    SetEnvironment("XDG_DATA_HOME", tree.Path("home/data").c_str());
    const struct {
        const char* what;
        bool edited;        // the old file is edited just before the copy takes its place
        int trashInfoError; // the trash fails writing its record
        bool replaced;
    } cases[] = {{"as seen", false, 0, true},
                 {"edited", true, 0, false},
                 {"trash fails", false, EIO, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NativeString src = Source();
        const NativeString dst = OldTarget();
        TCopyOptions options;
        options.Replaced = SeenOf(dst);
        options.ReplacedToTrash = true;
        options.FaultHook = [&, exchanged = false](TFileOpStep step) mutable {
            if (step == TFileOpStep::TrashInfo) return c.trashInfoError;
            if (step != TFileOpStep::Rename || exchanged) return 0;
            exchanged = true;
            if (c.edited) {
                std::ofstream(dst, std::ios::app) << " edited";
                tree.SetTime("dst/a.txt", kOldTime);
            }
            return EINVAL; // the exchange of two names is not supported here
        };
        const TFileOpResult r =
            CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), dst}, options);
        EXPECT_EQ(r.Ok(), c.replaced) << r.Reason;
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
        const std::string files = tree.Path("home/data/Trash/files");
        const std::vector<std::string> trashed =
            fs::exists(files) ? Names(files) : std::vector<std::string>{};
        if (c.replaced) {
            ExpectCopyOf(src, dst);
            EXPECT_EQ(trashed, std::vector<std::string>{"a.txt"});
        } else {
            EXPECT_EQ(ReadAll(dst), c.edited ? "old contents edited" : "old contents");
            EXPECT_TRUE(trashed.empty());
        }
        RemoveDst();
        fs::remove_all(tree.Path("home"));
    }
    UnsetEnvironment("XDG_DATA_HOME");
}

// A copy to a name where the scan saw nothing gets that name only while it is still free: a file
// that appears there just before the copy takes its place stays, with or without a file without
// a name for the copy.
TEST_F(FileOps, ACopyWhereTheScanSawNothingNeverReplacesAFileThatAppeared) {
    const NativeString src = Source();
    for (const bool noUnnamed : {false, true}) {
        SCOPED_TRACE(noUnnamed ? "no unnamed files" : "an unnamed file");
        tree.Dir("dst");
        const NativeString dst = tree.Path("dst/new.txt");
        int creations = 0;
        TCopyOptions options;
        options.Replaced = {platform::TSeenFile::TKind::Absent};
        options.FaultHook = [&, appeared = false](TFileOpStep step) mutable {
            if (step == TFileOpStep::CreateTemp && ++creations == 1 && noUnnamed) return EOPNOTSUPP;
            if (step == TFileOpStep::Rename && !appeared) {
                appeared = true;
                tree.File("dst/new.txt", "came meanwhile");
            }
            return 0;
        };
        const TFileOpResult r = CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), dst}, options);
        ExpectFailure(r, TFileOpStep::CheckTarget, ESTALE);
        EXPECT_EQ(ReadAll(dst), "came meanwhile");
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"new.txt"});
        RemoveDst();
    }
}

// A delete checks the entry it removes: the listed file goes; an edited one, another file of the
// same size and time swapped in, and a folder swapped in stay, and nothing is left aside.
TEST_F(FileOps, ADeleteRemovesOnlyTheFileTheScanSaw) {
    struct Case {
        const char* what;
        void (*change)(TempTree&, const NativeString&);
        bool deleted;
    } cases[] = {
        {"as seen", [](TempTree&, const NativeString&) {}, true},
        {"edited", [](TempTree&, const NativeString& p) { std::ofstream(p, std::ios::app) << "!"; }, false},
        {"another file swapped in",
         [](TempTree& t, const NativeString& p) {
             fs::rename(t.File("dst/other.txt", "old contents", kOldTime), p);
         },
         false},
        {"a folder swapped in",
         [](TempTree& t, const NativeString& p) {
             fs::remove(p);
             t.File("dst/a.txt/inside.txt", "in no list");
         },
         false},
        {"a link to the file it names, as seen", [](TempTree&, const NativeString&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveDst();
        const NativeString dst = OldTarget();
        platform::TSeenFile seen = SeenOf(dst);
        NativeString path = dst;
        if (std::string(c.what).find("link") != std::string::npos) {
            tree.Symlink(dst, "dst/link.txt");
            path = tree.Path("dst/link.txt");
        }
        c.change(tree, dst);
        const TFileOpResult r = DeleteOneFile({tree.Path("dst"), path}, nullptr, seen);
        if (c.deleted) {
            EXPECT_TRUE(r.Ok()) << r.Reason;
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        } else {
            ExpectFailure(r, TFileOpStep::Delete, ESTALE);
            EXPECT_TRUE(fs::exists(path));
            EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
        }
    }
}
#endif

// Small copies into several folders, written on the batch's threads: every outcome comes in
// the order added, each target holds its own source, and each copy's progress is reported once,
// whole, on the caller's thread, in the order added.
TEST_F(FileOps, SmallCopiesOfABatchComeOutInTheOrderAdded) {
    constexpr int kFiles = 60;
    std::vector<platform::TTreePath> sources, targets;
    for (int i = 0; i < kFiles; ++i) {
        const std::string rel = "f" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt";
        tree.File("src/" + rel, std::string(static_cast<std::size_t>(i * 37), 'a' + static_cast<char>(i % 26)), kOldTime);
        sources.push_back({tree.Path("src"), tree.Path("src/" + rel)});
        targets.push_back({tree.Path("dst"), tree.Path("dst/" + rel)});
    }
    tree.Dir("dst");
    platform::TFolderCache folders;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::pair<int, std::uint64_t>> reported;
    bool elsewhere = false;
    platform::TCopyBatch batch;
    for (int i = 0; i < kFiles; ++i) {
        TCopyOptions options;
        options.Folders = &folders;
        options.Progress = [&, i](std::uint64_t bytes) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            reported.emplace_back(i, bytes);
        };
        ASSERT_TRUE(batch.Add(sources[static_cast<std::size_t>(i)], targets[static_cast<std::size_t>(i)], options).Ok());
    }
    const std::vector<TFileOpResult> results = batch.Commit();
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles));
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].Ok()) << results[i].Reason;
        ExpectCopyOf(sources[i].Path, targets[i].Path);
    }
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(reported[static_cast<std::size_t>(i)], (std::pair<int, std::uint64_t>{i, static_cast<std::uint64_t>(i * 37)}));
    for (int f = 0; f < 7; ++f) EXPECT_TRUE(TempNames(tree.Path("dst/f" + std::to_string(f))).empty());
}

// Outcomes taken before the commit belong to the first copies, in order, each already in place
// with its progress reported; the commit gives the others, none twice.
TEST_F(FileOps, SettledCopiesAreHandedOverInOrderBeforeTheCommit) {
    constexpr int kFiles = 700;
    std::vector<platform::TTreePath> sources, targets;
    for (int i = 0; i < kFiles; ++i) {
        const std::string rel = "f" + std::to_string(i % 5) + "/file" + std::to_string(i);
        tree.File("src/" + rel, std::string(static_cast<std::size_t>(i % 300), 'x'), kOldTime);
        sources.push_back({tree.Path("src"), tree.Path("src/" + rel)});
        targets.push_back({tree.Path("dst"), tree.Path("dst/" + rel)});
    }
    tree.Dir("dst");
    platform::TFolderCache folders;
    std::vector<int> reported;
    std::size_t outcomes = 0, early = 0;
    platform::TCopyBatch batch;
    auto take = [&](const std::vector<TFileOpResult>& results, bool settled) {
        for (const TFileOpResult& r : results) {
            SCOPED_TRACE(outcomes);
            EXPECT_TRUE(r.Ok()) << r.Reason;
            if (settled) {
                ExpectCopyOf(sources[outcomes].Path, targets[outcomes].Path);
                ASSERT_GT(reported.size(), outcomes);
                ++early;
            }
            ++outcomes;
        }
    };
    for (int i = 0; i < kFiles; ++i) {
        TCopyOptions options;
        options.Folders = &folders;
        options.Progress = [&reported, i](std::uint64_t) { reported.push_back(i); };
        ASSERT_TRUE(batch.Add(sources[static_cast<std::size_t>(i)], targets[static_cast<std::size_t>(i)], options).Ok());
        EXPECT_FALSE(batch.Full());
        take(batch.TakeSettled(), true);
    }
    take(batch.Commit(), false);
    EXPECT_EQ(outcomes, static_cast<std::size_t>(kFiles));
    for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], static_cast<int>(i));
    for (std::size_t i = 0; i < targets.size(); ++i) ExpectCopyOf(sources[i].Path, targets[i].Path);
    std::printf("outcomes handed over before the commit: %zu of %d\n", early, kFiles);
    EXPECT_TRUE(batch.TakeSettled().empty());
    EXPECT_TRUE(batch.Commit().empty());
}

#ifndef _WIN32
// A cancel while small copies are written: the outcomes end with the first copy cancelled, the
// copies before it are in place with their progress reported, and nothing of it or of those
// after it is at the targets or in the progress.
// A small copy that fails on the batch's threads (a full disk) ends the outcomes the same way.
TEST_F(FileOps, ACancelOrFailureAmongSmallCopiesEndsTheOutcomesThere) {
    constexpr int kFiles = 40;
    constexpr std::size_t kSize = 20 << 10; // 40 of them do not fit into the small file system
    for (int i = 0; i < kFiles; ++i)
        tree.File("src/d" + std::to_string(i % 3) + "/file" + std::to_string(i), std::string(kSize, 'x'), kOldTime);
    for (const bool cancelling : {true, false}) {
        SCOPED_TRACE(cancelling ? "cancelled" : "disk full");
        const std::string dst = tree.Dir(cancelling ? "dst-cancel" : "dst-full");
        std::optional<TSmallFileSystem> mount;
        if (!cancelling) {
            mount.emplace(dst);
            if (!mount->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << platform::ErrorText(errno);
        }
        auto target = [&](int i) { return dst + "/d" + std::to_string(i % 3) + "/file" + std::to_string(i); };
        std::atomic<bool> cancel{false};
        platform::TFolderCache folders;
        TCopyOptions options;
        options.Folders = &folders;
        options.Cancel = &cancel;
        std::size_t reported = 0; // copies whose progress came: only those put in place
        options.Progress = [&](std::uint64_t) { ++reported; };
        constexpr int kCancelAt = 25;
        platform::TCopyBatch batch;
        for (int i = 0; i < kFiles; ++i) {
            if (cancelling && i == kCancelAt) cancel = true;
            const std::string rel = "d" + std::to_string(i % 3) + "/file" + std::to_string(i);
            ASSERT_TRUE(batch.Add({tree.Path("src"), tree.Path("src/" + rel)}, {dst, dst + "/" + rel}, options).Ok());
        }
        const std::vector<TFileOpResult> results = batch.Commit();
        ASSERT_FALSE(results.empty());
        ASSERT_LT(results.size(), static_cast<std::size_t>(kFiles));
        if (cancelling) {
            EXPECT_LE(results.size(), static_cast<std::size_t>(kCancelAt + 1));
            EXPECT_EQ(results.back().Status, TFileOpStatus::Cancelled);
        } else {
            ExpectFailure(results.back(), TFileOpStep::CopyData, ENOSPC);
        }
        for (std::size_t i = 0; i + 1 < results.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(results[i].Ok()) << results[i].Reason;
            EXPECT_EQ(ReadAll(target(static_cast<int>(i))).size(), kSize);
        }
        EXPECT_EQ(reported, results.size() - 1);
        for (int i = static_cast<int>(results.size()) - 1; i < kFiles; ++i) EXPECT_FALSE(fs::exists(target(i))) << i;
        for (int d = 0; d < 3; ++d) {
            const std::string folder = dst + "/d" + std::to_string(d);
            if (fs::exists(folder)) {
                EXPECT_TRUE(TempNames(folder).empty());
            }
        }
        EXPECT_EQ(batch.Pending(), 0u);
    }
}
#endif

#ifndef _WIN32
// Enough small copies for the batch to put groups of them in place while more are added, into
// folders the run makes: the outcomes come in the order added and end with a copy that failed
// (the copies after it untouched); a batch given up leaves each target absent or a whole copy,
// and no temporary file anywhere. As many copies are added as the batch holds (few when the
// process may open few handles).
TEST_F(FileOps, ManySmallCopiesPutInPlaceWhileMoreAreAdded) {
    constexpr int kFiles = 400;
    constexpr int kFolders = 6;
    auto rel = [](int i) { return "d" + std::to_string(i % kFolders) + "/file" + std::to_string(i); };
    for (int i = 0; i < kFiles; ++i)
        tree.File("src/" + rel(i), std::string(static_cast<std::size_t>(100 + i), 'a' + static_cast<char>(i % 26)), kOldTime);
    const struct {
        const char* name;
        int failAt; // -1: none
        bool commit;
    } cases[] = {
        {"all in place", -1, true},
        {"the first fails", 0, true},
        {"one among the last fails", 350, true},
        {"given up", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dst = tree.Dir(std::string("dst-") + std::to_string(&c - cases));
        auto target = [&](int i) { return dst + "/" + rel(i); };
        platform::TFolderCache folders;
        std::vector<TFileOpResult> results;
        int added = 0;
        {
            platform::TCopyBatch batch;
            for (int i = 0; i < kFiles && !batch.Full(); ++i, ++added) {
                TCopyOptions options;
                options.Folders = &folders;
                if (i == c.failAt)
                    options.FaultHook = [](TFileOpStep step) { return step == TFileOpStep::CopyData ? ENOSPC : 0; };
                ASSERT_TRUE(batch.Add({tree.Path("src"), tree.Path("src/" + rel(i))}, {dst, target(i)}, options).Ok());
            }
            if (c.commit) results = batch.Commit();
        }
        if (c.commit) {
            const bool fails = c.failAt >= 0 && c.failAt < added;
            const std::size_t done = static_cast<std::size_t>(fails ? c.failAt : added);
            ASSERT_EQ(results.size(), fails ? done + 1 : done);
            if (fails) ExpectFailure(results.back(), TFileOpStep::CopyData, ENOSPC);
            for (std::size_t i = 0; i < done; ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(results[i].Ok()) << results[i].Reason;
                ExpectCopyOf(tree.Path("src/" + rel(static_cast<int>(i))), target(static_cast<int>(i)));
            }
            for (int i = static_cast<int>(done); i < kFiles; ++i) EXPECT_FALSE(fs::exists(target(i))) << i;
        } else {
            for (int i = 0; i < kFiles; ++i)
                if (fs::exists(target(i))) ExpectCopyOf(tree.Path("src/" + rel(i)), target(i));
        }
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = dst + "/d" + std::to_string(d);
            if (fs::exists(folder)) {
                EXPECT_TRUE(TempNames(folder).empty()) << folder;
            }
        }
    }
}
#endif

#ifndef _WIN32
// A batch holds as many copies as the handles allow (each holds three): with a low limit it is
// full early. A batch given up, or whose renames fail, leaves every target as it was, however
// many copies it held and in however many folders.
TEST_F(FileOps, AFullBatchGivenUpOrFailingLeavesEveryTarget) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 320);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct TRestore {
        rlimit limit;
        ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    const NativeString src = Source();
    const platform::TTreePath source{tree.Path("src"), src};
    for (int i = 0; i < 40; i += 2) tree.File("dst/f" + std::to_string(i) + "/a.txt", "old contents", kOldTime);
    auto target = [&](int i) {
        return platform::TTreePath{tree.Path("dst"), tree.Path("dst/f" + std::to_string(i) + "/a.txt")};
    };
    const auto before = Snapshot(tree.Path("dst"));
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "renames failing" : "given up");
        platform::TFolderCache folders;
        TCopyOptions options;
        options.Folders = &folders;
        if (failing) options.FaultHook = [](TFileOpStep step) { return step == TFileOpStep::Rename ? EXDEV : 0; };
        platform::TCopyBatch batch;
        int i = 0;
        for (; i < 40 && !batch.Full(); ++i) ASSERT_TRUE(batch.Add(source, target(i), options).Ok());
        const auto held = static_cast<std::size_t>(low.rlim_cur / 16); // under a lower limit still
        EXPECT_EQ(batch.Pending(), held);
        if (failing) {
            const std::vector<TFileOpResult> results = batch.Commit();
            ASSERT_EQ(results.size(), held);
            for (const TFileOpResult& r : results) ExpectFailure(r, TFileOpStep::Rename, EXDEV);
            EXPECT_EQ(Snapshot(tree.Path("dst")), before);
        }
    }
    EXPECT_EQ(Snapshot(tree.Path("dst")), before);
}

// A copy larger than a stretch of write-back: the data is whole, and a failure of the
// write-back on the way fails the copy there and leaves the target as it was.
TEST_F(FileOps, ALargeCopysWriteBackFailingOnTheWayLeavesTheTarget) {
    const NativeString src = tree.SparseFile("src/big.bin", (std::uint64_t{20} << 20) + 7, 'z');
    ASSERT_TRUE(CopyOneFile(src, tree.Path("dst/big.bin")).Ok());
    EXPECT_EQ(ReadAll(tree.Path("dst/big.bin")), ReadAll(src));
    const NativeString dst = OldTarget();
    fs::remove(tree.Path("dst/big.bin"));
    const auto before = Snapshot(tree.Path("dst"));
    int flushes = 0;
    TCopyOptions options;
    options.ChunkBytes = std::size_t{1} << 20;
    options.FaultHook = [&](TFileOpStep step) { return step == TFileOpStep::Flush && ++flushes == 2 ? EIO : 0; };
    ExpectFailure(CopyOneFile(src, dst, options), TFileOpStep::Flush, EIO);
    EXPECT_EQ(Snapshot(tree.Path("dst")), before);
    ExpectOldTargetKept(dst);
}
#endif

// Every copy is flushed to disk before its rename, onto a new name as well as over an old
// file: a failing flush fails the copy there and leaves nothing behind.
TEST_F(FileOps, ACopyOntoANewNameIsFlushedBeforeItsRename) {
    const NativeString src = Source();
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing);
        tree.Dir("dst");
        const NativeString dst = replacing ? OldTarget() : tree.Path("dst/a.txt");
        const auto before = Snapshot(tree.Path("dst"));
        TCopyOptions options;
        options.FaultHook = [](TFileOpStep step) { return step == TFileOpStep::Flush ? EIO : 0; };
        const TFileOpResult r = CopyOneFile(src, dst, options);
        ExpectFailure(r, TFileOpStep::Flush, EIO);
        EXPECT_NE(r.Reason.find("Cannot flush the copy to disk"), std::string::npos) << r.Reason;
        EXPECT_EQ(Snapshot(tree.Path("dst")), before);
        RemoveDst();
    }
}

#ifndef _WIN32
// A copy to a new name is made without a name where the file system offers that, and gets its
// name once whole: also for a process without the right to name any file by its handle, where
// a file comes to stand at the name meanwhile (replaced, as a rename replaces it), and on a
// file system that has no such files (a temporary name, as for a replacement).
TEST_F(FileOps, ACopyToANewNameGetsItsNameOnlyWhenWhole) {
    const NativeString src = Source();
    struct Case {
        const char* name;
        bool ordinaryUser;
        bool appears;  // a file comes to stand at the target just before the copy gets its name
        bool noUnnamed; // the first temporary file without a name is refused as not offered
    } cases[] = {
        {"plain", false, false, false},
        {"ordinary user", true, false, false},
        {"a file appears at the target", false, true, false},
        {"a file appears, ordinary user", true, true, false},
        {"no unnamed files", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Dir("dst");
        const NativeString dst = tree.Path("dst/new.txt");
        int creations = 0;
        std::size_t namedBefore = 99; // temporary names in the folder just before the copy's own
        TCopyOptions options;
        options.FaultHook = [&](TFileOpStep step) {
            if (step == TFileOpStep::CreateTemp && ++creations == 1 && c.noUnnamed) return EOPNOTSUPP;
            if (step == TFileOpStep::Rename) {
                namedBefore = TempNames(tree.Path("dst")).size();
                if (c.appears) tree.File("dst/new.txt", "came meanwhile");
            }
            return 0;
        };
        std::optional<TAsOrdinaryUser> asUser;
        if (c.ordinaryUser) asUser.emplace();
        const TFileOpResult r = CopyOneFile(src, dst, options);
        asUser.reset();
        ASSERT_TRUE(r.Ok()) << r.Reason;
        ExpectCopyOf(src, dst);
        EXPECT_EQ(creations, c.noUnnamed ? 2 : 1);
        EXPECT_EQ(namedBefore, c.noUnnamed ? 1u : 0u);
        EXPECT_TRUE(TempNames(tree.Path("dst")).empty());
        RemoveDst();
    }
}
#endif

#ifndef _WIN32
TEST_F(FileOps, FullFileSystemLeavesTheTargetAsItWas) {
    const std::string small = tree.Dir("dst");
    TSmallFileSystem mount(small);
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << platform::ErrorText(errno);
    const std::string dst = OldTarget();
    const std::string src = tree.File("src/big.bin", std::string(1 << 20, 'z')); // data, no holes
    ExpectFailure(CopyOneFile(src, dst), TFileOpStep::CopyData, ENOSPC);
    ExpectOldTargetKept(dst);
}
#endif

TEST_F(FileOps, BadSourcesAndTargetsAreRefusedAndChangeNothing) {
    Source();
    tree.File("dst/folder.txt/inside.txt", "kept");
    tree.File("dst/plain.txt", "kept");
    tree.Dir("src/folder");
#ifndef _WIN32
    tree.Fifo("src/fifo");
    tree.Symlink(tree.Path("dst/folder.txt"), "dst/link-to-folder");
    tree.Symlink(tree.Path("gone"), "dst/dangling");
#endif
    struct Case {
        std::string source, target;
        TFileOpStep step;
        int error;
    } cases[] = {
        {"src/vanished.txt", "dst/vanished.txt", TFileOpStep::OpenSource, ENOENT},
        {"src/folder", "dst/folder", TFileOpStep::OpenSource, EISDIR},
        {"src/a.txt", "dst/folder.txt", TFileOpStep::CheckTarget, EISDIR},
        {"src/a.txt", "dst/plain.txt/a.txt", TFileOpStep::CreateFolder, ENOTDIR},
        {"src/a.txt", "dst/plain.txt/sub/a.txt", TFileOpStep::CreateFolder, ENOTDIR},
        {"src/a.txt", "dst/", TFileOpStep::CheckPaths, EINVAL},
        {"src/a.txt", std::string("dst/a.txt\0.bak", 14), TFileOpStep::CheckPaths, EINVAL},
        {"src/a.txt", "dst/" + std::string(256, 'n'), TFileOpStep::CheckPaths, ENAMETOOLONG},
#ifndef _WIN32
        {"src/fifo", "dst/fifo", TFileOpStep::OpenSource, EINVAL},
        {"src/a.txt", "dst/link-to-folder", TFileOpStep::CheckTarget, EISDIR},
        {"src/a.txt", "dst/dangling/a.txt", TFileOpStep::CreateFolder, ENOTDIR},
#endif
    };
    const auto before = Snapshot(tree.Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ExpectFailure(CopyOneFile(tree.Path(c.source), tree.Path(c.target)), c.step, c.error);
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
}

#ifndef _WIN32
TEST_F(FileOps, FolderWithoutWritePermissionRefusesCopyAndDelete) {
    const std::string src = Source();
    const std::string dst = OldTarget();
    tree.Chmod("dst", 0555);
    TAsOrdinaryUser asUser;
    if (::faccessat(AT_FDCWD, tree.Path("dst").c_str(), W_OK, AT_EACCESS) == 0)
        GTEST_SKIP() << "permission bits are not enforced";

    const auto before = Snapshot(tree.Root());
    ExpectFailure(CopyOneFile(src, dst), TFileOpStep::CreateTemp, EACCES);
    ExpectFailure(CopyOneFile(src, tree.Path("dst/sub/a.txt")), TFileOpStep::CreateFolder, EACCES);
    ExpectFailure(DeleteOneFile(dst), TFileOpStep::Delete, EACCES);
    EXPECT_EQ(Snapshot(tree.Root()), before);
}
#endif

TEST(OwnTempName, IsTheCopysTemporaryNameAndNothingElse) {
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {".a.txt.twinfold-Ab3xYz", true},
        {"..twinfold-Ab3xYz.twinfold-000000", true},
        {".a.txt.twinfold-Ab3xY", false},  // one random character short
        {".a.txt.twinfold-Ab3x.z", false}, // not a letter or digit
        {"a.txt.twinfold-Ab3xYz", false},  // not hidden
        {"..twinfold-Ab3xYz", false},      // no name of its own
        {".a.txt.twinfold-Ab3xYz.bak", false},
        {"registry.reg.tmp-Ab3xYz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsOwnTempName(platform::NativeFromUtf8(c.name)), c.own) << c.name;
}

// The names a file system's trash takes at its top: ".Trash" and ".Trash-" with a user id.
TEST(TopTrashName, IsATrashFolderNameAndNothingElse) {
    const struct {
        const char* name;
        bool trash;
    } cases[] = {
        {".Trash", true},         {".Trash-1000", true},    {".Trash-0", true},
        {".Trash-", false},       {".Trash-10a", false},    {".Trash1000", false},
        {".trash-1000", false},   {"Trash-1000", false},    {".Trashes", false},
        {".Trash-1000-old", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsTopTrashName(platform::NativeFromUtf8(c.name)), c.trash) << c.name;
}

TEST_F(FileOps, DeleteRemovesExactlyOneFileAndRemoveFolderOnlyAnEmptyOne) {
    tree.File("d/file.txt", "x");
    tree.File("d/linked.txt", "the file a link names");
    tree.File("d/read_only.txt", "x");
    MakeReadOnly(tree, "d/read_only.txt");
    tree.Dir("d/sub");
    tree.File("full/keep.txt", "x");
    tree.Dir("empty");
#ifndef _WIN32
    tree.Symlink(tree.Path("d/linked.txt"), "d/link");
    EXPECT_TRUE(DeleteOneFile(tree.Path("d/link")).Ok());
#endif

    EXPECT_TRUE(DeleteOneFile(tree.Path("d/file.txt")).Ok());
    EXPECT_TRUE(DeleteOneFile(tree.Path("d/read_only.txt")).Ok()); // as the folder allows
    ExpectFailure(DeleteOneFile(tree.Path("d/file.txt")), TFileOpStep::Delete, ENOENT);
    ExpectFailure(DeleteOneFile(tree.Path("d/sub")), TFileOpStep::Delete, EISDIR);
    EXPECT_EQ(Names(tree.Path("d")), (std::vector<std::string>{"linked.txt", "sub"}));

    EXPECT_TRUE(platform::RemoveFolder(tree.Path("empty")).Ok());
    ExpectFailure(platform::RemoveFolder(tree.Path("full")), TFileOpStep::RemoveFolder, ENOTEMPTY);
    EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"d", "full"}));
}

#ifdef _WIN32
// Windows: a copy looks at its target again just before it takes its place: a file that has
// appeared where the scan saw nothing, and a file edited while the copy was made, stay.
TEST_F(FileOps, ACopyLooksAtItsTargetJustBeforeItTakesItsPlaceOnWindows) {
    const struct {
        const char* what;
        bool sawFile; // else the scan saw nothing there
        const char* meanwhile;
    } cases[] = {{"a file appeared", false, "came meanwhile"},
                 {"the old file edited", true, "edited meanwhile"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NativeString src = Source();
        tree.Dir("dst");
        const NativeString dst = tree.Path("dst/new.txt");
        TCopyOptions options;
        options.Replaced = {platform::TSeenFile::TKind::Absent};
        if (c.sawFile) {
            tree.File("dst/new.txt", "old", kOldTime);
            platform::TFindData seen;
            ASSERT_TRUE(platform::FindFile(dst, seen));
            options.Replaced = {platform::TSeenFile::TKind::File, seen.Size, seen.WriteTime};
        }
        options.FaultHook = [&, appeared = false](TFileOpStep step) mutable {
            if (step == TFileOpStep::Rename && !appeared) {
                appeared = true;
                tree.File("dst/new.txt", c.meanwhile);
            }
            return 0;
        };
        const TFileOpResult r =
            CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), dst}, options);
        ExpectFailure(r, TFileOpStep::CheckTarget, platform::kChangedSinceScanError);
        EXPECT_EQ(ReadAll(dst), c.meanwhile);
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"new.txt"});
        RemoveDst();
    }
}

// Windows: another program holds the file open for writing. Its source cannot be read while it
// may change, and a target in use cannot be replaced; either way the old target stays and no
// temporary file is left behind.
TEST_F(FileOps, FilesInUseAreNeitherCopiedNorReplacedOnWindows) {
    const NativeString src = Source();
    const NativeString dst = OldTarget();
    const auto before = Snapshot(tree.Root());
    {
        THeldOpenFile writer(src);
        ASSERT_TRUE(writer.Holding());
        ExpectFailure(CopyOneFile(src, dst), TFileOpStep::OpenSource, EBUSY);
    }
    {
        THeldOpenFile writer(dst);
        ASSERT_TRUE(writer.Holding());
        const TFileOpResult r = CopyOneFile(src, dst);
        EXPECT_EQ(r.Status, TFileOpStatus::Failed);
        EXPECT_EQ(r.Step, TFileOpStep::Rename) << r.Reason;
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
    ExpectOldTargetKept(dst);
    EXPECT_TRUE(CopyOneFile(src, dst).Ok());
}

// Windows: paths longer than 260 characters are copied into, deleted and removed like any other.
TEST_F(FileOps, PathsBeyond260CharactersOnWindows) {
    std::string deep = "dst";
    while (deep.size() < 300) deep += "/a_folder_name_of_some_length";
    const NativeString src = Source();
    const NativeString dst = tree.Path(deep + "/a.txt");
    ASSERT_GT(dst.size(), 300u);
    ASSERT_TRUE(CopyOneFile(src, dst).Ok());
    ExpectCopyOf(src, dst);
    EXPECT_TRUE(DeleteOneFile(dst).Ok());
    EXPECT_TRUE(platform::RemoveFolder(tree.Path(deep)).Ok());
    ExpectFailure(DeleteOneFile(dst), TFileOpStep::Delete, ENOENT);
}
#endif

// The bytes of a copy's source that is no file here, from a string: `stopAt` bytes are given
// (all when beyond the string), then an end (`failAt` unset) or a failure with ECONNRESET.
struct TStringSource {
    std::string Data;
    std::size_t StopAt = std::string::npos;
    bool Fail = false;
    std::size_t Pos = 0;

    platform::TCopySource Source(std::uint64_t size, std::uint32_t mode = 0) {
        platform::TCopySource s;
        s.Size = size;
        s.WriteTimeNs = std::int64_t{kSourceTime} * 1'000'000'000 + kSourceNanos;
        s.AccessTimeNs = s.WriteTimeNs;
        s.Mode = mode;
        s.Read = [this](void* buf, std::size_t count) -> std::int64_t {
            const std::size_t end = std::min(StopAt, Data.size());
            if (Pos >= end) return Fail ? -1 : 0;
            const std::size_t n = std::min(count, end - Pos);
            std::memcpy(buf, Data.data() + Pos, n);
            Pos += n;
            return static_cast<std::int64_t>(n);
        };
        s.Error = [] { return ECONNRESET; };
        return s;
    }
};

// A file opened as a copy's source and written through the stream makes the same copy as
// CopyOneFile: its bytes, its time to the nanosecond and its permission bits, the missing
// folders made, an old target replaced; a source that gives no bits gets those of a new file.
TEST_F(FileOps, AStreamOfAFilesBytesMakesTheSameCopy) {
    for (const unsigned kind : kSourceKinds) {
        SCOPED_TRACE(kind);
        const NativeString src = Source(kind, std::string(3 << 20, 'q') + "end");
        for (const std::string rel : {"dst/a.txt", "dst/new/deeper/a.txt"}) {
            SCOPED_TRACE(rel);
            if (rel == "dst/a.txt") OldTarget();
            platform::TReadFile file;
            std::int64_t writeNs = 0, accessNs = 0;
            std::uint32_t mode = 0;
            ASSERT_TRUE(platform::OpenTreeFileForCopy({tree.Path("src"), src}, file, writeNs, accessNs, mode).Ok());
#ifdef _WIN32
            const long keptNanos = kSourceNanos / 100 * 100; // file times count 100 ns
#else
            const long keptNanos = kSourceNanos;
#endif
            EXPECT_EQ(writeNs, std::int64_t{kSourceTime} * 1'000'000'000 + keptNanos);
            platform::TCopySource from;
            from.Size = file.Length();
            from.WriteTimeNs = writeNs;
            from.AccessTimeNs = accessNs;
            from.Mode = mode;
            from.Read = [&file](void* buf, std::size_t count) { return file.Read(buf, count); };
            from.Error = [&file] { return file.Error(); };
            std::vector<std::uint64_t> progress;
            TCopyOptions options;
            options.ChunkBytes = 1 << 20;
            options.Progress = [&](std::uint64_t done) { progress.push_back(done); };
            const NativeString dst = tree.Path(rel);
            ASSERT_TRUE(platform::WriteOneFile(from, {tree.Path("dst"), dst}, options).Ok());
            EXPECT_EQ(ReadAll(dst), ReadAll(src));
#ifdef _WIN32
            // The stream carries the read-only bit of the attributes, as permission bits do.
            EXPECT_EQ(FactsOf(dst).WriteTime, FactsOf(src).WriteTime);
            EXPECT_EQ(FactsOf(dst).Attributes & FILE_ATTRIBUTE_READONLY, kind & FILE_ATTRIBUTE_READONLY);
#else
            // No set-id bit from a stream: nothing says whose it was.
            EXPECT_EQ(StatOf(dst).st_mode & 07777, kind & 01777);
            EXPECT_EQ(StatOf(dst).st_mtim.tv_nsec, kSourceNanos);
            EXPECT_EQ(StatOf(dst).st_mtim.tv_sec, kSourceTime);
#endif
            EXPECT_EQ(progress, (std::vector<std::uint64_t>{1 << 20, 2 << 20, 3 << 20, (3 << 20) + 3}));
            RemoveDst();
            tree.Dir("dst");
        }
    }
#ifndef _WIN32
    TStringSource bytes{"given"};
    const mode_t mask = ::umask(027);
    const NativeString dst = tree.Path("dst/no_bits.txt");
    ASSERT_TRUE(platform::WriteOneFile(bytes.Source(5), {tree.Path("dst"), dst}).Ok());
    ::umask(mask);
    EXPECT_EQ(ReadAll(dst), "given");
    EXPECT_EQ(StatOf(dst).st_mode & 07777, 0640u);
#endif
}

// A stream that fails, ends early, gives more than it said, or is cancelled leaves the old
// target and the folder tree exactly as they were: no copy, no temporary file, no new folder.
TEST_F(FileOps, AStreamThatFailsOrGivesAnotherSizeLeavesTheTarget) {
    const std::string data(300'000, 'd');
    struct Case {
        const char* what;
        std::uint64_t size;
        std::size_t stopAt;
        bool fail;
        bool cancel;
        int error;
        std::string reason; // a part of the reason
    } cases[] = {
        {"fails mid-way", data.size(), 100'000, true, false, ECONNRESET, "Cannot read the source file"},
        {"fails at its end", data.size(), data.size(), true, false, ECONNRESET, "Cannot read the source file"},
        {"ends early", data.size(), 100'000, false, false, EIO, "ended after 100000 of its 300000 bytes"},
        {"gives nothing", 5, 0, false, false, EIO, "ended after 0 of its 5 bytes"},
        {"gives too much", data.size() - 1, std::string::npos, false, false, EIO, "more than its 299999 bytes"},
        {"says it is empty", 0, std::string::npos, false, false, EIO, "more than its 0 bytes"},
        {"is cancelled", data.size(), std::string::npos, false, true, ECANCELED, "Cancelled"},
    };
    for (const std::string rel : {"dst/a.txt", "dst/new/deeper/a.txt"}) {
        OldTarget();
        const auto before = Snapshot(tree.Path("dst"));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " into " + rel);
            TStringSource bytes{data, c.stopAt, c.fail};
            std::atomic<bool> cancel{false};
            TCopyOptions options;
            options.ChunkBytes = 64 << 10;
            options.Cancel = &cancel;
            options.Progress = [&](std::uint64_t done) {
                if (c.cancel && done >= 128 << 10) cancel = true;
            };
            const TFileOpResult r = platform::WriteOneFile(bytes.Source(c.size), {tree.Path("dst"), tree.Path(rel)}, options);
            EXPECT_EQ(r.Status, c.cancel ? TFileOpStatus::Cancelled : TFileOpStatus::Failed);
            EXPECT_EQ(r.Step, TFileOpStep::CopyData);
            EXPECT_EQ(r.Error, c.error) << r.Reason;
            EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << r.Reason;
            EXPECT_EQ(Snapshot(tree.Path("dst")), before);
        }
        RemoveDst();
    }
}

#ifndef _WIN32
TEST_F(FileOps, AStreamOntoAFullFileSystemLeavesTheTarget) {
    TSmallFileSystem mount(tree.Dir("dst"));
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << platform::ErrorText(errno);
    const std::string dst = OldTarget();
    TStringSource bytes{std::string(1 << 20, 'z')};
    ExpectFailure(platform::WriteOneFile(bytes.Source(1 << 20), {tree.Path("dst"), dst}), TFileOpStep::CopyData,
                  ENOSPC);
    ExpectOldTargetKept(dst);
}

// A copy's source is opened, and a stream written, only along folders that are no links; a
// link at the source's last step is read as the file it names.
TEST_F(TreePathsTest, StreamsThroughALinkOrFromWhatIsNoFileAreRefused) {
    tree.Symlink(tree.Path("src/plain.txt"), "src/filelink");
    struct Case {
        const char* what;
        platform::TTreePath file;
        TFileOpStep step;
        int error;
    } opens[] = {
        {"below a link to a folder", Src("linkdir/o1"), TFileOpStep::ResolvePath, ELOOP},
        {"a FIFO", Src("fifo"), TFileOpStep::OpenSource, EINVAL},
        {"a folder", Src("real"), TFileOpStep::OpenSource, EISDIR},
        {"not there", Src("real/none"), TFileOpStep::OpenSource, ENOENT},
        {"outside its root", Src("../outside/o1"), TFileOpStep::CheckPaths, EINVAL},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.what);
        platform::TReadFile file;
        std::int64_t writeNs = 0, accessNs = 0;
        std::uint32_t mode = 0;
        ExpectFailure(platform::OpenTreeFileForCopy(c.file, file, writeNs, accessNs, mode), c.step, c.error);
    }
    platform::TReadFile file;
    std::int64_t writeNs = 0, accessNs = 0;
    std::uint32_t mode = 0;
    ASSERT_TRUE(platform::OpenTreeFileForCopy(Src("filelink"), file, writeNs, accessNs, mode).Ok());
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(file.Read(buf, sizeof buf))), "source");

    const auto before = Snapshot(tree.Root());
    for (const auto& target : {Dst("linkdir/o1"), Dst("linkdir/new/o1"), Dst("loop/o1"), Dst("fifo"), Dst("folder")}) {
        SCOPED_TRACE(Utf8(target.Path));
        TStringSource bytes{"bytes"};
        EXPECT_FALSE(platform::WriteOneFile(bytes.Source(5), target).Ok());
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
}
#endif

} // namespace
