// The settings hive file of the process: cached reads, locked atomic writes, batches, open keys.
// On Windows the store is the registry itself: SettingsStoreWin32.h.
#pragma once

#include "settings/SettingsCommon.h"

#ifdef _WIN32
#include "settings/SettingsStoreWin32.h"
#else

#include "settings/Hive.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct stat;

// The registry of the current user, stood in for by one hive file. All access is serialised by
// one mutex, so any thread may call it; batches count for the whole store, so they belong on
// the thread that does the saving (the UI thread).
//
// Reads look at the file's identity (device, inode, size, modification time) and parse it again
// only when it changed, so values another running copy wrote are seen. A write takes a lock file
// beside the hive (flock), reads the hive again if it changed, applies this store's changes on
// top of it and renames a fully written and synced temporary file into place: the later write of
// a value wins and the other values of both copies stay. Changes whose write failed stay in
// memory and go out with the next write that succeeds. A hive that is a symbolic link (or a chain
// of them) is written through it: the lock file and the temporary file lie beside the file the
// link names, which the write replaces; the link stays.
class TSettingsStore {
public:
    // `file` is the hive file; it is not touched before the first operation.
    explicit TSettingsStore(std::string file);
    ~TSettingsStore() = default;
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // Points the store at another file, forgetting everything of the old one, changes whose
    // write failed included. Not while a batch is open (std::logic_error).
    void SetFile(std::string file);

    // Opens a key by its full path, creating it (and its parents) when it is missing. A path
    // with a line break in it is refused (std::invalid_argument): the file cannot hold it.
    TSettingKey OpenKey(std::string_view path);

    // A batch defers the writing of the file to the end of the outermost batch.
    void BeginBatch();
    void EndBatch(TSaveFailure onFailure);

    // The oldest problem not handed out yet; each is handed out once.
    std::optional<TSettingsProblem> TakeProblem();

    // How often the file was read and parsed (for tests and the benchmark).
    std::uint64_t LoadCount() const;

private:
    friend class TSettingKey;

    struct TIdentity {
        bool Exists = false;
        std::uint64_t Device = 0, Inode = 0, Size = 0;
        std::int64_t MtimeSec = 0, MtimeNsec = 0;
        bool operator==(const TIdentity&) const = default;
    };
    struct TChange {
        std::string Key;
        std::optional<std::string> Name; // none: the key was created
        TRegData Data;
    };

    static TIdentity IdentityOf(const struct stat& st);
    void ResetLocked();
    void Refresh();
    void LoadLocked(bool underFileLock);
    void KeepBrokenFile(const EHiveSyntax& fault);
    void Block(TSettingsProblem::TKind kind, const std::string& reason);
    void Apply(const TChange& change);
    void Record(TChange change);
    void EndScope(TSaveFailure onFailure);
    void Flush(TSaveFailure onFailure);
    void CommitLocked();
    void WriteFile(const std::string& text, const std::string& target);

    mutable std::mutex mutex_;
    std::string file_;
    bool loaded_ = false;
    TIdentity identity_;
    THive view_;                         // the file as last read, with the pending changes applied
    std::vector<TChange> pending_;       // changes not written yet
    bool rewrite_ = false;               // a broken file was moved aside: write the view back
    int depth_ = 0;                      // open keys and batches
    std::optional<std::string> blocked_; // why the file must not be replaced now
    bool notSavedReported_ = false;
    bool staleTempsRemoved_ = false; // by the first write of this file
    std::deque<TSettingsProblem> problems_;
    std::uint64_t loads_ = 0;
};

// The hive file: $TWINFOLD_SETTINGS_FILE when set, otherwise Brindlewick/registry.reg in
// $XDG_CONFIG_HOME, or in ~/.config when that is unset, empty or not an absolute path.
std::string SettingsFileFor(const char* overrideFile, const char* xdgConfigHome, const char* home);
std::string DefaultSettingsFile();

// Points the store of the process (SettingsStore(), on DefaultSettingsFile() until then) at
// another file, before first use or between tests.
void SetSettingsFile(std::string file);

#endif
