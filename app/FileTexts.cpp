#include "app/FileTexts.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace {

// The locale's long time format without its time zone, which is the only part the long format
// adds to the seconds.
QString TimeWithSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?\\bt+\\b\\)?"));
    format.remove(zone);
    format = format.trimmed();
    if (!format.contains(QLatin1Char('s'))) format = locale.timeFormat(QLocale::ShortFormat) + QStringLiteral(":ss");
    return format;
}

} // namespace

QString FileSizeText(std::int64_t bytes) { return QLocale().toString(static_cast<qlonglong>(bytes)); }

QString FileTimeFormat() {
    // Asked for every painted row: worked out once per locale.
    thread_local QString localeName;
    thread_local QString format;
    const QLocale locale;
    if (format.isEmpty() || locale.bcp47Name() != localeName) {
        localeName = locale.bcp47Name();
        format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + TimeWithSeconds(locale);
    }
    return format;
}

QString FileTimeText(const QDateTime& time) { return QLocale().toString(time, FileTimeFormat()); }
