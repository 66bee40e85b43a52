#include "cli/Apply.h"

#include "cli/Output.h"
#include "engine/FileActionExecutor.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"
#include "settings/RegistryUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::array<TApplyAction, 10> kActions = {{
    {"copy-src-missing", srcMiss, TFileAction::Copy},
    {"copy-dst-missing", dstMiss, TFileAction::Copy},
    {"copy-src-newer", srcNewer, TFileAction::Copy},
    {"copy-dst-newer", dstNewer, TFileAction::Copy},
    {"copy-src-conflict", srcConflict, TFileAction::Copy},
    {"copy-dst-conflict", dstConflict, TFileAction::Copy},
    {"delete-src-dups", srcDups, TFileAction::Delete},
    {"delete-dst-dups", dstDups, TFileAction::Delete},
    {"delete-src-conflict", srcConflict, TFileAction::Delete},
    {"delete-dst-conflict", dstConflict, TFileAction::Delete},
}};

// --- Ctrl+C -------------------------------------------------------------------------------

// Set by Ctrl+C (and on Linux by SIGTERM, as a service manager stops a job): the run stops
// within the file at hand. The handler goes after its first call, so a second Ctrl+C ends the
// program at once.
std::atomic<bool> gStop{false};

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    return gStop.exchange(true) ? FALSE : TRUE; // the second time: the default, which ends the program
}
void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
extern "C" void OnInterrupt(int) { gStop.store(true); }
void CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif

// --- The log ------------------------------------------------------------------------------

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A plain record of the run, appended to a file: one line per event, each with the time.
class TRunLog {
public:
    ~TRunLog() {
        if (file_) std::fclose(file_);
    }
    // The reason when the file cannot be opened for appending. Only a regular file (or a link
    // to one) is a log: a FIFO or a device would block the run or swallow the record.
    std::string Open(const std::string& path) {
        const std::string notRegular = "the log file '" + EscapeText(path) + "' is not a regular file";
#ifdef _WIN32
        file_ = _wfopen(platform::NativeFromUtf8(path).c_str(), L"ab");
        if (!file_) return "cannot open the log file '" + EscapeText(path) + "': " + platform::ErrorText(errno);
        if (::GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)))) != FILE_TYPE_DISK) {
            std::fclose(file_);
            file_ = nullptr;
            return notRegular;
        }
#else
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular;
        // Not blocking on a FIFO that took the name meanwhile (one without a reader fails with
        // ENXIO, as a socket does).
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ENXIO) return notRegular;
            return "cannot open the log file '" + EscapeText(path) + "': " + platform::ErrorText(errno);
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return notRegular;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file_ = ::fdopen(fd, "ab");
        if (!file_) {
            const int error = errno;
            ::close(fd);
            return "cannot open the log file '" + EscapeText(path) + "': " + platform::ErrorText(error);
        }
#endif
        return {};
    }
    void Line(const std::string& text) {
        if (!file_) return;
        const std::string line = TimeStamp() + ' ' + text + '\n';
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
    }
    // Writes out what is buffered; false when anything of the log could not be written.
    bool Flush() {
        if (file_ && std::fflush(file_) != 0) failed_ = true;
        return !failed_;
    }
    bool Active() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// --- Output -------------------------------------------------------------------------------

std::string Printed(const NativeString& path) { return EscapeText(platform::Utf8FromNative(path)); }

std::string HumanBytes(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

struct TFileLine {
    std::string_view Action;
    NativeString Path, Target; // Target empty for a delete
    std::uint64_t Size = 0;
    std::int64_t MTime = 0;
    const platform::TFileOpResult* Result = nullptr; // none: a line of the plan
};

// "ok", and what was not kept where the outcome has a note.
std::string OkText(const platform::TFileOpResult& r) {
    return r.Note.empty() ? std::string("ok") : "ok (" + EscapeText(r.Note) + ")";
}

std::string TextLine(const TFileLine& l) {
    std::string line = std::string(l.Action) + '\t' + Printed(l.Path) + '\t' + Printed(l.Target);
    if (l.Result)
        line += '\t' + (l.Result->Ok() ? OkText(*l.Result) : EscapeText(l.Result->Reason));
    return line + '\n';
}

void AppendJsonPath(std::string& out, std::string_view key, const NativeString& path) {
    const std::string text = platform::Utf8FromNative(path);
    out += ",\"" + std::string(key) + "\":";
    AppendJsonString(out, text);
    if (!platform::IsValidUtf8(text)) out += ",\"" + std::string(key) + "_hex\":\"" + HexBytes(text) + '"';
}

std::string JsonFileLine(const TFileLine& l) {
    std::string out = "{\"action\":";
    AppendJsonString(out, l.Action);
    AppendJsonPath(out, "path", l.Path);
    if (l.Target.empty()) out += ",\"to\":null";
    else AppendJsonPath(out, "to", l.Target);
    out += ",\"size\":" + std::to_string(l.Size) + ",\"mtime\":" + std::to_string(l.MTime);
    if (l.Result) {
        out += l.Result->Ok() ? ",\"result\":\"ok\"" : ",\"result\":\"failed\",\"reason\":";
        if (!l.Result->Ok()) AppendJsonString(out, l.Result->Reason);
        if (l.Result->Ok() && !l.Result->Note.empty()) {
            out += ",\"note\":";
            AppendJsonString(out, l.Result->Note);
        }
    }
    return out + "}\n";
}

// The progress line on standard error (a terminal), refreshed at most ten times a second and
// cleared before anything else is written.
class TProgressLine {
public:
    explicit TProgressLine(bool shown) : shown_(shown), stdoutIsTty_(platform::IsTerminal(platform::TStdStream::Out)) {}

    void Begin(std::size_t index, std::size_t count, std::string_view action, std::size_t files, std::uint64_t bytes,
               bool copy) {
        header_ = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " + std::string(action);
        files_ = files;
        bytes_ = bytes;
        copy_ = copy;
        done_ = 0;
        copied_ = 0;
    }
    void File(const NativeString& path) {
        current_ = Printed(path);
        chunks_ = 0;
        Draw(false);
    }
    void FileDone() { ++done_; }
    // A file still being copied after its first chunk is a large one: it shows at once.
    void Bytes(std::uint64_t copied) {
        copied_ = copied;
        Draw(++chunks_ == 2);
    }
    // Writes `text` to `stream` with the progress line out of the way.
    void Write(std::FILE* stream, const std::string& text) {
        if (stream == stderr || stdoutIsTty_) Clear();
        std::fwrite(text.data(), 1, text.size(), stream);
        if (stream == stdout && stdoutIsTty_) std::fflush(stdout);
    }
    void Clear() {
        if (!drawn_) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    void Draw(bool force) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && drawnOnce_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        drawnOnce_ = true;
        std::size_t width = platform::TerminalWidth(platform::TStdStream::Err);
        if (width <= 20) width = 80;
        std::string text = header_ + "  " + std::to_string(done_) + "/" + std::to_string(files_) + " files";
        if (copy_) text += "  " + HumanBytes(copied_) + "/" + HumanBytes(bytes_);
        text += "  ";
        std::string file = current_;
        const std::size_t room = width - 1 > text.size() ? width - 1 - text.size() : 0;
        if (file.size() > room) file = room > 3 ? "..." + file.substr(file.size() - (room - 3)) : "";
        if (stdoutIsTty_) std::fflush(stdout);
        std::fputs(("\r\x1b[K" + text + file).c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    bool shown_, stdoutIsTty_, drawn_ = false, drawnOnce_ = false, copy_ = true;
    std::string header_, current_;
    std::size_t files_ = 0, done_ = 0, chunks_ = 0;
    std::uint64_t bytes_ = 0, copied_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// --- The runs -----------------------------------------------------------------------------

struct TTotals {
    std::size_t Files = 0, Failed = 0;
    std::uint64_t Bytes = 0;
};

// Why the guard refuses a delete of `work`, or empty when it lets it go ahead.
std::string GuardRefusal(const TApplyAction& action, const TFileActionJob& job, const TWorkSet& work,
                         const TScanOutcome& scan) {
    const bool source = IsSourceList(action.List);
    const std::uint64_t sideFiles = source ? scan.Stats.SrcFiles : scan.Stats.DstFiles;
    if (!DeleteNeedsConfirmation(job, work, sideFiles)) return {};
    const std::string list(kListNames[static_cast<std::size_t>(action.List)]);
    const std::string what = std::string(action.Name) + " would delete " + std::to_string(work.Files) + " file" +
                             (work.Files == 1 ? "" : "s");
    if (work.Files <= LargeDeleteThreshold(sideFiles))
        return what + ", all of " + list + ", whose files have no identical copy on the other side";
    return what + " of " + list + ", more than " + std::to_string(LargeDeleteThreshold(sideFiles)) + " (a tenth of the " +
           std::to_string(sideFiles) + " files of the " + (source ? "source" : "destination") +
           ", at most 100, at least 10)";
}

bool SettingUseTrash(TProgressLine& out) {
    try {
        return RegReadBool("UseTrash", true);
    } catch (const std::exception& e) {
        out.Write(stderr, std::string("twinfold-cli: cannot read the setting UseTrash (") + e.what() +
                              "); deletes go to the trash\n");
        return true;
    }
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text = "twinfold-cli";
    for (const std::string& a : args) text += ' ' + EscapeText(a);
    return text;
}

// The lists the actions read: those they act on, and those where they look for a counterpart
// (a delete moves its counterpart out of the other list of the pair, a copy out of a Conflict
// list settles the other half). The others only ever receive entries.
std::array<bool, kListCount> ListsRead(const std::vector<TApplyAction>& actions) {
    std::array<bool, kListCount> read{};
    for (const TApplyAction& a : actions) {
        read[static_cast<std::size_t>(a.List)] = true;
        // A copy out of a Conflict list finds what the scan saw of its target in the paired list
        // (a Newer entry carries it itself).
        if (a.Action == TFileAction::Delete || ListCategory(a.List) == ListCategory(srcConflict))
            read[static_cast<std::size_t>(a.List ^ 1)] = true;
    }
    return read;
}

#ifndef _WIN32
// The test hook of the Ctrl+C test: the process stops itself once its copies have passed this
// many bytes, so that the test can send its signal while a large file is half copied.
std::uint64_t PauseAtBytes() {
    const char* text = std::getenv("TWINFOLD_TEST_PAUSE_AT_BYTES");
    return text ? std::strtoull(text, nullptr, 10) : 0;
}
#endif

} // namespace

std::string AddActions(TApplyOptions& options, std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view name = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        const auto it = std::find_if(kActions.begin(), kActions.end(), [&](const TApplyAction& a) { return a.Name == name; });
        if (it == kActions.end()) {
            std::string known;
            for (const TApplyAction& a : kActions) known += std::string(known.empty() ? "" : ", ") + std::string(a.Name);
            return "unknown action '" + EscapeText(name) + "' (the actions: " + known + ")";
        }
        if (std::any_of(options.Actions.begin(), options.Actions.end(), [&](const TApplyAction& a) { return a.Name == name; }))
            return "the action " + std::string(name) + " is given twice";
        options.Actions.push_back(*it);
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
}

std::string IncompleteText(std::uint64_t problems, std::uint64_t leftOut) {
    auto counted = [](std::uint64_t n, const char* what) {
        return std::to_string(n) + (n == 1 ? " folder or file " : " folders or files ") + what;
    };
    const std::uint64_t unread = problems > leftOut ? problems - leftOut : 0;
    if (leftOut == 0) return counted(unread, "could not be read");
    if (unread == 0) return counted(leftOut, "left out");
    return counted(unread, "could not be read") + ", " + counted(leftOut, "left out");
}

std::string CheckActionChoice(const std::vector<TApplyAction>& actions) {
    auto find = [&](TListNumber list, TFileAction action) {
        return std::find_if(actions.begin(), actions.end(),
                            [&](const TApplyAction& a) { return a.List == list && a.Action == action; });
    };
    if (find(srcConflict, TFileAction::Copy) != actions.end() && find(dstConflict, TFileAction::Copy) != actions.end())
        return "copy-src-conflict and copy-dst-conflict exclude each other: a conflict is copied one way";
    for (const TApplyAction& a : actions)
        if (const auto del = find(a.List, TFileAction::Delete); a.Action == TFileAction::Copy && del != actions.end())
            return std::string(a.Name) + " and " + std::string(del->Name) + " exclude each other: one list is copied or deleted";
    return {};
}

int RunApply(const TApplyOptions& options, bool progress, const std::string& rootsProblem,
             const std::function<TScanOutcome(TCliResultLists&)>& scan) {
    TProgressLine out(progress);
    TRunLog log;
    if (!options.LogFile.empty()) {
        if (const std::string error = log.Open(options.LogFile); !error.empty()) {
            std::fprintf(stderr, "twinfold-cli: %s\n", error.c_str());
            return 2;
        }
    }
    log.Line("start: " + Joined(options.Arguments));
    if (!rootsProblem.empty()) {
        // A scheduled run whose backup drive is missing says so in its log.
        log.Line("end: status 2: " + rootsProblem);
        log.Flush();
        std::fprintf(stderr, "twinfold-cli: %s\n", rootsProblem.c_str());
        return 2;
    }
    auto end = [&](int status, const std::string& why) {
        log.Line("end: status " + std::to_string(status) + (why.empty() ? "" : ": " + why));
        std::fflush(stdout);
        if (!log.Flush()) {
            out.Write(stderr, "twinfold-cli: writing the log file '" + EscapeText(options.LogFile) + "' failed\n");
            if (status == 0) status = 1;
        }
        return status;
    };

    TCliResultLists lists;
    lists.KeepOnly(ListsRead(options.Actions));
    const TScanOutcome found = scan(lists);
    for (std::size_t list = 0; list < kListCount; ++list)
        log.Line("listed: " + std::string(kListNames[list]) + ' ' + std::to_string(found.Counts[list]));
    if (found.Problems != 0) {
        const std::string what = IncompleteText(found.Problems, found.LeftOut);
        if (!options.AllowIncomplete) {
            const std::string why = "the comparison is incomplete: " + what + "; nothing was done";
            out.Write(stderr, "twinfold-cli: " + why + " (--allow-incomplete acts on what it listed)\n");
            return end(3, why);
        }
        out.Write(stderr, "twinfold-cli: the comparison is incomplete (" + what + "); acting on what it listed\n");
        log.Line("incomplete comparison: " + what + "; acting on what it listed");
    }

    const bool deletes = std::any_of(options.Actions.begin(), options.Actions.end(),
                                     [](const TApplyAction& a) { return a.Action == TFileAction::Delete; });
    // The versions that copies replace go where deletes go.
    const bool replaces = std::any_of(options.Actions.begin(), options.Actions.end(), [](const TApplyAction& a) {
        return a.Action == TFileAction::Copy && ListCategory(a.List) != ListCategory(srcMiss);
    });
    const bool useTrash = (deletes || replaces) && (options.UseTrash ? *options.UseTrash : SettingUseTrash(out));
    if (deletes) log.Line(useTrash ? "deletes go to the trash" : "deletes are for good");
    if (replaces) log.Line(useTrash ? "replaced files go to the trash" : "replaced files are deleted for good");

    auto jobOf = [&](const TApplyAction& a) {
        TFileActionJob job = FileActionJob(a.List, a.Action, found.SrcRoot, found.DstRoot, false, found.Reach);
        job.UseTrash = useTrash;
        job.Roots = found.Stats.Roots;
        return job;
    };
    auto lineOf = [&](const TApplyAction& a, const TFileActionRun::TStep& step, const platform::TFileOpResult* result) {
        const TCliResultLists::TDetails details = lists.Details(a.List, step.Id);
        return TFileLine{a.Name, step.Path, step.Target, details.Size, details.MTime, result};
    };
    auto formatted = [&](const TFileLine& line) { return options.Json ? JsonFileLine(line) : TextLine(line); };
    auto totalsLine = [&](const TApplyAction& a, const TTotals& t, bool planned) {
        std::string text = std::string(a.Name) + '\t' + std::to_string(t.Files) + " files\t" + std::to_string(t.Bytes) + " bytes";
        if (!planned) text += '\t' + std::to_string(t.Failed) + " failed";
        return text;
    };

    // The plan: every action run over a copy of the lists as if each file succeeded. It decides
    // the guard before anything is done, and is what a dry run prints.
    std::vector<std::string> refusals;
    {
        // The details of the listed files are looked up once, before the plan's copy is taken.
        for (const TApplyAction& a : options.Actions) WorkSetOf(lists, jobOf(a));
        TCliResultLists plan = lists;
        for (const TApplyAction& a : options.Actions) {
            TFileActionJob job = jobOf(a);
            job.CleanUpEmptyFolders = false;
            if (std::string refusal = GuardRefusal(a, job, WorkSetOf(plan, job), found); !refusal.empty())
                refusals.push_back(std::move(refusal));
            TTotals totals;
            TFileActionRun run(plan, job);
            TFileActionHooks hooks;
            hooks.Simulate = true;
            hooks.Finished = [&](const TFileActionRun::TStep& step, const platform::TFileOpResult&) {
                const TCliResultLists::TDetails details = plan.Details(a.List, step.Id);
                ++totals.Files;
                totals.Bytes += details.Size;
                if (options.DryRun)
                    out.Write(stdout, formatted(TFileLine{a.Name, step.Path, step.Target, details.Size, details.MTime, nullptr}));
            };
            ExecuteFileActionRun(run, hooks);
            if (options.DryRun) {
                std::fflush(stdout);
                out.Write(stderr, totalsLine(a, totals, true) + '\n');
                log.Line("plan: " + totalsLine(a, totals, true));
            }
        }
    }
    if (options.DryRun) {
        for (const std::string& refusal : refusals)
            out.Write(stderr, "twinfold-cli: note: " + refusal + "; without --dry-run this needs --yes\n");
        return end(0, "dry run, nothing changed");
    }
    if (!refusals.empty() && !options.Yes) {
        for (const std::string& refusal : refusals) {
            out.Write(stderr, "twinfold-cli: " + refusal + "\n");
            log.Line("refused: " + refusal);
        }
        out.Write(stderr, "twinfold-cli: nothing was done; give --yes to go ahead\n");
        return end(2, "refused without --yes");
    }

    CatchInterrupt();
#ifndef _WIN32
    const std::uint64_t pauseAt = PauseAtBytes();
    bool paused = false;
#endif
    bool anyFailed = false, refusedLate = false, stopped = false;
    std::string rootChanged; // why the run stopped at a root that is no longer the one compared
    NativeString stoppedAt;
    TFileAction stoppedIn = TFileAction::Copy;
    for (std::size_t index = 0; index < options.Actions.size() && !stopped && rootChanged.empty(); ++index) {
        const TApplyAction& a = options.Actions[index];
        const TFileActionJob job = jobOf(a);
        // The lists may stand otherwise than planned where files failed: the guard looks again.
        if (const std::string refusal = GuardRefusal(a, job, WorkSetOf(lists, job), found); !refusal.empty() && !options.Yes) {
            out.Write(stderr, "twinfold-cli: " + refusal + "; left out: give --yes to go ahead\n");
            log.Line("refused: " + refusal);
            refusedLate = true;
            continue;
        }
        TFileActionRun run(lists, job);
        out.Begin(index, options.Actions.size(), a.Name, run.WorkTotal(), run.WorkBytes(), a.Action == TFileAction::Copy);
        log.Line("action: " + std::string(a.Name) + ' ' + std::to_string(run.WorkTotal()) + " files " +
                 std::to_string(run.WorkBytes()) + " bytes");
        TTotals totals;
        TFileActionHooks hooks;
        hooks.Cancel = &gStop;
        hooks.Starting = [&](const TFileActionRun::TStep& step) { out.File(step.Path); };
        hooks.Progress = [&](std::uint64_t bytes) {
            out.Bytes(bytes);
#ifndef _WIN32
            if (pauseAt != 0 && !paused && bytes >= pauseAt) {
                paused = true;
                std::raise(SIGSTOP);
            }
#endif
        };
        hooks.Finished = [&](const TFileActionRun::TStep& step, const platform::TFileOpResult& result) {
            if (result.Status == platform::TFileOpStatus::Cancelled) {
                stoppedAt = step.Path;
                return; // not done: named with the stop below
            }
            const TFileLine line = lineOf(a, step, &result);
            out.FileDone();
            out.Write(stdout, formatted(line));
            const std::string where = Printed(step.Path) + (step.Target.empty() ? "" : " -> " + Printed(step.Target));
            if (result.Ok()) {
                ++totals.Files;
                totals.Bytes += line.Size;
                log.Line("done: " + std::string(a.Name) + ' ' + where +
                         (result.Note.empty() ? "" : " (" + result.Note + ")"));
            } else if (result.Status == platform::TFileOpStatus::Failed) {
                ++totals.Failed;
                anyFailed = true;
                out.Write(stderr, "twinfold-cli: " + std::string(a.Action == TFileAction::Copy ? "cannot copy '" : "cannot delete '") +
                                      Printed(step.Path) + "': " + result.Reason + "\n");
                log.Line("failed: " + std::string(a.Name) + ' ' + where + ": " + result.Reason);
                if (result.Step == platform::TFileOpStep::CheckRoot && rootChanged.empty()) rootChanged = result.Reason;
            }
        };
        const TRunEnd runEnd = ExecuteFileActionRun(run, hooks);
        stopped = runEnd == TRunEnd::Cancelled;
        stoppedIn = a.Action;
        std::fflush(stdout);
        out.Clear();
        out.Write(stderr, totalsLine(a, totals, false) + '\n');
        log.Line("totals: " + totalsLine(a, totals, false));
    }
    if (stopped) {
        std::string why = "stopped";
        if (!stoppedAt.empty())
            why += std::string(stoppedIn == TFileAction::Copy ? " while copying '" : " while deleting '") + Printed(stoppedAt) +
                   "', which was left as it was";
        out.Write(stderr, "twinfold-cli: " + why + "; what was done before stays done\n");
        return end(130, why);
    }
    if (!rootChanged.empty()) {
        out.Write(stderr, "twinfold-cli: " + rootChanged + "; the run stopped and nothing more was done\n");
        return end(1, rootChanged);
    }
    if (refusedLate) return end(2, "an action was refused without --yes");
    return end(anyFailed ? 1 : 0, anyFailed ? "some files failed" : "");
}
