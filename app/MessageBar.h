// The look shared by the message bars above the result tabs: a coloured frame with a wrapping
// text on the left and its buttons on the right.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

// Gives `bar` its name, colours and layout; returns its text label.
QLabel* SetUpMessageBar(QFrame& bar, const char* name, QColor window, QColor text,
                        const char* labelName);
// A button of the bar, placed after the text and the buttons before it.
QPushButton* AddMessageBarButton(QFrame& bar, const char* name);
