// The message bar over the result tabs while the folders shown are not those the lists were made
// from: the lists stay visible, their file actions wait, and the bar offers a scan of the folders
// shown.
#pragma once

#include <QFrame>

class QAction;
class QLabel;
class QPushButton;

class TFoldersChangedBar : public QFrame {
    Q_OBJECT
  public:
    // `scan` is the window's scan action: the bar's button runs it and is available as it is.
    explicit TFoldersChangedBar(QAction* scan, QWidget* parent = nullptr);
    void ApplyLanguageTexts();

    QLabel* lblFoldersChanged = nullptr;
    QPushButton* butScanAgain = nullptr;
};
