/*
 * Draws and runs a push button that shows a caption and a picture chosen by its state. Mouse,
 * Space, Enter, Esc, the accelerator and assistive technology all lead to Click, which settles the
 * group, emits Clicked, triggers the attached action and may end a modal dialog. The appearance
 * setters store a value and ask for a repaint; paintEvent then works out face, caption size,
 * arrangement and picture afresh. Buttons under one parent with the same group index other than 0
 * keep each other informed through TellGroup and ButtonPressed. While the animation timer runs,
 * its frames replace the state pictures.
 */
#include "controls/ImgBut.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <qdrawutil.h>

namespace {

// The caption's rectangle by its four edges, right and bottom just past it.
struct TEdges {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    void Offset(int dx, int dy) {
        Left += dx;
        Right += dx;
        Top += dy;
        Bottom += dy;
    }
    QRect Rect() const { return {Left, Top, Right - Left, Bottom - Top}; }
};

// The width of the classic push-button frame on each side.
constexpr int ClassicFrame = 2;

// "&&" stands for "&"; a single "&" marks the accelerator.
QString WithoutAcceleratorMark(const QString& caption) {
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // Steps over the mark and lets the next character be copied unseen, which serves both
        // forms: "&Save" gives "Save" and "R&&D" gives "R&D". A mark at the very end has nothing
        // to follow it and is dropped.
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
        else if (caption[i] == QLatin1Char('&')) continue;
        out.append(caption[i]);
    }
    return out;
}

// What assistive technology reads of an image button: a push button named by its caption
// (without the accelerator mark) unless an accessible name is set, described by its hint, with
// its enabled state, and pressed as a click.
class TImageButtonAccessible : public QAccessibleWidget {
public:
    explicit TImageButtonAccessible(TImageButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        const auto* button = static_cast<const TImageButton*>(widget());
        switch (t) {
        case QAccessible::Name:
            if (!button->accessibleName().isEmpty()) return button->accessibleName();
            return WithoutAcceleratorMark(button->Caption());
        case QAccessible::Description:
            if (!button->accessibleDescription().isEmpty()) return button->accessibleDescription();
            return button->Hint();
        default: return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override {
        return widget()->isEnabled() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        // This call does not arrive as an input event, so Qt's blocking of input to disabled
        // widgets does not cover it and the state is tested here.
        if (name == pressAction() && widget()->isEnabled()) static_cast<TImageButton*>(widget())->Click();
    }
};

QAccessibleInterface* ImageButtonAccessible(const QString& className, QObject* object) {
    // Null leaves the object to the other installed factories. The casts here and in the interface
    // rely on this name test.
    if (className == QLatin1String("TImageButton") && object != nullptr && object->isWidgetType())
        return new TImageButtonAccessible(static_cast<TImageButton*>(object));
    return nullptr;
}

} // namespace

TImageButton::TImageButton(QWidget* parent) : QWidget(parent), altFont_(font()) {
    // The factory serves the whole program, so the first button installs it and the static keeps
    // later buttons from installing it again.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(ImageButtonAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setFocusPolicy(Qt::StrongFocus);
    setForegroundRole(QPalette::ButtonText);
    resize(sizeHint());
    // Interval and handler alone do not start the timer, because it begins disabled; SetAnimActive
    // sets it going.
    animTimer_.SetInterval(100);
    animTimer_.SetOnTimer([this] { AnimTick(); });
    WatchWindow();
}

TImageButton::~TImageButton() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

// An equal value returns early, so setting a property to what it already is causes no repaint.
template <typename T> void TImageButton::Assign(T& field, const T& value) {
    if (field == value) return;
    field = value;
    update();
}

void TImageButton::SetCaption(const QString& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    // Derived from the caption just stored; left out, the letter of the old caption would go on
    // clicking the button.
    UpdateAccelerator();
    update();
    // Sent after the caption has changed, since a client told of the new name may read it back at
    // once.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
}

void TImageButton::SetImages(TImageList* images) {
    if (images_ == images) return;
    // Without this, changes to a list no longer shown would still repaint the button.
    disconnect(imagesChanged_);
    images_ = images;
    if (images)
        imagesChanged_ = connect(images, &TImageList::Changed, this, qOverload<>(&QWidget::update));
    update();
}

void TImageButton::SetMargin(int index, int margin) {
    Assign(margins_[static_cast<std::size_t>(index)], margin);
}

void TImageButton::SetImageBaseIndex(int index) {
    Assign(imageBaseIndex_, index);
}
void TImageButton::SetImageOffsetX(int offset) {
    Assign(imageOffset_[0], offset);
}
void TImageButton::SetImageOffsetY(int offset) {
    Assign(imageOffset_[1], offset);
}
void TImageButton::SetGlyphsLayout(TGlyphsLayout layout) {
    Assign(glyphsLayout_, layout);
}
void TImageButton::SetAlignment(TAlignment alignment) {
    Assign(alignment_, alignment);
}
void TImageButton::SetLayout(TTextLayout layout) {
    Assign(layout_, layout);
}
void TImageButton::SetCaptionOffsetX(int offset) {
    Assign(captionOffsetX_, offset);
}
void TImageButton::SetWordWrap(bool wrap) {
    Assign(wordWrap_, wrap);
}
void TImageButton::SetButtonStyle(TButtonStyle style) {
    Assign(buttonStyle_, style);
}
void TImageButton::SetHotTack(bool hot) {
    Assign(hotTack_, hot);
}
void TImageButton::SetThemed(bool themed) {
    Assign(themed_, themed);
}
void TImageButton::SetUseAltFont(bool use) {
    Assign(useAltFont_, use);
}
void TImageButton::SetAltFont(const QFont& font) {
    Assign(altFont_, font);
}

void TImageButton::SetShowAccelChar(bool show) {
    if (showAccelChar_ == show) return;
    showAccelChar_ = show;
    UpdateAccelerator();
    update();
}

void TImageButton::SetState(TButtonState state) {
    state_ = state;
    update();
}

// --- Groups -------------------------------------------------------------------------------

void TImageButton::SetDown(bool down) {
    // Staying down exists only within a group, so a request to go down is turned into up for a
    // button outside one.
    if (groupIndex_ == 0) down = false;
    if (down != down_) {
        if (down_ && !allowAllUp_) return; // going up is refused: nothing changes
        down_ = down;
        // Told after down_ is stored, because the siblings read it from the sender to decide
        // whether they have to go up.
        TellGroup();
    }
    // Also reached when down_ did not change, which settles the look after a press or a hover.
    SetState(down_ ? TButtonState::Pressed : TButtonState::Normal);
}

void TImageButton::SetGroupIndex(int index) {
    if (index == groupIndex_) return;
    // Still sent under the old index; the second call below reaches the new group, where a button
    // that arrives down releases the one that was down and passes on its allowAllUp_.
    TellGroup();
    groupIndex_ = index;
    if (index == 0 && down_) {
        // Cleared directly, as SetDown refuses to raise a button while allowAllUp_ is false.
        down_ = false;
        SetState(TButtonState::Normal);
    }
    TellGroup();
}

void TImageButton::SetAllowAllUp(bool allow) {
    if (allow == allowAllUp_) return;
    allowAllUp_ = allow;
    // The setting belongs to the group as a whole: each sibling with the same index copies it in
    // ButtonPressed.
    TellGroup();
}

void TImageButton::TellGroup() {
    QWidget* parent = parentWidget();
    // Index 0 means no group, and without a parent there are no siblings to tell.
    if (groupIndex_ == 0 || parent == nullptr) return;
    const auto siblings = parent->findChildren<TImageButton*>(Qt::FindDirectChildrenOnly);
    for (TImageButton* b : siblings)
        b->ButtonPressed(groupIndex_, this);
}

void TImageButton::ButtonPressed(int groupIndex, TImageButton* sender) {
    // The search in TellGroup finds the sender as well, so it has to be passed over here, together
    // with the buttons of other groups.
    if (sender == this || groupIndex != groupIndex_) return;
    if (down_ && sender->down_) {
        // If A is down and B is clicked, B sends this call and A goes up. The fields are written
        // directly because SetDown and SetAllowAllUp would tell the group again, and SetDown could
        // refuse.
        down_ = false;
        SetState(TButtonState::Normal);
    }
    allowAllUp_ = sender->allowAllUp_;
}

// --- Dialog button, focus, keys -----------------------------------------------------------

void TImageButton::SetDefault(bool isDefault) {
    Assign(default_, isDefault);
}

void TImageButton::SetTabStop(bool tabStop) {
    // Without a tab stop the button is left out of the Tab order but still takes the focus from a
    // mouse click.
    setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TImageButton::CanFocus() const {
    return isVisible() && isEnabled();
}

// The order of steps is what handlers rely on: the dialog's result and the group's state are
// settled before Clicked is emitted, so a handler sees the new down state and may replace the
// result. The action follows the signal, and closing the dialog comes last.
void TImageButton::Click() {
    // A handler may delete the button or its dialog. Both pointers turn null in that case, and the
    // steps after the signal test them before going on.
    QPointer<TImageButton> self(this);
    QPointer<QDialog> form = qobject_cast<QDialog*>(window());
    // Written even when it is 0, which wipes out a result left by an earlier click.
    if (QDialog* dialog = form.data()) dialog->setResult(modalResult_);
    if (groupIndex_ != 0)
        SetDown(allowAllUp_ ? !down_ : true);
    else
        state_ = TButtonState::Normal;
    if (CanFocus()) setFocus(Qt::OtherFocusReason);
    update();
    emit Clicked();
    if (QAction* action = self ? action_.data() : nullptr) action->trigger();
    // A modal dialog ends with the result its buttons and handlers left, as long as it is not 0.
    if (QDialog* dialog = form.data(); dialog && dialog->isModal() && dialog->isVisible()) {
        // A handler can keep the dialog open by setting its result back to 0, or close it from a
        // button without a result by setting another.
        if (const int result = dialog->result(); result != 0) dialog->done(result);
    }
}

void TImageButton::UpdateAccelerator() {
    if (acceleratorId_ != 0) {
        // The old grab goes first; otherwise a changed caption would leave its former letter
        // active beside the new one.
        releaseShortcut(acceleratorId_);
        acceleratorId_ = 0;
    }
    if (!showAccelChar_) return;
    // For "&Save" this is Alt+S where the platform uses such keys; a caption without a mark gives
    // an empty sequence and nothing is grabbed.
    const QKeySequence accelerator = QKeySequence::mnemonic(caption_);
    if (!accelerator.isEmpty()) acceleratorId_ = grabShortcut(accelerator);
}

// Enter and Esc that no control of the window took reach the window: the default and the
// cancel button answer them there.
void TImageButton::WatchWindow() {
    QWidget* w = window();
    // A button without a parent is its own window and has no other window to watch.
    if (w == this) w = nullptr;
    if (w == watchedWindow_) return;
    // After a move to another window the old one must no longer be filtered, or Enter there would
    // still click this button.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    if (w) w->installEventFilter(this);
}

bool TImageButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        // A hidden or disabled button lets the key pass, so another button watching the same
        // window can still answer it.
        if (((enter && default_) || (key == Qt::Key_Escape && cancel_)) && CanFocus()) {
            Click();
            // Ends the key here; passed on, a dialog would also act on Enter or Esc by itself. No
            // member is touched after Click, since the button may be gone.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TImageButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        // ParentChange tells only of the button's own new parent. When an ancestor moves to
        // another window, the next Show brings the filter up to date.
        WatchWindow();
        break;
    case QEvent::Shortcut:
        // Only the accelerator grabbed by this button is answered, and it counts as handled even
        // if the button cannot be clicked just now.
        if (static_cast<QShortcutEvent*>(event)->shortcutId() == acceleratorId_) {
            if (CanFocus()) Click();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TImageButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
        // Space only shows the press here; the click waits for the release. Repeats while the key
        // is held set the same state again and do no harm.
        SetState(TButtonState::Pressed);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Reaches the button only when it has the focus: it wins over the default button.
        Click();
        return;
    default:
        update();
        QWidget::keyPressEvent(event);
    }
}

void TImageButton::keyReleaseEvent(QKeyEvent* event) {
    // A held key also sends repeated releases, and without this test each of them would click.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        Click();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TImageButton::focusInEvent(QFocusEvent* event) {
    focused_ = true;
    update();
    QWidget::focusInEvent(event);
}

void TImageButton::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void TImageButton::changeEvent(QEvent* event) {
    // Disabling leaves down_ alone, so a group button that is enabled again returns to its pressed
    // look.
    if (event->type() == QEvent::EnabledChange)
        SetState(!isEnabled() ? TButtonState::Disabled
                 : down_      ? TButtonState::Pressed
                              : TButtonState::Normal);
    QWidget::changeEvent(event);
}

// --- Mouse --------------------------------------------------------------------------------

void TImageButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    mouseInside_ = true;
    // A button that is down keeps its pressed look under the pointer; only one that is up turns
    // hot.
    SetState(down_ ? TButtonState::Pressed : TButtonState::Hot);
    emit MouseEnter();
}

void TImageButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    mouseInside_ = false;
    SetState(down_ ? TButtonState::Pressed : TButtonState::Normal);
    emit MouseLeave();
}

void TImageButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Remembers that the press began on this button, so a release without it does not click.
    clickPending_ = true;
    SetState(TButtonState::Pressed);
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Qt sends the release to the button that was pressed wherever the pointer is by then, so the
    // position decides: dragging off the button before letting go cancels the click.
    mouseInside_ = rect().contains(event->position().toPoint());
    const bool click = clickPending_ && mouseInside_;
    // Cleared before Click, because a handler may open a dialog and run its own event loop before
    // returning.
    clickPending_ = false;
    QPointer<TImageButton> self(this);
    if (click) Click();
    // The click may have deleted the button, after which no member may be read.
    if (!self) return;
    // Click leaves a button outside a group in the normal state; with the pointer still over it,
    // it turns hot again.
    if (!down_) SetState(mouseInside_ ? TButtonState::Hot : TButtonState::Normal);
}

// --- Action -------------------------------------------------------------------------------

void TImageButton::SetAction(QAction* action) {
    if (action_ == action) return;
    // A former action must no longer overwrite caption, hint and state when it changes.
    disconnect(actionChanged_);
    action_ = action;
    // Taking the action away leaves the values it last supplied in place.
    if (action == nullptr) return;
    actionChanged_ = connect(action, &QAction::changed, this, &TImageButton::ActionChanged);
    // The signal reports only later changes, so the present values are taken over at once.
    ActionChanged();
}

void TImageButton::ActionChanged() {
    if (!action_) return;
    SetCaption(action_->text());
    SetHint(action_->toolTip());
    setEnabled(action_->isEnabled());
    // The two are equal exactly when button and action disagree, so setVisible runs only for a
    // real change. isHidden is asked because a button in a window not yet shown is invisible
    // without being hidden. A button without a parent is left out, as showing it would open a
    // window.
    if (parentWidget() != nullptr && isHidden() == action_->isVisible())
        setVisible(action_->isVisible());
}

// --- Animation ----------------------------------------------------------------------------

void TImageButton::SetAnimActive(bool active) {
    animTimer_.SetEnabled(active);
}

void TImageButton::SetAnimFrames(std::uint32_t frames) {
    animFrames_ = frames;
    // Keeps the frame below the new count; with a count of 0 it rests at frame 0.
    if (animFrame_ >= animFrames_) animFrame_ = 0;
}

void TImageButton::AnimTick() {
    // Four frames run 0, 1, 2, 3 and then 0 again.
    if (++animFrame_ >= animFrames_) animFrame_ = 0;
    update();
}

int TImageButton::PictureIndex() const {
    // A running timer hides the state entirely: base index 8 at frame 2 gives picture 10, even for
    // a disabled button.
    if (animTimer_.Running()) return imageBaseIndex_ + static_cast<int>(animFrame_);
    const TButtonState state = isEnabled() ? state_ : TButtonState::Disabled;
    // The state's number is the offset, so the pictures must lie in that order from the base index
    // on.
    return imageBaseIndex_ + static_cast<int>(state);
}

// --- Painting -----------------------------------------------------------------------------

void TImageButton::PaintFace(QPainter& painter, QRect& r, TButtonState state) const {
    // The parent's background is already there: the button is transparent where it paints
    // nothing, so whatever the parent draws (a tab page, a group box) shows through.
    if (!themed_) {
        const QBrush face = palette().brush(QPalette::Button);
        qDrawWinButton(&painter, r, palette(), state == TButtonState::Pressed, &face);
        // Leaves the caption the room inside the frame: a button of 100 by 30 gives 96 by 26
        // starting at (2, 2). The themed faces leave the rectangle whole.
        r.adjust(ClassicFrame, ClassicFrame, -ClassicFrame, -ClassicFrame);
        return;
    }
    if (buttonStyle_ == TButtonStyle::bsNone) return;

    const auto look = [&](QStyleOption& option) {
        option.initFrom(this);
        option.rect = r;
        // initFrom takes these flags from the widget itself. They are cleared and set again from
        // the given state, so that the face agrees with the caption and picture drawn over it.
        option.state &= ~(QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken |
                          QStyle::State_Raised | QStyle::State_On | QStyle::State_HasFocus);
        if (state != TButtonState::Disabled) option.state |= QStyle::State_Enabled;
        if (state == TButtonState::Hot && hotTack_) option.state |= QStyle::State_MouseOver;
        option.state |=
            state == TButtonState::Pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        if (focused_) option.state |= QStyle::State_HasFocus;
    };
    if (buttonStyle_ == TButtonStyle::bsButtons) {
        QStyleOptionButton option;
        look(option);
        // Only the bevel is drawn, because paintEvent adds caption and picture itself.
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    } else {
        // A raised tool button: the style shows its panel only while hot or pressed.
        QStyleOptionToolButton option;
        look(option);
        option.state |= QStyle::State_AutoRaise;
        option.subControls = QStyle::SC_ToolButton;
        option.activeSubControls =
            state == TButtonState::Pressed ? QStyle::SC_ToolButton : QStyle::SC_None;
        option.toolButtonStyle = Qt::ToolButtonIconOnly;
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
    }
}

// Places caption and picture so that they sit side by side. In a themed button of 100 by 30 with a
// centred caption of 40 by 14 and a picture of 16 by 16 on the left, the caption first goes to x
// 30, y 8, then moves right by 8 to x 38; the picture lands at x 22, y 7. Together they span 22 to
// 78, centred on 50.
TImageButton::TArrangement TImageButton::Arrange(const QRect& inside, QSize caption) const {
    const int w = width();
    const int h = height();
    const TImageList* images = images_.data();
    // Without a list the picture has no size, and the caption is placed as if alone.
    const int iw = images ? images->Width() : 0;
    const int ih = images ? images->Height() : 0;
    const int tw = caption.width();
    const int th = caption.height();
    TEdges r{inside.left(), inside.top(), inside.left() + tw, inside.top() + th};

    // Margins keep the caption away from the edge it is placed against. Halvings drop the
    // remainder toward zero.
    if (layout_ == TTextLayout::tlTop) r.Offset(0, MarginTop());
    if (layout_ == TTextLayout::tlCenter) r.Offset(0, h / 2 - th / 2);
    if (layout_ == TTextLayout::tlBottom) r.Offset(0, h - th - MarginBottom());
    if (alignment_ == TAlignment::taLeftJustify) r.Offset(MarginLeft(), 0);
    if (alignment_ == TAlignment::taCenter) r.Offset(w / 2 - tw / 2, 0);
    if (alignment_ == TAlignment::taRightJustify) r.Offset(w - tw - MarginRight(), 0);

    // Room for the picture beside the caption, then the picture's own place.
    QPoint picture;
    switch (glyphsLayout_) {
    case TGlyphsLayout::blGlyphLeft:
        // A left-aligned caption makes way by the picture's full width, a centred one by half so
        // that the pair stays centred. A right-aligned one stays, as the picture goes to its free
        // side. The other three layouts follow the same rule on their own side.
        if (alignment_ == TAlignment::taLeftJustify) r.Offset(iw, 0);
        if (alignment_ == TAlignment::taCenter) r.Offset(iw / 2, 0);
        picture = {r.Left - iw, h / 2 - ih / 2};
        break;
    case TGlyphsLayout::blGlyphRight:
        if (alignment_ == TAlignment::taRightJustify) r.Offset(-iw, 0);
        if (alignment_ == TAlignment::taCenter) r.Offset(-iw / 2, 0);
        picture = {r.Right, h / 2 - ih / 2};
        break;
    case TGlyphsLayout::blGlyphTop:
        if (layout_ == TTextLayout::tlTop) r.Offset(0, ih);
        if (layout_ == TTextLayout::tlCenter) r.Offset(0, ih / 2);
        picture = {w / 2 - iw / 2, r.Top - ih};
        break;
    case TGlyphsLayout::blGlyphBottom:
        if (layout_ == TTextLayout::tlBottom) r.Offset(0, -ih);
        if (layout_ == TTextLayout::tlCenter) r.Offset(0, -ih / 2);
        picture = {w / 2 - iw / 2, r.Bottom};
        break;
    }
    // The offsets move only the picture; the caption keeps its place.
    return {r.Rect(), picture + QPoint(ImageOffsetX(), ImageOffsetY())};
}

void TImageButton::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels, so a button of 100 by 30 at a ratio of 2 gets 200 by 60 and stays
    // sharp; with the ratio set below, the drawing code still counts in logical units.
    QImage buffer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, which would show wherever the button paints nothing.
    buffer.fill(Qt::transparent);
    QPainter p(&buffer);
    // A painter on an image does not know the widget's direction, and AlignLeading depends on it
    // for right-to-left text.
    p.setLayoutDirection(layoutDirection());
    // state_ may be overwritten while the button is disabled, by SetDown for one, so isEnabled has
    // the last word.
    const TButtonState state = isEnabled() ? state_ : TButtonState::Disabled;

    QRect inside = rect();
    PaintFace(p, inside, state);

    int flags = Qt::AlignLeading | Qt::AlignTop | Qt::TextExpandTabs;
    if (wordWrap_) flags |= Qt::TextWordWrap;
    if (showAccelChar_) flags |= Qt::TextShowMnemonic;
    // Set before the caption is measured, since the alternative font used while pressed may need a
    // different size.
    p.setFont(useAltFont_ && state == TButtonState::Pressed ? altFont_ : font());
    // The caption's size, measured in the room the face leaves.
    const QSize caption = caption_.isEmpty()
                              ? QSize(0, 0)
                              : p.fontMetrics().boundingRect(inside, flags, caption_).size();
    const TArrangement place = Arrange(inside, caption);

    if (!caption_.isEmpty()) {
        // Applied after the arrangement, so this offset shifts the text without taking the picture
        // along.
        const QRect text = place.Caption.translated(captionOffsetX_, 0);
        if (state == TButtonState::Disabled) {
            // Embossed: a light copy one pixel to the lower right under a dark one.
            p.setPen(palette().color(QPalette::Light));
            p.drawText(text.translated(1, 1), flags, caption_);
            p.setPen(palette().color(QPalette::Dark));
        } else {
            p.setPen(palette().color(foregroundRole()));
        }
        p.drawText(text, flags, caption_);
    }
    // Drawn as it is in every state: the state only chooses the picture.
    if (const TImageList* images = images_.data())
        images->Draw(p, place.Picture.x(), place.Picture.y(), PictureIndex());
    // Painting on the buffer has to be finished before the buffer itself is drawn onto the widget
    // in one step.
    p.end();
    QPainter(this).drawImage(0, 0, buffer);

    // A flat button with its picture on the left is as wide as picture, caption and margin.
    if (!allowAllUp_ && buttonStyle_ == TButtonStyle::bsNone &&
        glyphsLayout_ == TGlyphsLayout::blGlyphLeft) {
        // With a left margin of 3, a picture 16 wide and a caption 40 wide, the caption starts at
        // 19 and the button becomes 63 wide. For a left-aligned caption on one line this does not
        // depend on the current width, so the next paint finds it already right and the resizing
        // ends.
        const int flatWidth = place.Caption.x() + place.Caption.width() + 4;
        if (flatWidth != width()) resize(flatWidth, height());
    }
}
