// The eight result lists of one compare, kept in memory for the command line's file actions.
#pragma once

#include "engine/FileActions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// A list in walk order that keeps its order while entries leave from anywhere in it: every
// entry keeps its slot, and a tree of counts over the slots finds the n-th live entry and an
// entry's index in logarithmic time, so that a run over 100,000 entries stays linear.
class TCliResultLists : public TResultListAccess {
public:
    struct TDetails {
        std::uint64_t Size = 0;
        std::int64_t MTime = 0; // seconds since 1970 (UTC)
        bool Known = false;     // looked up (or taken from another entry)
    };

    // Which lists keep the results of the scan (all by default): a run needs only those it
    // acts on or looks into, and a hundred thousand entries of another list cost memory and time.
    void KeepOnly(const std::array<bool, kListCount>& keep) { keep_ = keep; }
    // Adds a result of the scan at the end of its list, if that list keeps them; its details are
    // looked up when asked for, or (a file on another machine) taken from what the scan saw.
    void Append(TListNumber list, const NativeString& path);
    void Append(TListNumber list, const NativeString& path, const TFoundFile& found);

    std::size_t EntryCount(TListNumber list) const override;
    TEntryId EntryAt(TListNumber list, std::size_t index) const override;
    std::optional<std::size_t> IndexOf(TListNumber list, TEntryId id) const override;
    NativeString EntryPath(TListNumber list, TEntryId id) const override;
    std::uint64_t EntrySize(TListNumber list, TEntryId id) const override;
    bool IsSelected(TListNumber, TEntryId) const override { return false; }
    std::size_t SelectedCount(TListNumber) const override { return 0; }
    std::optional<TEntryId> FindFile(TListNumber list, const NativeString& path) const override;
    void RemoveFile(TListNumber list, TEntryId id) override;
    void AddFile(TListNumber list, const NativeString& path) override;
    void AddFileLike(TListNumber list, const NativeString& path, TListNumber likeList, TEntryId like) override;
    platform::TSeenFile EntrySeen(TListNumber list, TEntryId id) const override;
    platform::TSeenFile CounterpartSeen(TListNumber list, TEntryId id) const override;

    // The file's size and modification time as listed (looked up on first use).
    TDetails Details(TListNumber list, TEntryId id) const;

private:
    struct TEntry {
        NativeString Path;
        mutable TDetails Details;
        bool Live = true;
        // What the scan saw (or a run knows) of the file, with its identity where known; none
        // for an entry whose details are only looked up when asked for.
        bool Seen = false;
        std::int64_t WriteTime = 0; // as platform::TFindData::WriteTime
        std::uint64_t Device = 0, Inode = 0;
        platform::TSeenFile Counterpart{}; // a Newer entry's: the file a copy replaces
    };
    struct TList {
        std::vector<TEntry> Slots;
        std::vector<std::uint32_t> Tree; // Fenwick tree of live slots, 1-based
        std::size_t Live = 0;
        // The live entries by path, made on the first lookup: a list that is only walked
        // needs none.
        mutable std::unordered_map<NativeString, TEntryId> ByPath;
        mutable bool Indexed = false;
    };

    void Push(TList& l, TEntry entry);
    static void Update(TList& l, std::size_t slot, int delta);
    static std::size_t LiveBefore(const TList& l, std::size_t slot); // live slots below `slot`
    const TEntry* Find(TListNumber list, TEntryId id) const;

    static void Index(const TList& l);

    std::array<TList, kListCount> lists_;
    std::array<bool, kListCount> keep_ = {true, true, true, true, true, true, true, true};
};
