// The window's eight result lists as the copy and delete runs see them.
#pragma once

#include "engine/FileActions.h"

#include <array>

class TFileList;
class TFileListModel;

class TWindowResultLists : public TResultListAccess {
public:
    explicit TWindowResultLists(const std::array<TFileList*, kListCount>& lists) : lists_(lists) {}

    std::size_t EntryCount(TListNumber list) const override;
    TEntryId EntryAt(TListNumber list, std::size_t index) const override;
    std::optional<std::size_t> IndexOf(TListNumber list, TEntryId id) const override;
    NativeString EntryPath(TListNumber list, TEntryId id) const override;
    std::uint64_t EntrySize(TListNumber list, TEntryId id) const override;
    bool IsSelected(TListNumber list, TEntryId id) const override;
    std::size_t SelectedCount(TListNumber list) const override;
    std::optional<TEntryId> FindFile(TListNumber list, const NativeString& path) const override;
    void RemoveFile(TListNumber list, TEntryId id) override;
    void AddFile(TListNumber list, const NativeString& path) override;
    void AddFileLike(TListNumber list, const NativeString& path, TListNumber likeList, TEntryId like) override;
    platform::TSeenFile EntrySeen(TListNumber list, TEntryId id) const override;
    platform::TSeenFile CounterpartSeen(TListNumber list, TEntryId id) const override;

private:
    TFileListModel& Model(TListNumber list) const;
    TEntryId IdOfRow(TListNumber list, int row) const;
    int RowOf(TListNumber list, TEntryId id) const; // -1 once the entry has left

    std::array<TFileList*, kListCount> lists_;
};
