// The ten file actions through the window, on real trees.
#include "app/FileActionRunner.h"
#include "app/Main.h"
#include "app/TimeShiftBar.h"

#include "settings/SettingsStore.h"
#include "support/TempTree.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <dirent.h>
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

// The names in a folder, sorted; hidden ones (a copy's temporary file) too.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The question after a failed step, while it is shown.
QMessageBox* ShownQuestion() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QLatin1String("FileActionFailed"))
            return box;
    return nullptr;
}

QProgressDialog* ShownProgress() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

QPushButton* ButtonNamed(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// A click as the window system delivers it, so that a window blocked by a modal one ignores it.
void Click(QPushButton* button) {
    QWidget* window = button->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
}

// Holds a copy within its data until released, so that a test sees it mid-way.
struct TCopyGate {
    std::atomic<int> chunks{0};
    std::atomic<bool> open{false};
    int holdAt = 0; // the look before the chunk with this number (from 1) waits

    std::function<int(platform::TFileOpStep)> Hook() {
        return [this](platform::TFileOpStep step) {
            if (step == platform::TFileOpStep::CopyData && ++chunks == holdAt) open.wait(false);
            return 0;
        };
    }
    void Release() {
        open = true;
        open.notify_all();
    }
    ~TCopyGate() { Release(); }
};

struct FileActionsWindow : testing::Test {
    TempTree home, trees;
    std::unique_ptr<TfrmMain> w;
    const std::time_t t0 = LocalTime(2025, 5, 5, 10, 0, 0);

    void SetUp() override { SetSettingsFile(home.Path("registry.reg")); }
    void TearDown() override {
        w.reset();
        SetSettingsFile(home.Path("unused.reg"));
    }
    std::string pair; // the folder of the two trees below `trees`, with a trailing "/"
    std::string S(const std::string& rel) { return trees.Path(pair + "src/" + rel); }
    std::string D(const std::string& rel) { return trees.Path(pair + "dst/" + rel); }

    void OpenAndScan() {
        trees.Dir(pair + "src");
        trees.Dir(pair + "dst");
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
        ASSERT_TRUE(w->srcFolders->SelectFolder(trees.Path(pair + "src")));
        ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path(pair + "dst")));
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

// Small copies are written several at once: when one of them fails, the copies listed before it
// are in place when the question comes, none listed after it has started, and after Continue
// every one but the failed one is copied.
TEST_F(FileActionsWindow, AFailureAmongOverlappedCopiesAsksBeforeTheCopiesAfterIt) {
    for (int i = 0; i < 24; ++i) trees.File("src/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "data", t0);
    OpenAndScan();
    const std::vector<std::string> listed = Paths(w->srcMiss); // in the order the run takes them
    ASSERT_EQ(listed.size(), 24u);
    auto targetOf = [&](const std::string& p) { return D(p.substr(S("").size())); };
    std::atomic<int> writes{0};
    w->FileActions().CopyFaultHook = [&](platform::TFileOpStep step) {
        return step == platform::TFileOpStep::CopyData && ++writes == 9 ? EIO : 0;
    };
    std::vector<std::string> asked;
    std::vector<bool> inPlace; // of every listed file when the question came
    w->FileActions().AskToContinue = [&](const QString& message) {
        asked.push_back(message.toStdString());
        for (const std::string& p : listed) inPlace.push_back(Exists(targetOf(p)));
        return true;
    };
    Run(w->acSrcMissCopy);
    ASSERT_EQ(asked.size(), 1u);
    const auto failed = std::find_if(listed.begin(), listed.end(),
                                     [&](const std::string& p) { return asked[0].find(p) != std::string::npos; });
    ASSERT_NE(failed, listed.end()) << asked[0];
    const auto at = static_cast<std::size_t>(failed - listed.begin());
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(inPlace[i], i < at) << listed[i];
    EXPECT_EQ(Paths(w->srcMiss), (std::vector<std::string>{*failed}));
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(Exists(targetOf(listed[i])), i != at) << listed[i];
}

// A copy refused at its target (a FIFO stands there) asks above the progress dialog, with the
// focus; the run waits for the answer, and the progress dialog's Cancel answers it too.
TEST_F(FileActionsWindow, AFailedCopyAsksAboveTheProgressAndItsCancelEndsTheRun) {
    enum class TAnswer { Continue, CancelInQuestion, CancelInProgress };
    for (const TAnswer answer : {TAnswer::Continue, TAnswer::CancelInQuestion, TAnswer::CancelInProgress}) {
        SCOPED_TRACE(static_cast<int>(answer));
        pair = "case" + std::to_string(static_cast<int>(answer)) + "/";
        for (int i = 1; i <= 3; ++i) trees.File(pair + "src/f" + std::to_string(i), "data", t0);
        OpenAndScan();
        const std::vector<std::string> listed = Paths(w->srcMiss); // in the order the run takes them
        ASSERT_EQ(listed.size(), 3u);
        const std::string first = listed[0].substr(S("").size());
        trees.Fifo(pair + "dst/" + first);
        w->FileActions().ProgressDelay = 60000; // the question brings the progress up all the same
        w->acSrcMissCopy->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return ShownQuestion() != nullptr; }, kWait));
        QMessageBox* question = ShownQuestion();
        QProgressDialog* progress = ShownProgress();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(question->parentWidget(), progress);
        ASSERT_NE(question->windowHandle(), nullptr);
        EXPECT_EQ(question->windowHandle()->transientParent(), progress->windowHandle());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == question; }, kWait));
        EXPECT_FALSE(question->frameGeometry().intersects(progress->frameGeometry()));
        EXPECT_NE(question->text().toStdString().find(listed[0]), std::string::npos);
        EXPECT_NE(progress->labelText().toStdString().find(listed[0]), std::string::npos); // not the next one
        EXPECT_EQ(QApplication::activeModalWidget(), progress); // the main window stays blocked
        EXPECT_EQ(Names(trees.Path(pair + "dst")), (std::vector<std::string>{first})); // the run waits
        QPushButton* goOn = ButtonNamed(question, QStringLiteral("Continue"));
        ASSERT_NE(goOn, nullptr);
        EXPECT_EQ(question->focusWidget(), goOn);

        QPushButton* click = answer == TAnswer::Continue           ? goOn
                             : answer == TAnswer::CancelInQuestion ? ButtonNamed(question, QStringLiteral("Cancel"))
                                                                   : ButtonNamed(progress, QStringLiteral("Cancel"));
        ASSERT_NE(click, nullptr);
        Click(click);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
        EXPECT_EQ(ShownQuestion(), nullptr);
        EXPECT_EQ(ShownProgress(), nullptr);
        if (answer == TAnswer::Continue) {
            EXPECT_EQ(Paths(w->srcMiss), (std::vector<std::string>{listed[0]}));
            EXPECT_EQ(Names(trees.Path(pair + "dst")), (std::vector<std::string>{"f1", "f2", "f3"}));
        } else {
            EXPECT_EQ(Paths(w->srcMiss), listed);
            EXPECT_EQ(Names(trees.Path(pair + "dst")), (std::vector<std::string>{first}));
        }
        struct stat st{};
        EXPECT_TRUE(::lstat(D(first).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_TRUE(w->acScan->isEnabled());
        w.reset();
    }
}

// The bar follows the bytes within a large file and a cancel there leaves no trace of it.
TEST_F(FileActionsWindow, TheBarMovesWithinALargeFile) {
    constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
    trees.SparseFile("src/big", kSize, 'z', t0);
    OpenAndScan();
    ASSERT_EQ(w->srcMiss->Count(), 1);
    TCopyGate gate;
    gate.holdAt = 5; // four chunks of 1 MiB are done
    w->FileActions().ChunkBytes = std::size_t{1} << 20;
    w->FileActions().CopyFaultHook = gate.Hook();
    w->FileActions().ProgressDelay = 0;
    w->acSrcMissCopy->trigger();
    // Held after 4 MiB of 256: the bar shows that share (to its resolution) while the file is at hand.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return ShownProgress() != nullptr && ShownProgress()->value() == ShownProgress()->maximum() * 4 / 256; },
        kWait));
    QProgressDialog* progress = ShownProgress();
    EXPECT_GT(progress->value(), 0);
    EXPECT_NE(progress->labelText().toStdString().find("4,194,304 of 268,435,456 bytes"), std::string::npos)
        << progress->labelText().toStdString();
    EXPECT_NE(progress->labelText().toStdString().find("0 of 1 files"), std::string::npos);

    Click(ButtonNamed(progress, QStringLiteral("Cancel")));
    gate.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    EXPECT_EQ(w->srcMiss->Count(), 1);
    EXPECT_TRUE(Names(trees.Path(pair + "dst")).empty());
}

// A delete's bar follows the files; seen while the question about a failed delete waits.
TEST_F(FileActionsWindow, ADeleteBarFollowsTheFiles) {
    for (int i = 1; i <= 3; ++i) {
        trees.File("src/f" + std::to_string(i), "same", t0);
        trees.File("dst/f" + std::to_string(i), "same", t0);
    }
    OpenAndScan();
    const std::vector<std::string> listed = Paths(w->srcDups); // in the order the run takes them
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(::unlink(listed[1].c_str()), 0);
    ASSERT_EQ(::mkdir(listed[1].c_str(), 0755), 0); // a folder is never deleted as a file
    w->FileActions().ProgressDelay = 60000;
    w->acSrcDupDel->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownQuestion() != nullptr; }, kWait));
    QProgressDialog* progress = ShownProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->value(), progress->maximum() / 3);
    EXPECT_NE(progress->labelText().toStdString().find("1 of 3 files"), std::string::npos)
        << progress->labelText().toStdString();
    EXPECT_EQ(progress->labelText().toStdString().find("bytes"), std::string::npos);
    Click(ButtonNamed(ShownQuestion(), QStringLiteral("Continue")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    EXPECT_EQ(Paths(w->srcDups), (std::vector<std::string>{listed[1]}));
    EXPECT_FALSE(Exists(listed[0]));
    EXPECT_FALSE(Exists(listed[2]));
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
