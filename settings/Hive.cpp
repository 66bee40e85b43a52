/*
 * Turns the text of a registry export into sections and entries and writes them back, keeping
 * lines that did not change as they were read. The parser moves one cursor through the text and
 * stores what it finds through the same private methods that later edits use, so a key or value
 * that occurs twice is merged by one set of rules. Sections and entries are kept in vectors and
 * found by index through maps of folded names. For that reason a deletion sets a Removed flag and
 * drops the map entry: erasing from a vector would shift the indexes stored for others. Writing
 * goes through the vectors in order, skips what is flagged, and formats a value anew when its raw
 * text is empty.
 */
#include "settings/Hive.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// Leaves bytes outside A to Z alone, so UTF-8 sequences stay intact and a folded string has the
// length of its source. SubKeys relies on equal offsets in both.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = FoldAscii(c);
    return out;
}

// The key path without empty components: "A\\B\" names the key "A\B".
std::string NormaliseKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    std::size_t p = 0;
    while (p < key.size()) {
        std::size_t q = key.find('\\', p);
        if (q == std::string_view::npos) q = key.size();
        // An empty component comes from a leading, doubled or trailing backslash and is skipped. A
        // path of backslashes alone gives an empty result, which the parser refuses as a key name.
        if (q > p) {
            if (!out.empty()) out.push_back('\\');
            out.append(key.substr(p, q - p));
        }
        p = q + 1;
    }
    return out;
}

// The form in which paths are stored in keys_ and parents_. A lookup with a path that did not pass
// through here can miss an existing key.
std::string FoldedKey(std::string_view key) { return Fold(NormaliseKey(key)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The -1 also covers the '\0' that Peek gives at the end of the text, so digit loops stop there
// without a test of their own.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A name or text in quotes, as the registry editor exports it: a backslash and a quote get a
// backslash before them, CR and LF are written as \r and \n, so that every value stays on one
// line and no line-end conversion can change a name.
void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '\\' || c == '"') out.push_back('\\');
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// The digit count is a minimum width: 5 with 8 digits gives 00000005, while 16 with 1 digit gives
// 10. A 32-bit value needs at most 8 digits, so the widths used here fit the buffer.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "%0*x", digits, value);
    out.append(buf.data());
}

// The value line as the registry editor writes it; long byte lists go on over lines ending
// in a backslash.
std::string FormatValue(std::string_view name, const TRegData& data) {
    std::string out;
    if (name.empty())
        out = "@";
    else
        AppendQuoted(out, name);
    out.push_back('=');
    if (const auto* text = std::get_if<std::string>(&data)) {
        AppendQuoted(out, *text);
    } else if (const auto* dword = std::get_if<std::uint32_t>(&data)) {
        out += "dword:";
        AppendHex(out, *dword, 8);
    } else {
        const auto& raw = std::get<TRegRaw>(data);
        if (raw.Type == kRegBinary) {
            out += "hex:";
        } else {
            out += "hex(";
            AppendHex(out, raw.Type, 1);
            out += "):";
        }
        std::size_t lineLength = out.size();
        for (std::size_t i = 0; i < raw.Bytes.size(); ++i) {
            if (i > 0) {
                // A comma and two digits take three columns. For the name "a" the start `"a"=hex:`
                // is 8 long, the first byte makes it 10 and 22 more make it 76; another would
                // reach 79, so the line breaks after 23 bytes. Continuation lines start at 2 for
                // their indent and hold 25.
                if (lineLength + 3 > 77) {
                    out += ",\\\n  ";
                    lineLength = 2;
                } else {
                    out.push_back(',');
                    ++lineLength;
                }
            }
            AppendHex(out, raw.Bytes[i], 2);
            lineLength += 2;
        }
    }
    return out;
}

} // namespace

// The added form tells a raw value from a plain one of the same type: text gives "REG_SZ", but
// bytes of type 1 give "REG_SZ written as hex(1)". Binary data has no other form and gets its bare
// name. Type 12 has no name here and gives "type 12 written as hex(c)", decimal first and
// hexadecimal after.
std::string RegTypeName(const TRegData& data) {
    if (std::holds_alternative<std::string>(data)) return "REG_SZ";
    if (std::holds_alternative<std::uint32_t>(data)) return "REG_DWORD";
    const std::uint32_t type = std::get<TRegRaw>(data).Type;
    // The position in the array is the type number, so the order must not change.
    static constexpr std::array<const char*, 12> kNames = {"REG_NONE",
                                                           "REG_SZ",
                                                           "REG_EXPAND_SZ",
                                                           "REG_BINARY",
                                                           "REG_DWORD",
                                                           "REG_DWORD_BIG_ENDIAN",
                                                           "REG_LINK",
                                                           "REG_MULTI_SZ",
                                                           "REG_RESOURCE_LIST",
                                                           "REG_FULL_RESOURCE_DESCRIPTOR",
                                                           "REG_RESOURCE_REQUIREMENTS_LIST",
                                                           "REG_QWORD"};
    std::string form = "hex(";
    AppendHex(form, type, 1);
    form.push_back(')');
    if (type == kRegBinary) return kNames[type];
    if (type < kNames.size()) return std::string(kNames[type]) + " written as " + form;
    return "type " + std::to_string(type) + " written as " + form;
}

std::optional<std::uint32_t> AsDword(const TRegData& data) {
    if (const auto* dword = std::get_if<std::uint32_t>(&data)) return *dword;
    if (const auto* raw = std::get_if<TRegRaw>(&data);
        raw && raw->Type == kRegDword && raw->Bytes.size() == 4) {
        std::uint32_t v = 0;
        // Runs from the last byte to the first because the lowest byte is stored first: 2c 01 00
        // 00 becomes 0x12c, which is 300.
        for (std::size_t i = 4; i-- > 0;) v = (v << 8) | raw->Bytes[i];
        return v;
    }
    return std::nullopt;
}

std::optional<std::string> AsText(const TRegData& data) {
    if (const auto* text = std::get_if<std::string>(&data)) return *text;
    const auto* raw = std::get_if<TRegRaw>(&data);
    if (raw == nullptr || raw->Type != kRegExpandSz) return std::nullopt;
    std::u16string units(raw->Bytes.size() / 2, u'\0'); // an odd last byte is no character
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(raw->Bytes[2 * i] | (raw->Bytes[2 * i + 1] << 8));
    // Takes off zero units at the end, however many there are; a zero between characters stays in
    // the text.
    while (!units.empty() && units.back() == u'\0')
        units.pop_back(); // the terminator
    return platform::Wtf8FromUtf16(units);
}

// Reads the export format in one pass over the text. Inside quotes \\, \", \r and \n stand for
// a backslash, a quote, CR and LF; any other backslash is itself. Quoted texts may also run over
// line ends, as files of earlier versions hold them; everything else is line by line.
class THiveParser {
public:
    // The parser keeps a view, so the text must outlive it. What goes into the hive is copied out
    // of that view.
    explicit THiveParser(std::string_view text) : s_(text) {}

    THive Run() {
        // The byte order mark is stepped over and not stored, so Serialise writes none.
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        if (s_.starts_with("\xFF\xFE") || s_.starts_with("\xFE\xFF"))
            Fail("the file is in UTF-16; save it as UTF-8");
        // Without a header there was nothing but blank lines, and the hive is returned empty;
        // those lines are not kept.
        if (!ReadHeader()) return std::move(hive_);
        while (!AtEnd()) {
            // Taken before the blanks are skipped, so that the indentation of a kept line is part
            // of its text.
            const std::size_t start = pos_;
            SkipBlanks();
            if (AtLineEnd() || Peek() == ';') {
                lines_.emplace_back(LineText(start));
                NextLine();
            } else if (Peek() == '[') {
                Section(start);
            } else if (Peek() == '"' || Peek() == '@') {
                Value(start);
            } else {
                Fail("expected a key in brackets, a value or a comment");
            }
        }
        // Lines that no later key or value has claimed belong to the end of the file.
        hive_.tail_ = std::move(lines_);
        return std::move(hive_);
    }

private:
    // Reports the line the cursor is on. A caller whose error began further up must set line_ back
    // first, as QuotedText and Value do.
    [[noreturn]] void Fail(const std::string& what) const { throw EHiveSyntax(line_, what); }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // The '\0' at the end equals none of the characters the parser looks for, so comparisons with
    // Peek need no separate test for the end.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    // A CR counts as part of a line end when an LF follows it directly; a CR elsewhere is an
    // ordinary character.
    bool AtLineEnd() const {
        return AtEnd() || s_[pos_] == '\n' ||
               (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n');
    }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(s_[pos_])) ++pos_;
    }
    void NextLine() {
        while (!AtEnd() && s_[pos_] != '\n') ++pos_;
        if (!AtEnd()) {
            ++pos_;
            ++line_;
        }
    }
    // The text from `start` up to its line end, without CR or LF. Serialise adds a bare LF, so
    // lines read with CR LF come out with LF.
    std::string_view LineText(std::size_t start) const {
        std::size_t end = s_.find('\n', start);
        if (end == std::string_view::npos) end = s_.size();
        if (end > start && s_[end - 1] == '\r') --end;
        return s_.substr(start, end - start);
    }
    // `word` must be given in lower case, since the folding is applied to the file's text alone.
    bool StartsWithNoCase(std::string_view word) const {
        if (s_.size() - pos_ < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (FoldAscii(s_[pos_ + i]) != word[i]) return false;
        return true;
    }

    // False when the file holds nothing but blank lines.
    bool ReadHeader() {
        while (!AtEnd()) {
            const std::string_view line = Trim(LineText(pos_));
            if (line.empty()) {
                NextLine();
                continue;
            }
            // Blanks around the header are accepted, but its letter case must match.
            if (line == THive::kHeader) {
                NextLine();
                return true;
            }
            if (line == "REGEDIT4")
                Fail("files of the older REGEDIT4 format are not read; the first line must be \"" +
                     std::string(THive::kHeader) + "\"");
            Fail("the first line must be \"" + std::string(THive::kHeader) + "\"");
        }
        return false;
    }

    void Section(std::size_t start) {
        const std::string_view line = LineText(start);
        const std::size_t open = pos_ - start;
        // Searching from the right lets a key name contain a bracket itself: [A]B] names the key
        // A]B.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos || close < open) Fail("a key name needs its closing ]");
        const std::string_view rest = Trim(line.substr(close + 1));
        if (!rest.empty() && rest.front() != ';') Fail("unexpected text after the key name");
        std::string_view path = line.substr(open + 1, close - open - 1);
        const bool remove = path.starts_with('-');
        if (remove) path.remove_prefix(1);
        if (NormaliseKey(path).empty()) Fail("empty key name");
        // The checks come before this step so that their errors carry the header's own line
        // number. `line` and `path` are views into the text and stay valid when the cursor moves
        // on.
        NextLine();
        // The deletion affects the keys read so far; a later header with the same path starts a
        // new section. Comment lines waiting in lines_ stay there for whatever follows.
        if (remove) {
            hive_.RemoveKeyTree(path);
            where_ = TWhere::InRemovedKey;
            return;
        }
        bool created = false;
        current_ = hive_.SectionIndex(path, &created);
        where_ = TWhere::InKey;
        // For a new section the waiting lines replace the blank line that SectionIndex put into
        // Lead, which keeps the spacing of the file. A repeated header adds to the first section
        // instead, and the waiting lines go among its entries.
        if (created) {
            THive::TSection& section = hive_.sections_[current_];
            section.Lead = std::move(lines_);
            section.RawHeader = std::string(line);
            lines_.clear();
        } else {
            PlaceLines();
        }
    }

    void Value(std::size_t start) {
        if (where_ == TWhere::BeforeFirstKey) Fail("a value before the first key");
        const int valueLine = line_;
        // Stays empty for @. A name written as "" is empty too, so both mean the default value.
        std::string name;
        if (Peek() == '@')
            ++pos_;
        else
            name = QuotedText();
        SkipBlanks();
        if (Peek() != '=') Fail("expected = after the value name");
        ++pos_;
        SkipBlanks();
        // Still without a value after the tests below when the line was `name=-`, which is how the
        // end of this method recognises a deletion.
        std::optional<TRegData> data;
        bool isText = false;
        if (Peek() == '"') {
            data = QuotedText();
            isText = true;
        } else if (Peek() == '-') {
            ++pos_;
        } else if (StartsWithNoCase("dword:")) {
            pos_ += 6;
            data = HexNumber("dword:");
        } else if (StartsWithNoCase("hex")) {
            data = HexBytes();
        } else {
            Fail("expected \"text\", dword:, hex: or hex(N): after =");
        }
        SkipBlanks();
        // The cursor passes over a comment behind the value, so the comment falls within the raw
        // text and is written back with it.
        if (Peek() == ';')
            while (!AtLineEnd()) ++pos_;
        if (!AtLineEnd()) {
            // With a missing quote the text ends at the first quote of a later line, and what
            // follows looks out of place there. The error is therefore reported at the line where
            // the value began.
            if (isText && line_ != valueLine) {
                line_ = valueLine;
                Fail("the text of this value runs on into the next lines; is its closing quote "
                     "missing?");
            }
            Fail("unexpected text after the value");
        }
        std::string raw(s_.substr(start, pos_ - start));
        // Texts are left alone because a CR before an LF inside them is part of the data.
        if (!isText) EraseCarriageReturns(raw);
        NextLine();
        // Values below a deleted key must still be well formed, but are dropped. This return also
        // keeps current_ from being used, which may still name an earlier key.
        if (where_ == TWhere::InRemovedKey) return; // below a deleted key: imported nowhere
        // Has to come before the value is stored, so that comments above a new value stay above
        // it.
        PlaceLines();
        THive::TSection& section = hive_.sections_[current_];
        if (data)
            hive_.SetEntry(section, name, std::move(*data), std::move(raw));
        else
            hive_.RemoveValue(section, name);
    }

    // Expects the cursor on the opening quote and leaves it behind the closing one.
    std::string QuotedText() {
        const int startLine = line_;
        ++pos_;
        std::string out;
        for (;;) {
            if (AtEnd()) {
                line_ = startLine;
                Fail("a text without its closing quote");
            }
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\' && pos_ + 1 < s_.size()) {
                const char next = s_[pos_ + 1];
                if (next == '\\' || next == '"' || next == 'r' || next == 'n') {
                    out.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : next);
                    // Taking both characters at once keeps an escaped quote from ending the text,
                    // and lets the quote after a doubled backslash end it: "a\\" is the text a\.
                    pos_ += 2;
                    continue;
                }
            }
            if (c == '\n') ++line_;
            out.push_back(c);
            ++pos_;
        }
    }

    std::uint32_t HexNumber(const char* what) {
        std::uint32_t v = 0;
        int digits = 0;
        for (int d = HexDigit(Peek()); d >= 0; d = HexDigit(Peek())) {
            // Digits beyond the eighth push the first ones out of the 32 bits, which is harmless
            // because the count below rejects such a number.
            v = (v << 4) | static_cast<std::uint32_t>(d);
            ++digits;
            ++pos_;
        }
        if (digits == 0 || digits > 8)
            Fail(std::string(what) + " needs a number of 1 to 8 hexadecimal digits");
        return v;
    }

    TRegRaw HexBytes() {
        pos_ += 3;
        TRegRaw raw;
        if (Peek() == '(') {
            ++pos_;
            // The type is hexadecimal, so hex(b) is type 11. Without parentheses the type keeps
            // its default, kRegBinary.
            raw.Type = HexNumber("hex(");
            if (Peek() != ')') Fail("hex( needs its closing )");
            ++pos_;
        }
        if (Peek() != ':') Fail("expected : after hex");
        ++pos_;
        for (;;) {
            SkipBlanks();
            if (Peek() == '\\') { // the list goes on in the next line
                ++pos_;
                SkipBlanks();
                if (!AtLineEnd())
                    Fail("a backslash goes on to the next line only at the end of one");
                NextLine();
                continue;
            }
            const int high = HexDigit(Peek());
            // Ending here without an error allows an empty list and a comma after the last byte.
            if (high < 0) break;
            ++pos_;
            int value = high;
            // A single digit is a whole byte: "1,2" gives the bytes 1 and 2.
            if (const int low = HexDigit(Peek()); low >= 0) {
                value = value * 16 + low;
                ++pos_;
            }
            raw.Bytes.push_back(static_cast<std::uint8_t>(value));
            SkipBlanks();
            // After a byte, a comma or a continuation keeps the list going; anything else ends it
            // and is judged by Value. So "0102" stops after 01 and is refused as unexpected text.
            if (Peek() == ',')
                ++pos_;
            else if (Peek() != '\\')
                break;
        }
        return raw;
    }

    // The CR LF line ends of a byte list that goes on over lines become LF; a CR inside the
    // quoted name belongs to the name and stays.
    static void EraseCarriageReturns(std::string& raw) {
        std::string out;
        out.reserve(raw.size());
        bool quoted = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            // An escaped pair is copied whole, or an escaped quote in the name would switch
            // `quoted` at the wrong place.
            if (quoted && c == '\\' && i + 1 < raw.size()) {
                out.push_back(c);
                out.push_back(raw[++i]);
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (!quoted && c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
            out.push_back(c);
        }
        raw.swap(out);
    }

    // Blank and comment lines seen since the last value go between the values of the key.
    void PlaceLines() {
        // Needs current_ to name a live section, so it is called where the parser is inside a key.
        THive::TSection& section = hive_.sections_[current_];
        for (auto& line : lines_) {
            THive::TEntry entry;
            entry.IsValue = false;
            entry.Raw = std::move(line);
            section.Entries.push_back(std::move(entry));
        }
        lines_.clear();
    }

    enum class TWhere { BeforeFirstKey, InKey, InRemovedKey };

    std::string_view s_;
    std::size_t pos_ = 0;
    int line_ = 1;
    THive hive_;
    TWhere where_ = TWhere::BeforeFirstKey;
    std::size_t current_ = 0;        // the section of InKey
    std::vector<std::string> lines_; // blank and comment lines not placed yet
};

THive THive::Parse(std::string_view text) { return THiveParser(text).Run(); }

std::string THive::Serialise() const {
    std::string out(kHeader);
    out.push_back('\n');
    for (const TSection& section : sections_) {
        if (section.Removed) continue;
        for (const std::string& line : section.Lead) out.append(line).push_back('\n');
        // A section made by the program has no header text from a file, so its header is built
        // from the path.
        if (section.RawHeader.empty())
            out.append("[").append(section.Path).append("]");
        else
            out.append(section.RawHeader);
        out.push_back('\n');
        for (const TEntry& entry : section.Entries) {
            if (entry.Removed) continue;
            // IsValue has to be tested as well: a blank line also has an empty Raw and must come
            // out as an empty line.
            if (entry.IsValue && entry.Raw.empty())
                out.append(FormatValue(entry.Name, entry.Data));
            else
                out.append(entry.Raw);
            out.push_back('\n');
        }
    }
    for (const std::string& line : tail_) out.append(line).push_back('\n');
    return out;
}

// Removed sections have left keys_, so they are not found here. The pointer holds until sections_
// next grows.
const THive::TSection* THive::FindSection(std::string_view key) const {
    const auto it = keys_.find(FoldedKey(key));
    return it == keys_.end() ? nullptr : &sections_[it->second];
}

bool THive::KeyExists(std::string_view key) const {
    if (FindSection(key) != nullptr) return true;
    // A parent of a key with a section exists too.
    return parents_.contains(FoldedKey(key));
}

const TRegData* THive::FindValue(std::string_view key, std::string_view name) const {
    const TSection* section = FindSection(key);
    if (section == nullptr) return nullptr;
    const auto it = section->Values.find(Fold(name));
    return it == section->Values.end() ? nullptr : &section->Entries[it->second].Data;
}

// Counts through the map because Entries also holds comments and removed values.
std::size_t THive::ValueCount() const {
    std::size_t n = 0;
    for (const TSection& section : sections_)
        if (!section.Removed) n += section.Values.size();
    return n;
}

std::vector<std::string> THive::Keys() const {
    std::vector<std::string> keys;
    for (const TSection& section : sections_)
        if (!section.Removed) keys.push_back(section.Path);
    return keys;
}

std::vector<std::pair<std::string, TRegData>> THive::Values(std::string_view key) const {
    std::vector<std::pair<std::string, TRegData>> values;
    if (const TSection* section = FindSection(key))
        for (const TEntry& entry : section->Entries)
            if (entry.IsValue && !entry.Removed) values.emplace_back(entry.Name, entry.Data);
    return values;
}

std::vector<std::string> THive::SubKeys(std::string_view key) const {
    // The closing backslash keeps "AB\C" from counting as a sub-key of "A". An empty key finds
    // nothing, since no stored path begins with a backslash.
    const std::string prefix = FoldedKey(key) + '\\';
    std::vector<std::string> names;
    std::unordered_map<std::string, bool> seen; // folded names
    for (const TSection& section : sections_) {
        if (section.Removed || section.Path.size() <= prefix.size()) continue;
        const std::string folded = Fold(section.Path);
        if (!folded.starts_with(prefix)) continue;
        // For the key "A" and the path "A\B\C" the prefix is 2 long and the next backslash is at
        // 3, which gives "B". Without a further backslash find returns npos, and the minimum makes
        // that the end of the path.
        const std::size_t end = std::min(folded.find('\\', prefix.size()), folded.size());
        // Folding keeps every byte in its place: the spelled name lies at the same offsets.
        if (seen.emplace(folded.substr(prefix.size(), end - prefix.size()), true).second)
            names.push_back(section.Path.substr(prefix.size(), end - prefix.size()));
    }
    return names;
}

// Finds the section of a key or appends one. It returns an index because a reference would not
// survive the growth of sections_.
std::size_t THive::SectionIndex(std::string_view key, bool* created) {
    std::string folded = FoldedKey(key);
    const auto it = keys_.find(folded);
    if (created != nullptr) *created = it == keys_.end();
    if (it != keys_.end()) return it->second;
    TSection section;
    section.Path = NormaliseKey(key);
    section.Lead.emplace_back(); // one blank line between keys, as the registry editor writes
    sections_.push_back(std::move(section));
    // Must come before the next line, which moves `folded` away.
    CountParents(folded, true);
    keys_.emplace(std::move(folded), sections_.size() - 1);
    return sections_.size() - 1;
}

void THive::CreateKey(std::string_view key) { SectionIndex(key, nullptr); }

void THive::SetValue(std::string_view key, std::string_view name, TRegData data) {
    const std::size_t index = SectionIndex(key, nullptr);
    // The empty raw text marks the value as changed, so Serialise formats it from its data.
    SetEntry(sections_[index], name, std::move(data), {});
}

void THive::SetEntry(TSection& section, std::string_view name, TRegData data, std::string raw) {
    std::string folded = Fold(name);
    const auto it = section.Values.find(folded);
    if (it != section.Values.end()) {
        TEntry& entry = section.Entries[it->second];
        // Equality includes the stored form: the number 1 and hex(4) bytes 01 00 00 00 differ, so
        // setting one over the other rewrites the line.
        if (entry.Data == data && raw.empty()) return; // unchanged: the line stays as written
        // A replaced value keeps its place and the name as first spelled.
        entry.Data = std::move(data);
        entry.Raw = std::move(raw);
        return;
    }
    TEntry entry;
    entry.Name = std::string(name);
    entry.Data = std::move(data);
    entry.Raw = std::move(raw);
    section.Entries.push_back(std::move(entry));
    section.Values.emplace(std::move(folded), section.Entries.size() - 1);
}

void THive::RemoveValue(TSection& section, std::string_view name) {
    const auto it = section.Values.find(Fold(name));
    if (it == section.Values.end()) return;
    // The entry stays in the vector as a skipped one. If the name is set again later, it gets a
    // new entry at the end of the key.
    section.Entries[it->second].Removed = true;
    section.Values.erase(it);
}

// For "a\b\c" this counts "a" and "a\b", not the path itself. Adding and removing must be paired
// for each section, or a parent would vanish too early or linger.
void THive::CountParents(const std::string& folded, bool add) {
    for (std::size_t cut = folded.find('\\'); cut != std::string::npos;
         cut = folded.find('\\', cut + 1)) {
        const std::string parent = folded.substr(0, cut);
        if (add) {
            ++parents_[parent];
        } else if (const auto it = parents_.find(parent); it != parents_.end() && --it->second == 0) {
            // A count of zero has to be erased because KeyExists asks whether the parent is in the
            // map, not for its number.
            parents_.erase(it);
        }
    }
}

void THive::RemoveKeyTree(std::string_view key) {
    const std::string folded = FoldedKey(key);
    const std::string prefix = folded + '\\';
    for (auto it = keys_.begin(); it != keys_.end();) {
        // Matches sub-keys even when the key itself has no section of its own.
        if (it->first == folded || it->first.starts_with(prefix)) {
            sections_[it->second].Removed = true;
            // Reads the path from the map entry, so it has to run before the erase.
            CountParents(it->first, false);
            it = keys_.erase(it);
        } else {
            ++it;
        }
    }
}
