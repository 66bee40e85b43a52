// Measures the main window and its result lists: a scan from the window against twinfold-cli on
// the same trees, the longest stall of the event loop while a scan lists a million files, the
// time to quit idle and after that scan, the memory of a million entries, sorting them, and
// FindFile and RemoveFile at two list sizes.
#include "app/FileListModel.h"
#include "app/Main.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Prints measured figures and turns them into one exit status. main reads the options, sets the
// settings file and calls the figure functions in turn; they build lists or windows, time them
// with a steady clock and pass values to Report. The flag allMet is shared by all of them: a
// missed target clears it, and so does a wrong result such as a bad sort order or entry count, so
// a fast but incorrect run fails too. Window figures go through OpenWindow, ScanFromWindow and
// QuitSeconds in that order, with a nested event loop standing in for the application's own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Upper limits, compared by Report with "at most"; a value equal to its target still counts as
// met.
constexpr double kScanRatioTarget = 1.3;
constexpr double kStallTargetMs = 100.0;
constexpr double kBytesPerEntryTarget = 300.0;
constexpr double kSortTargetSeconds = 2.0;
constexpr double kIdleQuitTargetSeconds = 0.3;
constexpr double kFullQuitTargetSeconds = 1.0;
// Per-operation time at 4,000,000 entries over that at 1,000,000. Both lie far beyond the CPU
// caches; four times the entries cost an operation of linear time four times as much, one of
// constant time only what the longer way to memory (pages, TLB) adds.
constexpr double kConstantTimeRatioTarget = 2.0;

// Starts true and is only ever cleared, so one miss anywhere decides the exit status, whatever the
// later figures say.
bool allMet = true;

// Prints one figure and folds its result into allMet. A ratio of 1.25 against a target of 1.3 is
// met, 1.31 is not; a NaN compares false in both directions and so counts as a miss.
void Report(const char* what, double value, const char* unit, double target, bool atMost = true) {
    const bool met = atMost ? value <= target : value >= target;
    allMet = allMet && met;
    std::printf("  %-52s %12.3f %-6s (target %s %g: %s)\n", what, value, unit, atMost ? "<=" : ">=", target,
                met ? "met" : "NOT met");
}

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Bytes the allocator hands out, blocks of their own (mmap) included.
std::size_t HeapInUse() {
    // mallinfo2 has size_t fields; the int fields of the older mallinfo would overflow at the
    // sizes the lists reach here.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Paths of `count` files spread over folders, numbered in a shuffled order.
std::vector<NativeString> MakePaths(std::size_t count, unsigned seed) {
    // Every number from 0 to count - 1 occurs once, so the paths are distinct. The fixed seed
    // gives the same order at every run, which keeps runs comparable.
    std::vector<std::uint32_t> numbers(count);
    for (std::size_t i = 0; i < count; ++i) numbers[i] = static_cast<std::uint32_t>(i);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
    std::vector<NativeString> paths;
    paths.reserve(count);
    char buf[96];
    for (std::size_t i = 0; i < count; ++i) {
        // Number 1234567 becomes /bench/root/folder0567/File_01234567.dat. The zero padding keeps
        // paths at 40 characters below a hundred million entries, well inside the buffer.
        std::snprintf(buf, sizeof buf, "/bench/root/folder%04u/File_%08u.dat", numbers[i] % 1000, numbers[i]);
        paths.emplace_back(buf);
    }
    return paths;
}

void Fill(TFileListModel& model, const std::vector<NativeString>& paths) {
    std::vector<TNewFileEntry> batch;
    // Adds the paths in batches instead of one by one: a million entries make 61 full batches of
    // 16384 and a last one of 576, which the std::min below cuts to size.
    for (std::size_t i = 0; i < paths.size(); i += 16384) {
        batch.clear();
        for (std::size_t j = i; j < std::min(paths.size(), i + 16384); ++j)
            batch.push_back({paths[j], {static_cast<std::int64_t>(j), 1700000000}});
        model.AddFiles(batch);
    }
}

void ListFigures(std::size_t entries) {
    std::printf("\n== result list of %zu entries\n", entries);
    std::vector<NativeString> paths = MakePaths(entries, 1);
    // Adds one byte per path for its terminator, so 40 characters count as 41 bytes.
    std::size_t pathBytes = 0;
    for (const NativeString& p : paths) pathBytes += p.size() + 1;

    // The paths and the empty model exist before the first heap reading, so neither is part of the
    // growth that is measured.
    auto model = std::make_unique<TFileListModel>();
    const std::size_t before = HeapInUse();
    Fill(*model, paths);
    malloc_trim(0);
    const std::size_t after = HeapInUse();
    // Growth of the heap less the text of the paths, divided by the entries. If a million entries
    // grew the heap by 241,000,000 bytes, 41,000,000 of them would be path text and the figure 200
    // bytes.
    const double perEntry = (static_cast<double>(after - before) - static_cast<double>(pathBytes)) /
                            static_cast<double>(entries);
    Report("memory per entry beyond the path's bytes", perEntry, "bytes", kBytesPerEntryTarget);

    const auto t0 = Clock::now();
    // The paths went in shuffled, so this sort has real work to do.
    model->sort(TFileListModel::colName, Qt::AscendingOrder);
    const double sortSeconds = Seconds(t0, Clock::now());
    bool sorted = true;
    // Runs after the clock has stopped. Comparing each row with the one before it is enough to
    // prove the whole order; equal names pass, and the loop ends at the first wrong pair.
    for (int row = 1; row < model->Count() && sorted; ++row)
        sorted = model->NameText(model->Entry(row - 1)).compare(model->NameText(model->Entry(row)), Qt::CaseInsensitive) <= 0;
    if (!sorted) {
        std::printf("  sorting by name gave a wrong order\n");
        allMet = false;
    }
    Report("sorting by name", sortSeconds, "s", kSortTargetSeconds);
}

// Average nanoseconds per call.
struct TOpTimes {
    double FindNs = 0;
    double RemoveNs = 0;
};

// Fills a list of its own, times random lookups, then times random removals. The lookups come
// first because they expect every path to be present.
TOpTimes TimeOperations(std::size_t entries) {
    const std::vector<NativeString> paths = MakePaths(entries, 2);
    TFileListModel model;
    Fill(model, paths);
    std::mt19937 random(3);
    constexpr std::size_t kLookups = 400000;
    std::vector<std::size_t> picks(kLookups);
    // Picks may repeat: with 10,000 entries each is asked for about 40 times. That is harmless for
    // lookups, but not for the removals below.
    for (std::size_t& p : picks) p = random() % entries;
    // The keys lie in the order they are asked for, so that reading them costs the list nothing.
    std::vector<NativeString> keys;
    keys.reserve(kLookups);
    for (const std::size_t p : picks) keys.push_back(paths[p]);
    std::size_t found = 0;
    const auto t0 = Clock::now();
    for (const NativeString& key : keys) found += model.FindFile(key) >= 0 ? 1u : 0u;
    const double find = Seconds(t0, Clock::now()) * 1e9 / kLookups;
    // Every key was taken from the list, so a single failed lookup makes the run fail.
    if (found != kLookups) allMet = false;

    // At most half the list goes, so it stays near its size while timed: 5,000 of 10,000 entries,
    // 50,000 of a million.
    const std::size_t removals = std::min<std::size_t>(entries / 2, 50000);
    std::vector<std::size_t> order(entries);
    // A shuffled permutation gives distinct entries. A path drawn twice could be removed only
    // once, and the count checked at the end would be off.
    for (std::size_t i = 0; i < entries; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    keys.clear();
    for (std::size_t i = 0; i < removals; ++i) keys.push_back(paths[order[i]]);
    const auto t1 = Clock::now();
    for (const NativeString& key : keys) model.RemoveFile(key);
    const double remove = Seconds(t1, Clock::now()) * 1e9 / static_cast<double>(removals);
    if (model.Count() != static_cast<int>(entries - removals)) allMet = false;
    return {find, remove};
}

void OperationFigures() {
    std::printf("\n== FindFile and RemoveFile at 10,000, 1,000,000 and 4,000,000 entries\n");
    // The smallest size is only printed; the two targets compare the larger sizes. A lookup of 100
    // ns at a million entries and 180 ns at four million gives 1.8, which is met.
    const TOpTimes small = TimeOperations(10000);
    const TOpTimes large = TimeOperations(1000000);
    const TOpTimes larger = TimeOperations(4000000);
    std::printf("  FindFile   %8.1f ns, %8.1f ns, %8.1f ns\n", small.FindNs, large.FindNs, larger.FindNs);
    std::printf("  RemoveFile %8.1f ns, %8.1f ns, %8.1f ns\n", small.RemoveNs, large.RemoveNs, larger.RemoveNs);
    Report("FindFile time, 4,000,000 over 1,000,000 entries", larger.FindNs / large.FindNs, "x",
           kConstantTimeRatioTarget);
    Report("RemoveFile time, 4,000,000 over 1,000,000 entries", larger.RemoveNs / large.RemoveNs, "x",
           kConstantTimeRatioTarget);
    malloc_trim(0); // the scans that follow find the heap as a program does that just started
}

// --- Scans from the window ------------------------------------------------------------------

struct TScanRun {
    double Seconds = 0;
    double LongestStallMs = 0;
    std::int64_t Entries = 0;
};

// Runs one scan from a shown window, timing it and the longest gap between two turns of the
// event loop (a repeating timer that should fire every few milliseconds).
std::unique_ptr<TfrmMain> OpenWindow() {
    // Shows a window and runs a nested event loop until Ready() holds, asked every millisecond.
    // The window's deferred start-up needs a running loop, and a scan timed before its end would
    // include start-up work.
    auto w = std::make_unique<TfrmMain>();
    w->show();
    QEventLoop ready;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w->Ready()) ready.quit();
    });
    poll.start(1);
    ready.exec();
    return w;
}

// Sets up the window, triggers its scan action and runs an event loop until the scan is over.
// Callers check the entry count, which reveals a scan that did not run in full.
TScanRun ScanFromWindow(TfrmMain& w, const std::string& src, const std::string& dst, const QString& include,
                        bool watchList, bool sortByName = false) {
    w.srcFolders->SelectFolder(src);
    w.dstFolders->SelectFolder(dst);
    w.InclFilters = include;
    if (sortByName)
        for (int n = 0; n < kListCount; ++n) w.List(n)->Model().sort(TFileListModel::colName, Qt::AscendingOrder);
    // Handles what the new folders and the sorting have queued, so that it is not charged to the
    // scan.
    QApplication::processEvents();

    TScanRun run;
    QEventLoop loop;
    QTimer tick;
    // A coarse timer may fire late by design, and that slack would be taken for a stall.
    tick.setTimerType(Qt::PreciseTimer);
    Clock::time_point last;
    // The gap between two ticks is the stall: if a handler blocks the loop for 40 ms, the next
    // tick sees a gap of at least that. The gap is recorded before the end is tested, so the
    // scan's last step counts too.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        run.LongestStallMs = std::max(run.LongestStallMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (!w.Scanning()) loop.quit();
    });
    const auto t0 = Clock::now();
    last = t0; // the start of the scan, clearing the lists included, counts as a turn
    w.acScan->trigger();
    if (watchList) w.pcResults->setCurrentWidget(w.tsMissing); // the user watches the list grow
    // Started after the trigger, yet the first gap reaches back to t0, so time spent inside the
    // trigger and the tab change is included.
    tick.start(2);
    loop.exec();
    run.Seconds = Seconds(t0, Clock::now());
    for (const TCounterPair& c : w.ListTotals) run.Entries += c.Count;
    return run;
}

// Closes the window as the user does (the settings are written) and frees it with its lists.
double QuitSeconds(std::unique_ptr<TfrmMain> w) {
    // Takes ownership so that freeing the window falls inside the timed span; left to the end of
    // the parameter's life, it would come after the clock was read.
    const auto t0 = Clock::now();
    w->close();
    w.reset();
    return Seconds(t0, Clock::now());
}

void IdleQuitFigure() {
    std::printf("\n== quitting a window that has shown nothing but its trees\n");
    // The window is opened before QuitSeconds starts its clock, so start-up is not part of the
    // figure.
    Report("idle quit: close (settings written) and free", QuitSeconds(OpenWindow()), "s", kIdleQuitTargetSeconds);
}

// Runs twinfold-cli compare with its listing going to a file; returns the seconds and the lines.
std::pair<double, std::int64_t> RunCli(const std::string& cli, const std::string& src, const std::string& dst,
                                       const std::string& include, const std::string& listing) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncates the listing, so the lines counted below are those of this run alone.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {cli, "compare", "--include", include, src, dst};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change until the process is
    // started; the null pointer ends the list as posix_spawn requires.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", cli.c_str());
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Covers process start to exit, and is taken before the lines are counted.
    const double seconds = Seconds(t0, Clock::now());
    posix_spawn_file_actions_destroy(&actions);
    std::int64_t lines = 0;
    if (FILE* f = std::fopen(listing.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
        std::fclose(f);
    }
    return {seconds, lines};
}

void ScanFigure(const std::string& pair, const std::string& cli, const std::string& work) {
    const std::string src = pair + "/src", dst = pair + "/dst", mask = "*0.dat";
    std::printf("\n== a scan of %s from the window against twinfold-cli, include %s\n", pair.c_str(), mask.c_str());
    const std::string listing = work + "/cli-listing.txt";
    RunCli(cli, src, dst, mask, listing); // warms the page cache
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        const auto [cliSeconds, cliEntries] = RunCli(cli, src, dst, mask, listing);
        // Each round gets a fresh window, opened before the scan's clock starts and freed after it
        // stops, so no round has to clear the lists of the one before.
        const TScanRun window = ScanFromWindow(*OpenWindow(), src, dst, QString::fromStdString(mask), false);
        std::printf("  round %d: twinfold-cli %.3f s, window %.3f s, %lld entries (cli %lld)\n", round + 1, cliSeconds,
                    window.Seconds, static_cast<long long>(window.Entries), static_cast<long long>(cliEntries));
        // The ratio means something only if both sides did the same work.
        if (window.Entries != cliEntries) {
            std::printf("  the window listed another number of entries than twinfold-cli\n");
            allMet = false;
        }
        ratios.push_back(window.Seconds / cliSeconds);
    }
    std::sort(ratios.begin(), ratios.end());
    // Ratios of 1.1, 1.9 and 1.2 sort to 1.1, 1.2, 1.9 and report 1.2, so one disturbed round does
    // not decide.
    Report("window scan time / twinfold-cli time (median of 3)", ratios[1], "x", kScanRatioTarget);
}

// A source tree of `count` empty files in folders of a thousand, and an empty destination.
void MakeMillionTree(const std::string& dir, std::size_t count) {
    // The marker carries the count in its name, so a tree made for another count is not reused.
    const std::string marker = dir + "/complete-" + std::to_string(count);
    if (fs::exists(marker)) return;
    std::printf("  writing %zu empty files below %s ...\n", count, dir.c_str());
    std::fflush(stdout);
    // Empties the whole folder, whatever else it holds; it must be one given over to this tree.
    fs::remove_all(dir);
    fs::create_directories(dir + "/dst");
    // Rounds up: 2,500 files need three folders, the last with 500.
    const std::size_t folders = (count + 999) / 1000;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> writers;
    // hardware_concurrency may return 0, hence the minimum of two threads.
    for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t)
        writers.emplace_back([&] {
            char buf[256];
            // The atomic increment gives each folder number to one thread only, so no two threads
            // write into the same folder.
            for (std::size_t f; (f = next++) < folders;) {
                const std::string folder = dir + "/src/d" + std::to_string(f);
                fs::create_directories(folder);
                for (std::size_t i = f * 1000; i < std::min(count, (f + 1) * 1000); ++i) {
                    std::snprintf(buf, sizeof buf, "%s/only_in_source_%07zu.txt", folder.c_str(), i);
                    const int fd = ::open(buf, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd >= 0) ::close(fd);
                }
            }
        });
    for (std::thread& t : writers) t.join();
    // Written last, after all threads are joined: an interrupted run leaves no marker, and the
    // next one starts over.
    std::fclose(std::fopen(marker.c_str(), "w"));
}

void StallFigure(const std::string& dir, std::size_t count) {
    std::printf("\n== a scan from the window that lists %zu files\n", count);
    MakeMillionTree(dir, count);
    struct TCase {
        const char* What;
        bool Sorted;
    };
    auto w = OpenWindow();
    // The second scan in the same window first clears the million entries of the first. Sorted,
    // each batch is merged in at its place in the list.
    for (const TCase c : {TCase{"in walk order", false}, TCase{"again, clearing the lists first", false},
                          TCase{"sorted by name", true}}) {
        // The sorted case starts with empty lists in a new window; its opening and the release of
        // the old one lie outside the timed scan.
        if (c.Sorted) w = OpenWindow();
        const TScanRun run = ScanFromWindow(*w, dir + "/src", dir + "/dst", QStringLiteral("*"), true, c.Sorted);
        std::printf("  %s: %.2f s, %lld entries\n", c.What, run.Seconds, static_cast<long long>(run.Entries));
        // The destination is empty, so every source file must be listed exactly once.
        if (run.Entries != static_cast<std::int64_t>(count)) allMet = false;
        Report((std::string("longest event-loop stall, ") + c.What).c_str(), run.LongestStallMs, "ms", kStallTargetMs);
    }
    // Quits the window of the last case, still holding its sorted entries.
    Report("quit after the scan: close (settings written) and free", QuitSeconds(std::move(w)), "s",
           kFullQuitTargetSeconds);
}

[[noreturn]] void Usage() {
    std::fputs("Usage: bench-window [--pair DIR --cli PATH] [--million DIR] [--files N] [--work DIR]\n"
               "  --pair DIR     a tree pair (DIR/src, DIR/dst) for the scan against twinfold-cli\n"
               "  --cli PATH     twinfold-cli\n"
               "  --million DIR  where the tree of the stall figure is written and kept\n"
               "  --files N      files of that tree (1000000)\n"
               "  --work DIR     for the settings file and the listing (a temporary folder)\n"
               "  --no-lists     leaves out the figures of the lists alone\n",
               stderr);
    // Status 2 keeps wrong options apart from a missed figure, which gives 1.
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::string pair, cli, million, work;
    std::size_t files = 1000000;
    bool lists = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the option's value, so the loop's own increment then steps past it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--pair") pair = value();
        else if (a == "--cli") cli = value();
        else if (a == "--million") million = value();
        else if (a == "--files") files = std::stoul(value());
        else if (a == "--work") work = value();
        else if (a == "--no-lists") lists = false;
        else Usage();
    }
    // The two options are needed together; either one alone is refused.
    if (pair.empty() != cli.empty()) Usage();
    if (work.empty()) {
        // An array, not a string literal pointer, because mkdtemp writes the chosen name into it.
        char tmpl[] = "/tmp/bench-window-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return 2;
        work = tmpl;
    }
    // Must come before QApplication, which picks its platform when constructed. A platform set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Must come before the first window: closing one writes the settings, which belong in the work
    // folder here.
    SetSettingsFile(work + "/registry.reg");

    if (lists) {
        ListFigures(1000000);
        OperationFigures();
    }
    IdleQuitFigure();
    if (!pair.empty()) ScanFigure(pair, cli, work);
    if (!million.empty()) StallFigure(million, files);
    std::printf("\n%s\n", allMet ? "all figures met" : "SOME FIGURES NOT MET");
    return allMet ? 0 : 1;
}
