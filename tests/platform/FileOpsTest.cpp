#include "platform/FileOps.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::CopyOneFile;
using platform::DeleteOneFile;
using platform::TCopyOptions;
using platform::TFileOpResult;
using platform::TFileOpStatus;
using platform::TFileOpStep;

namespace {

constexpr std::time_t kOldTime = 1'600'000'000;
constexpr std::time_t kSourceTime = 1'700'000'000;
constexpr long kSourceNanos = 123'456'789;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "no file at " << path;
    return st;
}

// Every name below `root` with the file's contents (folders and links marked), to show that
// nothing but the expected change happened and no temporary file was left.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().string().substr(root.size());
        if (e.is_symlink())
            out[rel] = "<link " + fs::read_symlink(e.path()).string() + ">";
        else if (e.is_directory())
            out[rel] = "<folder>";
        else if (e.is_regular_file())
            out[rel] = ReadAll(e.path().string());
        else
            out[rel] = "<special>";
    }
    return out;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void ExpectFailure(const TFileOpResult& r, TFileOpStep step, int error) {
    EXPECT_EQ(r.Status, TFileOpStatus::Failed);
    EXPECT_EQ(r.Step, step);
    EXPECT_EQ(r.Error, error) << r.Reason;
    EXPECT_FALSE(r.Reason.empty());
}

// Takes away root's right to ignore permission bits for the life of the object, so that the
// permission cases behave as they do for a user. Without that right nothing changes.
class TWithoutPermissionOverride {
  public:
    TWithoutPermissionOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~TWithoutPermissionOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    TWithoutPermissionOverride(const TWithoutPermissionOverride&) = delete;
    TWithoutPermissionOverride& operator=(const TWithoutPermissionOverride&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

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

class FileOps : public ::testing::Test {
  protected:
    // The source file every copy case starts from.
    std::string Source(unsigned mode = 0640, const std::string& content = "new contents") {
        fs::remove(tree.Path("src/a.txt")); // a read-only one of an earlier case
        const std::string p = tree.File("src/a.txt", content);
        tree.Chmod("src/a.txt", mode);
        tree.SetTime("src/a.txt", kSourceTime, kSourceNanos);
        return p;
    }
    // An existing target that a failed copy must leave exactly as it is.
    std::string OldTarget() { return tree.File("dst/a.txt", "old contents", kOldTime); }

    void ExpectCopyOf(const std::string& source, const std::string& target) {
        const struct stat s = StatOf(source), t = StatOf(target);
        EXPECT_TRUE(S_ISREG(t.st_mode));
        EXPECT_EQ(ReadAll(target), ReadAll(source));
        EXPECT_EQ(t.st_mtim.tv_sec, s.st_mtim.tv_sec);
        EXPECT_EQ(t.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
        EXPECT_EQ(t.st_mode & 07777, s.st_mode & 07777);
    }
    void ExpectOldTargetKept(const std::string& target) {
        EXPECT_EQ(ReadAll(target), "old contents");
        EXPECT_EQ(StatOf(target).st_mtim.tv_sec, kOldTime);
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
    }

    TempTree tree;
};

TEST_F(FileOps, CopyMakesMissingFoldersAndKeepsTimeAndPermissions) {
    for (unsigned mode : {0640u, 0755u, 0400u, 04755u}) {
        SCOPED_TRACE(mode);
        const std::string src = Source(mode);
        const std::string dst = tree.Path("dst/one/two/a.txt");
        ASSERT_TRUE(CopyOneFile(src, dst).Ok());
        ExpectCopyOf(src, dst);
        EXPECT_EQ(Names(tree.Path("dst/one/two")), std::vector<std::string>{"a.txt"});
        fs::remove_all(tree.Path("dst"));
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
             t.Chmod("dst/a.txt", 0444);
         }},
        {"a link to another file",
         [](TempTree& t) {
             t.File("elsewhere.txt", "not to be touched");
             t.Symlink(t.Path("elsewhere.txt"), "dst/a.txt");
         }},
        {"a dangling link", [](TempTree& t) { t.Symlink(t.Path("gone.txt"), "dst/a.txt"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = Source(0644);
        c.make(tree);
        const std::string dst = tree.Path("dst/a.txt");
        ASSERT_TRUE(CopyOneFile(src, dst).Ok());
        ExpectCopyOf(src, dst);
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
        if (fs::exists(tree.Path("elsewhere.txt"))) {
            EXPECT_EQ(ReadAll(tree.Path("elsewhere.txt")), "not to be touched");
        }
        fs::remove_all(tree.Path("dst"));
    }
}

TEST_F(FileOps, LinkAsSourceIsCopiedAsTheFileItNames) {
    const std::string real = Source(0600, "linked contents");
    tree.Symlink(real, "src/link.txt");
    const std::string dst = tree.Path("dst/link.txt");
    ASSERT_TRUE(CopyOneFile(tree.Path("src/link.txt"), dst).Ok());
    ExpectCopyOf(real, dst);
}

// Names are bytes: each is copied and deleted as it stands, and a delete never reaches the
// file that a trimmed or re-encoded form of the name would be.
TEST_F(FileOps, UnusualNamesAreCopiedAndDeletedExactly) {
    std::string longName;
    while (longName.size() < 248)
        longName += "\xc3\xa9"; // 248 bytes: the temp name must shorten it
    longName += ".txt";
    const std::string names[] = {"line\nbreak.txt", "bad\xff\xfe.txt", " a.txt ", "a.txt\t",
                                 longName};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string src = tree.File("src/" + name, "named " + name);
        const std::string neighbour = tree.File("dst/a.txt", "neighbour");
        const std::string dst = tree.Path("dst/" + name);
        ASSERT_TRUE(CopyOneFile(src, dst).Ok());
        EXPECT_EQ(ReadAll(dst), "named " + name);
        EXPECT_EQ(Names(tree.Path("dst")).size(), 2u);

        ASSERT_TRUE(DeleteOneFile(dst).Ok());
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(ReadAll(neighbour), "neighbour");
        fs::remove_all(tree.Path("dst"));
    }
}

TEST_F(FileOps, LargeCopyReportsProgressByChunk) {
    constexpr std::size_t kChunk = 64 * 1024;
    const std::string src = tree.SparseFile("src/big.bin", 5 * kChunk + 100, 'z');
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
    const std::string src = tree.SparseFile("src/a.txt", 8 * kChunk, 'z');
    for (bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing" : "new target in new folders");
        tree.Dir("dst");
        const std::string dst = replacing ? OldTarget() : tree.Path("dst/new/deeper/a.txt");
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
        fs::remove_all(tree.Path("dst"));
    }
}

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
    const std::string src = Source();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.step) << " " << c.error);
        tree.Dir("dst");
        const std::string dst = c.newFolders ? tree.Path("dst/new/a.txt") : OldTarget();
        const auto before = Snapshot(tree.Path("dst"));
        TCopyOptions options;
        options.FaultHook = [&](TFileOpStep step) { return step == c.step ? c.error : 0; };
        const TFileOpResult r = CopyOneFile(src, dst, options);
        ExpectFailure(r, c.step, c.error);
        EXPECT_NE(r.Reason.find(platform::ErrorText(c.error)), std::string::npos) << r.Reason;
        EXPECT_EQ(Snapshot(tree.Path("dst")), before);
        fs::remove_all(tree.Path("dst"));
    }
}

TEST_F(FileOps, FullFileSystemLeavesTheTargetAsItWas) {
    const std::string small = tree.Dir("dst");
    TSmallFileSystem mount(small);
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << platform::ErrorText(errno);
    const std::string dst = OldTarget();
    const std::string src = tree.SparseFile("src/big.bin", 1 << 20, 'z');
    ExpectFailure(CopyOneFile(src, dst), TFileOpStep::CopyData, ENOSPC);
    ExpectOldTargetKept(dst);
}

TEST_F(FileOps, BadSourcesAndTargetsAreRefusedAndChangeNothing) {
    Source();
    tree.File("dst/folder.txt/inside.txt", "kept");
    tree.File("dst/plain.txt", "kept");
    tree.Dir("src/folder");
    tree.Fifo("src/fifo");
    tree.Symlink(tree.Path("dst/folder.txt"), "dst/link-to-folder");
    tree.Symlink(tree.Path("gone"), "dst/dangling");
    struct Case {
        std::string source, target;
        TFileOpStep step;
        int error;
    } cases[] = {
        {"src/vanished.txt", "dst/vanished.txt", TFileOpStep::OpenSource, ENOENT},
        {"src/folder", "dst/folder", TFileOpStep::OpenSource, EISDIR},
        {"src/fifo", "dst/fifo", TFileOpStep::OpenSource, EINVAL},
        {"src/a.txt", "dst/folder.txt", TFileOpStep::CheckTarget, EISDIR},
        {"src/a.txt", "dst/link-to-folder", TFileOpStep::CheckTarget, EISDIR},
        {"src/a.txt", "dst/plain.txt/a.txt", TFileOpStep::CreateFolder, ENOTDIR},
        {"src/a.txt", "dst/dangling/a.txt", TFileOpStep::CreateFolder, ENOTDIR},
        {"src/a.txt", "dst/plain.txt/sub/a.txt", TFileOpStep::CreateFolder, ENOTDIR},
        {"src/a.txt", "dst/", TFileOpStep::CheckPaths, EINVAL},
        {"src/a.txt", std::string("dst/a.txt\0.bak", 14), TFileOpStep::CheckPaths, EINVAL},
        {"src/a.txt", "dst/" + std::string(256, 'n'), TFileOpStep::CheckPaths, ENAMETOOLONG},
    };
    const auto before = Snapshot(tree.Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ExpectFailure(CopyOneFile(tree.Path(c.source), tree.Path(c.target)), c.step, c.error);
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
}

TEST_F(FileOps, FolderWithoutWritePermissionRefusesCopyAndDelete) {
    const std::string src = Source();
    const std::string dst = OldTarget();
    tree.Chmod("dst", 0555);
    TWithoutPermissionOverride asUser;
    if (::faccessat(AT_FDCWD, tree.Path("dst").c_str(), W_OK, AT_EACCESS) == 0)
        GTEST_SKIP() << "permission bits are not enforced";

    const auto before = Snapshot(tree.Root());
    ExpectFailure(CopyOneFile(src, dst), TFileOpStep::CreateTemp, EACCES);
    ExpectFailure(CopyOneFile(src, tree.Path("dst/sub/a.txt")), TFileOpStep::CreateFolder, EACCES);
    ExpectFailure(DeleteOneFile(dst), TFileOpStep::Delete, EACCES);
    EXPECT_EQ(Snapshot(tree.Root()), before);
}

TEST_F(FileOps, DeleteRemovesExactlyOneFileAndRemoveFolderOnlyAnEmptyOne) {
    tree.File("d/file.txt", "x");
    tree.File("d/linked.txt", "the file a link names");
    tree.Symlink(tree.Path("d/linked.txt"), "d/link");
    tree.Dir("d/sub");
    tree.File("full/keep.txt", "x");
    tree.Dir("empty");

    EXPECT_TRUE(DeleteOneFile(tree.Path("d/file.txt")).Ok());
    EXPECT_TRUE(DeleteOneFile(tree.Path("d/link")).Ok());
    ExpectFailure(DeleteOneFile(tree.Path("d/file.txt")), TFileOpStep::Delete, ENOENT);
    ExpectFailure(DeleteOneFile(tree.Path("d/sub")), TFileOpStep::Delete, EISDIR);
    EXPECT_EQ(Names(tree.Path("d")), (std::vector<std::string>{"linked.txt", "sub"}));

    EXPECT_TRUE(platform::RemoveFolder(tree.Path("empty")).Ok());
    ExpectFailure(platform::RemoveFolder(tree.Path("full")), TFileOpStep::RemoveFolder, ENOTEMPTY);
    EXPECT_EQ(Names(tree.Root()), (std::vector<std::string>{"d", "full"}));
}

} // namespace
