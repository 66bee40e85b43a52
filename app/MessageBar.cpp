#include "app/MessageBar.h"

#include <QHBoxLayout>

QLabel* SetUpMessageBar(QFrame& bar, const char* name, QColor window, QColor text,
                        const char* labelName) {
    bar.setObjectName(QLatin1String(name));
    bar.setFrameShape(QFrame::StyledPanel);
    bar.setAutoFillBackground(true);
    QPalette pal = bar.palette();
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    bar.setPalette(pal);
    auto* label = new QLabel(&bar);
    label->setObjectName(QLatin1String(labelName));
    label->setWordWrap(true);
    auto* layout = new QHBoxLayout(&bar);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(label, 1);
    return label;
}

QPushButton* AddMessageBarButton(QFrame& bar, const char* name) {
    auto* button = new QPushButton(&bar);
    button->setObjectName(QLatin1String(name));
    bar.layout()->addWidget(button);
    return button;
}
