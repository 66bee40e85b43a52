#include "i18n/DisplayText.h"

#include "i18n/Global.h"

QString DisplayText(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString DisplayText(int n) { return DisplayText(LangText(n)); }
