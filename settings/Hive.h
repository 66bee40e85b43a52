// The settings hive in memory: keys and values of a registry export file, parsed and written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// Registry value type numbers, as hex(N) writes them.
inline constexpr std::uint32_t kRegExpandSz = 2; // REG_EXPAND_SZ, UTF-16LE text in "hex(2):"
inline constexpr std::uint32_t kRegBinary = 3; // REG_BINARY, written "hex:"
inline constexpr std::uint32_t kRegDword = 4;  // REG_DWORD, little-endian in the hex form

// A value kept as its bytes: REG_BINARY ("hex:") or any type in the "hex(N):" form.
struct TRegRaw {
    std::uint32_t Type = kRegBinary;
    std::vector<std::uint8_t> Bytes;
    bool operator==(const TRegRaw&) const = default;
};

// The data of one value: REG_SZ text (UTF-8, written as "text"), REG_DWORD (dword:xxxxxxxx),
// or raw bytes of any other type.
using TRegData = std::variant<std::string, std::uint32_t, TRegRaw>;

// "REG_SZ", "REG_DWORD", "REG_BINARY", ... or "type N" for numbers without a name.
std::string RegTypeName(const TRegData& data);

// The number of a REG_DWORD, also when it is written in the "hex(4):" form.
std::optional<std::uint32_t> AsDword(const TRegData& data);

// The text of a REG_SZ, also of a REG_EXPAND_SZ (UTF-16LE bytes up to the terminating zero,
// taken as they stand: nothing is expanded); none for every other type.
std::optional<std::string> AsText(const TRegData& data);

// A file that is no registry export, with the line where reading stopped (1-based).
class EHiveSyntax : public std::runtime_error {
public:
    EHiveSyntax(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
    int Line() const { return line_; }

private:
    int line_;
};

// Key paths are full registry paths ("HKEY_CURRENT_USER\Software\..."); empty components are
// ignored. Key paths and value names compare without regard to the case of ASCII letters and
// keep the spelling under which they were first stored, as the registry does. The empty value
// name is the key's default value ("@").
//
// Parsing keeps the layout of a hand-edited file: comments, blank lines, key order and the text
// of every value line that is not changed afterwards come out of Serialise() as they went in.
// "[-key]" deletes a key with its sub-keys and "name"=- a value, as when a file is imported.
class THive {
public:
    static constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

    // Throws EHiveSyntax. An empty file (or one of blanks only) is an empty hive.
    static THive Parse(std::string_view text);
    // The whole file: the header line, then the keys, lines ending in "\n".
    std::string Serialise() const;

    bool KeyExists(std::string_view key) const;
    // Null when the value does not exist. Valid until the hive is next changed.
    const TRegData* FindValue(std::string_view key, std::string_view name) const;
    std::size_t ValueCount() const;
    // The keys that have a section of their own, in the order of the file, as first spelled.
    std::vector<std::string> Keys() const;
    // The values of a key in the order of the file, names as first spelled (none for a missing
    // key).
    std::vector<std::pair<std::string, TRegData>> Values(std::string_view key) const;

    // The names of the key's direct sub-keys, as first spelled, in the order of the file; a
    // sub-key counts also when only keys below it have sections.
    std::vector<std::string> SubKeys(std::string_view key) const;

    // Creates the key when it is missing (its parent keys exist without sections of their own).
    void CreateKey(std::string_view key);
    // Sets a value, creating its key; replaces a value of the same name whatever its old type.
    void SetValue(std::string_view key, std::string_view name, TRegData data);

private:
    friend class THiveParser;

    struct TEntry {
        bool IsValue = true; // false: a comment or blank line between values, kept in Raw
        bool Removed = false;
        std::string Name;
        TRegData Data;
        std::string Raw; // the value's lines as read; empty once changed
    };
    struct TSection {
        std::string Path;              // normalised, as first spelled
        std::string RawHeader;         // the header line as read, empty for a new key
        std::vector<std::string> Lead; // blank and comment lines before the header
        std::vector<TEntry> Entries;
        std::unordered_map<std::string, std::size_t> Values; // folded name -> entry
        bool Removed = false;
    };

    const TSection* FindSection(std::string_view key) const;
    std::size_t SectionIndex(std::string_view key, bool* created);
    void SetEntry(TSection& section, std::string_view name, TRegData data, std::string raw);
    void RemoveValue(TSection& section, std::string_view name);
    void RemoveKeyTree(std::string_view key);
    void CountParents(const std::string& folded, bool add);

    std::vector<TSection> sections_;
    std::unordered_map<std::string, std::size_t> keys_; // folded path -> section
    // Folded path -> how many keys with sections lie below it, so that a parent key without a
    // section of its own is found without a walk over all keys.
    std::unordered_map<std::string, std::size_t> parents_;
    std::vector<std::string> tail_; // blank and comment lines after the last value
};
