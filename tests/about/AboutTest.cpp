/*
 * Checks the About window on its own: the version text follows the given separators, and Escape
 * closes the window on key release.
 */
#include "about/About.h"
#include "i18n/Global.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

namespace {

TEST(About, VersionLineUsesTheUsersSeparatorsAndEscClosesOnRelease) {
    std::string note;
    LoadLanguage("English", note);
    TfrmAbout about;
    // The second separator is the one placed between 4 and 03.
    about.SetNumberSeparators(TNumberSeparators{".", ","});
    about.show();
    EXPECT_EQ(about.lblVersion->text(), QStringLiteral("Version 4,03"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Twinfold Pro"));
    EXPECT_FALSE(about.Image5->pixmap().isNull());
    EXPECT_TRUE(about.JvLinkLabel2->text().contains(QStringLiteral("href=")));

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the event before returning, so visibility can be checked at once.
    QApplication::sendEvent(&about, &press);
    EXPECT_TRUE(about.isVisible()); // not on the way down
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&about, &release);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Rejected);

    // Set while the window is hidden; the label is checked after the next show.
    about.SetNumberSeparators(TNumberSeparators{",", "."});
    about.show();
    EXPECT_EQ(about.lblVersion->text(), QStringLiteral("Version 4.03")); // written anew at each showing
}

} // namespace
