#include "app/WindowPlacementQt.h"

#include "settings/SettingsTestSupport.h"
#include "settings/RegistryUtils.h"
#include "settings/SettingsStore.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <memory>

namespace {

class PlacementTest : public HiveFileTest {
protected:
    void SetUp() override { SetSettingsFile(file); }

    void StorePlacement(const char* name, int left, int top, int width, int height, int state) {
        const std::string key(name);
        RegWriteInt(key + "\\WinTop", top);
        RegWriteInt(key + "\\WinLeft", left);
        RegWriteInt(key + "\\WinWidth", width);
        RegWriteInt(key + "\\WinHeight", height);
        RegWriteInt(key + "\\WinState", state);
    }

    std::int32_t StoredInt(const std::string& key, const std::string& name) const {
        const std::optional<TRegData> data = StoredValue(file, key, name);
        if (!data || !AsDword(*data)) return -12345;
        return static_cast<std::int32_t>(*AsDword(*data));
    }

    // A window loaded from the store as the program does at its first show.
    std::unique_ptr<QWidget> Loaded(const char* name, TCenterKind kind = TCenterKind::DesktopCenter) {
        auto window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->setMinimumSize(120, 80);
        std::optional<TSettingsError> error;
        LoadWidgetPlacement(*window, name, true, kind, error);
        EXPECT_FALSE(error.has_value());
        window->show();
        return window;
    }

    static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(PlacementTest, NormalPlacementComesBackAsStored) {
    StorePlacement("MainWindow", 30, 40, 500, 350, 0);
    const auto window = Loaded("MainWindow");
    EXPECT_EQ(window->pos(), QPoint(30, 40));
    EXPECT_EQ(window->size(), QSize(500, 350));
    EXPECT_FALSE(window->isMaximized());

    window->move(70, 20);
    window->resize(450, 320);
    SaveWidgetPlacement(*window, "MainWindow", true);
    EXPECT_EQ(StoredInt("MainWindow", "WinLeft"), 70);
    EXPECT_EQ(StoredInt("MainWindow", "WinTop"), 20);
    EXPECT_EQ(StoredInt("MainWindow", "WinWidth"), 450);
    EXPECT_EQ(StoredInt("MainWindow", "WinHeight"), 320);
    EXPECT_EQ(StoredInt("MainWindow", "WinState"), 0);
    EXPECT_EQ(ReadWidgetPlacement(*Loaded("MainWindow")),
              (TWindowPlacement{70, 20, 450, 320, TWindowState::Normal}));

    // Unsized: only the place is stored and restored.
    window->move(11, 12);
    SaveWidgetPlacement(*window, "Other", false);
    EXPECT_EQ(StoredInt("Other", "WinLeft"), 11);
    EXPECT_EQ(StoredInt("Other", "WinWidth"), -12345);
}

TEST_F(PlacementTest, MaximisedAndMinimisedWindowsKeepTheNormalBoundsStoredBefore) {
    StorePlacement("MainWindow", 30, 40, 500, 350, 0);
    auto window = Loaded("MainWindow");
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    SaveWidgetPlacement(*window, "MainWindow", true);
    EXPECT_EQ(StoredInt("MainWindow", "WinState"), 2);
    EXPECT_EQ(StoredInt("MainWindow", "WinLeft"), 30);
    EXPECT_EQ(StoredInt("MainWindow", "WinWidth"), 500);

    // The next start restores the normal bounds, then maximises.
    window = Loaded("MainWindow");
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->normalGeometry().size(), QSize(500, 350));
    window->showNormal();
    EXPECT_EQ(window->pos(), QPoint(30, 40));

    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    SaveWidgetPlacement(*window, "MainWindow", true);
    EXPECT_EQ(StoredInt("MainWindow", "WinState"), 0);
    EXPECT_EQ(StoredInt("MainWindow", "WinTop"), 40);
    EXPECT_EQ(StoredInt("MainWindow", "WinHeight"), 350);
    EXPECT_FALSE(Loaded("MainWindow")->isMinimized());

    // A state of 1 written by hand minimises.
    RegWriteInt("MainWindow\\WinState", 1);
    EXPECT_TRUE(Loaded("MainWindow")->isMinimized());
}

struct TStoredCase {
    const char* what;
    int left, top, width, height;
};

TEST_F(PlacementTest, StoredPlacementsOffTheScreensOrTooSmallAreMadeFitToShow) {
    const TStoredCase cases[] = {
        {"off every screen, above and left", -5000, -4000, 400, 300},
        {"off every screen, right", 100000, 100, 400, 300},
        {"only the right edge shows", -395, 10, 400, 300},
        {"negative size", 20, 30, -300, -20},
        {"tiny size", 20, 30, 1, 1},
        {"zero size", 20, 30, 0, 0},
    };
    for (const TStoredCase& c : cases) {
        SCOPED_TRACE(c.what);
        StorePlacement("MainWindow", c.left, c.top, c.width, c.height, 0);
        const auto window = Loaded("MainWindow");
        EXPECT_GE(window->width(), 120);
        EXPECT_GE(window->height(), 80);
        EXPECT_TRUE(Screen().contains(window->pos()));
        EXPECT_GE(Screen().intersected(window->frameGeometry()).width(), 32);
    }
}

TEST_F(PlacementTest, NothingStoredCentresOnTheDesktopAndStoresAtOnce) {
    RegWriteInt("MainWindow\\WinTop", kNoPlacementStored); // put in by hand
    const auto window = Loaded("MainWindow");
    const QSize desktop = QGuiApplication::primaryScreen()->virtualSize();
    EXPECT_EQ(window->pos(), QPoint((desktop.width() - 400) / 2, (desktop.height() - 300) / 2));
    EXPECT_EQ(StoredInt("MainWindow", "WinTop"), window->y());
    EXPECT_EQ(StoredInt("MainWindow", "WinLeft"), window->x());
    EXPECT_EQ(StoredInt("MainWindow", "WinWidth"), 400);
    EXPECT_EQ(StoredInt("MainWindow", "WinHeight"), 300);
    EXPECT_EQ(StoredInt("MainWindow", "WinState"), 0);

    // Over its owner: a child window is centred over the owner's window.
    QWidget owner;
    owner.setGeometry(10, 20, 600, 500);
    owner.show();
    QWidget dialog(&owner, Qt::Dialog);
    dialog.resize(200, 100);
    std::optional<TSettingsError> error;
    LoadWidgetPlacement(dialog, "FiltersWindow", true, TCenterKind::OwnerCenter, error);
    const QRect frame = owner.frameGeometry();
    EXPECT_EQ(dialog.pos(), QPoint(frame.x() + (frame.width() - 200) / 2,
                                   frame.y() + (frame.height() - 100) / 2));
    EXPECT_EQ(StoredInt("FiltersWindow", "WinLeft"), dialog.x());
}

// A window that takes its placement in its first show event, as the main window does: it is
// created by then, but not on the screen yet.
class TPlacedAtShow : public QWidget {
public:
    TPlacedAtShow() {
        resize(400, 300);
        setMinimumSize(120, 80);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        std::optional<TSettingsError> error;
        LoadWidgetPlacement(*this, "MainWindow", true, TCenterKind::DesktopCenter, error);
        EXPECT_FALSE(error.has_value());
    }
};

TEST_F(PlacementTest, RestartsBringTheWindowBackWhereItWasNotLowerByItsFrame) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored place" : "first start, centred");
        if (stored)
            StorePlacement("MainWindow", 130, 140, 500, 350, 0);
        else
            RegWriteInt("MainWindow\\WinTop", kNoPlacementStored);
        std::optional<QRect> first;
        for (int start = 0; start < 3; ++start) {
            TPlacedAtShow window;
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            const QRect frame = window.frameGeometry();
            EXPECT_NE(frame.topLeft(), window.geometry().topLeft()); // the platform draws a frame
            if (!first) first = frame;
            EXPECT_EQ(frame, *first) << "start " << start;
            if (stored) EXPECT_EQ(frame.topLeft(), QPoint(130, 140));
            SaveWidgetPlacement(window, "MainWindow", true);
            EXPECT_EQ(StoredInt("MainWindow", "WinTop"), first->top());
            EXPECT_EQ(StoredInt("MainWindow", "WinLeft"), first->left());
            EXPECT_EQ(StoredInt("MainWindow", "WinWidth"), 500 - (stored ? 0 : 100));
        }
    }
}

class HeaderLayoutTest : public PlacementTest {
protected:
    // A sortable list of four columns whose third column holds 1, 3, 2.
    HeaderLayoutTest() {
        model.setColumnCount(4);
        for (const int value : {1, 3, 2}) {
            QList<QStandardItem*> row;
            for (int c = 0; c < 4; ++c)
                row << new QStandardItem(QString::number(c == 2 ? value : 0));
            model.appendRow(row);
        }
        view.setModel(&model);
        view.setSortingEnabled(true);
        view.header()->setMinimumSectionSize(20);
        view.header()->setMaximumSectionSize(1000);
        view.header()->setStretchLastSection(false);
        view.sortByColumn(2, Qt::AscendingOrder);
        for (int c = 0; c < 4; ++c)
            view.header()->resizeSection(c, 100);
    }

    QStringList ColumnTwo() const {
        QStringList values;
        for (int r = 0; r < model.rowCount(); ++r)
            values << model.item(r, 2)->text();
        return values;
    }

    QStandardItemModel model;
    QTreeView view;
};

TEST_F(HeaderLayoutTest, SortColumnAndDirectionComeBackWithoutTheHeaderToggle) {
    // Sorted by the initial sort column 2, reversed: a header click on 2 would toggle instead.
    RegWriteInt("Columns\\sDups_col", 2);
    RegWriteBool("Columns\\sDups_srt", true);
    RegWriteInt("Columns\\sDups_00", 50);
    RegWriteInt("Columns\\sDups_01", 60);
    RegWriteInt("Columns\\sDups_02", 70);
    std::optional<TSettingsError> error;
    LoadHeaderLayout(*view.header(), "sDups", error);
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(view.header()->sortIndicatorSection(), 2);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(ColumnTwo(), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(view.header()->sectionSize(0), 50);
    EXPECT_EQ(view.header()->sectionSize(2), 70);
    // A column that was not stored keeps its width, which the read stores.
    EXPECT_EQ(view.header()->sectionSize(3), 100);
    EXPECT_EQ(StoredInt("Columns", "sDups_03"), 100);

    view.sortByColumn(1, Qt::AscendingOrder);
    view.header()->resizeSection(1, 140);
    SaveHeaderLayout(*view.header(), "sDups");
    EXPECT_EQ(StoredInt("Columns", "sDups_col"), 1);
    EXPECT_EQ(StoredValue(file, "Columns", "sDups_srt"), TRegData(0u));
    EXPECT_EQ(StoredInt("Columns", "sDups_01"), 140);
    EXPECT_EQ(ReadHeaderLayout(*view.header()),
              (TListLayout{{50, 140, 70, 100}, 1, false}));
}

TEST_F(HeaderLayoutTest, HandEditedValuesStayWithinWhatTheHeaderAllows) {
    RegWriteInt("Columns\\dNewer_col", 99); // names no column
    RegWriteBool("Columns\\dNewer_srt", true);
    RegWriteInt("Columns\\dNewer_00", -50);
    RegWriteInt("Columns\\dNewer_01", 0);
    RegWriteInt("Columns\\dNewer_02", 99999);
    std::optional<TSettingsError> error;
    LoadHeaderLayout(*view.header(), "dNewer", error);
    EXPECT_EQ(view.header()->sortIndicatorSection(), 2);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(view.header()->sectionSize(0), 20);
    EXPECT_EQ(view.header()->sectionSize(1), 20);
    EXPECT_EQ(view.header()->sectionSize(2), 1000);

    // A width stored as text that is no number is told and leaves the column as it is.
    RegWriteStr("Columns\\dNewer_03", "wide");
    error.reset();
    LoadHeaderLayout(*view.header(), "dNewer", error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Details.size(), 1u);
    EXPECT_EQ(view.header()->sectionSize(3), 100);
}

} // namespace
