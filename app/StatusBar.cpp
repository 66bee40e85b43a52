#include "app/StatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int kPadding = 4;

// One panel as assistive technology reads it: a static text named by the panel's name, its
// value the panel's text.
class TPanelAccessible : public QAccessibleInterface {
public:
    TPanelAccessible(TStatusBar* bar, int panel) : bar_(bar), panel_(panel) {}

    bool isValid() const override { return bar_ != nullptr && panel_ < bar_->PanelCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_->window()->windowHandle(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return bar_->PanelName(panel_);
        if (t == QAccessible::Value || t == QAccessible::Description) return bar_->PanelText(panel_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QRect place = bar_->PanelRect(panel_);
        return {bar_->mapToGlobal(place.topLeft()), place.size()};
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !bar_->isVisible() || bar_->PanelWidth(panel_) <= 0;
        state.readOnly = true;
        return state;
    }

private:
    QPointer<TStatusBar> bar_;
    int panel_;
};

class TStatusBarAccessible : public QAccessibleWidget {
public:
    explicit TStatusBarAccessible(TStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}
    ~TStatusBarAccessible() override {
        for (QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return Bar()->PanelCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        while (static_cast<int>(ids_.size()) <= index) {
            auto* panel = new TPanelAccessible(Bar(), static_cast<int>(ids_.size()));
            ids_.push_back(QAccessible::registerAccessibleInterface(panel));
        }
        return QAccessible::accessibleInterface(ids_[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < static_cast<int>(ids_.size()); ++i)
            if (QAccessible::accessibleInterface(ids_[static_cast<std::size_t>(i)]) == child) return i;
        return -1;
    }

private:
    TStatusBar* Bar() const { return static_cast<TStatusBar*>(widget()); }
    mutable std::vector<QAccessible::Id> ids_;
};

QAccessibleInterface* StatusBarAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TStatusBar") && object != nullptr && object->isWidgetType())
        return new TStatusBarAccessible(static_cast<TStatusBar*>(object));
    return nullptr;
}

} // namespace

TStatusBar::TStatusBar(int panels, QWidget* parent) : QWidget(parent), panels_(static_cast<std::size_t>(panels)) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(StatusBarAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    TPanel& p = panels_.at(static_cast<std::size_t>(panel));
    if (p.Text == text) return;
    p.Text = text;
    update();
    FollowRows();
    if (QAccessible::isActive()) {
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(this);
        if (QAccessibleInterface* child = bar != nullptr ? bar->child(panel) : nullptr) {
            QAccessibleValueChangeEvent changed(child, text);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

QString TStatusBar::PanelName(int panel) const { return panels_.at(static_cast<std::size_t>(panel)).Name; }

void TStatusBar::SetPanelName(int panel, const QString& name) { panels_.at(static_cast<std::size_t>(panel)).Name = name; }

int TStatusBar::PanelWidth(int panel) const { return PanelRect(panel).width(); }

QRect TStatusBar::PanelRect(int panel) const { return Places().at(static_cast<std::size_t>(panel)); }

int TStatusBar::RowCount() const {
    int rows = 1;
    for (const QRect& r : Places()) rows = std::max(rows, r.y() / RowHeight() + 1);
    return rows;
}

int TStatusBar::RowHeight() const { return fontMetrics().height() + 2 * kPadding; }

void TStatusBar::FollowRows() {
    const int rows = RowCount();
    if (rows == rows_) return;
    rows_ = rows;
    updateGeometry();
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FollowRows();
}

void TStatusBar::SetPanelWidth(int panel, int width) {
    TPanel& p = panels_.at(static_cast<std::size_t>(panel));
    if (p.Width == width) return;
    p.Width = width;
    update();
    FollowRows();
}

void TStatusBar::SetGivingWayPanel(int panel) {
    if (givingWay_ == panel) return;
    givingWay_ = panel;
    update();
    FollowRows();
}

int TStatusBar::NeededWidth(int panel) const {
    const QString& text = panels_.at(static_cast<std::size_t>(panel)).Text;
    // The frame's line on either side, then the padding.
    return text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text) + 2 * kPadding + 2;
}

std::vector<QRect> TStatusBar::Places() const {
    const int count = PanelCount();
    const int whole = width();
    const int height = RowHeight();
    std::vector<int> widths(static_cast<std::size_t>(count), 0);
    auto inOneRow = [&] {
        std::vector<QRect> places;
        int left = 0;
        for (const int w : widths) {
            places.emplace_back(left, 0, w, height);
            left += w;
        }
        return places;
    };
    if (count == 0) return {};
    int given = 0;
    for (int i = 0; i < count - 1; ++i) {
        widths[static_cast<std::size_t>(i)] = panels_[static_cast<std::size_t>(i)].Width;
        given += widths[static_cast<std::size_t>(i)];
    }
    widths.back() = std::max(whole - given, 0);
    if (givingWay_ < 0 || givingWay_ >= count) return inOneRow();

    std::vector<int> needs(static_cast<std::size_t>(count));
    int allNeeds = 0;
    for (int i = 0; i < count; ++i) allNeeds += needs[static_cast<std::size_t>(i)] = NeededWidth(i);
    const auto g = static_cast<std::size_t>(givingWay_);

    if (allNeeds > whole) {
        // The texts do not fit side by side: row after row, each panel as wide as its text (a
        // text wider than the bar alone on its row, elided); what a row leaves goes to the
        // giving-way panel when it is on the row, else to the row's last panel.
        std::vector<QRect> places(static_cast<std::size_t>(count));
        int row = 0, used = 0;
        std::size_t rowStart = 0;
        auto closeRow = [&](std::size_t end) {
            if (end == rowStart) return;
            std::size_t taker = end - 1;
            if (g >= rowStart && g < end) taker = g;
            widths[taker] += std::max(whole - used, 0);
            int left = 0;
            for (std::size_t j = rowStart; j < end; ++j) {
                places[j] = QRect(left, row * height, widths[j], height);
                left += widths[j];
            }
        };
        for (std::size_t i = 0; i < needs.size(); ++i) {
            const int need = std::min(needs[i], whole);
            if (used > 0 && used + need > whole) {
                closeRow(i);
                ++row;
                used = 0;
                rowStart = i;
            }
            widths[i] = need;
            used += need;
        }
        closeRow(needs.size());
        return places;
    }

    // Every text fits: each panel gets at least what its text needs, the giving-way panel lends
    // first, then whichever panel has room beyond its text.
    int total = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i != g) widths[i] = std::max(widths[i], needs[i]);
        total += widths[i];
    }
    auto lend = [&](std::size_t i) {
        const int spare = std::min(total - whole, std::max(widths[i] - needs[i], 0));
        widths[i] -= spare;
        total -= spare;
    };
    if (total > whole) lend(g);
    for (std::size_t i = 0; i < widths.size() && total > whole; ++i) lend(i);
    if (total < whole) {
        // Room left over: the giving-way panel first takes what its text needs, the last the rest.
        const int back = std::min(whole - total, std::max(needs[g] - widths[g], 0));
        widths[g] += back;
        widths.back() += whole - total - back;
    }
    return inOneRow();
}

bool TStatusBar::PanelElided(int panel) const {
    const QString& text = panels_.at(static_cast<std::size_t>(panel)).Text;
    return !text.isEmpty() && fontMetrics().horizontalAdvance(text) > TextWidth(PanelWidth(panel));
}

int TStatusBar::PanelAt(QPoint point) const {
    const std::vector<QRect> places = Places();
    for (std::size_t i = 0; i < places.size(); ++i)
        if (places[i].contains(point)) return static_cast<int>(i);
    return -1;
}

bool TStatusBar::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    // A panel whose text shows elided tells the whole text as its tooltip.
    const auto* help = static_cast<QHelpEvent*>(event);
    const int panel = PanelAt(help->pos());
    if (panel >= 0 && PanelElided(panel)) {
        QToolTip::showText(help->globalPos(), PanelText(panel), this);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

int TStatusBar::TextWidth(int panelWidth) const { return std::max(panelWidth - 2 * kPadding, 0); }

QSize TStatusBar::sizeHint() const { return {200, rows_ * RowHeight()}; }

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const std::vector<QRect> places = Places();
    const QFontMetrics metrics = fontMetrics();
    for (int i = 0; i < PanelCount(); ++i) {
        const QRect& r = places[static_cast<std::size_t>(i)];
        if (r.width() <= 0) continue;
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = r.adjusted(1, 1, -1, -1);
        frame.lineWidth = 1;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r.adjusted(kPadding, 0, -kPadding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(panels_[static_cast<std::size_t>(i)].Text, Qt::ElideRight, TextWidth(r.width())));
    }
}
