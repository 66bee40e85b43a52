#include "controls/PopupClicks.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace {

// The widget under a point of the screen in the field's window, else in whatever window is there.
QWidget* WidgetAt(const QPoint& global, const QWidget* field) {
    QWidget* window = field->window();
    const QPoint at = window->mapFromGlobal(global);
    if (window->rect().contains(at)) {
        QWidget* child = window->childAt(at);
        return child != nullptr ? child : window;
    }
    return QApplication::widgetAt(global);
}

class TClickPasser : public QObject {
public:
    TClickPasser(QWidget* popup, QWidget* field) : QObject(popup), field_(field) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* popup = static_cast<QWidget*>(watched);
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto* press = static_cast<QMouseEvent*>(event);
        if (popup->rect().contains(press->position().toPoint())) return false;
        const QPointF global = press->globalPosition();
        popup->hide();
        QWidget* target = WidgetAt(global.toPoint(), field_);
        if (target == nullptr || target == popup || popup->isAncestorOf(target)) return true;
        if ((target->focusPolicy() & Qt::ClickFocus) != 0) target->setFocus(Qt::MouseFocusReason);
        QMouseEvent replay(QEvent::MouseButtonPress, target->mapFromGlobal(global), global, press->button(),
                           press->buttons(), press->modifiers());
        QApplication::sendEvent(target, &replay);
        return true;
    }

private:
    QWidget* field_;
};

} // namespace

// Installed last, so that it sees the press before the completer's own filter eats it.
void PassOnClicksOutside(QWidget* popup, QWidget* field) { popup->installEventFilter(new TClickPasser(popup, field)); }
