// The tests of the window program run inside one application object, on Qt's offscreen platform.
#include "support/HeadlessPlatform.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    UseHeadlessPlatformUnlessNamed();
    // The version check of a window that stays open long enough asks this machine, never the
    // maker's server; the tests of the check start it on servers of their own.
    if (qEnvironmentVariableIsEmpty("TWINFOLD_VERSION_URL"))
        qputenv("TWINFOLD_VERSION_URL", "http://127.0.0.1:9/files/TFPver.txt");
    // A home folder that does not exist: the trees start with no folder selected, as the tests
    // expect; the test of the first run names a home folder of its own.
    qputenv("HOME", "/nonexistent/twinfold-test-home");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
