// The About window: the program's version beside its name, picture and maker.
#pragma once

#include "i18n/NumberSeparators.h"

#include "controls/EscReleaseDialog.h"

class QLabel;
class QPushButton;

class TfrmAbout : public TEscReleaseDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // The separators of the user's number format; the version line uses them.
    void SetNumberSeparators(const TNumberSeparators& separators) { separators_ = separators; }
    // Puts the design texts of the current language on the labels.
    void ApplyLanguageTexts();

    QLabel* lblVersion = nullptr;
    QLabel* Label7 = nullptr;       // the program's name
    QLabel* Label9 = nullptr;       // what it does, and the copyright
    QLabel* JvLinkLabel2 = nullptr; // the maker's home page
    QLabel* Image5 = nullptr;
    QPushButton* butClose = nullptr; // closes the window, as Esc does

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    TNumberSeparators separators_;
};

// The application's picture, rendered at `size` pixels.
QPixmap ProgramPicture(int size, qreal devicePixelRatio);
