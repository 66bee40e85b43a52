#include "update/VerThread.h"

#include "i18n/Global.h"
#include "update/InetThread.h"
#include "update/Priority.h"
#include "platform/Thread.h"
#include "update/ProgramInfo.h"

#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

// The version file is a few bytes; an answer longer than this is no version file.
constexpr std::size_t kMaxVersionFileSize = 64 * 1024;

} // namespace

std::optional<int> ParseVersionFile(std::string_view data) {
    std::string_view s = data.substr(0, 3);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::string VersionStatusText(int newest, const TNumberSeparators& separators) {
    return LangText(995) + ": " + FormatText("%.2f", {newest / 100.0}, separators);
}

std::string HeaderSafeText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c < ' ' || c > '~') c = '?';
    return out;
}

// Shared by the handle and the check's thread; whichever lets go last frees it.
struct TVerCheckState {
    std::string Url;
    std::string UserAgent;
    TNumberSeparators Separators;
    std::int32_t TimeOut = 0;
    std::function<void()> OnThreadEnd;
    std::stop_source Stop;

    // Guarded by M: cleared by Cancel, so that the owner's objects are never reached after it.
    std::mutex M;
    bool Cancelled = false;
    std::function<void(std::function<void()>)> PostToUi;
    std::function<void(const std::string&)> ShowStatus;
    std::shared_ptr<ICredentialPrompt> CredentialPrompt;
};

namespace {

// Hands a question to the owner's prompt only while the check is not cancelled.
class TGuardedPrompt : public ICredentialPrompt {
  public:
    explicit TGuardedPrompt(std::shared_ptr<TVerCheckState> state) : state_(std::move(state)) {}
    void AskCredentials(const TCredentialRequest& request, TCredentialAnswer answer) override {
        {
            const std::lock_guard lock(state_->M);
            if (!state_->Cancelled && state_->CredentialPrompt) {
                state_->CredentialPrompt->AskCredentials(request, std::move(answer));
                return;
            }
        }
        answer(std::nullopt);
    }

  private:
    std::shared_ptr<TVerCheckState> state_;
};

void RunCheck(const std::shared_ptr<TVerCheckState>& state) {
    std::optional<int> newest;
    {
        TInetThread inet(state->Url, state->UserAgent, TInetMethod::Get);
        inet.Referrer.clear();
        inet.TimeOut = state->TimeOut;
        inet.MaxDataSize = kMaxVersionFileSize;
        {
            const std::lock_guard lock(state->M);
            if (state->CredentialPrompt)
                inet.CredentialPrompt = std::make_shared<TGuardedPrompt>(state);
        }
        inet.Execute(state->Stop.get_token());
        // A partial or failed answer is no answer, whatever its status.
        if (inet.StatusCode == 200 && inet.ErrorText.empty()) newest = ParseVersionFile(inet.Data);
    }
    if (!newest || *newest <= ProgramVersionHundredths) return;

    const std::lock_guard lock(state->M);
    if (state->Cancelled || !state->PostToUi) return;
    state->PostToUi([state, version = *newest] {
        std::function<void(const std::string&)> show;
        {
            const std::lock_guard uiLock(state->M);
            if (state->Cancelled) return;
            show = state->ShowStatus;
        }
        // The text is looked up here, on the user-interface thread, which owns the text table.
        if (show) show(VersionStatusText(version, state->Separators));
    });
}

} // namespace

TVerThread::TVerThread(TVerCheckOptions options) : state_(std::make_shared<TVerCheckState>()) {
    state_->Url = options.Url.empty() ? VersionFileUrl() : std::move(options.Url);
    state_->UserAgent = HeaderSafeText(options.UserAgent.empty() ? ProgramIdent(options.Separators)
                                                                 : options.UserAgent);
    state_->Separators = std::move(options.Separators);
    state_->TimeOut = options.TimeOut;
    state_->OnThreadEnd = std::move(options.OnThreadEnd);
    state_->PostToUi = std::move(options.PostToUi);
    state_->ShowStatus = std::move(options.ShowStatus);
    state_->CredentialPrompt = std::move(options.CredentialPrompt);
}

TVerThread::~TVerThread() {
    Cancel();
}

void TVerThread::Start() {
    if (started_) return;
    started_ = true;
    std::thread thread;
    const bool running = platform::StartThread(thread, [state = state_]() mutable {
        SetCurrentThreadLowest();
        try {
            RunCheck(state);
        } catch (...) {
            // Silent like every other failure of the check.
        }
        std::function<void()> onEnd = std::move(state->OnThreadEnd);
        state.reset();
        if (onEnd) onEnd();
    });
    if (running) {
        thread.detach();
        return;
    }
    // No thread for the check: it is left out, silent like its other failures.
    std::function<void()> onEnd = std::move(state_->OnThreadEnd);
    if (onEnd) onEnd();
}

void TVerThread::Cancel() {
    std::function<void(std::function<void()>)> post;
    std::function<void(const std::string&)> show;
    std::shared_ptr<ICredentialPrompt> prompt;
    {
        const std::lock_guard lock(state_->M);
        state_->Cancelled = true;
        post = std::exchange(state_->PostToUi, nullptr);
        show = std::exchange(state_->ShowStatus, nullptr);
        prompt = std::exchange(state_->CredentialPrompt, nullptr);
    }
    state_->Stop.request_stop(); // wakes the download; does not wait for it
    // The owner's callbacks are released here, on the owner's thread.
}
