// The ten file actions through the window, on real trees.
#include "app/CopyNotesBar.h"
#include "app/FileActionRunner.h"
#include "app/Main.h"
#include "app/ModalBox.h"
#include "app/TimeShiftBar.h"
#include "i18n/Global.h"

#include "settings/RegistryUtils.h"
#include "settings/SettingsStore.h"
#include "app/FileList.h"
#include "app/ResultListAccess.h"
#include "support/LoopbackTree.h"
#include "support/Mounts.h"
#include "support/TempTree.h"

#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/xattr.h>
#endif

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

// The message after a run that stopped because a root changed, while it is shown.
QMessageBox* StoppedMessage() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QLatin1String("FileActionStopped"))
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

    // Deletes that go to the trash take the trash of this temporary home, never the user's.
    TScopedEnv dataHome{"XDG_DATA_HOME", home.Path("data").c_str()};

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetSettingsFile(home.Path("registry.reg"));
        home.Dir("data");
    }
    void TearDown() override {
        w.reset();
        SetModalBoxRunner({});
        SetSettingsFile(home.Path("unused.reg"));
    }
    std::string pair; // the folder of the two trees below `trees`, with a trailing "/"
    std::string S(const std::string& rel) { return trees.Path(pair + "src/" + rel); }
    std::string D(const std::string& rel) { return trees.Path(pair + "dst/" + rel); }

    void Open() {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
    }
    void OpenAndScan() {
        trees.Dir(pair + "src");
        trees.Dir(pair + "dst");
        Open();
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
    QAction* DeleteAction(TListNumber list) const {
        switch (list) {
        case ::srcDups: return w->acSrcDupDel;
        case ::dstDups: return w->acDstDupDel;
        case ::srcConflict: return w->acSrcConflictDel;
        case ::dstConflict: return w->acDstConflictDel;
        default: return nullptr;
        }
    }
    // Twenty pairs of duplicates of 200 bytes and a conflict of 3 bytes (source) and 4 bytes
    // (destination): 21 files a side, so that a delete of more than 10 asks first.
    void MakeDuplicatesAndAConflict() {
        for (int i = 10; i < 30; ++i) {
            trees.File(pair + "src/dup" + std::to_string(i), std::string(200, 'd'), t0);
            trees.File(pair + "dst/dup" + std::to_string(i), std::string(200, 'd'), t0);
        }
        trees.File(pair + "src/conflict.dat", "src", t0);
        trees.File(pair + "dst/conflict.dat", "dest", t0);
    }
    void Select(TFileList* list, int rows) {
        for (int row = 0; row < rows; ++row) list->Model().SetSelected(row, true);
    }
    std::string StoredHive() const {
        std::ifstream in(home.Path("registry.reg"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// The question before a delete run, as the window put it.
struct TDeleteQuestion {
    QString Name, Text, DefaultButton, EscapeButton;
    QStringList Buttons;
};

// Records every question before a delete run and gives `answer`.
void AnswerDeleteQuestions(std::vector<TDeleteQuestion>& asked, QMessageBox::StandardButton answer) {
    SetModalBoxRunner([&asked, answer](QMessageBox& box) {
        TDeleteQuestion question{box.objectName(), box.text(), {}, {}, {}};
        if (box.defaultButton()) question.DefaultButton = box.defaultButton()->text();
        if (box.escapeButton()) question.EscapeButton = box.escapeButton()->text();
        for (const QAbstractButton* button : box.buttons()) question.Buttons << button->text();
        asked.push_back(question);
        return static_cast<int>(answer);
    });
}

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
    // The longest path the question names: d2/f2 is also the start of d2/f20.
    auto failed = listed.end();
    for (auto it = listed.begin(); it != listed.end(); ++it)
        if (asked[0].find(*it) != std::string::npos && (failed == listed.end() || it->size() > failed->size()))
            failed = it;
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

// A delete of more files than the rule allows, or of a whole Conflict list, asks once before it
// starts, the Silent option notwithstanding; Cancel deletes nothing.
TEST_F(FileActionsWindow, ALargeDeleteAsksFirstAndCancelDeletesNothing) {
    struct TCase {
        const char* Name;
        TListNumber List;
        int Selected; // the first rows; 0: none
        bool Silent, Asks;
    };
    const TCase cases[] = {
        {"eleven duplicates of 21 files", ::srcDups, 11, false, true},
        {"ten duplicates of 21 files", ::srcDups, 10, false, false},
        {"eleven duplicates with the Silent option", ::dstDups, 11, true, true},
        {"the whole conflict list, nothing selected", ::srcConflict, 0, false, true},
        {"the selected conflict", ::dstConflict, 1, false, false},
    };
    int number = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pair = "case" + std::to_string(number++) + "/";
        MakeDuplicatesAndAConflict();
        OpenAndScan();
        w->acSilent->setChecked(c.Silent);
        TFileList* list = w->List(c.List);
        Select(list, c.Selected);
        const std::vector<std::string> listed = Paths(list);
        std::vector<TDeleteQuestion> asked;
        AnswerDeleteQuestions(asked, QMessageBox::Cancel);
        Run(DeleteAction(c.List));
        ASSERT_EQ(asked.size(), c.Asks ? 1u : 0u);
        if (c.Asks) {
            EXPECT_EQ(asked[0].Name, QLatin1String("ConfirmDelete"));
            EXPECT_EQ(Paths(list), listed);
            for (const std::string& path : listed) EXPECT_TRUE(Exists(path)) << path;
        } else {
            EXPECT_EQ(list->Count(), static_cast<int>(listed.size()) - c.Selected);
        }
        w.reset();
    }
}

// The question names the files, their size, the folder and where they go; Return and Escape
// cancel it, Delete runs the delete as without the question.
TEST_F(FileActionsWindow, TheQuestionNamesTheFilesAndWhereTheyGoAndDeleteRuns) {
    MakeDuplicatesAndAConflict();
    OpenAndScan();
    ASSERT_TRUE(w->acUseTrash->isChecked());
    Select(w->srcDups, 11);
    const QString srcFolder = QString::fromStdString(trees.Path("src"));
    const QString dstFolder = QString::fromStdString(trees.Path("dst"));
    std::vector<QString> texts;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SetModalBoxRunner([&texts, key](QMessageBox& box) {
            texts.push_back(box.text());
            box.show();
            QTest::keyClick(&box, key);
            return static_cast<int>(box.standardButton(box.clickedButton()));
        });
        Run(w->acSrcDupDel);
        EXPECT_EQ(w->srcDups->Count(), 20) << key;
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("Delete 11 files (2,200 bytes) from ") + srcFolder +
                            QStringLiteral("?\nThey are moved to the trash, from where they can be restored."));

    std::vector<TDeleteQuestion> asked;
    AnswerDeleteQuestions(asked, QMessageBox::Cancel);
    w->acUseTrash->trigger(); // off: deleted for good
    Run(w->acDstConflictDel);
    Run(w->acSrcDupDel);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Text, QStringLiteral("Delete one file (4 bytes) from ") + dstFolder +
                                 QStringLiteral("?\nIt is deleted for good and cannot be restored."));
    EXPECT_EQ(asked[1].Text, QStringLiteral("Delete 11 files (2,200 bytes) from ") + srcFolder +
                                 QStringLiteral("?\nThey are deleted for good and cannot be restored."));
    EXPECT_EQ(asked[1].Buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    EXPECT_EQ(asked[1].DefaultButton, QStringLiteral("Cancel"));
    EXPECT_EQ(asked[1].EscapeButton, QStringLiteral("Cancel"));
    EXPECT_EQ(w->dstConflict->Count(), 1);

    const std::vector<std::string> listed = Paths(w->srcDups);
    AnswerDeleteQuestions(asked, QMessageBox::Ok); // Delete
    Run(w->acSrcDupDel);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(Paths(w->srcDups), std::vector<std::string>(listed.begin() + 11, listed.end()));
    EXPECT_EQ(w->dstMiss->Count(), 11);
    for (auto path = listed.begin(); path != listed.begin() + 11; ++path) EXPECT_FALSE(Exists(*path)) << *path;
    EXPECT_TRUE(Names(home.Path("data/Trash/files")).empty());
}

// The option is on for a new installation and for a settings file without it, stored as a
// number, and its state comes back at the next start.
TEST_F(FileActionsWindow, TheTrashOptionIsOnByDefaultAndKeptAcrossARestart) {
    const std::string on = "\"UseTrash\"=dword:00000001", off = "\"UseTrash\"=dword:00000000";
    auto restart = [&] {
        w.reset();
        SetSettingsFile(home.Path("registry.reg"));
        Open();
    };
    // A settings file of an earlier version: other options, none for the trash.
    {
        TSettingsStore store(home.Path("registry.reg"));
        RegWriteBool(store, "Silent", true);
    }
    ASSERT_EQ(StoredHive().find("UseTrash"), std::string::npos);
    Open();
    EXPECT_TRUE(w->acUseTrash->isChecked());
    EXPECT_TRUE(w->acSilent->isChecked());
    EXPECT_NE(StoredHive().find(on), std::string::npos) << StoredHive();
    EXPECT_TRUE(w->mnuOptions->actions().contains(w->acUseTrash));
    EXPECT_EQ(w->acUseTrash->text(), QStringLiteral("Deleted files go to the trash"));

    w->acUseTrash->trigger();
    EXPECT_NE(StoredHive().find(off), std::string::npos) << StoredHive();
    restart();
    EXPECT_FALSE(w->acUseTrash->isChecked());
    w->acUseTrash->trigger();
    restart();
    EXPECT_TRUE(w->acUseTrash->isChecked());
    EXPECT_NE(StoredHive().find(on), std::string::npos) << StoredHive();

    // A new installation: no settings file at all.
    w.reset();
    ASSERT_EQ(::unlink(home.Path("registry.reg").c_str()), 0);
    restart();
    EXPECT_TRUE(w->acUseTrash->isChecked());
    EXPECT_NE(StoredHive().find(on), std::string::npos) << StoredHive();
}

// With the option on, a delete moves each file into the trash of the home (XDG_DATA_HOME), from
// where the desktop restores it; the lists and the emptied folders follow as for a delete, and
// the progress and a failure say where the files go.
TEST_F(FileActionsWindow, ADuplicatesDeleteMovesTheFilesToTheTrash) {
    for (const std::string name : {"sub/a.txt", "b.txt", "c.txt"}) {
        trees.File("src/" + name, "same " + name, t0);
        trees.File("dst/" + name, "same " + name, t0);
    }
    OpenAndScan();
    ASSERT_TRUE(w->acUseTrash->isChecked());
    ASSERT_EQ(w->srcDups->Count(), 3);
    // c.txt is a folder now: it is not trashed as a file, and the run asks about it.
    ASSERT_EQ(::unlink(S("c.txt").c_str()), 0);
    ASSERT_EQ(::mkdir(S("c.txt").c_str(), 0755), 0);
    w->FileActions().ProgressDelay = 60000;
    w->acSrcDupDel->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownQuestion() != nullptr; }, kWait));
    QProgressDialog* progress = ShownProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("Moving files to the trash"));
    EXPECT_NE(progress->labelText().toStdString().find("Moving " + S("c.txt") + " to the trash"), std::string::npos)
        << progress->labelText().toStdString();
    const std::string question = ShownQuestion()->text().toStdString();
    EXPECT_NE(question.find("Could not move \"" + S("c.txt") + "\" to the trash"), std::string::npos) << question;
    Click(ButtonNamed(ShownQuestion(), QStringLiteral("Continue")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));

    EXPECT_EQ(Paths(w->srcDups), (std::vector<std::string>{S("c.txt")}));
    std::vector<std::string> missing = Paths(w->dstMiss);
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing, (std::vector<std::string>{D("b.txt"), D("sub/a.txt")}));
    EXPECT_FALSE(Exists(S("sub"))); // emptied: removed, not trashed
    const std::string trash = home.Path("data/Trash");
    EXPECT_EQ(Names(trash + "/files"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(Names(trash + "/info"), (std::vector<std::string>{"a.txt.trashinfo", "b.txt.trashinfo"}));
    std::ifstream file(trash + "/files/a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), "same sub/a.txt");
    // The record of where the file came from, as the desktop's trash reads it to restore the file.
    std::ifstream info(trash + "/info/a.txt.trashinfo");
    std::string line, origin;
    while (std::getline(info, line))
        if (line.rfind("Path=", 0) == 0)
            origin = QUrl::fromPercentEncoding(QByteArray::fromStdString(line.substr(5))).toStdString();
    EXPECT_EQ(origin, S("sub/a.txt"));
}

// A file edited after the scan is not deleted from the Duplicates list: the run asks, naming
// the reason, and the file stays with its edit and in its list; the others go to the trash.
// A copy over an older file sends that file to the trash, where the desktop can restore it.
TEST_F(FileActionsWindow, AFileEditedAfterTheScanStaysAndAReplacedFileGoesToTheTrash) {
    for (const std::string name : {"a.txt", "edited.txt"}) {
        trees.File("src/" + name, "same " + name, t0);
        trees.File("dst/" + name, "same " + name, t0);
    }
    trees.File("src/newer.txt", "new source", t0 + 100);
    trees.File("dst/newer.txt", "old dest", t0);
    OpenAndScan();
    ASSERT_TRUE(w->acUseTrash->isChecked());
    ASSERT_EQ(w->dstDups->Count(), 2);
    std::ofstream(D("edited.txt"), std::ios::app) << ", edited after the scan";
    w->FileActions().ProgressDelay = 60000;
    w->acDstDupDel->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownQuestion() != nullptr; }, kWait));
    const std::string question = ShownQuestion()->text().toStdString();
    EXPECT_NE(question.find(D("edited.txt")), std::string::npos) << question;
    EXPECT_NE(question.find("changed since the scan"), std::string::npos) << question;
    Click(ButtonNamed(ShownQuestion(), QStringLiteral("Continue")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    EXPECT_EQ(Paths(w->dstDups), (std::vector<std::string>{D("edited.txt")}));
    std::ifstream edited(D("edited.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(edited), std::istreambuf_iterator<char>()),
              "same edited.txt, edited after the scan");
    const std::string trash = home.Path("data/Trash");
    EXPECT_EQ(Names(trash + "/files"), (std::vector<std::string>{"a.txt"}));

    Run(w->acSrcNewCopy);
    EXPECT_EQ(Names(trash + "/files"), (std::vector<std::string>{"a.txt", "newer.txt"}));
    std::ifstream old(trash + "/files/newer.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()), "old dest");
    std::ifstream info(trash + "/info/newer.txt.trashinfo");
    std::string line, origin;
    while (std::getline(info, line))
        if (line.rfind("Path=", 0) == 0)
            origin = QUrl::fromPercentEncoding(QByteArray::fromStdString(line.substr(5))).toStdString();
    EXPECT_EQ(origin, D("newer.txt"));
    EXPECT_EQ(Names(D("")), (std::vector<std::string>{"edited.txt", "newer.txt"}));
}

#ifndef _WIN32
// A root is renamed and replaced by a link to an outside folder while the second or third of six
// copies is written: the run stops with the reason, nothing lands in the outside folder, and the
// lists follow every copy that was put in place before the stop (in the compared folder, now
// under its new name): none of them is still listed as missing, and every other one is.
TEST_F(FileActionsWindow, ARunStoppedAtAChangedRootListsEveryCopyItMade) {
    struct Case {
        const char* swapped; // "src" or "dst"
        bool silent;
    } cases[] = {{"dst", false}, {"dst", true}, {"src", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.swapped) + (c.silent ? ", silent" : ""));
        pair = std::string(c.swapped) + (c.silent ? "-silent/" : "/");
        // Files of the size that is written one at a time, each in four chunks.
        for (int i = 1; i <= 6; ++i) trees.File(pair + "src/f" + std::to_string(i), std::string(256 << 10, 'x'), t0);
        trees.Dir(pair + "outside");
        OpenAndScan();
        ASSERT_EQ(w->srcMiss->Count(), 6);
        const std::string root = trees.Path(pair + c.swapped), moved = root + "_moved";
        std::atomic<int> writes{0};
        w->FileActions().ChunkBytes = 64 << 10;
        w->FileActions().CopyFaultHook = [&](platform::TFileOpStep step) {
            if (step == platform::TFileOpStep::CopyData && ++writes == 10) {
                ::rename(root.c_str(), moved.c_str());
                ::symlink(trees.Path(pair + "outside").c_str(), root.c_str());
            }
            return 0;
        };
        w->acSilent->setChecked(c.silent);
        Run(w->acSrcMissCopy);
        EXPECT_TRUE(Names(trees.Path(pair + "outside")).empty());
        const std::string dst = std::string(c.swapped) == "dst" ? moved : trees.Path(pair + "dst");
        const std::vector<std::string> made = Names(dst);
        EXPECT_GE(made.size(), 2u);
        EXPECT_LE(made.size(), 3u);
        for (int i = 1; i <= 6; ++i) {
            const std::string name = "f" + std::to_string(i);
            const bool copied = std::find(made.begin(), made.end(), name) != made.end();
            EXPECT_EQ(w->srcMiss->FindFile(S(name)) == TFileListModel::kNone, copied) << name;
            EXPECT_EQ(w->srcDups->FindFile(S(name)) != TFileListModel::kNone, copied) << name;
            EXPECT_EQ(w->dstDups->FindFile(D(name)) != TFileListModel::kNone, copied) << name;
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return StoppedMessage() != nullptr; }, kWait));
        EXPECT_NE(StoppedMessage()->text().toStdString().find("is no longer the folder that was compared"),
                  std::string::npos);
        StoppedMessage()->close();
        w.reset();
    }
}
#endif

#ifndef _WIN32
// Copies onto a file system that keeps no extended attributes are made, and after the run the
// bar above the lists says how many could not keep everything and why; a run whose copies kept
// everything, Dismiss and a new scan leave no bar.
TEST_F(FileActionsWindow, CopiesThatCouldNotKeepEverythingAreNamedAfterTheRun) {
    if (const std::string why = OwnMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    for (const std::string name : {"tagged1.txt", "tagged2.txt", "tagged3.txt"}) {
        const std::string file = trees.File("src/" + name, "tagged", t0);
        if (::setxattr(file.c_str(), "user.origin", "camera 7", 8, 0) != 0)
            GTEST_SKIP() << "no user extended attributes here";
    }
    trees.File("src/plain.txt", "plain", t0);
    trees.File("src/later.txt", "later", t0 + 100);
    trees.Dir("dst");
    TTestMount noAttributes(trees.Path("dst"), {}, "ramfs");
    if (!noAttributes.Why().empty()) GTEST_SKIP() << noAttributes.Why();
    trees.File("dst/later.txt", "old", t0);
    OpenAndScan();
    ASSERT_EQ(w->srcMiss->Count(), 4);
    ASSERT_FALSE(w->pnlCopyNotes->isVisible());

    Run(w->acSrcMissCopy);
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_TRUE(Exists(D("tagged1.txt")));
    ASSERT_TRUE(w->pnlCopyNotes->isVisible());
    EXPECT_EQ(w->pnlCopyNotes->lblCopyNotes->text().toStdString(),
              "3 copies were made but could not keep everything of their source:\n"
              "extended attributes not kept: Operation not supported");
    EXPECT_EQ(w->pnlCopyNotes->butDismiss->text().toStdString(), "Dismiss");
    Click(w->pnlCopyNotes->butDismiss);
    EXPECT_FALSE(w->pnlCopyNotes->isVisible());

    // The silent option asks nothing, and the bar still tells what a copy could not keep.
    ASSERT_EQ(::removexattr(S("tagged1.txt").c_str(), "user.origin"), 0);
    ASSERT_EQ(::setxattr(S("later.txt").c_str(), "user.origin", "scanner", 7, 0), 0);
    w->acSilent->setChecked(true);
    Run(w->acSrcNewCopy);
    ASSERT_TRUE(w->pnlCopyNotes->isVisible());
    EXPECT_EQ(w->pnlCopyNotes->lblCopyNotes->text().toStdString(),
              "One copy was made but could not keep everything of its source:\n"
              "extended attributes not kept: Operation not supported");
    Rescan();
    EXPECT_FALSE(w->pnlCopyNotes->isVisible());

    // A copy that kept everything: no bar.
    ASSERT_EQ(::unlink(D("plain.txt").c_str()), 0);
    Rescan();
    ASSERT_EQ(w->srcMiss->Count(), 1);
    Run(w->acSrcMissCopy);
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_FALSE(w->pnlCopyNotes->isVisible());
    w.reset(); // before the file system goes
}
#endif

// The bar's text: the copies counted over all notes, the first few notes one a line, and the
// copies whose notes are not shown.
TEST(CopyNotesText, CountsTheCopiesAndShowsTheFirstNotes) {
    std::string languageNote;
    LoadLanguage("English", languageNote);
    const TNumberSeparators separators{",", "."};
    struct Case {
        const char* what;
        std::vector<TCopyNote> notes;
        const char* shown;
    } cases[] = {
        {"none", {}, ""},
        {"one copy", {{"a not kept", 1}}, "One copy was made but could not keep everything of its source:\na not kept"},
        {"many copies, two notes",
         {{"a not kept", 1200}, {"b not kept", 3}},
         "1,203 copies were made but could not keep everything of their source:\na not kept\nb not kept"},
        {"more notes than are shown",
         {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}, {"e", 3}},
         "8 copies were made but could not keep everything of their source:\na\nb\nc\n"
         "and 5 more copies, for other reasons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CopyNotesText(c.notes, separators).toStdString(), c.shown);
    }
}

#ifndef _WIN32
// The window's run reaches a tree that is not this machine's as the command line's does: the
// copies stream into that tree, the lists follow in order, a failure asks, and Cancel keeps the
// rest listed and untouched.
TEST(FileActionsAcrossTrees, TheWindowsRunCopiesIntoAnotherTreeAndAsksAfterAFailure) {
    TempTree trees;
    auto loopback = std::make_shared<TLoopbackTree>();
    trees::SetRemoteOpener([&](const NativeString&, std::string&) { return loopback; });
    QWidget window;
    std::vector<std::unique_ptr<TFileList>> owned;
    std::array<TFileList*, kListCount> lists{};
    for (auto& list : lists) {
        owned.push_back(std::make_unique<TFileList>(&window));
        list = owned.back().get();
    }
    const std::string dstRoot = TLoopbackTree::kPrefix + trees.Dir("dst");
    for (const std::string name : {"a.txt", "new/b.txt", "c.txt", "d.txt"})
        lists[srcMiss]->AddFile(trees.File("src/" + name, "bytes of " + name, 1'600'000'000));
    trees.Dir("dst/c.txt"); // a folder stands where the copy of c.txt should go: that copy fails
    TWindowResultLists access(lists);
    TFileActionRunner runner(access, &window);
    std::vector<QString> asked;
    runner.AskToContinue = [&](const QString& message) {
        asked.push_back(message);
        return false; // Cancel
    };
    QEventLoop loop;
    QObject::connect(&runner, &TFileActionRunner::Finished, &loop, &QEventLoop::quit);
    runner.Start(FileActionJob(srcMiss, TFileAction::Copy, trees.Path("src") + "/", dstRoot + "/", false), false);
    if (runner.Running()) loop.exec();
    trees::SetRemoteOpener(nullptr);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_GE(lists[srcMiss]->FindFile(trees.Path("src/c.txt")), 0);
    EXPECT_EQ(loopback->Writes, 3);
    EXPECT_EQ(lists[srcMiss]->Count(), 2); // the failed one and the one after the Cancel
    EXPECT_EQ(lists[dstDups]->FindFile(dstRoot + "/new/b.txt") >= 0, true);
    std::ifstream copied(trees.Path("dst/new/b.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "bytes of new/b.txt");
    struct stat st {};
    ASSERT_EQ(::stat(trees.Path("dst/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'600'000'000);
    EXPECT_NE(::stat(trees.Path("dst/d.txt").c_str(), &st), 0) << "copied after the Cancel";
}
#endif

} // namespace
