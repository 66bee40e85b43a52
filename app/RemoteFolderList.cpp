#include "app/RemoteFolderList.h"

#include "app/FileTexts.h"
#include "app/PathText.h"
#include "engine/FolderAccess.h"
#include "engine/RemoteRoot.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "platform/Thread.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QPromise>

#include <algorithm>
#include <thread>

namespace {

// Language texts of the remote views.
constexpr int kTextListing = 920;     // the folder on %s is being read
constexpr int kTextListFailed = 921;  // the folder on %s cannot be listed: %s
constexpr int kTextFolderType = 754;
constexpr int kTextNoThread = 940;    // why the listing cannot run
constexpr int kTitles[] = {750, 751, 753, 752}; // name, size, type, modified

enum TColumn { colName = 0, colSize, colType, colTime, colCount };

QString Text(int n) { return QString::fromStdString(LangText(n)); }

QString HostOf(const platform::NativeString& root) {
    const std::optional<TRemoteRoot> parsed = ParseRemoteRoot(root);
    return parsed ? QString::fromStdString(parsed->Destination()) : PathText(root);
}

// Seconds since 1970 of a file time (100 ns since 1601).
qint64 UnixSeconds(platform::TFileTime t) { return t / 10'000'000 - 11'644'473'600LL; }

} // namespace

TRemoteFolderRows ListRemoteFolder(const platform::NativeString& root, bool hidden) {
    TRemoteFolderRows out;
    std::string reason;
    const std::shared_ptr<trees::TTreeAccess> tree = trees::TreeAccessFor(root, reason);
    if (!tree) {
        out.Failure = reason.empty() ? platform::ErrorText(EIO) : reason;
        return out;
    }
    std::unique_ptr<trees::TTreeScan> scan =
        tree->StartScan(platform::WithTrailingSep(root), trees::TWalkScope{false, hidden}, nullptr);
    std::unique_ptr<trees::TFolderAccess> folder = scan->OpenRoot(false);
    std::vector<platform::TDirEntry> entries;
    int error = 0;
    if (!folder->List(entries, &error)) {
        const int why = error != 0 ? error : folder->Error();
        out.Failure = !folder->Reason().empty() ? folder->Reason() : platform::ErrorText(why != 0 ? why : EIO);
        return out;
    }
    for (const platform::TDirEntry& e : entries) {
        if (e.Hidden && !hidden) continue;
        TRemoteFolderRows::TRow row{e.Name, e.Kind == platform::TEntryKind::Directory};
        platform::TFindData fd;
        if (folder->LookupError(e.Name.c_str(), fd) == 0) {
            row.Known = true;
            row.Size = fd.Size;
            row.WriteTime = fd.WriteTime;
        }
        out.Rows.push_back(std::move(row));
    }
    return out;
}

TRemoteFolderModel::TRemoteFolderModel(QObject* parent) : QStandardItemModel(0, colCount, parent) {
    setSortRole(Qt::UserRole);
    ApplyLanguageTexts();
}

void TRemoteFolderModel::ApplyLanguageTexts() {
    for (int column = colName; column < colCount; ++column)
        setHeaderData(column, Qt::Horizontal, Text(kTitles[column]));
    if (loading_) ShowNote(QString::fromStdString(FormatText(LangText(kTextListing), {HostOf(root_).toStdString()})));
}

void TRemoteFolderModel::Load(const platform::NativeString& root, bool hidden) {
    if (watcher_ != nullptr) {
        watcher_->disconnect(this);
        watcher_->deleteLater();
    }
    root_ = root;
    hidden_ = hidden;
    loading_ = true;
    ShowNote(QString::fromStdString(FormatText(LangText(kTextListing), {HostOf(root).toStdString()})));
    QPromise<TRemoteFolderRows> promise;
    watcher_ = new QFutureWatcher<TRemoteFolderRows>(this);
    connect(watcher_, &QFutureWatcherBase::finished, this, [this, watcher = watcher_] {
        if (watcher != watcher_) return;
        loading_ = false;
        const QFuture<TRemoteFolderRows> future = watcher->future();
        if (future.resultCount() > 0) Show(future.result());
        emit Loaded();
    });
    watcher_->setFuture(promise.future());
    // The connection may take a while, or wait for an answer in the password dialog: the window
    // goes on meanwhile. The thread holds nothing of the window.
    auto shared = std::make_shared<QPromise<TRemoteFolderRows>>(std::move(promise));
    std::thread thread;
    if (platform::StartThread(thread, [shared, root, hidden] {
            shared->start();
            TRemoteFolderRows rows;
            try {
                rows = ListRemoteFolder(root, hidden);
            } catch (const std::exception& e) {
                rows.Failure = e.what();
            }
            shared->addResult(std::move(rows));
            shared->finish();
        })) {
        thread.detach();
        return;
    }
    // The listing cannot wait here (the connection may ask the window for a password).
    TRemoteFolderRows rows;
    rows.Failure = LangText(kTextNoThread);
    shared->start();
    shared->addResult(std::move(rows));
    shared->finish();
}

void TRemoteFolderModel::ShowNote(const QString& text) {
    removeRows(0, rowCount());
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setData(QString(), Qt::UserRole);
    appendRow(item);
}

void TRemoteFolderModel::Show(const TRemoteFolderRows& rows) {
    removeRows(0, rowCount());
    if (!rows.Failure.empty()) {
        ShowNote(QString::fromStdString(
            FormatText(LangText(kTextListFailed), {HostOf(root_).toStdString(), rows.Failure})));
        return;
    }
    const QMimeDatabase types;
    for (const TRemoteFolderRows::TRow& row : rows.Rows) {
        const QString name = PathText(row.Name);
        QList<QStandardItem*> cells;
        auto* nameItem = new QStandardItem(name);
        // Folders first, then by name, as the local view sorts.
        nameItem->setData(QString(row.Folder ? QStringLiteral("0") : QStringLiteral("1")) + name, Qt::UserRole);
        cells.append(nameItem);
        auto* sizeItem = new QStandardItem(row.Folder || !row.Known ? QString()
                                                                    : FileSizeText(static_cast<qint64>(row.Size)));
        sizeItem->setData(static_cast<qulonglong>(row.Folder ? 0 : row.Size), Qt::UserRole);
        sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cells.append(sizeItem);
        const QString type =
            row.Folder ? Text(kTextFolderType) : types.mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment();
        auto* typeItem = new QStandardItem(type);
        typeItem->setData(type, Qt::UserRole);
        cells.append(typeItem);
        const QDateTime when = QDateTime::fromSecsSinceEpoch(UnixSeconds(row.WriteTime));
        auto* timeItem = new QStandardItem(row.Known ? FileTimeText(when) : QString());
        timeItem->setData(row.Known ? UnixSeconds(row.WriteTime) : 0, Qt::UserRole);
        cells.append(timeItem);
        for (QStandardItem* cell : cells) cell->setEditable(false);
        appendRow(cells);
    }
}

QModelIndex TRemoteRootModel::SetRoot(const platform::NativeString& root) {
    root_ = root;
    clear();
    auto* item = new QStandardItem(PathText(root));
    item->setEditable(false);
    item->setToolTip(PathText(root));
    appendRow(item);
    return item->index();
}
