/*
 * Drives image buttons with synthetic events and direct calls, then reads the outcome from their
 * properties and from the pixels they paint. Every state picture has its own solid colour, so a
 * render tells which picture was drawn and where, and other ink on a faceless button is its
 * caption. The fixture supplies one host window, one shared image list and a click counter per
 * button. Several tests run a table of cases and delete each button before the next case, so that
 * no state carries over. The animation timer and the gallery window are tested without the
 * fixture.
 */
#include "controls/ImgBut.h"

#include "Gallery.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Side of the test pictures and of the image list that holds them. Because both are the same size,
// the pictures need no scaling and their colours can be compared exactly.
constexpr int Pic = 16;
// Solid pictures, one colour per state (disabled, normal, hot, pressed), so that the picture a
// button shows can be read off its pixels.
const QColor StateColours[4] = {QColor(128, 128, 128), QColor(0, 200, 0), QColor(0, 0, 255),
                                QColor(255, 0, 0)};

// Adds the pictures in the order of StateColours, so a picture's index in the list is also the
// index of its colour and the number of its state.
std::unique_ptr<TImageList> StateImages() {
    auto list = std::make_unique<TImageList>(QSize(Pic, Pic));
    for (const QColor& c : StateColours) {
        QImage image(Pic, Pic, QImage::Format_ARGB32_Premultiplied);
        image.fill(c);
        list->Add(image);
    }
    return list;
}

// What the button paints, on a transparent ground (the window's background left out).
QImage Render(TImageButton& b) {
    QImage image(b.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The empty flags replace render's defaults, which would draw the window background and the
    // child widgets as well.
    b.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Returns the smallest rectangle around all matching pixels, or an empty one if none match.
// Matches at (2, 3) and (5, 4) give a rectangle at (2, 3), 4 wide and 2 high. Pixels inside it
// need not match, so a size alone does not prove a filled area.
QRect Where(const QImage& image, const std::function<bool(QRgb)>& match) {
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixel(x, y))) r |= QRect(x, y, 1, 1);
    return r;
}

// The colour must match exactly, alpha included, so a blended or scaled picture would not be
// found.
QRect PictureAt(const QImage& image, const QColor& colour) {
    return Where(image, [&](QRgb p) { return p == colour.rgba(); });
}

// Caption ink in exactly one of these four colours would pass for picture, so the state colours
// must stay different from the colours captions are drawn in.
bool IsStateColour(QRgb p) {
    for (const QColor& c : StateColours)
        if (p == c.rgba()) return true;
    return false;
}

// Where the caption's ink is: anything drawn that is not a picture.
QRect Ink(const QImage& image) {
    // A button's face would count as ink too, so this gives the caption only for buttons that draw
    // no face.
    return Where(image, [](QRgb p) { return qAlpha(p) > 0 && !IsStateColour(p); });
}

// Delivers the event straight to the widget, so the hover state does not depend on where the real
// pointer is.
void SendEnter(QWidget* w) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &enter);
}

void SendLeave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// A shown window holding image buttons with the state pictures and a fixed font.
class ButtonTest : public ::testing::Test {
  protected:
    ButtonTest() : images_(StateImages()) {
        // The buttons inherit this font from the host window. A fixed pixel size keeps caption
        // measurements independent of the desktop's default font.
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(12);
        host_.setFont(f);
        host_.resize(400, 300);
    }
    // The button belongs to its parent widget, host_ unless another is given. The counter is keyed
    // by the button's address, which is why it is reset here.
    TImageButton* NewButton(const QString& caption = {}, QWidget* parent = nullptr) {
        auto* b = new TImageButton(parent ? parent : &host_);
        b->SetCaption(caption);
        b->SetImages(images_.get());
        clicks_[b] = 0; // a new button may take the place of one deleted
        QObject::connect(b, &TImageButton::Clicked, [this, b] { ++clicks_[b]; });
        return b;
    }
    // A faceless button of the given size that keeps its width: only caption and picture are drawn.
    TImageButton* Faceless(const QString& caption, int w, int h, bool withPictures = true) {
        TImageButton* b = NewButton(caption);
        b->resize(w, h);
        b->SetButtonStyle(TButtonStyle::bsNone);
        // This is what keeps the given width: a flat button with its picture on the left otherwise
        // takes the width of its contents. No group is involved here.
        b->SetAllowAllUp(true);
        if (!withPictures) b->SetImages(nullptr);
        return b;
    }
    void Show() {
        host_.show();
        host_.activateWindow();
        // Keyboard tests need an active window for focus and accelerators. A failed assertion here
        // returns from Show only; the calling test runs on with the failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
    }
    int Clicks(TImageButton* b) { return clicks_[b]; }
    // Gives the state's number whatever the base index is: 0 disabled, 1 normal, 2 hot, 3 pressed.
    // These equal the values of TButtonState, so the two can be compared after a cast.
    int Shown(TImageButton* b) { return b->PictureIndex() - b->ImageBaseIndex(); }

    QDialog host_;
    std::unique_ptr<TImageList> images_;
    std::map<TImageButton*, int> clicks_;
};

// --- States -------------------------------------------------------------------------------

enum class Step {
    Enter,
    Leave,
    Press,
    ReleaseInside,
    ReleaseOutside,
    SpaceDown,
    SpaceUp,
    Disable,
    Enable,
    DownTrue,
    DownFalse
};

// One row of the state table. The steps run in order on a new button, and the last three fields
// are checked once, after the final step; nothing is checked in between.
struct StateCase {
    const char* what;
    int group;
    bool allowAllUp;
    std::vector<Step> steps;
    TButtonState shown;
    int clicks;
    bool down;
};

TEST_F(ButtonTest, StatesFollowMouseKeysAndDown) {
    using enum Step;
    using S = TButtonState;
    // clang-format off
    const StateCase cases[] = {
        {"a new button", 0, false, {}, S::Normal, 0, false},
        {"mouse enters", 0, false, {Enter}, S::Hot, 0, false},
        {"mouse leaves", 0, false, {Enter, Leave}, S::Normal, 0, false},
        {"mouse down", 0, false, {Enter, Press}, S::Pressed, 0, false},
        {"mouse up inside clicks and stays hot", 0, false, {Enter, Press, ReleaseInside}, S::Hot, 1, false},
        {"mouse up outside does not click", 0, false, {Enter, Press, ReleaseOutside}, S::Normal, 0, false},
        {"Space down", 0, false, {SpaceDown}, S::Pressed, 0, false},
        {"Space up clicks", 0, false, {SpaceDown, SpaceUp}, S::Normal, 1, false},
        {"disabled", 0, false, {Disable}, S::Disabled, 0, false},
        {"disabled, the mouse neither lights nor clicks it", 0, false, {Disable, Enter, Press, ReleaseInside}, S::Disabled, 0, false},
        {"enabled again", 0, false, {Disable, Enable}, S::Normal, 0, false},
        {"Down := true without a group leaves it up", 0, false, {Enter, DownTrue}, S::Normal, 0, false},
        {"down stays pressed whatever the mouse does", 1, false, {DownTrue, Enter, Leave, Enter}, S::Pressed, 0, true},
        {"clicking the down button leaves it down", 1, false, {DownTrue, Enter, Press, ReleaseInside}, S::Pressed, 1, true},
        {"going up is refused without AllowAllUp", 1, false, {DownTrue, DownFalse}, S::Pressed, 0, true},
        {"with AllowAllUp a click lifts it", 1, true, {DownTrue, Enter, Press, ReleaseInside}, S::Hot, 1, false},
        {"with AllowAllUp Down := false lifts it", 1, true, {DownTrue, DownFalse}, S::Normal, 0, false},
        {"a down button enabled again still looks down", 1, false, {DownTrue, Disable, Enable}, S::Pressed, 0, true},
    };
    // clang-format on
    Show();
    for (const StateCase& c : cases) {
        TImageButton* b = NewButton(QStringLiteral("Scan"));
        b->setGeometry(10, 10, 80, 30);
        b->show();
        // The group must be set before the steps run, because setting Down has no effect on a
        // button without a group.
        b->SetGroupIndex(c.group);
        b->SetAllowAllUp(c.allowAllUp);
        for (const Step s : c.steps) {
            switch (s) {
            case Enter:
                SendEnter(b);
                break;
            case Leave:
                SendLeave(b);
                break;
            case Press:
                QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case ReleaseInside:
                QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case ReleaseOutside:
                // On a button of 80 × 30 this point is left of and below it, so the press ends
                // without a click and the hover is gone too.
                QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-5, 50));
                break;
            case SpaceDown:
                QTest::keyPress(b, Qt::Key_Space);
                break;
            case SpaceUp:
                QTest::keyRelease(b, Qt::Key_Space);
                break;
            case Disable:
                b->setEnabled(false);
                break;
            case Enable:
                b->setEnabled(true);
                break;
            case DownTrue:
                b->SetDown(true);
                break;
            case DownFalse:
                b->SetDown(false);
                break;
            }
        }
        EXPECT_EQ(Shown(b), static_cast<int>(c.shown)) << c.what;
        // The index above says which picture was chosen; this says it was really painted. A
        // bounding size of 16 × 16 also shows that the picture was not clipped.
        EXPECT_EQ(PictureAt(Render(*b), StateColours[static_cast<int>(c.shown)]).size(),
                  QSize(Pic, Pic))
            << c.what;
        EXPECT_EQ(Clicks(b), c.clicks) << c.what;
        EXPECT_EQ(b->Down(), c.down) << c.what;
        // Several cases use group 1 under the same parent, so a button left alive here could still
        // be down and change the next case.
        delete b;
    }
}

TEST_F(ButtonTest, NewButtonIsASquareOf35InTheTabOrder) {
    TImageButton* b = NewButton();
    EXPECT_EQ(b->size(), QSize(35, 35));
    EXPECT_TRUE(b->TabStop());
    // The caption tests start from word wrap and accelerator display being on and switch them off,
    // so they depend on these two defaults.
    EXPECT_TRUE(b->WordWrap());
    EXPECT_TRUE(b->ShowAccelChar());
    EXPECT_TRUE(b->HotTack());
    EXPECT_EQ(b->ButtonStyle(), TButtonStyle::bsButtons);
    EXPECT_EQ(b->GlyphsLayout(), TGlyphsLayout::blGlyphLeft);
    EXPECT_EQ(b->Alignment(), TAlignment::taLeftJustify);
    EXPECT_EQ(b->Layout(), TTextLayout::tlTop);
    EXPECT_EQ(b->AnimInterval(), 100u);
    EXPECT_FALSE(b->AnimActive());
}

TEST_F(ButtonTest, TwoQuickClicksAreTwoClicks) {
    Show();
    TImageButton* b = NewButton(QStringLiteral("Scan"));
    b->show();
    // What a double click brings: press, release, double-click press, release.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    // The double-click event takes the place of the second press. If the button ignored it, the
    // release below would find nothing pressed and the count would stay at 1.
    QTest::mouseDClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Clicks(b), 2);
}

// --- Groups -------------------------------------------------------------------------------

TEST_F(ButtonTest, AGroupOfOneParentHoldsAtMostOneDown) {
    TImageButton* a = NewButton(QStringLiteral("A"));
    TImageButton* b = NewButton(QStringLiteral("B"));
    TImageButton* other = NewButton(QStringLiteral("other group"));
    // The panel is a local object, so it is destroyed before host_, which then no longer has it as
    // a child. Its own button goes with it.
    QWidget panel(&host_);
    TImageButton* elsewhere = NewButton(QStringLiteral("same index, other parent"), &panel);
    // The group index alone does not make a group: elsewhere shares index 1 with the first two
    // buttons but has another parent, so it must stay independent of them.
    for (TImageButton* x : {a, b, elsewhere})
        x->SetGroupIndex(1);
    other->SetGroupIndex(2);
    Show();
    // These two go down first, so that the later checks on them show whether the clicks in the
    // first group disturbed them.
    other->Click();
    elsewhere->Click();

    a->Click();
    EXPECT_TRUE(a->Down());
    a->Click();
    EXPECT_TRUE(a->Down()) << "clicking the down button leaves it down";
    b->Click();
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(a->Down());
    // Being lifted by a neighbour must change the picture as well as the property: 1 is the normal
    // picture.
    EXPECT_EQ(Shown(a), 1);
    EXPECT_TRUE(other->Down());
    EXPECT_TRUE(elsewhere->Down());

    // AllowAllUp spreads to the group; then the down button can be lifted.
    a->SetAllowAllUp(true);
    EXPECT_TRUE(b->AllowAllUp());
    EXPECT_FALSE(other->AllowAllUp());
    b->Click();
    EXPECT_FALSE(b->Down());

    // Leaving the group lifts the button.
    a->Click();
    ASSERT_TRUE(a->Down());
    // Index 0 means no group, and a button outside a group cannot stay down.
    a->SetGroupIndex(0);
    EXPECT_FALSE(a->Down());
    EXPECT_EQ(Shown(a), 1);
}

// --- Dialog keys, accelerator, modal result ----------------------------------------------

TEST_F(ButtonTest, EnterAndEscReachTheDefaultAndCancelButtons) {
    auto* edit = new QLineEdit(&host_);
    TImageButton* ok = NewButton(QStringLiteral("OK"));
    TImageButton* cancel = NewButton(QStringLiteral("Cancel"));
    TImageButton* plain = NewButton(QStringLiteral("Plain"));
    ok->SetDefault(true);
    cancel->SetCancel(true);
    Show();
    // With the focus in the line edit, the keys are not addressed to the image buttons, so any
    // click must come through the window's default and cancel handling.
    edit->setFocus();

    QTest::keyClick(edit, Qt::Key_Return);
    // Return and the keypad's Enter are different key codes, and both must press the default
    // button, which makes two clicks.
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(Clicks(ok), 2);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(Clicks(cancel), 1);
    EXPECT_TRUE(host_.isVisible()) << "Esc was consumed by the cancel button";

    // A focused image button takes Enter itself, even with a default button in the window.
    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_Return);
    EXPECT_EQ(Clicks(plain), 1);
    // The count is unchanged, so the key was used up by the focused button and did not go on to
    // the default one.
    EXPECT_EQ(Clicks(ok), 2);

    // A default or cancel button that cannot take the focus does nothing.
    edit->setFocus();
    ok->hide();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Clicks(ok), 2);
    // Hiding and disabling are two ways to make a button unable to take the focus. With no usable
    // cancel button, Esc is left to QDialog, which rejects and hides the window, so this step has
    // to come last.
    cancel->setEnabled(false);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(Clicks(cancel), 1);
    EXPECT_FALSE(host_.isVisible()) << "Esc went on to the dialog";
}

TEST_F(ButtonTest, TheAcceleratorClicksWhenItIsShown) {
    auto* edit = new QLineEdit(&host_);
    TImageButton* scan = NewButton(QStringLiteral("&Scan"));
    TImageButton* literal = NewButton(QStringLiteral("&Literal"));
    // The "&" is now plain text, so Alt+L must not click this button although its caption looks as
    // if it had an accelerator.
    literal->SetShowAccelChar(false);
    Show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(edit, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(Clicks(scan), 1);
    EXPECT_EQ(Clicks(literal), 0);
    EXPECT_TRUE(scan->hasFocus()) << "a click takes the focus";

    // A new caption must replace the old accelerator. Of the two keys below only Alt+N may click,
    // which takes the count from 1 to 2; a leftover Alt+S would make it 3.
    scan->SetCaption(QStringLiteral("Sca&n"));
    QTest::keyClick(edit, Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(scan, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(Clicks(scan), 2);
}

// One row of the modal table. In the third row the button's modal result is 2 but the handler sets
// 0, and the dialog must stay open with 0: the handler has the last word over the button's own
// result.
struct ModalCase {
    const char* what;
    int modalResult;
    int resultSetByHandler; // -1: the handler leaves it
    bool stillOpen;
    int result;
};

TEST_F(ButtonTest, ModalResultEndsAModalDialog) {
    const ModalCase cases[] = {
        {"a modal result closes the dialog with it", 1, -1, false, 1},
        {"a modal result of 0 keeps it open", 0, -1, true, 0},
        {"the click handler may keep it open", 2, 0, true, 0},
        {"or give another result", 0, 3, false, 3},
    };
    for (const ModalCase& c : cases) {
        QDialog dialog;
        auto* b = new TImageButton(&dialog);
        b->SetModalResult(c.modalResult);
        if (c.resultSetByHandler >= 0)
            QObject::connect(b, &TImageButton::Clicked,
                             [&] { dialog.setResult(c.resultSetByHandler); });
        // This shows the dialog modally but returns at once, so the test can go on to click; exec
        // would block here. It also resets the result to 0, the value expected when nothing sets
        // another.
        dialog.open();
        b->Click();
        EXPECT_EQ(dialog.isVisible(), c.stillOpen) << c.what;
        EXPECT_EQ(dialog.result(), c.result) << c.what;
    }
}

// --- Action -------------------------------------------------------------------------------

TEST_F(ButtonTest, ALinkedActionGivesCaptionHintAndEnabledAndIsTriggered) {
    // Held by a smart pointer so that the test can destroy the action while the button is still
    // linked to it.
    auto action = std::make_unique<QAction>(QStringLiteral("&Copy"));
    action->setToolTip(QStringLiteral("Copy the selected files"));
    int triggered = 0;
    QObject::connect(action.get(), &QAction::triggered, [&] { ++triggered; });
    TImageButton* b = NewButton();
    Show();
    b->SetAction(action.get());
    EXPECT_EQ(b->Caption(), QStringLiteral("&Copy"));
    EXPECT_EQ(b->Hint(), QStringLiteral("Copy the selected files"));

    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    // One click has to trigger the action once and emit Clicked once; neither may replace or
    // repeat the other.
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(Clicks(b), 1);

    action->setEnabled(false);
    EXPECT_FALSE(b->isEnabled());
    // Disabling the action must reach the painted state too: 0 is the disabled picture.
    EXPECT_EQ(Shown(b), 0);
    action->setEnabled(true);
    action->setText(QStringLiteral("Copy &again"));
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->Caption(), QStringLiteral("Copy &again"));
    action->setVisible(false);
    // This asks for the button's own hidden flag, which does not depend on whether its window is
    // shown.
    EXPECT_TRUE(b->isHidden());

    // The button has to let go of the action when it is destroyed, or the click below would use a
    // dead object.
    action.reset();
    b->Click(); // the action is gone; nothing to trigger
    EXPECT_EQ(b->Action(), nullptr);
}

// --- Painting -----------------------------------------------------------------------------

struct PictureCase {
    const char* what;
    TGlyphsLayout glyphs;
    TAlignment alignment;
    TTextLayout layout;
    std::array<int, 4> margins; // top, left, bottom, right
    QPoint offset;
    bool themed;
    // Expected top left corner of the picture. Centred, it is (100 − 16) / 2 = 42 and (60 − 16) /
    // 2 = 22. A right margin of 3 gives x = 100 − 16 − 3 = 81, and a bottom margin of 2 gives y =
    // 60 − 16 − 2 = 42. The offsets come on top: 42 + 3 = 45 and 22 − 2 = 20.
    QPoint at;
};

TEST_F(ButtonTest, PicturesStandWhereLayoutAlignmentAndMarginsPutThem) {
    using G = TGlyphsLayout;
    using A = TAlignment;
    using L = TTextLayout;
    // A button of 100 × 60 without a caption and with pictures of 16 × 16.
    // clang-format off
    const PictureCase cases[] = {
        {"left, centred", G::blGlyphLeft, A::taCenter, L::tlCenter, {}, {}, true, {42, 22}},
        {"left, left-justified after the margin", G::blGlyphLeft, A::taLeftJustify, L::tlTop, {0, 5, 0, 0}, {}, true, {5, 22}},
        {"right, centred", G::blGlyphRight, A::taCenter, L::tlCenter, {}, {}, true, {42, 22}},
        {"right, right-justified before the margin", G::blGlyphRight, A::taRightJustify, L::tlTop, {0, 0, 0, 3}, {}, true, {81, 22}},
        {"top, top after the margin", G::blGlyphTop, A::taCenter, L::tlTop, {4, 0, 0, 0}, {}, true, {42, 4}},
        {"top, centred", G::blGlyphTop, A::taCenter, L::tlCenter, {}, {}, true, {42, 22}},
        {"bottom, bottom before the margin", G::blGlyphBottom, A::taCenter, L::tlBottom, {0, 0, 2, 0}, {}, true, {42, 42}},
        {"bottom, centred", G::blGlyphBottom, A::taCenter, L::tlCenter, {}, {}, true, {42, 22}},
        {"offsets are added", G::blGlyphLeft, A::taCenter, L::tlCenter, {}, {3, -2}, true, {45, 20}},
        {"the classic frame takes 2 pixels", G::blGlyphLeft, A::taLeftJustify, L::tlTop, {}, {}, false, {2, 22}},
    };
    // clang-format on
    for (const PictureCase& c : cases) {
        TImageButton* b = Faceless({}, 100, 60);
        // Without theming, even a faceless button draws the classic frame, so a left-justified
        // picture starts at x = 2 instead of 0.
        b->SetThemed(c.themed);
        b->SetGlyphsLayout(c.glyphs);
        b->SetAlignment(c.alignment);
        // The layout places the picture vertically only when it stands at the top or bottom. With
        // the picture on the left or right, the rows with tlTop still expect y = 22, the vertical
        // middle.
        b->SetLayout(c.layout);
        b->SetMarginTop(c.margins[0]);
        b->SetMarginLeft(c.margins[1]);
        b->SetMarginBottom(c.margins[2]);
        b->SetMarginRight(c.margins[3]);
        b->SetImageOffsetX(c.offset.x());
        b->SetImageOffsetY(c.offset.y());
        // Comparing the whole rectangle checks the position and that nothing was cut off. Colour 1
        // is the normal picture, as the new button has received no events.
        EXPECT_EQ(PictureAt(Render(*b), StateColours[1]), QRect(c.at, QSize(Pic, Pic))) << c.what;
        delete b;
    }
}

struct CaptionCase {
    const char* what;
    TGlyphsLayout glyphs;
    TAlignment alignment;
    TTextLayout layout;
};

TEST_F(ButtonTest, CaptionAndPictureStandSideBySide) {
    using G = TGlyphsLayout;
    const CaptionCase cases[] = {
        {"picture left", G::blGlyphLeft, TAlignment::taCenter, TTextLayout::tlCenter},
        {"picture right", G::blGlyphRight, TAlignment::taCenter, TTextLayout::tlCenter},
        {"picture top", G::blGlyphTop, TAlignment::taCenter, TTextLayout::tlCenter},
        {"picture bottom", G::blGlyphBottom, TAlignment::taCenter, TTextLayout::tlCenter},
    };
    for (const CaptionCase& c : cases) {
        // The size puts the middle at (60, 35), which the centring checks below use.
        TImageButton* b = Faceless(QStringLiteral("Copy"), 120, 70);
        b->SetGlyphsLayout(c.glyphs);
        b->SetAlignment(c.alignment);
        b->SetLayout(c.layout);
        // Picture and caption are measured on the same render, so their positions belong together.
        const QImage image = Render(*b);
        const QRect pic = PictureAt(image, StateColours[1]);
        const QRect ink = Ink(image);
        ASSERT_FALSE(ink.isEmpty()) << c.what;
        const QRect both = pic | ink;
        // Together they are centred, the caption next to the picture on the side asked for.
        EXPECT_NEAR(both.center().x(), 60, 3) << c.what;
        // The tolerance is needed because the ink is smaller than the text box that gets centred:
        // a line has space above and below its letters.
        EXPECT_NEAR(both.center().y(), 35, 4) << c.what;
        switch (c.glyphs) {
        case G::blGlyphLeft:
            // QRect::right is the last column inside, so a caption touching the picture would
            // start at pic.right() + 1. The gap may be 2 pixels at most here; above and below, the
            // line's own spacing allows 5.
            EXPECT_TRUE(pic.right() < ink.left() && ink.left() <= pic.right() + 3) << c.what;
            break;
        case G::blGlyphRight:
            EXPECT_TRUE(ink.right() < pic.left() && pic.left() <= ink.right() + 3) << c.what;
            break;
        case G::blGlyphTop:
            EXPECT_TRUE(pic.bottom() < ink.top() && ink.top() <= pic.bottom() + 6) << c.what;
            break;
        case G::blGlyphBottom:
            EXPECT_TRUE(ink.bottom() < pic.top() && pic.top() <= ink.bottom() + 6) << c.what;
            break;
        }
        delete b;
    }
}

TEST_F(ButtonTest, CaptionRules) {
    TImageButton* b = Faceless(QStringLiteral("&Scan folders"), 200, 60, false);
    // Reference for the later steps, which compare against it. Each step therefore undoes its
    // change before the next one begins.
    const QRect plain = Ink(Render(*b));
    ASSERT_FALSE(plain.isEmpty());

    // The caption offset moves the caption alone.
    b->SetImages(images_.get());
    // Measured again after the pictures are back, because a picture on the left moves the caption
    // away from where plain has it.
    const QRect picBefore = PictureAt(Render(*b), StateColours[1]);
    const QRect inkBefore = Ink(Render(*b));
    b->SetCaptionOffsetX(7);
    EXPECT_EQ(Ink(Render(*b)), inkBefore.translated(7, 0));
    EXPECT_EQ(PictureAt(Render(*b), StateColours[1]), picBefore);
    b->SetCaptionOffsetX(0);
    b->SetImages(nullptr);

    // A top margin moves the caption down without cutting it.
    b->SetMarginTop(9);
    // The default vertical layout is tlTop, so the margin moves the ink by exactly 9 pixels. An
    // equal size shows that no letter was cut.
    EXPECT_EQ(Ink(Render(*b)), plain.translated(0, 9));
    b->SetMarginTop(0);

    // Without the accelerator display the "&" is drawn.
    b->SetShowAccelChar(false);
    EXPECT_GT(Ink(Render(*b)).width(), plain.width());
    b->SetShowAccelChar(true);

    // Word wrap breaks a caption too long for the button.
    b->resize(60, 60);
    const int wrapped = Ink(Render(*b)).height();
    b->SetWordWrap(false);
    const int oneLine = Ink(Render(*b)).height();
    // The 6 pixels separate a real second line from small differences in letter height; a further
    // line of the 12-pixel font adds more than that.
    EXPECT_GT(wrapped, oneLine + 6);
}

TEST_F(ButtonTest, ADisabledCaptionIsEmbossed) {
    TImageButton* b = Faceless(QStringLiteral("Delete"), 120, 40, false);
    QFont sharp = b->font();
    // Without smoothing, each ink pixel has exactly one palette colour and can be counted. Blended
    // edge pixels would match none of the three colours.
    sharp.setStyleStrategy(QFont::NoAntialias);
    b->setFont(sharp);
    QPalette pal = b->palette();
    // All three groups get the same colours, so the result does not depend on whether the window
    // is active or on which group a disabled button paints with.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Light, Qt::red);
        pal.setColor(group, QPalette::Dark, Qt::blue);
        pal.setColor(group, QPalette::ButtonText, Qt::black);
    }
    b->setPalette(pal);
    const auto count = [](const QImage& image, QColor c) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == c.rgba();
        return n;
    };

    const QImage enabled = Render(*b);
    EXPECT_GT(count(enabled, Qt::black), 0);
    EXPECT_EQ(count(enabled, Qt::red) + count(enabled, Qt::blue), 0);

    b->setEnabled(false);
    const QImage disabled = Render(*b);
    EXPECT_EQ(count(disabled, Qt::black), 0);
    // Equal counts mean that no dark pixel is covered, so the dark copy has to be drawn after the
    // light one.
    EXPECT_EQ(count(disabled, Qt::blue), count(enabled, Qt::black))
        << "the dark copy stands in place";
    // The dark copy hides part of the light one, so the number of light pixels is not fixed; there
    // only have to be some.
    EXPECT_GT(count(disabled, Qt::red), 0);
    // Every light pixel is the light copy one pixel right and down of a dark one.
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x)
            if (disabled.pixel(x, y) == QColor(Qt::red).rgba()) {
                // A light pixel at (5, 7) needs a dark one at (4, 6). The reverse is not tested,
                // since a light pixel may lie hidden under the dark copy.
                ASSERT_EQ(disabled.pixel(x - 1, y - 1), QColor(Qt::blue).rgba()) << x << "," << y;
            }
}

TEST_F(ButtonTest, AltFontIsTheCaptionFontWhilePressed) {
    TImageButton* b = Faceless(QStringLiteral("Go"), 120, 60, false);
    QFont big = b->font();
    big.setPixelSize(30);
    b->SetAltFont(big);
    const int normal = Ink(Render(*b)).height();
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    // Still pressed, and the alternative font is already set, but it must have no effect until it
    // is switched on.
    EXPECT_EQ(Ink(Render(*b)).height(), normal) << "only with UseAltFont";
    b->SetUseAltFont(true);
    // The switch is turned on in the middle of a press and has to show in the next paint. Growing
    // from 12 to 30 pixels gives far more than the 8 asked for.
    EXPECT_GT(Ink(Render(*b)).height(), normal + 8);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Ink(Render(*b)).height(), normal);
}

// One row of the width table. A button takes its own width only if it is flat, has its picture on
// the left and has AllowAllUp off. Each of the last three rows breaks just one of these
// conditions, so a failure names the one that was missed.
struct FlatCase {
    const char* what;
    TButtonStyle style;
    TGlyphsLayout glyphs;
    bool allowAllUp;
    int marginLeft;
    bool takesItsOwnWidth;
};

TEST_F(ButtonTest, AFlatButtonTakesTheWidthOfPictureCaptionAndMargin) {
    // clang-format off
    const FlatCase cases[] = {
        {"flat, picture left", TButtonStyle::bsNone, TGlyphsLayout::blGlyphLeft, false, 0, true},
        {"flat, picture left, with a margin", TButtonStyle::bsNone, TGlyphsLayout::blGlyphLeft, false, 6, true},
        {"AllowAllUp keeps the width", TButtonStyle::bsNone, TGlyphsLayout::blGlyphLeft, true, 0, false},
        {"a push button keeps the width", TButtonStyle::bsButtons, TGlyphsLayout::blGlyphLeft, false, 0, false},
        {"a picture on the right keeps the width", TButtonStyle::bsNone, TGlyphsLayout::blGlyphRight, false, 0, false},
    };
    // clang-format on
    for (const FlatCase& c : cases) {
        TImageButton* b = NewButton(QStringLiteral("Delete preset"));
        b->resize(200, 30);
        b->SetButtonStyle(c.style);
        b->SetGlyphsLayout(c.glyphs);
        b->SetAllowAllUp(c.allowAllUp);
        b->SetMarginLeft(c.marginLeft);
        // The width is read only after this paint, so the test does not depend on whether the
        // button adjusts itself in a setter or while painting.
        const QImage first = Render(*b);
        // Measures the caption as the button does by default: with word wrap and with accelerator
        // marks taken out, in the space it had at first.
        const int tw = QFontMetrics(b->font())
                           .boundingRect(QRect(0, 0, 200, 30),
                                         Qt::TextWordWrap | Qt::TextShowMnemonic, b->Caption())
                           .width();
        // Without a margin the width is 16 for the picture, the caption and 4 more pixels, so 20 +
        // tw; a left margin of 6 makes it 26 + tw.
        EXPECT_EQ(b->width(), c.takesItsOwnWidth ? c.marginLeft + Pic + tw + 4 : 200) << c.what;
        if (c.takesItsOwnWidth) {
            // The caption is whole on the narrower button.
            const QImage again = Render(*b);
            EXPECT_EQ(Ink(again).size(), Ink(first).size()) << c.what;
            EXPECT_LT(Ink(again).right(), b->width()) << c.what;
        }
        delete b;
    }
}

// Faces in Fusion: compares renders of one button in its states.
TEST_F(ButtonTest, FacesShowTheirState) {
    TImageButton* b = NewButton();
    b->SetImages(nullptr);
    b->resize(60, 30);
    // Keeps the button 60 wide when the faceless style is tried. Renders of different sizes could
    // not be compared with each other.
    b->SetAllowAllUp(true);
    // Brings the same button into one style and state and returns what it paints. Reusing one
    // button means that each call has to clear what the previous one left.
    const auto face = [&](TButtonStyle style, bool themed, bool hotTack, TButtonState state) {
        b->SetButtonStyle(style);
        b->SetThemed(themed);
        b->SetHotTack(hotTack);
        b->setEnabled(state != TButtonState::Disabled);
        // Ends any hover from an earlier call before the wanted state is set up, so a normal face
        // is not painted as hot.
        SendLeave(b);
        if (state == TButtonState::Hot) SendEnter(b);
        if (state == TButtonState::Pressed) QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        const QImage image = Render(*b);
        // Released only after the picture is taken, and outside the button, so the press is undone
        // without a click.
        if (state == TButtonState::Pressed)
            QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-5, -5));
        return image;
    };
    using S = TButtonState;
    const auto opaque = [](const QImage& image) {
        return Where(image, [](QRgb p) { return qAlpha(p) > 0; });
    };

    const QImage toolNormal = face(TButtonStyle::bsToolButtons, true, true, S::Normal);
    EXPECT_TRUE(opaque(toolNormal).isEmpty())
        << "a tool button shows no face until the mouse is over it";
    EXPECT_FALSE(opaque(face(TButtonStyle::bsToolButtons, true, true, S::Hot)).isEmpty());
    // The whole images are compared: with HotTack off, a tool button under the mouse has to stay
    // as empty as the normal one.
    EXPECT_EQ(face(TButtonStyle::bsToolButtons, true, false, S::Hot), toolNormal) << "HotTack off";
    EXPECT_FALSE(opaque(face(TButtonStyle::bsToolButtons, true, true, S::Pressed)).isEmpty());

    const QImage pushNormal = face(TButtonStyle::bsButtons, true, true, S::Normal);
    // The bounding rectangle fills the button, so the face reaches all four edges.
    EXPECT_EQ(opaque(pushNormal).size(), QSize(60, 30));
    EXPECT_NE(face(TButtonStyle::bsButtons, true, true, S::Pressed), pushNormal);
    EXPECT_NE(face(TButtonStyle::bsButtons, true, true, S::Disabled), pushNormal);
    // Themed and without a style, the button paints nothing even when pressed. Only turning
    // theming off, as below, gives it a frame.
    EXPECT_TRUE(opaque(face(TButtonStyle::bsNone, true, true, S::Pressed)).isEmpty());

    const QImage raised = face(TButtonStyle::bsNone, false, true, S::Normal);
    const QImage sunken = face(TButtonStyle::bsNone, false, true, S::Pressed);
    EXPECT_EQ(opaque(raised).size(), QSize(60, 30)) << "the classic face is a full frame";
    EXPECT_EQ(raised.pixelColor(30, 15), b->palette().color(QPalette::Button));
    // The frame must differ at both ends of the diagonal, (0, 0) and (59, 29), so that neither the
    // top left nor the bottom right edges stay raised.
    EXPECT_NE(raised.pixelColor(0, 0), sunken.pixelColor(0, 0));
    EXPECT_NE(raised.pixelColor(59, 29), sunken.pixelColor(59, 29));
}

// --- Animation ----------------------------------------------------------------------------

TEST_F(ButtonTest, AnimationCyclesThroughTheFramesWhateverTheState) {
    TImageButton* b = NewButton();
    b->resize(40, 40);
    // With a base index of 0, the picture index is also the index into StateColours, which the
    // loop uses directly.
    b->SetImageBaseIndex(0);
    b->SetAnimFrames(4);
    b->SetAnimInterval(70);
    b->SetAnimActive(true);
    ASSERT_TRUE(b->AnimTimer().Running());
    SendEnter(b);
    std::vector<int> seen;
    for (int tick = 0; tick < 6; ++tick) {
        seen.push_back(b->PictureIndex());
        EXPECT_EQ(PictureAt(Render(*b), StateColours[b->PictureIndex()]).size(), QSize(Pic, Pic));
        // Calls the timer's handler directly instead of waiting 70 ms. The loop does not run the
        // event loop, so no real tick can slip in between.
        b->AnimTimer().OnTimer()();
        // From here on the state alone would choose picture 0. The next value must still be 3,
        // which shows that a running animation overrides the state; after the fourth frame it
        // wraps to 0.
        if (tick == 2) b->setEnabled(false);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 0, 1}));
    b->SetAnimActive(false);
    EXPECT_EQ(b->PictureIndex(), 0) << "stopped, the state chooses again (disabled)";
}

// The timer runs only while all three conditions hold, in whatever order they are met, so every
// setter has to check the others again.
TEST(TKvoAnimTimer, RunsOnlyWhenEnabledWithIntervalAndHandler) {
    TKvoAnimTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    EXPECT_FALSE(timer.Running()) << "no handler yet";
    int ticks = 0;
    timer.SetOnTimer([&] { ++ticks; });
    EXPECT_TRUE(timer.Running());
    // An interval of 0 must stop the timer. A plain Qt timer with 0 would instead fire whenever
    // the event loop is idle.
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    timer.SetInterval(50);
    ASSERT_TRUE(timer.Running());

    // The id is read after the restart above, since it need not be the earlier one. Sending the
    // event by hand makes the tick immediate.
    QTimerEvent tick(timer.TimerId());
    QCoreApplication::sendEvent(&timer, &tick);
    EXPECT_EQ(ticks, 1);
    // An event with another id must not count as a tick, so the handler has to compare ids.
    QTimerEvent stranger(timer.TimerId() + 1000);
    QCoreApplication::sendEvent(&timer, &stranger);
    EXPECT_EQ(ticks, 1);

    // A failing handler goes to the exception handler, not up the event loop.
    std::string reported;
    timer.OnException = [&](std::exception_ptr e) {
        try {
            // An exception_ptr cannot be inspected directly; it has to be thrown again to get at
            // the message.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reported = ex.what();
        }
    };
    timer.SetOnTimer([] { throw std::runtime_error("frame missing"); });
    // Changing the handler may have restarted the timer, so the id is asked for again.
    QTimerEvent again(timer.TimerId());
    EXPECT_NO_THROW(QCoreApplication::sendEvent(&timer, &again));
    EXPECT_EQ(reported, "frame missing");

    // The interval and the handler are still set, so disabling alone must be enough to stop it.
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
}

// --- The gallery ---------------------------------------------------------------------------

TEST(ControlsGallery, EveryButtonShowsThePictureOfItsState) {
    TControlsGallery gallery;
    ASSERT_EQ(gallery.StateButtons().size(), 24u);
    for (const auto& [button, expected] : gallery.StateButtons()) {
        // A disabled button counts as 0 here whatever State() returns, because the enabled flag
        // belongs to the widget and goes before the mouse state.
        const int state = button->isEnabled() ? static_cast<int>(button->State()) : 0;
        EXPECT_EQ(state, static_cast<int>(expected));
        EXPECT_EQ(button->PictureIndex(),
                  ButtonImageBaseIndex(TProgramIcon::Scan) + static_cast<int>(expected));
    }
    for (TImageButton* flat : gallery.FlatButtons()) {
        EXPECT_LT(flat->width(), 140) << flat->Caption().toStdString();
        // The width rule tested above is picture, caption and 4 more pixels. A button no wider
        // than 24 + 4 would have no room for its caption.
        EXPECT_GT(flat->width(), 24 + 4) << flat->Caption().toStdString();
    }
    // Paints the window with all its child widgets into a picture without showing it, so every
    // section of the gallery is drawn at least once.
    EXPECT_FALSE(gallery.grab().isNull());
}

} // namespace
