// The file-system controls of the window's two sides: the folder tree, the path field with
// completion, the folder view of the Browser tab and the link that keeps the view on the
// tree's folder.
#pragma once

#include "platform/NativeString.h"

#include <QLineEdit>
#include <QObject>
#include <QTreeView>

class QCompleter;
class QFileSystemModel;
class TRemoteFolderModel;
class TRemoteRootModel;

using platform::NativeString;

// A tree of the folders of the file system with one selected folder.
class TShellTree : public QTreeView {
    Q_OBJECT
public:
    explicit TShellTree(QWidget* parent = nullptr);

    // The path of the selected folder, without a trailing separator (but "/"); empty for none.
    NativeString SelectedPath() const;
    // Selects an existing folder and shows it; false (and nothing changes) for a path that
    // names no folder. A well-formed root on another machine (RemoteRoot.h) becomes the tree's
    // single entry, selected.
    bool SelectFolder(const NativeString& path);
    // Whether the tree shows a root on another machine.
    bool ShowsRemoteRoot() const;

    bool ShowHidden() const { return showHidden_; }
    void SetShowHidden(bool show);

signals:
    // The selected folder is another one.
    void FolderChanged();
    // The selected folder is selected again after the model took out rows above it: for a
    // moment the tree named no folder.
    void FolderKept();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Opens the selected folder's parents and scrolls it into the middle of the view.
    void RevealSelected();
    // The folders above the selected one come in from the file system after it was selected:
    // until the user moves in the tree, it is scrolled back into sight as they do.
    void DirectoryLoaded(const QString& folder);
    void RowsGoing(const QModelIndex& parent, int first, int last);
    void RowsGone();

    // Shows the folders of this machine again, or (SelectRemote) a remote root alone.
    void ShowLocal();
    bool SelectRemote(const NativeString& root);
    void FollowSelection();

    QFileSystemModel* model_;
    TRemoteRootModel* remoteModel_;
    bool showHidden_ = false;
    bool revealPending_ = false;
    // The selected folder while the model takes out rows above it that the folder outlives.
    NativeString keptFolder_;
};

// The path field of a side: folder names are completed from the file system while typing,
// and Tab takes the completion offered.
class TShellPathEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TShellPathEdit(QWidget* parent = nullptr);

    // Turns on the completion of folder names.
    void EnableCompletion();
    // Marks the field as naming no usable folder: a red frame, and the reason as its hint. An
    // empty text takes the mark away.
    void SetProblem(const QString& problem);
    const QString& Problem() const { return problem_; }
    QCompleter* Completer() const { return completer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Takes the completion the popup offers; false when there is none.
    bool AcceptCompletion();
    // Completion is off while the text names a root on another machine.
    void FollowText();

    QCompleter* completer_;
    QFileSystemModel* folders_; // what the completer offers
    bool completing_ = false;   // EnableCompletion was called
    QString problem_;
};

// The plain contents of one folder in report style.
class TShellList : public QTreeView {
    Q_OBJECT
public:
    explicit TShellList(QWidget* parent = nullptr);

    // Shows the folder's contents; an empty path shows nothing. A folder on another machine is
    // listed through its connection.
    void SetFolder(const NativeString& path);
    // The model of the folder on another machine shown (null while a local one is).
    TRemoteFolderModel* RemoteModel() const;
    const NativeString& Folder() const { return folder_; }

    bool ShowHidden() const { return showHidden_; }
    void SetShowHidden(bool show);
    // The column titles and the folders' type in the language now in use.
    void ApplyLanguageTexts();

private:
    void SetRemoteFolder(const NativeString& root);

    QFileSystemModel* model_;
    TRemoteFolderModel* remoteModel_;
    NativeString folder_;
    bool showHidden_ = false;
};

// Joins a tree to a folder view: the view follows the tree's selected folder, and Change is
// raised after each change of it.
class TShellLink : public QObject {
    Q_OBJECT
public:
    TShellLink(TShellTree* tree, TShellList* list, QObject* parent = nullptr);

signals:
    void Change();
};
