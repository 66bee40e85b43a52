// The HTTP download thread: one request over libcurl (WinINet on Windows), with what came back kept
// for the caller.
#pragma once

#include "update/Credentials.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

enum class TInetMethod : std::uint8_t { Get = 0, Post = 1, Head = 2 };

namespace inet {
struct TGivenCredentials;
struct TStops;
}

// Set the request fields, then run Execute in the calling thread or Start it on a thread of its
// own; read the result fields after the end. Redirects are followed (the URL field ends on the
// final address), compressed answers arrive decoded, the proxy variables of the environment
// (http_proxy, https_proxy, no_proxy) are honoured and HTTPS certificates are verified.
class TInetThread {
  public:
    TInetThread(std::string url, std::string userAgent, TInetMethod method = TInetMethod::Get);
    ~TInetThread(); // aborts a started request and waits for its thread
    TInetThread(const TInetThread&) = delete;
    TInetThread& operator=(const TInetThread&) = delete;

    // Runs Execute on a thread of its own at idle priority; where the system gives no thread,
    // here before returning.
    void Start();
    void WaitFor();
    // Sets the abort flag: a running request ends at once, a pause is cut short.
    void Terminate() { stop_.request_stop(); }
    bool Terminated() const { return stop_.stop_requested(); }

    // Runs the request in the calling thread. A stop requested on `alsoStop` aborts it as
    // Terminate does.
    void Execute(std::stop_token alsoStop = {});

    // The request.
    std::string URL;       // replaced by the new address when the server redirects
    std::string UserAgent; // empty sends none
    TInetMethod Method = TInetMethod::Get;
    std::string HttpVersion = "HTTP/1.1"; // "HTTP/1.0" or "HTTP/1.1"
    std::string Referrer;
    std::string PostData;                  // body of a POST; ignored otherwise
    std::vector<std::string> ExtraHeaders; // "Name: value" lines added to each request
    // Milliseconds a connection may take to open and an open one may stay silent.
    std::int32_t TimeOut = 60000;
    // Milliseconds the whole request may take on the network, redirects included (the time the
    // user takes over a credential question aside): a server that keeps sending a byte now and
    // then holds the thread and its connection no longer than this.
    std::int32_t ExchangeTimeOut = 60000;
    bool AllowCredentialDialog = true;
    std::shared_ptr<ICredentialPrompt> CredentialPrompt; // none: status 401 and 407 end the request
    bool RetryOnFailure = false;
    std::int32_t RetryPause = 0;         // ms before a retry
    std::int32_t PauseBeforeRequest = 0; // ms before each request
    std::size_t MaxDataSize = 16u << 20; // a longer body fails the request
    int MaxRedirects = 20;

    // The result.
    std::int32_t StatusCode = 0; // HTTP status of the final answer; 0 when there was none
    std::string StatusText;      // its reason phrase
    std::string ContentType;     // lower-cased media type without parameters
    std::string RawHeaders;      // the header lines of the final answer, CR LF after each
    std::string Data;            // the body; see the text/html marker in the implementation
    std::int32_t ErrorCode = 0;  // libcurl's code, or the HTTP status of a refused answer
    std::string ErrorText;       // empty when the request succeeded

  private:
    struct TSession;
    // One pass of the request loop: the request and the redirects and credential questions
    // that follow it. True when an answer with a status below 300 arrived in full.
    bool RunPass(TSession& session);
    void ResetResults();
    // After status 401 or 407: asks the prompt for the credentials of `hostPort` (its proxy when
    // `proxy`) and keeps them in `given`, the deadline moved on by the user's time. True to send
    // the request again with them; false when the request ended (Fail was called).
    bool AskForCredentials(bool proxy, const std::string& hostPort, const std::string& realm,
                           inet::TGivenCredentials& given, int& questions,
                           std::chrono::steady_clock::time_point& deadline, const inet::TStops& stop,
                           std::int32_t abortedCode);
    bool Fail(std::int32_t code, std::string text);

    std::stop_source stop_;
    std::jthread thread_;
};
