// The window program on Windows: a scan of a small pair fills the lists, copies and deletes from
// them, the placement kept in the registry across a restart. Runs headless (the minimal platform)
// and under Wine in the test run.
#include "app/Main.h"
#include "app/FileList.h"
#include "settings/RegistryUtils.h"
#include "support/HeadlessPlatform.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

bool Exists(const platform::NativeString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The program's settings in the registry of the current user, removed before and after each case
// (the test run's Wine prefix is its own).
void RemoveSettings() {
    const std::wstring key(kSettingsBaseKey.begin(), kSettingsBaseKey.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

platform::NativeString Strip(platform::NativeString path) {
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

struct WindowsWindow : testing::Test {
    TempTree trees;
    std::unique_ptr<TfrmMain> w;
    const std::time_t t0 = LocalTime(2025, 5, 5, 10, 0, 0);

    void SetUp() override { RemoveSettings(); }
    void TearDown() override {
        w.reset();
        RemoveSettings();
    }
    void Open() {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
    }
    void Scan() {
        ASSERT_TRUE(w->acScan->isEnabled());
        w->acScan->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    }
    void Run(QAction* action) {
        ASSERT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        action->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    }
};

} // namespace

TEST_F(WindowsWindow, AScanFillsTheListsAndTheirCopyAndDeleteChangeTheFiles) {
    trees.File("src/only/a.txt", "a", t0);
    trees.File("src/b.txt", "b", t0);
    trees.File("src/pair.txt", "same", t0);
    trees.File("dst/pair.txt", "same", t0);
    trees.File("dst/newer.txt", "newer", t0 + 7200);
    trees.File("src/newer.txt", "older", t0);
    // A read-only file and a folder with the system attribute are listed like any other.
    trees.SetAttributes("src/b.txt", FILE_ATTRIBUTE_READONLY);
    trees.SetAttributes("src/only", FILE_ATTRIBUTE_SYSTEM);
    Open();
    // The user types both folders as Windows paths, with backslashes, over the home folder shown.
    w->srcPath->selectAll();
    QTest::keyClicks(w->srcPath, QString::fromStdWString(Strip(trees.Path("src"))));
    w->dstPath->selectAll();
    QTest::keyClicks(w->dstPath, QString::fromStdWString(Strip(trees.Path("dst"))));
    ASSERT_EQ(w->srcFolders->SelectedPath(), Strip(trees.Path("src")));
    Scan();
    EXPECT_EQ(w->srcMiss->Count(), 2);
    EXPECT_EQ(w->dstNewer->Count(), 1);
    EXPECT_EQ(w->srcDups->Count(), 1);
    EXPECT_EQ(w->srcPath->text(), QString::fromStdWString(Strip(trees.Path("src"))));

    Run(w->acSrcMissCopy); // nothing selected, selection not needed: every entry
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_TRUE(Exists(trees.Path("dst/only/a.txt")));
    EXPECT_TRUE(Exists(trees.Path("dst/b.txt")));
    EXPECT_EQ(w->srcDups->Count(), 3);

    // Delete the selected source duplicate: its counterpart becomes a missing file.
    const int row = w->srcDups->FindFile(trees.Path("src/pair.txt"));
    ASSERT_GE(row, 0);
    w->srcDups->Model().SetSelected(row, true);
    Run(w->acSrcDupDel);
    EXPECT_FALSE(Exists(trees.Path("src/pair.txt")));
    EXPECT_TRUE(Exists(trees.Path("dst/pair.txt")));
    EXPECT_EQ(w->dstMiss->Count(), 1);
}

TEST_F(WindowsWindow, ThePlacementInTheRegistryComesBackAfterARestart) {
    Open();
    w->setGeometry(40, 50, 900, 640);
    const QRect placed = w->geometry();
    ASSERT_TRUE(w->close());
    w.reset();
    Open();
    EXPECT_EQ(w->geometry().size(), placed.size());
    EXPECT_EQ(w->geometry().topLeft(), placed.topLeft());
}

int main(int argc, char** argv) {
    UseHeadlessPlatformUnlessNamed();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
