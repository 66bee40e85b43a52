#include "app/FileList.h"

#include "app/FileListAccessible.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

constexpr int kIconSize = 16;
constexpr int kCellPadding = 4;

// The icon of a file by its name's extension, looked up once per extension.
QIcon FileIcon(const QString& name, const QStyle& style) {
    static QHash<QString, QIcon> cache;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    const auto it = cache.constFind(suffix);
    if (it != cache.constEnd()) return *it;
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = style.standardIcon(QStyle::SP_FileIcon);
    cache.insert(suffix, icon);
    return icon;
}

} // namespace

TFileList::TFileList(QWidget* parent)
    : QAbstractScrollArea(parent), model_(new TFileListModel(this)), header_(new QHeaderView(Qt::Horizontal, this)) {
    InstallFileListAccessible();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    header_->setModel(model_);
    header_->setSectionsClickable(true);
    header_->setSectionsMovable(true);
    header_->setSortIndicatorShown(true);
    header_->setSortIndicatorClearable(true);
    header_->setSortIndicator(-1, Qt::AscendingOrder);
    header_->setStretchLastSection(false);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->resizeSection(TFileListModel::colName, 170);
    header_->resizeSection(TFileListModel::colFolder, 110);
    header_->resizeSection(TFileListModel::colSize, 80);
    header_->resizeSection(TFileListModel::colTime, 125);
    header_->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);

    connect(header_, &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { model_->sort(column, order); });
    connect(header_, &QHeaderView::sectionResized, this, [this] { UpdateGeometries(); });
    connect(header_, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
    // Rows come and go one at a time while a run goes through a list: only the scroll range
    // follows their count, once for all the rows that changed before the window's next turn
    // (the header and the margins stay).
    auto rowsChanged = [this] {
        if (!rowRangeStale_) {
            rowRangeStale_ = true;
            QMetaObject::invokeMethod(this, [this] { SyncRowRange(); }, Qt::QueuedConnection);
        }
        viewport()->update();
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateGeometries(); });
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { UpdateGeometries(); });
    connect(model_, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    connect(model_, &TFileListModel::SelectionChanged, viewport(), qOverload<>(&QWidget::update));
    connect(model_, &TFileListModel::SelectionChanged, this, [this] { TellFileListSelection(*this); });
    UpdateGeometries();
}

TFileList::~TFileList() {
    // The model goes with this control; its events must not reach a window being destroyed.
    model_->OnAddItem = nullptr;
    model_->OnDeletion = nullptr;
    model_->OnSelectItem = nullptr;
}

int TFileList::RowHeight() const { return std::max(fontMetrics().height(), kIconSize) + 4; }

int TFileList::VisibleRows() const { return std::max(1, viewport()->height() / RowHeight()); }

int TFileList::TopRow() const {
    // Rows removed since the range was last set: the view ends at the last row.
    return std::min(verticalScrollBar()->value(), std::max(0, Count() - VisibleRows()));
}

int TFileList::RowAt(int y) const {
    if (y < 0) return -1;
    const int row = TopRow() + y / RowHeight();
    return row < Count() ? row : -1;
}

int TFileList::CurrentRow() const { return model_->RowOfRef(current_); }

int TFileList::AnchorRow() const {
    const int row = model_->RowOfRef(anchor_);
    return row == TFileListModel::kNone ? CurrentRow() : row;
}

void TFileList::SetCurrentRow(int row) {
    if (row < 0 || row >= Count()) {
        current_ = {};
    } else {
        current_ = model_->RefAt(row);
        EnsureVisible(row);
    }
    viewport()->update();
    TellFileListFocus(*this);
}

void TFileList::UpdateGeometries() {
    const int headerHeight = header_->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    header_->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    UpdateRowRange();
    horizontalScrollBar()->setPageStep(vg.width());
    horizontalScrollBar()->setRange(0, std::max(0, header_->length() - vg.width()));
    header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void TFileList::SyncRowRange() {
    if (rowRangeStale_) UpdateRowRange();
}

void TFileList::UpdateRowRange() {
    rowRangeStale_ = false;
    const int visible = VisibleRows();
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setRange(0, std::max(0, Count() - visible));
}

void TFileList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometries();
}

void TFileList::scrollContentsBy(int, int) {
    header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void TFileList::EnsureVisible(int row) {
    SyncRowRange();
    const int top = TopRow();
    const int visible = VisibleRows();
    if (row < top)
        verticalScrollBar()->setValue(row);
    else if (row >= top + visible)
        verticalScrollBar()->setValue(row - visible + 1);
}

void TFileList::PaintRow(QPainter& painter, int row, int y) const {
    const TFileEntry& e = model_->Entry(row);
    const int h = RowHeight();
    const QRect rowRect(0, y, viewport()->width(), h);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    if (e.Selected) painter.fillRect(rowRect, palette().brush(group, QPalette::Highlight));
    painter.setPen(palette().color(group, e.Selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics fm = fontMetrics();
    for (int visual = 0; visual < header_->count(); ++visual) {
        const int column = header_->logicalIndex(visual);
        if (header_->isSectionHidden(column)) continue;
        QRect cell(header_->sectionViewportPosition(column), y, header_->sectionSize(column), h);
        if (cell.right() < 0 || cell.left() > viewport()->width()) continue;
        cell.adjust(kCellPadding, 0, -kCellPadding, 0);
        QString text;
        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
        switch (column) {
        case TFileListModel::colName: {
            text = model_->NameText(e);
            const QRect iconRect(cell.left(), y + (h - kIconSize) / 2, kIconSize, kIconSize);
            FileIcon(text, *style()).paint(&painter, iconRect);
            cell.setLeft(cell.left() + kIconSize + kCellPadding);
            break;
        }
        case TFileListModel::colFolder: text = model_->FolderText(e); break;
        case TFileListModel::colSize:
            text = TFileListModel::SizeText(e);
            align = Qt::AlignRight | Qt::AlignVCenter;
            break;
        case TFileListModel::colTime: text = TFileListModel::TimeText(e); break;
        default: break;
        }
        painter.drawText(cell, static_cast<int>(align), fm.elidedText(text, Qt::ElideRight, cell.width()));
    }
    if (hasFocus() && model_->RowOfRef(current_) == row) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rowRect.adjusted(0, 0, -1, -1);
        option.backgroundColor = palette().color(group, e.Selected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TFileList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int h = RowHeight();
    const int top = TopRow();
    const int last = std::min(Count(), top + viewport()->height() / h + 2);
    for (int row = top; row < last; ++row) PaintRow(painter, row, (row - top) * h);
}

void TFileList::GoTo(int row, Qt::KeyboardModifiers modifiers, bool keepSelection) {
    if (row < 0 || row >= Count()) return;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    if (shift) {
        const int anchor = AnchorRow();
        model_->SelectRange(anchor < 0 ? row : anchor, row, !ctrl);
        if (anchor < 0) anchor_ = model_->RefAt(row);
    } else if (!ctrl && !keepSelection) {
        model_->SelectRange(row, row, true);
        anchor_ = model_->RefAt(row);
    } else {
        anchor_ = model_->RefAt(row);
    }
    current_ = model_->RefAt(row);
    EnsureVisible(row);
    viewport()->update();
    TellFileListFocus(*this);
}

void TFileList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    const int row = RowAt(static_cast<int>(event->position().y()));
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (row < 0) {
        if (!mods.testFlag(Qt::ControlModifier) && !mods.testFlag(Qt::ShiftModifier)) model_->ClearSelection();
        return;
    }
    if (mods.testFlag(Qt::ControlModifier) && !mods.testFlag(Qt::ShiftModifier)) {
        model_->SetSelected(row, !model_->Selected(row));
        GoTo(row, mods);
        return;
    }
    // A right click on a selected entry keeps the selection, as for a context menu.
    const bool keep = event->button() == Qt::RightButton && model_->Selected(row);
    GoTo(row, mods, keep);
    dragging_ = event->button() == Qt::LeftButton && !mods.testFlag(Qt::ShiftModifier);
}

void TFileList::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton) || Count() == 0) return;
    const int y = static_cast<int>(event->position().y());
    int row = y < 0 ? TopRow() - 1 : RowAt(y);
    if (row < 0) row = y < 0 ? 0 : Count() - 1;
    row = std::clamp(row, 0, Count() - 1);
    const int anchor = AnchorRow();
    model_->SelectRange(anchor < 0 ? row : anchor, row, true);
    current_ = model_->RefAt(row);
    EnsureVisible(row);
    viewport()->update();
    TellFileListFocus(*this);
}

void TFileList::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TFileList::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = RowAt(static_cast<int>(event->position().y()));
    if (event->button() == Qt::LeftButton && row >= 0) emit EntryActivated(row);
}

void TFileList::keyPressEvent(QKeyEvent* event) {
    const int count = Count();
    const int current = CurrentRow();
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Up: target = current < 0 ? 0 : current - 1; break;
    case Qt::Key_Down: target = current < 0 ? 0 : current + 1; break;
    case Qt::Key_PageUp: target = current < 0 ? 0 : current - VisibleRows(); break;
    case Qt::Key_PageDown: target = current < 0 ? 0 : current + VisibleRows(); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count - 1; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current >= 0) emit EntryActivated(current);
        return;
    case Qt::Key_Space:
        if (current < 0) return;
        if (event->modifiers().testFlag(Qt::ControlModifier))
            model_->SetSelected(current, !model_->Selected(current));
        else
            model_->SetSelected(current, true);
        return;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    if (count == 0) return;
    GoTo(std::clamp(target, 0, count - 1), event->modifiers());
}

void TFileList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    TellFileListFocus(*this);
}

void TFileList::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TFileList::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) UpdateGeometries();
}
