// Windows only: paths in the form the wide-character calls take without a length limit, and the
// system's error codes as errno values and English texts.
#pragma once

#include <string>

namespace platform {

// The long-path form of a path ("\\?\C:\...", "\\?\UNC\server\share\..."), which has no
// 260-character limit and reaches exactly the name given: the system trims no trailing blank or
// dot and maps no device name such as "CON". A fully qualified path keeps its names as they are;
// "/" becomes "\", repeated separators fold, "." and ".." components are resolved (never above
// the root) and a trailing separator stays. A relative path is made full by GetFullPathNameW
// first. Paths already in that form and device paths ("\\.\") are returned unchanged. Empty for
// an empty path or one that cannot be made full.
std::wstring LongPath(const std::wstring& path);

// The errno value that stands for a Windows error code (EIO for codes without one).
int ErrnoFromWin32(unsigned long error);

// The system's text for a Windows error code, in English where the system has it.
std::string Win32ErrorText(unsigned long error);

} // namespace platform
