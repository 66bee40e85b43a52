#include "engine/RemoteRoot.h"

#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace {

struct TRootCase {
    const char* Text;
    bool Remote;                 // IsRemoteRoot
    bool WellFormed;             // ParseRemoteRoot gives parts
    TRemoteRoot Parts;
};

TEST(RemoteRoot, FormsOfRemoteAndLocalRoots) {
    const TRootCase cases[] = {
        {"ssh://host/srv/data", true, true, {"", "host", 0, "/srv/data"}},
        {"SSH://alice@host:2222/srv", true, true, {"alice", "host", 2222, "/srv"}},
        {"ssh://bob@[::1]:22/x", true, true, {"bob", "::1", 22, "/x"}},
        {"ssh://[fe80::1]/x", true, true, {"", "fe80::1", 0, "/x"}},
        {"ssh://a@b@host/x", true, true, {"a@b", "host", 0, "/x"}},
        {"alice@nas:/volume1/photos", true, true, {"alice", "nas", 0, "/volume1/photos"}},
        {"nas.local:/", true, true, {"", "nas.local", 0, "/"}},
        {"ssh://host", true, false, {}},        // no folder
        {"ssh://host:0/x", true, false, {}},    // no port 0
        {"ssh://host:99999/x", true, false, {}},
        {"ssh://host:/x", true, false, {}},     // a colon without a port
        {"ssh://-oProxyCommand=x/y", true, false, {}}, // would be taken for an option
        {"ssh://@host/x", true, false, {}},
        {"ssh://[::1/x", true, false, {}},
        {"/home/alice/photos", false, false, {}},
        {"C:/Users/alice", false, false, {}}, // a drive letter, never a host
        {"C:\\Users", false, false, {}},
        {"./host:/x", false, false, {}},
        {"/mnt/host:/x", false, false, {}},
        {"host:relative", false, false, {}},  // only an absolute folder makes the short form
        {"relative/folder", false, false, {}},
        {"\\\\server\\share", false, false, {}},
    };
    for (const TRootCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const platform::NativeString root = platform::NativeFromUtf8(c.Text);
        EXPECT_EQ(IsRemoteRoot(root), c.Remote);
        std::string error;
        const std::optional<TRemoteRoot> parts = ParseRemoteRoot(root, &error);
        EXPECT_EQ(parts.has_value(), c.WellFormed);
        if (parts) {
            EXPECT_EQ(*parts, c.Parts);
        }
        if (c.Remote && !c.WellFormed) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Two names of one remote folder are one folder: comparing it with itself would pair each file
// with itself, and a delete of the "duplicates" would delete them all.
TEST(RemoteRoot, RootsThatNameOneRemoteFolderOrOneInsideTheOther) {
    using platform::TFolderRelation;
    const struct {
        const char* First;
        const char* Second;
        TFolderRelation Relation;
    } cases[] = {
        {"ssh://nas/srv/photos", "nas:/srv/photos/", TFolderRelation::Same},
        {"ssh://alice@NAS/srv//./photos", "bob@nas:/srv/photos", TFolderRelation::Same},
        {"ssh://nas/srv/photos/2024", "nas:/srv/photos", TFolderRelation::FirstInside},
        {"nas:/", "ssh://nas/srv", TFolderRelation::SecondInside},
        {"ssh://nas/srv/photos", "ssh://nas/srv/photos2", TFolderRelation::Apart},
        {"ssh://nas:2222/srv", "ssh://nas/srv", TFolderRelation::Apart},
        {"ssh://nas/srv", "ssh://backup/srv", TFolderRelation::Apart},
        {"ssh://nas/srv", "/srv", TFolderRelation::Apart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.First) + " " + c.Second);
        EXPECT_EQ(RelateRemoteRoots(platform::NativeFromUtf8(c.First), platform::NativeFromUtf8(c.Second)), c.Relation);
    }
}

} // namespace
