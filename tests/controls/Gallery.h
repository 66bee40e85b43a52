// A window showing every image button style and state with its picture, and the program's
// pictures at every size: a fixture for tests and screenshots, not part of the program.
#pragma once

#include "controls/ImgBut.h"
#include "controls/ProgramIcons.h"

#include <QWidget>

#include <memory>
#include <vector>

class TControlsGallery : public QWidget {
  public:
    explicit TControlsGallery(QWidget* parent = nullptr);

    // The buttons of the faces table with the state each was brought into.
    struct TStateButton {
        TImageButton* Button;
        TButtonState Expected;
    };
    const std::vector<TStateButton>& StateButtons() const { return stateButtons_; }
    const std::vector<TImageButton*>& FlatButtons() const { return flatButtons_; }
    TImageList& Images() const { return *images_; }

  private:
    QWidget* MakeFacesTable();
    QWidget* MakeLayoutsRow();
    QWidget* MakeFlatRow();
    QWidget* MakeIconSheet();
    QWidget* MakeTabs();
    TImageButton* NewButton(QWidget* parent, const QString& caption, TProgramIcon icon);

    std::unique_ptr<TImageList> images_;
    std::vector<TStateButton> stateButtons_;
    std::vector<TImageButton*> flatButtons_;
};
