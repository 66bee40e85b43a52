// The table of numbered language texts: loading a language file or the built-in language, and
// fetching a text by its number. Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The texts by number: empty before the first load, kLangTableSize entries after each load.
const std::vector<std::string>& LangTable();

// Name of the language whose file was loaded: "English" at program start, empty while the
// built-in language is loaded.
const std::string& CurrentLanguage();

// Fills the table from the file of language `name` (LanguageFilePath), or from the built-in
// language when that file cannot be read, which is not reported. The note receives the file's
// first run of note lines, one per line, when it comes in empty.
void LoadLanguage(std::string_view name, std::string& note);

// Text number n, with every "999" turned into "%.0n" (the place of a number, for FormatText);
// "ID???" before the first load and for a number outside the table.
std::string LangText(std::int32_t n);

// Back to the state of program start: empty table, CurrentLanguage "English".
void ResetLanguage();
