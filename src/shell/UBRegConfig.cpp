#include "UBRegConfig.h"

#include <QLocale>
#include <optional>

namespace kx {

namespace {

// Set once WriteRegional has run; UI thread only, like every caller.
std::optional<TRegionalValues>& ProcessValues()
{
    static std::optional<TRegionalValues> values;
    return values;
}

TRegionalValues LocaleValues()
{
    const QLocale locale;
    return {locale.decimalPoint(),          locale.dateFormat(QLocale::ShortFormat),
            locale.groupSeparator(),        locale.timeFormat(QLocale::LongFormat),
            locale.amText(),                locale.pmText()};
}

TRegionalValues Current()
{
    return ProcessValues() ? *ProcessValues() : LocaleValues();
}

} // namespace

QString ShortDateFormat() { return Current().ShortDate; }
QString TimeFormat() { return Current().TimeFormat; }
QString DecimalSeparator() { return Current().Decimal; }
QString ThousandSeparator() { return Current().Thousand; }
QString AMText() { return Current().AM; }
QString PMText() { return Current().PM; }

void TBRegConfig::ReadRegional()
{
    read_ = Current();
}

void TBRegConfig::SetRegional(const QString& decimal, const QString& shortDate, const QString& thousand,
                              const QString& timeFormat, const QString& am, const QString& pm)
{
    write_ = {decimal, shortDate, thousand, timeFormat, am, pm};
    haveValues_ = true;
}

void TBRegConfig::WriteRegional()
{
    if (!haveValues_)
        return;
    // QLocale has no per-separator setting; the C locale is the one whose
    // numbers match what the settings and data files hold ("." and no grouping
    // on output), which is the only decimal separator the program sets.
    if (write_.Decimal == QLatin1String(".")) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitGroupSeparator);
        QLocale::setDefault(c);
    }
    ProcessValues() = write_;
}

} // namespace kx
