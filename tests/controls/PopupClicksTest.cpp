// A completion popup closed by a click elsewhere hands that click to what was clicked.
#include "controls/PopupClicks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(PopupClicks, TheClickThatClosesThePopupGoesToTheFieldClicked) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    first->setObjectName(QStringLiteral("first"));
    second->setObjectName(QStringLiteral("second"));
    layout->addWidget(first);
    layout->addStretch(1);
    layout->addWidget(second);
    window.resize(300, 300);
    auto* completer = new QCompleter(new QStringListModel({"alpha", "alpine"}, first), first);
    first->setCompleter(completer);
    if (QGuiApplication::platformName() == QLatin1String("minimal"))
        GTEST_SKIP() << "the minimal platform moves no focus to the field under a closing popup";
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    for (const bool passOn : {false, true}) {
        if (passOn) PassOnClicksOutside(completer->popup(), first);
        first->setFocus();
        first->setText(QStringLiteral("al"));
        completer->setCompletionPrefix(QStringLiteral("al"));
        completer->complete();
        QAbstractItemView* popup = completer->popup();
        ASSERT_TRUE(popup->isVisible());
        const QPoint onSecond = popup->mapFromGlobal(second->mapToGlobal(QPoint(5, second->height() / 2)));
        ASSERT_FALSE(popup->rect().contains(onSecond));
        QTest::mouseClick(popup, Qt::LeftButton, {}, onSecond);
        EXPECT_FALSE(popup->isVisible());
        // Without the hand-over the toolkit's completer swallows the click.
        EXPECT_EQ(second->hasFocus(), passOn) << (passOn ? "passed on" : "swallowed");
    }
}

} // namespace
