/*
 * Reads and writes settings in the registry of the current Windows user, through one open key
 * object at a time. OpenKey turns a full path into such an object, which remembers how the opening
 * went. Reads convert what the registry holds, while Write does not throw for a refused write but
 * keeps the first failure. Close then throws that failure or hands it to the store, which queues
 * one problem until Reset. A key points to its store, so the store must outlive it.
 */
#include "settings/SettingsStore.h"

#include "platform/LongPath.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>
#include <windows.h>

namespace {

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";

HKEY AsKey(void* key) { return static_cast<HKEY>(key); }

std::wstring Wide(std::string_view text) { return platform::NativeFromUtf8(text); }

// Used for messages alone: key "A\B" with an empty name gives "A\B\(default)".
std::string ValuePath(const std::string& key, std::string_view name) {
    return key + "\\" + (name.empty() ? std::string("(default)") : std::string(name));
}

} // namespace

// ---- TSettingKey ----

TSettingKey::TSettingKey(TSettingKey&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), path_(std::move(other.path_)),
      key_(std::exchange(other.key_, nullptr)), openError_(other.openError_), refused_(std::move(other.refused_)) {}

// After a move or an earlier Close, store_ is null and nothing happens here.
TSettingKey::~TSettingKey() {
    try {
        Close(TSaveFailure::Report);
    } catch (...) { // nothing may leave a destructor; a refused write is already kept as a problem
    }
}

// Gives false after Close instead of throwing as Value does, because key_ is null by then.
bool TSettingKey::ValueExists(std::string_view name) const {
    return key_ != nullptr &&
           ::RegQueryValueExW(AsKey(key_), Wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::optional<TRegData> TSettingKey::Value(std::string_view name) const {
    if (store_ == nullptr) throw std::logic_error("settings key used after Close");
    if (key_ == nullptr) return std::nullopt;
    const std::wstring wname = Wide(name);
    std::vector<BYTE> bytes(64);
    DWORD type = REG_NONE;
    LSTATUS rc;
    for (;;) {
        // The call overwrites size, so it is set afresh from the buffer on each round.
        auto size = static_cast<DWORD>(bytes.size());
        rc = ::RegQueryValueExW(AsKey(key_), wname.c_str(), nullptr, &type, bytes.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // Growing to the larger of the two sizes ensures progress even if the value changes
            // between calls: from 64 bytes, a 100-byte value gives 128 and a 300-byte value gives
            // 300.
            bytes.resize(std::max<std::size_t>(size, bytes.size() * 2));
            continue;
        }
        if (rc == ERROR_SUCCESS) bytes.resize(size);
        break;
    }
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS)
        throw ERegistryError(ERegistryError::TKind::ReadFailed, "Cannot read the setting \"" +
                                                                    ValuePath(path_, name) + "\": " +
                                                                    platform::Win32ErrorText(static_cast<DWORD>(rc)));
    if (type == REG_SZ) {
        // The stored text may lack its terminator or have an odd length; a single last byte is
        // dropped.
        std::wstring text(bytes.size() / 2, L'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        while (!text.empty() && text.back() == L'\0') text.pop_back(); // the terminator, if stored
        return platform::Utf8FromNative(text);
    }
    // The lowest byte comes first: 10 27 00 00 (hex) gives 0x2710, or 10000. The top byte is
    // widened before its shift, to stay out of the sign bit of int. A REG_DWORD of another length
    // is returned raw.
    if (type == REG_DWORD && bytes.size() == 4)
        return static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
               (static_cast<std::uint32_t>(bytes[3]) << 24);
    return TRegRaw{static_cast<std::uint32_t>(type), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::vector<std::string> TSettingKey::SubKeyNames() const {
    if (store_ == nullptr) throw std::logic_error("settings key used after Close");
    std::vector<std::string> names;
    if (key_ == nullptr) return names;
    std::vector<wchar_t> name(256); // the longest key name the registry allows, and its zero
    for (DWORD i = 0;; ++i) {
        // Counts characters with room for the zero going in, and without the zero coming out, so
        // it must be reset for each name.
        auto size = static_cast<DWORD>(name.size());
        const LSTATUS rc = ::RegEnumKeyExW(AsKey(key_), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break; // ERROR_NO_MORE_ITEMS at the end
        names.push_back(platform::Utf8FromNative(std::wstring_view(name.data(), size)));
    }
    return names;
}

void TSettingKey::Write(std::string_view name, TRegData data) {
    if (store_ == nullptr) throw std::logic_error("settings key used after Close");
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
    if (const auto* text = std::get_if<std::string>(&data)) {
        const std::wstring wide = Wide(*text);
        // The terminator is stored too: "ab" takes 6 bytes.
        bytes.resize((wide.size() + 1) * sizeof(wchar_t));
        std::memcpy(bytes.data(), wide.c_str(), bytes.size());
    } else if (const auto* number = std::get_if<std::uint32_t>(&data)) {
        type = REG_DWORD;
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<BYTE>(*number >> (8 * k)));
    } else {
        const auto& raw = std::get<TRegRaw>(data);
        type = raw.Type;
        bytes.assign(raw.Bytes.begin(), raw.Bytes.end());
    }
    // Without a handle, the error from OpenKey stands in for the result of the write.
    const LSTATUS rc = key_ == nullptr ? static_cast<LSTATUS>(openError_)
                                       : ::RegSetValueExW(AsKey(key_), Wide(name).c_str(), 0, type, bytes.data(),
                                                          static_cast<DWORD>(bytes.size()));
    if (rc != ERROR_SUCCESS && refused_.empty())
        refused_ = "Cannot save the setting \"" + ValuePath(path_, name) +
                   "\": " + platform::Win32ErrorText(static_cast<DWORD>(rc));
}

void TSettingKey::Close(TSaveFailure onFailure) {
    if (store_ == nullptr) return;
    // Clearing store_ first makes a second Close harmless, and the handle is released before
    // anything can throw.
    TSettingsStore* store = std::exchange(store_, nullptr);
    if (key_ != nullptr) ::RegCloseKey(AsKey(std::exchange(key_, nullptr)));
    if (refused_.empty()) return;
    std::string message = std::exchange(refused_, {});
    if (onFailure == TSaveFailure::Throw) throw ERegistryError(ERegistryError::TKind::WriteFailed, message);
    store->KeepProblem({TSettingsProblem::TKind::NotSaved, path_, {}, std::move(message)});
}

// ---- TSettingsStore ----

TSettingKey TSettingsStore::OpenKey(std::string_view path) {
    // The character after the root is checked as well, so "HKEY_CURRENT_USERS" is refused while
    // the bare root passes.
    if (!path.starts_with(kRootName) || (path.size() > kRootName.size() && path[kRootName.size()] != '\\'))
        throw std::invalid_argument("settings keys lie below HKEY_CURRENT_USER, not " + std::string(path));
    // Leading, doubled and trailing backslashes go: "\Software\\A\" becomes "Software\A".
    std::wstring sub;
    for (const wchar_t c : Wide(path.substr(kRootName.size())))
        if (c != L'\\' || (!sub.empty() && sub.back() != L'\\')) sub.push_back(c);
    while (!sub.empty() && sub.back() == L'\\') sub.pop_back();

    HKEY key = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    // A key that allows reading only still answers reads; its writes fail.
    if (rc == ERROR_ACCESS_DENIED && ::RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = nullptr;
    if (rc != ERROR_SUCCESS && rc != ERROR_ACCESS_DENIED) key = nullptr;
    TSettingKey opened(*this, std::string(path));
    opened.key_ = key;
    // Keeps the result of the create call even when the read-only open succeeded.
    opened.openError_ = static_cast<unsigned long>(rc);
    return opened;
}

// Keys on several threads may report here, hence the lock.
void TSettingsStore::KeepProblem(TSettingsProblem problem) {
    std::lock_guard lock(mutex_);
    if (notSavedReported_) return; // once is enough: the user cannot do more about the second
    notSavedReported_ = true;
    problems_.push_back(std::move(problem));
}

void TSettingsStore::Reset() {
    std::lock_guard lock(mutex_);
    problems_.clear();
    notSavedReported_ = false;
}

// ---- The store of the process ----

TSettingsStore& SettingsStore() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static TSettingsStore store;
    return store;
}

std::optional<TSettingsProblem> TakeSettingsProblem() { return SettingsStore().TakeProblem(); }
