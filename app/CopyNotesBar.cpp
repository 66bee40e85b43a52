/*
 * Builds the summary of incomplete copies from the notes and shows it in a dismissible bar, which
 * keeps the notes and separators so that a language change can rebuild the text.
 */
#include "app/CopyNotesBar.h"

#include "app/MessageBar.h"

#include "i18n/DisplayText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"

#include <QLabel>
#include <QPushButton>

#include <cstdint>

namespace {
constexpr int kTextMany = 617;
constexpr int kTextOne = 618;
constexpr int kTextOthers = 619;
constexpr int kTextDismiss = 622;
} // namespace

// The first line counts copies, not notes: with Copies of 5, 2, 1 and 4 it says 12, three note
// lines follow, and the last line counts the remaining 4.
QString CopyNotesText(const std::vector<TCopyNote>& notes, const TNumberSeparators& separators) {
    std::size_t copies = 0, others = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        copies += notes[i].Copies;
        if (i >= kShownCopyNotes) others += notes[i].Copies;
    }
    // Without notes the text is empty, so ApplyLanguageTexts can run while the bar has nothing to
    // show.
    if (copies == 0) return {};
    QString text = copies == 1
                       ? DisplayText(kTextOne)
                       : DisplayText(FormatText(LangText(kTextMany),
                                                {static_cast<std::int64_t>(copies)}, separators));
    for (std::size_t i = 0; i < notes.size() && i < kShownCopyNotes; ++i)
        text += QLatin1Char('\n') + QString::fromStdString(notes[i].Text);
    if (others > 0)
        text += QLatin1Char('\n') +
                DisplayText(FormatText(LangText(kTextOthers), {static_cast<std::int64_t>(others)},
                                       separators));
    return text;
}

TCopyNotesBar::TCopyNotesBar(QWidget* parent) : QFrame(parent) {
    lblCopyNotes = SetUpMessageBar(*this, "pnlCopyNotes", QColor(0xfd, 0xf0, 0xdc),
                                   QColor(0x47, 0x2a, 0x00), "lblCopyNotes");
    butDismiss = AddMessageBarButton(*this, "butDismissCopyNotes");
    connect(butDismiss, &QPushButton::clicked, this, &TCopyNotesBar::Clear);
    // Needs both the label and the button, so it comes after they are created.
    ApplyLanguageTexts();
    hide();
}

void TCopyNotesBar::ShowNotes(std::vector<TCopyNote> notes, const TNumberSeparators& separators) {
    // Stored before the text is built, which reads the members.
    notes_ = std::move(notes);
    separators_ = separators;
    lblCopyNotes->setText(CopyNotesText(notes_, separators_));
    setVisible(!notes_.empty());
}

void TCopyNotesBar::Clear() {
    notes_.clear();
    lblCopyNotes->clear();
    hide();
}

void TCopyNotesBar::ApplyLanguageTexts() {
    butDismiss->setText(DisplayText(kTextDismiss));
    // Only the sentences around the notes change language; each note's own text is repeated as it
    // came.
    lblCopyNotes->setText(CopyNotesText(notes_, separators_));
}
