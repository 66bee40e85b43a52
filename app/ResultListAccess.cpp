#include "app/ResultListAccess.h"

#include "app/FileList.h"
#include "app/FileListModel.h"

namespace {
// An entry's slot and the low half of the serial that slot had when the entry was stored: a
// slot used again later gives another identity.
TEntryId Pack(const TFileListModel::TEntryRef& ref) {
    return (static_cast<TEntryId>(ref.Serial & 0xFFFFFFFFu) << 32) | ref.Id;
}
} // namespace

TFileListModel& TWindowResultLists::Model(TListNumber list) const {
    return lists_[static_cast<std::size_t>(list)]->Model();
}

TEntryId TWindowResultLists::IdOfRow(TListNumber list, int row) const { return Pack(Model(list).RefAt(row)); }

int TWindowResultLists::RowOf(TListNumber list, TEntryId id) const {
    const TFileListModel& model = Model(list);
    const auto slot = static_cast<TFileListModel::TEntryId>(id & 0xFFFFFFFFu);
    if (!model.IsLive(slot)) return TFileListModel::kNone;
    const int row = model.RowOf(slot);
    return row != TFileListModel::kNone && Pack(model.RefAt(row)) == id ? row : TFileListModel::kNone;
}

std::size_t TWindowResultLists::EntryCount(TListNumber list) const {
    return static_cast<std::size_t>(Model(list).Count());
}

TEntryId TWindowResultLists::EntryAt(TListNumber list, std::size_t index) const {
    return IdOfRow(list, static_cast<int>(index));
}

std::optional<std::size_t> TWindowResultLists::IndexOf(TListNumber list, TEntryId id) const {
    const int row = RowOf(list, id);
    if (row == TFileListModel::kNone) return std::nullopt;
    return static_cast<std::size_t>(row);
}

NativeString TWindowResultLists::EntryPath(TListNumber list, TEntryId id) const {
    const int row = RowOf(list, id);
    return row == TFileListModel::kNone ? NativeString() : Model(list).FileName(row);
}

std::uint64_t TWindowResultLists::EntrySize(TListNumber list, TEntryId id) const {
    const int row = RowOf(list, id);
    if (row == TFileListModel::kNone) return 0;
    const std::int64_t size = Model(list).Entry(row).Details.Size;
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

bool TWindowResultLists::IsSelected(TListNumber list, TEntryId id) const {
    const int row = RowOf(list, id);
    return row != TFileListModel::kNone && Model(list).Selected(row);
}

std::size_t TWindowResultLists::SelectedCount(TListNumber list) const {
    return static_cast<std::size_t>(Model(list).SelectedCount());
}

std::optional<TEntryId> TWindowResultLists::FindFile(TListNumber list, const NativeString& path) const {
    const int row = Model(list).FindFile(path);
    if (row == TFileListModel::kNone) return std::nullopt;
    return IdOfRow(list, row);
}

void TWindowResultLists::RemoveFile(TListNumber list, TEntryId id) {
    const int row = RowOf(list, id);
    if (row != TFileListModel::kNone) Model(list).Delete(row);
}

void TWindowResultLists::AddFile(TListNumber list, const NativeString& path) { Model(list).AddFile(path); }

void TWindowResultLists::AddFileLike(TListNumber list, const NativeString& path, TListNumber likeList,
                                     TEntryId like) {
    const int row = RowOf(likeList, like);
    if (row == TFileListModel::kNone) {
        Model(list).AddFile(path);
        return;
    }
    const TFileEntry& entry = Model(likeList).Entry(row);
    TFileDetails details = entry.Details;
    if (path != entry.Path) details.Device = details.Inode = 0; // a copy: another file
    details.Counterpart = {}; // a Duplicates or Missing entry has none
    Model(list).AddFile(path, details);
}

platform::TSeenFile TWindowResultLists::CounterpartSeen(TListNumber list, TEntryId id) const {
    const int row = RowOf(list, id);
    return row == TFileListModel::kNone ? platform::TSeenFile{} : Model(list).Entry(row).Details.Counterpart;
}

platform::TSeenFile TWindowResultLists::EntrySeen(TListNumber list, TEntryId id) const {
    const int row = RowOf(list, id);
    if (row == TFileListModel::kNone) return {};
    const TFileDetails& d = Model(list).Entry(row).Details;
    if (!d.Seen) return {};
    return {platform::TSeenFile::TKind::File, static_cast<std::uint64_t>(d.Size), d.WriteTime, d.Device, d.Inode};
}
