#include "controls/ElasticWidgets.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

TEST(TElasticWidgets, MovesAndSizesWidgetsOfOneRow) {
    QWidget row;
    row.resize(200, 40);
    auto* src = new QLineEdit(&row);
    auto* dst = new QLineEdit(&row);
    auto* srcLabel = new QLabel(&row);
    auto* dstSize = new QLabel(&row);
    src->setObjectName("edSrcPath");
    src->setGeometry(0, 20, 100, 20);
    dst->setGeometry(100, 20, 100, 20);
    srcLabel->setGeometry(2, 0, 60, 18);
    dstSize->setGeometry(150, 0, 40, 18);

    TElasticWidgets group;
    group.SetReferenceWidth(row.width());
    group.Add(src, {}, {srcLabel});
    group.Add(dst, {}, {dstSize});
    EXPECT_EQ(group.Geometry().Name(0), "edSrcPath");

    // Tops and heights belong to the window: a later change of them survives a resize.
    dst->setGeometry(100, 22, 100, 24);
    group.Resize(300);
    EXPECT_EQ(src->geometry(), QRect(0, 20, 150, 20));
    EXPECT_EQ(dst->geometry(), QRect(150, 22, 150, 24));
    EXPECT_EQ(srcLabel->geometry(), QRect(2, 0, 60, 18));
    EXPECT_EQ(dstSize->geometry(), QRect(200, 0, 40, 18));

    group.Resize(0);
    EXPECT_EQ(dst->geometry(), QRect(150, 22, 150, 24));

    group.Resize(233);
    group.Resize(200);
    EXPECT_EQ(src->geometry(), QRect(0, 20, 100, 20));
    EXPECT_EQ(dst->geometry(), QRect(100, 22, 100, 24));
    EXPECT_EQ(dstSize->geometry(), QRect(150, 0, 40, 18));
}

TEST(TElasticWidgets, PassesOverWidgetsDestroyedMeanwhile) {
    QWidget row;
    auto* a = new QWidget(&row);
    auto* b = new QWidget(&row);
    a->setGeometry(0, 0, 50, 10);
    b->setGeometry(50, 0, 50, 10);
    TElasticWidgets group;
    group.SetReferenceWidth(100);
    group.Add(a);
    group.Add(b, {.FixedWidth = true});
    delete a;
    group.Resize(120);
    EXPECT_EQ(b->geometry(), QRect(60, 0, 50, 10));
}

} // namespace
