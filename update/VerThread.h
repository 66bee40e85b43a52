// The version check: once per run, in the background, asks the maker's web server whether a
// newer version exists and, if so, hands a status text to the window.
#pragma once

#include "i18n/Format.h"
#include "update/Credentials.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The newest version in hundredths that a version file names: the whole-number value of its
// first three characters (fewer when it is shorter), blanks in front and a sign allowed;
// nothing when they are no number ("4.1", "<!-", "").
std::optional<int> ParseVersionFile(std::string_view data);

// Language text 995, ": " and `newest` / 100 with two decimals and the given decimal separator
// ("A newer version is available: 4,10"). Reads the text table: user-interface thread only.
std::string VersionStatusText(int newest, const TNumberSeparators& separators);

// A text as it may go into a request header: every character outside printable ASCII
// (control characters, line breaks, non-ASCII letters) becomes "?".
std::string HeaderSafeText(std::string_view text);

struct TVerCheckOptions {
    std::string Url;       // empty: VersionFileUrl()
    std::string UserAgent; // empty: ProgramIdent(Separators), made safe for a header
    TNumberSeparators Separators;
    // Required. Runs a task on the user-interface thread later; called on the check's thread
    // and must return without waiting for the task.
    std::function<void(std::function<void()>)> PostToUi;
    // Required. Shows the status text (panel 0 of the status bar); runs on the user-interface
    // thread, only when a newer version exists, and never after Cancel.
    std::function<void(const std::string&)> ShowStatus;
    // Optional: asks the user when the server or a proxy wants credentials. None: such an
    // answer counts as a failure.
    std::shared_ptr<ICredentialPrompt> CredentialPrompt;
    std::int32_t TimeOut = 60000; // ms; see TInetThread::TimeOut
    // Optional; called on the check's thread as the very last thing it does, after a Cancel too.
    std::function<void()> OnThreadEnd;
};

struct TVerCheckState;

// The owner's handle on one check. Start it once; the check runs on a thread of its own at the
// lowest priority, which frees everything it holds when it ends. Every failure is silent:
// ShowStatus is simply not called. Cancel, or destroying the handle, never waits for the
// download: it is aborted in the background.
class TVerThread {
  public:
    explicit TVerThread(TVerCheckOptions options);
    ~TVerThread(); // Cancel
    TVerThread(const TVerThread&) = delete;
    TVerThread& operator=(const TVerThread&) = delete;

    // Starts the check; a second call does nothing. Call on the user-interface thread.
    void Start();
    // After it returns, PostToUi, ShowStatus and the credential prompt are not called any more
    // (a posted task does nothing) and the check ends as soon as it notices. Call on the
    // user-interface thread.
    void Cancel();

  private:
    std::shared_ptr<TVerCheckState> state_;
    bool started_ = false;
};
