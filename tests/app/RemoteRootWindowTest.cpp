// The window with a root on another machine: the path fields and the folder tree, the Browser's
// listing, a scan through the tree access, a lost connection, presets, the askpass dialog.
#include "ServedTree.h"
#include "WindowFixture.h"

#include "app/AskPass.h"
#include "app/FileActionRunner.h"
#include "engine/RemoteRoot.h"
#include "remote/Connection.h"
#include "app/Main.h"
#include "app/ModalBox.h"
#include "app/RemoteFolderList.h"
#include "app/ScanFilters.h"
#include "app/ScanProblemsBar.h"
#include "pairview/PairOpening.h"
#include "settings/Presets.h"
#include "settings/RegistryUtils.h"
#include "support/TempTree.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include <sys/stat.h>

namespace {

constexpr int kWait = kWindowWait;

std::string Strip(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a list shows of each entry: its path below the root, size and time.
using TListed = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;
TListed Listed(const TFileList* list) {
    TListed out;
    for (int row = 0; row < list->Count(); ++row) {
        const TFileEntry& e = list->Model().Entry(row);
        out.emplace_back(list->Model().NameText(e).toStdString(), e.Details.Size, e.Details.Time);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The machine "twinfold-test": the program's own agent (the built twinfold-cli) started directly
// as the far side of the connection, serving this machine's folders; its words come first in the
// command (`before`), so a script may stand between. Other machines are not reached.
struct RemoteRootWindow : WindowFixture {
    TempTree trees;

    void TearDown() override {
        WindowFixture::TearDown();
        trees::SetRemoteOpener({});
    }
    void Serve(std::vector<std::string> before = {}) {
        remote::TConnectionCommand command;
        command.Argv = std::move(before);
        command.Argv.push_back(TWINFOLD_CLI);
        command.Description = "twinfold-test";
        trees::SetRemoteOpener([command](const NativeString& root, std::string& reason) {
            const std::optional<TRemoteRoot> parsed = ParseRemoteRoot(root, &reason);
            if (!parsed || parsed->Host != "twinfold-test") {
                reason = "ssh: Could not resolve hostname: Name or service not known";
                return std::shared_ptr<trees::TTreeAccess>();
            }
            bool notInstalled = false;
            return remote::OpenAgentTree(command, root, parsed->Path, reason, notInstalled);
        });
    }
    // The remote root of a folder of `trees`, as the user types it.
    std::string Remote(const std::string& rel) const { return "ssh://twinfold-test" + Strip(trees.Path(rel)); }
    void Scan() {
        ASSERT_TRUE(w->acScan->isEnabled());
        w->acScan->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    }
    // The Browser's rows of the destination side, once its listing is in.
    std::vector<std::pair<QString, QString>> BrowserRows() {
        TRemoteFolderModel* model = w->dstFiles->RemoteModel();
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return {};
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->Loading(); }, kWait));
        std::vector<std::pair<QString, QString>> rows;
        for (int row = 0; row < model->rowCount(); ++row)
            rows.emplace_back(model->index(row, 0).data().toString(), model->index(row, 1).data().toString());
        return rows;
    }
};

// The fields take both forms of a remote root as typed, the tree shows it alone, and a badly
// formed one is marked with what is wrong; a local path after it brings the local tree back.
TEST_F(RemoteRootWindow, PathFieldsTakeRemoteRootsAndSayWhatIsWrongWithABadOne) {
    const std::string local = Strip(trees.Dir("here"));
    Open();
    ASSERT_TRUE(w->dstFolders->SelectFolder(local));
    struct TCase {
        std::string Typed;
        bool Shown;
        QString Problem; // a part of the field's hint
    };
    const TCase cases[] = {
        {"ssh://twinfold-test/srv/tree", true, {}},
        {"ssh://alice@nas:2222/srv/a b", true, {}},
        {"alice@nas:/srv/photos", true, {}},
        {"ssh://nas", false, "the folder is missing after the host"},
        {"ssh://-oProxyCommand=x/srv", false, "a host name cannot begin with '-'"},
        {"ssh://nas:99999/srv", false, "the port is no number"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        w->srcPath->setText(QString::fromStdString(c.Typed));
        if (c.Shown) {
            EXPECT_TRUE(w->srcFolders->ShowsRemoteRoot()); // a bad one leaves the tree as it was
        }
        EXPECT_EQ(w->srcPath->Completer()->model(), nullptr); // no folder of this machine offered
        EXPECT_EQ(w->ShownFolder(TSide::Source), c.Shown ? c.Typed : std::string());
        if (c.Problem.isEmpty()) {
            EXPECT_EQ(w->srcPath->Problem(), QString());
            EXPECT_EQ(w->srcPath->text().toStdString(), c.Typed); // as typed, nothing tidied
            EXPECT_TRUE(w->acScan->isEnabled());
        } else {
            EXPECT_TRUE(w->srcPath->Problem().startsWith(QStringLiteral("This is no folder on another machine")))
                << w->srcPath->Problem().toStdString();
            EXPECT_TRUE(w->srcPath->Problem().contains(c.Problem)) << w->srcPath->Problem().toStdString();
            EXPECT_FALSE(w->acScan->isEnabled());
        }
    }
    // The same remote root on both sides is no pair; a local path shows this machine's folders.
    w->srcPath->setText(QStringLiteral("ssh://twinfold-test/srv/tree"));
    w->dstPath->setText(QStringLiteral("ssh://twinfold-test/srv/tree"));
    EXPECT_FALSE(w->acScan->isEnabled());
    w->dstPath->setText(QString::fromStdString(local));
    EXPECT_FALSE(w->dstFolders->ShowsRemoteRoot());
    EXPECT_EQ(w->dstFolders->SelectedPath(), local);
    EXPECT_NE(w->dstPath->Completer()->model(), nullptr);
    EXPECT_TRUE(w->acScan->isEnabled());
}

// The Browser lists the remote folder's own entries through its connection (no walk below it),
// hidden ones with the option; a machine that cannot be reached says why in the list.
TEST_F(RemoteRootWindow, TheBrowserListsTheRemoteFolder) {
    trees.File("remote/a.txt", "abc");
    trees.File("remote/sub/deep.txt", "x");
    trees.File("remote/.hidden", "");
    Serve();
    Open();
    w->dstPath->setText(QString::fromStdString(Remote("remote")));
    using TRows = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(BrowserRows(), (TRows{{"sub", ""}, {"a.txt", "3"}}));
    w->chkDoHidden->click();
    EXPECT_EQ(BrowserRows(), (TRows{{"sub", ""}, {".hidden", "0"}, {"a.txt", "3"}}));

    w->dstPath->setText(QStringLiteral("ssh://elsewhere/srv"));
    const TRows failed = BrowserRows();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, QStringLiteral("The folder on elsewhere cannot be listed: ssh: Could not resolve "
                                              "hostname: Name or service not known"));
}

// A scan with a remote destination gives the lists of the same scan done on this machine, with
// the sizes and times the remote side reported; the side-by-side view is not offered for it.
TEST_F(RemoteRootWindow, AScanOfARemoteRootGivesTheListsOfTheLocalScan) {
    const std::time_t when = LocalTime(2023, 6, 1, 9, 30, 0);
    trees.File("src/only_in_source.txt", "ab");
    trees.File("dst/sub/only_in_destination.txt", "abcd", when - 60);
    trees.File("src/newer_on_source.txt", "new!", when + 7200);
    trees.File("dst/newer_on_source.txt", "old!", when);
    trees.File("src/newer_on_destination.txt", "a", when);
    trees.File("dst/newer_on_destination.txt", "b", when + 7200);
    trees.File("src/sub/same.txt", "identical", when);
    trees.File("dst/sub/same.txt", "identical", when);
    trees.File("src/same_time_other_size.dat", "0123456789", when);
    trees.File("dst/same_time_other_size.dat", "01234", when);
    Serve();
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(Strip(trees.Path("src"))));
    ASSERT_TRUE(w->dstFolders->SelectFolder(Strip(trees.Path("dst"))));
    Scan();
    std::map<int, TListed> local;
    for (int n = 0; n < kListCount; ++n) local[n] = Listed(w->List(n));
    ASSERT_EQ(local[dstMiss].size(), 1u);

    w->dstPath->setText(QString::fromStdString(Remote("dst")));
    ASSERT_TRUE(w->dstFolders->ShowsRemoteRoot());
    Scan();
    for (int n = 0; n < kListCount; ++n) {
        SCOPED_TRACE(kListNames[static_cast<std::size_t>(n)]);
        EXPECT_EQ(Listed(w->List(n)), local[n]);
    }
    EXPECT_EQ(w->List(dstMiss)->FileName(0), Remote("dst") + "/sub/only_in_destination.txt");
    EXPECT_FALSE(w->pnlScanProblems->isVisibleTo(w.get()));
    EXPECT_TRUE(w->ListsOfShownFolders());

    QMenu* menu = pairview::PairContextMenu(*w, srcNewer, 0, w.get());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(menu->actions()[0]->toolTip(), QStringLiteral("Files on another machine cannot be compared side by side."));
    delete menu;
    EXPECT_EQ(pairview::OpenPairOfEntry(*w, srcNewer, 0), nullptr);
}

// Copies to the remote side: the files arrive whole with their times and the list follows; a
// folder there that fails every copy asks once per file and keeps exactly those files listed.
TEST_F(RemoteRootWindow, CopiesToTheRemoteSideAreMadeThereAndTheListFollows) {
    const std::time_t when = LocalTime(2023, 6, 1, 9, 30, 0);
    for (int i = 0; i < 30; ++i) trees.File("src/a/f" + std::to_string(i), "file " + std::to_string(i), when);
    for (int i = 0; i < 3; ++i) trees.File("src/b/f" + std::to_string(i), "blocked", when);
    trees.File("src/c/last", "last", when);
    trees.File("dst/b", "a file where the folder b should be", when);
    Serve();
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(Strip(trees.Path("src"))));
    w->dstPath->setText(QString::fromStdString(Remote("dst")));
    ASSERT_TRUE(w->dstFolders->ShowsRemoteRoot());
    Scan();
    ASSERT_EQ(w->List(srcMiss)->Count(), 34);
    std::vector<std::string> asked;
    w->FileActions().AskToContinue = [&](const QString& message) {
        asked.push_back(message.toStdString());
        return true;
    };
    ASSERT_TRUE(w->acSrcMissCopy->isEnabled());
    w->acSrcMissCopy->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    ASSERT_EQ(asked.size(), 3u);
    for (const std::string& a : asked) EXPECT_NE(a.find("is not a folder"), std::string::npos) << a;
    std::vector<std::string> left;
    for (int row = 0; row < w->List(srcMiss)->Count(); ++row) left.push_back(w->List(srcMiss)->FileName(row));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{trees.Path("src/b/f0"), trees.Path("src/b/f1"), trees.Path("src/b/f2")}));
    for (int i = 0; i < 30; ++i) {
        const std::string target = trees.Path("dst/a/f" + std::to_string(i));
        EXPECT_EQ(ReadFile(target), "file " + std::to_string(i));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, when);
    }
    EXPECT_EQ(ReadFile(trees.Path("dst/c/last")), "last");
}

// A connection lost mid-scan leaves the scan incomplete: the problems bar says so, and what lay
// below the lost folders is in no list (no file of the source counts as missing there).
TEST_F(RemoteRootWindow, AConnectionLostMidScanIsToldAndMakesNoFileMissing) {
    trees.File("src/top.txt", "1");
    trees.File("src/a/in_a.txt", "1");
    trees.File("src/b/in_b.txt", "1");
    trees.File("dst/top.txt", "1");
    trees.Dir("dst/a");
    trees.Dir("dst/b");
    // The listings come over the remote folders' cache as a connection fills it; after the
    // root's the connection is lost, with the SSH client's words.
    auto served = std::make_shared<TServedTree>(trees.Path("dst/"));
    served->LoseAfterFolders = 1;
    trees::SetRemoteOpener([served](const NativeString&, std::string&) { return served; });
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(Strip(trees.Path("src"))));
    w->dstPath->setText(QString::fromStdString(Remote("dst")));
    Scan();
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_EQ(w->dstMiss->Count(), 0);
    ASSERT_TRUE(w->pnlScanProblems->isVisibleTo(w.get()));
    EXPECT_TRUE(w->pnlScanProblems->lblScanProblems->text().startsWith(
        QStringLiteral("The connection to twinfold-test was lost: the scan is incomplete. ")))
        << w->pnlScanProblems->lblScanProblems->text().toStdString();
    ASSERT_FALSE(w->pnlScanProblems->Problems().empty());
    for (const TShownScanProblem& p : w->pnlScanProblems->Problems())
        EXPECT_EQ(p.Reason, QStringLiteral("Connection to twinfold-test closed by remote host."));
}

// Remote roots are kept as typed: in the Last record and the last folders at close, and in a
// preset the editor adds, which brings them back into the fields.
TEST_F(RemoteRootWindow, ARemoteRootGoesThroughAPresetAndBack) {
    const std::string local = Strip(trees.Dir("here"));
    const std::string typed = "alice@nas:/srv/photos";
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(local));
    w->dstPath->setText(QString::fromStdString(typed));
    ASSERT_TRUE(w->close());
    w.reset();
    {
        TSettingsStore store(SettingsFile());
        EXPECT_EQ(RegReadStr(store, "Presets\\Last\\Dstpath", "(none)"), typed);
    }
    Open();
    EXPECT_EQ(w->dstPath->text().toStdString(), typed);
    EXPECT_TRUE(w->dstFolders->ShowsRemoteRoot());

    // The preset editor takes the remote root as it stands and stores the preset with it.
    w->cbPresets->setCurrentIndex(w->cbPresets->count() - 1);
    emit w->cbPresets->activated(w->cbPresets->count() - 1);
    TfrmFilters& editor = *w->frmFilters;
    ASSERT_TRUE(editor.isVisible());
    editor.edTitle->setText(QStringLiteral("Photos on the NAS"));
    editor.srcPath->setText(QString::fromStdString(local));
    editor.dstPath->setText(QStringLiteral("ssh://nas/srv/photos"));
    editor.dstPath->MakeAbsolute();
    EXPECT_EQ(editor.dstPath->text(), QStringLiteral("ssh://nas/srv/photos"));
    ASSERT_TRUE(editor.butAdd->isEnabled());
    editor.butAdd->Click();
    editor.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isVisible(); }, kWait));
    EXPECT_EQ(w->dstPath->text(), QStringLiteral("ssh://nas/srv/photos"));
    EXPECT_TRUE(w->dstFolders->ShowsRemoteRoot());
    ASSERT_TRUE(w->close());
    w.reset();
    TSettingsStore store(SettingsFile());
    EXPECT_EQ(RegReadStr(store, "Presets\\0002\\Dstpath", "(none)"), "ssh://nas/srv/photos");
}

// The askpass helper: what OpenSSH asks decides the dialog; a secret is typed unseen, and a new
// host key is trusted only by the click on its button (Return and closing say no).
TEST(AskPassDialog, AsksAsTheSshClientNeedsAndNeverTrustsAKeySilently) {
    const QString keyQuestion = QStringLiteral(
        "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
        "ED25519 key fingerprint is SHA256:3m0d0cW1Xq2bJp1cYVbqkXh1pZQ8kYdK1gWb1oWb1o4.\n"
        "This key is not known by any other names.\n"
        "Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    struct TCase {
        QString Question, PromptVariable;
        TAskPassKind Kind;
    };
    const TCase cases[] = {
        {QStringLiteral("alice@nas's password: "), {}, TAskPassKind::Secret},
        {QStringLiteral("Enter passphrase for key '/home/alice/.ssh/id_ed25519': "), {}, TAskPassKind::Secret},
        {keyQuestion, {}, TAskPassKind::HostKey},
        {QStringLiteral("Allow use of key /home/alice/.ssh/id_ed25519?"), QStringLiteral("confirm"),
         TAskPassKind::Confirm},
    };
    for (const TCase& c : cases) EXPECT_EQ(AskPassKindOf(c.Question, c.PromptVariable), c.Kind) << c.Question.toStdString();

    {
        TAskPassDialog dialog(QStringLiteral("alice@nas's password: "), TAskPassKind::Secret);
        dialog.show();
        ASSERT_NE(dialog.edSecret, nullptr);
        EXPECT_EQ(dialog.edSecret->echoMode(), QLineEdit::Password);
        QTest::keyClicks(dialog.edSecret, QStringLiteral("s3cret pass"));
        QTest::keyClick(dialog.edSecret, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Answer(), QStringLiteral("s3cret pass"));
    }
    for (const bool click : {false, true}) {
        TAskPassDialog dialog(keyQuestion, TAskPassKind::HostKey);
        dialog.show();
        EXPECT_EQ(dialog.edSecret, nullptr);
        EXPECT_EQ(dialog.lblQuestion->text(), keyQuestion); // the words as OpenSSH gives them
        EXPECT_EQ(dialog.lblQuestion->textFormat(), Qt::PlainText);
        if (click)
            dialog.butAccept->click();
        else
            QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.Answer(), click ? QStringLiteral("yes") : QStringLiteral("no"));
    }
}

// The program is the askpass helper when told so, or when SSH_ASKPASS names this very program
// and OpenSSH's question is the only argument; an ordinary start is none.
TEST(AskPassDialog, TheHelperRunIsToldFromAnOrdinaryStart) {
    char self[] = "/proc/self/exe";
    char question[] = "alice@nas's password: ";
    char option[] = "--quit-after-start";
    struct TCase {
        const char* Flag;
        const char* AskPass;
        bool WithQuestion;
        bool Option;
        bool Helper;
    };
    const TCase cases[] = {
        {"1", nullptr, true, false, true},
        {nullptr, "/proc/self/exe", true, false, true},
        {nullptr, "/usr/bin/ssh-askpass", true, false, false},
        {nullptr, "/proc/self/exe", false, false, false},
        {nullptr, "/proc/self/exe", false, true, false},
        {nullptr, nullptr, true, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Flag ? c.Flag : "-") << " " << (c.AskPass ? c.AskPass : "-"));
        if (c.Flag) ::setenv("TWINFOLD_ASKPASS", c.Flag, 1); else ::unsetenv("TWINFOLD_ASKPASS");
        if (c.AskPass) ::setenv("SSH_ASKPASS", c.AskPass, 1); else ::unsetenv("SSH_ASKPASS");
        char* argv[] = {self, c.Option ? option : question, nullptr};
        const std::optional<QString> asked = AskPassQuestion(c.WithQuestion || c.Option ? 2 : 1, argv);
        EXPECT_EQ(asked.has_value(), c.Helper);
        if (asked && c.WithQuestion) {
            EXPECT_EQ(*asked, QString::fromLatin1(question));
        }
    }
    ::unsetenv("TWINFOLD_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
}

} // namespace
