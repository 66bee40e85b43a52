// The status bar's panels: how the room is shared between them, and that the window's counts and
// its note show whole in every shipped language at the window's default and minimum sizes.
#include "WindowFixture.h"

#include "app/Languages.h"
#include "app/ScanHandOver.h"
#include "app/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QTabWidget>
#include <QToolTip>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// The texts of `bar` that are wider than the room their panel gives them.
std::vector<std::string> CutPanels(const TStatusBar& bar) {
    std::vector<std::string> cut;
    for (int i = 0; i < bar.PanelCount(); ++i) {
        const int need = bar.fontMetrics().horizontalAdvance(bar.PanelText(i));
        const int room = bar.TextWidth(bar.PanelWidth(i));
        if (!bar.PanelText(i).isEmpty() && need > room)
            cut.push_back("panel " + std::to_string(i) + " \"" + bar.PanelText(i).toStdString() + "\" needs " +
                          std::to_string(need) + " px, has " + std::to_string(room));
    }
    return cut;
}

// The panels lie inside the bar, side by side or on rows of their own, none over another.
bool PanelsTile(const TStatusBar& bar) {
    for (int i = 0; i < bar.PanelCount(); ++i) {
        const QRect place = bar.PanelRect(i);
        if (place.width() > 0 && !bar.rect().contains(place)) return false;
        for (int j = 0; j < i; ++j)
            if (place.width() > 0 && bar.PanelRect(j).intersects(place)) return false;
    }
    return true;
}

// The tooltip the bar shows over the middle of a panel, empty for none.
QString TooltipOver(TStatusBar& bar, int panel) {
    QToolTip::hideText();
    const QPoint at = bar.PanelRect(panel).center();
    QHelpEvent help(QEvent::ToolTip, at, bar.mapToGlobal(at));
    QApplication::sendEvent(&bar, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The panels of the window's layout (half and one pixel, the rest, the note's width) with texts
// of about the given widths: the giving-way panel lends to the others; texts too wide together go
// onto rows; only a text wider than the whole bar is cut, with its tooltip.
TEST(StatusBarPanels, GiveWayThenTakeRowsThenElide) {
    struct TCase {
        const char* What;
        int Width;
        std::array<int, 3> Pixels; // of the texts; 0 for an empty text
        int Rows;
        int Elided;               // the panel shown cut, -1 for none
    };
    const TCase cases[] = {
        {"short texts keep the given widths", 900, {150, 150, 0}, 1, -1},
        {"long counts in panel 1 take from panel 0", 900, {150, 500, 150}, 1, -1},
        {"too wide side by side: a second row", 600, {250, 250, 150}, 2, -1},
        {"each on a row of its own", 360, {250, 250, 150}, 3, -1},
        {"a text wider than the bar", 300, {50, 400, 0}, 2, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TStatusBar bar(3);
        bar.resize(c.Width, bar.sizeHint().height());
        bar.show();
        bar.SetGivingWayPanel(0);
        const int m = bar.fontMetrics().horizontalAdvance(QLatin1Char('m'));
        for (int i = 0; i < 3; ++i) bar.SetPanelText(i, QString(c.Pixels[static_cast<std::size_t>(i)] / m, QLatin1Char('m')));
        const int note = c.Pixels[2] == 0 ? 0 : bar.fontMetrics().horizontalAdvance(bar.PanelText(2)) + 10;
        bar.SetPanelWidth(0, c.Width / 2 + 1);
        bar.SetPanelWidth(1, c.Width - c.Width / 2 - 1 - note);
        EXPECT_EQ(bar.RowCount(), c.Rows);
        EXPECT_EQ(bar.sizeHint().height(), c.Rows * (bar.fontMetrics().height() + 8));
        bar.resize(c.Width, bar.sizeHint().height());
        EXPECT_TRUE(PanelsTile(bar));
        if (c.Rows == 1 && bar.fontMetrics().horizontalAdvance(bar.PanelText(1)) < bar.TextWidth(c.Width / 2)) {
            EXPECT_EQ(bar.PanelWidth(0), c.Width / 2 + 1);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bar.PanelElided(i), i == c.Elided) << "panel " << i;
            if (i != c.Elided && !bar.PanelText(i).isEmpty()) {
                EXPECT_GE(bar.TextWidth(bar.PanelWidth(i)), bar.fontMetrics().horizontalAdvance(bar.PanelText(i)));
            }
            if (!bar.PanelText(i).isEmpty()) {
                EXPECT_EQ(TooltipOver(bar, i), i == c.Elided ? bar.PanelText(i) : QString()) << "panel " << i;
            }
        }
    }
}

struct StatusBarFitTest : WindowFixture, testing::WithParamInterface<const char*> {};

// A pair whose lists hold a hundred files and gigabytes, with two entries the scan could
// not read: both sides' counts and the note show whole on every tab, in every language.
TEST_P(StatusBarFitTest, CountsAndNoteShowWholeAtTheDefaultAndMinimumSizes) {
    const std::string language = GetParam();
    ShipLanguage("English");
    if (language != "English") ShipLanguage(language);
    RegWriteStr("\\Language", language);
    TempTree trees;
    for (int i = 0; i < 100; ++i) trees.File("src/only_in_source_" + std::to_string(i) + ".txt", "");
    for (int i = 0; i < 3; ++i) trees.SparseFile("src/big_only_in_source_" + std::to_string(i) + ".img", 4000000000ull, 'x');
    for (int i = 0; i < 20; ++i) trees.File("dst/only_in_destination_" + std::to_string(i) + ".txt", "");
    trees.SparseFile("dst/big_only_in_destination.img", 3500000000ull, 'y');
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(trees.Path("src")));
    ASSERT_TRUE(w->dstFolders->SelectFolder(trees.Path("dst")));
    w->ScanTuning.HandOverCapacity = 2; // the worker waits for the window: the scan is still on
    w->acScan->trigger();
    ASSERT_TRUE(w->Scanning());
    w->HandOver().ScanProblem({trees.Path("src/locked/"), EACCES, "Permission denied"});
    w->HandOver().ScanProblem({trees.Path("src/bad.dat"), EIO, "Input/output error"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWindowWait));
    ASSERT_EQ(w->srcMiss->Count(), 103);
    ASSERT_FALSE(w->sbStatus->PanelText(2).isEmpty());

    for (const QSize size : {QSize(1000, 700), w->minimumSize()}) {
        w->resize(size);
        QApplication::processEvents();
        for (int tab = 0; tab < 4; ++tab) {
            w->pcResults->setCurrentIndex(tab);
            w->List(2 * tab)->SelectAll();
            w->List(2 * tab + 1)->SelectAll();
            QApplication::processEvents();
            ASSERT_FALSE(w->sbStatus->PanelText(0).isEmpty());
            EXPECT_EQ(CutPanels(*w->sbStatus), std::vector<std::string>{})
                << "at " << size.width() << "x" << size.height() << ", tab " << tab;
            EXPECT_TRUE(PanelsTile(*w->sbStatus));
            EXPECT_EQ(w->sbStatus->height(), w->sbStatus->sizeHint().height());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, StatusBarFitTest, testing::Values("English", "Deutsch", "Español", "Français"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             const std::string name = param.param;
                             return name == "Español" ? std::string("Espanol") : name == "Français" ? std::string("Francais") : name;
                         });

} // namespace
