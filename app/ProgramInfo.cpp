#include "app/ProgramInfo.h"

namespace {

constexpr TScrambled kCaption("Twinfold Pro");
constexpr TScrambled kHomePage("https://www.brindlewick.com/");
constexpr TScrambled kOrderPage("https://www.brindlewick.com/order/");
constexpr TScrambled kProductPage("https://www.brindlewick.com/twinfold-pro/");

} // namespace

QString MainWindowCaption() { return QString::fromStdString(kCaption.Text()); }

QString WebPageAddress(TWebPage page) {
    switch (page) {
    case TWebPage::Home: return QString::fromStdString(kHomePage.Text());
    case TWebPage::Order: return QString::fromStdString(kOrderPage.Text());
    case TWebPage::Product: return QString::fromStdString(kProductPage.Text());
    }
    return {};
}
