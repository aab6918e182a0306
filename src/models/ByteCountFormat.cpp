/*
 * Turns a signed byte count into short text in the default locale. Zero and magnitudes below 1000
 * return early; larger ones are divided by 1000 until the value, rounded as it will be printed,
 * fits its unit.
 */
#include "models/ByteCountFormat.h"

#include <QLocale>

#include <cmath>

namespace kelto {

QString formatDecimalByteCount(qint64 bytes)
{
    const QLocale locale;
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const qint64 magnitude = bytes < 0 ? -bytes : bytes;
    if (magnitude < 1000)
        return locale.toString(bytes) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        // Testing the rounded value avoids "1000 KB": 999600 bytes is 999.6, rounds to 1000 and so
        // becomes "1 MB".
        const double rounded = std::round(std::fabs(value) * scale) / scale;
        if (rounded < 1000.0 || unit == 5)
            break;
        value /= 1000.0;
        ++unit;
    }
    QString text = locale.toString(value, 'f', decimals[unit]);
    const QString point = locale.decimalPoint();
    // KB values have no decimals, so their zeros must stay.
    if (decimals[unit] > 0 && text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace kelto
