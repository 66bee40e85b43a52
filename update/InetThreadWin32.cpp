// TInetThread over WinINet, the system's HTTP stack on Windows: its proxy settings (the
// "preconfigured" access type), its certificate checks, its decoding of compressed answers. The
// rules of a request are the same as over libcurl: redirects followed one step at a time (never
// from https to http), credentials sent only to the server or proxy that asked, the time-out
// for an opening or a silence, and the deadline of the whole request: each exchange runs on a
// thread of its own, which the request gives up on once either passes or a stop is requested.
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

// What one exchange brought.
struct TExchange {
    long Status = 0;
    std::string StatusText, RawHeaders, ContentType, Realm, RedirectUrl, Body;
    bool TooLarge = false;
    bool Connected = false, Sent = false; // how far it got
    DWORD Error = 0;                        // 0: the answer arrived in full
};

// What an exchange needs, copied: an exchange given up on may still run for a while on its own
// thread, and must own everything it uses.
struct TExchangeRequest {
    TUrl Url;
    TInetMethod Method = TInetMethod::Get;
    std::string PostData, HttpVersion, Referrer, UserAgent;
    std::vector<std::string> ExtraHeaders;
    std::int32_t TimeOut = 0;
    std::size_t MaxDataSize = 0;
    std::optional<TCredentials> Server, Proxy; // only what goes to this address
};

// An exchange running on its own thread, and the request thread that waits for it.
struct TExchangeState {
    std::mutex M;
    std::condition_variable Cv;
    bool Done = false, GivenUp = false;
    Clock::time_point LastActivity = Clock::now();
    HINTERNET Request = nullptr; // the request's handle while it is open
    TExchange Result;

    void Touch() {
        const std::lock_guard lock(M);
        LastActivity = Clock::now();
    }
};

using TSharedHandle = std::shared_ptr<void>;

void SetOption(HINTERNET h, DWORD option, DWORD value) { InternetSetOptionW(h, option, &value, sizeof(value)); }

// "Basic " and base64 of "user:password".
std::string BasicAuthorization(const TCredentials& credentials) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain = credentials.UserName + ":" + credentials.Password;
    std::string out = "Basic ";
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, plain.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(plain[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    WipeText(plain);
    return out;
}

// The exchange itself, on its own thread: connects, sends, reads the answer into the state.
void RunExchange(const TSharedHandle& session, const TExchangeRequest& r, TExchangeState& state) {
    TExchange x;
    const auto publish = [&state, &x] {
        const std::lock_guard lock(state.M);
        state.Result.Connected = x.Connected;
        state.Result.Sent = x.Sent;
    };
    const THandle connection(InternetConnectW(session.get(), r.Url.Host.c_str(), r.Url.Port,
                                              r.Url.User.empty() ? nullptr : r.Url.User.c_str(),
                                              r.Url.Password.empty() ? nullptr : r.Url.Password.c_str(),
                                              INTERNET_SERVICE_HTTP, 0, 0));
    HINTERNET handle = nullptr;
    if (connection) {
        const wchar_t* verb = r.Method == TInetMethod::Post ? L"POST" : r.Method == TInetMethod::Head ? L"HEAD" : L"GET";
        DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
                      INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES |
                      INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTH;
        if (r.Url.Scheme == "https") flags |= INTERNET_FLAG_SECURE;
        const std::wstring version = Wide(r.HttpVersion == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1");
        const std::wstring referrer = Wide(r.Referrer);
        handle = HttpOpenRequestW(connection.get(), verb, r.Url.Path.c_str(), version.c_str(),
                                  referrer.empty() ? nullptr : referrer.c_str(), nullptr, flags, 0);
    }
    if (handle == nullptr) {
        x.Error = GetLastError();
    } else {
        {
            const std::lock_guard lock(state.M);
            if (state.GivenUp) {
                InternetCloseHandle(handle);
                return;
            }
            state.Request = handle;
        }
        x.Connected = true;
        publish();
        // WinINet's own limits a little beyond the request thread's, which ends the wait first.
        const DWORD timeOut = static_cast<DWORD>(std::max<std::int32_t>(r.TimeOut, 1)) + 2000;
        SetOption(handle, INTERNET_OPTION_CONNECT_TIMEOUT, timeOut);
        SetOption(handle, INTERNET_OPTION_SEND_TIMEOUT, timeOut);
        SetOption(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, timeOut);
        // Compressed answers decoded by WinINet; asked for only where it can.
        BOOL decode = TRUE;
        const bool decoding = InternetSetOptionW(handle, INTERNET_OPTION_HTTP_DECODING, &decode, sizeof(decode));
        std::string headers;
        // The credentials as Basic authorization of this request only: WinINet's own handling
        // (switched off by NO_AUTH) keeps answers in a cache of the process and sends them to
        // other servers of the same host without asking.
        if (r.Server) headers += "Authorization: " + BasicAuthorization(*r.Server) + "\r\n";
        if (r.Proxy) headers += "Proxy-Authorization: " + BasicAuthorization(*r.Proxy) + "\r\n";
        if (r.Method == TInetMethod::Post) headers += std::string(kFormContentType) + "\r\n";
        headers += std::string(kAcceptHeader) + "\r\n" + kAcceptLanguageHeader + "\r\n";
        if (decoding) headers += std::string("Accept-Encoding: ") + kAcceptEncoding + "\r\n";
        if (!r.UserAgent.empty()) headers += "User-Agent: " + r.UserAgent + "\r\n";
        for (const std::string& line : r.ExtraHeaders)
            headers += line + "\r\n";
        const std::wstring wideHeaders = Wide(headers);
        HttpAddRequestHeadersW(handle, wideHeaders.c_str(), static_cast<DWORD>(wideHeaders.size()),
                               HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
        std::string body = r.Method == TInetMethod::Post ? r.PostData : std::string();
        if (!HttpSendRequestW(handle, nullptr, 0, body.empty() ? nullptr : body.data(),
                              static_cast<DWORD>(body.size()))) {
            x.Error = GetLastError();
        } else {
            x.Sent = true;
            publish();
            state.Touch();
            x.Status = QueryStatus(handle);
            x.StatusText = QueryText(handle, HTTP_QUERY_STATUS_TEXT);
            x.RawHeaders = QueryText(handle, HTTP_QUERY_RAW_HEADERS_CRLF);
            if (x.RawHeaders.size() > r.MaxDataSize) x.RawHeaders.resize(r.MaxDataSize);
            const std::string type = QueryText(handle, HTTP_QUERY_CONTENT_TYPE);
            x.ContentType = Lower(Trim(std::string_view(type).substr(0, type.find(';'))));
            x.Realm = RealmOf(
                QueryText(handle, x.Status == 407 ? HTTP_QUERY_PROXY_AUTHENTICATE : HTTP_QUERY_WWW_AUTHENTICATE));
            if (IsRedirect(x.Status)) x.RedirectUrl = QueryText(handle, HTTP_QUERY_LOCATION);
            char buffer[16384];
            while (r.Method != TInetMethod::Head) {
                DWORD got = 0;
                if (!InternetReadFile(handle, buffer, sizeof(buffer), &got)) {
                    x.Error = GetLastError();
                    break;
                }
                if (got == 0) break;
                state.Touch();
                if (got > r.MaxDataSize - x.Body.size()) {
                    x.TooLarge = true;
                    break;
                }
                x.Body.append(buffer, got);
                const std::lock_guard lock(state.M);
                state.Result.Body = x.Body; // what arrived so far, for a request given up on
            }
        }
    }
    const std::lock_guard lock(state.M);
    if (state.Request != nullptr) InternetCloseHandle(state.Request);
    state.Request = nullptr;
    if (!state.GivenUp) state.Result = std::move(x);
    state.Done = true;
    state.Cv.notify_all();
}

// One request and its answer on `session`. The exchange runs on a thread of its own while this
// thread waits for it, for no longer than the time-out of a silence and the request's deadline,
// and no longer once `stop` is requested: then it closes the request's handle, which makes
// WinINet end the call in progress, and returns at once with the time-out or the cancellation,
// leaving the exchange to end by itself (Wine's WinINet, for one, finishes the call it is in).
TExchange Exchange(const TSharedHandle& session, TExchangeRequest request, Clock::time_point deadline,
                   const TStops& stop) {
    const auto state = std::make_shared<TExchangeState>();
    const auto timeOut = std::chrono::milliseconds(std::max<std::int32_t>(request.TimeOut, 1));
    std::thread([session, state, r = std::move(request)] {
        try {
            RunExchange(session, r, *state);
        } catch (...) {
            const std::lock_guard lock(state->M);
            state->Result.Error = ERROR_NOT_ENOUGH_MEMORY;
            state->Done = true;
            state->Cv.notify_all();
        }
    }).detach();

    std::unique_lock lock(state->M);
    for (;;) {
        // Data arriving moves the end of a silence on; the wait looks again when it comes.
        const Clock::time_point endAt = std::min(state->LastActivity + timeOut, deadline);
        if (WaitUntil(state->Cv, lock, stop, endAt, [&] { return state->Done; })) return std::move(state->Result);
        if (stop.Requested() || std::min(state->LastActivity + timeOut, deadline) <= Clock::now()) break;
    }
    state->GivenUp = true;
    if (state->Request != nullptr) InternetCloseHandle(state->Request);
    state->Request = nullptr;
    TExchange x = state->Result; // how far it got, and what arrived
    x.Error = stop.Requested() ? ERROR_INTERNET_OPERATION_CANCELLED : kTimedOut;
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
    TSharedHandle Internet; // shared with exchanges that may outlive the request
    TStops Stop;
};

void TInetThread::Execute(std::stop_token alsoStop) {
    ResetResults();
    try {
        // The owner's stop is looked at with this thread's own, not forwarded by a callback
        // (see TStops).
        TSession session{nullptr, TStops(stop_.get_token(), std::move(alsoStop))};
        // The system's proxy settings; the user agent is sent as a header of each request.
        if (HINTERNET internet = InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0))
            session.Internet = TSharedHandle(internet, THandleCloser());
        if (!session.Internet) {
            Fail(static_cast<std::int32_t>(GetLastError()), "Open: WinINet could not be started");
            return;
        }
        if (session.Stop.Requested()) {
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
        if (session.Stop.Requested()) return Fail(kAborted, "Aborted");
        TExchangeRequest request;
        request.Url = url;
        request.Method = method;
        request.PostData = postData;
        request.HttpVersion = HttpVersion;
        request.Referrer = Referrer;
        request.UserAgent = UserAgent;
        request.ExtraHeaders = ExtraHeaders;
        request.TimeOut = TimeOut;
        request.MaxDataSize = MaxDataSize;
        // What the user typed goes to the server (or the proxy on the way to it) that asked, and
        // to no other: a redirect elsewhere gets none of it.
        if (given.Server && given.ServerHost == url.HostPort) request.Server = given.Server;
        if (given.Proxy && given.ProxyHost == url.HostPort) request.Proxy = given.Proxy;
        TExchange x = Exchange(session.Internet, std::move(request), deadline, session.Stop);
        StatusCode = static_cast<std::int32_t>(x.Status);
        StatusText = x.StatusText;
        RawHeaders = x.RawHeaders;
        if (session.Stop.Requested()) return Fail(kAborted, "Aborted");
        if (x.Error != 0 || x.TooLarge) {
            Data = std::move(x.Body); // what arrived before the failure
            return Fail(static_cast<std::int32_t>(x.TooLarge ? 0 : x.Error), FailureText(x, MaxDataSize));
        }

        if (x.Status == 401 || x.Status == 407) {
            if (!AskForCredentials(x.Status == 407, url.HostPort, x.Realm, given, questions, deadline, session.Stop,
                                   kAborted))
                return false;
            continue; // the same address again, now with the credentials
        }

        if (IsRedirect(x.Status) && !x.RedirectUrl.empty()) {
            if (++redirects > MaxRedirects) return Fail(StatusCode, "Too many redirects");
            std::optional<TUrl> next = ParseUrl(Resolve(url.Full, x.RedirectUrl));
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
        if (ContentType.find("text/html") != std::string::npos) Data.insert(0, "<!-- " + url.Shown + " -->\r\n");
        return true;
    }
}
