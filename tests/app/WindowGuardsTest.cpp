// What keeps the window's copies and deletes on the folders the user sees: Scan decided by the
// rules at the end of a scan, file actions only on lists of the folders shown, and no close that
// drops a running copy.
#include "app/FileActionRunner.h"
#include "app/FoldersChangedBar.h"
#include "app/Main.h"
#include "app/ModalBox.h"

#include "settings/SettingsStore.h"
#include "support/TempTree.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct WindowGuards : testing::Test {
    TempTree home, trees;
    std::unique_ptr<TfrmMain> w;

    void SetUp() override { SetSettingsFile(home.Path("registry.reg")); }
    void TearDown() override {
        w.reset();
        SetModalBoxRunner({});
        SetSettingsFile(home.Path("unused.reg"));
    }
    void Open() {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
    }
    void Choose(const std::string& src, const std::string& dst) {
        ASSERT_TRUE(w->srcFolders->SelectFolder(src));
        ASSERT_TRUE(w->dstFolders->SelectFolder(dst));
    }
    void Scan() {
        ASSERT_TRUE(w->acScan->isEnabled());
        w->acScan->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    }
    std::vector<QAction*> FileActions() const {
        return {w->acSrcMissCopy,     w->acDstMissCopy,   w->acSrcNewCopy,      w->acDstNewCopy,
                w->acSrcDupDel,       w->acDstDupDel,     w->acSrcConflictCopy, w->acSrcConflictDel,
                w->acDstConflictCopy, w->acDstConflictDel};
    }
};

// During a scan the user makes the destination the source folder too: at the end Scan stays off
// and the lists' deletes wait, so Delete on Duplicates cannot remove the only copy.
TEST_F(WindowGuards, AtTheScansEndTheRulesDecideOnScan) {
    for (int i = 0; i < 20; ++i) {
        trees.File("src/dup_" + std::to_string(i), "same", 1700000000);
        trees.File("dst/dup_" + std::to_string(i), "same", 1700000000);
    }
    Open();
    Choose(trees.Path("src"), trees.Path("dst"));
    w->ScanTuning.HandOverCapacity = 2; // the worker waits for the window between results
    w->acScan->trigger();
    ASSERT_TRUE(w->Scanning());
    ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path("src")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    ASSERT_EQ(w->srcDups->Count(), 20);
    EXPECT_FALSE(w->acScan->isEnabled());
    EXPECT_FALSE(w->acSrcDupDel->isEnabled());
    EXPECT_FALSE(w->acDstDupDel->isEnabled());
    EXPECT_TRUE(w->pnlFoldersChanged->isVisibleTo(w.get()));
    EXPECT_FALSE(w->pnlFoldersChanged->butScanAgain->isEnabled()); // follows acScan
}

// After scanning src against dstA the user chooses dstB: the lists stay, their actions wait
// and a bar offers a scan; an action run anyway writes nowhere. Back on dstA all is as it was.
TEST_F(WindowGuards, ListsOfOtherFoldersOfferNoFileActions) {
    trees.File("src/only_in_source.txt", "from the source");
    trees.Dir("dstA");
    trees.Dir("dstB");
    Open();
    Choose(trees.Path("src"), trees.Path("dstA"));
    Scan();
    ASSERT_EQ(w->srcMiss->Count(), 1);
    EXPECT_TRUE(w->acSrcMissCopy->isEnabled());
    EXPECT_FALSE(w->pnlFoldersChanged->isVisibleTo(w.get()));

    struct TCase {
        const char* What;
        std::function<void()> Change;
    };
    const TCase cases[] = {
        {"another destination",
         [&] { ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path("dstB"))); }},
        {"a destination typed that is not there",
         [&] { w->dstPath->setText(QString::fromStdString(trees.Path("not_there"))); }},
        {"another source", [&] { ASSERT_TRUE(w->srcFolders->SelectFolder(trees.Path("dstB"))); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        c.Change();
        EXPECT_FALSE(w->ListsOfShownFolders());
        for (QAction* a : FileActions())
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_TRUE(w->pnlFoldersChanged->isVisibleTo(w.get()));
        EXPECT_EQ(w->srcMiss->Count(), 1); // the lists stay visible
        w->acSrcMissCopyExecute();         // as a stale shortcut or menu would
        EXPECT_FALSE(w->FileActionRunning());
        EXPECT_FALSE(std::filesystem::exists(trees.Path("dstA/only_in_source.txt")));
        EXPECT_FALSE(std::filesystem::exists(trees.Path("dstB/only_in_source.txt")));
        // The user types the scanned folders again.
        w->srcPath->setText(QString::fromStdString(trees.Path("src")));
        w->dstPath->setText(QString::fromStdString(trees.Path("dstA")));
        EXPECT_TRUE(w->acSrcMissCopy->isEnabled());
        EXPECT_FALSE(w->pnlFoldersChanged->isVisibleTo(w.get()));
    }

    // The bar's button scans the folders shown.
    ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path("dstB")));
    ASSERT_TRUE(w->pnlFoldersChanged->butScanAgain->isEnabled());
    w->pnlFoldersChanged->butScanAgain->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    EXPECT_EQ(w->ScanDstRoot, trees.Path("dstB/"));
    EXPECT_FALSE(w->pnlFoldersChanged->isVisibleTo(w.get()));
    w->acSrcMissCopy->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    EXPECT_EQ(Contents(trees.Path("dstB/only_in_source.txt")), "from the source");
    EXPECT_FALSE(std::filesystem::exists(trees.Path("dstA/only_in_source.txt")));
}

// Closing during a silent copy asks; keeping it running keeps the window, stopping it ends the
// run cleanly (every file in the destination whole, no temporary file) and then closes.
TEST_F(WindowGuards, ClosingDuringACopyAsksAndStopsTheRunCleanly) {
    const std::string big(16 * 1024, 'x');
    for (int i = 0; i < 1500; ++i)
        trees.File("src/f" + std::to_string(i), big);
    trees.Dir("dst");
    Open();
    Choose(trees.Path("src"), trees.Path("dst"));
    Scan();
    ASSERT_EQ(w->srcMiss->Count(), 1500);
    w->acSilent->trigger();
    ASSERT_TRUE(w->acSilent->isChecked());

    std::vector<QString> asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    SetModalBoxRunner([&](QMessageBox& box) {
        asked.push_back(box.objectName());
        return static_cast<int>(answer);
    });
    w->acSrcMissCopy->trigger();
    ASSERT_TRUE(w->FileActionRunning()); // its answers come through the event loop
    EXPECT_FALSE(w->close());
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("StopFileAction")});
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->FileActionRunning());

    answer = QMessageBox::Yes;
    EXPECT_FALSE(w->close()); // closes once the run has stopped
    EXPECT_FALSE(w->close()); // asked again meanwhile: no second question
    EXPECT_EQ(asked.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, kWait));
    EXPECT_FALSE(w->FileActionRunning());
    int whole = 0;
    for (const auto& entry : std::filesystem::directory_iterator(trees.Path("dst"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("f", 0), 0u) << "left behind: " << name;
        EXPECT_EQ(std::filesystem::file_size(entry.path()), big.size()) << name;
        ++whole;
    }
    EXPECT_LT(whole, 1500); // stopped before the end
    EXPECT_EQ(w->srcMiss->Count(), 1500 - whole);
}

} // namespace
