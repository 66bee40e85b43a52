#include "app/StatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>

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
        int left = 0;
        for (int i = 0; i < panel_; ++i) left += bar_->PanelWidth(i);
        return {bar_->mapToGlobal(QPoint(left, 0)), QSize(bar_->PanelWidth(panel_), bar_->height())};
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

int TStatusBar::PanelWidth(int panel) const {
    if (panel < PanelCount() - 1) return panels_.at(static_cast<std::size_t>(panel)).Width;
    int rest = width();
    for (int i = 0; i < PanelCount() - 1; ++i) rest -= panels_[static_cast<std::size_t>(i)].Width;
    return std::max(rest, 0);
}

void TStatusBar::SetPanelWidth(int panel, int width) {
    TPanel& p = panels_.at(static_cast<std::size_t>(panel));
    if (p.Width == width) return;
    p.Width = width;
    update();
}

int TStatusBar::TextWidth(int panelWidth) const { return std::max(panelWidth - 2 * kPadding, 0); }

QSize TStatusBar::sizeHint() const { return {200, fontMetrics().height() + 2 * kPadding}; }

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    int left = 0;
    for (int i = 0; i < PanelCount(); ++i) {
        const int w = PanelWidth(i);
        if (w <= 0) continue;
        const QRect r(left, 0, w, height());
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = r.adjusted(1, 1, -1, -1);
        frame.lineWidth = 1;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r.adjusted(kPadding, 0, -kPadding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         panels_[static_cast<std::size_t>(i)].Text);
        left += w;
    }
}
