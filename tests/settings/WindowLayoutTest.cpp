/*
 * Checks that window placements and list column layouts survive being saved, restarted and loaded,
 * and that the functions that position windows return exact coordinates. The storage tests run in
 * the settings sandbox: they save or write values by hand, restart the store, load, and compare
 * the result, often with a look at the raw values past the store. Within such a test later steps
 * often rely on what earlier ones stored, so their order matters. The tests of positions and paths
 * only compare results for given arguments and need no sandbox.
 */
#include "settings/WindowLayout.h"

#include "SettingsTestSupport.h"
#include "settings/RegistryUtils.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

using WindowLayoutTest = SettingsSandboxTest;

TEST_F(WindowLayoutTest, PlacementSurvivesRestartsMaximisedAndMinimised) {
    using S = TWindowState;
    std::optional<TSettingsError> error;
    // The fields are left, top, width, height and state.
    const TWindowPlacement designed{0, 0, 640, 480, S::Normal};

    // First start: the marker is stored, the window is centred and saved at once.
    EXPECT_EQ(LoadWindowPlacement(kMainWindowName, true, designed, error), std::nullopt);
    // The load above wrote this itself: WinTop holds the largest signed 32-bit number as the
    // marker, and the empty result leaves the centring to the caller.
    EXPECT_EQ(Stored("MainWindow", "WinTop"), TRegData(2147483647u));
    // The middle of a 1920 by 1080 screen: (1920 - 640) / 2 = 640 and (1080 - 480) / 2 = 300.
    const TWindowPlacement centred{640, 300, 640, 480, S::Normal};
    SaveWindowPlacement(kMainWindowName, true, centred);

    struct Step {
        const char* name;
        TWindowPlacement atClose;
        TWindowPlacement atNextStart;
        // The raw WinState expected directly after the save, before the restart.
        std::uint32_t state;
    };
    // The order counts: the second and third steps expect the bounds that the first one stored.
    const Step steps[] = {
        {"moved and resized", {-20, 40, 1000, 700, S::Normal}, {-20, 40, 1000, 700, S::Normal}, 0},
        {"closed maximised: the normal bounds before stay",
         {0, 0, 1920, 1080, S::Maximized},
         {-20, 40, 1000, 700, S::Maximized},
         2},
        {"closed minimised: the normal bounds before stay, state normal",
         {5, 5, 160, 28, S::Minimized},
         {-20, 40, 1000, 700, S::Normal},
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SaveWindowPlacement(kMainWindowName, true, step.atClose);
        // Closing minimised stores 0, the same as normal, so the program does not come back
        // minimised; maximised is stored as 2.
        EXPECT_EQ(Stored("MainWindow", "WinState"), TRegData(step.state));
        Restart();
        // `designed` is 640 by 480, so a result of 1000 by 700 can only come from storage.
        EXPECT_EQ(LoadWindowPlacement(kMainWindowName, true, designed, error), step.atNextStart);
    }
    // Without the size, width and height are neither read nor written.
    SaveWindowPlacement(kFiltersWindowName, false, {7, 8, 300, 200, S::Normal});
    EXPECT_EQ(Stored("FiltersWindow", "WinWidth"), std::nullopt);
    // The position comes from storage, but the size is that of `designed`, not the 300 by 200
    // handed to the save.
    EXPECT_EQ(LoadWindowPlacement(kFiltersWindowName, false, designed, error),
              (TWindowPlacement{7, 8, 640, 480, S::Normal}));
    EXPECT_FALSE(error);

    // The marker put back by hand centres the window again.
    RegWriteInt("MainWindow\\WinTop", kNoPlacementStored);
    Restart();
    // Only WinTop was changed, and the other values of the last placement are still stored: the
    // marker alone decides.
    EXPECT_EQ(LoadWindowPlacement(kMainWindowName, true, designed, error), std::nullopt);
}

TEST_F(WindowLayoutTest, HandWrittenPlacementValues) {
    struct Case {
        const char* lines;
        TWindowPlacement expected;
        bool error;
    };
    // Supplies each field that has no usable stored value. Its numbers differ from the stored
    // ones, so the source of each field in a result can be told.
    const TWindowPlacement current{1, 2, 300, 200, TWindowState::Normal};
    // Each value is judged on its own. The text "50" counts as a number, ffffff9c is read as
    // signed and gives -100, and the unknown state 7 ends as Normal without an error. In the third
    // case "high" leaves the top at 2 and is reported, while the left edge of 9 is still taken. A
    // stored 0 is a real position, not a missing one.
    const Case cases[] = {
        {"\"WinTop\"=\"50\"\n\"WinLeft\"=dword:ffffff9c\n\"WinState\"=dword:00000007",
         {-100, 50, 300, 200, TWindowState::Normal},
         false},
        {"\"WinTop\"=dword:0000000a\n\"WinState\"=dword:00000001",
         {1, 10, 300, 200, TWindowState::Minimized},
         false},
        {"\"WinTop\"=\"high\"\n\"WinLeft\"=dword:00000009\n\"WinWidth\"=hex:01",
         {9, 2, 300, 200, TWindowState::Normal},
         true},
        {"\"WinTop\"=dword:00000000\n\"WinWidth\"=dword:fffffff6\n\"WinHeight\"=dword:00000001",
         {1, 0, -10, 1, TWindowState::Normal},
         false}, // sizes as stored; FitOnScreens mends them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Replaces everything stored and restarts, so no case sees the values of the one before.
        StoreHive("[" + std::string(kBaseKey) + "\\MainWindow]\n" + c.lines + "\n");
        // Fresh for each case, so an earlier report cannot pass for a new one.
        std::optional<TSettingsError> error;
        EXPECT_EQ(LoadWindowPlacement(kMainWindowName, true, current, error), c.expected);
        EXPECT_EQ(error.has_value(), c.error);
        if (error) {
            // The third case also has an unusable WinWidth; the first detail must still name
            // WinTop.
            EXPECT_NE(error->Details.at(0).find("MainWindow\\WinTop"), std::string::npos);
        }
    }
}

TEST(CenterWindow, ThreePositionKinds) {
    struct Case {
        const char* name;
        TWindowSize window;
        TCenterKind kind;
        TCenterScreens screens;
        TWindowPoint expected;
    };
    // The size of the virtual screen, the size of the primary screen, then the reference window as
    // left, top, width and height. The odd height of 601 brings rounding into the owner cases.
    const TCenterScreens twoScreens{{3840, 1080}, {1920, 1080}, TScreenRect{100, 50, 800, 601}};
    // Desktop: (3840 - 800) / 2 = 1520. Screen: (1920 - 801) / 2 = 559.5 becomes 559. Owner: 100 +
    // (800 - 400) / 2 = 300. With the wider window, (800 - 901) / 2 = -50.5 becomes -50 and the
    // left edge 50; rounding down would give 49. Negative results, such as (1920 - 2000) / 2 =
    // -40, are raised to 0.
    const Case cases[] = {
        {"desktop: by the virtual screen's size",
         {800, 600},
         TCenterKind::DesktopCenter,
         twoScreens,
         {1520, 240}},
        {"screen: by the primary screen",
         {801, 600},
         TCenterKind::ScreenCenter,
         twoScreens,
         {559, 240}},
        {"owner: over the reference window",
         {400, 300},
         TCenterKind::OwnerCenter,
         twoScreens,
         {300, 200}},
        {"owner smaller than the window: halving toward zero",
         {901, 300},
         TCenterKind::OwnerCenter,
         twoScreens,
         {50, 200}},
        {"no reference: the primary screen",
         {400, 300},
         TCenterKind::OwnerCenter,
         {{3840, 1080}, {1920, 1080}, std::nullopt},
         {760, 390}},
        {"larger than the screen: edges raised to 0",
         {2000, 1200},
         TCenterKind::ScreenCenter,
         twoScreens,
         {0, 0}},
        {"owner off to the left: raised to 0",
         {400, 300},
         TCenterKind::OwnerCenter,
         {{1920, 1080}, {1920, 1080}, TScreenRect{-1500, -20, 600, 300}},
         {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CenterWindow(c.window, c.kind, c.screens), c.expected) << c.name;
}

TEST(FitOnScreens, BringsUnreachablePlacementsBackAndMendsSizes) {
    using S = TWindowState;
    // The second screen adjoins the first, covers 1920 to 3200 across and is 56 pixels less high,
    // so the lower limit depends on the screen chosen.
    const TScreenRect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024};
    const std::vector<TScreenRect> two{left, right}, one{left};
    // Width and height are raised to these separately.
    const TWindowSize minimum{200, 150};
    struct Case {
        const char* name;
        TWindowPlacement stored;
        std::vector<TScreenRect> screens;
        TWindowPlacement expected;
    };
    // A window is moved only as far as needed: with the second screen gone, the left edge becomes
    // 1920 - 800 = 1120 and the top stays 200; below the second screen, the top becomes 1024 - 600
    // = 424. At -700 a strip of 100 pixels is still visible, which is enough, but a top edge at
    // -50 is not accepted. A window too large for its screen goes to the screen's top left corner
    // and keeps its size. In the last case left plus width exceeds 32 bits, and the result must
    // still be exact.
    const Case cases[] = {
        {"on a screen: unchanged",
         {100, 100, 800, 600, S::Maximized},
         one,
         {100, 100, 800, 600, S::Maximized}},
        {"across two screens: unchanged",
         {1500, 10, 800, 600, S::Normal},
         two,
         {1500, 10, 800, 600, S::Normal}},
        {"partly off to the left, top edge grabbable: unchanged",
         {-700, 100, 800, 600, S::Normal},
         one,
         {-700, 100, 800, 600, S::Normal}},
        {"on a screen that is gone: onto the nearest",
         {3500, 200, 800, 600, S::Normal},
         one,
         {1120, 200, 800, 600, S::Normal}},
        {"far off to the top left",
         {-5000, -4000, 800, 600, S::Normal},
         two,
         {0, 0, 800, 600, S::Normal}},
        {"top edge above every screen",
         {300, -50, 800, 600, S::Normal},
         two,
         {300, 0, 800, 600, S::Normal}},
        {"below the second screen: onto it",
         {2000, 1500, 800, 600, S::Normal},
         two,
         {2000, 424, 800, 600, S::Normal}},
        {"larger than the screen it lands on",
         {5000, 0, 3000, 2000, S::Normal},
         two,
         {1920, 0, 3000, 2000, S::Normal}},
        {"negative and tiny sizes raised",
         {100, 100, -10, 3, S::Normal},
         one,
         {100, 100, 200, 150, S::Normal}},
        {"no screens: only the sizes",
         {-9000, -9000, 0, 0, S::Normal},
         {},
         {-9000, -9000, 200, 150, S::Normal}},
        {"extreme numbers",
         {2147483647, -2147483647, 2147483647, 2147483647, S::Normal},
         one,
         {0, 0, 2147483647, 2147483647, S::Normal}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitOnScreens(c.stored, c.screens, minimum), c.expected) << c.name;
}

TEST(ColumnWidthPaths, TakeTheColumnNumberInUpperCaseHex) {
    // Two digits are the minimum, not a limit: 0 is padded to 00, while 256 takes three digits.
    EXPECT_EQ(ColumnWidthPath("sMissing", 0), "Columns\\sMissing_00");
    EXPECT_EQ(ColumnWidthPath("dConflict", 10), "Columns\\dConflict_0A");
    EXPECT_EQ(ColumnWidthPath("sDups", 255), "Columns\\sDups_FF");
    EXPECT_EQ(ColumnWidthPath("sDups", 256), "Columns\\sDups_100");
    // Pins two positions in the array, so a reordering that moves either name fails here.
    EXPECT_EQ(kListLayoutNames[0], "sMissing");
    EXPECT_EQ(kListLayoutNames[7], "dConflict");
}

TEST_F(WindowLayoutTest, ColumnLayoutsSurviveARestartWithTheirSortOrder) {
    std::optional<TSettingsError> error;
    // The initial sort column is 2, and the list was sorted by it in reverse.
    SaveListLayout("sNewer", {{250, 80, 120, 140}, 2, true});
    // Besides the sort column and direction there is one value per column, numbered from 00; four
    // widths end at 03, so 04 must be absent.
    for (const char* name : {"sNewer_col", "sNewer_srt", "sNewer_00", "sNewer_03"})
        EXPECT_TRUE(Stored("Columns", name)) << name;
    EXPECT_EQ(Stored("Columns", "sNewer_04"), std::nullopt);
    EXPECT_EQ(Stored("Columns", "sNewer_srt"), TRegData(1u));

    Restart();
    // The list now has six columns: the two new ones read their current widths and store them.
    const TListLayout loaded =
        LoadListLayout("sNewer", {{200, 60, 90, 100, 70, 55}, 2, false}, error);
    // The four stored widths win over the current ones, 70 and 55 are kept for the new columns,
    // and the reversed order comes from storage although the caller passed false.
    EXPECT_EQ(loaded, (TListLayout{{250, 80, 120, 140, 70, 55}, 2, true}));
    // Loading also writes: the width of the sixth column is stored without a save.
    EXPECT_EQ(Stored("Columns", "sNewer_05"), TRegData(55u));

    // A list never stored keeps its layout and stores it; the other lists are not touched.
    const TListLayout fresh{{100, 100}, 0, false};
    EXPECT_EQ(LoadListLayout("dNewer", fresh, error), fresh);
    EXPECT_EQ(Stored("Columns", "dNewer_col"), TRegData(0u));
    // Neither the missing widths nor the list without any stored values count as an error.
    EXPECT_FALSE(error);

    // A hand-written width that is no number keeps the current width and is reported.
    RegWriteStr("Columns\\dNewer_01", "wide");
    // The load of `fresh` stored 100 for column 0, which replaces the 1 passed here, and column 1
    // keeps its current 2. The sort column 0 and the normal order are also the stored ones, so one
    // bad width does not discard the rest.
    EXPECT_EQ(LoadListLayout("dNewer", {{1, 2}, 1, true}, error),
              (TListLayout{{100, 2}, 0, false}));
    // Fatal on failure, because the next line dereferences the error.
    ASSERT_TRUE(error);
    EXPECT_NE(error->Details.at(0).find("dNewer_01"), std::string::npos);
}

} // namespace
