// TImageButton: the self-painting push button of every window, with its pictures, groups,
// dialog keys, animation and action link.
#pragma once

#include "controls/AnimTimer.h"
#include "controls/ImageList.h"

#include <QFont>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>

class QAction;

// Side of the caption on which the picture stands.
enum class TGlyphsLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
// Horizontal place of the caption.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
// Vertical place of the caption.
enum class TTextLayout { tlTop, tlCenter, tlBottom };
// Kind of face.
enum class TButtonStyle { bsNone, bsButtons, bsToolButtons };
// The state of a button; it also selects the picture (ImageBaseIndex + state).
enum class TButtonState { Disabled = 0, Normal = 1, Hot = 2, Pressed = 3 };

class TImageButton : public QWidget {
    Q_OBJECT
  public:
    explicit TImageButton(QWidget* parent = nullptr);
    ~TImageButton() override;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& hint) { setToolTip(hint); }

    // The pictures; the list belongs to someone else (usually the window) and may go first.
    TImageList* Images() const { return images_; }
    void SetImages(TImageList* images);
    int ImageBaseIndex() const { return imageBaseIndex_; }
    void SetImageBaseIndex(int index);
    int ImageOffsetX() const { return imageOffset_[0]; }
    void SetImageOffsetX(int offset);
    int ImageOffsetY() const { return imageOffset_[1]; }
    void SetImageOffsetY(int offset);
    TGlyphsLayout GlyphsLayout() const { return glyphsLayout_; }
    void SetGlyphsLayout(TGlyphsLayout layout);

    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout layout);
    // Caption margins in the order top, left, bottom, right.
    const std::array<int, 4>& Margins() const { return margins_; }
    int MarginTop() const { return margins_[0]; }
    int MarginLeft() const { return margins_[1]; }
    int MarginBottom() const { return margins_[2]; }
    int MarginRight() const { return margins_[3]; }
    void SetMarginTop(int margin) { SetMargin(0, margin); }
    void SetMarginLeft(int margin) { SetMargin(1, margin); }
    void SetMarginBottom(int margin) { SetMargin(2, margin); }
    void SetMarginRight(int margin) { SetMargin(3, margin); }
    int CaptionOffsetX() const { return captionOffsetX_; }
    void SetCaptionOffsetX(int offset);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wrap);
    bool ShowAccelChar() const { return showAccelChar_; }
    void SetShowAccelChar(bool show);

    TButtonStyle ButtonStyle() const { return buttonStyle_; }
    void SetButtonStyle(TButtonStyle style);
    bool HotTack() const { return hotTack_; }
    void SetHotTack(bool hot);
    // Faces drawn with the application's style (true, the default) or the classic frame.
    bool Themed() const { return themed_; }
    void SetThemed(bool themed);
    bool UseAltFont() const { return useAltFont_; }
    void SetUseAltFont(bool use);
    const QFont& AltFont() const { return altFont_; }
    void SetAltFont(const QFont& font);

    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index);
    bool Down() const { return down_; }
    void SetDown(bool down);
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool allow);

    bool Default() const { return default_; }
    void SetDefault(bool isDefault);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool cancel) { cancel_ = cancel; }
    // Given to the dialog the button lies on when it is clicked; a modal dialog closes with it
    // unless it is 0.
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }

    bool AnimActive() const { return animTimer_.Enabled(); }
    void SetAnimActive(bool active);
    // Kept for forms that carry it; a running program has no design time, so it has no effect.
    bool AnimInIDE() const { return animInIDE_; }
    void SetAnimInIDE(bool active) { animInIDE_ = active; }
    std::uint32_t AnimInterval() const { return animTimer_.Interval(); }
    void SetAnimInterval(std::uint32_t interval) { animTimer_.SetInterval(interval); }
    std::uint32_t AnimFrames() const { return animFrames_; }
    void SetAnimFrames(std::uint32_t frames);
    const TKvoAnimTimer& AnimTimer() const { return animTimer_; }

    // Linked to an action, the button shows its text, tooltip, enabled and visible state and
    // triggers it when clicked.
    QAction* Action() const { return action_; }
    void SetAction(QAction* action);

    bool TabStop() const { return focusPolicy() == Qt::StrongFocus; }
    void SetTabStop(bool tabStop);

    TButtonState State() const { return state_; }
    std::uint32_t AnimFrame() const { return animFrame_; }
    // The index in Images of the picture the next paint shows.
    int PictureIndex() const;
    bool CanFocus() const;
    // Clicks the button as the user does (modal result, group, focus, then Clicked and the action).
    void Click();

    QSize sizeHint() const override { return {35, 35}; }

  signals:
    void Clicked();
    void MouseEnter();
    void MouseLeave();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    template <typename T> void Assign(T& field, const T& value);
    void SetMargin(int index, int margin);
    void SetState(TButtonState state);
    void TellGroup();
    void ButtonPressed(int groupIndex, TImageButton* sender);
    void UpdateAccelerator();
    void WatchWindow();
    void ActionChanged();
    void AnimTick();
    void PaintFace(QPainter& painter, QRect& r, TButtonState state) const;
    // Where the caption of the given size and the picture go, in a face whose inside is given.
    struct TArrangement {
        QRect Caption;
        QPoint Picture;
    };
    TArrangement Arrange(const QRect& inside, QSize caption) const;

    QString caption_;
    QPointer<TImageList> images_;
    QMetaObject::Connection imagesChanged_;
    int imageBaseIndex_ = 0;
    std::array<int, 2> imageOffset_{0, 0};
    TGlyphsLayout glyphsLayout_ = TGlyphsLayout::blGlyphLeft;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    TTextLayout layout_ = TTextLayout::tlTop;
    std::array<int, 4> margins_{0, 0, 0, 0};
    int captionOffsetX_ = 0;
    bool wordWrap_ = true;
    bool showAccelChar_ = true;
    TButtonStyle buttonStyle_ = TButtonStyle::bsButtons;
    bool hotTack_ = true;
    bool themed_ = true;
    bool useAltFont_ = false;
    QFont altFont_;
    int groupIndex_ = 0;
    bool down_ = false;
    bool allowAllUp_ = false;
    bool default_ = false;
    bool cancel_ = false;
    int modalResult_ = 0;
    bool animInIDE_ = false;
    std::uint32_t animFrames_ = 0;
    TKvoAnimTimer animTimer_;
    QPointer<QAction> action_;
    QMetaObject::Connection actionChanged_;

    TButtonState state_ = TButtonState::Normal;
    bool mouseInside_ = false;
    bool focused_ = false;
    bool clickPending_ = false; // a left press on the button that a release over it completes
    std::uint32_t animFrame_ = 0;
    int acceleratorId_ = 0;
    QPointer<QWidget> watchedWindow_;
};
