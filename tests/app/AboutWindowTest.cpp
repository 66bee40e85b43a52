// The About command of the main window.
#include "about/About.h"
#include "app/Main.h"

#include "settings/SettingsStore.h"
#include "support/TempTree.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(AboutFromTheWindow, ShowsTheVersionModallyInTheUsersNumberFormat) {
    TempTree home;
    SetSettingsFile(home.Path("registry.reg"));
    // Set before the window is built, so that it starts out with the German decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        TfrmMain w;
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Ready(); }, 60000));
        QString shown;
        bool modal = false;
        // Must be queued before the trigger: trigger() blocks in the modal window's event loop,
        // and that loop runs this check. The reject() at the end lets trigger() return.
        QTimer::singleShot(0, &w, [&] {
            ASSERT_NE(w.frmAbout, nullptr);
            shown = w.frmAbout->lblVersion->text();
            modal = w.frmAbout->isModal() && w.frmAbout->isVisible();
            w.frmAbout->reject();
        });
        w.acAbout->trigger(); // returns when the window is closed
        EXPECT_TRUE(modal);
        EXPECT_EQ(shown, QStringLiteral("Version 4,03"));
    }
    // The default locale is process-wide, so later tests would otherwise inherit the German one.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SetSettingsFile(home.Path("unused.reg"));
}

} // namespace
