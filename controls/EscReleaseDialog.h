// A dialog that closes when Esc is released, not already when it goes down.
#pragma once

#include <QDialog>
#include <QKeyEvent>

class TEscReleaseDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // What the released Esc does; the default leaves the dialog as rejected.
    virtual void EscapeReleased() { reject(); }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
            event->accept();
            EscapeReleased();
            return;
        }
        QDialog::keyReleaseEvent(event);
    }
};
