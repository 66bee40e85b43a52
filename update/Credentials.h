// Asking the user for a user name and password when a web server or a proxy wants them.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

// What the question is about. Only the server or proxy named here receives the answer.
struct TCredentialRequest {
    std::string Host;   // host name and port of the server that asked ("example.org:443")
    bool Proxy = false; // true: the proxy on the way to Host asked (status 407)
    std::string Realm;  // the realm the server named, empty when it named none
    int Attempt = 1;    // 1 for the first question of a request, 2 after a refused answer, ...
    // Requested once the download no longer waits for the answer (the check was cancelled,
    // the program is ending); an open dialog may close then.
    std::stop_token Abandoned;
};

// What the user typed. Kept in memory only for the request it was asked for and wiped when
// destroyed; never written to a log, a file or the settings.
struct TCredentials {
    std::string UserName;
    std::string Password;

    TCredentials() = default;
    TCredentials(std::string userName, std::string password)
        : UserName(std::move(userName)), Password(std::move(password)) {}
    TCredentials(const TCredentials& other) = default;
    TCredentials(TCredentials&& other) noexcept;
    TCredentials& operator=(const TCredentials& other);
    TCredentials& operator=(TCredentials&& other) noexcept;
    ~TCredentials();
};

// Overwrites the characters of a text, in a way the compiler does not leave out, and empties it.
void WipeText(std::string& text) noexcept;

// Called with the user's answer, or with nothing when the user cancelled. May be called from
// any thread, at most once; later calls are ignored.
using TCredentialAnswer = std::function<void(std::optional<TCredentials>)>;

// Implemented by the window side with a dialog on the user-interface thread.
class ICredentialPrompt {
  public:
    virtual ~ICredentialPrompt() = default;
    // Called on the download thread. Must not block: it hands the question to the
    // user-interface thread and returns; the download thread waits for `answer`. The answer is
    // never stored by the prompt.
    virtual void AskCredentials(const TCredentialRequest& request, TCredentialAnswer answer) = 0;
};
