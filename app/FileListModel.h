// TFileListModel: the entries of one result list by full path, with an index by path, the
// display order, sorting, the selection and the list events.
#pragma once

#include "platform/FileOps.h"
#include "platform/NativeString.h"

#include <QAbstractTableModel>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

using platform::NativeString;

// The file details a list shows beside the path, taken when the entry is added.
struct TFileDetails {
    static constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::min();
    std::int64_t Size = 0;              // bytes; also the amount the entry adds to its counters
    std::int64_t Time = kUnknownTime;   // last write, seconds since 1970 (UTC)
    // What the scan (or the lookup when the entry was added) saw of the file, for the check
    // before a file action replaces or deletes it: its exact time and its identity (0: unknown).
    bool Seen = false;
    std::int64_t WriteTime = 0; // as platform::TFindData::WriteTime
    std::uint64_t Device = 0, Inode = 0;
    platform::TSeenFile Counterpart{}; // a Newer entry's: the older file that a copy replaces
};

// The details of a file as the file system reports them now; a file that cannot be looked up
// has size 0 and an unknown time.
TFileDetails DetailsOfFile(const NativeString& path);
namespace platform {
struct TFindData;
}
TFileDetails DetailsOf(const platform::TFindData& found);

// One entry: the full path of a file and the details shown for it.
struct TFileEntry {
    NativeString Path;
    TFileDetails Details;
    std::size_t Hash = 0;          // of the path without a trailing separator
    std::uint32_t NameStart = 0;   // where the file name starts in Path
    std::uint32_t SelIndex = 0;    // place in the list of selected entries, when selected
    bool Selected = false;
    bool Live = false;             // false for a free slot
};

// An entry handed to AddFiles.
struct TNewFileEntry {
    NativeString Path;
    TFileDetails Details;
};

// Entries in blocks of a fixed size: growing never moves the entries already stored, so a list
// of a million entries grows without the pause of copying them all.
template <typename T, std::size_t BlockSize = 4096> class TBlockVector {
public:
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return blocks_[i / BlockSize][i % BlockSize]; }
    const T& operator[](std::size_t i) const { return blocks_[i / BlockSize][i % BlockSize]; }
    T& emplace_back() {
        if (size_ % BlockSize == 0) blocks_.push_back(std::make_unique<T[]>(BlockSize));
        return (*this)[size_++];
    }
    void clear() {
        std::vector<std::unique_ptr<T[]>>().swap(blocks_);
        size_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

class TFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colName = 0, colFolder, colSize, colTime, kColumnCount };
    using TEntryId = std::uint32_t;
    static constexpr int kNone = -1;

    explicit TFileListModel(QObject* parent = nullptr);
    ~TFileListModel() override;

    // The root the folder column is shown relative to (with a trailing separator).
    void SetRoot(NativeString root);
    const NativeString& Root() const { return root_; }

    // --- Entries in display order --------------------------------------------------------
    int Count() const { return live_; }
    const TFileEntry& Entry(int row) const { return entries_[IdAt(row)]; }
    // The full path of the entry at `row`.
    const NativeString& FileName(int row) const { return Entry(row).Path; }
    // The first row whose path equals `path`, a trailing separator disregarded; kNone when
    // there is none. Letter case counts, as on the file system.
    int FindFile(const NativeString& path) const;

    // Adds an entry for the file with its details looked up now. A path the list holds
    // already is not added again (false). Raises OnAddItem.
    bool AddFile(const NativeString& path);
    bool AddFile(const NativeString& path, const TFileDetails& details);
    // Adds several entries in one step for the view (their paths are moved from); OnAddItem
    // still comes once per entry. A sorted list merges them in at once. Returns how many were
    // added.
    std::size_t AddFiles(std::span<TNewFileEntry> files);
    // Deletes the entry found by FindFile, if any (true).
    bool RemoveFile(const NativeString& path);
    // Deletes the entry at `row`: OnSelectItem(false) first when it is selected, then
    // OnDeletion, then it leaves the list.
    void Delete(int row);
    // Deletes every entry, with the events of Delete for each.
    void Clear();

    // --- Selection -----------------------------------------------------------------------
    bool Selected(int row) const { return Entry(row).Selected; }
    int SelectedCount() const { return static_cast<int>(selected_.size()); }
    // Selects or unselects one entry; OnSelectItem follows when its state changes.
    void SetSelected(int row, bool selected);
    // Selects the rows from `first` to `last` (either order); with `only`, every other entry
    // is unselected first.
    void SelectRange(int first, int last, bool only);
    void SelectAll() { SelectRange(0, Count() - 1, false); }
    void ClearSelection();
    // The rows of the selected entries, in display order.
    std::vector<int> SelectedRows() const;

    // A lasting reference to the entry at a row, and the row it is at now (kNone once it has
    // left the list).
    struct TEntryRef {
        TEntryId Id = 0;
        std::uint64_t Serial = ~std::uint64_t{0};
    };
    TEntryRef RefAt(int row) const {
        const TEntryId id = IdAt(row);
        return {id, serial_[id]};
    }
    int RowOfRef(const TEntryRef& ref) const {
        return IsLive(ref.Id) && serial_[ref.Id] == ref.Serial ? RowOf(ref.Id) : kNone;
    }

    // The row of an entry, kNone once it has left the list.
    int RowOf(TEntryId id) const;
    TEntryId IdAt(int row) const;
    bool IsLive(TEntryId id) const { return id < entries_.size() && entries_[id].Live; }

    // --- Sorting -------------------------------------------------------------------------
    // Sorts by a column; entries added later are merged in at their place. A column of -1
    // gives back the order in which entries were added.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // --- Events: the list, the entry (and for selections, its new state) -------------------
    std::function<void(TFileListModel&, const TFileEntry&)> OnAddItem;
    std::function<void(TFileListModel&, const TFileEntry&)> OnDeletion;
    std::function<void(TFileListModel&, const TFileEntry&, bool)> OnSelectItem;

    // --- Item model for views --------------------------------------------------------------
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Column texts of an entry, as views show them.
    QString NameText(const TFileEntry& e) const;
    QString FolderText(const TFileEntry& e) const;
    static QString SizeText(const TFileEntry& e);
    static QString TimeText(const TFileEntry& e);

    // The column titles (language texts, set by the window).
    void SetColumnTitles(const std::array<QString, kColumnCount>& titles);

signals:
    // The selection changed (once per operation, not per entry).
    void SelectionChanged();

private:
    // The index by path: open addressing with linear probing over (id, hash) slots, so that a
    // lookup touches one slot and, when the hash matches, the entry.
    class TPathIndex {
    public:
        static constexpr TEntryId kEmpty = 0xFFFFFFFFu;
        // The id whose key `same` accepts among those stored with `hash`; kEmpty for none.
        template <typename TSame> TEntryId Find(std::size_t hash, const TSame& same) const {
            if (slots_.empty()) return kEmpty;
            const auto tag = static_cast<std::uint32_t>(hash);
            for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
                const TSlot& slot = slots_[i];
                if (slot.Id == kEmpty) return kEmpty;
                if (slot.Tag == tag && same(slot.Id)) return slot.Id;
            }
        }
        void Insert(TEntryId id, std::size_t hash);
        void Erase(TEntryId id, std::size_t hash);
        void Clear();

    private:
        struct TSlot {
            TEntryId Id = kEmpty;
            std::uint32_t Tag = 0; // the low half of the hash; it also picks the home slot
        };
        void Grow();
        std::vector<TSlot> slots_;
        std::size_t mask_ = 0;
        std::size_t count_ = 0;
    };

    // Rows are the live places of `order_`; a removed entry leaves a hole there until the
    // next compaction. The Fenwick tree counts live places, so rows and places convert in
    // logarithmic time.
    class TRowIndex {
    public:
        void Reset(std::size_t places);     // every place live
        void Append(bool allLive);          // one more live place; `allLive`: no hole before it
        void Kill(std::size_t place);       // the place becomes a hole
        std::size_t LiveBefore(std::size_t place) const; // live places before `place`
        std::size_t PlaceOfRow(std::size_t row) const;   // the place of the row-th live place
        std::size_t MemoryBytes() const { return tree_.capacity() * sizeof(std::uint32_t); }

    private:
        std::vector<std::uint32_t> tree_; // 1-based; tree_[0] unused
    };

    static platform::NativeStringView KeyOf(const NativeString& path);
    platform::NativeStringView KeyOf(TEntryId id) const { return KeyOf(entries_[id].Path); }
    // The live entry whose path has the key `key`, or TPathIndex::kEmpty.
    TEntryId Lookup(platform::NativeStringView key, std::size_t hash) const;
    TEntryId Store(NativeString&& path, const TFileDetails& details, std::size_t hash);
    std::size_t Append(std::span<TNewFileEntry> files);
    void AppendPlace(TEntryId id);
    void Forget(TEntryId id);
    void Compact();
    void RaiseSelect(TEntryId id, bool selected);
    bool Less(TEntryId a, TEntryId b) const;
    void SortPlaces(std::vector<TEntryId>& ids) const;
    void MergePending();
    // The place of an entry in order_; place_ is brought up to date first when a merge left it
    // behind (a merge reorders everything, and most merges come during a scan, when nobody asks).
    std::size_t PlaceOf(TEntryId id) const {
        if (placesStale_) RenumberPlaces();
        return place_[id];
    }
    void RenumberPlaces() const;

    NativeString root_;
    std::array<QString, kColumnCount> titles_;
    TBlockVector<TFileEntry> entries_;     // by id; free slots are reused
    std::vector<TEntryId> freeIds_;
    std::vector<TEntryId> order_;          // display order by place; kHole for a removed entry
    mutable std::vector<std::uint32_t> place_; // by id: the entry's place in order_
    mutable bool placesStale_ = false;
    TRowIndex rows_;
    std::size_t holes_ = 0;
    int live_ = 0;
    TPathIndex index_;
    std::vector<TEntryId> selected_;       // selected entries, in no particular order
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::uint64_t addedSerial_ = 0;        // the order of addition, for an unsorted list
    std::vector<std::uint64_t> serial_;    // by id
    std::size_t sortedPlaces_ = 0;         // the first places of order_ that are in sort order
    bool mergeQueued_ = false;
};
