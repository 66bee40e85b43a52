// The settings store on Windows: the registry of the current user itself. Every read and write
// goes to the registry at once; nothing is cached, so what another running copy wrote is seen,
// and the registry keeps every single write whole.
#pragma once

#include "settings/Hive.h"
#include "settings/SettingsCommon.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The registry of the current user. Open keys and batches may be used from any thread; the
// registry serialises the writes.
class TSettingsStore {
public:
    TSettingsStore() = default;
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // Opens a key by its full path below HKEY_CURRENT_USER ("HKEY_CURRENT_USER\Software\..."),
    // creating it and its parents when missing; empty names between backslashes are ignored. A
    // path under another root is refused (std::invalid_argument).
    TSettingKey OpenKey(std::string_view path);

    // Batches are kept for the callers' sake: each write has reached the registry already.
    void BeginBatch() {}
    void EndBatch(TSaveFailure) {}

    // The oldest problem not handed out yet; each is handed out once.
    std::optional<TSettingsProblem> TakeProblem();

    // Forgets the problems not handed out yet and that a failed save was reported, as the next
    // start of the program would (between tests). The registry itself is read afresh anyway.
    void Reset();

private:
    friend class TSettingKey;
    void KeepProblem(TSettingsProblem problem);

    std::mutex mutex_;
    std::deque<TSettingsProblem> problems_;
    bool notSavedReported_ = false;
};
