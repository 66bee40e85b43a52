// Internal to the file operations on Windows: the folders a run resolved, shared by the copy,
// the delete and the trash.
#pragma once

#include "platform/FileOps.h"
#include "platform/FileOpsResult.h"
#include "platform/LongPath.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

namespace platform {
namespace detail {

// A failed Windows call: what could not be done, and the system's reason.
inline TFileOpResult Win32Failure(TFileOpStep step, DWORD error, std::string_view what) {
    return Refusal(step, ErrnoFromWin32(error), std::string(what) + ": " + Win32ErrorText(error));
}

inline bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The folder part of a tree path joined again, for the cache's key and for reasons.
inline std::wstring JoinParts(const std::vector<std::wstring>& parts, std::size_t count) {
    std::wstring out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(L'\\');
        out += parts[i];
    }
    return out;
}

inline bool IsFolder(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0; }
inline bool IsReparsePoint(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Whether the entry at `longPath` is still the file the scan saw there, by its size and time (a
// look just before the step acts; Windows keeps no private name between the look and the act
// here, and the identity is not compared). Without anything seen, every entry passes.
inline bool StillAsSeen(const std::wstring& longPath, const TSeenFile& seen) {
    if (seen.Kind == TSeenFile::TKind::Unchecked) return true;
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(longPath.c_str(), GetFileExInfoStandard, &data)) return false;
    const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    const auto time = static_cast<TFileTime>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
    const bool regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return MatchesSeen(seen, regular, size, time, 0, 0);
}

// Moves the file (or link) at `longPath`, a path the operations resolved, to the Recycle Bin
// through the shell's file operation, which records that path as where it came from. A folder
// or device is refused; the entry is checked against `seen` just before (failing at
// `changedStep`, "<notDone>: it changed since the scan"). A file that the Recycle Bin cannot
// take stays where it is, never deleted for good instead; `what` begins the reason of a
// failure (Step Trash). `hook` is called before the shell's operation (TFileOpStep::Trash).
TFileOpResult RecycleEntry(const std::wstring& longPath, const std::string& what,
                           const TSeenFile& seen, TFileOpStep changedStep, std::string_view notDone,
                           const std::function<int(TFileOpStep)>& hook);

} // namespace detail

// A resolved folder: its long path, checked step by step for reparse points.
struct TFolderCache::TImpl {
    struct TEntry {
        std::wstring Root, Rel;
        std::wstring Long; // with a trailing separator
        std::wstring Name; // its own name; empty for the root
        bool Swept = false;
        std::uint64_t Used = 0;
    };
    detail::TRecentFolders<TEntry> Recent;
    // The roots that must be the folders that were compared (KeepRoot). Paths are resolved by
    // name here: a kept root's identity is checked whenever a folder below it is resolved anew.
    std::vector<std::pair<std::wstring, TFolderId>> KeptRoots;

    static bool StillSame(const TEntry& e) {
        const DWORD a = ::GetFileAttributesW(e.Long.c_str());
        return detail::IsFolder(a) && (e.Rel.empty() || !detail::IsReparsePoint(a));
    }

    TFileOpResult Resolve(const std::wstring& root, const std::vector<std::wstring>& parts, std::size_t count,
                          TFileOpStep step, std::string_view what, std::string_view verb,
                          std::vector<std::wstring>* made, const std::function<int(TFileOpStep)>* hook,
                          TEntry*& out) {
        return Recent.Find(
            root, detail::JoinParts(parts, count), StillSame,
            [&](TEntry& fresh) {
                for (const auto& [kept, identity] : KeptRoots)
                    if (kept == WithTrailingSep(root) && FolderIdentity(root) != identity)
                        return detail::Refusal(TFileOpStep::CheckRoot, kRootChangedError,
                                               "the folder '" + detail::ShownPath(root) +
                                                   "' is no longer the folder that was compared");
                return Walk(root, parts, count, step, what, verb, made, hook, fresh);
            },
            out);
    }

  private:
    // The root as the user gave it (it may be a junction or a link to a folder); below it every
    // step must be a folder without the reparse-point attribute (junctions, folder links,
    // mounted volumes), and a missing one is made when `made` is given.
    static TFileOpResult Walk(const std::wstring& root, const std::vector<std::wstring>& parts, std::size_t count,
                              TFileOpStep step, std::string_view what, std::string_view verb,
                              std::vector<std::wstring>* made, const std::function<int(TFileOpStep)>* hook,
                              TEntry& e) {
        std::wstring cur = LongPath(root);
        if (cur.empty()) return detail::Refusal(step, EINVAL, "The path cannot be made full");
        if (cur.back() != L'\\') cur.push_back(L'\\');
        const DWORD a = ::GetFileAttributesW(cur.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return detail::Win32Failure(step, ::GetLastError(), what);
        if (!detail::IsFolder(a)) return detail::Refusal(step, ENOTDIR, std::string(what) + ": the folder is a file");
        for (std::size_t i = 0; i < count; ++i) {
            const std::wstring next = cur + parts[i];
            const std::string shown = detail::ShownPath(root + detail::JoinParts(parts, i + 1));
            DWORD s = ::GetFileAttributesW(next.c_str());
            if (s == INVALID_FILE_ATTRIBUTES) {
                const DWORD error = ::GetLastError();
                if (!detail::IsMissing(error) || made == nullptr) return detail::Win32Failure(step, error, what);
                if (const int injected = hook != nullptr && *hook ? (*hook)(TFileOpStep::CreateFolder) : 0; injected != 0)
                    return detail::Failure(TFileOpStep::CreateFolder, injected, "Cannot create the target folder");
                if (::CreateDirectoryW(next.c_str(), nullptr)) {
                    made->push_back(next);
                } else if (const DWORD ce = ::GetLastError(); ce != ERROR_ALREADY_EXISTS) {
                    return detail::Win32Failure(TFileOpStep::CreateFolder, ce, "Cannot create the target folder");
                }
                s = ::GetFileAttributesW(next.c_str());
            }
            if (detail::IsReparsePoint(s))
                return detail::Refusal(TFileOpStep::ResolvePath, ELOOP,
                               "'" + shown + "' is a link" + (detail::IsFolder(s) ? " to a folder" : "") + "; nothing is " +
                                   std::string(verb) + " through it");
            if (!detail::IsFolder(s)) return detail::Refusal(step, ENOTDIR, std::string(what) + ": '" + shown + "' is not a folder");
            cur = next + L'\\';
        }
        e.Long = cur;
        e.Name = count > 0 ? parts[count - 1] : std::wstring();
        return {};
    }
};

} // namespace platform
