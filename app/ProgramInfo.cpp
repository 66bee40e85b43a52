#include "app/ProgramInfo.h"

#include <QLocale>

namespace {

constexpr TScrambled kCaption("Twinfold Pro");
constexpr TScrambled kHomePage("https://www.brindlewick.com/");
constexpr TScrambled kOrderPage("https://www.brindlewick.com/order/");
constexpr TScrambled kProductPage("https://www.brindlewick.com/twinfold-pro/");

} // namespace

const QString& ProgramIdent() {
    static const QString ident = [] {
        const QString version = QLocale().toString(kProgramVersionHundredths / 100.0, 'f', 2);
        return QStringLiteral("Twinfold Pro v") + version +
               QStringLiteral(" (folder trees kept in step - www.brindlewick.com)");
    }();
    return ident;
}

QString ApplicationTitle() { return QStringLiteral("TwinfoldPro - Brindlewick"); }

QString MainWindowCaption() { return QString::fromStdString(kCaption.Text()); }

QString WebPageAddress(TWebPage page) {
    switch (page) {
    case TWebPage::Home: return QString::fromStdString(kHomePage.Text());
    case TWebPage::Order: return QString::fromStdString(kOrderPage.Text());
    case TWebPage::Product: return QString::fromStdString(kProductPage.Text());
    }
    return {};
}
