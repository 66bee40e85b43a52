// The command line of the settings benchmarks: [--dir FOLDER], a temporary folder below it (or
// below $TMPDIR, or /tmp) for the hive files, removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

// Runs `run` with the temporary folder; its result is the exit code, 2 for a usage error or
// an exception.
template <typename TRun> int RunInTempFolder(int argc, char** argv, const char* name, TRun run) {
    std::string base;
    if (argc == 3 && std::string(argv[1]) == "--dir") {
        base = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--dir FOLDER]\n", name);
        return 2;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string folder = base + "/" + name + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    int rc = 2;
    try {
        rc = run(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rc;
}
