#include "cli/ResultLists.h"

#include "engine/RemoteRoot.h"
#include "platform/FileSystem.h"

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::int64_t UnixSeconds(platform::TFileTime t) {
    const std::int64_t s = t / kTicksPerSecond - (t % kTicksPerSecond < 0 ? 1 : 0);
    return s - kSecondsFrom1601To1970;
}

} // namespace

void TCliResultLists::Append(TListNumber list, const NativeString& path) {
    if (keep_[list]) Push(lists_[list], TEntry{path, {}, true});
}

void TCliResultLists::Append(TListNumber list, const NativeString& path, const TFoundFile& found) {
    if (!keep_[list]) return;
    TEntry entry{path, TDetails{found.Size, UnixSeconds(found.WriteTime), true}, true, true,
                 found.WriteTime, found.Device, found.Inode};
    if (const TFoundFile* c = found.Counterpart)
        entry.Counterpart = {platform::TSeenFile::TKind::File, c->Size, c->WriteTime, c->Device, c->Inode};
    Push(lists_[list], std::move(entry));
}

void TCliResultLists::Index(const TList& l) {
    if (l.Indexed) return;
    l.ByPath.reserve(l.Live);
    for (std::size_t id = 0; id < l.Slots.size(); ++id)
        if (l.Slots[id].Live) l.ByPath.emplace(l.Slots[id].Path, id);
    l.Indexed = true;
}

void TCliResultLists::Push(TList& l, TEntry entry) {
    const TEntryId id = l.Slots.size();
    if (l.Indexed) l.ByPath.emplace(entry.Path, id);
    l.Slots.push_back(std::move(entry));
    // The new node i counts the slots (i - lowbit(i), i]: itself and the nodes i-1, i-2, i-4, ...
    const std::size_t i = l.Slots.size();
    std::uint32_t count = 1;
    for (std::size_t step = 1; step < (i & (~i + 1)); step <<= 1) count += l.Tree[i - step - 1];
    l.Tree.push_back(count);
    ++l.Live;
}

void TCliResultLists::Update(TList& l, std::size_t slot, int delta) {
    for (std::size_t i = slot + 1; i <= l.Tree.size(); i += i & (~i + 1))
        l.Tree[i - 1] = static_cast<std::uint32_t>(static_cast<int>(l.Tree[i - 1]) + delta);
}

std::size_t TCliResultLists::LiveBefore(const TList& l, std::size_t slot) {
    std::size_t sum = 0;
    for (std::size_t i = slot; i > 0; i -= i & (~i + 1)) sum += l.Tree[i - 1];
    return sum;
}

const TCliResultLists::TEntry* TCliResultLists::Find(TListNumber list, TEntryId id) const {
    const TList& l = lists_[list];
    if (id >= l.Slots.size() || !l.Slots[id].Live) return nullptr;
    return &l.Slots[id];
}

std::size_t TCliResultLists::EntryCount(TListNumber list) const { return lists_[list].Live; }

TEntryId TCliResultLists::EntryAt(TListNumber list, std::size_t index) const {
    // Descends the tree to the slot with `index` live slots before it.
    const TList& l = lists_[list];
    std::size_t pos = 0, rest = index, mask = 1;
    while (mask * 2 <= l.Tree.size()) mask *= 2;
    for (; mask != 0; mask /= 2) {
        const std::size_t next = pos + mask;
        if (next <= l.Tree.size() && l.Tree[next - 1] <= rest) {
            pos = next;
            rest -= l.Tree[next - 1];
        }
    }
    return pos; // the slot after the `pos` ones counted
}

std::optional<std::size_t> TCliResultLists::IndexOf(TListNumber list, TEntryId id) const {
    if (!Find(list, id)) return std::nullopt;
    return LiveBefore(lists_[list], id);
}

NativeString TCliResultLists::EntryPath(TListNumber list, TEntryId id) const {
    const TEntry* e = Find(list, id);
    return e ? e->Path : NativeString();
}

std::uint64_t TCliResultLists::EntrySize(TListNumber list, TEntryId id) const { return Details(list, id).Size; }

TCliResultLists::TDetails TCliResultLists::Details(TListNumber list, TEntryId id) const {
    const TEntry* e = Find(list, id);
    if (!e) return {};
    if (!e->Details.Known) {
        // As the scan saw it: a link to a file counts as the file it names. A file that has gone
        // since counts with size 0 and time 0.
        // A file on another machine is never looked up here: its details came with it, or it
        // counts as gone.
        platform::TFindData fd;
        if (!IsRemoteRoot(e->Path) && platform::FindFile(e->Path, fd))
            e->Details = TDetails{fd.Size, UnixSeconds(fd.WriteTime), true};
        e->Details.Known = true;
    }
    return e->Details;
}

std::optional<TEntryId> TCliResultLists::FindFile(TListNumber list, const NativeString& path) const {
    const TList& l = lists_[list];
    Index(l);
    const auto it = l.ByPath.find(path);
    if (it == l.ByPath.end()) return std::nullopt;
    return it->second;
}

void TCliResultLists::RemoveFile(TListNumber list, TEntryId id) {
    TList& l = lists_[list];
    if (!Find(list, id)) return;
    TEntry& e = l.Slots[id];
    e.Live = false;
    if (l.Indexed) l.ByPath.erase(e.Path);
    NativeString().swap(e.Path);
    Update(l, id, -1);
    --l.Live;
}

void TCliResultLists::AddFile(TListNumber list, const NativeString& path) {
    if (FindFile(list, path)) return; // a path is listed once
    Push(lists_[list], TEntry{path, {}, true});
}

void TCliResultLists::AddFileLike(TListNumber list, const NativeString& path, TListNumber likeList, TEntryId like) {
    if (FindFile(list, path)) return;
    TEntry entry{path, {}, true};
    if (const TEntry* e = Find(likeList, like)) {
        entry.Details = Details(likeList, like);
        entry.Seen = e->Seen;
        entry.WriteTime = e->WriteTime;
        if (path == e->Path) { // the same file: its identity goes with it
            entry.Device = e->Device;
            entry.Inode = e->Inode;
        }
    }
    Push(lists_[list], std::move(entry));
}

platform::TSeenFile TCliResultLists::CounterpartSeen(TListNumber list, TEntryId id) const {
    const TEntry* e = Find(list, id);
    return e ? e->Counterpart : platform::TSeenFile{};
}

platform::TSeenFile TCliResultLists::EntrySeen(TListNumber list, TEntryId id) const {
    const TEntry* e = Find(list, id);
    if (!e || !e->Seen) return {};
    return {platform::TSeenFile::TKind::File, e->Details.Size, e->WriteTime, e->Device, e->Inode};
}
