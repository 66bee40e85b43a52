// What the two HTTP stacks behind TInetThread share: the program's request headers, the rules of a
// request's credential questions, and small text helpers. Internal to update/.
#pragma once

#include "update/Credentials.h"
#include "update/InetThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace inet {

using Clock = std::chrono::steady_clock;

// A credential question repeated more often than this ends the request as if cancelled: a
// server that refuses every answer must not keep the dialog coming back for ever.
inline constexpr int kMaxCredentialQuestions = 5;

// Header lines of every request.
inline constexpr const char* kAcceptHeader =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, */*";
inline constexpr const char* kAcceptLanguageHeader = "Accept-Language: en-us";
inline constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded";
inline constexpr const char* kAcceptEncoding = "gzip, deflate";

char LowerAscii(char c);
std::string Lower(std::string_view s);
std::string_view Trim(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// The realm="..." of an authentication challenge; empty when there is none.
std::string RealmOf(std::string_view challenge);

// The stops a request answers to: its own Terminate and, when it runs for an owner, the owner's.
// The waits below look at them every kStopCheck instead of being woken by a std::stop_callback:
// with the mingw-w64 GCC 12 runtime, a stop_callback destroyed while another thread still runs
// it can block its thread for ever (the semaphore it waits on misses its wake-up).
struct TStops {
    TStops(std::stop_token own, std::stop_token owner = {}) : Own(std::move(own)), Owner(std::move(owner)) {}
    bool Requested() const { return Own.stop_requested() || Owner.stop_requested(); }
    std::stop_token Own, Owner;
};
inline constexpr auto kStopCheck = std::chrono::milliseconds(20);

// Waits on `cv` (with `lock` held) until `done` holds, a stop is requested or `until` passes;
// returns `done`.
template <class Done>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const TStops& stop,
               Clock::time_point until, Done done) {
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (stop.Requested() || now >= until) return false;
        cv.wait_until(lock, std::min(until, now + kStopCheck));
    }
    return true;
}

// Waits `ms` milliseconds or until a stop is requested; false on a stop.
bool Pause(std::int32_t ms, const TStops& stop);

// Asks the prompt and waits for its answer, one download at a time; nothing when the user
// cancelled or `stop` ended the wait.
std::optional<TCredentials> AskUser(ICredentialPrompt& prompt, TCredentialRequest request,
                                    const TStops& stop);

bool IsRedirect(long status);
bool IsWebScheme(const std::string& scheme);

// Credentials the user gave for one server or proxy, sent only to that one.
struct TGivenCredentials {
    std::optional<TCredentials> Server;
    std::string ServerHost;
    std::optional<TCredentials> Proxy;
    std::string ProxyHost; // the server behind the proxy that asked
};

// Why a redirect from an address of `fromScheme` to `shown` (of `toScheme`) is not followed;
// empty when it is.
std::string RedirectRefusal(const std::string& fromScheme, const std::string& toScheme, const std::string& shown);

// The method after a redirect with `status`: 303 turns all but HEAD into GET, 301 and 302 turn
// POST into GET; a GET sends no body.
void MethodAfterRedirect(long status, TInetMethod& method, std::string& postData);

} // namespace inet
