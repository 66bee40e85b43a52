// What an image button tells assistive technology through the toolkit's accessibility interface.
#include "controls/ImgBut.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(ImageButtonAccessible, ReportsItsCaptionHintEnabledStateAndPresses) {
    QWidget window;
    QAction action(QStringLiteral("Copy to &destination"), &window);
    action.setToolTip(QStringLiteral("Copy the selected files"));
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    auto* button = new TImageButton(&window);
    button->SetAction(&action);
    window.show();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Copy to destination"));
    EXPECT_EQ(iface->text(QAccessible::Description), button->Hint());
    EXPECT_FALSE(iface->state().disabled);
    ASSERT_NE(iface->actionInterface(), nullptr);
    EXPECT_EQ(iface->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(triggered, 1);

    // The caption follows the action; a disabled button says so and cannot be pressed.
    action.setText(QStringLiteral("Copy && paste"));
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Copy & paste"));
    action.setEnabled(false);
    EXPECT_TRUE(iface->state().disabled);
    EXPECT_TRUE(iface->actionInterface()->actionNames().isEmpty());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(triggered, 1);
    // A name of its own wins over the caption.
    button->setAccessibleName(QStringLiteral("Copy"));
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Copy"));
}

} // namespace
