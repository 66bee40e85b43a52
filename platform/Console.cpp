/*
 * Describes a program's output streams and arguments, with one half for Windows consoles and one
 * for POSIX terminals. In each half a small helper maps the stream to its handle or descriptor,
 * and the queries built on it ask the system anew at every call. PrepareStandardStreams relies on
 * IsTerminal to tell a terminal from a redirected stream.
 */
#include "platform/Console.h"

#ifdef _WIN32
#include "platform/Utf8.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {
HANDLE StreamHandle(TStdStream stream) {
    return ::GetStdHandle(stream == TStdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
} // namespace

bool IsTerminal(TStdStream stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

std::size_t TerminalWidth(TStdStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) return 0;
    // Both window edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? static_cast<std::size_t>(width) : 0;
}

bool PrepareStandardStreams() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Both streams share one console and its code page, so either being a terminal is enough.
    if (IsTerminal(TStdStream::Out) || IsTerminal(TStdStream::Err)) ::SetConsoleOutputCP(CP_UTF8);
    const HANDLE err = StreamHandle(TStdStream::Err);
    DWORD mode = 0;
    // Adds to the current mode bits; a redirected stderr fails the first call and gives false with
    // no mode set.
    return ::GetConsoleMode(err, &mode) != 0 &&
           ::SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> ProgramArguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (args == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(Utf8FromNative(args[i]));
    ::LocalFree(args);
    return out;
}

#else

namespace {
int Fd(TStdStream stream) { return stream == TStdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }
} // namespace

bool IsTerminal(TStdStream stream) { return ::isatty(Fd(stream)) != 0; }

std::size_t TerminalWidth(TStdStream stream) {
    winsize ws{};
    return ::ioctl(Fd(stream), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

bool PrepareStandardStreams() { return IsTerminal(TStdStream::Err); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // With argc 0 the range is empty instead of starting past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#endif

} // namespace platform
