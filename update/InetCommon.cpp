#include "update/InetCommon.h"

#include "platform/Thread.h"
#include "update/InetThread.h"
#include "update/Priority.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace inet {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

std::string RealmOf(std::string_view challenge) {
    const std::string lower = Lower(challenge);
    const std::size_t at = lower.find("realm=\"");
    if (at == std::string::npos) return {};
    const std::size_t begin = at + 7;
    const std::size_t end = challenge.find('"', begin);
    return std::string(challenge.substr(begin, end == std::string_view::npos ? end : end - begin));
}

bool Pause(std::int32_t ms, const TStops& stop) {
    if (ms > 0) {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock lock(m);
        WaitUntil(cv, lock, stop, Clock::now() + std::chrono::milliseconds(ms), [] { return false; });
    }
    return !stop.Requested();
}

// Lets one download at a time ask the user. Never destroyed: a download may still be
// waiting here while the program ends.
struct TQuestionGate {
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
};

TQuestionGate& QuestionGate() {
    static TQuestionGate* gate = new TQuestionGate;
    return *gate;
}

// Asks the prompt and waits for its answer; nothing when the user cancelled or `stop` ended
// the wait.
std::optional<TCredentials> AskUser(ICredentialPrompt& prompt, TCredentialRequest request,
                                    const TStops& stop) {
    TQuestionGate& gate = QuestionGate();
    {
        std::unique_lock lock(gate.m);
        if (!WaitUntil(gate.cv, lock, stop, Clock::time_point::max(), [&] { return !gate.busy; }))
            return std::nullopt;
        gate.busy = true;
    }
    struct TRelease {
        TQuestionGate& gate;
        ~TRelease() {
            {
                const std::lock_guard lock(gate.m);
                gate.busy = false;
            }
            gate.cv.notify_all();
        }
    } release{gate};

    struct TReply {
        std::mutex m;
        std::condition_variable cv;
        bool answered = false;
        std::optional<TCredentials> credentials;
    };
    const auto reply = std::make_shared<TReply>();
    std::stop_source abandon;
    request.Abandoned = abandon.get_token();
    prompt.AskCredentials(request, [reply](std::optional<TCredentials> answer) {
        {
            const std::lock_guard lock(reply->m);
            if (reply->answered) return;
            reply->credentials = std::move(answer);
            reply->answered = true;
        }
        reply->cv.notify_all();
    });
    std::unique_lock lock(reply->m);
    if (!WaitUntil(reply->cv, lock, stop, Clock::time_point::max(), [&] { return reply->answered; })) {
        lock.unlock();
        abandon.request_stop();
        return std::nullopt;
    }
    return std::move(reply->credentials);
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string RedirectRefusal(const std::string& fromScheme, const std::string& toScheme, const std::string& shown) {
    if (!IsWebScheme(toScheme)) return "Redirect to an address that is not http or https refused: " + shown;
    // A verified answer must not be replaced by one that nobody can verify.
    if (fromScheme == "https" && toScheme == "http") return "Redirect from https to http refused: " + shown;
    return {};
}

void MethodAfterRedirect(long status, TInetMethod& method, std::string& postData) {
    if ((status == 303 && method != TInetMethod::Head) ||
        ((status == 301 || status == 302) && method == TInetMethod::Post)) {
        method = TInetMethod::Get;
        postData.clear();
    }
}

} // namespace inet

// --- The parts of TInetThread that are the same over both HTTP stacks ---------------------------

TInetThread::TInetThread(std::string url, std::string userAgent, TInetMethod method)
    : URL(std::move(url)), UserAgent(std::move(userAgent)), Method(method) {}

TInetThread::~TInetThread() {
    Terminate();
    WaitFor();
}

void TInetThread::Start() {
    // Where the system gives no thread the request runs here, before Start returns.
    if (!platform::StartThread(thread_, [this] {
            SetCurrentThreadLowest();
            Execute();
        }))
        Execute();
}

void TInetThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TInetThread::ResetResults() {
    StatusCode = 0;
    StatusText.clear();
    ContentType.clear();
    RawHeaders.clear();
    Data.clear();
    ErrorCode = 0;
    ErrorText.clear();
}

bool TInetThread::Fail(std::int32_t code, std::string text) {
    ErrorCode = code;
    ErrorText = std::move(text);
    return false;
}

bool TInetThread::AskForCredentials(bool proxy, const std::string& hostPort, const std::string& realm,
                                    inet::TGivenCredentials& given, int& questions,
                                    std::chrono::steady_clock::time_point& deadline, const inet::TStops& stop,
                                    std::int32_t abortedCode) {
    using namespace inet;
    if (!AllowCredentialDialog || !CredentialPrompt) return Fail(StatusCode, StatusText);
    if (++questions > kMaxCredentialQuestions) return Fail(StatusCode, "Authentication canceled by user");
    TCredentialRequest question;
    question.Host = hostPort;
    question.Proxy = proxy;
    question.Realm = realm;
    question.Attempt = questions;
    const Clock::time_point asked = Clock::now();
    std::optional<TCredentials> answer = AskUser(*CredentialPrompt, question, stop);
    deadline += Clock::now() - asked; // the user's time is not the server's
    if (stop.Requested()) return Fail(abortedCode, "Aborted");
    if (!answer) return Fail(StatusCode, "Authentication canceled by user");
    (proxy ? given.Proxy : given.Server) = std::move(answer);
    (proxy ? given.ProxyHost : given.ServerHost) = hostPort;
    return true;
}
