// The message bar above the result tabs that offers the time offset cancelling a whole-hour shift.
#pragma once

#include "i18n/NumberSeparators.h"

#include <QFrame>

#include <cstdint>

struct TTimeShift;
class QLabel;
class QPushButton;

class TTimeShiftBar : public QFrame {
    Q_OBJECT
public:
    explicit TTimeShiftBar(QWidget* parent = nullptr);

    // Shows the bar for a detected shift; the numbers use the user's separators.
    void ShowShift(const TTimeShift& shift, const TNumberSeparators& separators);
    // Hides the bar and forgets the shift (a new scan starts).
    void Clear();
    void ApplyLanguageTexts();
    bool HasShift() const { return hasShift_; }

    QLabel* lblTimeShift = nullptr;
    QPushButton* butApplyOffset = nullptr;
    QPushButton* butDismiss = nullptr;

signals:
    // The user wants the offset: set `newOffset` on the destination (else the source) and scan.
    void ApplyOffset(bool changeDestination, int newOffset);

private:
    void UpdateText();
    // The shift shown (the bar's header stays free of the engine's headers, which moc cannot read).
    bool hasShift_ = false;
    bool changeDestination_ = true;
    int hours_ = 0, newOffset_ = 0;
    std::uint64_t shifted_ = 0, newer_ = 0;
    TNumberSeparators separators_;
};
