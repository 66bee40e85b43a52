// The settings of a test, and reading back what the store wrote without the store: a temporary
// hive file on Linux, the registry itself on Windows.
#pragma once

#include "settings/Hive.h"
#include "settings/RegistryUtils.h"
#include "support/TempTree.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>

inline constexpr const char* kBaseKey = "HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro";
inline constexpr const char* kHiveHeader = "Windows Registry Editor Version 5.00\n\n";

// A value in the registry export form ("\"text\"", "dword:0000000f", "hex:01,02") as data.
inline TRegData ExportedValue(const std::string& text) {
    return *THive::Parse(std::string(kHiveHeader) + "[K]\n\"V\"=" + text + "\n").FindValue("K", "V");
}

// Equal values; a REG_DWORD counts the same in its "dword:" and its "hex(4):" form.
inline bool SameValue(const std::optional<TRegData>& a, const std::optional<TRegData>& b) {
    if (a && b && AsDword(*a) && AsDword(*b)) return *AsDword(*a) == *AsDword(*b);
    return a == b;
}

#ifndef _WIN32

inline std::string ReadText(const NativeString& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The hive file as another program would read it.
inline THive HiveOf(const std::string& path) { return THive::Parse(ReadText(path)); }

// The value in the file, or null; `key` is below the base key ("" for the base key itself).
inline std::optional<TRegData> StoredValue(const std::string& file, const std::string& key,
                                           const std::string& name) {
    const THive hive = HiveOf(file);
    const TRegData* data = hive.FindValue(key.empty() ? kBaseKey : kBaseKey + ("\\" + key), name);
    if (data == nullptr) return std::nullopt;
    return *data;
}

class HiveFileTest : public ::testing::Test {
protected:
    // A hive with the given lines in the base key.
    void WriteBaseKey(const std::string& lines) {
        tree.File("registry.reg", std::string(kHiveHeader) + "[" + kBaseKey + "]\n" + lines);
    }

    TempTree tree;
    const std::string file = tree.Path("registry.reg");
};

#endif

// The store of the process on settings of the test's own: on Linux a hive file in a temporary
// folder; on Windows a temporary registry key that stands in for HKEY_CURRENT_USER
// (RegOverridePredefKey), so that the real registry calls run and the user's settings stay
// untouched.
class SettingsSandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The keys of a hand-made hive in the registry export form, without the header line, in
    // place of everything stored: a hive file written by hand on Linux, the keys and values
    // written into the empty registry on Windows, with their types (a "hex:" value is
    // REG_BINARY there too). Then a restart.
    void StoreHive(const std::string& keys);
    // Values written by hand, as a user or another program would, into the base key.
    void StoreByHand(const std::string& name, const TRegData& data);
    // The next start of the program: a store that reads everything afresh and has no problems
    // to tell yet.
    void Restart();

    // A value as stored, read without the store; `key` below HKEY_CURRENT_USER.
    std::optional<TRegData> StoredAt(const std::string& key, const std::string& name) const;
    // The same below the base key ("" for the base key itself).
    std::optional<TRegData> Stored(const std::string& key, const std::string& name) const {
        const std::string base = std::string(kBaseKey).substr(std::string_view("HKEY_CURRENT_USER\\").size());
        return StoredAt(key.empty() ? base : base + "\\" + key, name);
    }
    // The names of a key's values as spelled in the store; `key` below the base key.
    std::vector<std::string> StoredNames(const std::string& key = {}) const;
    // Everything stored below the maker's key HKEY_CURRENT_USER\Software\Brindlewick, as text,
    // for checks that nothing changed.
    std::string Snapshot() const;

#ifdef _WIN32
    // Makes `key` below the base key a volatile key, below which the registry creates no key
    // that lasts: every write into a key below it fails.
    void MakeVolatile(const std::string& key);
#endif

    TempTree tree;
#ifdef _WIN32
    std::wstring sandbox_; // below the real HKEY_CURRENT_USER
    void* key_ = nullptr;
#else
    const std::string file = tree.Path("registry.reg");
#endif
};
