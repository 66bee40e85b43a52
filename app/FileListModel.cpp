#include "app/FileListModel.h"

#include "engine/RemoteRoot.h"

#include "app/FileTexts.h"
#include "app/PathText.h"
#include "platform/FileSystem.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <type_traits>
#include <bit>
#include <cstring>

namespace {

constexpr TFileListModel::TEntryId kHole = 0xFFFFFFFFu;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::size_t kMinHolesToCompact = 1024;

// The code units of native names: bytes on Linux, UTF-16 units on Windows.
using TUnit = std::make_unsigned_t<platform::NativeChar>;
constexpr std::size_t kUnitsPerKey = sizeof(std::uint64_t) / sizeof(TUnit);

TUnit Fold(TUnit c) { return c >= 'A' && c <= 'Z' ? static_cast<TUnit>(c + 32) : c; }

// Letters of the ASCII range without regard to case, other bytes by their value.
int CompareFolded(platform::NativeStringView a, platform::NativeStringView b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const TUnit ca = Fold(static_cast<TUnit>(a[i]));
        const TUnit cb = Fold(static_cast<TUnit>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Eight bytes of folded code units from `offset`, packed so that comparing the numbers compares
// the units.
std::uint64_t FoldedPrefix(platform::NativeStringView s, std::size_t offset) {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < kUnitsPerKey; ++i) {
        const std::size_t at = offset + i;
        const TUnit c = at < s.size() ? Fold(static_cast<TUnit>(s[at])) : 0;
        k = (k << (8 * sizeof(TUnit))) | c;
    }
    return k;
}

std::uint64_t Ordered(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

} // namespace

TFileDetails DetailsOf(const platform::TFindData& found) {
    return {static_cast<std::int64_t>(found.Size), found.WriteTime / 10000000 - kSecondsFrom1601To1970, true,
            found.WriteTime, found.Device, found.Inode};
}

TFileDetails DetailsOfFile(const NativeString& path) {
    // A file on another machine has no path here: nothing is looked up in its place.
    if (IsRemoteRoot(path)) return {};
    platform::TFindData fd;
    return platform::FindFile(path, fd) ? DetailsOf(fd) : TFileDetails{};
}

// --- Row index ------------------------------------------------------------------------------

void TFileListModel::TRowIndex::Reset(std::size_t places) {
    tree_.assign(places + 1, 0);
    for (std::size_t i = 1; i <= places; ++i) tree_[i] = static_cast<std::uint32_t>(i & (~i + 1));
}

void TFileListModel::TRowIndex::Append(bool allLive) {
    if (tree_.empty()) tree_.push_back(0);
    const std::size_t i = tree_.size();
    const std::size_t low = i & (~i + 1);
    // Node i counts the places (i - low, i]; with no hole that is all `low` of them.
    tree_.push_back(static_cast<std::uint32_t>(allLive ? low : 1 + LiveBefore(i - 1) - LiveBefore(i - low)));
}

void TFileListModel::TRowIndex::Kill(std::size_t place) {
    for (std::size_t i = place + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
}

std::size_t TFileListModel::TRowIndex::LiveBefore(std::size_t place) const {
    std::size_t sum = 0;
    for (std::size_t i = place; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
}

std::size_t TFileListModel::TRowIndex::PlaceOfRow(std::size_t row) const {
    const std::size_t n = tree_.empty() ? 0 : tree_.size() - 1;
    std::size_t pos = 0;
    std::size_t rest = row + 1;
    for (std::size_t step = std::bit_floor(std::max<std::size_t>(n, 1)); step > 0; step >>= 1) {
        if (pos + step <= n && tree_[pos + step] < rest) {
            pos += step;
            rest -= tree_[pos];
        }
    }
    return pos;
}

// --- Path index -----------------------------------------------------------------------------

void TFileListModel::TPathIndex::Insert(TEntryId id, std::size_t hash) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const auto tag = static_cast<std::uint32_t>(hash);
    std::size_t i = tag & mask_;
    while (slots_[i].Id != kEmpty) i = (i + 1) & mask_;
    slots_[i] = {id, tag};
    ++count_;
}

void TFileListModel::TPathIndex::Erase(TEntryId id, std::size_t hash) {
    if (slots_.empty()) return;
    std::size_t i = static_cast<std::uint32_t>(hash) & mask_;
    while (slots_[i].Id != id) {
        if (slots_[i].Id == kEmpty) return;
        i = (i + 1) & mask_;
    }
    // Backward shift: later slots of the run that may live here move up, so that no lookup
    // stops at the gap.
    for (std::size_t j = (i + 1) & mask_; slots_[j].Id != kEmpty; j = (j + 1) & mask_) {
        const std::size_t home = slots_[j].Tag & mask_;
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (between) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = {};
    --count_;
}

void TFileListModel::TPathIndex::Grow() {
    std::vector<TSlot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), TSlot{});
    mask_ = slots_.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.Id == kEmpty) continue;
        std::size_t i = slot.Tag & mask_;
        while (slots_[i].Id != kEmpty) i = (i + 1) & mask_;
        slots_[i] = slot;
    }
}

void TFileListModel::TPathIndex::Clear() {
    std::vector<TSlot>().swap(slots_);
    mask_ = 0;
    count_ = 0;
}

// --- Model ----------------------------------------------------------------------------------

TFileListModel::TFileListModel(QObject* parent)
    : QAbstractTableModel(parent) {}

TFileListModel::~TFileListModel() = default;

void TFileListModel::SetRoot(NativeString root) {
    root_ = std::move(root);
    if (live_ > 0) emit dataChanged(index(0, colFolder), index(live_ - 1, colFolder));
}

platform::NativeStringView TFileListModel::KeyOf(const NativeString& path) {
    platform::NativeStringView key(path);
    if (key.size() > 1 && key.back() == platform::kPathSep) key.remove_suffix(1);
    return key;
}

TFileListModel::TEntryId TFileListModel::IdAt(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return order_[holes_ == 0 ? r : rows_.PlaceOfRow(r)];
}

int TFileListModel::RowOf(TEntryId id) const {
    if (!IsLive(id)) return kNone;
    const std::size_t place = PlaceOf(id);
    return static_cast<int>(holes_ == 0 ? place : rows_.LiveBefore(place));
}

TFileListModel::TEntryId TFileListModel::Lookup(platform::NativeStringView key, std::size_t hash) const {
    return index_.Find(hash, [&](TEntryId id) { return KeyOf(id) == key; });
}

int TFileListModel::FindFile(const NativeString& path) const {
    const platform::NativeStringView key = KeyOf(path);
    const TEntryId id = Lookup(key, std::hash<platform::NativeStringView>{}(key));
    return id == TPathIndex::kEmpty ? kNone : RowOf(id);
}

TFileListModel::TEntryId TFileListModel::Store(NativeString&& path, const TFileDetails& details,
                                               std::size_t hash) {
    TEntryId id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = static_cast<TEntryId>(entries_.size());
        entries_.emplace_back();
        place_.push_back(0);
        serial_.push_back(0);
    }
    TFileEntry& e = entries_[id];
    e.Path = std::move(path);
    e.Details = details;
    e.Hash = hash;
    const auto sep = e.Path.find_last_of(platform::kPathSep);
    e.NameStart = static_cast<std::uint32_t>(sep == NativeString::npos ? 0 : sep + 1);
    e.Selected = false;
    e.Live = true;
    serial_[id] = addedSerial_++;
    index_.Insert(id, hash);
    return id;
}

void TFileListModel::AppendPlace(TEntryId id) {
    place_[id] = static_cast<std::uint32_t>(order_.size());
    order_.push_back(id);
    rows_.Append(holes_ == 0);
    if (sortColumn_ < 0) sortedPlaces_ = order_.size();
}

bool TFileListModel::AddFile(const NativeString& path) {
    if (FindFile(path) != kNone) return false;
    return AddFile(path, DetailsOfFile(path));
}

bool TFileListModel::AddFile(const NativeString& path, const TFileDetails& details) {
    TNewFileEntry one{path, details};
    if (Append(std::span(&one, 1)) == 0) return false;
    if (sortColumn_ >= 0 && !mergeQueued_) {
        // Single additions come from file actions, often many in a row: they are merged in
        // together when control returns to the event loop.
        mergeQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            mergeQueued_ = false;
            MergePending();
        });
    }
    return true;
}

std::size_t TFileListModel::AddFiles(std::span<TNewFileEntry> files) {
    const std::size_t added = Append(files);
    MergePending();
    return added;
}

std::size_t TFileListModel::Append(std::span<TNewFileEntry> files) {
    std::vector<TEntryId> added;
    added.reserve(files.size());
    for (TNewFileEntry& f : files) {
        const platform::NativeStringView key = KeyOf(f.Path);
        const std::size_t hash = std::hash<platform::NativeStringView>{}(key);
        if (Lookup(key, hash) != TPathIndex::kEmpty) continue;
        added.push_back(Store(std::move(f.Path), f.Details, hash));
    }
    if (added.empty()) return 0;
    beginInsertRows({}, live_, live_ + static_cast<int>(added.size()) - 1);
    for (const TEntryId id : added) AppendPlace(id);
    live_ += static_cast<int>(added.size());
    endInsertRows();
    for (const TEntryId id : added)
        if (OnAddItem && IsLive(id)) OnAddItem(*this, entries_[id]);
    return added.size();
}

bool TFileListModel::RemoveFile(const NativeString& path) {
    const int row = FindFile(path);
    if (row == kNone) return false;
    Delete(row);
    return true;
}

void TFileListModel::Delete(int row) {
    const TEntryId id = IdAt(row);
    if (entries_[id].Selected) {
        RaiseSelect(id, false);
        emit SelectionChanged();
    }
    if (OnDeletion && IsLive(id)) OnDeletion(*this, entries_[id]);
    const int now = RowOf(id); // the handlers may have changed the list
    if (now == kNone) return;
    beginRemoveRows({}, now, now);
    Forget(id);
    endRemoveRows();
    if (holes_ >= kMinHolesToCompact && holes_ > static_cast<std::size_t>(live_)) Compact();
}

void TFileListModel::Forget(TEntryId id) {
    TFileEntry& e = entries_[id];
    if (e.Selected) RaiseSelect(id, false);
    index_.Erase(id, e.Hash);
    const std::size_t place = PlaceOf(id);
    order_[place] = kHole;
    rows_.Kill(place);
    ++holes_;
    --live_;
    e = TFileEntry();
    freeIds_.push_back(id);
}

void TFileListModel::Clear() {
    if (live_ == 0) return;
    const std::vector<TEntryId> ids = [this] {
        std::vector<TEntryId> v;
        v.reserve(static_cast<std::size_t>(live_));
        for (const TEntryId id : order_)
            if (id != kHole) v.push_back(id);
        return v;
    }();
    bool deselected = false;
    for (const TEntryId id : ids) {
        if (!IsLive(id)) continue;
        if (entries_[id].Selected) {
            RaiseSelect(id, false);
            deselected = true;
        }
        if (OnDeletion && IsLive(id)) OnDeletion(*this, entries_[id]);
    }
    if (deselected) emit SelectionChanged();
    beginResetModel();
    entries_.clear();
    std::vector<TEntryId>().swap(freeIds_);
    std::vector<TEntryId>().swap(order_);
    std::vector<std::uint32_t>().swap(place_);
    placesStale_ = false;
    std::vector<std::uint64_t>().swap(serial_);
    std::vector<TEntryId>().swap(selected_);
    index_.Clear();
    rows_.Reset(0);
    holes_ = 0;
    live_ = 0;
    sortedPlaces_ = 0;
    endResetModel();
}

void TFileListModel::RenumberPlaces() const {
    for (std::size_t place = 0; place < order_.size(); ++place)
        if (order_[place] != kHole) place_[order_[place]] = static_cast<std::uint32_t>(place);
    placesStale_ = false;
}

void TFileListModel::Compact() {
    if (holes_ == 0) return;
    std::size_t out = 0;
    std::size_t sorted = 0;
    for (std::size_t place = 0; place < order_.size(); ++place) {
        const TEntryId id = order_[place];
        if (id == kHole) continue;
        if (place < sortedPlaces_) ++sorted;
        place_[id] = static_cast<std::uint32_t>(out);
        order_[out++] = id;
    }
    order_.resize(out);
    order_.shrink_to_fit();
    sortedPlaces_ = sorted;
    rows_.Reset(out);
    holes_ = 0;
    placesStale_ = false;
}

// --- Selection ------------------------------------------------------------------------------

void TFileListModel::RaiseSelect(TEntryId id, bool selected) {
    TFileEntry& e = entries_[id];
    e.Selected = selected;
    if (selected) {
        e.SelIndex = static_cast<std::uint32_t>(selected_.size());
        selected_.push_back(id);
    } else {
        const TEntryId last = selected_.back();
        selected_[e.SelIndex] = last;
        entries_[last].SelIndex = e.SelIndex;
        selected_.pop_back();
    }
    if (OnSelectItem) OnSelectItem(*this, e, selected);
}

void TFileListModel::SetSelected(int row, bool selected) {
    const TEntryId id = IdAt(row);
    if (entries_[id].Selected == selected) return;
    RaiseSelect(id, selected);
    emit SelectionChanged();
}

void TFileListModel::SelectRange(int first, int last, bool only) {
    if (first > last) std::swap(first, last);
    first = std::max(first, 0);
    last = std::min(last, live_ - 1);
    bool changed = false;
    if (only) {
        const std::vector<TEntryId> was = selected_;
        for (const TEntryId id : was) {
            const int row = RowOf(id);
            if (row >= first && row <= last) continue;
            RaiseSelect(id, false);
            changed = true;
        }
    }
    if (first <= last) {
        std::size_t place = holes_ == 0 ? static_cast<std::size_t>(first) : rows_.PlaceOfRow(static_cast<std::size_t>(first));
        for (int row = first; row <= last; ++row, ++place) {
            while (order_[place] == kHole) ++place;
            const TEntryId id = order_[place];
            if (entries_[id].Selected) continue;
            RaiseSelect(id, true);
            changed = true;
        }
    }
    if (changed) emit SelectionChanged();
}

void TFileListModel::ClearSelection() {
    if (selected_.empty()) return;
    const std::vector<TEntryId> was = selected_;
    for (const TEntryId id : was) RaiseSelect(id, false);
    emit SelectionChanged();
}

std::vector<int> TFileListModel::SelectedRows() const {
    std::vector<int> rows;
    rows.reserve(selected_.size());
    for (const TEntryId id : selected_) rows.push_back(RowOf(id));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// --- Sorting --------------------------------------------------------------------------------

bool TFileListModel::Less(TEntryId a, TEntryId b) const {
    if (sortOrder_ == Qt::DescendingOrder) std::swap(a, b);
    const TFileEntry& x = entries_[a];
    const TFileEntry& y = entries_[b];
    const platform::NativeStringView nx = platform::NativeStringView(x.Path).substr(x.NameStart);
    const platform::NativeStringView ny = platform::NativeStringView(y.Path).substr(y.NameStart);
    auto byName = [&]() -> int {
        if (const int c = CompareFolded(nx, ny)) return c;
        return nx.compare(ny);
    };
    int c = 0;
    switch (sortColumn_) {
    case colName: c = byName(); break;
    case colFolder: {
        const platform::NativeStringView fx = platform::NativeStringView(x.Path).substr(0, x.NameStart);
        const platform::NativeStringView fy = platform::NativeStringView(y.Path).substr(0, y.NameStart);
        c = CompareFolded(fx, fy);
        if (c == 0) c = fx.compare(fy);
        if (c == 0) c = byName();
        break;
    }
    case colSize:
        c = x.Details.Size == y.Details.Size ? byName() : (x.Details.Size < y.Details.Size ? -1 : 1);
        break;
    case colTime:
        c = x.Details.Time == y.Details.Time ? byName() : (x.Details.Time < y.Details.Time ? -1 : 1);
        break;
    default: break;
    }
    if (c == 0) c = x.Path.compare(y.Path);
    if (c == 0) return serial_[a] < serial_[b];
    return c < 0;
}

void TFileListModel::SortPlaces(std::vector<TEntryId>& ids) const {
    // Most comparisons are settled by sixteen bytes of the key kept beside the id, without
    // touching the entries.
    struct TItem {
        std::uint64_t K1, K2;
        TEntryId Id;
    };
    std::vector<TItem> items;
    items.reserve(ids.size());
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    for (const TEntryId id : ids) {
        const TFileEntry& e = entries_[id];
        const platform::NativeStringView name = platform::NativeStringView(e.Path).substr(e.NameStart);
        TItem it{0, 0, id};
        switch (sortColumn_) {
        case colName: it = {FoldedPrefix(name, 0), FoldedPrefix(name, kUnitsPerKey), id}; break;
        case colFolder: {
            const platform::NativeStringView folder = platform::NativeStringView(e.Path).substr(0, e.NameStart);
            it = {FoldedPrefix(folder, 0), FoldedPrefix(folder, kUnitsPerKey), id};
            break;
        }
        case colSize: it = {Ordered(e.Details.Size), FoldedPrefix(name, 0), id}; break;
        case colTime: it = {Ordered(e.Details.Time), FoldedPrefix(name, 0), id}; break;
        default: it = {serial_[id], 0, id}; break;
        }
        if (descending) {
            it.K1 = ~it.K1;
            it.K2 = ~it.K2;
        }
        items.push_back(it);
    }
    const bool prefixDecides = sortColumn_ < 0;
    std::sort(items.begin(), items.end(), [&](const TItem& a, const TItem& b) {
        if (a.K1 != b.K1) return a.K1 < b.K1;
        if (a.K2 != b.K2) return a.K2 < b.K2;
        return !prefixDecides && Less(a.Id, b.Id);
    });
    for (std::size_t i = 0; i < items.size(); ++i) ids[i] = items[i].Id;
}

void TFileListModel::sort(int column, Qt::SortOrder order) {
    if (column >= kColumnCount) return;
    emit layoutAboutToBeChanged();
    sortColumn_ = column < 0 ? -1 : column;
    sortOrder_ = column < 0 ? Qt::AscendingOrder : order;
    Compact();
    SortPlaces(order_);
    RenumberPlaces();
    sortedPlaces_ = order_.size();
    emit layoutChanged();
}

void TFileListModel::MergePending() {
    if (sortColumn_ < 0 || sortedPlaces_ >= order_.size()) return;
    emit layoutAboutToBeChanged();
    Compact();
    std::vector<TEntryId> tail(order_.begin() + static_cast<std::ptrdiff_t>(sortedPlaces_), order_.end());
    SortPlaces(tail);
    // Each new entry goes where a binary search of the sorted part puts it; the sorted part is
    // then copied in runs between them.
    std::vector<TEntryId> merged;
    merged.reserve(order_.size());
    const auto sortedEnd = order_.begin() + static_cast<std::ptrdiff_t>(sortedPlaces_);
    auto from = order_.begin();
    const auto less = [this](TEntryId a, TEntryId b) { return Less(a, b); };
    for (const TEntryId id : tail) {
        const auto at = std::upper_bound(from, sortedEnd, id, less);
        merged.insert(merged.end(), from, at);
        merged.push_back(id);
        from = at;
    }
    merged.insert(merged.end(), from, sortedEnd);
    order_.swap(merged);
    placesStale_ = true;
    rows_.Reset(order_.size());
    sortedPlaces_ = order_.size();
    emit layoutChanged();
}

// --- Item model -----------------------------------------------------------------------------

int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : live_; }

int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString TFileListModel::NameText(const TFileEntry& e) const {
    return PathText(platform::NativeStringView(e.Path).substr(e.NameStart));
}

QString TFileListModel::FolderText(const TFileEntry& e) const {
    const platform::NativeStringView folder = platform::NativeStringView(e.Path).substr(0, e.NameStart);
    if (!root_.empty() && folder.starts_with(root_)) return PathText(folder.substr(root_.size()));
    return PathText(folder);
}

QString TFileListModel::SizeText(const TFileEntry& e) { return FileSizeText(e.Details.Size); }

QString TFileListModel::TimeText(const TFileEntry& e) {
    if (e.Details.Time == TFileDetails::kUnknownTime) return {};
    return FileTimeText(QDateTime::fromSecsSinceEpoch(e.Details.Time));
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= live_) return {};
    const TFileEntry& e = Entry(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case colName: return NameText(e);
        case colFolder: return FolderText(e);
        case colSize: return SizeText(e);
        case colTime: return TimeText(e);
        default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == colSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void TFileListModel::SetColumnTitles(const std::array<QString, kColumnCount>& titles) {
    titles_ = titles;
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return titles_[static_cast<std::size_t>(section)];
    if (role == Qt::TextAlignmentRole && section == colSize) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}
