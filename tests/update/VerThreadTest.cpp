#include "update/VerThread.h"
#include "LocalHttpServer.h"
#include "support/Environment.h"
#include "i18n/Global.h"
#include "update/ProgramInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

using TKind = THttpReply::TKind;

const TNumberSeparators kComma{".", ","};

TEST(VersionFile, FirstThreeCharactersAsAWholeNumber) {
    struct Case {
        const char* data;
        std::optional<int> expected;
    } cases[] = {
        {"410", 410},
        {"410\r\nnotes", 410},
        {"403", 403},
        {"1000", 100},
        {"4.1", std::nullopt},
        {"41", 41},
        {" 41", 41},
        {"-12", -12},
        {"", std::nullopt},
        {"<!-- x -->", std::nullopt},
        {"4x0", std::nullopt},
        {"\xEF\xBB\xBF"
         "410",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(ParseVersionFile(c.data), c.expected);
    }
}

TEST(ProgramInfo, IdentAndStatusTextUseTheDecimalSeparator) {
    std::string note;
    LoadLanguage("No such language", note); // the built-in English texts
    EXPECT_EQ(VersionStatusText(410, kComma), "A newer version is available: 4,10");
    EXPECT_EQ(VersionStatusText(1234, TNumberSeparators{}), "A newer version is available: 12.34");

    const std::string ident = ProgramIdent(kComma);
    EXPECT_EQ(ident.rfind("Twinfold Pro v4,03 (", 0), 0u) << ident;
    EXPECT_EQ(ident.back(), ')');
    EXPECT_EQ(HeaderSafeText("v4\xD9\xAB"
                             "03\r\nX: y"),
              "v4??03??X: y");
}

TEST(ProgramInfo, VersionAddressCanBeReplacedFromTheEnvironment) {
    UnsetEnvironment("TWINFOLD_VERSION_URL");
    EXPECT_EQ(VersionFileUrl(), kVersionFileUrl);
    EXPECT_EQ(VersionFileUrl().rfind("https://", 0), 0u);
    SetEnvironment("TWINFOLD_VERSION_URL", "http://127.0.0.1:9/files/TFPver.txt");
    EXPECT_EQ(VersionFileUrl(), "http://127.0.0.1:9/files/TFPver.txt");
    UnsetEnvironment("TWINFOLD_VERSION_URL");
}

// Stands in for the window: tasks posted to the user-interface thread wait here until the test
// runs them on its own thread, and the status texts shown are kept.
class TFakeWindow {
  public:
    TVerCheckOptions Options(std::string url, std::int32_t timeOut = 60000) {
        TVerCheckOptions o;
        o.Url = std::move(url);
        o.Separators = kComma;
        o.TimeOut = timeOut;
        o.PostToUi = [this](std::function<void()> task) {
            const std::lock_guard lock(m_);
            tasks_.push_back(std::move(task));
        };
        o.ShowStatus = [this](const std::string& text) { Shown.push_back(text); };
        o.OnThreadEnd = [this] {
            const std::lock_guard lock(m_);
            ended_ = true;
            cv_.notify_all(); // under the lock: the window may be gone once it is released
        };
        return o;
    }

    // Waits for the check's thread to end; false when it does not end (a broken abort).
    bool WaitForEnd() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return ended_; });
    }

    // Runs the posted tasks, as the window's event loop would.
    std::size_t RunTasks() {
        std::deque<std::function<void()>> tasks;
        {
            const std::lock_guard lock(m_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }

    std::vector<std::string> Shown;

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool ended_ = false;
};

class VerThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string note;
        LoadLanguage("No such language", note);
    }

    // Runs one check against `server` and returns what the window shows.
    std::vector<std::string> Check(const std::string& url, std::int32_t timeOut = 60000) {
        TFakeWindow window;
        {
            TVerThread check(window.Options(url, timeOut));
            check.Start();
            EXPECT_TRUE(window.WaitForEnd());
            window.RunTasks();
        }
        return window.Shown;
    }
};

THttpReply VersionSite(const THttpRequest& r) {
    const std::string& t = r.Target;
    if (t == "/newer") return THttpReply::Text("410");
    if (t == "/same") return THttpReply::Text("403");
    if (t == "/older") return THttpReply::Text("399");
    if (t == "/long") return THttpReply::Text("1000");
    if (t == "/decimal") return THttpReply::Text("4.1");
    if (t == "/html") return THttpReply::Text("410", "text/html");
    if (t == "/moved") return THttpReply::Redirect(302, "/newer");
    if (t == "/loop") return THttpReply::Redirect(302, "/loop");
    if (t == "/forbidden") return THttpReply::WithStatus(403, "Forbidden", "410");
    if (t == "/gzip") {
        THttpReply reply = THttpReply::Text(Gzip("410"));
        reply.Headers.emplace_back("Content-Encoding", "gzip");
        return reply;
    }
    if (t == "/huge") {
        THttpReply reply = THttpReply::Text("410");
        reply.Kind = TKind::EndlessBody;
        return reply;
    }
    if (t == "/silent") {
        THttpReply reply;
        reply.Kind = TKind::NeverAnswer;
        return reply;
    }
    return THttpReply::WithStatus(404, "Not Found", "410");
}

TEST_F(VerThreadTest, OnlyANewerVersionIsShown) {
    TLocalHttpServer server(VersionSite);
    const std::vector<std::string> newer = {"A newer version is available: 4,10"};
    const std::vector<std::string> nothing;
    struct Case {
        std::string url;
        const std::vector<std::string>& shown;
        std::int32_t timeOut = 60000;
    } cases[] = {
        {server.Url("/newer"), newer},
        {server.Url("/moved"), newer},
        {server.Url("/gzip"), newer},
        {server.Url("/same"), nothing},
        {server.Url("/older"), nothing},
        {server.Url("/long"), nothing},
        {server.Url("/decimal"), nothing},
        {server.Url("/html"), nothing},
        {server.Url("/missing"), nothing},
        {server.Url("/forbidden"), nothing},
        {server.Url("/loop"), nothing},
        {server.Url("/huge"), nothing},
        {server.Url("/silent"), nothing, 200},
        {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/files/TFPver.txt", nothing},
        {"no scheme and no host://", nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Check(c.url, c.timeOut), c.shown);
    }
}

TEST_F(VerThreadTest, SendsTheProgramIdentAsUserAgent) {
    TLocalHttpServer server(VersionSite);
    Check(server.Url("/same"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Method, "GET");
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), ProgramIdent(kComma));
}

TEST_F(VerThreadTest, EndingTheOwnerDoesNotWaitForTheDownload) {
    TLocalHttpServer server(VersionSite);
    TFakeWindow window;
    {
        // The default time-out of a minute: only the abort can end this check early.
        TVerThread check(window.Options(server.Url("/silent")));
        check.Start();
        server.WaitForRequests(1);
    } // the owner goes away while the server keeps silent
    EXPECT_TRUE(window.WaitForEnd());
    EXPECT_EQ(window.RunTasks(), 0u);
    EXPECT_TRUE(window.Shown.empty());
}

TEST_F(VerThreadTest, TaskPostedBeforeCancelShowsNothing) {
    TLocalHttpServer server(VersionSite);
    TFakeWindow window;
    TVerThread check(window.Options(server.Url("/newer")));
    check.Start();
    ASSERT_TRUE(window.WaitForEnd());
    check.Cancel();
    EXPECT_EQ(window.RunTasks(), 1u);
    EXPECT_TRUE(window.Shown.empty());
}

// Answers every question at once with the user "user" and the password "pw".
class TReadyPrompt : public ICredentialPrompt {
  public:
    void AskCredentials(const TCredentialRequest& request, TCredentialAnswer answer) override {
        Hosts.push_back(request.Host);
        answer(TCredentials("user", "pw"));
    }
    std::vector<std::string> Hosts;
};

TEST_F(VerThreadTest, CredentialsAreAskedThroughThePrompt) {
    TLocalHttpServer server([](const THttpRequest& r) {
        if (r.Header("Authorization") == "Basic dXNlcjpwdw==") return THttpReply::Text("410");
        THttpReply reply = THttpReply::WithStatus(401, "Unauthorized");
        reply.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"updates\"");
        return reply;
    });
    auto prompt = std::make_shared<TReadyPrompt>();
    TFakeWindow window;
    {
        TVerCheckOptions options = window.Options(server.Url("/files/TFPver.txt"));
        options.CredentialPrompt = prompt;
        TVerThread check(std::move(options));
        check.Start();
        ASSERT_TRUE(window.WaitForEnd());
        window.RunTasks();
    }
    EXPECT_EQ(prompt->Hosts, std::vector<std::string>{server.Host()});
    EXPECT_EQ(window.Shown, std::vector<std::string>{"A newer version is available: 4,10"});
}

} // namespace
