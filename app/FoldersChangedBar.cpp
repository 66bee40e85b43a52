#include "app/FoldersChangedBar.h"

#include "app/MessageBar.h"

#include "i18n/DisplayText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kTextChanged = 710;
constexpr int kTextScanAgain = 711;
} // namespace

TFoldersChangedBar::TFoldersChangedBar(QAction* scan, QWidget* parent) : QFrame(parent) {
    lblFoldersChanged = SetUpMessageBar(*this, "pnlFoldersChanged", QColor(0xdd, 0xea, 0xfb),
                                        QColor(0x0b, 0x24, 0x4a), "lblFoldersChanged");
    butScanAgain = AddMessageBarButton(*this, "butScanAgain");
    butScanAgain->setEnabled(scan->isEnabled());
    connect(scan, &QAction::changed, butScanAgain,
            [this, scan] { butScanAgain->setEnabled(scan->isEnabled()); });
    connect(butScanAgain, &QPushButton::clicked, scan, &QAction::trigger);
    ApplyLanguageTexts();
    hide();
}

void TFoldersChangedBar::ApplyLanguageTexts() {
    lblFoldersChanged->setText(DisplayText(kTextChanged));
    butScanAgain->setText(DisplayText(kTextScanAgain));
}
