// The main window's version check against a real HTTP server on 127.0.0.1.
#include "WindowFixture.h"

#include "app/VersionCheck.h"
#include "update/LocalHttpServer.h"
#include "update/ProgramInfo.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <fstream>
#include <sstream>

namespace {

using TKind = THttpReply::TKind;

struct VersionCheckWindowTest : WindowFixture {
    QString Panel0() const { return w->sbStatus->PanelText(0); }

    // Starts the check of Timer1 on the server's version file.
    void StartCheck(const TLocalHttpServer& server) {
        const TScopedEnv url("TWINFOLD_VERSION_URL", server.Url("/files/TFPver.txt").c_str());
        w->Timer1Timer();
        ASSERT_NE(w->VersionCheck, nullptr);
    }
    // The check's thread has ended and what it handed to the window has arrived.
    void WaitForCheckEnd() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->VersionCheck->Ended(); }, kWindowWait));
        QCoreApplication::processEvents();
    }
    QDialog* WaitForCredentialDialog() {
        QDialog* dialog = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = w->findChild<QDialog*>(QStringLiteral("CredentialDialog"));
                return dialog != nullptr && dialog->isVisible();
            },
            kWindowWait);
        return shown ? dialog : nullptr;
    }
    std::string SettingsBytes() const {
        std::ifstream in(SettingsFile(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

TEST_F(VersionCheckWindowTest, ANewerVersionShowsInTheStatusBarWithTheUserSeparator) {
    TLocalHttpServer server([](const THttpRequest&) { return THttpReply::Text("410\r\n"); });
    Open();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    StartCheck(server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel0().isEmpty(); }, kWindowWait));
    EXPECT_EQ(Panel0(), QStringLiteral("A newer version is available: 4,10"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Method, "GET");
    EXPECT_EQ(server.Requests()[0].Target, "/files/TFPver.txt");
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), ProgramIdent({".", ","}));
}

TEST_F(VersionCheckWindowTest, NoNewerVersionAndEveryFailureLeaveTheStatusBarAlone) {
    Open();
    struct Case {
        const char* What;
        THttpReply Reply;
    };
    const Case cases[] = {
        {"the same version", THttpReply::Text("403")},
        {"four digits", THttpReply::Text("1000")},
        {"no number", THttpReply::Text("4.1")},
        {"not found", THttpReply::WithStatus(404, "Not Found", "410")},
        {"a web page", THttpReply::Text("410", "text/html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TLocalHttpServer server([&c](const THttpRequest&) { return c.Reply; });
        w->sbStatus->SetPanelText(0, QStringLiteral("as it was"));
        StartCheck(server);
        WaitForCheckEnd();
        EXPECT_EQ(Panel0(), QStringLiteral("as it was"));
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST_F(VersionCheckWindowTest, CredentialsAreAskedInADialogAndGoOnlyToTheServer) {
    const std::string expected = "Basic YW5uYTpzM2NyZXQ="; // anna:s3cret
    TLocalHttpServer server([&](const THttpRequest& r) {
        if (r.Header("Authorization") == expected) return THttpReply::Text("410");
        THttpReply reply = THttpReply::WithStatus(401, "Unauthorized");
        reply.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"<b>Updates</b>\"");
        return reply;
    });
    Open();
    StartCheck(server);
    QDialog* dialog = WaitForCredentialDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Sign in"));
    EXPECT_TRUE(dialog->isModal());
    QStringList lines;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("The server %1 asks for a user name and password.")
                                   .arg(QString::fromStdString(server.Host()))))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Realm: <b>Updates</b>"))); // shown as it stands
    auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("edUserName"));
    auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("edPassword"));
    ASSERT_NE(user, nullptr);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(user, QStringLiteral("anna"));
    QTest::keyClicks(password, QStringLiteral("s3cret"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel0().isEmpty(); }, kWindowWait));
    EXPECT_EQ(Panel0(), QStringLiteral("A newer version is available: 4.10"));
    const std::vector<THttpRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_FALSE(requests.front().HasHeader("Authorization"));
    EXPECT_EQ(requests.back().Header("Authorization"), expected);
    // Nothing of the answer is kept: not in the settings written at the close.
    ASSERT_TRUE(w->close());
    EXPECT_EQ(SettingsBytes().find("anna"), std::string::npos);
    EXPECT_EQ(SettingsBytes().find("s3cret"), std::string::npos);
}

TEST_F(VersionCheckWindowTest, ACancelledQuestionEndsTheCheckQuietly) {
    TLocalHttpServer server([](const THttpRequest&) {
        THttpReply reply = THttpReply::WithStatus(407, "Proxy Authentication Required");
        reply.Headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
        return reply;
    });
    Open();
    w->sbStatus->SetPanelText(0, QStringLiteral("as it was"));
    StartCheck(server);
    QDialog* dialog = WaitForCredentialDialog();
    ASSERT_NE(dialog, nullptr);
    QStringList lines;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("The proxy server on the way to %1 asks for a user name and password.")
                                   .arg(QString::fromStdString(server.Host()))));
    dialog->reject();
    WaitForCheckEnd();
    EXPECT_EQ(Panel0(), QStringLiteral("as it was"));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(VersionCheckWindowTest, TheWindowClosesWithoutWaitingForTheCheck) {
    // A server that reads the request and never answers; one that asks for credentials.
    TLocalHttpServer silent([](const THttpRequest&) {
        THttpReply reply;
        reply.Kind = TKind::NeverAnswer;
        return reply;
    });
    Open();
    StartCheck(silent);
    silent.WaitForRequests(1);
    w.reset(); // returns at once: the download is abandoned in the background

    TLocalHttpServer asking([](const THttpRequest&) {
        THttpReply reply = THttpReply::WithStatus(401, "Unauthorized");
        reply.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"r\"");
        return reply;
    });
    Open();
    StartCheck(asking);
    const QPointer<QDialog> dialog = WaitForCredentialDialog();
    ASSERT_FALSE(dialog.isNull());
    w.reset();
    EXPECT_TRUE(dialog.isNull());
}

} // namespace
