/*
 * Exercises the file-backed settings store: sharing one hive between stores, batching, reparsing,
 * recovery from damaged files, links, leftover temporary files and places that refuse writes. The
 * tests change settings through the RegRead and RegWrite functions on a TSettingsStore and then
 * check the hive file itself with StoredValue or HiveOf, so that a value held only in memory
 * cannot pass for a saved one. Failed writes surface as ERegistryError, while trouble met during
 * reads is kept in the store until TakeProblem hands it out, once. The last test covers how the
 * hive's path is chosen from environment values.
 */
#include "settings/RegistryUtils.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include "platform/FileOps.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::string_literals;
using TKind = ERegistryError::TKind;

// Gives the kind of the ERegistryError that the write throws, or nothing when it succeeds.
// Exceptions of other types pass through and fail the calling test.
std::optional<TKind> WriteErrorKind(const std::function<void()>& write) {
    try {
        write();
    } catch (const ERegistryError& e) {
        return e.Kind();
    }
    return std::nullopt;
}

using SettingsStoreTest = HiveFileTest;

// Two stores on one file stand in for two running copies. A save has to merge into what the file
// holds now; if it wrote back its own earlier view, the first store's LastDstPath would wipe out
// the second's LastSrcPath.
TEST_F(SettingsStoreTest, TwoRunningCopiesKeepEachOthersValues) {
    TSettingsStore first(file), second(file);
    RegWriteInt(first, "Presets\\Count", 1);
    EXPECT_EQ(RegReadInt(second, "Presets\\Count", 0), 1);

    RegWriteStr(second, "LastSrcPath", "/from/second");
    RegWriteStr(first, "LastDstPath", "/from/first");
    RegWriteInt(second, "Presets\\Count", 2);
    EXPECT_EQ(RegReadInt(first, "Presets\\Count", 0), 2); // the other copy's write is seen
    RegWriteInt(first, "Presets\\Count", 3);              // and the later write wins

    // A batch of one copy merges with what the other wrote while it was open.
    {
        // The first store writes WinTop while this batch is open, so the commit must not put back
        // the file as it was when the batch began.
        TSettingsBatch batch(second);
        RegWriteBool(second, "ShowTips", true);
        RegWriteBool(second, "Silent", false);
        RegWriteInt(first, "MainWindow\\WinTop", 40);
        batch.Commit();
    }
    EXPECT_EQ(StoredValue(file, "", "LastSrcPath"), TRegData("/from/second"s));
    EXPECT_EQ(StoredValue(file, "", "LastDstPath"), TRegData("/from/first"s));
    EXPECT_EQ(StoredValue(file, "Presets", "Count"), TRegData(3u));
    EXPECT_EQ(StoredValue(file, "MainWindow", "WinTop"), TRegData(40u));
    EXPECT_EQ(StoredValue(file, "", "ShowTips"), TRegData(1u));
    EXPECT_EQ(StoredValue(file, "", "Silent"), TRegData(0u));
    // Six names were written: Count, LastSrcPath, LastDstPath, WinTop, ShowTips and Silent. A
    // higher count would mean that an overwrite had added a second entry.
    EXPECT_EQ(HiveOf(file).ValueCount(), 6u);
}

// Each thread has its own store and its own names, a0 to a39 and b0 to b39, so no write
// legitimately replaces another. If reading, merging and replacing the file were not one exclusive
// step across stores, a save could drop what the other thread had just written, and fewer than 80
// values would remain.
TEST_F(SettingsStoreTest, WritersRacingOnOneFileLoseNothing) {
    constexpr int kEach = 40;
    TSettingsStore first(file), second(file);
    const auto writeMany = [](TSettingsStore& store, const char* prefix) {
        for (int i = 0; i < kEach; ++i)
            RegWriteInt(store, "Race\\"s + prefix + std::to_string(i), i);
    };
    // std::thread copies its arguments; std::ref passes the store itself, which the lambda takes
    // by non-const reference.
    std::thread a(writeMany, std::ref(first), "a");
    std::thread b(writeMany, std::ref(second), "b");
    a.join();
    b.join();
    const THive hive = HiveOf(file);
    EXPECT_EQ(hive.ValueCount(), 2u * kEach);
    for (int i = 0; i < kEach; ++i)
        for (const char* prefix : {"a", "b"}) {
            // A lost value comes back as null, so the pointer is tested before it is compared.
            const TRegData* found =
                hive.FindValue(kBaseKey + "\\Race"s, prefix + std::to_string(i));
            EXPECT_TRUE(found != nullptr && *found == TRegData(std::uint32_t(i))) << prefix << i;
        }
}

TEST_F(SettingsStoreTest, BatchWritesTheFileOnceAtItsEnd) {
    TSettingsStore store(file);
    {
        // The batch holds its changes in memory: until the outer commit the file does not exist at
        // all, which the access check below relies on.
        TSettingsBatch outer(store);
        for (int i = 1; i <= 3; ++i)
            RegWriteInt(store, "Presets\\000" + std::to_string(i) + "\\Threshold", i);
        {
            TSettingsBatch inner(store);
            // Caption is missing, so this read stores its default, and that write joins the batch
            // like the others. It is the fourth value counted after the outer commit, beside the
            // three Thresholds.
            EXPECT_EQ(RegReadStr(store, "Presets\\0001\\Caption", "New preset"), "New preset");
            inner.Commit(); // only the outermost batch writes
        }
        EXPECT_EQ(RegReadInt(store, "Presets\\0002\\Threshold", 0), 2); // reads see the batch
        EXPECT_EQ(::access(file.c_str(), F_OK), -1);
        outer.Commit();
    }
    EXPECT_EQ(HiveOf(file).ValueCount(), 4u);
    EXPECT_EQ(StoredValue(file, "Presets\\0001", "Caption"), TRegData("New preset"s));

    // A batch ended by its destructor writes as well.
    {
        TSettingsBatch batch(store);
        RegWriteInt(store, "Presets\\Count", 3);
    }
    EXPECT_EQ(StoredValue(file, "Presets", "Count"), TRegData(3u));
}

// LoadCount tells how often the store parsed the file. Fifty reads, a write and the read after it
// must cost the single parse of the first access.
TEST_F(SettingsStoreTest, FileIsParsedAgainOnlyWhenItChanged) {
    WriteBaseKey("\"Silent\"=dword:00000001\n");
    TSettingsStore store(file);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(RegReadBool(store, "Silent", false));
    RegWriteInt(store, "Presets\\Count", 5); // its own write needs no parse either
    EXPECT_EQ(RegReadInt(store, "Presets\\Count", 0), 5);
    EXPECT_EQ(store.LoadCount(), 1u);

    // Edited by hand in place: same inode, same size, another time.
    std::string text = ReadText(file);
    // Both texts are 14 characters long, so the size stays the same and cannot give the edit away.
    // Only Silent holds this number, as Count is 5.
    text.replace(text.find("dword:00000001"), 14, "dword:00000000");
    tree.File("registry.reg", text);
    // A time ten seconds ahead is sure to differ from the one the store last saw, even when the
    // whole test runs within one second.
    tree.SetTime("registry.reg", std::time(nullptr) + 10);
    // The default is the opposite of the edited value, so false can only come from the file. The
    // two reads after the edit share one new parse, which makes the load count 2.
    EXPECT_FALSE(RegReadBool(store, "Silent", true));
    EXPECT_EQ(RegReadInt(store, "Presets\\Count", 0), 5);
    EXPECT_EQ(store.LoadCount(), 2u);

    // Removed by hand: the store starts again from its defaults.
    ::unlink(file.c_str());
    // A removed file means that its values are gone: the 5 still known from before must not come
    // back. A file that turns unparsable is treated the other way, and the known values are kept.
    EXPECT_EQ(RegReadInt(store, "Presets\\Count", 0), 0);
}

// A value whose name holds a line break, written by another program: saves of other values
// keep its name, in this run and the next.
TEST_F(SettingsStoreTest, NamesWithLineBreaksSurviveSaves) {
    // The file spells the line break in two ways: the first name holds a real CR and LF inside its
    // quotes, the second the escapes \r and \n. Both must be read as names containing CR LF.
    WriteBaseKey("\"two\r\nlines\"=dword:00000002\n\"one\\r\\nline\"=\"text\"\n");
    // The first round shows that the handwritten spellings are understood; the second reads the
    // file as the first round's save left it, which shows that the saved spelling can be read
    // back.
    for (int run = 0; run < 2; ++run) {
        TSettingsStore store(file);
        RegWriteInt(store, "Presets\\Count", run);
        EXPECT_EQ(RegReadInt(store, "two\r\nlines", 0), 2);
        EXPECT_EQ(RegReadStr(store, "one\r\nline", ""), "text");
    }
    EXPECT_EQ(StoredValue(file, "", "two\r\nlines"), TRegData(2u));
    EXPECT_EQ(StoredValue(file, "", "one\r\nline"), TRegData("text"s));
    EXPECT_EQ(HiveOf(file).ValueCount(), 3u);
}

TEST_F(SettingsStoreTest, UnparsableFileIsKeptAsideAndReportedOnce) {
    const std::string garbage =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\n";
    tree.File("registry.reg", garbage);
    TSettingsStore store(file);
    // Nothing had been read before the parse failed, so the store starts empty and saves the
    // default 7 in a fresh file. The next read offers 8 and must still get 7.
    EXPECT_EQ(RegReadInt(store, "Presets\\Count", 7), 7);
    EXPECT_EQ(RegReadInt(store, "Presets\\Count", 8), 7);

    const std::optional<TSettingsProblem> problem = store.TakeProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Kind, TSettingsProblem::TKind::Unparsable);
    EXPECT_EQ(problem->File, file);
    // The file set aside keeps its exact bytes, so whatever the user had in it can still be
    // recovered by hand.
    EXPECT_EQ(ReadText(problem->KeptAs), garbage);
    EXPECT_NE(problem->Detail.find("line 3"), std::string::npos) << problem->Detail;
    EXPECT_NE(problem->Message().find(problem->KeptAs), std::string::npos);
    EXPECT_FALSE(store.TakeProblem());
    EXPECT_EQ(StoredValue(file, "Presets", "Count"), TRegData(7u));

    // Broken while the program runs: what it had read stays, and is written back at once.
    RegWriteStr(store, "LastSrcPath", "/data");
    tree.File("registry.reg", "not a registry file\n");
    tree.SetTime("registry.reg", std::time(nullptr) + 10);
    // A read alone has to notice the broken file and restore it from memory; no write follows
    // before the file is checked. The empty default would show if the known values had been
    // dropped.
    EXPECT_EQ(RegReadStr(store, "LastSrcPath", ""), "/data");
    ASSERT_TRUE(store.TakeProblem());
    EXPECT_EQ(StoredValue(file, "", "LastSrcPath"), TRegData("/data"s));
    EXPECT_EQ(StoredValue(file, "Presets", "Count"), TRegData(7u));
}

// Opening a FIFO for reading normally waits for a writer, so a store that simply opened the path
// would hang here. It must report the file as unreadable and leave it in place.
TEST_F(SettingsStoreTest, FileThatCannotBeReadIsNeverReplaced) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    TSettingsStore store(file);
    // A read still answers with its default when that default cannot be stored; only an explicit
    // write, as below, throws.
    EXPECT_EQ(RegReadStr(store, "\\Language", "English"), "English");
    const std::optional<TSettingsProblem> problem = store.TakeProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Kind, TSettingsProblem::TKind::Unreadable);
    EXPECT_FALSE(store.TakeProblem()); // the default it could not store is the same story

    EXPECT_EQ(WriteErrorKind([&] { RegWriteBool(store, "Silent", true); }), TKind::WriteFailed);
    struct stat st {};
    // A save that renamed a new file over the path would leave a regular file here instead of the
    // FIFO.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the text of the link as written, not resolved. With the error code overload a path that
// is no link gives an empty string instead of an exception, so a link replaced by a plain file
// shows up as a mismatch.
std::string LinkText(const std::string& link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

// A hive kept as a link, as dotfile managers keep ~/.config: every write goes through the link
// to the file it names in the end, the link stays as it was, and the lock and temporary files
// lie beside that file.
TEST(LinkedSettings, WritesGoThroughTheLinkAndTheLinkStays) {
    struct Case {
        const char* name;
        void (*make)(TempTree& tree); // makes config/registry.reg and what it leads to
        const char* target;           // the file written, in the tree
    };
    const Case cases[] = {
        {"an absolute link",
         [](TempTree& t) { t.Symlink(t.Path("dotfiles/registry.reg"), "config/registry.reg"); },
         "dotfiles/registry.reg"},
        {"a relative link",
         [](TempTree& t) { t.Symlink("../dotfiles/registry.reg", "config/registry.reg"); },
         "dotfiles/registry.reg"},
        {"a chain of links, relative to their own folders",
         [](TempTree& t) {
             // A relative link counts from the folder that holds it, not from the working
             // directory or the first link: the first step starts in config, the second in middle.
             t.Symlink("../middle/hive", "config/registry.reg");
             t.Symlink("../dotfiles/settings.reg", "middle/hive");
         },
         "dotfiles/settings.reg"},
        {"a link through a linked folder",
         [](TempTree& t) {
             // Here dotfiles is itself a link to a folder, so the hive and its lock end up in
             // store/deep.
             t.Symlink(t.Path("store/deep"), "dotfiles");
             t.Symlink("../dotfiles/registry.reg", "config/registry.reg");
         },
         "store/deep/registry.reg"},
    };
    // Without a hive the link dangles at first. The store must then create the file the link names
    // and not put a file in the place of the link.
    for (const bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", hive there" : ", no hive yet"));
            TempTree tree;
            tree.Dir("config");
            tree.Dir("middle");
            tree.Dir("store/deep");
            c.make(tree);
            // Comes after make, because one case creates dotfiles as a link, which could not be
            // done over an existing folder.
            if (!std::filesystem::exists(tree.Path("dotfiles"))) tree.Dir("dotfiles");
            const std::string file = tree.Path("config/registry.reg"), target = tree.Path(c.target);
            if (existing)
                tree.File(c.target,
                          std::string(kHiveHeader) + "[" + kBaseKey + "]\n\"Kept\"=\"yes\"\n");
            const std::string link = LinkText(file);
            {
                TSettingsStore store(file);
                RegWriteStr(store, "LastSrcPath", "/through/the/link");
                RegWriteInt(store, "Presets\\Count", 2);
            }
            EXPECT_EQ(LinkText(file), link);
            EXPECT_EQ(StoredValue(target, "", "LastSrcPath"), TRegData("/through/the/link"s));
            EXPECT_EQ(StoredValue(target, "Presets", "Count"), TRegData(2u));
            if (existing) {
                EXPECT_EQ(StoredValue(target, "", "Kept"), TRegData("yes"s));
            }
            // The link is alone in its folder: a lock or temporary file here would mean that the
            // store worked beside the link and not beside the target.
            EXPECT_EQ(NamesIn(tree.Path("config")), std::vector<std::string>{"registry.reg"});
            const std::string name = std::filesystem::path(target).filename().string();
            // The lock file stays after a save; the temporary file must be gone.
            EXPECT_EQ(NamesIn(std::filesystem::path(target).parent_path().string()),
                      (std::vector<std::string>{name, name + ".lock"}));
            // The next run reads it through the link.
            TSettingsStore next(file);
            EXPECT_EQ(RegReadStr(next, "LastSrcPath", ""), "/through/the/link");
        }
    }
}

TEST(LinkedSettings, ABrokenFileBehindALinkIsKeptAsideAndALoopIsNeverReplaced) {
    TempTree tree;
    tree.File("dotfiles/registry.reg", "not a registry file\n");
    tree.Symlink("../dotfiles/registry.reg", "config/registry.reg");
    const std::string file = tree.Path("config/registry.reg");
    {
        TSettingsStore store(file);
        RegWriteInt(store, "Presets\\Count", 1);
        const std::optional<TSettingsProblem> problem = store.TakeProblem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->Kind, TSettingsProblem::TKind::Unparsable);
        // Compares the folders themselves and not their spelling, since the kept path may lead
        // through the link or contain "..".
        EXPECT_TRUE(std::filesystem::equivalent(
            std::filesystem::path(problem->KeptAs).parent_path(), tree.Path("dotfiles")))
            << problem->KeptAs;
        EXPECT_EQ(ReadText(problem->KeptAs), "not a registry file\n");
    }
    EXPECT_EQ(LinkText(file), "../dotfiles/registry.reg");
    EXPECT_EQ(StoredValue(tree.Path("dotfiles/registry.reg"), "Presets", "Count"), TRegData(1u));

    // Two links naming each other: the write fails and both stay.
    tree.Symlink("b.reg", "loop/a.reg");
    tree.Symlink("a.reg", "loop/b.reg");
    // Following a.reg leads to b.reg and back again, so there is no file at the end to write. The
    // store must give up, and must not replace either link to get out of the loop.
    TSettingsStore store(tree.Path("loop/a.reg"));
    EXPECT_EQ(WriteErrorKind([&] { RegWriteInt(store, "Presets\\Count", 1); }), TKind::WriteFailed);
    EXPECT_EQ(NamesIn(tree.Path("loop")), (std::vector<std::string>{"a.reg", "b.reg"}));
    EXPECT_EQ(LinkText(tree.Path("loop/a.reg")), "b.reg");
}

// A writer killed before its rename (here by the file size limit, in a child process) leaves
// its temporary file: hidden, of the program's own form, which scans never list. The next write
// removes it, and those of earlier versions, for this hive only.
TEST_F(SettingsStoreTest, TemporaryFilesOfKilledWritersAreTheProgramsOwnAndRemovedNextTime) {
    WriteBaseKey("\"Silent\"=dword:00000001\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Growing a file beyond 16 bytes raises SIGXFSZ, which ends the process by default. That
        // signal also asks for a core dump, and the zero core limit keeps such a file out of the
        // folder whose names are checked below.
        const rlimit noCore{0, 0}, tiny{16, 16};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        TSettingsStore store(file);
        // An exception must not escape in the child, or it would go on running the tests as a
        // second copy of the test program.
        try {
            RegWriteStr(store, "LastSrcPath", std::string(1000, 'x'));
        } catch (...) {
        }
        ::_exit(0); // not reached: the write beyond the limit ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves that the child died in the middle of its write. A normal exit would mean that the
    // limit did not strike, and the checks below would say nothing about a killed writer.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::vector<std::string> left;
    for (const std::string& name : NamesIn(tree.Root()))
        if (name != "registry.reg" && name != "registry.reg.lock") left.push_back(name);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(platform::IsOwnTempName(left[0])) << left[0];
    EXPECT_TRUE(left[0].starts_with(".registry.reg.twinfold-")) << left[0];

    // Both forms that must be removed: the hive's name with ".tmp-", and the hidden one with
    // ".twinfold-", each ending in exactly six letters or digits.
    const std::vector<std::string> stale = {"registry.reg.tmp-Ab12Cd",
                                            ".registry.reg.twinfold-Zz99y0"};
    // Near misses that must stay: another hive's files, five characters instead of six, something
    // after the six, a dot among them, a broken hive kept aside, and a name that merely ends like
    // a match.
    const std::vector<std::string> others = {
        "other.reg.tmp-Ab12Cd",          ".other.reg.twinfold-Ab12Cd",
        "registry.reg.tmp-Ab12C",        "registry.reg.tmp-Ab12Cd.bak",
        ".registry.reg.twinfold-A.b2Cd", "registry.reg.broken-20240101-120000",
        "xregistry.reg.tmp-Ab12Cd"};
    for (const std::string& name : stale)
        tree.File(name, "half a hive");
    for (const std::string& name : others)
        tree.File(name, "someone else's");
    // The folder and the link have matching names with six characters at the end, but only regular
    // files may be removed. The file the link points to must survive as well.
    tree.Dir(".registry.reg.twinfold-Folder");
    tree.Symlink(tree.Path("other.reg.tmp-Ab12Cd"), "registry.reg.tmp-Link00");

    TSettingsStore store(file);
    RegWriteInt(store, "Presets\\Count", 1);
    std::vector<std::string> expected = others;
    // The killed child's own temporary file is not in this list, so the comparison also proves
    // that it was removed.
    expected.insert(expected.end(), {".registry.reg.twinfold-Folder", "registry.reg",
                                     "registry.reg.lock", "registry.reg.tmp-Link00"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(tree.Root()), expected);
    EXPECT_EQ(StoredValue(file, "", "Silent"), TRegData(1u));
    EXPECT_EQ(StoredValue(file, "Presets", "Count"), TRegData(1u));
}

// Places where the hive cannot be written: a read-only folder, and a folder that is a file.
struct Unwritable {
    const char* name;
    std::string (*make)(
        TempTree& tree); // returns the hive path, or "" when the case cannot be made
};

// Mode 0555 lets nobody but a privileged user create or rename entries in the folder, and a save
// needs both. The hive itself stays readable, so the store loads normally and fails only when it
// saves.
std::string ReadOnlyFolder(TempTree& tree) {
    tree.Dir("locked");
    tree.File("locked/registry.reg",
              std::string(kHiveHeader) + "[" + kBaseKey + "]\n\"Silent\"=dword:00000001\n");
    tree.Chmod("locked", 0555);
    if (::access(tree.Path("locked").c_str(), W_OK) == 0)
        return {}; // privileged user: writes anyway
    return tree.Path("locked/registry.reg");
}

// A path component that is a plain file makes creating the folders below it fail, for a privileged
// user too, so this case can run everywhere.
std::string FolderIsAFile(TempTree& tree) {
    tree.File("plainfile", "x");
    return tree.Path("plainfile/Brindlewick/registry.reg");
}

TEST(UnwritableSettings, WritesFailReadsGoOnAndTheFailureIsReportedOnce) {
    const Unwritable cases[] = {{"read-only folder", ReadOnlyFolder},
                                {"folder is a file", FolderIsAFile}};
    for (const Unwritable& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string file = c.make(tree);
        if (file.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name
                      << ": this user may write into read-only folders\n";
            continue;
        }
        const std::string before = ReadText(file);
        TSettingsStore store(file);

        // The failed write still changes the store's memory, which is why a later read of Count
        // gives 2 and not its default.
        EXPECT_EQ(WriteErrorKind([&] { RegWriteInt(store, "Presets\\Count", 2); }),
                  TKind::WriteFailed);
        try {
            RegWriteInt(store, "Presets\\Count", 2);
        } catch (const ERegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        // Reads still answer, with the values that could not be written among them.
        EXPECT_EQ(RegReadInt(store, "Presets\\Count", 0), 2);
        // These defaults cannot be saved either, but the reads return them without throwing.
        EXPECT_EQ(RegReadStr(store, "LastSrcPath", "/a"), "/a");
        EXPECT_EQ(RegReadStr(store, "LastDstPath", "/b"), "/b");
        const std::optional<TSettingsProblem> problem = store.TakeProblem();
        ASSERT_TRUE(problem);
        // Two failed writes and two unsaved defaults came before this, yet they add up to a single
        // report.
        EXPECT_EQ(problem->Kind, TSettingsProblem::TKind::NotSaved);
        EXPECT_FALSE(store.TakeProblem());

        // A batch reports its failed write at its end.
        TSettingsBatch batch(store);
        // Inside a batch the write does not touch the file and so does not throw; the error comes
        // from Commit. A caller that ignores Commit's exception does not learn that the batch was
        // lost.
        RegWriteBool(store, "ShowTips", false);
        EXPECT_EQ(WriteErrorKind([&] { batch.Commit(); }), TKind::WriteFailed);
        EXPECT_EQ(ReadText(file), before);
    }
}

// A non-empty override is taken as it is. Otherwise an absolute xdg is the base folder, and
// failing that .config below home. A null pointer stands for a variable that is not set, and an
// empty one counts the same.
TEST(SettingsFile, FollowsTheEnvironment) {
    struct Case {
        const char* override;
        const char* xdg;
        const char* home;
        const char* file;
    };
    // A relative xdg is ignored, since it would make the file depend on the working directory. The
    // closing slash of "/cfg/" is not doubled, and with nothing to go by the path is empty.
    const Case cases[] = {
        {nullptr, nullptr, "/home/ann", "/home/ann/.config/Brindlewick/registry.reg"},
        {nullptr, "", "/home/ann", "/home/ann/.config/Brindlewick/registry.reg"},
        {nullptr, "relative/dir", "/home/ann", "/home/ann/.config/Brindlewick/registry.reg"},
        {nullptr, "/cfg/", "/home/ann", "/cfg/Brindlewick/registry.reg"},
        {"", "/cfg", "/home/ann", "/cfg/Brindlewick/registry.reg"},
        {"/tmp/t.reg", "/cfg", "/home/ann", "/tmp/t.reg"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsFileFor(c.override, c.xdg, c.home), c.file);
}

} // namespace
