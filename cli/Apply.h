// twinfold-cli apply: the window's file actions over the lists of one compare, with a plan
// that can be read first, the large-delete guard, progress, Ctrl+C and a log.
#pragma once

#include "cli/ResultLists.h"
#include "engine/FileActions.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One of the ten actions: its name on the command line, its list, copy or delete.
struct TApplyAction {
    std::string_view Name;
    TListNumber List = srcMiss;
    TFileAction Action = TFileAction::Copy;
};

struct TApplyOptions {
    std::vector<TApplyAction> Actions; // in the order given
    bool DryRun = false;
    bool Yes = false;                  // go ahead with a delete the guard would refuse
    std::optional<bool> UseTrash;      // none: the user's setting (UseTrash, on by default)
    bool Json = false;
    bool AllowIncomplete = false;
    std::string LogFile;               // UTF-8; empty: no log
    std::vector<std::string> Arguments; // as given, for the log
};

// Adds the comma separated action names of `text`; the reason when one is unknown or given twice.
std::string AddActions(TApplyOptions& options, std::string_view text);
// The reason when the actions contradict each other (a conflict copied both ways, one list
// copied and deleted); empty when they do not.
std::string CheckActionChoice(const std::vector<TApplyAction>& actions);

// What the scan of an apply found.
struct TScanOutcome {
    NativeString SrcRoot, DstRoot; // as the scan used them, with trailing separators
    TScanReach Reach;
    TScanStats Stats;
    std::array<std::uint64_t, kListCount> Counts{}; // the results of each list
    std::uint64_t Problems = 0; // what could not be read or was left out: the comparison is incomplete
    std::uint64_t LeftOut = 0;  // ... of it what the scan left out on purpose
};

// What made a comparison incomplete, for a message: `problems` in all, `leftOut` of them left
// out on purpose ("2 folders or files could not be read, 1 folder or file left out").
std::string IncompleteText(std::uint64_t problems, std::uint64_t leftOut);

// Opens the log; ends with status 2 when `rootsProblem` says why the roots cannot be compared;
// otherwise runs `scan` into the lists, then the actions. The exit status.
int RunApply(const TApplyOptions& options, bool progress, const std::string& rootsProblem,
             const std::function<TScanOutcome(TCliResultLists&)>& scan);
