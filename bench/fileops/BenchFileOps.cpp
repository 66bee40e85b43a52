// Drives the file actions' copy, delete and trash over many files, for timing against cp, rm
// and gio trash.
#include "platform/FileOps.h"
#include "platform/Trash.h"

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::cerr
        << "usage: bench_fileops make-small ROOT COUNT LIST  writes COUNT small files below ROOT\n"
           "                                                and their relative paths to LIST\n"
           "       bench_fileops make-big FILE MIB          writes a file of MIB MiB\n"
           "       bench_fileops copy LIST FROM TO          copies every listed file\n"
           "       bench_fileops delete LIST ROOT           deletes every listed file\n"
           "       bench_fileops trash LIST ROOT            moves every listed file to the trash\n"
           "       bench_fileops copy-one SOURCE TARGET     copies one file\n";
    return 2;
}

// The relative paths of a list file, one per line.
std::vector<std::string> ReadList(const std::string& list) {
    std::ifstream in(list);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

bool Check(const platform::TFileOpResult& r, const std::string& path) {
    if (r.Ok()) return true;
    std::cerr << path << ": " << r.Reason << "\n";
    return false;
}

// Pseudo-random bytes, so that no file system can store the data more cheaply than it is.
void FillRandom(std::mt19937_64& rng, std::string& buf, std::size_t size) {
    buf.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            buf[i + k] = static_cast<char>(v >> (8 * k));
    }
}

int MakeSmall(const std::string& root, long count, const std::string& list) {
    std::mt19937_64 rng(42);
    std::ofstream names(list);
    std::string buf;
    for (long i = 0; i < count; ++i) {
        const std::string folder = "folder" + std::to_string(i / 100);
        const std::string rel = folder + "/file" + std::to_string(i) + ".dat";
        if (i % 100 == 0) std::filesystem::create_directories(root + "/" + folder);
        FillRandom(rng, buf, 100 + rng() % 8000);
        if (!(std::ofstream(root + "/" + rel, std::ios::binary) << buf)) {
            std::cerr << "cannot write " << rel << "\n";
            return 1;
        }
        names << rel << "\n";
    }
    return names ? 0 : 1;
}

int MakeBig(const std::string& file, long mib) {
    std::mt19937_64 rng(7);
    std::ofstream out(file, std::ios::binary);
    std::string buf;
    for (long i = 0; i < mib && out; ++i) {
        FillRandom(rng, buf, std::size_t{1} << 20);
        out << buf;
    }
    return out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "make-small")
        return MakeSmall(args[1], std::atol(args[2].c_str()), args[3]);
    if (args.size() == 3 && args[0] == "make-big")
        return MakeBig(args[1], std::atol(args[2].c_str()));
    if (args.size() == 3 && args[0] == "copy-one")
        return Check(platform::CopyOneFile(args[1], args[2]), args[1]) ? 0 : 1;
    // The listed files as a run of the window takes them: below their roots, one folder cache
    // for the whole run.
    if (args.size() == 4 && args[0] == "copy") {
        int failed = 0;
        platform::TFolderCache folders;
        platform::TCopyOptions options;
        options.Folders = &folders;
        std::filesystem::create_directories(args[3]); // a run's roots exist: the scan has read them
        // Put in place in batches with one flush each, as the window's runs do.
        platform::TCopyBatch batch;
        std::deque<std::string> waiting;
        auto settled = [&] {
            for (const platform::TFileOpResult& r : batch.TakeSettled()) {
                failed += !Check(r, waiting.front());
                waiting.pop_front();
            }
        };
        auto commit = [&] {
            const std::vector<platform::TFileOpResult> results = batch.Commit();
            for (std::size_t i = 0; i < results.size(); ++i) failed += !Check(results[i], waiting[i]);
            // The copies after a small one that failed were given up: not copied.
            failed += static_cast<int>(waiting.size() - std::min(waiting.size(), results.size()));
            waiting.clear();
        };
        for (const auto& rel : ReadList(args[1])) {
            const platform::TFileOpResult r = batch.Add({args[2], args[2] + "/" + rel}, {args[3], args[3] + "/" + rel}, options);
            if (!r.Ok()) {
                commit();
                failed += !Check(r, rel);
                continue;
            }
            waiting.push_back(rel);
            settled();
            if (batch.Full()) commit();
        }
        commit();
        return failed == 0 ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == "delete") {
        int failed = 0;
        platform::TFolderCache folders;
        for (const auto& rel : ReadList(args[1]))
            failed += !Check(platform::DeleteOneFile({args[2], args[2] + "/" + rel}, &folders), rel);
        return failed == 0 ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == "trash") {
        int failed = 0;
        platform::TFolderCache folders;
        platform::TTrashOptions options;
        options.Folders = &folders;
        for (const auto& rel : ReadList(args[1]))
            failed += !Check(platform::TrashOneFile({args[2], args[2] + "/" + rel}, options), rel);
        return failed == 0 ? 0 : 1;
    }
    return Usage();
}
