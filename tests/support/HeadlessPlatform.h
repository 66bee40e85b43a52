// The Qt platform the window tests run on when none is named: "offscreen" on Linux; on Windows
// "minimal" with the system's fonts (run there under Wine, which passes no QT_* variable in).
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline void UseHeadlessPlatformUnlessNamed() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
#ifdef _WIN32
    qputenv("QT_QPA_PLATFORM", QByteArray("minimal:enable_fonts"));
#else
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
#endif
}
