#include "app/TimeShiftBar.h"

#include "app/MessageBar.h"

#include "engine/Comparison.h"
#include "i18n/DisplayText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>

namespace {
constexpr int kTextHours = 620;
constexpr int kTextOneHour = 623;
constexpr int kTextApply = 621;
constexpr int kTextDismiss = 622;

} // namespace

TTimeShiftBar::TTimeShiftBar(QWidget* parent) : QFrame(parent) {
    lblTimeShift = SetUpMessageBar(*this, "pnlTimeShift", QColor(0xff, 0xf4, 0xce), QColor(0x3b, 0x2f, 0x00),
                                   "lblTimeShift");
    butApplyOffset = AddMessageBarButton(*this, "butApplyOffset");
    butDismiss = AddMessageBarButton(*this, "butDismiss");

    connect(butApplyOffset, &QPushButton::clicked, this, [this] {
        if (!hasShift_) return;
        const bool changeDestination = changeDestination_;
        const int offset = newOffset_;
        Clear();
        emit ApplyOffset(changeDestination, offset);
    });
    connect(butDismiss, &QPushButton::clicked, this, &TTimeShiftBar::Clear);
    ApplyLanguageTexts();
    hide();
}

void TTimeShiftBar::ShowShift(const TTimeShift& shift, const TNumberSeparators& separators) {
    hasShift_ = true;
    changeDestination_ = shift.ChangeDestination;
    hours_ = shift.Hours;
    newOffset_ = shift.NewOffset;
    shifted_ = shift.Shifted;
    newer_ = shift.Newer;
    separators_ = separators;
    UpdateText();
    show();
}

void TTimeShiftBar::Clear() {
    hasShift_ = false;
    hide();
}

void TTimeShiftBar::ApplyLanguageTexts() {
    butApplyOffset->setText(DisplayText(kTextApply));
    butDismiss->setText(DisplayText(kTextDismiss));
    UpdateText();
}

void TTimeShiftBar::UpdateText() {
    if (!hasShift_) {
        lblTimeShift->clear();
        return;
    }
    const int hours = std::abs(hours_);
    const auto shifted = static_cast<std::int64_t>(shifted_);
    const auto newer = static_cast<std::int64_t>(newer_);
    const std::string text =
        hours == 1 ? FormatText(LangText(kTextOneHour), {shifted, newer}, separators_)
                   : FormatText(LangText(kTextHours), {shifted, newer, static_cast<std::int64_t>(hours)}, separators_);
    lblTimeShift->setText(DisplayText(text));
}
