/*
 * Runs a program as a child process, with pipes on its standard input, output and error. Start
 * spawns it and hands the error pipe to a thread running CollectErrors, while the caller exchanges
 * bytes through WriteAll and ReadExact. CloseWrite ends the child's input, and Wait reaps the
 * process and joins the thread. The error text is shared between that thread and ErrorOutput under
 * errorsMutex_; pid_ is above zero only while there is a child still to be reaped.
 */
#include "remote/ChildProcess.h"

#include "platform/Thread.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace remote {
namespace {

constexpr std::size_t kKeptErrorBytes = 8192;

// Resetting to -1 makes a second close harmless, so the destructor can run after CloseWrite.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// Blocks until the child has exited, since Wait has to reap it.
TChildProcess::~TChildProcess() {
    CloseFd(toChild_);
    CloseFd(fromChild_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        Wait();
    }
    if (errorReader_.joinable()) errorReader_.join();
}

bool TChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          bool newSession, std::string& error) {
    if (argv.empty()) {
        error = "no program to start";
        return false;
    }
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; with a copy of in[1] it would never see
    // its own input end. The dup2 copies on 0, 1 and 2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // Ignored signals and the signal mask survive exec, so both are reset for the child.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, flags);

    // Our environment with the given variables put over it.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view item(*e);
        // With LANG=C inherited and LANG=de given, the names match, the inherited entry is dropped
        // and only LANG=de is passed on.
        const std::string_view name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const std::string& own : environment)
            if (std::string_view(own).substr(0, own.find('=')) == name) replaced = true;
        if (!replaced) env.emplace_back(item);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    // These arrays point into the strings of env and argvCopy, which must not change until the
    // spawn returns.
    std::vector<char*> envp, args;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, hence strerror(rc) below instead of errno.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    // The child's pipe ends are closed here too: an open out[1] or err[1] in the parent would keep
    // the readers from reaching end of file.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        return false;
    }
    // Set before the thread starts, because Kill and Wait on the failure path need it.
    pid_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    // Without a reader of its errors the program would block once their pipe is full.
    if (!platform::StartThread(errorReader_, [this, fd = err[0]] { CollectErrors(fd); })) {
        error = "cannot start a thread to read the errors of " + argv[0] + " (a limit of processes)";
        ::close(err[0]);
        Kill();
        Wait();
        return false;
    }
    return true;
}

void TChildProcess::CollectErrors(int fd) {
    char buf[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Locked only after read returns, so ErrorOutput never waits for a silent child.
        std::lock_guard lock(errorsMutex_);
        errors_.append(buf, static_cast<std::size_t>(got));
        // Keeps the newest bytes: 8000 held plus 1024 read makes 9024, so the oldest 832 go.
        if (errors_.size() > kKeptErrorBytes) errors_.erase(0, errors_.size() - kKeptErrorBytes);
    }
    ::close(fd);
}

void TChildProcess::CloseWrite() { CloseFd(toChild_); }

bool WriteAllTo(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fd < 0) return false;
        // MSG_NOSIGNAL does not apply to pipes: SIGPIPE is left to the program's own setting,
        // and a closed pipe gives EPIPE here where it is ignored.
        const ssize_t put = ::write(fd, p, size);
        if (put < 0 && errno == EINTR) continue;
        // Earlier parts may already have been written when this fails.
        if (put <= 0) return false;
        p += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool ReadExactFrom(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (fd < 0) return false;
        const ssize_t got = ::read(fd, p, size);
        if (got < 0 && errno == EINTR) continue;
        // End of file before size bytes counts as failure, though data may be partly filled.
        if (got <= 0) return false;
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool TChildProcess::WriteAll(const void* data, std::size_t size) { return WriteAllTo(toChild_, data, size); }

bool TChildProcess::ReadExact(void* data, std::size_t size) { return ReadExactFrom(fromChild_, data, size); }

void TChildProcess::Kill() {
    // The guard matters: kill with -1 would signal every process it may reach.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int TChildProcess::Wait() {
    // A repeated call returns the stored status without waiting again.
    if (pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137, as in a shell.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    // After the join the collected error text is complete.
    if (errorReader_.joinable()) errorReader_.join();
    return status_;
}

std::string TChildProcess::ErrorOutput() const {
    std::lock_guard lock(errorsMutex_);
    // Trims a copy, leaving the collected text as it was read.
    std::string text = errors_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

} // namespace remote
