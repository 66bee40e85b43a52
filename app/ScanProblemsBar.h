// The message bar above the result tabs that tells how many folders or files the last scan could
// not read, and the dialog that lists them with their reasons.
#pragma once

#include "i18n/NumberSeparators.h"

#include <QDialog>
#include <QFrame>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

// One folder or file a scan could not read, as the window shows it.
struct TShownScanProblem {
    QString Path;
    QString Reason;
    QString LostConnection; // the machine whose connection was lost here; empty for other problems
};

// The text for `count` unreadable folders or files: the bar's, or with `brief` the status bar's.
QString ScanProblemsText(std::size_t count, const TNumberSeparators& separators,
                         bool brief = false);

// The list of the folders and files that could not be read: path and reason per row. Ctrl+A
// selects every row, Ctrl+C copies the selected rows; the Copy button copies the selected rows,
// or all of them when none is selected, one "path<Tab>reason" line each.
class TScanProblemsDialog : public QDialog {
    Q_OBJECT
  public:
    TScanProblemsDialog(const std::vector<TShownScanProblem>& problems, QWidget* parent = nullptr);

    // The text the Copy button puts on the clipboard.
    QString CopyText() const;

    QTreeWidget* lvProblems = nullptr;
    QPushButton* butCopy = nullptr;
    QPushButton* butClose = nullptr;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TScanProblemsBar : public QFrame {
    Q_OBJECT
  public:
    explicit TScanProblemsBar(QWidget* parent = nullptr);

    // Shows the bar for a scan's problems; with none it hides. Numbers use the user's separators.
    void ShowProblems(std::vector<TShownScanProblem> problems, const TNumberSeparators& separators);
    // Hides the bar and forgets the problems (a new scan starts).
    void Clear();
    void ApplyLanguageTexts();
    const std::vector<TShownScanProblem>& Problems() const { return problems_; }
    // Opens the list (the bar's button); the dialog stays until the user closes it.
    TScanProblemsDialog* ShowList();

    QLabel* lblScanProblems = nullptr;
    QPushButton* butShowProblems = nullptr;
    QPushButton* butDismiss = nullptr;

  private:
    void UpdateText();
    std::vector<TShownScanProblem> problems_;
    TNumberSeparators separators_;
};
