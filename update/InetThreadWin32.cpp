// TInetThread over WinINet, the system's HTTP stack on Windows: its proxy settings (the
// "preconfigured" access type), its certificate checks, its decoding of compressed answers. The
// rules of a request are the same as over libcurl: redirects followed one step at a time (never
// from https to http), credentials sent only to the server or proxy that asked, the time-out
// for an opening or a silence, and the deadline of the whole request, which closes the request's
// handle from a watcher thread (closing a handle is how WinINet aborts a call in progress).
#include "update/InetThread.h"

#include "update/InetCommon.h"
#include "platform/Utf8.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace inet;

constexpr std::int32_t kAborted = 42; // as libcurl's "aborted by callback"
constexpr std::int32_t kTimedOut = ERROR_INTERNET_TIMEOUT;

std::wstring Wide(std::string_view utf8) { return platform::NativeFromUtf8(utf8); }
std::string Narrow(std::wstring_view wide) { return platform::Utf8FromNative(wide); }

struct THandleCloser {
    void operator()(void* h) const { InternetCloseHandle(h); }
};
using THandle = std::unique_ptr<void, THandleCloser>;

// One address, split by the system.
struct TUrl {
    std::string Full;     // as requested
    std::string Shown;    // without user name and password
    std::string Scheme;   // lower case
    std::string HostPort; // "host:port", the port always given
    std::wstring Host, Path, User, Password;
    INTERNET_PORT Port = 0;
};

// "http://" goes in front of an address without a scheme; "/./" and "/../" are resolved.
std::optional<TUrl> ParseUrl(std::string_view text) {
    std::string url(Trim(text));
    if (url.find("://") == std::string::npos) url.insert(0, "http://");
    // Canonical form first: resolves dot segments and escapes what must be escaped.
    std::wstring wide = Wide(url);
    std::wstring canonical(wide.size() * 3 + 32, L'\0');
    DWORD length = static_cast<DWORD>(canonical.size());
    if (!InternetCanonicalizeUrlW(wide.c_str(), canonical.data(), &length, ICU_BROWSER_MODE)) return std::nullopt;
    canonical.resize(length);

    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength =
        parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(canonical.c_str(), static_cast<DWORD>(canonical.size()), 0, &parts)) return std::nullopt;
    const auto piece = [](const wchar_t* p, DWORD n) { return p ? std::wstring(p, n) : std::wstring(); };
    TUrl out;
    out.Full = Narrow(canonical);
    out.Scheme = Lower(Narrow(piece(parts.lpszScheme, parts.dwSchemeLength)));
    out.Host = piece(parts.lpszHostName, parts.dwHostNameLength);
    if (out.Host.empty()) return std::nullopt;
    out.User = piece(parts.lpszUserName, parts.dwUserNameLength);
    out.Password = piece(parts.lpszPassword, parts.dwPasswordLength);
    out.Path = piece(parts.lpszUrlPath, parts.dwUrlPathLength) + piece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.Path.empty() || out.Path.front() != L'/') out.Path.insert(0, 1, L'/');
    out.Port = parts.nPort;
    out.HostPort = Narrow(out.Host) + ":" + std::to_string(out.Port);
    out.Shown = out.Full;
    if (!out.User.empty()) {
        // The address without "user:password@".
        const std::size_t begin = out.Full.find("://") + 3;
        const std::size_t at = out.Full.find('@', begin);
        if (at != std::string::npos) out.Shown.erase(begin, at + 1 - begin);
    }
    return out;
}

bool IsWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The system's message for a WinINet or Windows error code.
std::string ErrorMessage(DWORD code) {
    if (code == ERROR_INTERNET_TIMEOUT) return "Timeout was reached";
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                                    : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD n = FormatMessageW(flags, GetModuleHandleW(L"wininet.dll"), code, 0,
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n != 0 && text ? Narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    return std::string(Trim(message));
}

// One header of the answer, as text; empty when it has none.
std::string QueryText(HINTERNET request, DWORD what) {
    std::wstring buffer(256, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        DWORD index = 0;
        if (HttpQueryInfoW(request, what, buffer.data(), &bytes, &index)) {
            buffer.resize(bytes / sizeof(wchar_t));
            return Narrow(buffer);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    }
    return {};
}

long QueryStatus(HINTERNET request) {
    DWORD status = 0, bytes = sizeof(status), index = 0;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &bytes, &index)) return 0;
    return static_cast<long>(status);
}

// Closes a request's handle when the deadline of the whole request passes or a stop is
// requested, which makes WinINet end the call that waits on it. The handle is closed once, by
// whoever comes first: the watcher, or the exchange when it is over.
class TWatchdog {
  public:
    TWatchdog(HINTERNET handle, Clock::time_point deadline, std::stop_token stop)
        : handle_(handle), thread_([this, deadline, stop] { Watch(deadline, stop); }) {}
    ~TWatchdog() {
        {
            const std::lock_guard lock(m_);
            over_ = true;
        }
        cv_.notify_all();
        thread_.join();
        CloseOnce();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;
    bool Fired() const {
        const std::lock_guard lock(m_);
        return fired_;
    }

  private:
    void Watch(Clock::time_point deadline, const std::stop_token& stop) {
        std::unique_lock lock(m_);
        cv_.wait_until(lock, stop, deadline, [this] { return over_; });
        if (over_) return;
        fired_ = true;
        lock.unlock();
        CloseOnce();
    }
    void CloseOnce() {
        const std::lock_guard lock(closeLock_);
        if (handle_ != nullptr) InternetCloseHandle(handle_);
        handle_ = nullptr;
    }

    mutable std::mutex m_;
    std::mutex closeLock_;
    std::condition_variable_any cv_;
    bool over_ = false, fired_ = false;
    HINTERNET handle_;
    std::thread thread_;
};

// Credentials the user gave for one server or proxy, sent only to that one.
struct TGivenCredentials {
    std::optional<TCredentials> Server;
    std::string ServerHost;
    std::optional<TCredentials> Proxy;
    std::string ProxyHost; // the server behind the proxy that asked
};

// What one exchange brought.
struct TExchange {
    long Status = 0;
    std::string StatusText, RawHeaders, ContentType, Realm, RedirectUrl, Body;
    bool TooLarge = false;
    bool Connected = false, Sent = false; // how far it got
    DWORD Error = 0;                        // 0: the answer arrived in full
};

void SetOption(HINTERNET h, DWORD option, DWORD value) { InternetSetOptionW(h, option, &value, sizeof(value)); }
void SetText(HINTERNET h, DWORD option, const std::string& value) {
    std::wstring wide = Wide(value);
    InternetSetOptionW(h, option, wide.data(), static_cast<DWORD>(wide.size()));
}

// One request and its answer on `session`; ends early when `stop` is requested or the deadline
// passes (Error is then ERROR_INTERNET_OPERATION_CANCELLED or the time-out).
TExchange Exchange(HINTERNET session, const TInetThread& request, const TUrl& url, TInetMethod method,
                   const std::string& postData, const TGivenCredentials& given, Clock::time_point deadline,
                   const std::stop_token& stop) {
    TExchange x;
    const THandle connection(InternetConnectW(session, url.Host.c_str(), url.Port,
                                              url.User.empty() ? nullptr : url.User.c_str(),
                                              url.Password.empty() ? nullptr : url.Password.c_str(),
                                              INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
        x.Error = GetLastError();
        return x;
    }
    const wchar_t* verb = method == TInetMethod::Post ? L"POST" : method == TInetMethod::Head ? L"HEAD" : L"GET";
    DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
                  INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_KEEP_CONNECTION;
    if (url.Scheme == "https") flags |= INTERNET_FLAG_SECURE;
    const std::wstring version = Wide(request.HttpVersion == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1");
    const std::wstring referrer = Wide(request.Referrer);
    HINTERNET handle = HttpOpenRequestW(connection.get(), verb, url.Path.c_str(), version.c_str(),
                                        referrer.empty() ? nullptr : referrer.c_str(), nullptr, flags, 0);
    if (handle == nullptr) {
        x.Error = GetLastError();
        return x;
    }
    x.Connected = true;
    // Closes the handle at the deadline or on a stop, and in any case once this exchange is over.
    const TWatchdog watchdog(handle, deadline, stop);
    const auto cancelled = [&] {
        if (watchdog.Fired()) x.Error = stop.stop_requested() ? ERROR_INTERNET_OPERATION_CANCELLED : kTimedOut;
        return watchdog.Fired();
    };

    const DWORD timeOut = static_cast<DWORD>(std::max<std::int32_t>(request.TimeOut, 1));
    SetOption(handle, INTERNET_OPTION_CONNECT_TIMEOUT, timeOut);
    SetOption(handle, INTERNET_OPTION_SEND_TIMEOUT, timeOut);
    SetOption(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, timeOut);
    // Compressed answers decoded by WinINet; asked for only where it can.
    BOOL decode = TRUE;
    const bool decoding = InternetSetOptionW(handle, INTERNET_OPTION_HTTP_DECODING, &decode, sizeof(decode));
    // What the user typed goes to the server (or the proxy on the way to it) that asked, and to no
    // other: a redirect elsewhere gets none of it.
    if (given.Server && given.ServerHost == url.HostPort) {
        SetText(handle, INTERNET_OPTION_USERNAME, given.Server->UserName);
        SetText(handle, INTERNET_OPTION_PASSWORD, given.Server->Password);
    }
    if (given.Proxy && given.ProxyHost == url.HostPort) {
        SetText(handle, INTERNET_OPTION_PROXY_USERNAME, given.Proxy->UserName);
        SetText(handle, INTERNET_OPTION_PROXY_PASSWORD, given.Proxy->Password);
    }

    std::string headers;
    if (method == TInetMethod::Post) headers += std::string(kFormContentType) + "\r\n";
    headers += std::string(kAcceptHeader) + "\r\n" + kAcceptLanguageHeader + "\r\n";
    if (decoding) headers += std::string("Accept-Encoding: ") + kAcceptEncoding + "\r\n";
    if (!request.UserAgent.empty()) headers += "User-Agent: " + request.UserAgent + "\r\n";
    for (const std::string& line : request.ExtraHeaders)
        headers += line + "\r\n";
    const std::wstring wideHeaders = Wide(headers);
    HttpAddRequestHeadersW(handle, wideHeaders.c_str(), static_cast<DWORD>(wideHeaders.size()),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);

    std::string body = method == TInetMethod::Post ? postData : std::string();
    if (!HttpSendRequestW(handle, nullptr, 0, body.empty() ? nullptr : body.data(), static_cast<DWORD>(body.size()))) {
        if (!cancelled()) x.Error = GetLastError();
        return x;
    }
    x.Sent = true;
    x.Status = QueryStatus(handle);
    x.StatusText = QueryText(handle, HTTP_QUERY_STATUS_TEXT);
    x.RawHeaders = QueryText(handle, HTTP_QUERY_RAW_HEADERS_CRLF);
    if (x.RawHeaders.size() > request.MaxDataSize) x.RawHeaders.resize(request.MaxDataSize);
    const std::string type = QueryText(handle, HTTP_QUERY_CONTENT_TYPE);
    x.ContentType = Lower(Trim(std::string_view(type).substr(0, type.find(';'))));
    x.Realm = RealmOf(QueryText(handle, x.Status == 407 ? HTTP_QUERY_PROXY_AUTHENTICATE : HTTP_QUERY_WWW_AUTHENTICATE));
    if (IsRedirect(x.Status)) x.RedirectUrl = QueryText(handle, HTTP_QUERY_LOCATION);

    if (method == TInetMethod::Head) return x;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(handle, buffer, sizeof(buffer), &got)) {
            if (!cancelled()) x.Error = GetLastError();
            return x;
        }
        if (got == 0) break;
        if (got > request.MaxDataSize - x.Body.size()) {
            x.TooLarge = true;
            return x;
        }
        x.Body.append(buffer, got);
    }
    cancelled();
    return x;
}

// The error text of an exchange that did not bring an answer in full.
std::string FailureText(const TExchange& x, std::size_t maxData) {
    if (x.TooLarge) return "ReadFile: the answer is larger than " + std::to_string(maxData) + " bytes";
    const std::string message = ErrorMessage(x.Error);
    const bool noConnection = x.Error == ERROR_INTERNET_CANNOT_CONNECT || x.Error == ERROR_INTERNET_NAME_NOT_RESOLVED ||
                              x.Error == ERROR_INTERNET_INVALID_URL || x.Error == ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    if (!x.Connected || (!x.Sent && noConnection)) return "Connect: " + std::to_string(x.Error) + " : " + message;
    if (!x.Sent) return (x.Error == kTimedOut ? "SendRequest1t: " : "SendRequest1s: ") + message;
    return "ReadFile: " + message;
}

// The address a redirect names, made absolute against the address that answered.
std::string Resolve(const std::string& base, const std::string& location) {
    const std::wstring wideBase = Wide(base), wideLocation = Wide(location);
    std::wstring out(wideBase.size() + wideLocation.size() * 3 + 64, L'\0');
    DWORD length = static_cast<DWORD>(out.size());
    if (!InternetCombineUrlW(wideBase.c_str(), wideLocation.c_str(), out.data(), &length, ICU_BROWSER_MODE))
        return location;
    out.resize(length);
    return Narrow(out);
}

} // namespace

struct TInetThread::TSession {
    THandle Internet;
    std::stop_token Stop;
};

void TInetThread::Execute(std::stop_token alsoStop) {
    const std::stop_callback forward(alsoStop, [this] { Terminate(); });
    ResetResults();
    try {
        TSession session;
        session.Stop = stop_.get_token();
        // The system's proxy settings; the user agent is sent as a header of each request.
        session.Internet.reset(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!session.Internet) {
            Fail(static_cast<std::int32_t>(GetLastError()), "Open: WinINet could not be started");
            return;
        }
        if (session.Stop.stop_requested()) {
            Fail(kAborted, "Aborted");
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
    if (!IsWebScheme(url.Scheme)) return Fail(0, "Only http and https addresses are fetched: " + url.Shown);
    if (!Pause(PauseBeforeRequest, session.Stop)) return Fail(kAborted, "Aborted");

    TInetMethod method = Method;
    std::string postData = method == TInetMethod::Post ? PostData : std::string();
    TGivenCredentials given;
    int questions = 0;
    int redirects = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(ExchangeTimeOut, 1));

    for (;;) {
        ResetResults();
        if (session.Stop.stop_requested()) return Fail(kAborted, "Aborted");
        TExchange x = Exchange(session.Internet.get(), *this, url, method, postData, given, deadline, session.Stop);
        StatusCode = static_cast<std::int32_t>(x.Status);
        StatusText = x.StatusText;
        RawHeaders = x.RawHeaders;
        if (session.Stop.stop_requested()) return Fail(kAborted, "Aborted");
        if (x.Error != 0 || x.TooLarge) {
            Data = std::move(x.Body); // what arrived before the failure
            return Fail(static_cast<std::int32_t>(x.TooLarge ? 0 : x.Error), FailureText(x, MaxDataSize));
        }

        if (x.Status == 401 || x.Status == 407) {
            if (!AllowCredentialDialog || !CredentialPrompt) return Fail(StatusCode, StatusText);
            if (++questions > kMaxCredentialQuestions) return Fail(StatusCode, "Authentication canceled by user");
            TCredentialRequest question;
            question.Host = url.HostPort;
            question.Proxy = x.Status == 407;
            question.Realm = x.Realm;
            question.Attempt = questions;
            const Clock::time_point asked = Clock::now();
            std::optional<TCredentials> answer = AskUser(*CredentialPrompt, question, session.Stop);
            deadline += Clock::now() - asked; // the user's time is not the server's
            if (session.Stop.stop_requested()) return Fail(kAborted, "Aborted");
            if (!answer) return Fail(StatusCode, "Authentication canceled by user");
            (question.Proxy ? given.Proxy : given.Server) = std::move(answer);
            (question.Proxy ? given.ProxyHost : given.ServerHost) = url.HostPort;
            continue; // the same address again, now with the credentials
        }

        if (IsRedirect(x.Status) && !x.RedirectUrl.empty()) {
            if (++redirects > MaxRedirects) return Fail(StatusCode, "Too many redirects");
            std::optional<TUrl> next = ParseUrl(Resolve(url.Full, x.RedirectUrl));
            if (!next) return Fail(0, "DecodeURL: Invalid URL");
            if (!IsWebScheme(next->Scheme))
                return Fail(StatusCode, "Redirect to an address that is not http or https refused: " + next->Shown);
            // A verified answer must not be replaced by one that nobody can verify.
            if (url.Scheme == "https" && next->Scheme == "http")
                return Fail(StatusCode, "Redirect from https to http refused: " + next->Shown);
            if ((x.Status == 303 && method != TInetMethod::Head) ||
                ((x.Status == 301 || x.Status == 302) && method == TInetMethod::Post)) {
                method = TInetMethod::Get;
                postData.clear();
            }
            url = std::move(*next);
            URL = url.Full;
            continue;
        }
        if (x.Status >= 300) return Fail(StatusCode, StatusText);

        ContentType = x.ContentType;
        Data = std::move(x.Body);
        // An HTML page is marked with the address it came from, which also keeps a page that
        // happens to start with digits from being read as plain data.
        if (ContentType.find("text/html") != std::string::npos) Data.insert(0, "<!-- " + url.Shown + " -->\r\n");
        return true;
    }
}
