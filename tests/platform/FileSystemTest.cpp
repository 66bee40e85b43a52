#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using platform::TFolder;
using platform::TFolderRelation;

// What opening a subfolder gives for each kind of name: open, not there, or failed, and a
// child of a folder that is not open keeps its parent's reason.
TEST(Folder, OpensRealFoldersOnlyAndSaysWhyNot) {
    TempTree tree;
    tree.Dir("root/real");
    tree.File("root/a_file", "x");
    const TFolder root = TFolder::Open(tree.Path("root"));
    ASSERT_TRUE(root.IsOpen());
    EXPECT_EQ(root.Error(), 0);
    EXPECT_FALSE(root.Failed());
    for (const bool forLookup : {false, true}) {
        auto open = [&](const char* name) {
            return forLookup ? root.OpenChildForLookup(platform::Native(name)) : root.OpenChild(platform::Native(name));
        };
        EXPECT_TRUE(open("real").IsOpen());
        // On Windows a folder for listing is opened from what the listing showed, unchecked:
        // its search tells whether it is still there.
        if (kWindows && !forLookup) continue;
        for (const char* name : {"missing", "a_file"}) {
            const TFolder f = open(name);
            EXPECT_FALSE(f.IsOpen()) << name;
            EXPECT_TRUE(platform::IsNotThereError(f.Error())) << name << ": " << f.Error();
            EXPECT_FALSE(f.Failed()) << name;
            const TFolder below = f.OpenChildForLookup(platform::Native("x"));
            EXPECT_EQ(below.Error(), f.Error()) << name;
        }
    }
    platform::TFindData fd;
    EXPECT_EQ(root.LookupError(platform::Native("a_file").c_str(), fd), 0);
    EXPECT_TRUE(fd.Regular);
    EXPECT_TRUE(platform::IsNotThereError(root.LookupError(platform::Native("missing").c_str(), fd)));
    EXPECT_TRUE(root.CanSearch());
    EXPECT_TRUE(platform::IsResourceError(EMFILE));
    EXPECT_FALSE(platform::IsResourceError(EACCES));
    EXPECT_FALSE(platform::IsNotThereError(EACCES));
}

TEST(Folder, RelatesFoldersByIdentity) {
    TempTree tree;
    tree.Dir("a/b/c");
    tree.Dir("other");
    const struct {
        const char* first;
        const char* second;
        TFolderRelation relation;
    } cases[] = {
        {"a", "a", TFolderRelation::Same},
        {"a/b/..", "a", TFolderRelation::Same},
        {"a/b/c", "a", TFolderRelation::FirstInside},
        {"a", "a/b", TFolderRelation::SecondInside},
        {"a/b", "other", TFolderRelation::Apart},
        {"missing", "a", TFolderRelation::Apart},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::RelateFolders(tree.Path(c.first), tree.Path(c.second)), c.relation)
            << c.first << " | " << c.second;
}

#ifndef _WIN32
// Below a root no step passes through a link to a folder; a root itself may be one.
TEST(Folder, NoStepBelowARootFollowsALink) {
    TempTree tree;
    tree.File("outside/o1", "x");
    tree.Dir("root");
    tree.Symlink(tree.Path("outside"), "root/linkdir");
    tree.Symlink(".", "root/loop");
    tree.Symlink(tree.Path("outside"), "root_link");
    const TFolder root = TFolder::Open(tree.Path("root"));
    for (const char* name : {"linkdir", "loop"}) {
        EXPECT_FALSE(root.OpenChild(name).IsOpen()) << name;
        const TFolder f = root.OpenChildForLookup(name);
        EXPECT_FALSE(f.IsOpen()) << name;
        EXPECT_TRUE(platform::IsNotThereError(f.Error())) << name << ": " << f.Error();
    }
    EXPECT_TRUE(TFolder::Open(tree.Path("root_link")).IsOpen());
    EXPECT_TRUE(TFolder::OpenForLookup(tree.Path("root_link")).IsOpen());
    EXPECT_EQ(platform::RelateFolders(tree.Path("root_link"), tree.Path("outside")), TFolderRelation::Same);
    EXPECT_EQ(platform::RelateFolders(tree.Path("root/linkdir"), tree.Root()), TFolderRelation::FirstInside);
}
#endif

} // namespace
