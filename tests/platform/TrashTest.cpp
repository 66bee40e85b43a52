#include "platform/Trash.h"

#include "platform/FileOps.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include "support/AsUser.h"
#include "support/Process.h"

#include <ctime>
#include <regex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace fs = std::filesystem;
using platform::TFileOpResult;
using platform::TFileOpStatus;
using platform::TFileOpStep;
using platform::TrashOneFile;
using platform::TTrashOptions;
using platform::TTreePath;

namespace {

std::string ReadAll(const NativeString& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const NativeString& path) {
    std::error_code ec;
    return fs::symlink_status(fs::path(path), ec).type() != fs::file_type::not_found;
}

void ExpectFailure(const TFileOpResult& r, TFileOpStep step, int error, const std::string& inReason = {}) {
    EXPECT_EQ(r.Status, TFileOpStatus::Failed);
    EXPECT_EQ(r.Step, step) << r.Reason;
    EXPECT_EQ(r.Error, error) << r.Reason;
    EXPECT_NE(r.Reason.find("to the trash"), std::string::npos) << r.Reason;
    EXPECT_NE(r.Reason.find(inReason), std::string::npos) << r.Reason;
}

// The original path that a .trashinfo text records, decoded.
std::string RecordedPath(const std::string& info) {
    const auto at = info.find("\nPath=");
    if (at == std::string::npos) return "<no Path>";
    const std::string coded = info.substr(at + 6, info.find('\n', at + 6) - at - 6);
    std::string out;
    for (std::size_t i = 0; i < coded.size(); ++i) {
        if (coded[i] == '%' && i + 2 < coded.size()) {
            out.push_back(static_cast<char>(std::stoi(coded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(coded[i]);
        }
    }
    return out;
}

#ifndef _WIN32

// An environment variable set for the object's life, restored after.
class TEnvVar {
  public:
    TEnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) before_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvVar() {
        if (before_) ::setenv(name_, before_->c_str(), 1);
        else ::unsetenv(name_);
    }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};

// A tmpfs mounted on a folder of the tree (or a bind mount of another folder), unmounted at
// the end.
class TMount {
  public:
    explicit TMount(const std::string& at, const char* size = "size=4m", const std::string& bindFrom = {})
        : at_(at) {
        mounted_ = bindFrom.empty()
                       ? ::mount("twinfold-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size) == 0
                       : ::mount(bindFrom.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~TMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TMount(const TMount&) = delete;
    TMount& operator=(const TMount&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    std::string at_;
    bool mounted_ = false;
};

// The text written to the record is plain ASCII of the three lines the trash knows.
void ExpectWellFormed(const std::string& info) {
    static const std::regex form("\\[Trash Info\\]\nPath=[A-Za-z0-9/%._~-]+\n"
                                 "DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    EXPECT_TRUE(std::regex_match(info, form)) << info;
}

// Whether a case may hand a folder to another user: only root can (an ordinary user skips it).
bool SkipsHandingOver(const char* what) {
    return std::string_view(what).find("another user") != std::string_view::npos && ::geteuid() != 0;
}

unsigned ModeOf(const NativeString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Real folders in a temporary home: the data folder (XDG_DATA_HOME) and the trees of files.
class Trash : public ::testing::Test {
  protected:
    TempTree tree;
    TEnvVar data{"XDG_DATA_HOME", tree.Path("home/data")};
    const std::string homeTrash = tree.Path("home/data/Trash");

    TFileOpResult TrashFile(const std::string& rel, const TTrashOptions& options = {}) {
        return TrashOneFile(TTreePath{tree.Path("tree"), tree.Path("tree/" + rel)}, options);
    }
    struct TUnusable {
        const char* what;
        void (*make)(TempTree&);
        int error;
        const char* reason;
    };
    // Each case made afresh in the folder `area` (emptied first): the file `kept.txt` of the
    // tree `root` is not trashed, for the reason given, and nothing moves.
    void ExpectEachRefused(const std::vector<TUnusable>& cases, const std::string& area, const std::string& root) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            if (SkipsHandingOver(c.what)) continue;
            for (const auto& e : fs::directory_iterator(tree.Dir(area))) fs::remove_all(e.path());
            fs::remove_all(tree.Path("elsewhere"));
            c.make(tree);
            tree.File(root + "/kept.txt", "kept");
            const auto before = Names();
            ExpectFailure(TrashOneFile(TTreePath{tree.Path(root), tree.Path(root + "/kept.txt")}),
                          TFileOpStep::TrashFolder, c.error, c.reason);
            EXPECT_EQ(Names(), before);
        }
    }
    // Everything below the tree's root, for showing that a refused call moved nothing.
    std::set<std::string> Names() const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(tree.Root()))
            out.insert(e.path().string() + (e.is_symlink() ? "@" : ""));
        return out;
    }
};

TEST_F(Trash, FileEndsInTheHomeTrashWithItsOriginalPathRecorded) {
    struct Case {
        std::string rel;
        bool link = false;
    } cases[] = {
        {"photos/2024/beach.jpg"},
        {"top level.txt"},
        {"odd/100% done & more=+;#?.txt"},
        {"odd/line\nbreak.txt"},
        {"odd/caf\xe9-latin1.txt"},
        {"odd/\xff\xfe-not-utf8"},
        {"odd/.hidden"},
        {"links/to-beach.jpg", true},
    };
    tree.File("tree/link-target.txt", "the file a link names");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const std::string original = tree.Path("tree/" + c.rel);
        if (c.link)
            tree.Symlink(tree.Path("tree/link-target.txt"), "tree/" + c.rel);
        else
            tree.File("tree/" + c.rel, "contents of " + c.rel);
        const TFileOpResult r = TrashFile(c.rel);
        ASSERT_TRUE(r.Ok()) << r.Reason;
        const std::string name = fs::path(original).filename().string();
        EXPECT_FALSE(Exists(original));
        const std::string inTrash = homeTrash + "/files/" + name;
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(inTrash));
            EXPECT_EQ(ReadAll(tree.Path("tree/link-target.txt")), "the file a link names");
        } else {
            EXPECT_EQ(ReadAll(inTrash), "contents of " + c.rel);
        }
        const std::string info = ReadAll(homeTrash + "/info/" + name + ".trashinfo");
        ExpectWellFormed(info);
        EXPECT_EQ(RecordedPath(info), original);
    }
    // Made for the first file, for the user alone.
    for (const char* folder : {"", "/info", "/files"}) EXPECT_EQ(ModeOf(homeTrash + folder), 0700u) << folder;
}

TEST_F(Trash, DeletionDateIsTheLocalTimeOfTheTrashing) {
    struct TZone : TEnvVar {
        TZone() : TEnvVar("TZ", "Europe/Berlin") { ::tzset(); }
        ~TZone() { ::tzset(); }
    } zone;
    tree.File("tree/a.txt", "a");
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(TrashFile("a.txt").Ok());
    const std::time_t after = std::time(nullptr);
    const std::string info = ReadAll(homeTrash + "/info/a.txt.trashinfo");
    std::tm local {};
    const auto at = info.find("DeletionDate=");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(::strptime(info.c_str() + at + 13, "%Y-%m-%dT%H:%M:%S", &local), nullptr) << info;
    local.tm_isdst = -1;
    const std::time_t recorded = std::mktime(&local);
    EXPECT_GE(recorded, before - 1);
    EXPECT_LE(recorded, after);
}

TEST_F(Trash, NamesTakenInTheTrashGiveNewUniqueNames) {
    tree.File("tree/one/report.txt", "first");
    tree.File("tree/two/report.txt", "second");
    tree.File("tree/three/report.txt", "third");
    tree.File("tree/four/report.txt", "fourth");
    ASSERT_TRUE(TrashFile("one/report.txt").Ok());
    ASSERT_TRUE(TrashFile("two/report.txt").Ok());
    // A file left in files/ without its record, and a record without its file: neither is replaced.
    tree.File("home/data/Trash/files/report.txt.3", "left without record");
    tree.File("home/data/Trash/info/report.txt.4.trashinfo", "[Trash Info]\nPath=/elsewhere\n");
    ASSERT_TRUE(TrashFile("three/report.txt").Ok());
    ASSERT_TRUE(TrashFile("four/report.txt").Ok());
    EXPECT_EQ(ReadAll(homeTrash + "/files/report.txt.3"), "left without record");
    EXPECT_EQ(ReadAll(homeTrash + "/info/report.txt.4.trashinfo"), "[Trash Info]\nPath=/elsewhere\n");
    // name in files/ -> its contents, and the folder its record names
    std::map<std::string, std::pair<std::string, std::string>> found;
    for (const auto& e : fs::directory_iterator(homeTrash + "/files")) {
        const std::string name = e.path().filename().string();
        const NativeString info = homeTrash + "/info/" + name + ".trashinfo";
        found[name] = {ReadAll(e.path().string()), Exists(info) ? RecordedPath(ReadAll(info)) : "<none>"};
    }
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"report.txt", {"first", tree.Path("tree/one/report.txt")}},
        {"report.txt.2", {"second", tree.Path("tree/two/report.txt")}},
        {"report.txt.3", {"left without record", "<none>"}},
        {"report.txt.5", {"third", tree.Path("tree/three/report.txt")}},
        {"report.txt.6", {"fourth", tree.Path("tree/four/report.txt")}},
    };
    EXPECT_EQ(found, expected);
}

TEST_F(Trash, UnusableHomeTrashLeavesTheFileWhereItIs) {
    ExpectEachRefused(
        {
            {"the trash is a link",
             [](TempTree& t) { t.Dir("elsewhere"), t.Symlink(t.Path("elsewhere"), "home/data/Trash"); }, ELOOP,
             "is a link"},
            {"files/ is a link",
             [](TempTree& t) {
                 t.Dir("elsewhere"), t.Dir("home/data/Trash/info");
                 t.Symlink(t.Path("elsewhere"), "home/data/Trash/files");
             },
             ELOOP, "is a link"},
            {"the trash belongs to another user",
             [](TempTree& t) { ::chown(t.Dir("home/data/Trash").c_str(), 65534, 65534); }, EPERM, "another user"},
            {"the trash is a file", [](TempTree& t) { t.File("home/data/Trash", "not a folder"); }, ENOTDIR,
             "not a folder"},
        },
        "home", "tree");
}

TEST_F(Trash, FailedRecordOrRenameLeavesTheFileAndNoRecord) {
    struct Case {
        TFileOpStep step;
        int error;
    } cases[] = {
        {TFileOpStep::TrashInfo, ENOSPC}, // a full disk while the record is written
        {TFileOpStep::TrashInfo, EIO},
        {TFileOpStep::Trash, EXDEV}, // never copied instead
        {TFileOpStep::Trash, EACCES},
        {TFileOpStep::TrashFolder, EACCES},
    };
    tree.File("tree/dir/kept.txt", "kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step) * 1000 + c.error);
        fs::remove_all(tree.Path("home"));
        if (c.step != TFileOpStep::TrashFolder) tree.Dir("home/data/Trash/info"), tree.Dir("home/data/Trash/files");
        const auto before = Names();
        TTrashOptions options;
        options.FaultHook = [&](TFileOpStep step) { return step == c.step ? c.error : 0; };
        ExpectFailure(TrashFile("dir/kept.txt", options), c.step, c.error);
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadAll(tree.Path("tree/dir/kept.txt")), "kept");
    }
    // Every call of the record's writing may fail: each leaves nothing behind.
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        fs::remove_all(tree.Path("home"));
        tree.Dir("home/data/Trash/info"), tree.Dir("home/data/Trash/files");
        const auto before = Names();
        int calls = 0;
        TTrashOptions options;
        options.FaultHook = [&](TFileOpStep step) { return step == TFileOpStep::TrashInfo && ++calls == failing ? ENOSPC : 0; };
        const TFileOpResult r = TrashFile("dir/kept.txt", options);
        if (r.Ok()) {
            EXPECT_GT(failing, 2); // the open and the write at least
            break;
        }
        ExpectFailure(r, TFileOpStep::TrashInfo, ENOSPC);
        EXPECT_EQ(Names(), before);
    }
}

TEST_F(Trash, FullFileSystemLeavesTheFileWhereItWas) {
    tree.Dir("small");
    TMount mount(tree.Path("small"), "size=64k");
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << platform::ErrorText(errno);
    TEnvVar onSmall("XDG_DATA_HOME", tree.Path("small/data"));
    tree.File("small/tree/first.txt", "first");
    tree.File("small/tree/second.txt", "second");
    auto trash = [&](const char* name) {
        return TrashOneFile(TTreePath{tree.Path("small/tree"), tree.Path("small/tree/") + name});
    };
    ASSERT_TRUE(trash("first.txt").Ok()); // the trash's folders exist
    {
        std::ofstream fill(tree.Path("small/filler"), std::ios::binary);
        const std::string block(4096, 'f');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {}
    }
    const auto infoBefore = std::distance(fs::directory_iterator(tree.Path("small/data/Trash/info")), {});
    ExpectFailure(trash("second.txt"), TFileOpStep::TrashInfo, ENOSPC);
    EXPECT_EQ(ReadAll(tree.Path("small/tree/second.txt")), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.Path("small/data/Trash/info")), {}), infoBefore);
    EXPECT_FALSE(Exists(tree.Path("small/data/Trash/files/second.txt")));
}

TEST_F(Trash, RefusedPathsMoveNothing) {
    tree.File("real/inside.txt", "outside the tree");
    tree.Symlink(tree.Path("real"), "tree/link-to-folder");
    tree.File("tree/folder/file.txt", "f");
    tree.Fifo("tree/fifo");
    struct Case {
        std::string rel;
        TFileOpStep step;
        int error;
    } cases[] = {
        {"link-to-folder/inside.txt", TFileOpStep::ResolvePath, ELOOP},
        {"folder", TFileOpStep::Trash, EISDIR},
        {"fifo", TFileOpStep::Trash, EINVAL},
        {"gone.txt", TFileOpStep::Trash, ENOENT},
    };
    const auto before = Names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const TFileOpResult r = TrashFile(c.rel);
        EXPECT_EQ(r.Status, TFileOpStatus::Failed);
        EXPECT_EQ(r.Step, c.step) << r.Reason;
        EXPECT_EQ(r.Error, c.error) << r.Reason;
        EXPECT_EQ(Names(), before);
    }
    EXPECT_FALSE(Exists(homeTrash + "/files"));
}

TEST_F(Trash, RunWithOneCacheTrashesFolderByFolder) {
    std::vector<std::string> rels;
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i) rels.push_back("f" + std::to_string(f) + "/file" + std::to_string(i) + ".txt");
    for (const auto& rel : rels) tree.File("tree/" + rel, rel);
    platform::TFolderCache cache;
    TTrashOptions options;
    options.Folders = &cache;
    for (const auto& rel : rels) {
        ASSERT_TRUE(TrashFile(rel, options).Ok()) << rel;
        // The trash emptied in the middle of the run is made again.
        if (rel == "f1/file1.txt") fs::remove_all(homeTrash);
    }
    for (const auto& rel : rels) EXPECT_FALSE(Exists(tree.Path("tree/" + rel))) << rel;
    const std::map<std::string, std::string> expected = {
        {"file0.txt", "f2/file0.txt"},   {"file1.txt", "f2/file1.txt"}, {"file2.txt", "f1/file2.txt"},
        {"file2.txt.2", "f2/file2.txt"}, {"file3.txt", "f1/file3.txt"}, {"file3.txt.2", "f2/file3.txt"},
    };
    std::map<std::string, std::string> found;
    for (const auto& e : fs::directory_iterator(homeTrash + "/files")) {
        const std::string name = e.path().filename().string();
        found[name] = ReadAll(e.path().string());
        EXPECT_EQ(RecordedPath(ReadAll(homeTrash + "/info/" + name + ".trashinfo")), tree.Path("tree/" + found[name]));
    }
    EXPECT_EQ(found, expected);
}

TEST_F(Trash, RestoredByGio) {
    tree.File("tree/docs/letter\nto me.txt", "dear me");
    ASSERT_TRUE(TrashFile("docs/letter\nto me.txt").Ok());
    TempTree scratch;
    const TRunResult list = RunProgram("gio", {"trash", "--list"}, scratch, 60000);
    if (list.Status != 0)
        GTEST_SKIP() << "gio cannot list the trash here (not installed, or no trash backend): " << list.Out
                     << list.Err;
    const TRunResult r = RunProgram("gio", {"trash", "--restore", "trash:///letter%0Ato%20me.txt"}, scratch, 60000);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadAll(tree.Path("tree/docs/letter\nto me.txt")), "dear me");
}

// A second file system, mounted for the test, whose top folder holds the trash.
class TopTrash : public Trash {
  protected:
    void SetUp() override {
        tree.Dir("mnt");
        mount_.emplace(tree.Path("mnt"));
        if (!mount_->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << platform::ErrorText(errno);
    }
    TFileOpResult TrashOnMount(const std::string& rel, const std::string& root = "mnt/tree") {
        return TrashOneFile(TTreePath{tree.Path(root), tree.Path(root + "/" + rel)});
    }
    const std::string uid = std::to_string(::geteuid());
    std::optional<TMount> mount_;
};

TEST_F(TopTrash, FileEndsInTheTrashAtTheTopOfItsFileSystem) {
    struct Case {
        const char* what;
        void (*make)(TempTree&);
        std::string trash; // below mnt/
    } cases[] = {
        {"no trash yet", [](TempTree&) {}, ".Trash-" + uid},
        {"a shared trash with the sticky bit",
         [](TempTree& t) { t.Dir("mnt/.Trash"), t.Chmod("mnt/.Trash", 01777); }, ".Trash/" + uid},
        {"a shared trash with the user's folder",
         [](TempTree& t) { t.Dir("mnt/.Trash/" + std::to_string(::geteuid())), t.Chmod("mnt/.Trash", 01777); },
         ".Trash/" + uid},
        {"a shared trash without the sticky bit", [](TempTree& t) { t.Dir("mnt/.Trash"), t.Chmod("mnt/.Trash", 0777); },
         ".Trash-" + uid},
        {"a shared trash that is a link",
         [](TempTree& t) { t.Dir("mnt/sticky"), t.Chmod("mnt/sticky", 01777), t.Symlink(t.Path("mnt/sticky"), "mnt/.Trash"); },
         ".Trash-" + uid},
        {"the user's folder in the shared trash is a link",
         [](TempTree& t) {
             t.Dir("mnt/.Trash"), t.Chmod("mnt/.Trash", 01777), t.Dir("mnt/mine");
             t.Symlink(t.Path("mnt/mine"), "mnt/.Trash/" + std::to_string(::geteuid()));
         },
         ".Trash-" + uid},
        {"the user's folder in the shared trash belongs to another user",
         [](TempTree& t) {
             t.Dir("mnt/.Trash"), t.Chmod("mnt/.Trash", 01777);
             ::chown(t.Dir("mnt/.Trash/" + std::to_string(::geteuid())).c_str(), 65534, 65534);
         },
         ".Trash-" + uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (SkipsHandingOver(c.what)) continue;
        for (const auto& e : fs::directory_iterator(tree.Path("mnt"))) fs::remove_all(e.path());
        c.make(tree);
        tree.File("mnt/tree/sub/name with\nnewline\xe9.txt", c.what);
        const TFileOpResult r = TrashOnMount("sub/name with\nnewline\xe9.txt");
        ASSERT_TRUE(r.Ok()) << r.Reason;
        const std::string trash = tree.Path("mnt/" + c.trash);
        EXPECT_EQ(ReadAll(trash + "/files/name with\nnewline\xe9.txt"), c.what);
        const std::string info = ReadAll(trash + "/info/name with\nnewline\xe9.txt.trashinfo");
        ExpectWellFormed(info);
        EXPECT_EQ(RecordedPath(info), "tree/sub/name with\nnewline\xe9.txt"); // relative to the top folder
        for (const char* folder : {"/info", "/files"}) EXPECT_EQ(ModeOf(trash + folder), 0700u) << folder;
        if (c.trash == ".Trash-" + uid) {
            EXPECT_EQ(ModeOf(trash), 0700u);
        }
        EXPECT_FALSE(Exists(homeTrash));
    }
}

TEST_F(TopTrash, UnusableTopTrashLeavesTheFileWhereItIs) {
    ExpectEachRefused(
        {
            {"the user's trash is a link",
             [](TempTree& t) {
                 t.Dir("mnt/mine"), t.Symlink(t.Path("mnt/mine"), "mnt/.Trash-" + std::to_string(::geteuid()));
             },
             ELOOP, "is a link"},
            {"the user's trash belongs to another user",
             [](TempTree& t) { ::chown(t.Dir("mnt/.Trash-" + std::to_string(::geteuid())).c_str(), 65534, 65534); },
             EPERM, "another user"},
            {"info/ is a link",
             [](TempTree& t) {
                 const std::string own = "mnt/.Trash-" + std::to_string(::geteuid());
                 t.Dir("mnt/mine"), t.Dir(own + "/files"), t.Symlink(t.Path("mnt/mine"), own + "/info");
             },
             ELOOP, "is a link"},
        },
        "mnt", "mnt/tree");
}

TEST_F(TopTrash, HomeTrashLinkedToAnotherFileSystemIsNotUsed) {
    // The link decides for the files of the home's file system, not the file system it names.
    tree.Symlink(tree.Path("mnt"), "home/data/Trash");
    tree.File("tree/kept.txt", "kept");
    const auto before = Names();
    ExpectFailure(TrashFile("kept.txt"), TFileOpStep::TrashFolder, ELOOP, "is a link");
    EXPECT_EQ(Names(), before);
}

TEST_F(TopTrash, TopFolderWithoutWritePermissionIsAClearFailure) {
    tree.File("mnt/tree/kept.txt", "kept");
    tree.Chmod("mnt", 0555);
    TAsOrdinaryUser asUser;
    if (::faccessat(AT_FDCWD, tree.Path("mnt").c_str(), W_OK, AT_EACCESS) == 0)
        GTEST_SKIP() << "permission bits are not enforced";
    const auto before = Names();
    ExpectFailure(TrashOnMount("kept.txt"), TFileOpStep::TrashFolder, EACCES, "cannot be made");
    EXPECT_EQ(Names(), before);
}

TEST_F(TopTrash, BindMountOfTheHomeFileSystemIsAClearFailure) {
    // The home data folder on the mounted file system, a file reached through a bind mount of it.
    TEnvVar onMount("XDG_DATA_HOME", tree.Path("mnt/data"));
    tree.File("mnt/tree/kept.txt", "kept");
    tree.Dir("bound");
    TMount bind(tree.Path("bound"), nullptr, tree.Path("mnt/tree"));
    if (!bind.Mounted()) GTEST_SKIP() << "cannot bind-mount here: " << platform::ErrorText(errno);
    ExpectFailure(TrashOnMount("kept.txt", "bound"), TFileOpStep::Trash, EXDEV, "never copied");
    EXPECT_EQ(ReadAll(tree.Path("mnt/tree/kept.txt")), "kept");
    EXPECT_TRUE(fs::is_empty(tree.Path("mnt/data/Trash/info")));
    EXPECT_TRUE(fs::is_empty(tree.Path("mnt/data/Trash/files")));
}

#endif

#ifdef _WIN32

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Under Wine the Recycle Bin is the freedesktop trash of the Unix user, below XDG_DATA_HOME
// as the test run sets it; without it the cases are skipped, so that the user's own trash
// stays as it is. The folder as a Windows path (Wine's drive Z: is the Unix root).
std::optional<std::wstring> WineTrashFolder() {
    wchar_t buf[4096] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"XDG_DATA_HOME", buf, 4096);
    if (n == 0 || n >= 4096 || buf[0] != L'/') return std::nullopt;
    std::wstring path = L"Z:" + std::wstring(buf, n) + L"/Trash";
    for (auto& ch : path)
        if (ch == L'/') ch = L'\\';
    return path;
}

class TrashWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (UnderWine() && !WineTrashFolder())
            GTEST_SKIP() << "under Wine the Recycle Bin is the Unix user's trash: set XDG_DATA_HOME to a "
                            "temporary folder to run this";
    }
    TempTree tree;
};

TEST_F(TrashWindows, FileGoesToTheRecycleBin) {
    tree.File("tree/sub/report 2024.txt", "contents");
    const TFileOpResult r = TrashOneFile({tree.Path("tree"), tree.Path("tree/sub/report 2024.txt")});
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_FALSE(Exists(tree.Path("tree/sub/report 2024.txt")));
    EXPECT_TRUE(Exists(tree.Path("tree/sub")));
    if (const auto trash = WineTrashFolder(); UnderWine() && trash) {
        EXPECT_EQ(ReadAll(*trash + L"\\files\\report 2024.txt"), "contents");
        EXPECT_TRUE(Exists(*trash + L"\\info\\report 2024.txt.trashinfo"));
    }
}

TEST_F(TrashWindows, RefusedPathsMoveNothing) {
    tree.File("tree/folder/file.txt", "f");
    tree.File("tree/kept.txt", "kept");
    TTrashOptions failing;
    failing.FaultHook = [](TFileOpStep step) { return step == TFileOpStep::Trash ? EACCES : 0; };
    struct Case {
        std::string rel;
        TTrashOptions options;
        int error;
    } cases[] = {
        {"folder", {}, EISDIR},
        {"gone.txt", {}, ENOENT},
        {"kept.txt", failing, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        ExpectFailure(TrashOneFile({tree.Path("tree"), tree.Path("tree/" + c.rel)}, c.options), TFileOpStep::Trash,
                      c.error);
    }
    EXPECT_EQ(ReadAll(tree.Path("tree/kept.txt")), "kept");
    EXPECT_EQ(ReadAll(tree.Path("tree/folder/file.txt")), "f");
}

// What the Recycle Bin holds under `name` (Wine: the Unix user's trash): its content and the
// path its record names, as a Windows path; nothing where it holds no such file, or on Windows
// itself, whose Recycle Bin the cases do not look into.
struct TRecycled {
    std::string Content;
    std::wstring RecordedPath;
};
std::optional<TRecycled> RecycledAs(const std::wstring& name) {
    const auto trash = WineTrashFolder();
    if (!UnderWine() || !trash || !Exists(*trash + L"\\files\\" + name)) return std::nullopt;
    const std::string record = RecordedPath(ReadAll(*trash + L"\\info\\" + name + L".trashinfo"));
    std::wstring recorded = L"Z:";
    for (const char ch : record)
        recorded.push_back(ch == '/' ? L'\\' : static_cast<wchar_t>(ch));
    return TRecycled{ReadAll(*trash + L"\\files\\" + name), recorded};
}

// The Unix path that Wine gives a Windows path, as a Windows path of its drive Z:, to compare
// with a record; the path itself elsewhere.
std::wstring AsRecorded(const std::wstring& path) {
    using TUnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<TUnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName != nullptr ? unixName(path.c_str()) : nullptr;
    if (name == nullptr) return path;
    std::wstring out = L"Z:";
    for (const char* c = name; *c != 0; ++c)
        out.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// What the scan saw of the file at `path`.
platform::TSeenFile SeenOf(const std::wstring& path) {
    platform::TFindData seen;
    if (!platform::FindFile(path, seen)) ADD_FAILURE() << "no file to look at";
    return {platform::TSeenFile::TKind::File, seen.Size, seen.WriteTime};
}

std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().native());
    return out;
}

// A copy over an existing file sends the version it replaces to the Recycle Bin, recorded under
// the target's path, and the new version takes the name; a read-only old version and one that
// is not checked against the scan go the same way. Without ReplacedToTrash the old version is
// replaced in one step and the Recycle Bin gets nothing.
TEST_F(TrashWindows, ACopyPutsTheVersionItReplacesInTheRecycleBinUnderTheTargetsPath) {
    const struct {
        const wchar_t* name;
        bool checked, readOnly, toTrash;
    } cases[] = {{L"as seen.txt", true, false, true},
                 {L"read-only.txt", true, true, true},
                 {L"unchecked.txt", false, false, true},
                 {L"for good.txt", true, false, false}};
    const std::wstring src = tree.File("src/new.txt", "new contents");
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::wstring target = tree.Path("dst") + L"\\" + c.name;
        tree.File("dst/" + Utf8(c.name), "old contents", 1'600'000'000);
        if (c.readOnly) tree.SetAttributes("dst/" + Utf8(c.name), FILE_ATTRIBUTE_READONLY);
        platform::TCopyOptions options;
        if (c.checked) options.Replaced = SeenOf(target);
        options.ReplacedToTrash = c.toTrash;
        const TFileOpResult r =
            platform::CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), target}, options);
        ASSERT_TRUE(r.Ok()) << r.Reason;
        EXPECT_EQ(ReadAll(target), "new contents");
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::wstring>{c.name});
        const std::optional<TRecycled> recycled = RecycledAs(c.name);
        if (UnderWine() && c.toTrash) {
            ASSERT_TRUE(recycled);
            EXPECT_EQ(recycled->Content, "old contents");
            EXPECT_EQ(recycled->RecordedPath, AsRecorded(target));
        } else {
            EXPECT_FALSE(recycled);
        }
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(target);
    }
}

// The old version stays at its name, and no temporary file is left, where it was edited after
// the scan (before the copy began, or while the copy was made) or where the Recycle Bin cannot
// take it: it is never deleted for good instead.
TEST_F(TrashWindows, AReplacedVersionThatChangedOrCannotBeRecycledStays) {
    enum class TWhen { BeforeTheCopy, WhileCopying, Never };
    const struct {
        const wchar_t* name;
        TWhen edited;
        int recycleError; // the Recycle Bin refuses the file
        TFileOpStep step;
        int error;
    } cases[] = {
        {L"edited first.txt", TWhen::BeforeTheCopy, 0, TFileOpStep::CheckTarget,
         platform::kChangedSinceScanError},
        {L"edited meanwhile.txt", TWhen::WhileCopying, 0, TFileOpStep::CheckTarget,
         platform::kChangedSinceScanError},
        {L"refused.txt", TWhen::Never, EXDEV, TFileOpStep::Trash, EXDEV},
    };
    const std::wstring src = tree.File("src/new.txt", "new contents");
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::string rel = "dst/" + Utf8(c.name);
        const std::wstring target = tree.File(rel, "old contents", 1'600'000'000);
        platform::TCopyOptions options;
        options.Replaced = SeenOf(target);
        options.ReplacedToTrash = true;
        const std::string expected =
            c.edited == TWhen::Never ? "old contents" : "old contents edited";
        auto edit = [&] {
            tree.File(rel, expected);
            tree.SetTime(rel, 1'600'000'000);
        };
        if (c.edited == TWhen::BeforeTheCopy) edit();
        options.FaultHook = [&](TFileOpStep step) {
            if (step == TFileOpStep::Flush && c.edited == TWhen::WhileCopying) edit();
            return step == TFileOpStep::Trash ? c.recycleError : 0;
        };
        const TFileOpResult r =
            platform::CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), target}, options);
        EXPECT_EQ(r.Status, TFileOpStatus::Failed);
        EXPECT_EQ(r.Step, c.step) << r.Reason;
        EXPECT_EQ(r.Error, c.error) << r.Reason;
        if (c.edited != TWhen::Never) {
            EXPECT_NE(r.Reason.find(platform::kChangedSinceScan), std::string::npos) << r.Reason;
        }
        EXPECT_EQ(ReadAll(target), expected);
        EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::wstring>{c.name});
        EXPECT_FALSE(RecycledAs(c.name));
        fs::remove(target);
    }
}

// Once the old version is in the Recycle Bin, a last move that fails (a file took the name
// meanwhile, or the move itself fails) fails the step with a reason that says where the old
// version is; the file that took the name stays, and the temporary file goes.
TEST_F(TrashWindows, ALastMoveThatFailsAfterTheRecycleSaysWhereTheOldVersionIs) {
    const struct {
        const wchar_t* name;
        bool nameTaken; // else the move fails by itself
        int error;
    } cases[] = {{L"taken.txt", true, EEXIST}, {L"failing.txt", false, EIO}};
    const std::wstring src = tree.File("src/new.txt", "new contents");
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::string rel = "dst/" + Utf8(c.name);
        const std::wstring target = tree.File(rel, "old contents", 1'600'000'000);
        platform::TCopyOptions options;
        options.Replaced = SeenOf(target);
        options.ReplacedToTrash = true;
        options.FaultHook = [&](TFileOpStep step) {
            if (step != TFileOpStep::Rename) return 0;
            if (!c.nameTaken) return EIO;
            tree.File(rel, "came meanwhile");
            return 0;
        };
        const TFileOpResult r =
            platform::CopyOneFile({tree.Path("src"), src}, {tree.Path("dst"), target}, options);
        EXPECT_EQ(r.Status, TFileOpStatus::Failed);
        EXPECT_EQ(r.Step, TFileOpStep::Rename) << r.Reason;
        EXPECT_EQ(r.Error, c.error) << r.Reason;
        EXPECT_NE(r.Reason.find("the old version is in the Recycle Bin"), std::string::npos)
            << r.Reason;
        if (c.nameTaken) {
            EXPECT_EQ(ReadAll(target), "came meanwhile");
            EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::wstring>{c.name});
        } else {
            EXPECT_TRUE(Names(tree.Path("dst")).empty());
        }
        if (UnderWine() && WineTrashFolder()) {
            const std::optional<TRecycled> recycled = RecycledAs(c.name);
            ASSERT_TRUE(recycled);
            EXPECT_EQ(recycled->Content, "old contents");
        }
        fs::remove(target);
    }
}

TEST_F(TrashWindows, AFolderLinkOnTheWayIsRefused) {
    tree.File("outside/o1", "outside");
    tree.Dir("tree");
    if (const std::string whyNot = tree.FolderLink(tree.Path("outside"), "tree/linkdir"); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const TFileOpResult r = TrashOneFile({tree.Path("tree"), tree.Path("tree/linkdir/o1")});
    ExpectFailure(r, TFileOpStep::ResolvePath, ELOOP);
    EXPECT_EQ(ReadAll(tree.Path("outside/o1")), "outside");
}

#endif

} // namespace
