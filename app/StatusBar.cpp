#include "app/StatusBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
constexpr int kPadding = 4;
}

TStatusBar::TStatusBar(int panels, QWidget* parent) : QWidget(parent), panels_(static_cast<std::size_t>(panels)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    TPanel& p = panels_.at(static_cast<std::size_t>(panel));
    if (p.Text == text) return;
    p.Text = text;
    update();
}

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
