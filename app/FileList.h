// TFileList: a result list control, a report-style view over its own TFileListModel with the
// file's icon and name, its folder, size and time, sortable by any column.
#pragma once

#include "app/FileListModel.h"

#include <QAbstractScrollArea>

class QHeaderView;

class TFileList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TFileList(QWidget* parent = nullptr);
    ~TFileList() override;

    TFileListModel& Model() { return *model_; }
    const TFileListModel& Model() const { return *model_; }
    QHeaderView* Header() const { return header_; }

    // The control's operations on its entries (see TFileListModel).
    int Count() const { return model_->Count(); }
    const NativeString& FileName(int row) const { return model_->FileName(row); }
    int FindFile(const NativeString& path) const { return model_->FindFile(path); }
    bool AddFile(const NativeString& path) { return model_->AddFile(path); }
    bool RemoveFile(const NativeString& path) { return model_->RemoveFile(path); }
    void Clear() { model_->Clear(); }
    void SelectAll() { model_->SelectAll(); }

    // The row with the keyboard focus, -1 for none.
    int CurrentRow() const;
    void SetCurrentRow(int row);
    int RowHeight() const;
    // The row under a point of the viewport, -1 below the last row.
    int RowAt(int y) const;
    // Rows the viewport shows whole.
    int VisibleRows() const;
    int TopRow() const;

    QSize sizeHint() const override { return {300, 200}; }

signals:
    // A double click or Enter on an entry: the window opens it.
    void EntryActivated(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateGeometries();
    // The vertical scroll range for the rows there are now; SyncRowRange sets it if rows have
    // come or gone since.
    void UpdateRowRange();
    void SyncRowRange();
    void EnsureVisible(int row);
    // Moves the focus to `row` as a click or key with `modifiers` does.
    void GoTo(int row, Qt::KeyboardModifiers modifiers, bool keepSelection = false);
    int AnchorRow() const;
    void PaintRow(QPainter& painter, int row, int y) const;

    TFileListModel* model_;
    QHeaderView* header_;
    TFileListModel::TEntryRef current_;
    TFileListModel::TEntryRef anchor_;
    bool dragging_ = false;
    bool rowRangeStale_ = false;
};
