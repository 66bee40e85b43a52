/*
 * Turns an entry of the result lists into a source and a destination path and opens a view on
 * them. ConnectPairOpening leads an activated entry straight to OpenPairOfEntry, and a right click
 * there by way of PairContextMenu. The paths are worked out at the moment of opening from the
 * lists and scan roots the main window then holds, so both must belong to the same scan.
 */
#include "pairview/PairOpening.h"

#include "app/Main.h"
#include "engine/RemoteRoot.h"
#include "i18n/DisplayText.h"
#include "pairview/PairView.h"

#include <QMenu>

namespace pairview {

std::pair<platform::NativeString, platform::NativeString> PairOfEntry(const TfrmMain& main, int list, int row) {
    const platform::NativeString& path = main.List(list)->FileName(row);
    const bool source = list % 2 == 0;
    if (list == srcMiss || list == dstMiss) return source ? std::pair{path, platform::NativeString()} : std::pair{platform::NativeString(), path};
    // The counterpart: the other root followed by the entry's path relative to its own root.
    const platform::NativeString& ownRoot = source ? main.ScanSrcRoot : main.ScanDstRoot;
    const platform::NativeString& otherRoot = source ? main.ScanDstRoot : main.ScanSrcRoot;
    // An entry that does not begin with its own root has no relative part to carry over, so it is
    // shown alone.
    if (path.size() < ownRoot.size() || path.compare(0, ownRoot.size(), ownRoot) != 0)
        return source ? std::pair{path, platform::NativeString()} : std::pair{platform::NativeString(), path};
    // With roots C:/a and D:/b the entry C:/a/x/f.txt gives D:/b/x/f.txt. Only text is joined
    // here: nothing checks that the counterpart exists.
    platform::NativeString counterpart = otherRoot + path.substr(ownRoot.size());
    return source ? std::pair{path, std::move(counterpart)} : std::pair{std::move(counterpart), path};
}

namespace {
// The view maps both files into memory here: a file on another machine has no local path.
bool PairOnThisMachine(const TfrmMain& main) {
    return !IsRemoteRoot(main.ScanSrcRoot) && !IsRemoteRoot(main.ScanDstRoot);
}
} // namespace

TfrmPair* OpenPairOfEntry(TfrmMain& main, int list, int row) {
    // Activating an entry does not pass through the menu's disabled action, so the remote roots
    // are tested here as well.
    if (row < 0 || row >= main.List(list)->Count() || !PairOnThisMachine(main)) return nullptr;
    const auto [source, destination] = PairOfEntry(main, list, row);
    auto* view = new TfrmPair(source, destination, &main);
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

QMenu* PairContextMenu(TfrmMain& main, int list, int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* compare = menu->addAction(DisplayText(820));
    compare->setObjectName(QStringLiteral("acComparePair"));
    compare->setToolTip(DisplayText(850));
    if (!PairOnThisMachine(main)) {
        compare->setEnabled(false);
        compare->setToolTip(DisplayText(924));
        menu->setToolTipsVisible(true);
    }
    QObject::connect(compare, &QAction::triggered, &main, [&main, list, row] { OpenPairOfEntry(main, list, row); });
    return menu;
}

void ConnectPairOpening(TfrmMain& main) {
    for (int n = 0; n < kListCount; ++n) {
        TFileList* list = main.List(n);
        QObject::connect(list, &TFileList::EntryActivated, &main, [&main, n](int row) { OpenPairOfEntry(main, n, row); });
        // Entries of the Missing lists can still be activated, but with one file there is nothing
        // to compare.
        if (n == srcMiss || n == dstMiss) continue;
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, &main, [&main, list, n](const QPoint& at) {
            const int row = list->RowAt(at.y());
            if (row < 0) return;
            QMenu* menu = PairContextMenu(main, n, row, list);
            // popup returns at once, so the menu has to outlive this handler; Qt deletes it when
            // it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list->viewport()->mapToGlobal(at));
        });
    }
}

void ApplyPairViewTexts(QWidget& main) {
    for (TfrmPair* view : main.findChildren<TfrmPair*>(Qt::FindDirectChildrenOnly)) view->ApplyLanguageTexts();
}

} // namespace pairview
