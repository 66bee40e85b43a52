/*
 * Gives each test its own settings storage and reads it back without going through the store. On
 * Windows, SetUp creates a key named after the process and a counter and redirects
 * HKEY_CURRENT_USER to it, so the helpers below can go on naming HKEY_CURRENT_USER and still land
 * in the sandbox until TearDown lifts the redirection. On other platforms the same methods work on
 * one hive file in the test's temporary folder. Hand-made content is stored first and the store
 * restarted after it, so that it starts on the new content.
 */
#include "SettingsTestSupport.h"

#include "platform/Utf8.h"
#include "settings/SettingsStore.h"

#ifdef _WIN32
#include <cstring>
#include <windows.h>
#endif

namespace {

// The trailing backslash belongs to the prefix: cutting this many characters leaves a path without
// a leading separator, as the registry calls expect it relative to HKEY_CURRENT_USER.
constexpr std::string_view kRoot = "HKEY_CURRENT_USER\\";

// A key path below HKEY_CURRENT_USER: the base key, or a key below it.
std::string BelowRoot(const std::string& belowBase) {
    const std::string base(std::string_view(kBaseKey).substr(kRoot.size()));
    // An empty argument adds no separator; a path ending in a backslash would match no section
    // header in the file version of StoredNames.
    return belowBase.empty() ? base : base + "\\" + belowBase;
}

} // namespace

#ifdef _WIN32

namespace {

// The parent of the base key, so a snapshot also shows writes that land beside the base key.
constexpr std::string_view kMakerKey = "HKEY_CURRENT_USER\\Software\\Brindlewick";

// The fixture holds its key as void*, which lets its header do without windows.h.
HKEY AsKey(void* key) { return static_cast<HKEY>(key); }

// Writes a value with the registry type its data stands for: text as REG_SZ, a number as
// REG_DWORD, raw bytes as the type they carry.
void WriteValue(HKEY key, const std::string& name, const TRegData& data) {
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
    if (const auto* text = std::get_if<std::string>(&data)) {
        // The terminator is part of the data of a REG_SZ, so it is appended before the size is
        // taken: "ab" is stored as three characters, six bytes.
        const std::wstring wide = platform::NativeFromUtf8(*text) + L'\0';
        bytes.resize(wide.size() * 2);
        std::memcpy(bytes.data(), wide.data(), bytes.size());
    } else if (const auto* number = std::get_if<std::uint32_t>(&data)) {
        type = REG_DWORD;
        bytes.resize(4);
        std::memcpy(bytes.data(), number, 4);
    } else {
        // Only a TRegRaw may arrive here; std::get throws for any other type.
        type = std::get<TRegRaw>(data).Type;
        bytes.assign(std::get<TRegRaw>(data).Bytes.begin(), std::get<TRegRaw>(data).Bytes.end());
    }
    EXPECT_EQ(::RegSetValueExW(key, platform::NativeFromUtf8(name).c_str(), 0, type, bytes.data(),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS)
        << name;
}

// A value's type and bytes as data: REG_SZ as text, a four-byte REG_DWORD as a number,
// anything else as its bytes.
TRegData DataOf(DWORD type, std::vector<std::uint8_t> bytes) {
    // The lowest byte comes first: 0f 00 00 00 gives 15. A REG_DWORD of any other length falls
    // through and is kept as raw bytes.
    if (type == REG_DWORD && bytes.size() == 4)
        return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
               std::uint32_t{bytes[3]} << 24;
    if (type != REG_SZ) return TRegRaw{type, std::move(bytes)};
    // The division drops an odd last byte, and no bytes at all give an empty text.
    std::wstring text(bytes.size() / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    // Cuts at the first null, which removes the terminator WriteValue adds; without a null, find
    // returns npos and the whole text stays.
    return platform::Utf8FromNative(text.substr(0, text.find(L'\0')));
}

HKEY CreateKey(const std::string& belowRoot) {
    HKEY key = nullptr;
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded and
    // the callers test for a null key. They also close the key they get.
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, platform::NativeFromUtf8(belowRoot).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << belowRoot;
    return key;
}

// The key `path` (below HKEY_CURRENT_USER) with its values and its sub-keys into `hive`.
void ReadTree(HKEY parent, const std::wstring& path, const std::string& name, THive& hive) {
    HKEY key = nullptr;
    // A key that cannot be opened adds nothing, so an absent tree leaves the hive empty.
    if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    hive.CreateKey(name);
    // Long enough for the longest value name the registry allows, so ERROR_MORE_DATA below can
    // only be about the data buffer.
    std::vector<wchar_t> valueName(16384);
    std::vector<std::uint8_t> bytes(1 << 16);
    for (DWORD i = 0;; ++i) {
        // Both lengths go in as capacities and come back as actual lengths, so they are set again
        // in every round.
        auto nameLength = static_cast<DWORD>(valueName.size());
        auto size = static_cast<DWORD>(bytes.size());
        DWORD type = 0;
        const LSTATUS rc = ::RegEnumValueW(key, i, valueName.data(), &nameLength, nullptr, &type, bytes.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // Grows the buffer, at first from 65536 to 262144 bytes, and reads the same value
            // again: --i cancels the loop's ++i, even at 0, where the unsigned index wraps round
            // and back.
            bytes.resize(bytes.size() * 4);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) break;
        hive.SetValue(name, platform::Utf8FromNative(std::wstring_view(valueName.data(), nameLength)),
                      DataOf(type, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size)));
    }
    for (DWORD i = 0;; ++i) {
        wchar_t subKey[256];
        DWORD length = 256;
        if (::RegEnumKeyExW(key, i, subKey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring sub(subKey, length);
        // The sub-key is opened relative to `key`, which therefore stays open until the recursion
        // returns; `name` carries the full path for the hive.
        ReadTree(key, sub, name + "\\" + platform::Utf8FromNative(sub), hive);
    }
    ::RegCloseKey(key);
}

} // namespace

void SettingsSandboxTest::SetUp() {
    // The counter separates the tests of one process and the process id separates processes
    // running side by side: the second test of process 4711 uses "4711-2".
    static unsigned counter = 0;
    sandbox_ = L"Software\\TwinfoldTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, sandbox_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Kept before the override is checked, so that TearDown closes the key even if the override
    // fails.
    key_ = key;
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
    Restart();
}

void SettingsSandboxTest::TearDown() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the key may be null. The
    // override is lifted first because sandbox_ is a path below the real HKEY_CURRENT_USER. The
    // shared parent key goes last, and RegDeleteKeyW refuses while another process still has a
    // sandbox in it.
    if (key_ != nullptr) ::RegCloseKey(AsKey(key_));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TwinfoldTests");
}

void SettingsSandboxTest::StoreHive(const std::string& keys) {
    const THive hive = THive::Parse(kHiveHeader + keys);
    // A null sub-key name empties the key but leaves the key itself, so key_ and the override
    // resting on it stay usable.
    ASSERT_EQ(::RegDeleteTreeW(AsKey(key_), nullptr), ERROR_SUCCESS); // an empty registry
    for (const std::string& path : hive.Keys()) {
        // Checked before the cut below, which drops the first characters whatever they are.
        ASSERT_TRUE(path.starts_with(kRoot)) << path;
        const HKEY key = CreateKey(path.substr(kRoot.size()));
        if (key == nullptr) continue;
        for (const auto& [name, data] : hive.Values(path)) WriteValue(key, name, data);
        ::RegCloseKey(key);
    }
    Restart();
}

void SettingsSandboxTest::StoreByHand(const std::string& name, const TRegData& data) {
    const HKEY key = CreateKey(BelowRoot({}));
    if (key == nullptr) return;
    WriteValue(key, name, data);
    ::RegCloseKey(key);
}

void SettingsSandboxTest::Restart() { SettingsStore().Reset(); }

void SettingsSandboxTest::MakeVolatile(const std::string& key) {
    HKEY made = nullptr;
    // The volatile option counts only when this call creates the key; an existing key is opened as
    // it is, so call this before anything is stored there.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, platform::NativeFromUtf8(BelowRoot(key)).c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(made);
}

std::optional<TRegData> SettingsSandboxTest::StoredAt(const std::string& key, const std::string& name) const {
    const std::wstring wkey = platform::NativeFromUtf8(key), wname = platform::NativeFromUtf8(name);
    DWORD type = 0, size = 0;
    // The first call only asks for the size. RRF_NOEXPAND keeps environment variables in a
    // REG_EXPAND_SZ as written, and DataOf then returns such a value as raw bytes.
    if (::RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (::RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                       bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call may report fewer bytes than the first, so the unused tail is cut before
    // decoding.
    bytes.resize(size);
    return DataOf(type, std::move(bytes));
}

std::vector<std::string> SettingsSandboxTest::StoredNames(const std::string& key) const {
    std::vector<std::string> names;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, platform::NativeFromUtf8(BelowRoot(key)).c_str(), 0, KEY_READ,
                        &opened) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (::RegEnumValueW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(platform::Utf8FromNative(std::wstring_view(name, length)));
    }
    ::RegCloseKey(opened);
    return names;
}

std::string SettingsSandboxTest::Snapshot() const {
    // In the export form, keys and values in the order the registry enumerates them.
    THive hive;
    ReadTree(HKEY_CURRENT_USER, platform::NativeFromUtf8(kMakerKey.substr(kRoot.size())), std::string(kMakerKey),
             hive);
    return hive.Serialise();
}

#else

void SettingsSandboxTest::SetUp() { Restart(); }

// Moves the store off the test's file while the folder still exists; `tree` is destroyed with the
// fixture, after TearDown.
void SettingsSandboxTest::TearDown() { SetSettingsFile(tree.Path("unused.reg")); }

void SettingsSandboxTest::StoreHive(const std::string& keys) {
    // The text goes into the file as given, without a pass through THive, so its spelling and
    // order reach the store unchanged.
    tree.File("registry.reg", kHiveHeader + keys);
    Restart();
}

void SettingsSandboxTest::StoreByHand(const std::string& name, const TRegData& data) {
    // Into the file as it is, as an editor would.
    THive hive = HiveOf(file);
    hive.SetValue(kBaseKey, name, data);
    tree.File("registry.reg", hive.Serialise());
    Restart();
}

void SettingsSandboxTest::Restart() { SetSettingsFile(file); }

std::optional<TRegData> SettingsSandboxTest::StoredAt(const std::string& key, const std::string& name) const {
    const THive hive = HiveOf(file);
    const TRegData* data = hive.FindValue(std::string(kRoot) + key, name);
    if (data == nullptr) return std::nullopt;
    return *data;
}

std::vector<std::string> SettingsSandboxTest::StoredNames(const std::string& key) const {
    // The names as the file spells them, in the order it holds them.
    std::vector<std::string> names;
    std::istringstream lines(ReadText(file));
    // Compared with whole lines, so the header of a sub-key ends the section instead of counting
    // as part of it.
    const std::string header = "[" + std::string(kRoot) + BelowRoot(key) + "]";
    bool inKey = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) inKey = line == header;
        else if (inKey && line.starts_with('"')) names.push_back(line.substr(1, line.find('"', 1) - 1));
    }
    return names;
}

std::string SettingsSandboxTest::Snapshot() const { return ReadText(file); }

#endif
