// The standard streams and arguments of a command line program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

enum class TStdStream { Out = 1, Err = 2 };

// Whether the stream goes to a terminal (a console window on Windows).
bool IsTerminal(TStdStream stream);

// The width of the terminal the stream goes to, in columns; 0 when unknown.
std::size_t TerminalWidth(TStdStream stream);

// Makes the standard streams carry UTF-8 bytes as they stand: on Windows binary mode (lines end
// in "\n" alone), a console shown in UTF-8 and its escape sequences on. True when the terminal
// of standard error takes the escape sequences of a progress line.
bool PrepareStandardStreams();

// The program's arguments after its name, as UTF-8. On Windows they come from the UTF-16 command
// line, so that any name survives (a lone surrogate as in Wtf8FromUtf16).
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace platform
