// The ten file actions through the window, on real trees.
#include "app/FileActionRunner.h"
#include "app/Main.h"
#include "app/TimeShiftBar.h"

#include "settings/SettingsStore.h"
#include "support/TempTree.h"

#include <QAction>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

bool Exists(const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> Paths(const TFileList* list) {
    std::vector<std::string> out;
    for (int row = 0; row < list->Count(); ++row) out.push_back(list->FileName(row));
    return out;
}

struct FileActionsWindow : testing::Test {
    TempTree home, trees;
    std::unique_ptr<TfrmMain> w;
    const std::time_t t0 = LocalTime(2025, 5, 5, 10, 0, 0);

    void SetUp() override { SetSettingsFile(home.Path("registry.reg")); }
    void TearDown() override {
        w.reset();
        SetSettingsFile(home.Path("unused.reg"));
    }
    std::string S(const std::string& rel) { return trees.Path("src/" + rel); }
    std::string D(const std::string& rel) { return trees.Path("dst/" + rel); }

    void OpenAndScan() {
        trees.Dir("src");
        trees.Dir("dst");
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
        ASSERT_TRUE(w->srcFolders->SelectFolder(trees.Path("src")));
        ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path("dst")));
        Rescan();
    }
    void Rescan() {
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

TEST_F(FileActionsWindow, CopyingMissingFilesMakesDuplicatesAndDeletingMovesTheCounterpart) {
    trees.File("src/only/a.txt", "a", t0);
    trees.File("src/b.txt", "b", t0);
    trees.File("src/pair.txt", "same", t0);
    trees.File("dst/pair.txt", "same", t0);
    OpenAndScan();
    ASSERT_EQ(w->srcMiss->Count(), 2);

    Run(w->acSrcMissCopy); // nothing selected, selection not needed: every entry
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_TRUE(Exists(D("only/a.txt")));
    EXPECT_EQ(w->srcDups->Count(), 3);
    EXPECT_EQ(w->dstDups->Count(), 3);
    EXPECT_EQ(w->ListTotals[srcDups].Count, 3);
    EXPECT_EQ(w->ListTotals[srcMiss].Count, 0);
    EXPECT_FALSE(w->acSrcMissCopy->isEnabled());

    // Delete the selected source duplicate: its counterpart becomes a missing file.
    const int row = w->srcDups->FindFile(S("only/a.txt"));
    ASSERT_GE(row, 0);
    w->srcDups->Model().SetSelected(row, true);
    Run(w->acSrcDupDel);
    EXPECT_FALSE(Exists(S("only/a.txt")));
    EXPECT_FALSE(Exists(S("only")));       // left empty: removed
    EXPECT_TRUE(Exists(trees.Path("src"))); // the root stays
    EXPECT_EQ(Paths(w->dstMiss), (std::vector<std::string>{D("only/a.txt")}));
    EXPECT_EQ(w->dstDups->FindFile(D("only/a.txt")), TFileListModel::kNone);
    EXPECT_EQ(w->ListSelected[srcDups].Count, 0);
}

TEST_F(FileActionsWindow, AFailureAsksAndCancelKeepsTheRestListed) {
    for (int i = 1; i <= 4; ++i) trees.File("src/f" + std::to_string(i), "x", t0);
    OpenAndScan();
    const std::vector<std::string> listed = Paths(w->srcMiss);
    ASSERT_EQ(listed.size(), 4u);
    auto targetOf = [&](const std::string& p) { return D(p.substr(trees.Path("src/").size())); };
    // Folders stand where the first and the third copy should go.
    ::mkdir(targetOf(listed[0]).c_str(), 0755);
    ::mkdir(targetOf(listed[2]).c_str(), 0755);
    std::vector<std::string> asked;
    w->FileActions().AskToContinue = [&](const QString& message) {
        asked.push_back(message.toStdString());
        return asked.size() < 2; // go on after the first failure, cancel at the second
    };
    Run(w->acSrcMissCopy);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find(listed[0]), std::string::npos) << asked[0];
    // The first failed, the second was copied, the third failed and ended the run, the fourth waits.
    EXPECT_EQ(Paths(w->srcMiss), (std::vector<std::string>{listed[0], listed[2], listed[3]}));
    EXPECT_TRUE(Exists(targetOf(listed[1])));
    EXPECT_FALSE(Exists(targetOf(listed[3])));
    EXPECT_TRUE(w->acScan->isEnabled());
}

TEST_F(FileActionsWindow, SilentCopiesAskNothing) {
    trees.File("src/f1", "x", t0);
    trees.File("src/f2", "x", t0);
    OpenAndScan();
    trees.Dir("dst/f1"); // that copy fails, silently
    int asked = 0;
    w->FileActions().AskToContinue = [&](const QString&) { return ++asked, true; };
    w->acSilent->setChecked(true);
    Run(w->acSrcMissCopy);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(w->srcMiss->Count(), 1);
}

TEST_F(FileActionsWindow, TheTimeShiftBarAppliesTheOffsetAndScansAgain) {
    for (int i = 0; i < 25; ++i) {
        trees.File("src/p" + std::to_string(i), "same", t0 + 3600);
        trees.File("dst/p" + std::to_string(i), "same", t0);
    }
    trees.File("src/edited", "new", t0 + 9000);
    trees.File("dst/edited", "old", t0);
    OpenAndScan();
    w->rbByDate->setChecked(true);
    Rescan();
    ASSERT_TRUE(w->pnlTimeShift->HasShift());
    EXPECT_FALSE(w->pnlTimeShift->isHidden());
    QTest::mouseClick(w->pnlTimeShift->butApplyOffset, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    EXPECT_EQ(w->dstTZ->value(), 1);
    EXPECT_EQ(Paths(w->srcNewer), (std::vector<std::string>{S("edited")}));
    EXPECT_EQ(w->srcDups->Count(), 25);
    EXPECT_FALSE(w->pnlTimeShift->HasShift());
}

} // namespace
