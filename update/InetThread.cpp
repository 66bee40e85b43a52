#include "update/InetThread.h"

#include "update/InetCommon.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using namespace inet;

// libcurl's global state is set up once and never torn down: a version check left running
// when the program ends may still be inside libcurl while the process exits.
bool InitCurl() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct TEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct TListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TUrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using TEasy = std::unique_ptr<CURL, TEasyDeleter>;
using TMulti = std::unique_ptr<CURLM, TMultiDeleter>;
using THeaderList = std::unique_ptr<curl_slist, TListDeleter>;
using TUrlHandle = std::unique_ptr<CURLU, TUrlDeleter>;

// One address, split.
struct TUrl {
    std::string Full;     // normalised, as requested
    std::string Shown;    // without user name and password, for texts that others may see
    std::string Scheme;   // lower case
    std::string HostPort; // "host:port", the port always given
};

std::optional<std::string> UrlPart(CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// "http://" goes in front of an address without a scheme; "/./" and "/../" are resolved.
std::optional<TUrl> ParseUrl(std::string_view text) {
    std::string url(Trim(text));
    if (url.find("://") == std::string::npos) url.insert(0, "http://");
    const TUrlHandle h(curl_url());
    if (!h ||
        curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    TUrl out;
    auto full = UrlPart(h.get(), CURLUPART_URL);
    auto scheme = UrlPart(h.get(), CURLUPART_SCHEME);
    auto host = UrlPart(h.get(), CURLUPART_HOST);
    auto port = UrlPart(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!full || !scheme || !host) return std::nullopt;
    out.Full = std::move(*full);
    out.Scheme = Lower(*scheme);
    out.HostPort = *host + ":" + port.value_or("");
    curl_url_set(h.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(h.get(), CURLUPART_PASSWORD, nullptr, 0);
    out.Shown = UrlPart(h.get(), CURLUPART_URL).value_or(out.Full);
    return out;
}

// What one HTTP exchange brought, gathered by libcurl's callbacks on the download thread.
struct TExchange {
    std::string Body;
    std::size_t MaxBody = 0;
    bool TooLarge = false;
    std::string RawHeaders;
    std::string StatusText;
    std::string Realm;
    std::int32_t TimeOut = 0;
    Clock::time_point Deadline = Clock::time_point::max(); // of the whole request
    bool TimedOut = false;
    Clock::time_point LastActivity = Clock::now();
    curl_off_t Sent = 0;
    curl_off_t Received = 0;
    std::stop_token Stop;
    char CurlError[CURL_ERROR_SIZE] = {};

    // Read from the handle once the exchange is over.
    long Status = 0;
    curl_off_t ConnectTime = 0;
    std::string RedirectUrl; // empty when the answer names no new address
    std::string ContentType; // lower case, without parameters

    // When the exchange must end at the latest: after a silence of the time-out, or at the
    // request's deadline, whichever comes first.
    Clock::time_point EndAt() const {
        return std::min(LastActivity + std::chrono::milliseconds(TimeOut), Deadline);
    }
    // True when the exchange has been silent for longer than the time-out, or the request has
    // run into its deadline.
    bool Silent() {
        if (Clock::now() >= EndAt()) TimedOut = true;
        return TimedOut;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto& x = *static_cast<TExchange*>(self);
        const std::size_t n = size * count;
        x.LastActivity = Clock::now();
        if (n > x.MaxBody - x.Body.size()) {
            x.TooLarge = true;
            return 0; // ends the transfer
        }
        try {
            x.Body.append(data, n);
        } catch (...) {
            return 0;
        }
        return n;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& x = *static_cast<TExchange*>(self);
        const std::size_t n = size * count;
        x.LastActivity = Clock::now();
        try {
            const std::string_view line(data, n);
            if (StartsWithNoCase(line, "http/")) {
                // A new answer begins (after an interim one or a proxy's): keep only its own.
                x.RawHeaders.clear();
                x.Realm.clear();
                std::string_view rest = Trim(line);
                for (int field = 0; field < 2; ++field) {
                    const std::size_t blank = rest.find(' ');
                    rest = blank == std::string_view::npos ? std::string_view()
                                                           : rest.substr(blank + 1);
                }
                x.StatusText = std::string(Trim(rest));
            } else if (StartsWithNoCase(line, "www-authenticate:") ||
                       StartsWithNoCase(line, "proxy-authenticate:")) {
                if (x.Realm.empty()) x.Realm = RealmOf(line);
            }
            if (x.RawHeaders.size() + n <= x.MaxBody) x.RawHeaders.append(line);
        } catch (...) {
            return 0;
        }
        return n;
    }

    static int OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                          curl_off_t sent) {
        auto& x = *static_cast<TExchange*>(self);
        if (x.Stop.stop_requested()) return 1;
        if (received != x.Received || sent != x.Sent) {
            x.Received = received;
            x.Sent = sent;
            x.LastActivity = Clock::now();
        }
        return x.Silent() ? 1 : 0;
    }
};

// Runs the exchange added to `multi`: libcurl works while this thread waits on its sockets,
// woken early by a stop.
CURLcode Transfer(CURLM* multi, TExchange& x) {
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        int queued = 0;
        while (const CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE) return msg->data.result;
        if (running == 0) return CURLE_OK;
        if (x.Stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
        if (x.Silent()) return CURLE_OPERATION_TIMEDOUT;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(x.EndAt() - Clock::now());
        const auto waitMs = std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 1, 1000);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
}

// The header lines of a request: the program's own, then the caller's.
THeaderList RequestHeaders(TInetMethod method, const std::vector<std::string>& extra) {
    THeaderList headers;
    const auto add = [&headers](const char* line) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown == nullptr) throw std::bad_alloc();
        (void)headers.release(); // now the head of `grown`
        headers.reset(grown);
    };
    if (method == TInetMethod::Post) add(kFormContentType);
    add(kAcceptHeader);
    add(kAcceptLanguageHeader);
    for (const std::string& line : extra)
        add(line.c_str());
    return headers;
}

// Sets every option of one request on a handle fresh from a reset.
void SetUpRequest(CURL* easy, const TInetThread& request, const TUrl& url, TInetMethod method,
                  const std::string& postData, const TGivenCredentials& given, curl_slist* headers,
                  TExchange& x) {
    curl_easy_setopt(easy, CURLOPT_URL, url.Full.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // followed one step at a time
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(x.TimeOut));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     request.HttpVersion == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0
                                                       : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (!request.UserAgent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.UserAgent.c_str());
    if (!request.Referrer.empty())
        curl_easy_setopt(easy, CURLOPT_REFERER, request.Referrer.c_str());
    switch (method) {
    case TInetMethod::Get:
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        break;
    case TInetMethod::Head:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case TInetMethod::Post:
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(postData.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postData.data());
        break;
    }
    // What the user typed goes to the server (or the proxy on the way to it) that asked, and
    // to no other: a redirect elsewhere gets none of it.
    if (given.Server && given.ServerHost == url.HostPort) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
        curl_easy_setopt(easy, CURLOPT_USERNAME, given.Server->UserName.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, given.Server->Password.c_str());
    }
    if (given.Proxy && given.ProxyHost == url.HostPort) {
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, given.Proxy->UserName.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, given.Proxy->Password.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x.CurlError);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TExchange::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TExchange::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TExchange::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

// Copies what the handle knows of the finished exchange into `x`.
void ReadAnswer(CURL* easy, TExchange& x) {
    long connectStatus = 0;
    char* text = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &x.Status);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &x.ConnectTime);
    if (x.Status == 0 && connectStatus == 407) x.Status = 407; // the proxy refused the tunnel
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text != nullptr)
        x.RedirectUrl = text;
    text = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text != nullptr) {
        const std::string_view full(text);
        x.ContentType = Lower(Trim(full.substr(0, full.find(';'))));
    }
}

// The error text of an exchange that libcurl ended with `result`.
std::string FailureText(CURLcode result, const TExchange& x, std::size_t maxData) {
    if (x.TooLarge)
        return "ReadFile: the answer is larger than " + std::to_string(maxData) + " bytes";
    const bool timedOut = x.TimedOut || result == CURLE_OPERATION_TIMEDOUT;
    const std::string message = timedOut                 ? std::string("Timeout was reached")
                                : x.CurlError[0] != '\0' ? std::string(x.CurlError)
                                                         : std::string(curl_easy_strerror(result));
    if (x.ConnectTime == 0) return "Connect: " + std::to_string(result) + " : " + message;
    if (x.Status == 0) return (timedOut ? "SendRequest1t: " : "SendRequest1s: ") + message;
    return "ReadFile: " + message;
}

} // namespace

struct TInetThread::TSession {
    TEasy Easy;
    TMulti Multi;
    std::stop_token Stop;
};

void TInetThread::Execute(std::stop_token alsoStop) {
    const std::stop_callback forward(alsoStop, [this] { Terminate(); });
    ResetResults();
    try {
        TSession session;
        session.Stop = stop_.get_token();
        if (InitCurl()) {
            session.Easy.reset(curl_easy_init());
            session.Multi.reset(curl_multi_init());
        }
        if (!session.Easy || !session.Multi) {
            Fail(0, "Open: libcurl could not be started");
            return;
        }
        // A stop wakes the download from its wait on the network at once.
        const std::stop_callback wake(session.Stop,
                                      [multi = session.Multi.get()] { curl_multi_wakeup(multi); });
        if (session.Stop.stop_requested()) {
            Fail(CURLE_ABORTED_BY_CALLBACK, "Aborted");
            return;
        }
        while (!RunPass(session) && RetryOnFailure && Pause(RetryPause, session.Stop)) {
        }
    } catch (const std::exception& e) {
        Fail(0, e.what());
    }
}

bool TInetThread::RunPass(TSession& session) {
    ResetResults();
    std::optional<TUrl> parsed = ParseUrl(URL);
    if (!parsed) return Fail(0, "DecodeURL: Invalid URL");
    TUrl url = std::move(*parsed);
    if (!IsWebScheme(url.Scheme))
        return Fail(0, "Only http and https addresses are fetched: " + url.Shown);
    if (!Pause(PauseBeforeRequest, session.Stop)) return Fail(CURLE_ABORTED_BY_CALLBACK, "Aborted");

    TInetMethod method = Method;
    std::string postData = method == TInetMethod::Post ? PostData : std::string();
    TGivenCredentials given;
    int questions = 0;
    int redirects = 0;
    CURL* const easy = session.Easy.get();
    CURLM* const multi = session.Multi.get();
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(ExchangeTimeOut, 1));

    for (;;) {
        ResetResults();
        if (session.Stop.stop_requested()) return Fail(CURLE_ABORTED_BY_CALLBACK, "Aborted");

        // One exchange. A reset keeps the open connections, so that a request to the same host
        // goes over the connection already open; the second reset lets go of this pass's
        // headers, buffers and callbacks before they go.
        TExchange x;
        x.MaxBody = MaxDataSize;
        x.TimeOut = std::max<std::int32_t>(TimeOut, 1);
        x.Stop = session.Stop;
        const THeaderList headers = RequestHeaders(method, ExtraHeaders);
        curl_easy_reset(easy);
        SetUpRequest(easy, *this, url, method, postData, given, headers.get(), x);
        // The deadline twice: libcurl's own limit on the transfer, and this thread's wait.
        x.Deadline = deadline;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<decltype(left)>(left, 1)));
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            curl_easy_reset(easy);
            return Fail(0, "Open: libcurl refused the request");
        }
        const CURLcode result = Transfer(multi, x);
        curl_multi_remove_handle(multi, easy);
        ReadAnswer(easy, x);
        curl_easy_reset(easy);

        StatusCode = static_cast<std::int32_t>(x.Status);
        StatusText = x.StatusText;
        RawHeaders = x.RawHeaders;
        if (session.Stop.stop_requested()) return Fail(CURLE_ABORTED_BY_CALLBACK, "Aborted");
        if (result != CURLE_OK && x.Status != 407) {
            Data = std::move(x.Body); // what arrived before the failure
            return Fail(static_cast<std::int32_t>(result), FailureText(result, x, MaxDataSize));
        }

        if (x.Status == 401 || x.Status == 407) {
            if (!AskForCredentials(x.Status == 407, url.HostPort, x.Realm, given, questions, deadline, session.Stop,
                                   CURLE_ABORTED_BY_CALLBACK))
                return false;
            continue; // the same address again, now with the credentials
        }

        if (IsRedirect(x.Status) && !x.RedirectUrl.empty()) {
            if (++redirects > MaxRedirects) return Fail(StatusCode, "Too many redirects");
            std::optional<TUrl> next = ParseUrl(x.RedirectUrl);
            if (!next) return Fail(0, "DecodeURL: Invalid URL");
            if (const std::string refusal = RedirectRefusal(url.Scheme, next->Scheme, next->Shown); !refusal.empty())
                return Fail(StatusCode, refusal);
            MethodAfterRedirect(x.Status, method, postData);
            url = std::move(*next);
            URL = url.Full;
            continue;
        }
        if (x.Status >= 300) return Fail(StatusCode, StatusText);

        ContentType = x.ContentType;
        Data = std::move(x.Body);
        // An HTML page is marked with the address it came from, which also keeps a page that
        // happens to start with digits from being read as plain data.
        if (ContentType.find("text/html") != std::string::npos)
            Data.insert(0, "<!-- " + url.Shown + " -->\r\n");
        return true;
    }
}
