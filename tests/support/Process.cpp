#include "support/Process.h"

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string ReadAll(const NativeString& path) {
    std::ifstream f(std::filesystem::path(path), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

#ifdef _WIN32

namespace {

// One argument as the command line parser of the C runtime reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line.push_back(L' ');
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

std::wstring ProgramPath(const std::string& program) {
    std::wstring path = platform::NativeFromUtf8(program);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

HANDLE InheritableFile(const NativeString& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      TempTree& scratch, int timeLimitMs) {
    const NativeString outPath = scratch.Path("stdout.txt"), errPath = scratch.Path("stderr.txt");
    const std::wstring exe = ProgramPath(program);
    std::wstring line;
    AppendQuoted(line, exe);
    for (const std::string& a : args) AppendQuoted(line, platform::NativeFromUtf8(a));
    const HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    TRunResult r;
    // Without a console window: the output goes to the files.
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        const DWORD limit = timeLimitMs > 0 ? static_cast<DWORD>(timeLimitMs) : INFINITE;
        if (::WaitForSingleObject(pi.hProcess, limit) == WAIT_TIMEOUT) {
            r.TimedOut = true;
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, INFINITE);
        }
        DWORD code = 0;
        if (!r.TimedOut && ::GetExitCodeProcess(pi.hProcess, &code))
            r.Status = static_cast<int>(code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    r.Out = ReadAll(outPath);
    r.Err = ReadAll(errPath);
    ::DeleteFileW(outPath.c_str());
    ::DeleteFileW(errPath.c_str());
    return r;
}

THeldOpenFile::THeldOpenFile(const NativeString& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &sa, 0)) return;
    if (!::CreatePipe(&outRead, &outWrite, &sa, 0)) {
        ::CloseHandle(inRead);
        ::CloseHandle(inWrite);
        return;
    }
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    const std::wstring exe = ProgramPath(TWINFOLD_TEST_HOLD_OPEN);
    std::wstring line;
    AppendQuoted(line, exe);
    AppendQuoted(line, path);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const bool started =
        ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi) != 0;
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    input_ = inWrite;
    if (started) {
        ::CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        // The helper answers with one byte once it holds the file: '1', or '0' when it cannot.
        char answer = 0;
        DWORD n = 0;
        holding_ = ::ReadFile(outRead, &answer, 1, &n, nullptr) && n == 1 && answer == '1';
    }
    ::CloseHandle(outRead);
}

THeldOpenFile::~THeldOpenFile() {
    if (input_ != nullptr) ::CloseHandle(input_);
    if (process_ != nullptr) {
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
    }
}

#else

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      TempTree& scratch, int timeLimitMs) {
    std::vector<std::string> all = args;
    all.insert(all.begin(), program);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = scratch.Path("stdout.txt"), errPath = scratch.Path("stderr.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    TRunResult r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        if (timeLimitMs > 0) {
            // The process's own descriptor becomes readable when it ends.
            const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (ended >= 0) {
                pollfd p{ended, POLLIN, 0};
                int n = 0;
                while ((n = ::poll(&p, 1, timeLimitMs)) < 0 && errno == EINTR) {
                }
                if (n == 0) {
                    r.TimedOut = true;
                    ::kill(pid, SIGKILL);
                }
                ::close(ended);
            }
        }
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        r.Status = WIFEXITED(ws) && !r.TimedOut ? WEXITSTATUS(ws) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.Out = ReadAll(outPath);
    r.Err = ReadAll(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

#endif
