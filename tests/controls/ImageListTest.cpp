/*
 * Checks how one source picture becomes four button-state pictures, how an image list scales and
 * indexes them, and how the program's icons render. The source is painted on one half only, so
 * each derived picture can be probed at a coloured and at an empty pixel. The icon tests then tie
 * these together: an icon's base index plus a state number must address the picture that the
 * renderer yields.
 */
#include "controls/ImageList.h"
#include "controls/ProgramIcons.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A picture with one opaque colour on the left half and nothing on the right.
QImage HalfPainted(QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The temporary painter is destroyed at the end of this statement, so painting has ended
    // before the image is returned.
    QPainter(&image).fillRect(0, 0, 4, 8, colour);
    return image;
}

TEST(ButtonPictures, AreDisabledNormalHotPressedInThisOrder) {
    const QColor blue(40, 90, 200);
    const auto pictures = ButtonPictures(HalfPainted(blue));
    const QColor disabled = pictures[0].pixelColor(1, 1);
    const QColor normal = pictures[1].pixelColor(1, 1);
    const QColor hot = pictures[2].pixelColor(1, 1);
    const QColor pressed = pictures[3].pixelColor(1, 1);

    EXPECT_EQ(normal, blue);
    EXPECT_TRUE(disabled.red() == disabled.green() && disabled.green() == disabled.blue())
        << "greyed";
    EXPECT_LT(disabled.alpha(), 255);
    EXPECT_GT(hot.lightness(), normal.lightness());
    EXPECT_EQ(hot.alpha(), 255);
    EXPECT_LT(pressed.lightness(), normal.lightness());
    // Column 6 lies in the unpainted half, columns 4 to 7.
    for (const QImage& p : pictures)
        EXPECT_EQ(p.pixelColor(6, 1).alpha(), 0) << "transparent stays transparent";
}

TEST(TImageList, ScalesToItsSizeAndIgnoresIndexesOutside) {
    TImageList list(QSize(16, 16));
    int changes = 0;
    QObject::connect(&list, &TImageList::Changed, [&] { ++changes; });
    // Each call returns the index of the first of its four pictures, so the second starts at 4 and
    // the valid indexes end at 7.
    EXPECT_EQ(AddButtonPictures(list, HalfPainted(Qt::red)), 0);
    EXPECT_EQ(AddButtonPictures(list, HalfPainted(Qt::green)), 4);
    EXPECT_EQ(list.Count(), 8);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(list.Image(5).size(), QSize(16, 16));
    EXPECT_TRUE(list.Image(8).isNull());
    EXPECT_TRUE(list.Image(-1).isNull());

    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    list.Draw(p, 2, 2, 99);
    list.Draw(p, 2, 2, -1);
    p.end();
    // A 16 × 16 picture drawn at (2, 2) would have covered this pixel.
    EXPECT_EQ(canvas.pixelColor(4, 4).alpha(), 0);
}

TEST(ProgramIcons, EveryPictureRendersAtEverySize) {
    for (int i = 0; i < ProgramIconCount; ++i) {
        const auto icon = static_cast<TProgramIcon>(i);
        for (const int size : {16, 24, 32, 48}) {
            const QImage image = RenderProgramIcon(icon, size);
            ASSERT_EQ(image.size(), QSize(size, size));
            int opaque = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    opaque += qAlpha(image.pixel(x, y)) == 255;
            // At size 16 this asks for more than 32 fully opaque pixels out of 256.
            EXPECT_GT(opaque, size * size / 8)
                << ProgramIconPath(icon).toStdString() << " at " << size;
        }
    }
}

TEST(ProgramIcons, ButtonImagesHoldFourPicturesPerIcon) {
    const auto list = MakeButtonImages(24);
    EXPECT_EQ(list->Count(), ProgramIconCount * ButtonPictureCount);
    EXPECT_EQ(list->Size(), QSize(24, 24));
    EXPECT_EQ(ButtonImageBaseIndex(TProgramIcon::Scan), 0);
    EXPECT_EQ(ButtonImageBaseIndex(TProgramIcon::Browser), (ProgramIconCount - 1) * 4);
    const QImage normal = RenderProgramIcon(TProgramIcon::Conflict, 24);
    // Offset 1 is the normal state, which keeps the rendered icon unchanged.
    EXPECT_EQ(list->Image(ButtonImageBaseIndex(TProgramIcon::Conflict) + 1), normal);
    EXPECT_FALSE(ProgramIcon(TProgramIcon::Missing).isNull());
}

} // namespace
