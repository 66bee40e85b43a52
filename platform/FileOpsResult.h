// Internal to the file operations of both platforms: building their results.
#pragma once

#include "platform/FileOps.h"

#include <cerrno>
#include <string>
#include <string_view>

namespace platform::detail {

// A failure whose reason is our own finding rather than a system call's answer.
inline TFileOpResult Refusal(TFileOpStep step, int error, std::string reason) {
    TFileOpResult r;
    r.Status = TFileOpStatus::Failed;
    r.Step = step;
    r.Error = error;
    r.Reason = std::move(reason);
    return r;
}

// A system call's failure with an errno value: what could not be done, and why.
inline TFileOpResult Failure(TFileOpStep step, int error, std::string_view what) {
    return Refusal(step, error, std::string(what) + ": " + ErrorText(error));
}

inline TFileOpResult Cancelled(TFileOpStep step) {
    TFileOpResult r = Refusal(step, ECANCELED, "Cancelled");
    r.Status = TFileOpStatus::Cancelled;
    return r;
}

// A path that a C call would cut short at a zero character names another file.
inline bool UsablePath(const NativeString& path) {
    return !path.empty() && path.find(NativeChar(0)) == NativeString::npos;
}

inline TFileOpResult BadPath() {
    return Refusal(TFileOpStep::CheckPaths, EINVAL, "The path is empty or holds a zero byte");
}

// What a copy asks of its options while it runs, on both platforms.
class TCopyControl {
  public:
    explicit TCopyControl(const TCopyOptions& options) : options_(options) {}

  protected:
    bool CancelRequested() const {
        return options_.Cancel != nullptr && options_.Cancel->load(std::memory_order_relaxed);
    }
    void Report(std::uint64_t done) const {
        if (options_.Progress) options_.Progress(done);
    }
    // The errno that the fault hook injects before a call of `step`, or 0.
    int Injected(TFileOpStep step) const { return options_.FaultHook ? options_.FaultHook(step) : 0; }

    const TCopyOptions& options_;
};

} // namespace platform::detail
