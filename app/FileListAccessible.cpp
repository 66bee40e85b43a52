#include "app/FileListAccessible.h"

#include "app/FileList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QWindow>

#include <limits>

namespace {

// The logical section of the `column`-th shown column, in the order the header shows them;
// -1 for none.
int LogicalColumn(const QHeaderView& header, int column) {
    if (column < 0) return -1;
    for (int visual = 0, shown = 0; visual < header.count(); ++visual) {
        const int logical = header.logicalIndex(visual);
        if (header.isSectionHidden(logical)) continue;
        if (shown++ == column) return logical;
    }
    return -1;
}

// The place among the shown columns of a logical section; -1 when it is hidden.
int ShownColumn(const QHeaderView& header, int logical) {
    if (header.isSectionHidden(logical)) return -1;
    int shown = 0;
    for (int visual = 0; visual < header.visualIndex(logical); ++visual)
        if (!header.isSectionHidden(header.logicalIndex(visual))) ++shown;
    return shown;
}

int ShownColumnCount(const QHeaderView& header) { return header.count() - header.hiddenSectionCount(); }

// One cell: the entry it belongs to (wherever sorting or removals move it) and its column.
class TFileListCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    TFileListCell(TFileList* list, TFileListModel::TEntryRef entry, int logical)
        : list_(list), entry_(entry), logical_(logical) {}

    int Row() const { return list_ != nullptr ? list_->Model().RowOfRef(entry_) : TFileListModel::kNone; }

    bool isValid() const override { return Row() != TFileListModel::kNone && ShownColumn(*list_->Header(), logical_) >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ != nullptr ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    QString text(QAccessible::Text t) const override {
        const int row = Row();
        if (row == TFileListModel::kNone || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        const TFileListModel& model = list_->Model();
        return model.data(model.index(row, logical_)).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const int row = Row();
        if (row == TFileListModel::kNone) return {};
        const QHeaderView& header = *list_->Header();
        const QRect cell(header.sectionViewportPosition(logical_), (row - list_->TopRow()) * list_->RowHeight(),
                         header.sectionSize(logical_), list_->RowHeight());
        return {list_->viewport()->mapToGlobal(cell.topLeft()), cell.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const int row = Row();
        if (row == TFileListModel::kNone) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.readOnly = true;
        state.selected = list_->Model().Selected(row);
        state.focused = list_->hasFocus() && list_->CurrentRow() == row;
        const int top = list_->TopRow();
        state.invisible = !list_->isVisible() || row < top || row >= top + list_->VisibleRows() + 1;
        state.offscreen = state.invisible;
        return state;
    }

    bool isSelected() const override { return Row() != TFileListModel::kNone && list_->Model().Selected(Row()); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return list_ != nullptr ? ShownColumn(*list_->Header(), logical_) : -1; }
    int rowIndex() const override { return Row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<TFileList> list_;
    TFileListModel::TEntryRef entry_;
    int logical_;
};

// The list: a table whose children are its cells, row by row. Cells are made when asked for and
// kept until the entries they show leave the list.
class TFileListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TFileListAccessible(TFileList* list) : QAccessibleWidget(list, QAccessible::Table) {
        TFileListModel* model = &list->Model();
        auto tell = [list](QAccessibleTableModelChangeEvent::ModelChangeType type, int first, int last) {
            if (!QAccessible::isActive()) return;
            QAccessibleTableModelChangeEvent changed(list, type);
            changed.setFirstRow(first);
            changed.setLastRow(last);
            QAccessible::updateAccessibility(&changed);
        };
        connections_ = {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, list,
                             [tell](const QModelIndex&, int first, int last) {
                                 tell(QAccessibleTableModelChangeEvent::RowsInserted, first, last);
                             }),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, list,
                             [this, tell](const QModelIndex&, int first, int last) {
                                 ForgetLeftCells();
                                 tell(QAccessibleTableModelChangeEvent::RowsRemoved, first, last);
                             }),
            QObject::connect(model, &QAbstractItemModel::modelReset, list,
                             [this, tell] {
                                 ForgetLeftCells();
                                 tell(QAccessibleTableModelChangeEvent::ModelReset, -1, -1);
                             }),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, list,
                             [tell] { tell(QAccessibleTableModelChangeEvent::DataChanged, -1, -1); }),
        };
    }
    ~TFileListAccessible() override {
        for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
        for (const QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }

    int childCount() const override {
        const qint64 cells = static_cast<qint64>(rowCount()) * columnCount();
        return static_cast<int>(std::min<qint64>(cells, std::numeric_limits<int>::max()));
    }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0) return nullptr;
        return cellAt(index / columns, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->parent() != this) return -1;
        auto* cell = static_cast<TFileListCell*>(const_cast<QAccessibleInterface*>(child));
        if (cell->role() != QAccessible::Cell || !cell->isValid()) return -1;
        return cell->rowIndex() * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = List()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = List()->RowAt(at.y());
        const int logical = List()->Header()->logicalIndexAt(at.x());
        if (row < 0 || logical < 0) return nullptr;
        return cellAt(row, ShownColumn(*List()->Header(), logical));
    }
    QAccessibleInterface* focusChild() const override {
        if (!List()->hasFocus() || List()->CurrentRow() < 0) return nullptr;
        return cellAt(List()->CurrentRow(), 0);
    }

    // --- The table ---------------------------------------------------------------------------
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const int logical = LogicalColumn(*List()->Header(), column);
        if (row < 0 || row >= rowCount() || logical < 0) return nullptr;
        const TFileListModel::TEntryRef entry = List()->Model().RefAt(row);
        const quint64 key = (static_cast<quint64>(entry.Id) << 8) | static_cast<quint64>(logical);
        if (const auto known = cells_.constFind(key); known != cells_.constEnd()) {
            QAccessibleInterface* cell = QAccessible::accessibleInterface(*known);
            if (cell != nullptr && static_cast<TFileListCell*>(cell)->Row() == row) return cell;
            QAccessible::deleteAccessibleInterface(*known); // the slot holds another entry now
            cells_.erase(known);
        }
        auto* cell = new TFileListCell(List(), entry, logical);
        cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const int row : selectedRows())
            for (int column = 0; column < columnCount(); ++column) cells.append(cellAt(row, column));
        return cells;
    }
    QString columnDescription(int column) const override {
        const int logical = LogicalColumn(*List()->Header(), column);
        return logical < 0 ? QString() : List()->Model().headerData(logical, Qt::Horizontal).toString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return List()->Model().SelectedCount(); }
    int columnCount() const override { return ShownColumnCount(*List()->Header()); }
    int rowCount() const override { return List()->Count(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        const std::vector<int> rows = List()->Model().SelectedRows();
        return QList<int>(rows.begin(), rows.end());
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return row >= 0 && row < rowCount() && List()->Model().Selected(row);
    }
    bool selectRow(int row) override {
        if (row < 0 || row >= rowCount()) return false;
        List()->Model().SetSelected(row, true);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        if (row < 0 || row >= rowCount()) return false;
        List()->Model().SetSelected(row, false);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    TFileList* List() const { return static_cast<TFileList*>(widget()); }

    // Cells whose entries have left the list go; the others follow their entries.
    void ForgetLeftCells() {
        for (auto it = cells_.begin(); it != cells_.end();) {
            QAccessibleInterface* cell = QAccessible::accessibleInterface(*it);
            if (cell != nullptr && static_cast<TFileListCell*>(cell)->Row() != TFileListModel::kNone) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(*it);
            it = cells_.erase(it);
        }
    }

    mutable QHash<quint64, QAccessible::Id> cells_;
    std::vector<QMetaObject::Connection> connections_;
};

QAccessibleInterface* FileListAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TFileList") && object != nullptr && object->isWidgetType())
        return new TFileListAccessible(static_cast<TFileList*>(object));
    return nullptr;
}

} // namespace

void InstallFileListAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(FileListAccessible);
        return true;
    }();
    (void)installed;
}

void TellFileListFocus(TFileList& list) {
    if (!QAccessible::isActive() || !list.hasFocus() || list.CurrentRow() < 0) return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&list);
    QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
    QAccessibleInterface* cell = cells != nullptr ? cells->cellAt(list.CurrentRow(), 0) : nullptr;
    if (cell == nullptr) return;
    QAccessibleEvent focused(cell, QAccessible::Focus);
    QAccessible::updateAccessibility(&focused);
}

void TellFileListSelection(TFileList& list) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent changed(&list, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&changed);
}
