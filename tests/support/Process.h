// Other processes for tests: a program run to its end, and (on Windows) a process that holds a
// file open for writing.
#pragma once

#include "support/TempTree.h"

#include <string>
#include <vector>

struct TRunResult {
    int Status = -1; // the exit status; -1 when the program could not run or did not exit
    std::string Out, Err;
    bool TimedOut = false; // it ran past the time limit and was ended
};

// Runs `program` with `args` (UTF-8), catches its standard output and error in files of
// `scratch`, and waits for its end. With a time limit (milliseconds, a ceiling for a program
// that might hang, not a timing) a program still running then is ended.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      TempTree& scratch, int timeLimitMs = 0);

#ifdef _WIN32
// Another process that opens a file for writing, sharing reading and writing as loggers and
// editors do, and keeps it open for the life of this object.
class THeldOpenFile {
public:
    explicit THeldOpenFile(const NativeString& path);
    ~THeldOpenFile();
    THeldOpenFile(const THeldOpenFile&) = delete;
    THeldOpenFile& operator=(const THeldOpenFile&) = delete;

    // Whether the other process has the file open now.
    bool Holding() const { return holding_; }

private:
    void* process_ = nullptr;
    void* input_ = nullptr; // the write end of its standard input: closing it ends the process
    bool holding_ = false;
};
#endif
