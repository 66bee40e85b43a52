// The main window as the keyboard and assistive technology meet it: the order of Tab, and the
// names, descriptions and states read through the toolkit's accessibility interface.
#include "WindowFixture.h"

#include "app/Languages.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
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
    for (int i = 0; i < 16; ++i) {
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The scan button is disabled until two folders are chosen; the radio group is one stop.
    const std::vector<std::string> expected = {"srcFolders", "srcPath",  "srcTZ",         "cbPresets",
                                               "chkDoSubs",  "chkDoHidden", "rbByContent", "spTimeTheshold",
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

} // namespace
