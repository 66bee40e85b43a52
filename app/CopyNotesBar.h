// The message bar above the result tabs after a run whose copies were made but could not keep
// everything of their sources (extended attributes on a file system without them, say): how many
// copies, and why.
#pragma once

#include "app/FileActionRunner.h"
#include "i18n/NumberSeparators.h"

#include <QFrame>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;

// The bar's text: how many copies could not keep everything, then one line for each of the
// first kShownCopyNotes notes, and how many copies more had other notes.
inline constexpr std::size_t kShownCopyNotes = 3;
QString CopyNotesText(const std::vector<TCopyNote>& notes, const TNumberSeparators& separators);

class TCopyNotesBar : public QFrame {
    Q_OBJECT
  public:
    explicit TCopyNotesBar(QWidget* parent = nullptr);

    // Shows the bar for the notes of a run; with none it hides. Numbers use the user's separators.
    void ShowNotes(std::vector<TCopyNote> notes, const TNumberSeparators& separators);
    // Hides the bar and forgets the notes (a new run or scan starts).
    void Clear();
    void ApplyLanguageTexts();

    QLabel* lblCopyNotes = nullptr;
    QPushButton* butDismiss = nullptr;

  private:
    std::vector<TCopyNote> notes_;
    TNumberSeparators separators_;
};
