// Times saving and loading 10,000 presets: each a batch of the store with one write of the hive.
#include "settings/Presets.h"
#include "settings/RegistryUtils.h"

#include "BenchFolder.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPresets = 10'000;
constexpr double kTargetSeconds = 1.0;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

TScanFilters PresetNumber(int i) {
    TScanFilters preset;
    preset.Caption = "Preset " + std::to_string(i);
    preset.DoSubs = i % 2 == 0;
    preset.DoHidden = i % 3 == 0;
    preset.ByContent = i % 5 != 0;
    preset.Threshold = i % 7;
    preset.SrcPath = "/home/user/projects/source " + std::to_string(i) + "/";
    preset.DstPath = "/media/backup/projects/destination " + std::to_string(i) + "/";
    preset.InclFilters = "*.cpp,*.h,*.txt";
    preset.ExclFilters = "*.lnk,*.url,*/build/*";
    return preset;
}

bool Report(const char* what, double seconds, double target) {
    const bool met = target <= 0 || seconds < target;
    if (target > 0)
        std::printf("%-52s %8.3f s  (target < %g s: %s)\n", what, seconds, target,
                    met ? "met" : "MISSED");
    else
        std::printf("%-52s %8.3f s\n", what, seconds);
    return met;
}

void Check(const TPresetsLoad& load) {
    if (load.Error || load.Presets.Count() != kPresets || load.Selected != 0)
        throw std::runtime_error("the presets did not load back as saved");
    for (int i = 0; i < kPresets; i += 997)
        if (load.Presets[i] != PresetNumber(i))
            throw std::runtime_error("a preset came back wrong");
}

int Run(const std::string& folder) {
    const std::string file = folder + "/registry.reg";
    bool met = true;
    TPresetList list;
    for (int i = 0; i < kPresets; ++i)
        list.Append(PresetNumber(i));
    const TScanFilters mainWindow;

    // The first save into an empty hive, then a save over the same presets (the usual close of
    // the editor), then one with every preset changed.
    SetSettingsFile(file);
    auto t0 = Clock::now();
    if (SavePresets(list, 0).Error) throw std::runtime_error("saving failed");
    auto t1 = Clock::now();
    met &= Report("save 10,000 presets into an empty hive", Seconds(t0, t1), kTargetSeconds);
    t0 = Clock::now();
    SavePresets(list, 0);
    t1 = Clock::now();
    met &= Report("save 10,000 unchanged presets", Seconds(t0, t1), kTargetSeconds);
    for (int i = 0; i < kPresets; ++i)
        list[i].Threshold += 1;
    t0 = Clock::now();
    SavePresets(list, 0);
    t1 = Clock::now();
    met &= Report("save 10,000 changed presets", Seconds(t0, t1), kTargetSeconds);
    for (int i = 0; i < kPresets; ++i)
        list[i].Threshold -= 1;
    SavePresets(list, 0);
    RegWriteInt("Presets\\Selected", 1);
    std::printf("hive: %s, %ju bytes\n", file.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));

    // The start of the program: a fresh store parses the hive once.
    SetSettingsFile(file);
    t0 = Clock::now();
    TPresetsLoad load = LoadPresets(mainWindow);
    t1 = Clock::now();
    Check(load);
    met &= Report("load 10,000 presets at start (parse included)", Seconds(t0, t1), kTargetSeconds);
    t0 = Clock::now();
    load = LoadPresets(mainWindow);
    t1 = Clock::now();
    Check(load);
    Report("load 10,000 presets again (hive in memory)", Seconds(t0, t1), 0);

    // A count of 10,000 with only the last preset stored: the 9,999 before it are defaults that
    // the reads store.
    const std::string empty = folder + "/empty.reg";
    SetSettingsFile(empty);
    RegWriteInt("Presets\\Count", kPresets);
    RegWriteStr("Presets\\" + PresetKeyName(kPresets) + "\\Caption", "last");
    t0 = Clock::now();
    load = LoadPresets(mainWindow);
    t1 = Clock::now();
    if (load.Presets.Count() != kPresets) throw std::runtime_error("missing presets not made");
    met &= Report("load 10,000 presets, 9,999 missing, defaults stored", Seconds(t0, t1),
                  kTargetSeconds);

    // Counts far beyond the stored presets (10,000 of them): loaded up to the last stored one,
    // whatever the count says.
    for (const std::int32_t count : {1'000'000, 0x7fffffff}) {
        SetSettingsFile(file);
        RegWriteInt("Presets\\Count", count);
        SetSettingsFile(file); // the start of the program
        t0 = Clock::now();
        load = LoadPresets(mainWindow);
        t1 = Clock::now();
        if (load.Presets.Count() != kPresets || !load.Error)
            throw std::runtime_error("a count beyond the stored presets was not corrected");
        const std::string what = "load 10,000 presets with a count of " + std::to_string(count);
        met &= Report(what.c_str(), Seconds(t0, t1), kTargetSeconds);
    }
    std::printf("hive: %ju bytes after the corrected counts\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));

    std::printf("%s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return RunInTempFolder(argc, argv, "bench-presets", Run);
}
