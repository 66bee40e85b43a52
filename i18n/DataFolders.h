// Where the program's data folders (language files, help files) are found: from the program's
// own location, never from the working folder.
#pragma once

#include "platform/NativeString.h"

#include <string_view>

// The folder that holds the running program file, with a trailing separator; empty when the
// system cannot tell.
platform::NativeString ProgramFolder();

// Whether `path` names a folder, or a regular file (a link counts as what it names).
bool IsFolder(const platform::NativeString& path);
bool IsRegularFile(const platform::NativeString& path);

// The data folder `name` ("Languages", "Help") with a trailing separator: the first that exists
// of the folder beside the program, <program folder>/../share/twinfold/<name> and the installed
// data folder; the one beside the program when none exists.
platform::NativeString DataFolder(std::string_view name);

// Makes DataFolder answer `root` + name, for tests; an empty root restores the search above.
// Like the text table, this belongs to the user-interface thread.
void SetDataFolderRoot(platform::NativeString root);

// The folder of the language files.
inline platform::NativeString LanguageFolder() {
    return DataFolder("Languages");
}

// The file of a language: the language folder, the name, ".txt". Empty for an empty name and for
// a name that could reach outside the folder (one holding a separator or a NUL).
platform::NativeString LanguageFilePath(std::string_view name);
