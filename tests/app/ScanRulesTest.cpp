#include "app/ScanRules.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

TEST(ScanAllowed, FollowsTheFoldersAndTheSubfolderOption) {
    struct TCase {
        const char* Src;
        const char* Dst;
        bool DoSubs;
        bool Allowed;
    };
    const TCase cases[] = {
        {"", "/b", true, false},                      // a side without a folder
        {"/a", "", true, false},
        {"/a", "/a", true, false},                    // the same folder
        {"/a/", "/a", false, false},                  // the same, once with the separator
        {"/a", "/b", true, true},                     // same length, different
        {"/a", "/A", true, true},                     // letter case counts
        {"/data", "/data/backup", true, false},       // destination inside the source
        {"/data", "/data/backup", false, true},       // ... fine without subfolders
        {"/data/backup", "/data", true, false},       // source inside the destination
        {"/data/backup", "/data", false, true},
        {"/data", "/database", true, true},           // a longer name is no subfolder
        {"/home/u/data", "/data", true, true},        // a name met later is no nesting
        {"/", "/home", true, false},                  // the root holds everything
        {"/", "/home", false, true},
        {"/x/one", "/y/three", true, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ScanAllowed(c.Src, c.Dst, c.DoSubs), c.Allowed) << c.Src << " | " << c.Dst << " subs " << c.DoSubs;
}

#ifndef _WIN32
// Folders that exist count by identity: another name of the same folder is the same folder.
TEST(ScanAllowed, FoldersThatExistCountByIdentity) {
    TempTree tree;
    tree.Dir("data/backup");
    tree.Dir("other");
    tree.Symlink(tree.Path("data"), "data_link");
    tree.Symlink(tree.Path("data/backup"), "backup_link");
    const struct {
        const char* src;
        const char* dst;
        bool doSubs, allowed;
    } cases[] = {
        {"data", "data_link", true, false},  {"data", "data_link", false, false},
        {"data", "backup_link", true, false}, {"data", "backup_link", false, true},
        {"backup_link", "data_link", true, false}, {"data/backup/..", "data", true, false},
        {"data_link", "other", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanAllowed(tree.Path(c.src), tree.Path(c.dst), c.doSubs), c.allowed) << c.src << " | " << c.dst;
}
#endif

TEST(ListActionsAvailable, SelectionNeededOrNot) {
    const TCounterPair none{0, 0}, two{2, 100}, one{1, 50};
    EXPECT_FALSE(ListActionsAvailable(none, none, false));
    EXPECT_TRUE(ListActionsAvailable(two, none, false));  // everything listed is the work set
    EXPECT_FALSE(ListActionsAvailable(two, none, true));  // nothing selected, selection needed
    EXPECT_TRUE(ListActionsAvailable(two, one, true));
    EXPECT_TRUE(ListActionsAvailable(two, one, false));
}

TEST(FirstNonEmptyCategory, TakesTheFirstPairWithAnEntry) {
    EXPECT_EQ(FirstNonEmptyCategory({0, 0, 0, 0, 0, 0, 0, 0}), -1);
    EXPECT_EQ(FirstNonEmptyCategory({0, 0, 0, 0, 3, 3, 0, 0}), 2);
    EXPECT_EQ(FirstNonEmptyCategory({0, 1, 5, 0, 3, 3, 0, 0}), 0); // a destination list alone counts
    EXPECT_EQ(FirstNonEmptyCategory({0, 0, 0, 0, 0, 0, 0, 1}), 3);
}

namespace {
int Chars(const QString& s) { return static_cast<int>(s.size()); }
} // namespace

TEST(ShortenPathToWidth, KeepsTheLeadingFoldersThatFitAndTheLastName) {
    const QString folder = QStringLiteral("/Users/Someone/Documents/Projects/Current/");
    // Fits: unchanged, also empty.
    EXPECT_EQ(ShortenPathToWidth(folder, 100, Chars), folder);
    EXPECT_EQ(ShortenPathToWidth(QString(), 3, Chars), QString());
    // "/Users/" is the longest head for which head + "../" + "Current/" stays under 20.
    EXPECT_EQ(ShortenPathToWidth(folder, 20, Chars), QStringLiteral("/Users/../Current/"));
    EXPECT_EQ(ShortenPathToWidth(folder, 30, Chars), QStringLiteral("/Users/Someone/../Current/"));
    // Not even the first folder fits.
    EXPECT_EQ(ShortenPathToWidth(folder, 5, Chars), QStringLiteral("../Current/"));
    // A file keeps its name.
    EXPECT_EQ(ShortenPathToWidth(QStringLiteral("/a/bb/ccc/dddd/report.txt"), 20, Chars),
              QStringLiteral("/a/bb/../report.txt"));
    // No character is replaced.
    EXPECT_EQ(ShortenPathToWidth(QStringLiteral("/Bücher/Größen/Ünïcode/straße.txt"), 22, Chars),
              QStringLiteral("/Bücher/../straße.txt"));
}
