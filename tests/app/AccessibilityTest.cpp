// The main window as the keyboard and assistive technology meet it: the order of Tab, and the
// names, descriptions and states read through the toolkit's accessibility interface.
#include "WindowFixture.h"

#include "app/Languages.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>

namespace {

struct AccessibilityTest : WindowFixture {
    static QString Name(QObject* object) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
        return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("(none)");
    }
    static QString Description(QObject* object) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
        return iface != nullptr ? iface->text(QAccessible::Description) : QStringLiteral("(none)");
    }
};

TEST_F(AccessibilityTest, TabFollowsTheEyeAndSkipsTheFixedBox) {
    Open();
    w->pcResults->setCurrentWidget(w->tsMissing);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->srcFolders->setFocus();
    std::vector<std::string> order;
    for (int i = 0; i < 17; ++i) {
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The scan button is disabled until two folders are chosen; the radio group is one stop.
    const std::vector<std::string> expected = {"srcFolders", "srcPath",  "srcTZ",         "cbPresets",
                                               "chkDoSubs",  "chkDoHidden", "chkOneFileSystem",
                                               "rbByContent", "spTimeTheshold",
                                               "butExitCancel", "dstFolders", "dstPath", "dstTZ",
                                               "qt_tabwidget_tabbar", "srcMiss", "dstMiss", "qt_tabwidget_tabbar"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(w->chkByNameSize->focusPolicy(), Qt::NoFocus);
}

TEST_F(AccessibilityTest, NamesAndDescriptionsComeFromTheLanguage) {
    ShipLanguage("English");
    ShipLanguage("Deutsch");
    Open();
    EXPECT_EQ(Name(w->gbDups), QStringLiteral("Duplicates"));
    EXPECT_EQ(Name(w->gbSettings), QStringLiteral("Settings"));
    EXPECT_EQ(Name(w->srcMiss), QStringLiteral("Only in source"));
    EXPECT_EQ(Description(w->srcMiss), QStringLiteral("Source files that are missing in the destination folder"));
    EXPECT_EQ(Name(w->dstConflict), QStringLiteral("Destination conflicts"));
    EXPECT_EQ(Name(w->srcFiles), QStringLiteral("Source folder"));

    QAccessibleInterface* scan = QAccessible::queryAccessibleInterface(w->butScan);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->role(), QAccessible::Button);
    EXPECT_EQ(scan->text(QAccessible::Name), QStringLiteral("Scan"));
    EXPECT_TRUE(scan->state().disabled);
    data.Dir("a");
    data.Dir("b");
    ASSERT_TRUE(w->srcFolders->SelectFolder(data.Path("a")));
    ASSERT_TRUE(w->dstFolders->SelectFolder(data.Path("b")));
    EXPECT_FALSE(scan->state().disabled);

    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(w->sbStatus);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status bar"));
    ASSERT_EQ(status->childCount(), 3);
    EXPECT_EQ(status->child(0)->text(QAccessible::Name), QStringLiteral("Source side"));
    EXPECT_EQ(status->child(1)->text(QAccessible::Name), QStringLiteral("Destination side"));
    EXPECT_EQ(status->child(2)->text(QAccessible::Name), QStringLiteral("What the scan could not read"));
    EXPECT_EQ(status->indexOfChild(status->child(1)), 1);
    EXPECT_EQ(status->child(1)->parent(), status);

    // A switch renames everything.
    for (QAction* item : w->mnuLanguages->actions())
        if (LanguageOfItemCaption(item->text()) == QStringLiteral("Deutsch")) item->trigger();
    WaitForDeferredStep();
    EXPECT_EQ(Name(w->srcMiss), QStringLiteral("Nur in der Quelle"));
    EXPECT_EQ(Name(w->gbDups), QStringLiteral("Duplikate"));
    EXPECT_EQ(scan->text(QAccessible::Name), w->acScan->text().remove(QLatin1Char('&')));
    EXPECT_EQ(status->child(0)->text(QAccessible::Name), QStringLiteral("Quellseite"));
}

// A result list reads as a table: its rows and shown columns, each cell's text as the list shows
// it, the selected rows and the row with the focus; cells follow their entries when the list is
// sorted and go when their entries leave.
TEST_F(AccessibilityTest, ResultListsReadAsTablesOfRowsAndColumns) {
    data.File("src/beta.txt", "12345");
    data.File("src/sub/alpha.txt", "1");
    data.Dir("dst");
    Open();
    ASSERT_TRUE(w->srcFolders->SelectFolder(data.Path("src")));
    ASSERT_TRUE(w->dstFolders->SelectFolder(data.Path("dst")));
    w->acScan->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWindowWait));
    w->pcResults->setCurrentWidget(w->tsMissing);
    TFileList& list = *w->srcMiss;
    ASSERT_EQ(list.Count(), 2);
    list.Model().sort(TFileListModel::colName, Qt::AscendingOrder);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Only in source"));
    QAccessibleTableInterface* table = iface->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(iface->childCount(), 8);
    EXPECT_EQ(table->columnDescription(0), QStringLiteral("Name"));
    struct TCell {
        int Row, Column;
        QString Text;
    };
    for (const TCell& c : {TCell{0, 0, QStringLiteral("alpha.txt")}, TCell{1, 0, QStringLiteral("beta.txt")},
                           TCell{0, 1, list.Model().data(list.Model().index(0, TFileListModel::colFolder)).toString()},
                           TCell{1, 2, list.Model().data(list.Model().index(1, TFileListModel::colSize)).toString()}}) {
        QAccessibleInterface* cell = table->cellAt(c.Row, c.Column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->text(QAccessible::Name), c.Text) << c.Row << "," << c.Column;
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), c.Row);
        EXPECT_EQ(cell->tableCellInterface()->columnIndex(), c.Column);
        EXPECT_EQ(cell->parent(), iface);
        EXPECT_EQ(iface->indexOfChild(cell), c.Row * 4 + c.Column);
        EXPECT_EQ(iface->child(c.Row * 4 + c.Column), cell);
    }
    EXPECT_EQ(table->cellAt(2, 0), nullptr);
    EXPECT_EQ(table->cellAt(0, 4), nullptr);
    EXPECT_FALSE(table->cellAt(0, 1)->text(QAccessible::Name).isEmpty());

    // The selection and the focus.
    QAccessibleInterface* beta = table->cellAt(1, 0);
    EXPECT_EQ(table->selectedRowCount(), 0);
    list.Model().SetSelected(1, true);
    EXPECT_EQ(table->selectedRows(), QList<int>{1});
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_TRUE(beta->state().selected);
    EXPECT_FALSE(table->cellAt(0, 0)->state().selected);
    EXPECT_TRUE(table->selectRow(0));
    EXPECT_TRUE(list.Model().Selected(0));
    EXPECT_EQ(table->selectedCellCount(), 8);
    list.setFocus();
    list.SetCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.hasFocus(); }, kWindowWait));
    QAccessibleInterface* focused = iface->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->tableCellInterface()->rowIndex(), 1);
    EXPECT_TRUE(focused->state().focused);

    // Sorted the other way, a cell stays with its entry; a moved or hidden column reads so.
    list.Model().sort(TFileListModel::colName, Qt::DescendingOrder);
    EXPECT_EQ(beta->tableCellInterface()->rowIndex(), 0);
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("beta.txt"));
    list.Header()->moveSection(list.Header()->visualIndex(TFileListModel::colSize), 0);
    EXPECT_EQ(table->columnDescription(0), list.Model().headerData(TFileListModel::colSize, Qt::Horizontal).toString());
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name),
              list.Model().data(list.Model().index(0, TFileListModel::colSize)).toString());
    list.Header()->hideSection(TFileListModel::colFolder);
    EXPECT_EQ(table->columnCount(), 3);
    list.Header()->showSection(TFileListModel::colFolder);

    // An entry that leaves the list takes its cells along.
    ASSERT_TRUE(list.RemoveFile(data.Path("src/beta.txt")));
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("alpha.txt"));
    EXPECT_EQ(iface->childCount(), 4);
}

} // namespace
