#include "about/About.h"

#include "controls/Picture.h"
#include "i18n/DisplayText.h"
#include "update/ProgramInfo.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kTextDescription = 640;
constexpr int kTextCopyright = 641;
constexpr int kTextHomePage = 642;
constexpr int kTextCaption = 127;
constexpr int kTextClose = 762;
constexpr char kHomePageAddress[] = "https://www.brindlewick.com/";

QFrame* Bevel(QWidget* parent) {
    auto* bevel = new QFrame(parent);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    return bevel;
}


} // namespace

QPixmap ProgramPicture(int size, qreal devicePixelRatio) {
    Q_INIT_RESOURCE(app);
#ifdef TWINFOLD_RENDERED_PICTURES
    Q_INIT_RESOURCE(app_png);
#endif
    QPixmap pixmap = QPixmap::fromImage(
        DrawPicture(QStringLiteral(":/app/twinfold.svg"), static_cast<int>(std::lround(size * devicePixelRatio))));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

TfrmAbout::TfrmAbout(QWidget* parent) : TEscReleaseDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setModal(true);

    auto* TabControl1 = new QFrame(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->setFrameShape(QFrame::StyledPanel);

    Image5 = new QLabel(TabControl1);
    Image5->setObjectName(QStringLiteral("Image5"));
    Image5->setPixmap(ProgramPicture(64, devicePixelRatioF()));
    Image5->setAlignment(Qt::AlignTop);

    Label7 = new QLabel(QStringLiteral("Twinfold Pro"), TabControl1);
    Label7->setObjectName(QStringLiteral("Label7"));
    QFont big = Label7->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    Label7->setFont(big);

    lblVersion = new QLabel(TabControl1);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));

    Label9 = new QLabel(TabControl1);
    Label9->setObjectName(QStringLiteral("Label9"));
    Label9->setWordWrap(true);

    JvLinkLabel2 = new QLabel(TabControl1);
    JvLinkLabel2->setObjectName(QStringLiteral("JvLinkLabel2"));
    JvLinkLabel2->setOpenExternalLinks(true);
    JvLinkLabel2->setTextInteractionFlags(Qt::TextBrowserInteraction);

    auto* heading = new QVBoxLayout;
    heading->addWidget(Label7);
    heading->addWidget(lblVersion);
    heading->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(Image5);
    top->addSpacing(12);
    top->addLayout(heading, 1);

    auto* content = new QVBoxLayout(TabControl1);
    content->addLayout(top);
    content->addWidget(Bevel(TabControl1)); // Bevel2
    content->addWidget(Label9);
    content->addWidget(Bevel(TabControl1)); // Bevel3
    content->addWidget(JvLinkLabel2);

    // Closes as Esc does.
    auto* buttons = new QDialogButtonBox(this);
    butClose = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    butClose->setObjectName(QStringLiteral("butClose"));
    butClose->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(TabControl1);
    outer->addWidget(buttons);
    setMinimumWidth(380);
    ApplyLanguageTexts();
}

void TfrmAbout::ApplyLanguageTexts() {
    QString caption = DisplayText(kTextCaption);
    caption.remove(QLatin1String("..."));
    setWindowTitle(caption);
    butClose->setText(DisplayText(kTextClose));
    Label9->setText(DisplayText(kTextDescription) + QLatin1String("\n\n") + DisplayText(kTextCopyright));
    JvLinkLabel2->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(QLatin1String(kHomePageAddress), DisplayText(kTextHomePage).toHtmlEscaped()));
}

void TfrmAbout::showEvent(QShowEvent* event) {
    FormShow();
    TEscReleaseDialog::showEvent(event);
}

void TfrmAbout::FormShow() {
    lblVersion->setText(QString::fromStdString(FormatText("Version %.2n", {ProgramVersion}, separators_)));
}
