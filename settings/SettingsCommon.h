// What the settings store offers on every platform: its errors, the problems it reports once,
// batches, and the store of the process. The store itself is the registry on Windows
// (SettingsStoreWin32.h) and a hive file elsewhere (SettingsStore.h).
#pragma once

#include "settings/Hive.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A read or write of one setting that failed. The message names the setting (or the file).
class ERegistryError : public std::runtime_error {
public:
    enum class TKind {
        WrongType,  // the stored type cannot be read as what was asked for
        NotANumber, // an integer read of a text that is no whole number
        WriteFailed, // the hive file or the registry refused the write
        ReadFailed   // the registry refused to read a value (Windows)
    };
    ERegistryError(TKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    TKind Kind() const { return kind_; }

private:
    TKind kind_;
};

// Something the user should be told once; the store goes on working after it.
struct TSettingsProblem {
    enum class TKind {
        Unparsable, // the file was no registry export; kept as KeptAs, the program runs on defaults
        Unreadable, // the file could not be read; it is left alone and no write replaces it
        NotSaved    // a default or converted value a read stored could not be written
    };
    TKind Kind = TKind::Unparsable;
    std::string File; // the hive file, or on Windows the registry key
    std::string KeptAs; // Unparsable: where the old file now is (empty when it could not be moved)
    std::string Detail; // the line and fault, or the system's error text

    // An English sentence for logs and the command line; windows build theirs from the fields.
    std::string Message() const;
};

// What a failed write does at the end of a key or batch: throw ERegistryError (explicit writes),
// or keep the failure for TakeProblem (defaults and conversions that reads store).
enum class TSaveFailure { Throw, Report };

class TSettingsStore;

// One open key. With the hive file, values are read and written in memory and the file is
// written when the key is closed (or at the end of the batch that is open); on Windows it is
// an open registry key (RegCreateKeyExW with read and write access, or read only where the key
// allows no more) and every value goes to the registry at once. Move-only; closing on
// destruction keeps a failed write as a problem instead of throwing.
class TSettingKey {
public:
    TSettingKey(TSettingKey&& other) noexcept;
    TSettingKey& operator=(TSettingKey&&) = delete;
    TSettingKey(const TSettingKey&) = delete;
    TSettingKey& operator=(const TSettingKey&) = delete;
    ~TSettingKey();

    // The key's full path, "HKEY_CURRENT_USER\Software\...".
    const std::string& Path() const { return path_; }

    bool ValueExists(std::string_view name) const;
    // REG_SZ as text, REG_DWORD as a number, anything else as its bytes. On Windows a read the
    // registry refuses throws ERegistryError (ReadFailed); a key that could not be opened reads
    // as empty.
    std::optional<TRegData> Value(std::string_view name) const;
    // The names of the key's direct sub-keys, as spelled in the store.
    std::vector<std::string> SubKeyNames() const;
    // Sets the value with its type, replacing one of the same name whatever its old type.
    void Write(std::string_view name, TRegData data);

    // Ends the key (and writes the file unless a batch is open). A write that failed throws
    // ERegistryError (WriteFailed), or with TSaveFailure::Report is kept for TakeProblem.
    void Close(TSaveFailure onFailure = TSaveFailure::Throw);

private:
    friend class TSettingsStore;
    TSettingKey(TSettingsStore& store, std::string path) : store_(&store), path_(std::move(path)) {}

    TSettingsStore* store_;
    std::string path_;
#ifdef _WIN32
    void* key_ = nullptr;         // the HKEY, null when the key could not be opened
    unsigned long openError_ = 0; // why it could not be opened
    std::string refused_;         // the first write the registry refused
#endif
};

// Defers the writing of the file to its end, for saving many values at once. Commit() ends it
// and throws ERegistryError when the write fails; without Commit() the destructor ends it and
// keeps a failure for TakeSettingsProblem. Batches nest; only the outermost writes. (On Windows
// every write goes to the registry at once, and a batch changes nothing.)
class TSettingsBatch {
public:
    TSettingsBatch();
    explicit TSettingsBatch(TSettingsStore& store);
    ~TSettingsBatch();
    TSettingsBatch(const TSettingsBatch&) = delete;
    TSettingsBatch& operator=(const TSettingsBatch&) = delete;

    void Commit();

private:
    TSettingsStore* store_;
};

// The store of the process.
TSettingsStore& SettingsStore();
std::optional<TSettingsProblem> TakeSettingsProblem();
