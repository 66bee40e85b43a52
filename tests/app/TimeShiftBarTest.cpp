#include "app/TimeShiftBar.h"
#include "engine/Comparison.h"
#include "i18n/Global.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

TEST(TimeShiftBar, SaysHowManyFilesDifferAndOffersTheOffset) {
    std::string note;
    LoadLanguage("English", note);
    TTimeShiftBar bar;
    EXPECT_TRUE(bar.isHidden());

    TTimeShift shift;
    shift.Hours = -2;
    shift.Shifted = 1234;
    shift.Newer = 1300;
    shift.ChangeDestination = true;
    shift.NewOffset = -2;
    bar.ShowShift(shift, TNumberSeparators{",", "."});
    EXPECT_FALSE(bar.isHidden());
    EXPECT_TRUE(bar.lblTimeShift->text().startsWith(QStringLiteral("1234 of 1300 newer files differ by exactly 2 hours")))
        << bar.lblTimeShift->text().toStdString();

    QSignalSpy spy(&bar, &TTimeShiftBar::ApplyOffset);
    bar.butApplyOffset->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toBool(), true);
    EXPECT_EQ(spy.at(0).at(1).toInt(), -2);
    EXPECT_TRUE(bar.isHidden());

    shift.Hours = 1;
    bar.ShowShift(shift, {});
    EXPECT_TRUE(bar.lblTimeShift->text().contains(QStringLiteral("exactly one hour")));
    bar.butDismiss->click();
    EXPECT_TRUE(bar.isHidden());
    EXPECT_FALSE(bar.HasShift());
}

} // namespace
