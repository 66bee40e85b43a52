// twinfold-cli: the comparison engine on the command line.
#include "cli/Apply.h"
#include "cli/Output.h"
#include "cli/ResultLists.h"
#include "engine/FolderAccess.h"
#include "engine/RemoteRoot.h"
#include "engine/ScanThread.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"

#ifndef _WIN32
#include "remote/AgentServer.h"

#include <csignal>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "remote/Connection.h"
#include "remote/SshOpener.h"
#endif

namespace {

// The text is cut into adjacent raw string literals, which the language joins into one, so that
// the #ifdef parts can stand between them; inside a raw string a directive would be plain text.
// The mask defaults and the ranges named here are repeated by hand from ParseArgs and
// kMaxZoneHours, so a change there needs one here too.
const char kUsage[] = R"(Usage: twinfold-cli compare [options] SOURCE DESTINATION
       twinfold-cli apply [options] --action ACTION[,ACTION...] SOURCE DESTINATION
       twinfold-cli serve --stdio ROOT   (the agent that a compare of a folder on this
                                         machine starts here over SSH)

Compares two folder trees, pairing files by their path relative to SOURCE and DESTINATION,
and prints every difference as one line per file, in the order the scan finds them:

  srcMiss / dstMiss          the file has no counterpart on the other side
  srcNewer / dstNewer        the file is newer than its counterpart
  srcDups / dstDups          both files of a pair judged identical
  srcConflict / dstConflict  both files of a pair with the same time but different sizes

Options:
  --by-date            judge same-size pairs by their times (default: by content)
  --threshold SECONDS  largest time difference that counts as the same time, 0 or more
                       (default: 2)
  --no-subfolders      compare only the files directly in the two folders
  --hidden             take hidden files and folders into account (on Linux names starting
                       with ".", on Windows those with the hidden attribute)
  --one-file-system    enter no folder on another file system than its root's, nor a mount
                       point of the same one (a bind mount); where a folder of one side is
                       left out so, its counterpart is too (folders on this machine; on
                       Windows the walk never enters another volume, whose mounted folders
                       are reparse points, so the option changes nothing there)
  --include MASKS      file name masks to compare, comma or blank separated (default: "*")
  --exclude MASKS      masks of full paths to leave out, files and folders (default: "*.lnk,*.url")
                       Masks use "*" (any run of characters) and "?" (one character), letters
                       without regard to case; a mask with blanks goes in double quotes.
  --src-tz HOURS       hours added to every source file's time, -26 to 26 (default: 0)
  --dst-tz HOURS       hours added to every destination file's time, -26 to 26 (default: 0)
  --threads N          threads for the lookups inside one folder (default: up to 4, from the
                       number of processors)
  --format text|json   text: list name, a tab, the full path, with )"
#ifdef _WIN32
    R"(its backslashes as they
                       are; escaped in angle brackets, which no Windows path holds: control
                       characters (tab and newline included) and bytes that are not UTF-8
                       (from a name with a lone UTF-16 surrogate) as <xHH>, the
                       bidirectional text controls U+202A..U+202E and U+2066..U+2069 (which
                       could show a name reversed) as <U+202E> and the like, and "<" in
                       other text as <x3C>;
)"
#else
    R"(backslash, tab, newline,
                       control characters and bytes that are not UTF-8 written as \\, \t, \n
                       and \xHH, and the bidirectional text controls U+202A..U+202E and
                       U+2066..U+2069 (which could show a name reversed) as \u202E and the
                       like;
)"
#endif
    R"(                       json: one object per line with "list" and "path", and "path_hex"
                       with the name's bytes when it is not UTF-8 (default: text)
)"
#ifndef _WIN32
    R"(  --ssh-command CMD    the command that starts the SSH client for a folder on another
                       machine, split into words as a shell splits them, nothing expanded
                       (default: the environment variable TWINFOLD_SSH_COMMAND, else "ssh")
  --remote-cli PATH    the program run on the other machine (default: twinfold-cli, found on
                       its PATH); where it is not there, the folder is reached over SFTP
)"
#endif
    R"(  --help               show this text

)"
#ifndef _WIN32
    R"(SOURCE and DESTINATION may be folders on other machines reached over SSH, written
ssh://[user@]host[:port]/path or [user@]host:/path. The connection is made by the SSH client
with the user's configuration, keys and known hosts. Without a terminal it asks for nothing
(BatchMode): a password it would need, or a host key it does not know yet or that has changed,
is refused; connect once with ssh in a terminal to check and accept the key. A connection lost
during the comparison makes it incomplete; one lost during a copy leaves the target as it was.

)"
#endif
    R"(Links to folders are not followed below SOURCE and DESTINATION: a file whose counterpart path
passes through one, or whose counterpart is a folder, FIFO, socket or device, counts as
missing there. The program's own temporary copy files (".NAME.twinfold-XXXXXX") are left out;
one that a killed copy left behind (locked by no running copy, unchanged for 10 minutes) is
removed when the scan meets it in a folder on this machine. The trash folders at the top of a
file system (".Trash", ".Trash-UID") are left out on both sides.

A folder that cannot be listed, a counterpart that cannot be looked up and a file that cannot
be read for the content test are written to standard error, one line each:
  twinfold-cli: cannot read 'PATH': REASON
(PATH escaped as in the text format); the files concerned go into no list. What the scan
leaves out because comparing it would be wrong is written the same way, with its reason:
  twinfold-cli: 'PATH' is the same file as 'OTHER' (a link to it); left out
  twinfold-cli: 'PATH' is the destination folder itself, reached again through a mount; not entered
  twinfold-cli: 'PATH' is the same folder as 'OTHER', reached through a mount; not entered
A link on one side to the other side's file is no pair of two files: deleting one would take
the only copy. Two hard links of one file stay a pair.

At the end the count of each list goes to standard error, followed by a hint line when
nearly all newer files differ by the same whole number of hours (a clock or time zone shift),
naming the --src-tz or --dst-tz value that cancels it. On a terminal a progress line shows
the files compared and the folder being scanned.

Exit status: 0 when nothing is missing, newer or in conflict; 1 when something is;
2 on bad usage (also bad mask text and values out of their range), when SOURCE or DESTINATION does not exist, is not a
folder or (on another machine) cannot be reached, or when they are the same folder or (unless --no-subfolders) one lies inside the
other, whatever names, links or bind mounts lead to them; 3 when the comparison is incomplete
because something could not be read, was left out, or the system refused what it needed (the
lists printed hold only what could be compared).
)";

// The newline right after the opening parenthesis belongs to the text. It parts this section from
// kUsage, which ShowHelp prints just before it.
const char kApplyUsage[] = R"(
apply: compares as compare does (with the same options), then acts on the lists:

  copy-src-missing   copy-dst-missing    copy the files missing on the other side to it
  copy-src-newer     copy-dst-newer      copy the newer files over their older counterparts
  copy-src-conflict  copy-dst-conflict   copy one side's files of the conflicting pairs over
                                         the other side's
  delete-src-dups    delete-dst-dups     delete one side's files of the identical pairs
  delete-src-conflict  delete-dst-conflict  delete one side's files of the conflicting pairs

The actions run in the order given, each over its list as the lists stand after the ones
before it. Copying the conflicts both ways, or copying and deleting the same list, is refused.
A copy writes to a temporary file beside its target and puts it in place only when complete,
with the source's modification time, permissions, holes and extended attributes: a failed or
cancelled copy leaves the old target as it was, and so does a source that changed while it was
copied. After deletes, folders left empty are removed (never SOURCE or DESTINATION).

Each file done is printed on standard output as it is done, one line per file:
  text: ACTION, tab, PATH, tab, COUNTERPART (a copy's target; empty for a delete), tab, then
        "ok" or the reason of the failure; paths escaped as in compare's text format. A copy
        that could not keep all of its source says what after "ok", as in: ok (extended
        attributes not kept: Operation not supported)
  json: {"action", "path", "to" (null for a delete), "size", "mtime" (seconds since 1970, UTC),
        "result" ("ok" or "failed"), "reason" on failure, "note" on a copy that could not
        keep all of its source}
A failure is also named on standard error. At the end the files and bytes done (with --dry-run:
planned) of each action go to standard error. On a terminal a progress line shows the files
and bytes of the action at hand and the file being copied or deleted.

Options of apply:
  --action ACTIONS     the actions, comma separated; the option may be given more than once
  --dry-run            change nothing: print the plan, the same lines without the last field,
                       and its totals; a delete that would need --yes is named on standard error
  --yes                go ahead with a large delete: one of more files than a tenth of its
                       side's files (at most 100, at least 10), or of a whole conflict list;
                       without it such a run is refused before anything is done
  --trash              deletes move the files to the trash, and so do the copies
                       the files they replace
  --delete-for-good    deletes remove the files for good, and so do the copies
                       the files they replace
                       (without either: the program's setting, the trash by default)
  --log FILE           append a plain record of the run to FILE: start, options, each file
                       done or failed, totals, the end; FILE is a regular file (or a link to
                       one), made when it does not exist
  --allow-incomplete   act even when the comparison is incomplete (only on what it listed)

Ctrl+C stops the run: the copy at hand is given up, its target untouched, and what was done
so far is printed and kept. A second Ctrl+C ends the program at once.

Exit status of apply: 0 when every action's files were done; 1 when some files failed;
2 on bad usage (as compare), or when a large delete is refused without --yes; 3 when the
comparison is incomplete (nothing is done then, unless --allow-incomplete; with it the
status is that of the actions); 130 when stopped by Ctrl+C.
)";

// Ends the process with status 2, which the help text promises for bad usage. Being noreturn, it
// lets callers go straight on with a valid value after the check, without a return of their own.
// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
// The message goes through %s, so a percent sign in a user's path prints as it is.
[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "twinfold-cli: %s\nTry 'twinfold-cli --help'.\n", message.c_str());
    std::exit(2);
}

// std::from_chars accepts a minus sign but no plus, so one leading plus is cut off first: "+5" is
// parsed as "5". In "+-5" the plus stays and makes the parse fail, as otherwise the text would
// pass for -5. A lone "+" also stays and fails.
std::int32_t ParseInt(const std::string& option, const std::string& text) {
    // Decimal, an optional sign, nothing around it (as strtol, without its leading blanks).
    const std::string_view digits = text.starts_with('+') && text.size() > 1 && text[1] != '-'
                                        ? std::string_view(text).substr(1)
                                        : std::string_view(text);
    std::int32_t v = 0;
    // A number that does not fit 32 bits, such as 3000000000, comes back as an error and not as a
    // wrapped value. `end` points at the first character not used.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The comparison of `end` catches trailing text: "12x" parses without error as 12, but stops
    // at the "x".
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        UsageError(option + " needs a whole number, not '" + text + "'");
    return v;
}

// A whole number of `option` from `low` to `high`.
std::int32_t ParseIntWithin(const std::string& option, const std::string& text, std::int32_t low, std::int32_t high,
                            const std::string& what) {
    const std::int32_t v = ParseInt(option, text);
    // Both bounds are inclusive. `what` completes the sentence "OPTION needs ...", so callers pass
    // a phrase that states the same range as `low` and `high`.
    if (v < low || v > high) UsageError(option + " needs " + what + ", not '" + text + "'");
    return v;
}

// Hours that a side's times may be shifted by: as far apart as two time zones can lie, and a
// daylight-saving hour on either side.
constexpr std::int32_t kMaxZoneHours = 26;

// ParseArgs fills this once; the commands then take it by const reference. When ParseArgs returns,
// every check on the text of the options has passed, but nothing is known yet about the roots on
// disk.
struct TCliOptions {
    bool Apply = false; // the command: apply, or compare
    TScanOptions Scan;
    // 0 stands for "not given": --threads accepts 1 to 64, so a user cannot ask for 0. RunScan
    // hands the value on as it is.
    unsigned Threads = 0;
    bool Json = false;
    // Exactly two after ParseArgs, the source first. Later code indexes [0] and [1] without
    // checking the size.
    std::vector<std::string> Roots; // UTF-8
    TApplyOptions Actions;          // apply's own options
#ifndef _WIN32
    remote::TSshOptions Ssh;        // how folders on other machines are reached
#endif
};

// Ends the process with status 0 from inside the parsing, so arguments after --help are not looked
// at, while a mistake before it is still reported as bad usage.
void ShowHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(kApplyUsage, stdout);
    std::exit(0);
}

// Goes once through the arguments from left to right, with the command fixed at index 0. What
// depends on several options, or on one that may still be replaced, waits until the loop has
// ended: the action choice, the number of roots and the masks. For options that hold one value,
// the last one given wins, except for the pair --trash and --delete-for-good.
TCliOptions ParseArgs(const std::vector<std::string>& args) {
    TCliOptions o;
    std::string include = "*", exclude = "*.lnk,*.url";
    if (args.empty()) UsageError("missing command");
    if (args[0] == "--help" || args[0] == "-h") ShowHelp();
    if (args[0] != "compare" && args[0] != "apply") UsageError("unknown command '" + args[0] + "'");
    o.Apply = args[0] == "apply";
    // Called before value() in the branches that take a value, so that "compare --action" is told
    // that the option belongs to apply rather than that its value is missing.
    auto applyOnly = [&](const std::string& option) {
        if (!o.Apply) UsageError(option + " belongs to apply, not compare");
    };
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string a = args[i];
        // An empty argument and a lone "-" count as roots, not options. After "--" everything
        // does, so "compare -- -a -b" compares the folders "-a" and "-b".
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.Roots.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Splits at the first "=" and only for names starting with "--", so a value may hold
        // further ones: "--ssh-command=ssh -o A=b" gives the value "ssh -o A=b". The value is
        // taken out before `a` is cut down to the bare name, which the comparisons and messages
        // below use.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a.resize(eq);
        }
        // Takes the next argument by moving the loop's own index, so a branch must call it only
        // once. That argument is taken even when it starts with a dash, which makes "--src-tz -5"
        // work. An inline value may be empty: "--exclude=" is a given, empty text and not a
        // missing one.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) UsageError(a + " needs a value");
            return args[++i];
        };
        // Without this check "--yes=no" would count as --yes, since the value would be dropped
        // unseen.
        auto noValue = [&] {
            if (inlineValue) UsageError(a + " takes no value");
        };
        if (a == "--help" || a == "-h") {
            ShowHelp();
        } else if (a == "--by-date") {
            noValue();
            o.Scan.ByContent = false;
        } else if (a == "--threshold") {
            o.Scan.Threshold = ParseIntWithin(a, value(), 0, INT32_MAX, "a number of seconds from 0 on");
        } else if (a == "--no-subfolders") {
            noValue();
            o.Scan.DoSubs = false;
        } else if (a == "--hidden") {
            noValue();
            o.Scan.DoHidden = true;
        } else if (a == "--one-file-system") {
            noValue();
            o.Scan.OneFileSystem = true;
        } else if (a == "--include") {
            include = value();
        } else if (a == "--exclude") {
            // Replaces the default masks instead of adding to them: with --exclude "*.tmp", link
            // files (*.lnk, *.url) are compared again unless they are named too.
            exclude = value();
        } else if (a == "--src-tz" || a == "--dst-tz") {
            (a == "--src-tz" ? o.Scan.SrcTZ : o.Scan.DstTZ) =
                ParseIntWithin(a, value(), -kMaxZoneHours, kMaxZoneHours, "a number of hours from -26 to 26");
        } else if (a == "--threads") {
            // The range check comes before the cast, so a negative number cannot turn into a huge
            // unsigned one.
            o.Threads = static_cast<unsigned>(ParseIntWithin(a, value(), 1, 64, "a number from 1 to 64"));
        } else if (a == "--format") {
            const std::string f = value();
            if (f != "text" && f != "json") UsageError("--format is text or json, not '" + f + "'");
            o.Json = f == "json";
#ifndef _WIN32
        } else if (a == "--ssh-command") {
            o.Ssh.Command = value();
        } else if (a == "--remote-cli") {
            o.Ssh.RemoteCli = value();
            if (o.Ssh.RemoteCli.empty()) UsageError("--remote-cli needs a program");
#endif
        } else if (a == "--action") {
            applyOnly(a);
            // The result is the error text, empty on success. The same o.Actions goes in at every
            // --action, so the actions of a repeated option can gather there.
            if (std::string error = AddActions(o.Actions, value()); !error.empty()) UsageError(error);
        } else if (a == "--dry-run") {
            applyOnly(a);
            noValue();
            o.Actions.DryRun = true;
        } else if (a == "--yes") {
            applyOnly(a);
            noValue();
            o.Actions.Yes = true;
        } else if (a == "--trash" || a == "--delete-for-good") {
            applyOnly(a);
            noValue();
            const bool trash = a == "--trash";
            // UseTrash has three states: unset when neither option was given, else true or false.
            // Repeating the same option passes; only the opposite one after it is refused, in
            // either order.
            if (o.Actions.UseTrash && *o.Actions.UseTrash != trash)
                UsageError("--trash and --delete-for-good exclude each other");
            o.Actions.UseTrash = trash;
        } else if (a == "--log") {
            applyOnly(a);
            o.Actions.LogFile = value();
            if (o.Actions.LogFile.empty()) UsageError("--log needs a file name");
        } else if (a == "--allow-incomplete") {
            applyOnly(a);
            noValue();
            o.Actions.AllowIncomplete = true;
        } else {
            UsageError("unknown option '" + a + "'");
        }
    }
    // These checks stand after the loop because --action and --format may come anywhere on the
    // command line, also after the roots.
    if (o.Apply) {
        if (o.Actions.Actions.empty()) UsageError("apply needs --action");
        if (std::string error = CheckActionChoice(o.Actions.Actions); !error.empty()) UsageError(error);
        // RunApply is given o.Actions and not the whole of o, so the output format and the command
        // line are copied into it. Arguments holds every argument as typed, the command "apply"
        // included.
        o.Actions.Json = o.Json;
        o.Actions.Arguments = args;
    }
    // Also catches an unquoted path with a blank in it, which arrives as two arguments and makes
    // three roots.
    if (o.Roots.size() != 2) UsageError("expected SOURCE and DESTINATION");
    const NativeString includeText = platform::NativeFromUtf8(include), excludeText = platform::NativeFromUtf8(exclude);
    // UsageError does not return, so the two failing cases need no break. The messages show the
    // masks as typed, in UTF-8, while the checks run on the native form.
    switch (CheckMaskText(includeText)) {
    case TMaskTextProblem::UnterminatedQuote: UsageError("--include '" + EscapeText(include) + "' has a quote that is not closed");
    case TMaskTextProblem::NoMask: UsageError("--include needs at least one mask");
    case TMaskTextProblem::None: break;
    }
    // An empty exclude text excludes nothing.
    if (CheckMaskText(excludeText) == TMaskTextProblem::UnterminatedQuote)
        UsageError("--exclude '" + EscapeText(exclude) + "' has a quote that is not closed");
    // Split only now, once the quotes are known to be closed and no later option can replace the
    // texts.
    o.Scan.InclMasks = SplitMasks(includeText);
    o.Scan.ExclMasks = SplitMasks(excludeText);
    // Only empty items (" , "): no mask that could match a name.
    if (std::all_of(o.Scan.InclMasks.begin(), o.Scan.InclMasks.end(), [](const NativeString& m) { return m.empty(); }))
        UsageError("--include needs at least one mask");
    return o;
}

// Why a root on another machine cannot be compared: it cannot be reached, it does not exist
// or is not a folder; empty when it can (or when only the scan can tell why not).
std::string RemoteRootProblem(const char* role, const std::string& path) {
    // The tree is looked up and opened under the root's name with its trailing separator; messages
    // use the path as the user wrote it.
    const NativeString root = platform::WithTrailingSep(platform::NativeFromUtf8(path));
    std::string reason;
    const std::shared_ptr<trees::TTreeAccess> tree = trees::TreeAccessFor(root, reason);
    // No tree means that `reason` has been filled in, for instance because the machine could not
    // be reached.
    if (!tree) return std::string(role) + " '" + EscapeText(path) + "': " + reason;
    // The root's own listing only; the connection stays for the scan.
    const std::unique_ptr<trees::TTreeScan> scan = tree->StartScan(root, trees::TWalkScope{false, false}, nullptr);
    const std::unique_ptr<trees::TFolderAccess> folder = scan->OpenRoot(true);
    // Only an error that says the root is not there is reported from here. For another one, such
    // as a refused permission, the result is empty, and it is left to the scan to name the
    // failure.
    if (folder->IsOpen() || !platform::IsNotThereError(folder->Error())) return {};
    // Both cases left are "not there" errors; ENOTDIR is told apart because something does exist
    // at the path, or on the way to it, that is no folder.
    if (folder->Error() == ENOTDIR) return std::string(role) + " '" + EscapeText(path) + "' is not a folder";
    return std::string(role) + " folder '" + EscapeText(path) + "' does not exist";
}

// Why a root cannot be compared, or empty.
std::string RootProblem(const char* role, const std::string& path) {
    // The remote case comes first, since the local lookup below would take text like "host:/path"
    // for a file name on this machine. It needs the SSH opener, which main installs before either
    // command runs.
    if (IsRemoteRoot(platform::NativeFromUtf8(path))) return RemoteRootProblem(role, path);
    platform::TFindData fd;
    if (!platform::FindFile(platform::NativeFromUtf8(path), fd))
        return std::string(role) + " folder '" + EscapeText(path) + "' does not exist";
    if (!(fd.Attributes & platform::kAttrDirectory)) return std::string(role) + " '" + EscapeText(path) + "' is not a folder";
    return {};
}

// Two roots that are one folder, or one inside the other, would pair files with themselves.
std::string RootsProblem(const TCliOptions& o) {
    // The source is checked first and the first problem ends the search, so when both roots are
    // bad only the source is named.
    for (const auto& [role, path] : {std::pair{"source", o.Roots[0]}, std::pair{"destination", o.Roots[1]}})
        if (std::string problem = RootProblem(role, path); !problem.empty()) return problem;
    const NativeString srcRoot = platform::NativeFromUtf8(o.Roots[0]), dstRoot = platform::NativeFromUtf8(o.Roots[1]);
    // Reached only when neither root has shown a problem. One root on another machine is enough
    // for the remote comparison of the two; platform::RelateFolders is asked only when both are
    // local.
    const auto relation = IsRemoteRoot(srcRoot) || IsRemoteRoot(dstRoot) ? RelateRemoteRoots(srcRoot, dstRoot)
                                                                         : platform::RelateFolders(srcRoot, dstRoot);
    const std::string src = EscapeText(o.Roots[0]), dst = EscapeText(o.Roots[1]);
    switch (relation) {
    case platform::TFolderRelation::Apart: return {};
    case platform::TFolderRelation::Same: return "source '" + src + "' and destination '" + dst + "' are the same folder";
    case platform::TFolderRelation::FirstInside:
        // Without subfolders, nesting does no harm to the pairing: for /a and /a/b, the file /a/x
        // is paired with /a/b/x, and neither side enters a folder where it would meet the other's
        // files. The same holds for the case below.
        if (o.Scan.DoSubs)
            return "source '" + src + "' lies inside destination '" + dst + "' (use --no-subfolders to compare only the files directly in them)";
        return {};
    case platform::TFolderRelation::SecondInside:
        if (o.Scan.DoSubs)
            return "destination '" + dst + "' lies inside source '" + src + "' (use --no-subfolders to compare only the files directly in them)";
        return {};
    }
    // Reached only with a value that is none of the enumerators; each case above returns.
    return {};
}

// Prints results as they arrive and, on a terminal, a progress line that the main thread
// refreshes at most ten times a second.
class TCliSink : public TScanSink {
public:
    // With `collect`, results go into those lists instead of standard output.
    TCliSink(bool json, bool progress, TCliResultLists* collect = nullptr)
        : json_(json), progress_(progress), collect_(collect) {
        // The progress line goes to standard error and the results to standard output. Only when
        // both show on a terminal can they run into each other, so AddEntry needs to know this.
        stdoutIsTty_ = platform::IsTerminal(platform::TStdStream::Out);
    }

    // Runs on the scan's side while the main thread reads folder_ in DrawProgress, hence the lock.
    // Without a progress line nobody reads folder_, and both the lock and the copy are saved.
    void ShowFolder(TSide, const NativeString& path) override {
        if (!progress_) return;
        std::lock_guard lock(mutex_);
        folder_ = path;
    }

    // When nothing is collected, the work and the counting are left to AddEntry. The count below
    // belongs to the collecting path alone; raised before that hand-over, it would count the entry
    // twice.
    void AddFoundEntry(TListNumber list, const NativeString& path, const TFoundFile& found) override {
        if (!collect_) return AddEntry(list, path);
        // Counts the entry even if Append drops it because its list is not kept, so Counts() gives
        // the full totals of all eight lists whatever KeepOnly chose.
        ++counts_[list];
        collect_->Append(list, path, found);
    }

    void AddEntry(TListNumber list, const NativeString& path) override {
        ++counts_[list];
        if (collect_) {
            collect_->Append(list, path);
            return;
        }
        const std::string text = platform::Utf8FromNative(path);
        line_ = json_ ? JsonLine(kListNames[static_cast<std::size_t>(list)], text)
                      : std::string(kListNames[static_cast<std::size_t>(list)]) + '\t' + EscapeText(text);
        line_.push_back('\n');
        // Here the progress line has to be wiped first, and the result flushed at once under the
        // same lock: left in the buffer, it would come out later, in the middle of a progress line
        // drawn meanwhile. In the other case the lines gather in the large buffer from PrepareRun,
        // which is far cheaper for long lists.
        if (progress_ && stdoutIsTty_) {
            std::lock_guard lock(mutex_);
            ClearProgressLocked();
            std::fwrite(line_.data(), 1, line_.size(), stdout);
            std::fflush(stdout);
        } else {
            std::fwrite(line_.data(), 1, line_.size(), stdout);
        }
    }

    // Called by the main thread while the scan runs. The count always shows in full; the folder
    // gets what is left of the line and loses its beginning when too long, since the end of a path
    // tells more.
    void DrawProgress(std::uint64_t files) {
        std::lock_guard lock(mutex_);
        std::size_t width = platform::TerminalWidth(platform::TStdStream::Err);
        // A width this small, or none reported, is not used for the layout; 80 columns are assumed
        // instead.
        if (width <= 20) width = 80;
        std::string text = std::to_string(files) + " files compared  ";
        std::string folder = EscapeText(platform::Utf8FromNative(folder_));
        // One column stays free so that the terminal does not wrap the line, which "\r" could not
        // undo. With width 80 and 1234 files the text takes 21 characters, so room is 79 - 21 =
        // 58. The comparison keeps the unsigned subtraction from wrapping when the text alone
        // fills the line.
        const std::size_t room = width - 1 > text.size() ? width - 1 - text.size() : 0;
        // With room 58, a folder text of 70 bytes becomes "..." and its last 55 bytes, 58
        // together. With room for 3 or fewer there would be nothing left behind the dots, so the
        // folder is dropped.
        if (folder.size() > room) folder = room > 3 ? "..." + folder.substr(folder.size() - (room - 3)) : "";
        // "\r" goes back to the first column and "\x1b[K" erases to the end of the line, so a
        // shorter text leaves no rest of the longer one before it.
        text = "\r\x1b[K" + text + folder;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }

    void ClearProgress() {
        std::lock_guard lock(mutex_);
        ClearProgressLocked();
    }

    void ScanProblem(const TScanProblem& problem) override {
        const std::string path = EscapeText(platform::Utf8FromNative(problem.Path));
        // What the scan left out on purpose has its reason after the path; the reason names
        // another path, escaped as the path is.
        const std::string text = problem.Error == 0
                                     ? "twinfold-cli: '" + path + "' " + EscapeText(problem.Reason) + "\n"
                                     : "twinfold-cli: cannot read '" + path + "': " + problem.Reason + "\n";
        // The message is built before the lock is taken, so the drawing thread waits only for the
        // counter and the write. The progress line is cleared first, or the message would start
        // behind it on the same line.
        std::lock_guard lock(mutex_);
        if (problem.Error == 0) ++leftOut_;
        ClearProgressLocked();
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    // Kept for after the scan, when Compare and ApplyCommand read it through Stats().
    void ScanStatistics(const TScanStats& stats) override { stats_ = stats; }

    // Points at kListCount counters indexed by TListNumber. They belong to the sink and are gone
    // with it, which is why ApplyCommand copies them out. They are read without the lock, after
    // RunScan has returned.
    const std::uint64_t* Counts() const { return counts_; }
    const TScanStats& Stats() const { return stats_; }
    // The problems that were things left out on purpose rather than read failures.
    std::uint64_t LeftOut() const { return leftOut_; }

private:
    // The caller must hold mutex_. Methods that already do call this one and not ClearProgress,
    // since a std::mutex must not be locked twice by one thread. When no line is shown it writes
    // nothing, so output without a terminal gets no escape sequences.
    void ClearProgressLocked() {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

    bool json_, progress_, stdoutIsTty_ = false, shown_ = false;
    // Not owned; null means that results are printed. The lists must outlive the sink.
    TCliResultLists* collect_;
    std::uint64_t counts_[kListCount] = {};
    std::uint64_t leftOut_ = 0;
    TScanStats stats_;
    std::string line_;
    // Guards folder_ and shown_, and keeps whole messages and progress lines from mixing on the
    // terminal.
    std::mutex mutex_;
    NativeString folder_;
};

// Must run before the first write to standard output, as setvbuf demands. The buffer is static
// because the stream uses it until the final flush at exit, after any local one would be gone.
void PrepareRun() {
    platform::RaiseOpenFileLimit();
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
}

// The scan of one root already under way.
struct TStartedScan {
    // True when the scan under way is that of SOURCE, false for DESTINATION.
    bool Source = false;
    // Declared before Scan, so it is destroyed after it: members go in reverse order, and the scan
    // is released while this reference still holds its tree.
    std::shared_ptr<trees::TTreeAccess> Tree;
    std::unique_ptr<trees::TTreeScan> Scan;
};

// Where one root lies on another machine, the scan waits for its connection (the SSH login)
// before it can start: the root on this machine is read ahead meanwhile, whole, by this
// program's agent run here, as the far side's agent reads its own. None where both roots lie
// on one side, or where the agent cannot be started here (the scan then reads the tree itself).
std::optional<TStartedScan> StartLocalSideAhead(const TCliOptions& o) {
#ifndef _WIN32
    const bool srcRemote = IsRemoteRoot(platform::NativeFromUtf8(o.Roots[0]));
    const bool dstRemote = IsRemoteRoot(platform::NativeFromUtf8(o.Roots[1]));
    // Equal means both local or both remote; work ahead pays only where exactly one side has to
    // wait for a connection.
    if (srcRemote == dstRemote) return std::nullopt;
    char self[4096];
    // readlink adds no terminating zero, so the string is built below from the returned length.
    // Where /proc is not mounted the call fails, and the scan then starts without this head start.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::nullopt;
    // The root on this machine is the one that is not remote: index 1 when the source is remote,
    // else 0.
    const NativeString root = platform::WithTrailingSep(platform::NativeFromUtf8(o.Roots[srcRemote ? 1 : 0]));
    std::string reason;
    TStartedScan started;
    started.Source = !srcRemote;
    started.Tree = remote::OpenLocalAgentTree(std::string(self, static_cast<std::size_t>(n)), root, reason);
    // The reason is dropped on purpose: this is no error to show, as the scan can still read the
    // folder by itself.
    if (!started.Tree) return std::nullopt;
    // The scope the scan gives its trees: a plan sweeps nothing.
    const trees::TWalkScope scope{o.Scan.DoSubs, o.Scan.DoHidden, o.Scan.OneFileSystem, !o.Actions.DryRun};
    started.Scan = started.Tree->StartScan(root, scope, nullptr);
    return started;
#else
    static_cast<void>(o);
    return std::nullopt;
#endif
}

// The scan of `o`, run into `sink` with the progress line on a terminal; `started`: one root's
// scan already under way.
void RunScan(const TCliOptions& o, bool progress, TCliSink& sink, TScanThread& scan,
             std::optional<TStartedScan> started = std::nullopt) {
    // Assigns only the TScanOptions base part of the scan object; the members that TScanThread
    // itself adds keep their values. The cast picks the base's assignment.
    static_cast<TScanOptions&>(scan) = o.Scan;
    scan.SrcRoot = platform::NativeFromUtf8(o.Roots[0]);
    scan.DstRoot = platform::NativeFromUtf8(o.Roots[1]);
    scan.LookupThreads = o.Threads;
    // Has to come before the scan starts. Ownership of the tree and its scan moves over, so
    // `started` must not be used afterwards.
    if (started) scan.UseStartedScan(started->Source, std::move(started->Tree), std::move(started->Scan));

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    if (progress)
        scan.OnScanDone = [&] {
            // `done` is set under the mutex, so the waiting thread cannot test it as false and
            // then miss the notification between its test and its sleep.
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        };
    // Without a thread for it (the system gives none) the scan runs here, with no progress line.
    if (!progress || !scan.Start()) {
        // The scan now runs on this thread and Execute returns when it is over, so nobody waits
        // for the signal.
        scan.OnScanDone = nullptr;
        scan.Execute();
    } else {
        std::unique_lock lock(m);
        // The wait returns false after each 100 ms without `done`, which draws the line once more,
        // and true as soon as it is set. Because the flag is tested before sleeping, a scan that
        // finished before this point ends the loop at once.
        while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
            sink.DrawProgress(scan.FilesCompared());
        lock.unlock();
        // The scan thread's callback refers to m, cv and done on this stack, so the thread has to
        // be over before the function returns. Only then is the progress line cleared for good.
        scan.WaitFor();
        sink.ClearProgress();
    }
}

int Compare(const TCliOptions& o, bool progress) {
    // Started before the roots are checked because that check is what waits for the SSH login; the
    // local folder is read during that time.
    std::optional<TStartedScan> ahead = StartLocalSideAhead(o);
    if (const std::string problem = RootsProblem(o); !problem.empty()) UsageError(problem);
    PrepareRun();
    TCliSink sink(o.Json, progress);
    TScanThread scan(sink);
    RunScan(o, progress, sink, scan, std::move(ahead));
    // Puts the last results out before the counts, which matters when both streams go to the same
    // terminal, and lets the ferror test below see a failure of this last write too, such as a
    // full disk.
    std::fflush(stdout);

    const std::uint64_t* c = sink.Counts();
    for (int i = 0; i < kListCount; ++i)
        std::fprintf(stderr, "%s\t%llu\n", kListNames[static_cast<std::size_t>(i)].data(), static_cast<unsigned long long>(c[i]));
    if (const auto shift = DetectTimeShift(sink.Stats())) {
        const bool oneHour = shift->Hours == 1 || shift->Hours == -1;
        std::fprintf(stderr,
                     "hint: %llu of %llu newer files differ by exactly %d hour%s; %s %d cancels the shift\n",
                     static_cast<unsigned long long>(shift->Shifted), static_cast<unsigned long long>(shift->Newer),
                     shift->Hours, oneHour ? "" : "s", shift->ChangeDestination ? "--dst-tz" : "--src-tz",
                     shift->NewOffset);
    }
    // Identical pairs do not count as differences: with 5 entries in each of the dups lists and
    // nothing in the others the status is 0.
    const bool differences = c[srcMiss] + c[dstMiss] + c[srcNewer] + c[dstNewer] + c[srcConflict] +
                                 c[dstConflict] != 0;
    // The order of the tests sets which status wins: lost output (2) before an incomplete
    // comparison (3), and that before differences (1). A run with both unreadable folders and
    // missing files thus ends with 3.
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "twinfold-cli: writing the results failed\n");
        return 2;
    }
    if (scan.ProblemCount() != 0) {
        std::fprintf(stderr, "twinfold-cli: the comparison is incomplete: %s\n",
                     IncompleteText(scan.ProblemCount(), sink.LeftOut()).c_str());
        return 3;
    }
    return differences ? 1 : 0;
}

// Leaves the sequence to RunApply, which gets the roots' problem as text (empty when there is
// none) and the scan as a callback. The problem is an argument, so it is worked out, SSH login
// included, before RunApply begins; that is why the local side is started on the line before.
int ApplyCommand(const TCliOptions& o, bool progress) {
    PrepareRun();
    std::optional<TStartedScan> ahead = StartLocalSideAhead(o);
    return RunApply(o.Actions, progress, RootsProblem(o), [&](TCliResultLists& lists) {
        // With the lists given, the scan prints no results; they are collected for the actions.
        // The sink is declared before the scan that refers to it and so outlives it.
        TCliSink sink(o.Json, progress, &lists);
        TScanThread scan(sink);
        scan.SweepStaleTemps = !o.Actions.DryRun; // a plan changes nothing
        // std::exchange leaves `ahead` empty. A plain std::move would leave an optional that still
        // counts as filled but holds null pointers, which a second call of this callback would
        // pass on as a scan under way.
        RunScan(o, progress, sink, scan, std::exchange(ahead, std::nullopt));
        // Carries what RunApply needs out of this callback, since the sink and the scan end with
        // it.
        TScanOutcome outcome;
        outcome.SrcRoot = scan.SrcRoot;
        outcome.DstRoot = scan.DstRoot;
        outcome.Reach = TScanReach{o.Scan.DoSubs, o.Scan.DoHidden, o.Scan.ExclMasks, o.Scan.OneFileSystem};
        outcome.Stats = sink.Stats();
        outcome.Problems = scan.ProblemCount();
        outcome.LeftOut = sink.LeftOut();
        std::copy(sink.Counts(), sink.Counts() + kListCount, outcome.Counts.begin());
        return outcome;
    });
}

#ifndef _WIN32
// The agent: serves the tree at ROOT over standard input and output to the program on another
// machine that started it, until that program ends the connection.
int Serve(const std::vector<std::string>& args) {
    // Exactly "serve", "--stdio" and a root that is not empty. The message goes to standard error,
    // which keeps standard output free for the exchange with the client.
    if (args.size() != 3 || args[1] != "--stdio" || args[2].empty()) UsageError("serve needs --stdio ROOT");
    // An answer to a client that has gone fails with EPIPE and ends the agent in order.
    ::signal(SIGPIPE, SIG_IGN);
    return remote::ServeAgent(STDIN_FILENO, STDOUT_FILENO, args[2]);
}
#endif

} // namespace

// The order of the steps matters: the agent is branched off first, then the streams are prepared,
// then the options are read, and the SSH opener is in place before a command touches a root.
int main(int argc, char** argv) {
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
#ifndef _WIN32
    // Taken before PrepareStandardStreams and ParseArgs: the agent talks to a program over its
    // streams, and ParseArgs would refuse "serve" as an unknown command.
    if (!args.empty() && args[0] == "serve") return Serve(args);
#endif
    const bool progress = platform::PrepareStandardStreams();
    const TCliOptions options = ParseArgs(args);
#ifndef _WIN32
    // One remote root is enough to need the opener. Without any, the SSH options are accepted but
    // not used.
    if (IsRemoteRoot(platform::NativeFromUtf8(options.Roots[0])) || IsRemoteRoot(platform::NativeFromUtf8(options.Roots[1])))
        if (const std::string problem = remote::InstallSshOpener(options.Ssh); !problem.empty()) UsageError(problem);
#endif
    return options.Apply ? ApplyCommand(options, progress) : Compare(options, progress);
}
