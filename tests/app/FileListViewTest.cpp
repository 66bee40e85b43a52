/*
 * Sends mouse and key events to a shown TFileList and checks the selection, the current row and
 * the sorting that result in its model. The fixture fills the list with six entries before each
 * test, and Row turns a row number into a point to click. The current row and the selection are
 * separate states: Ctrl with a key or a click can move the first without selecting the row it
 * lands on. The last test adds and removes rows to see the header and the scroll bar adapt.
 */
#include "app/FileList.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ListFixture : testing::Test {
    TFileList list;
    void SetUp() override {
        // The size equals the number in the name, so sorting by size gives an order that is easy
        // to predict.
        for (int i = 0; i < 6; ++i) list.Model().AddFile("/r/file" + std::to_string(i), {i, 0});
        list.resize(400, 300);
        list.show();
        list.setFocus();
    }
    // The middle of the row in viewport coordinates: for row 2, two row heights and a half. This
    // holds only while the list is scrolled to the top.
    QPoint Row(int row) const { return {20, row * list.RowHeight() + list.RowHeight() / 2}; }
    void Click(int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, mods, Row(row));
    }
    std::vector<int> Selected() const { return list.Model().SelectedRows(); }
};

} // namespace

TEST_F(ListFixture, ClicksSelectAsInAFileManager) {
    Click(1);
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    Click(3, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
    // The Ctrl click made row 3 the anchor. The range from there to 5 replaces the selection, so
    // row 1 drops out.
    Click(5, Qt::ShiftModifier); // from the last plain or Ctrl click
    EXPECT_EQ(Selected(), (std::vector<int>{3, 4, 5}));
    Click(3, Qt::ControlModifier); // Ctrl toggles
    EXPECT_EQ(Selected(), (std::vector<int>{4, 5}));
    // The Ctrl click took row 3 out of the selection, yet it still became the current row.
    EXPECT_EQ(list.CurrentRow(), 3);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, {20, 250}); // below the last row
    EXPECT_TRUE(Selected().empty());
}

TEST_F(ListFixture, DraggingSelectsARange) {
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, Row(0));
    // Built by hand so that the move carries the left button as held down, which is what makes it
    // a drag; no button changes during the move itself.
    QMouseEvent move(QEvent::MouseMove, Row(2), list.viewport()->mapToGlobal(Row(2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, Row(2));
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2}));
}

TEST_F(ListFixture, KeysMoveAndExtendTheSelection) {
    Click(2);
    QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4}));
    // Without Shift the selection collapses to the new current row, one above row 4 where the
    // extension ended.
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(Selected(), (std::vector<int>{3}));
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(Selected(), (std::vector<int>{5}));
    QTest::keyClick(&list, Qt::Key_Home, Qt::ControlModifier); // moves the focus only
    EXPECT_EQ(list.CurrentRow(), 0);
    // Toggles the current row and leaves the others alone, so row 5 stays selected.
    QTest::keyClick(&list, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 5}));
}

TEST_F(ListFixture, AHeaderClickSortsAndTheFocusStaysOnItsEntry) {
    Click(1);
    QHeaderView* header = list.Header();
    const int sizeColumnX = header->sectionViewportPosition(TFileListModel::colSize) + 5;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, {sizeColumnX, header->height() / 2});
    EXPECT_EQ(list.Model().SortColumn(), TFileListModel::colSize);
    // A second click on the same column reverses the order.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, {sizeColumnX, header->height() / 2});
    EXPECT_EQ(list.Model().SortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(list.FileName(0), "/r/file5");
    EXPECT_EQ(list.CurrentRow(), 4); // file1, now fifth
    EXPECT_EQ(Selected(), (std::vector<int>{4}));
}

// The scroll range follows the rows as they come and go, and the header keeps the viewport's
// width when the scroll bar shows or goes.
TEST_F(ListFixture, TheHeaderAndTheScrollRangeFollowTheRows) {
    auto expectFollowing = [&] {
        // The range is set on the window's next turn, the scroll bar shows or goes on the one after.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(list.Header()->width(), list.viewport()->width());
        EXPECT_EQ(list.Header()->x(), list.viewport()->x());
        // One scroll step is one row: 60 rows with 10 visible would give a maximum of 50. The
        // lower bound of 0 covers a list that fits entirely.
        EXPECT_EQ(list.verticalScrollBar()->maximum(), std::max(0, list.Count() - list.VisibleRows()));
        EXPECT_EQ(list.verticalScrollBar()->isVisible(), list.Count() > list.VisibleRows());
    };
    expectFollowing();
    // Brings the list to 60 rows, far more than fit into the window; the loop below takes the same
    // 54 away again, so the bar has to go as well.
    for (int i = 6; i < 60; ++i) list.Model().AddFile("/r/more" + std::to_string(i), {i, 0});
    expectFollowing();
    for (int i = 6; i < 60; ++i) list.RemoveFile("/r/more" + std::to_string(i));
    expectFollowing();
}
