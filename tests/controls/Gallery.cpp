#include "Gallery.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int PictureSize = 24;

QLabel* Heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

void SendEnter(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &enter);
}

void SendLeftPress(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

} // namespace

TControlsGallery::TControlsGallery(QWidget* parent)
    : QWidget(parent), images_(MakeButtonImages(PictureSize, devicePixelRatioF())) {
    setWindowTitle(QStringLiteral("Image button gallery"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(Heading(QStringLiteral("Faces and states")));
    column->addWidget(MakeFacesTable());
    column->addWidget(Heading(QStringLiteral("Picture and caption placement")));
    column->addWidget(MakeLayoutsRow());
    column->addWidget(
        Heading(QStringLiteral("Flat buttons (bsNone) take the width of picture and caption")));
    column->addWidget(MakeFlatRow());
    column->addWidget(Heading(QStringLiteral(
        "Pictures at 16, 24, 32 and 48 px, then disabled, normal, hot and pressed at 24 px")));
    column->addWidget(MakeIconSheet());
    column->addWidget(MakeTabs());
}

TImageButton* TControlsGallery::NewButton(QWidget* parent, const QString& caption,
                                          TProgramIcon icon) {
    auto* b = new TImageButton(parent);
    b->SetCaption(caption);
    b->SetImages(images_.get());
    b->SetImageBaseIndex(ButtonImageBaseIndex(icon));
    return b;
}

QWidget* TControlsGallery::MakeFacesTable() {
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    const QString columns[] = {"disabled", "normal",       "hot",
                               "pressed",  "down (group)", "hot, HotTack off"};
    for (int c = 0; c < 6; ++c)
        grid->addWidget(new QLabel(columns[c]), 0, c + 1);
    struct Row {
        const char* name;
        TButtonStyle style;
        bool themed;
    };
    const Row rows[] = {{"bsButtons", TButtonStyle::bsButtons, true},
                        {"bsToolButtons", TButtonStyle::bsToolButtons, true},
                        {"bsNone", TButtonStyle::bsNone, true},
                        {"classic", TButtonStyle::bsButtons, false}};
    int group = 1;
    for (int r = 0; r < 4; ++r) {
        grid->addWidget(new QLabel(rows[r].name), r + 1, 0);
        for (int c = 0; c < 6; ++c) {
            // Each button in its own box, so that a group holds just the one that is down.
            auto* cell = new QWidget;
            cell->setFixedSize(112, 36);
            TImageButton* b = NewButton(cell, QStringLiteral("&Scan"), TProgramIcon::Scan);
            b->setGeometry(0, 0, 112, 36);
            b->SetButtonStyle(rows[r].style);
            b->SetThemed(rows[r].themed);
            b->SetAlignment(TAlignment::taCenter);
            b->SetLayout(TTextLayout::tlCenter);
            b->SetAllowAllUp(true); // keeps bsNone at the cell's width here
            grid->addWidget(cell, r + 1, c + 1);
            TButtonState expected = static_cast<TButtonState>(c);
            switch (c) {
            case 0:
                b->setEnabled(false);
                break;
            case 2:
                SendEnter(b);
                break;
            case 3:
                SendLeftPress(b);
                break;
            case 4:
                b->SetGroupIndex(group++);
                b->SetDown(true);
                expected = TButtonState::Pressed;
                break;
            case 5:
                b->SetHotTack(false);
                SendEnter(b);
                expected = TButtonState::Hot;
                break;
            default:
                break;
            }
            stateButtons_.push_back({b, expected});
        }
    }
    return table;
}

QWidget* TControlsGallery::MakeLayoutsRow() {
    auto* row = new QWidget;
    auto* box = new QGridLayout(row);
    int placed = 0;
    const auto add = [&](QWidget* w) {
        box->addWidget(w, placed / 5, placed % 5);
        ++placed;
    };
    struct Case {
        const char* caption;
        TProgramIcon icon;
        TGlyphsLayout glyphs;
        TAlignment alignment;
        TTextLayout layout;
    };
    // clang-format off
    const Case cases[] = {
        {"Picture left", TProgramIcon::CopyToDestination, TGlyphsLayout::blGlyphLeft, TAlignment::taCenter, TTextLayout::tlCenter},
        {"Picture right", TProgramIcon::CopyToSource, TGlyphsLayout::blGlyphRight, TAlignment::taCenter, TTextLayout::tlCenter},
        {"Picture top", TProgramIcon::MoveUp, TGlyphsLayout::blGlyphTop, TAlignment::taCenter, TTextLayout::tlCenter},
        {"Picture bottom", TProgramIcon::MoveDown, TGlyphsLayout::blGlyphBottom, TAlignment::taCenter, TTextLayout::tlCenter},
        {"Left, top", TProgramIcon::Delete, TGlyphsLayout::blGlyphLeft, TAlignment::taLeftJustify, TTextLayout::tlTop},
        {"Right, bottom", TProgramIcon::Exit, TGlyphsLayout::blGlyphRight, TAlignment::taRightJustify, TTextLayout::tlBottom},
        {"A long caption that breaks into lines", TProgramIcon::Cancel, TGlyphsLayout::blGlyphTop, TAlignment::taCenter, TTextLayout::tlCenter},
    };
    // clang-format on
    for (const Case& c : cases) {
        TImageButton* b = NewButton(row, QString::fromUtf8(c.caption), c.icon);
        b->SetGlyphsLayout(c.glyphs);
        b->SetAlignment(c.alignment);
        b->SetLayout(c.layout);
        b->SetMarginTop(4);
        b->SetMarginLeft(4);
        b->SetMarginBottom(4);
        b->SetMarginRight(4);
        b->setFixedSize(118, 64);
        add(b);
    }
    TImageButton* noPrefix = NewButton(row, QStringLiteral("Save && go"), TProgramIcon::Modify);
    noPrefix->SetShowAccelChar(false);
    noPrefix->SetAlignment(TAlignment::taCenter);
    noPrefix->SetLayout(TTextLayout::tlCenter);
    noPrefix->setFixedSize(118, 64);
    add(noPrefix);
    TImageButton* alt = NewButton(row, QStringLiteral("AltFont"), TProgramIcon::Scan);
    QFont bold = alt->font();
    bold.setBold(true);
    bold.setItalic(true);
    alt->SetAltFont(bold);
    alt->SetUseAltFont(true);
    alt->SetAlignment(TAlignment::taCenter);
    alt->SetLayout(TTextLayout::tlCenter);
    alt->setFixedSize(118, 64);
    SendLeftPress(alt);
    add(alt);
    return row;
}

QWidget* TControlsGallery::MakeFlatRow() {
    auto* row = new QWidget;
    row->setFixedHeight(30);
    const std::pair<const char*, TProgramIcon> buttons[] = {
        {"&Add", TProgramIcon::Add},
        {"&Modify", TProgramIcon::Modify},
        {"&Delete preset", TProgramIcon::DeletePreset},
        {"Move &up", TProgramIcon::MoveUp},
        {"Move do&wn", TProgramIcon::MoveDown}};
    int x = 0;
    for (const auto& [caption, icon] : buttons) {
        TImageButton* b = NewButton(row, QString::fromUtf8(caption), icon);
        b->SetButtonStyle(TButtonStyle::bsNone);
        b->SetLayout(TTextLayout::tlCenter);
        b->SetWordWrap(false);
        b->SetCaptionOffsetX(3);
        b->setGeometry(x, 0, 140, 30);
        b->grab(); // a paint brings it to its own width
        x += b->width() + 8;
        flatButtons_.push_back(b);
    }
    return row;
}

QWidget* TControlsGallery::MakeIconSheet() {
    auto* sheet = new QWidget;
    auto* grid = new QGridLayout(sheet);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    for (int i = 0; i < ProgramIconCount; ++i) {
        const auto icon = static_cast<TProgramIcon>(i);
        int row = 0;
        for (const int size : {16, 24, 32, 48}) {
            auto* label = new QLabel;
            label->setPixmap(
                QPixmap::fromImage(RenderProgramIcon(icon, size, devicePixelRatioF())));
            grid->addWidget(label, row++, i, Qt::AlignCenter);
        }
        for (int s = 0; s < ButtonPictureCount; ++s) {
            auto* label = new QLabel;
            label->setPixmap(QPixmap::fromImage(images_->Image(ButtonImageBaseIndex(icon) + s)));
            grid->addWidget(label, row++, i, Qt::AlignCenter);
        }
    }
    return sheet;
}

QWidget* TControlsGallery::MakeTabs() {
    auto* tabs = new QTabWidget;
    const std::pair<const char*, TProgramIcon> pages[] = {{"Missing", TProgramIcon::Missing},
                                                          {"Newer", TProgramIcon::Newer},
                                                          {"Duplicates", TProgramIcon::Duplicates},
                                                          {"Conflict", TProgramIcon::Conflict},
                                                          {"Browser", TProgramIcon::Browser}};
    for (const auto& [name, icon] : pages) {
        auto* page = new QWidget;
        if (icon == TProgramIcon::Missing) {
            // A flat button on a tab page: the page shows through where it paints nothing.
            TImageButton* b = NewButton(page, QStringLiteral("Copy to the other side"),
                                        TProgramIcon::CopyToDestination);
            b->SetButtonStyle(TButtonStyle::bsNone);
            b->SetLayout(TTextLayout::tlCenter);
            b->SetWordWrap(false);
            b->setGeometry(8, 6, 200, 30);
            TImageButton* del = NewButton(page, QStringLiteral("Delete"), TProgramIcon::Delete);
            del->SetAlignment(TAlignment::taCenter);
            del->SetLayout(TTextLayout::tlCenter);
            del->setGeometry(260, 6, 100, 30);
        }
        page->setMinimumHeight(44);
        tabs->addTab(page, ProgramIcon(icon), QString::fromUtf8(name));
    }
    return tabs;
}
