#include "update/InetThread.h"
#include "LocalHttpServer.h"
#include "support/Environment.h"
#include "support/Wine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

namespace {

using TKind = THttpReply::TKind;

// A request run to its end in the test's thread.
std::unique_ptr<TInetThread> Fetch(const std::string& url, std::int32_t timeOut = 60000,
                                   std::size_t maxData = 16u << 20) {
    auto inet = std::make_unique<TInetThread>(url, "TestAgent/1.0");
    inet->TimeOut = timeOut;
    inet->MaxDataSize = maxData;
    inet->Execute();
    return inet;
}

// Runs `inet` on its own thread until `busy` returns, then stops it; true when the thread
// ended. The limit only keeps a broken abort from hanging the test run.
bool TerminatedWhile(TInetThread& inet, const std::function<void()>& busy) {
    inet.Start();
    busy();
    inet.Terminate();
    auto ended = std::async(std::launch::async, [&inet] { inet.WaitFor(); });
    return ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// Answers like a web server that has a few files and a few odd habits.
THttpReply Site(const THttpRequest& r) {
    if (r.Target == "/files/TFPver.txt")
        return THttpReply::Text("410 is the newest", "Text/Plain; charset=utf-8");
    if (r.Target == "/page.html") return THttpReply::Text("410", "text/html; charset=utf-8");
    if (r.Target == "/gzip") {
        THttpReply reply = THttpReply::Text(Gzip("410 packed"));
        if (r.Header("Accept-Encoding").find("gzip") != std::string::npos)
            reply.Headers.emplace_back("Content-Encoding", "gzip");
        return reply;
    }
    if (r.Target == "/bomb") {
        THttpReply reply = THttpReply::Text(Gzip(std::string(8u << 20, '0')));
        reply.Headers.emplace_back("Content-Encoding", "gzip");
        return reply;
    }
    if (r.Target == "/endless") {
        THttpReply reply = THttpReply::Text("410");
        reply.Kind = TKind::EndlessBody;
        return reply;
    }
    if (r.Target == "/drip") { // a byte every 50 ms, for hours
        THttpReply reply = THttpReply::Text("410" + std::string(500000, ' '));
        reply.Kind = TKind::Dripping;
        reply.DripInterval = std::chrono::milliseconds(50);
        return reply;
    }
    if (r.Target == "/silent") {
        THttpReply reply;
        reply.Kind = TKind::NeverAnswer;
        return reply;
    }
    if (r.Target == "/old") return THttpReply::Redirect(301, "/moved/../mid");
    if (r.Target == "/mid") return THttpReply::Redirect(307, "files/TFPver.txt");
    if (r.Target == "/see-other") return THttpReply::Redirect(303, "/files/TFPver.txt");
    if (r.Target == "/loop") return THttpReply::Redirect(302, "/loop");
    if (r.Target == "/to-ftp") return THttpReply::Redirect(302, "ftp://127.0.0.1/files/TFPver.txt");
    if (r.Target == "/not-modified") return THttpReply::WithStatus(304, "Not Modified");
    return THttpReply::WithStatus(404, "Not Found", "410 but missing");
}

class InetThreadTest : public ::testing::Test {
  protected:
    TLocalHttpServer server{Site};
};

TEST_F(InetThreadTest, FetchesTheAnswerWithTheProgramsHeaders) {
    const auto inet = Fetch(server.Url("/files/TFPver.txt"));
    EXPECT_EQ(inet->StatusCode, 200);
    EXPECT_EQ(inet->StatusText, "OK");
    EXPECT_EQ(inet->ContentType, "text/plain");
    EXPECT_EQ(inet->Data, "410 is the newest");
    EXPECT_EQ(inet->ErrorText, "");
    EXPECT_NE(inet->RawHeaders.find("Content-Length: 17\r\n"), std::string::npos);

    const std::vector<THttpRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Method, "GET");
    EXPECT_EQ(seen[0].Header("User-Agent"), "TestAgent/1.0");
    EXPECT_EQ(seen[0].Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(seen[0].Header("Accept-Language"), "en-us");
    EXPECT_FALSE(seen[0].HasHeader("Referer"));
}

TEST_F(InetThreadTest, AddressWithoutSchemeIsFetchedOverHttp) {
    const auto inet = Fetch(server.Host() + "/files/./TFPver.txt");
    EXPECT_EQ(inet->StatusCode, 200);
    EXPECT_EQ(server.Requests().at(0).Target, "/files/TFPver.txt");
}

TEST_F(InetThreadTest, CompressedAnswerArrivesDecoded) {
    const auto inet = Fetch(server.Url("/gzip"));
    EXPECT_EQ(inet->StatusCode, 200);
    EXPECT_EQ(inet->Data, "410 packed");
}

TEST_F(InetThreadTest, RedirectsAreFollowedToTheFinalAddress) {
    struct Case {
        const char* start;
        int requests;
    } cases[] = {{"/old", 3}, {"/see-other", 2}};
    std::size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const auto inet = Fetch(server.Url(c.start));
        EXPECT_EQ(inet->StatusCode, 200);
        EXPECT_EQ(inet->Data, "410 is the newest");
        EXPECT_EQ(inet->URL, server.Url("/files/TFPver.txt"));
        const std::size_t now = server.Requests().size();
        EXPECT_EQ(now - before, static_cast<std::size_t>(c.requests));
        before = now;
    }
}

TEST_F(InetThreadTest, HtmlAnswerIsMarkedWithItsAddress) {
    const std::string url = "http://visitor:secret@" + server.Host() + "/page.html";
    const auto inet = Fetch(url);
    EXPECT_EQ(inet->ContentType, "text/html");
    // The address in the marker leaves out the password that came with it.
    EXPECT_EQ(inet->Data, "<!-- " + server.Url("/page.html") + " -->\r\n410");
}

// The start of the error text of a refused connection, with the HTTP stack's code.
#ifdef _WIN32
constexpr char kRefusedStart[] = "Connect: 12029 : "; // WinINet's ERROR_INTERNET_CANNOT_CONNECT
#else
constexpr char kRefusedStart[] = "Connect: 7 : "; // libcurl's CURLE_COULDNT_CONNECT
#endif

TEST_F(InetThreadTest, FailuresLeaveNoAnswer) {
    struct Case {
        std::string url;
        std::int32_t status;
        std::string errorStart;
    } cases[] = {
        {server.Url("/missing"), 404, "Not Found"},
        {server.Url("/not-modified"), 304, "Not Modified"},
        {server.Url("/loop"), 302, "Too many redirects"},
        {server.Url("/to-ftp"), 302, "Redirect to an address that is not http or https refused"},
        {"ftp://" + server.Host() + "/files/TFPver.txt", 0, "Only http and https addresses"},
        {"http://", 0, "DecodeURL: Invalid URL"},
        {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/files/TFPver.txt", 0, kRefusedStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto inet = Fetch(c.url);
        EXPECT_EQ(inet->StatusCode, c.status);
        EXPECT_EQ(inet->ErrorText.substr(0, c.errorStart.size()), c.errorStart) << inet->ErrorText;
        EXPECT_EQ(inet->Data, "");
    }
}

TEST_F(InetThreadTest, RedirectLoopEndsAfterTheLimit) {
    TInetThread inet(server.Url("/loop"), "");
    inet.MaxRedirects = 4;
    inet.Execute();
    EXPECT_EQ(inet.ErrorText, "Too many redirects");
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_FALSE(server.Requests()[0].HasHeader("User-Agent")); // an empty agent sends none
}

TEST_F(InetThreadTest, AnswerLongerThanTheLimitIsCutOffAndFails) {
    // An endless body, and a small compressed one that unpacks to far more than the limit.
    for (const char* path : {"/endless", "/bomb"}) {
        SCOPED_TRACE(path);
        const auto inet = Fetch(server.Url(path), 60000, 64 * 1024);
        EXPECT_EQ(inet->ErrorText, "ReadFile: the answer is larger than 65536 bytes");
        EXPECT_LE(inet->Data.size(), 64u * 1024);
    }
}

TEST_F(InetThreadTest, SilentServerRunsIntoTheTimeOut) {
    const auto inet = Fetch(server.Url("/silent"), 200);
    EXPECT_EQ(inet->StatusCode, 0);
    EXPECT_EQ(inet->ErrorText, "SendRequest1t: Timeout was reached");
}

// A server that never falls silent for the time-out but never finishes either: the request
// ends at its deadline, with what arrived so far, and lets go of the connection.
TEST_F(InetThreadTest, DrippingServerRunsIntoTheDeadlineOfTheWholeRequest) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine's WinINet does not end a read in progress when its handle is closed";
    TInetThread inet(server.Url("/drip"), "");
    inet.ExchangeTimeOut = 1000; // the default is a minute; the silence time-out stays a minute
    EXPECT_EQ(TInetThread(server.Url("/"), "").ExchangeTimeOut, 60000);
    inet.Start();
    auto ended = std::async(std::launch::async, [&inet] { inet.WaitFor(); });
    // A ceiling for a request that never ends, not a timing.
    if (ended.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        inet.Terminate();
        FAIL() << "the request ran on past its deadline";
    }
    EXPECT_EQ(inet.StatusCode, 200);
#ifdef _WIN32
    EXPECT_EQ(inet.ErrorCode, 12002); // ERROR_INTERNET_TIMEOUT
#else
    EXPECT_EQ(inet.ErrorCode, 28); // CURLE_OPERATION_TIMEDOUT
#endif
    EXPECT_EQ(inet.ErrorText, "ReadFile: Timeout was reached");
    EXPECT_TRUE(inet.Data.starts_with("41")) << inet.Data.size();
    EXPECT_LT(inet.Data.size(), 500003u);
    server.WaitForDripsCutOff(1);
}

TEST_F(InetThreadTest, TerminateEndsAWaitingRequestAtOnce) {
    TInetThread inet(server.Url("/silent"), "");
    ASSERT_TRUE(TerminatedWhile(inet, [&] { server.WaitForRequests(1); }));
    EXPECT_EQ(inet.StatusCode, 0);
    EXPECT_EQ(inet.ErrorText, "Aborted");
}

TEST_F(InetThreadTest, PostSendsItsBodyAndHeadSendsNone) {
    TInetThread post(server.Url("/files/TFPver.txt"), "", TInetMethod::Post);
    post.PostData = "a=1&b=2";
    post.ExtraHeaders = {"X-Test: yes"};
    post.Referrer = "http://referrer.example/";
    post.Execute();
    TInetThread head(server.Url("/files/TFPver.txt"), "", TInetMethod::Head);
    head.PostData = "dropped";
    head.Execute();

    const std::vector<THttpRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[0].Body, "a=1&b=2");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].Header("X-Test"), "yes");
    EXPECT_EQ(seen[0].Header("Referer"), "http://referrer.example/");
    EXPECT_EQ(seen[1].Method, "HEAD");
    EXPECT_EQ(seen[1].Body, "");
    EXPECT_EQ(head.StatusCode, 200);
    EXPECT_EQ(head.Data, "");
}

TEST(InetThreadRetry, FailedPassRunsAgainOnlyWhenAsked) {
    std::atomic<int> answered{0};
    TLocalHttpServer flaky([&](const THttpRequest&) {
        return ++answered == 1 ? THttpReply::WithStatus(503, "Service Unavailable")
                               : THttpReply::Text("410");
    });
    TInetThread once(flaky.Url("/files/TFPver.txt"), "");
    once.Execute();
    EXPECT_EQ(once.ErrorText, "Service Unavailable");

    answered = 0;
    TInetThread retried(flaky.Url("/files/TFPver.txt"), "");
    retried.RetryOnFailure = true;
    retried.Execute();
    EXPECT_EQ(retried.StatusCode, 200);
    EXPECT_EQ(retried.ErrorText, "");
    EXPECT_EQ(retried.Data, "410");
    EXPECT_EQ(answered, 2);
}

// Credentials -------------------------------------------------------------------------------

// Answers each question with the next entry of its list; nothing once the list is used up.
class TScriptedPrompt : public ICredentialPrompt {
  public:
    explicit TScriptedPrompt(std::vector<std::optional<TCredentials>> answers)
        : answers_(std::move(answers)) {}
    void AskCredentials(const TCredentialRequest& request, TCredentialAnswer answer) override {
        Questions.push_back(request);
        if (Questions.size() > answers_.size()) return answer(std::nullopt);
        answer(answers_[Questions.size() - 1]);
    }
    std::vector<TCredentialRequest> Questions;

  private:
    std::vector<std::optional<TCredentials>> answers_;
};

constexpr const char* kUserPw = "Basic dXNlcjpwdw=="; // user:pw

// A site behind a login that sends the logged-in visitor on to `next`.
THttpReply Login(const THttpRequest& r, const std::string& next) {
    if (r.Header("Authorization") != kUserPw) {
        THttpReply reply = THttpReply::WithStatus(401, "Unauthorized");
        reply.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"Twinfold test\"");
        return reply;
    }
    return next.empty() ? THttpReply::Text("410") : THttpReply::Redirect(302, next);
}

TEST(InetThreadCredentials, AnswerGoesOnlyToTheServerThatAsked) {
    // The login sends the visitor on to another server, which wants a login of its own.
    TLocalHttpServer elsewhere([](const THttpRequest& r) { return Login(r, ""); });
    TLocalHttpServer login(
        [&](const THttpRequest& r) { return Login(r, elsewhere.Url("/files/TFPver.txt")); });
    auto prompt = std::make_shared<TScriptedPrompt>(
        std::vector<std::optional<TCredentials>>{TCredentials("user", "pw")});

    TInetThread inet(login.Url("/secret"), "");
    inet.CredentialPrompt = prompt;
    inet.Execute();

    ASSERT_EQ(prompt->Questions.size(), 2u);
    EXPECT_EQ(prompt->Questions[0].Host, login.Host());
    EXPECT_EQ(prompt->Questions[0].Realm, "Twinfold test");
    EXPECT_FALSE(prompt->Questions[0].Proxy);
    EXPECT_EQ(prompt->Questions[1].Host, elsewhere.Host());
    EXPECT_EQ(login.Requests().back().Header("Authorization"), kUserPw);
    EXPECT_EQ(inet.URL, elsewhere.Url("/files/TFPver.txt"));
    EXPECT_EQ(inet.StatusCode, 401);
    for (const THttpRequest& r : elsewhere.Requests())
        EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST(InetThreadCredentials, RefusedCancelledOrUnaskedEndsTheRequest) {
    TLocalHttpServer login([](const THttpRequest& r) { return Login(r, ""); });

    auto prompt = std::make_shared<TScriptedPrompt>(
        std::vector<std::optional<TCredentials>>{TCredentials("user", "wrong"), std::nullopt});
    TInetThread asked(login.Url("/secret"), "");
    asked.CredentialPrompt = prompt;
    asked.Execute();
    EXPECT_EQ(asked.StatusCode, 401);
    EXPECT_EQ(asked.ErrorText, "Authentication canceled by user");
    ASSERT_EQ(prompt->Questions.size(), 2u);
    EXPECT_EQ(prompt->Questions[1].Attempt, 2);

    TInetThread notAllowed(login.Url("/secret"), "");
    notAllowed.CredentialPrompt = prompt;
    notAllowed.AllowCredentialDialog = false;
    notAllowed.Execute();
    EXPECT_EQ(notAllowed.ErrorText, "Unauthorized");
    EXPECT_EQ(prompt->Questions.size(), 2u);
}

TEST(InetThreadCredentials, ProxyIsAskedForItsOwnCredentials) {
#ifdef _WIN32
    GTEST_SKIP() << "WinINet takes its proxy from the system's settings, not from http_proxy";
#endif
    TLocalHttpServer proxy([](const THttpRequest& r) {
        if (r.Header("Proxy-Authorization") != kUserPw) {
            THttpReply reply = THttpReply::WithStatus(407, "Proxy Authentication Required");
            reply.Headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
            return reply;
        }
        return THttpReply::Text("410 via " + r.Target);
    });
    SetEnvironment("http_proxy", proxy.Url("").c_str());
    auto prompt = std::make_shared<TScriptedPrompt>(
        std::vector<std::optional<TCredentials>>{TCredentials("user", "pw")});
    TInetThread inet("http://maker.invalid/files/TFPver.txt", "");
    inet.CredentialPrompt = prompt;
    inet.Execute();
    UnsetEnvironment("http_proxy");

    EXPECT_EQ(inet.Data, "410 via http://maker.invalid/files/TFPver.txt");
    ASSERT_EQ(prompt->Questions.size(), 1u);
    EXPECT_TRUE(prompt->Questions[0].Proxy);
    EXPECT_EQ(prompt->Questions[0].Host, "maker.invalid:80");
    EXPECT_FALSE(proxy.Requests().back().HasHeader("Authorization"));
}

// Never answers; remembers whether the question was given up.
class TForgetfulPrompt : public ICredentialPrompt {
  public:
    void AskCredentials(const TCredentialRequest& request, TCredentialAnswer answer) override {
        abandoned = request.Abandoned;
        kept = std::move(answer); // the dialog is still open
        asked.set_value();
    }
    std::stop_token abandoned;
    TCredentialAnswer kept;
    std::promise<void> asked;
};

TEST(InetThreadCredentials, TerminateGivesUpAnOpenQuestion) {
    TLocalHttpServer login([](const THttpRequest& r) { return Login(r, ""); });
    auto prompt = std::make_shared<TForgetfulPrompt>();
    TInetThread inet(login.Url("/secret"), "");
    inet.CredentialPrompt = prompt;
    ASSERT_TRUE(TerminatedWhile(inet, [&] { prompt->asked.get_future().wait(); }));
    EXPECT_EQ(inet.ErrorText, "Aborted");
    EXPECT_TRUE(prompt->abandoned.stop_requested());
    prompt->kept(TCredentials("late", "answer")); // an answer after the end goes nowhere
}

} // namespace
