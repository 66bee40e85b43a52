// A program started with its standard input and output as pipes to us: the SSH client that
// carries a connection, or a server run directly. Its error output is kept (the last few
// kilobytes) for the message when it fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remote {

// How long the program that carries a connection may take to end once its input has ended; after
// that it is ended (an SSH client waiting on a network that is gone would never end).
inline constexpr std::chrono::seconds kCarrierEndWait{5};

// Writes all of `data` to `fd`; false when it is closed or fails.
bool WriteAllTo(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes from `fd`; false at its end or on an error.
bool ReadExactFrom(int fd, void* data, std::size_t size);

class TChildProcess {
public:
    TChildProcess() = default;
    // Closes the pipes, ends the program (SIGTERM, then SIGKILL) and waits for it.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts `argv[0]` (looked up on PATH when it holds no '/') with `argv`, and the variables
    // in `environment` ("NAME=value") set over ours. `newSession`: in a session of its own,
    // without a terminal (so that an SSH client cannot ask on ours). False, with `error`
    // saying why, when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool newSession,
               std::string& error);

    // The program's standard input (we write) and output (we read); -1 once closed.
    int WriteFd() const { return toChild_; }
    int ReadFd() const { return fromChild_; }
    void CloseWrite();

    // Writes all of `data`; false when the pipe is closed (the program ended).
    bool WriteAll(const void* data, std::size_t size);
    // Reads exactly `size` bytes; false at the end of the output or on an error.
    bool ReadExact(void* data, std::size_t size);

    // Ends the program at once (SIGKILL): every read and write on it fails from then on.
    void Kill();
    // Waits for the program to end; its exit status (128 + signal when killed by one).
    int Wait();
    bool Running() const { return pid_ > 0; }
    int Pid() const { return pid_; }

    // The last lines of the program's error output, trimmed.
    std::string ErrorOutput() const;

private:
    void CollectErrors(int fd);

    int pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    int status_ = -1;
    mutable std::mutex errorsMutex_;
    std::string errors_;
    std::thread errorReader_;
};

} // namespace remote
