#include "app/ShellControls.h"

#include "app/FileTexts.h"
#include "app/PathText.h"
#include "app/RemoteFolderList.h"
#include "controls/PopupClicks.h"
#include "engine/RemoteRoot.h"
#include "i18n/Global.h"
#include "platform/FileSystem.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <utility>

namespace {

bool IsFolder(const NativeString& path) {
    platform::TFindData fd;
    return !path.empty() && platform::FindFile(path, fd) && (fd.Attributes & platform::kAttrDirectory) != 0;
}

QDir::Filters FolderFilter(bool hidden) {
    QDir::Filters f = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (hidden) f |= QDir::Hidden;
    return f;
}

// The contents of a folder with the window's column titles and its sizes and times; the type
// of a file is the system's description of its kind, as the file system model gives it.
class TFolderContentsModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;

    enum TColumn { colName = 0, colSize, colType, colTime };

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static constexpr int kTitles[] = {750, 751, 753, 752};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= colName && section <= colTime)
            return QString::fromStdString(LangText(kTitles[section]));
        return QFileSystemModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.isValid()) {
            switch (index.column()) {
            case colSize: return isDir(index) ? QString() : FileSizeText(size(index));
            case colType:
                if (isDir(index)) return QString::fromStdString(LangText(754));
                break;
            case colTime: return FileTimeText(lastModified(index));
            default: break;
            }
        }
        return QFileSystemModel::data(index, role);
    }

    void TitlesChanged() { emit headerDataChanged(Qt::Horizontal, colName, colTime); }
};

// The folder tree and the path field's completion show names and the system's icons, never a
// file's type: the system's provider tells a type by the content type of every file, and a model
// asks for it for every entry of a watched folder on each change there (a busy folder such as
// the temporary one kept the window's thread busy for seconds on end).
class TNoTypeIconProvider final : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
    }
};

// Made once and never destroyed: models on other threads may ask it until the program ends, and
// its icons must not be freed after the application object.
QAbstractFileIconProvider* NoTypeIcons() {
    static auto* const provider = new TNoTypeIconProvider();
    return provider;
}

} // namespace

// --- Folder tree ----------------------------------------------------------------------------

TShellTree::TShellTree(QWidget* parent)
    : QTreeView(parent), model_(new QFileSystemModel(this)), remoteModel_(new TRemoteRootModel(this)) {
    model_->setIconProvider(NoTypeIcons());
    model_->setFilter(FolderFilter(false));
    model_->setReadOnly(true);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column) hideColumn(column);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAnimated(false);
    FollowSelection();
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TShellTree::RowsGoing);
    // Taken up from the event loop: the model is still inside its removal when it reports it.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TShellTree::RowsGone, Qt::QueuedConnection);
    connect(model_, &QFileSystemModel::directoryLoaded, this, &TShellTree::DirectoryLoaded);
    // Scrolling by the bar is moving in the tree too.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { revealPending_ = false; });
}

NativeString TShellTree::SelectedPath() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return {};
    if (ShowsRemoteRoot()) return remoteModel_->Root();
    return NativePath(model_->filePath(current));
}

bool TShellTree::SelectFolder(const NativeString& path) {
    if (IsRemoteRoot(path)) return SelectRemote(path);
    if (!IsFolder(path)) return false;
    ShowLocal();
    const QModelIndex index = model_->index(PathText(path));
    if (!index.isValid()) return false;
    setCurrentIndex(index);
    RevealSelected();
    revealPending_ = true;
    return true;
}

void TShellTree::RevealSelected() {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;
    for (QModelIndex up = current.parent(); up.isValid(); up = up.parent()) expand(up);
    scrollTo(current, QAbstractItemView::PositionAtCenter);
}

void TShellTree::DirectoryLoaded(const QString& folder) {
    if (!revealPending_ || !isVisible() || ShowsRemoteRoot()) return;
    const QString current = model_->filePath(currentIndex());
    const QString above = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!current.startsWith(above)) return;
    // After the model has sorted the folder's entries in.
    QTimer::singleShot(0, this, [this] {
        if (revealPending_) RevealSelected();
    });
}

// A folder selected while the window was still hidden (a preset applied at start) is shown
// once the view has its size.
void TShellTree::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    if (revealPending_) RevealSelected();
}

void TShellTree::keyPressEvent(QKeyEvent* event) {
    revealPending_ = false;
    QTreeView::keyPressEvent(event);
}

void TShellTree::mousePressEvent(QMouseEvent* event) {
    revealPending_ = false;
    QTreeView::mousePressEvent(event);
}

void TShellTree::wheelEvent(QWheelEvent* event) {
    revealPending_ = false;
    QTreeView::wheelEvent(event);
}

// A view that gets the focus with no current item makes its first item current; in a folder
// tree that would choose a folder the user never chose.
void TShellTree::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    {
        const QSignalBlocker quiet(selectionModel());
        QTreeView::focusInEvent(event);
        if (!hadCurrent && currentIndex().isValid()) selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    viewport()->update();
}

void TShellTree::SetShowHidden(bool show) {
    showHidden_ = show;
    model_->setFilter(FolderFilter(show));
}

// A selected folder that goes away (deleted, or hidden by the filter) hands the selection to
// the folder it was in rather than to a neighbour.
void TShellTree::RowsGoing(const QModelIndex& parent, int first, int last) {
    for (QModelIndex i = currentIndex(); i.isValid(); i = i.parent()) {
        if (i.parent() == parent && i.row() >= first && i.row() <= last) {
            // A folder that is still there and not hidden by the filter has only dropped out of
            // the model's listing: a server's list of shares names no administrative or hidden
            // share (\\server\C$), and a listing may give a name in other letter case than
            // typed. It stays the selected folder, taken up again once the rows are gone.
            const NativeString selected = SelectedPath();
            const bool filtered = !showHidden_ && model_->fileInfo(i).isHidden();
            if (!filtered && IsFolder(selected)) {
                keptFolder_ = selected;
                const QSignalBlocker quiet(selectionModel());
                setCurrentIndex(parent);
                return;
            }
            setCurrentIndex(parent);
            return;
        }
    }
}

void TShellTree::RowsGone() {
    if (keptFolder_.empty()) return;
    const NativeString kept = std::exchange(keptFolder_, {});
    const QModelIndex index = model_->index(PathText(kept));
    if (!index.isValid()) {
        // The model cannot show it again: the folder the selection went to is the one shown.
        emit FolderChanged();
        return;
    }
    {
        const QSignalBlocker quiet(selectionModel());
        setCurrentIndex(index);
    }
    viewport()->update();
    emit FolderKept();
}

// A root on another machine: the tree cannot browse that machine, so it shows the root alone.
bool TShellTree::ShowsRemoteRoot() const { return model() == remoteModel_; }

bool TShellTree::SelectRemote(const NativeString& root) {
    if (!ParseRemoteRoot(root)) return false;
    if (ShowsRemoteRoot() && remoteModel_->Root() == root) return true;
    revealPending_ = false;
    QSignalBlocker quiet(this); // one change of the folder, once the entry is current
    const QModelIndex entry = remoteModel_->SetRoot(root);
    if (!ShowsRemoteRoot()) {
        setModel(remoteModel_);
        FollowSelection();
    }
    setCurrentIndex(entry);
    quiet.unblock();
    emit FolderChanged();
    return true;
}

void TShellTree::ShowLocal() {
    if (!ShowsRemoteRoot()) return;
    setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column) hideColumn(column);
    FollowSelection();
}

// The selection model is the model's: it is made anew with each model shown.
void TShellTree::FollowSelection() {
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &TShellTree::FolderChanged,
            Qt::UniqueConnection);
}

// --- Path field -----------------------------------------------------------------------------

TShellPathEdit::TShellPathEdit(QWidget* parent) : QLineEdit(parent), completer_(new QCompleter(this)) {
    auto* model = new QFileSystemModel(this); // kept while the completer has none (FollowText)
    folders_ = model;
    model->setIconProvider(NoTypeIcons());
    model->setFilter(FolderFilter(true));
    model->setReadOnly(true);
    model->setRootPath(QString());
    completer_->setModel(model);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseSensitive);
}

void TShellPathEdit::EnableCompletion() {
    if (completing_) return;
    completing_ = true;
    connect(this, &QLineEdit::textChanged, this, &TShellPathEdit::FollowText);
    setCompleter(completer_);
    // After the completer's own filter, so that this one sees Tab first.
    completer_->popup()->installEventFilter(this);
    PassOnClicksOutside(completer_->popup(), this);
    FollowText();
}

void TShellPathEdit::SetProblem(const QString& problem) {
    if (problem == problem_) return;
    const bool marked = !problem_.isEmpty();
    problem_ = problem;
    setToolTip(problem);
    if (marked != !problem.isEmpty())
        setStyleSheet(problem.isEmpty() ? QString()
                                        : QStringLiteral("QLineEdit { border: 2px solid #c62828; padding: 1px; }"));
}

// This machine's folders are no completion of a root on another machine, and nothing of it is
// looked up here.
void TShellPathEdit::FollowText() {
    QAbstractItemModel* wanted = IsRemoteRoot(NativePath(text())) ? nullptr : folders_;
    if (completer_->model() != wanted) completer_->setModel(wanted);
}

bool TShellPathEdit::AcceptCompletion() {
    QAbstractItemView* popup = completer_->popup();
    if (!popup->isVisible() || completer_->completionCount() == 0) return false;
    const QModelIndex chosen = popup->currentIndex();
    completer_->setCurrentRow(chosen.isValid() ? chosen.row() : 0);
    const QString path = completer_->currentCompletion();
    popup->hide();
    if (path.isEmpty()) return false;
    setText(path);
    return true;
}

bool TShellPathEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == completer_->popup() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier && AcceptCompletion()) return true;
    }
    return QLineEdit::eventFilter(watched, event);
}

bool TShellPathEdit::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier && AcceptCompletion()) return true;
    }
    return QLineEdit::event(event);
}

// --- Folder view ----------------------------------------------------------------------------

TShellList::TShellList(QWidget* parent)
    : QTreeView(parent), model_(new TFolderContentsModel(this)), remoteModel_(new TRemoteFolderModel(this)) {
    connect(remoteModel_, &TRemoteFolderModel::Loaded, this,
            [this] { remoteModel_->sort(header()->sortIndicatorSection(), header()->sortIndicatorOrder()); });
    model_->setReadOnly(true);
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetFolder({});
}

void TShellList::SetFolder(const NativeString& path) {
    folder_ = path;
    if (path.empty()) {
        setModel(nullptr);
        return;
    }
    if (IsRemoteRoot(path)) {
        SetRemoteFolder(path);
        return;
    }
    if (model() != model_) {
        setModel(model_);
        header()->resizeSection(0, 220);
        // Room for sizes up to a terabyte.
        header()->resizeSection(TFolderContentsModel::colSize,
                                fontMetrics().horizontalAdvance(FileSizeText(999'999'999'999)) + 12);
    }
    setRootIndex(model_->setRootPath(PathText(path)));
}

void TShellList::ApplyLanguageTexts() {
    static_cast<TFolderContentsModel*>(model_)->TitlesChanged();
    remoteModel_->ApplyLanguageTexts();
    viewport()->update();
}

void TShellList::SetShowHidden(bool show) {
    showHidden_ = show;
    QDir::Filters f = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (show) f |= QDir::Hidden;
    model_->setFilter(f);
    if (RemoteModel() != nullptr) remoteModel_->Load(folder_, show);
}

TRemoteFolderModel* TShellList::RemoteModel() const { return model() == remoteModel_ ? remoteModel_ : nullptr; }

void TShellList::SetRemoteFolder(const NativeString& root) {
    if (model() != remoteModel_) {
        setModel(remoteModel_);
        header()->resizeSection(0, 220);
        header()->resizeSection(1, fontMetrics().horizontalAdvance(FileSizeText(999'999'999'999)) + 12);
    }
    remoteModel_->Load(root, showHidden_);
}

// --- Link -----------------------------------------------------------------------------------

TShellLink::TShellLink(TShellTree* tree, TShellList* list, QObject* parent) : QObject(parent) {
    connect(tree, &TShellTree::FolderChanged, this, [this, tree, list] {
        list->SetFolder(tree->SelectedPath());
        emit Change();
    });
}
