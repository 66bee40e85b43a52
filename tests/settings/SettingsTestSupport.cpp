#include "SettingsTestSupport.h"

#include "platform/Utf8.h"

#ifdef _WIN32
#include <cstring>
#include <windows.h>
#endif

#ifdef _WIN32

void SettingsSandboxTest::SetUp() {
    static unsigned counter = 0;
    sandbox_ = L"Software\\TwinfoldTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, sandbox_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    key_ = key;
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
    while (TakeSettingsProblem()) {
    }
}

void SettingsSandboxTest::TearDown() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ != nullptr) ::RegCloseKey(static_cast<HKEY>(key_));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TwinfoldTests");
}

void SettingsSandboxTest::StoreByHand(const std::string& name, const TRegData& data) {
    HKEY key = nullptr;
    const std::wstring base = platform::NativeFromUtf8(std::string(kBaseKey).substr(18));
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
    if (const auto* text = std::get_if<std::string>(&data)) {
        const std::wstring wide = platform::NativeFromUtf8(*text) + L'\0';
        bytes.resize(wide.size() * 2);
        std::memcpy(bytes.data(), wide.data(), bytes.size());
    } else if (const auto number = AsDword(data)) {
        type = REG_DWORD;
        bytes.resize(4);
        std::memcpy(bytes.data(), &*number, 4);
    } else {
        type = std::get<TRegRaw>(data).Type;
        bytes.assign(std::get<TRegRaw>(data).Bytes.begin(), std::get<TRegRaw>(data).Bytes.end());
    }
    EXPECT_EQ(::RegSetValueExW(key, platform::NativeFromUtf8(name).c_str(), 0, type, bytes.data(),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

std::optional<TRegData> SettingsSandboxTest::StoredAt(const std::string& key, const std::string& name) const {
    const std::wstring wkey = platform::NativeFromUtf8(key), wname = platform::NativeFromUtf8(name);
    DWORD type = 0, size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (::RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                       bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    if (type == REG_DWORD && size == 4) return TRegData(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                                        std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    if (type != REG_SZ) return TRegData(TRegRaw{type, bytes});
    std::wstring text(size / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return TRegData(platform::Utf8FromNative(text.substr(0, text.find(L'\0'))));
}

std::vector<std::string> SettingsSandboxTest::StoredNames() const {
    std::vector<std::string> names;
    HKEY key = nullptr;
    const std::wstring base = platform::NativeFromUtf8(std::string(kBaseKey).substr(18));
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(platform::Utf8FromNative(std::wstring_view(name, length)));
    }
    ::RegCloseKey(key);
    return names;
}

#else

void SettingsSandboxTest::SetUp() { SetSettingsFile(file); }

void SettingsSandboxTest::TearDown() { SetSettingsFile(tree.Path("unused.reg")); }

void SettingsSandboxTest::StoreByHand(const std::string& name, const TRegData& data) {
    byHand_.SetValue(kBaseKey, name, data);
    tree.File("registry.reg", byHand_.Serialise());
    SetSettingsFile(file); // a fresh store for each hand-written file
}

std::optional<TRegData> SettingsSandboxTest::StoredAt(const std::string& key, const std::string& name) const {
    const THive hive = HiveOf(file);
    const TRegData* data = hive.FindValue("HKEY_CURRENT_USER\\" + key, name);
    if (data == nullptr) return std::nullopt;
    return *data;
}

std::vector<std::string> SettingsSandboxTest::StoredNames() const {
    // The names as the file spells them, in the order it holds them.
    std::vector<std::string> names;
    std::istringstream lines(ReadText(file));
    bool inBase = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) inBase = line == "[" + std::string(kBaseKey) + "]";
        else if (inBase && line.starts_with('"')) names.push_back(line.substr(1, line.find('"', 1) - 1));
    }
    return names;
}

#endif
