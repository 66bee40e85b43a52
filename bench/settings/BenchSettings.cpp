// Times the settings store: a batch of 10,000 values and single reads of an unchanged hive.
#include "settings/RegistryUtils.h"

#include "BenchFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 100;
constexpr int kValuesPerKey = 100;
constexpr double kBatchTargetSeconds = 0.3;
constexpr double kSingleReadTargetMicros = 50.0;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string PathOf(int key, int value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Bench\\Key%03d\\Value%03d", key, value);
    return buf;
}

// A third of the values are texts, a third integers, a third Booleans.
void WriteAll(TSettingsStore& store) {
    for (int k = 0; k < kKeys; ++k)
        for (int v = 0; v < kValuesPerKey; ++v) {
            const std::string path = PathOf(k, v);
            switch (v % 3) {
            case 0:
                RegWriteStr(store, path,
                            "/home/user/folder " + std::to_string(k * kValuesPerKey + v));
                break;
            case 1:
                RegWriteInt(store, path, k * kValuesPerKey + v);
                break;
            default:
                RegWriteBool(store, path, (v & 1) != 0);
                break;
            }
        }
}

void ReadAllBack(TSettingsStore& store) {
    for (int k = 0; k < kKeys; ++k)
        for (int v = 0; v < kValuesPerKey; ++v) {
            const std::string path = PathOf(k, v);
            bool ok = true;
            switch (v % 3) {
            case 0:
                ok = RegReadStr(store, path, "") ==
                     "/home/user/folder " + std::to_string(k * kValuesPerKey + v);
                break;
            case 1:
                ok = RegReadInt(store, path, -1) == k * kValuesPerKey + v;
                break;
            default:
                ok = RegReadBool(store, path, (v & 1) == 0) == ((v & 1) != 0);
                break;
            }
            if (!ok) throw std::runtime_error("read back a wrong value at " + path);
        }
}

bool Report(const char* what, double value, const char* unit, double target) {
    const bool met = target <= 0 || value < target;
    if (target > 0)
        std::printf("%-48s %10.3f %s  (target < %g %s: %s)\n", what, value, unit, target, unit,
                    met ? "met" : "MISSED");
    else
        std::printf("%-48s %10.3f %s\n", what, value, unit);
    return met;
}

int Run(const std::string& folder) {
    const std::string file = folder + "/registry.reg";
    bool met = true;

    TSettingsStore store(file);
    const auto t0 = Clock::now();
    Clock::time_point tCommit;
    {
        TSettingsBatch batch(store);
        WriteAll(store);
        tCommit = Clock::now();
        batch.Commit();
    }
    const auto t1 = Clock::now();
    ReadAllBack(store);
    const auto t2 = Clock::now();
    std::printf("hive: %s, %ju bytes, %d values\n", file.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)),
                kKeys * kValuesPerKey);
    Report("10,000 writes in a batch (in memory)", Seconds(t0, tCommit), "s", 0);
    Report("the batch's one write of the file (synced)", Seconds(tCommit, t1), "s", 0);
    Report("read back of the 10,000 values", Seconds(t1, t2), "s", 0);
    met &= Report("batch write and read back, in all", Seconds(t0, t2), "s", kBatchTargetSeconds);

    // The next start of the program: one parse, then reads from memory.
    TSettingsStore fresh(file);
    const auto t3 = Clock::now();
    ReadAllBack(fresh);
    const auto t4 = Clock::now();
    Report("10,000 reads in a fresh store (one parse)", Seconds(t3, t4), "s", 0);

    // Single reads of an unchanged hive, each timed on its own.
    constexpr int kReads = 100'000;
    std::vector<double> micros(kReads);
    for (int i = 0; i < kReads; ++i) {
        const auto a = Clock::now();
        const std::int32_t value = RegReadInt(fresh, "Bench\\Key042\\Value001", -1);
        const auto b = Clock::now();
        if (value != 42 * kValuesPerKey + 1)
            throw std::runtime_error("single read gave a wrong value");
        micros[static_cast<std::size_t>(i)] =
            std::chrono::duration<double, std::micro>(b - a).count();
    }
    double sum = 0;
    for (const double m : micros) sum += m;
    std::sort(micros.begin(), micros.end());
    met &= Report("single read of an unchanged hive, mean", sum / kReads, "us",
                  kSingleReadTargetMicros);
    Report("single read of an unchanged hive, median", micros[kReads / 2], "us", 0);
    Report("single read of an unchanged hive, 99th percentile", micros[kReads * 99 / 100], "us", 0);
    if (fresh.LoadCount() != 1) throw std::runtime_error("an unchanged hive was parsed again");

    // Single writes outside a batch: lock, check, write, sync and rename the 10,000-value hive.
    constexpr int kWrites = 20;
    const auto t5 = Clock::now();
    for (int i = 0; i < kWrites; ++i) RegWriteInt(fresh, "Bench\\Key000\\Value001", i);
    const auto t6 = Clock::now();
    Report("single write outside a batch, mean", Seconds(t5, t6) * 1000 / kWrites, "ms", 0);

    std::printf("%s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) { return RunInTempFolder(argc, argv, "bench-settings", Run); }
