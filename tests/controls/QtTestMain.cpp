// Runs the widget tests inside a QApplication on Qt's offscreen platform, in the Fusion style.
#include "support/HeadlessPlatform.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Also when the test list is read without the test environment.
    UseHeadlessPlatformUnlessNamed();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    return RUN_ALL_TESTS();
}
