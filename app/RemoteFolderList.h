// The views of a side whose root lies on another machine: the folder tree shows the root as a
// single entry, and the Browser tab lists the remote folder, read through the tree access on a
// thread of its own (a connection may take a while, or wait for a password).
#pragma once

#include "platform/FileSystem.h"
#include "platform/NativeString.h"

#include <QFutureWatcher>
#include <QStandardItemModel>

#include <string>
#include <vector>

// What the listing of a remote folder found: its entries, or why there are none.
struct TRemoteFolderRows {
    struct TRow {
        platform::NativeString Name;
        bool Folder = false;
        bool Known = false; // a lookup saw the entry: Size and WriteTime hold
        std::uint64_t Size = 0;
        platform::TFileTime WriteTime = 0;
    };
    std::vector<TRow> Rows;
    std::string Failure; // empty when listed; else why not, in English
};

// Lists the folder at `root` (a remote root as typed) through trees::TreeAccessFor: the root's
// own entries, hidden ones only with `hidden`. Blocks until the connection answers.
TRemoteFolderRows ListRemoteFolder(const platform::NativeString& root, bool hidden);

// The Browser's model of a remote folder: the columns of the local view (name, size, type,
// modified), filled when the listing arrives; until then and on failure, one row that says so.
class TRemoteFolderModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit TRemoteFolderModel(QObject* parent = nullptr);

    // Lists `root` anew (on a thread; the rows follow). An earlier listing still running is
    // left to end on its own and its answer dropped.
    void Load(const platform::NativeString& root, bool hidden);
    const platform::NativeString& Root() const { return root_; }
    // True while the listing of Root runs.
    bool Loading() const { return loading_; }
    void ApplyLanguageTexts();

signals:
    // The listing of Root has arrived (or failed) and its rows are in.
    void Loaded();

private:
    void Show(const TRemoteFolderRows& rows);
    void ShowNote(const QString& text);

    platform::NativeString root_;
    QFutureWatcher<TRemoteFolderRows>* watcher_ = nullptr;
    bool loading_ = false;
    bool hidden_ = false;
};

// The folder tree's model for a remote root: the root as its single entry.
class TRemoteRootModel : public QStandardItemModel {
public:
    explicit TRemoteRootModel(QObject* parent = nullptr) : QStandardItemModel(parent) {}
    // Shows `root` as the only entry; its index.
    QModelIndex SetRoot(const platform::NativeString& root);
    const platform::NativeString& Root() const { return root_; }

private:
    platform::NativeString root_;
};
