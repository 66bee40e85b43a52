#include "i18n/Global.h"

#include "i18n/BuiltinLanguage.h"
#include "i18n/DataFolders.h"
#include "i18n/LanguageFile.h"
#include "platform/FileSystem.h"

namespace {

struct TLanguageState {
    std::vector<std::string> Table;
    std::string Current = "English";
};

TLanguageState& State() {
    static TLanguageState state;
    return state;
}

// The whole content of a regular file; false when it cannot be opened or read.
bool ReadWholeFile(const platform::NativeString& path, std::string& out) {
    out.clear();
    platform::TReadFile file;
    if (!file.Open(path)) return false;
    char buf[65536];
    for (;;) {
        const std::int64_t n = file.Read(buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

const std::vector<std::string>& LangTable() {
    return State().Table;
}

const std::string& CurrentLanguage() {
    return State().Current;
}

void LoadLanguage(std::string_view name, std::string& note) {
    TLanguageState& state = State();
    std::string bytes;
    const platform::NativeString path = LanguageFilePath(name);
    if (!path.empty() && ReadWholeFile(path, bytes)) {
        state.Current = std::string(name);
    } else {
        state.Current.clear();
        bytes = BuiltinLanguageBytes();
    }
    state.Table = FillLanguageTable(bytes, note);
}

std::string LangText(std::int32_t n) {
    const auto& table = State().Table;
    if (n < 0 || static_cast<std::size_t>(n) >= table.size()) return "ID???";
    const std::string& text = table[static_cast<std::size_t>(n)];
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "999") == 0) {
            out += "%.0n";
            i += 3;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

void ResetLanguage() {
    State().Table.clear();
    State().Current = "English";
}
