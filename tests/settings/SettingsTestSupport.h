// A temporary hive file for the settings tests, and reading back what the store wrote.
#pragma once

#include "settings/Hive.h"
#include "support/TempTree.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

inline constexpr const char* kBaseKey = "HKEY_CURRENT_USER\\Software\\Brindlewick\\Twinfold Pro";
inline constexpr const char* kHiveHeader = "Windows Registry Editor Version 5.00\n\n";

inline std::string ReadText(const std::string& path) {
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
