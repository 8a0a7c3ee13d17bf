#include "TestSupport.h"
#include "UBRegConfig.h"

#include <QDate>
#include <QLocale>

namespace {

// One scenario in order: the formats are process-wide, so the steps build on
// each other the way the main window uses them.
TEST(RegionalFormats, ProcessTakesDotDecimalAndFixedDateAndTimeFormats)
{
    const kxtest::ScopedCommaLocale commaLocale;

    kx::TBRegConfig reg;
    reg.ReadRegional();
    EXPECT_EQ(reg.Read().Decimal, ",");
    EXPECT_EQ(reg.Read().Thousand, ".");

    // Nothing set yet: writing changes nothing.
    reg.WriteRegional();
    EXPECT_EQ(QLocale().decimalPoint(), ",");

    reg.SetRegional(".", "dd/MM/yyyy", ",", "HH:mm:ss", "", "");
    reg.WriteRegional();
    EXPECT_EQ(QLocale().decimalPoint(), ".");
    EXPECT_EQ(QLocale().toString(1234.5), "1234.5"); // no grouping in what the program writes
    EXPECT_EQ(kx::ShortDateFormat(), "dd/MM/yyyy");
    EXPECT_EQ(kx::TimeFormat(), "HH:mm:ss");
    EXPECT_EQ(kx::DecimalSeparator(), ".");
    EXPECT_EQ(kx::ThousandSeparator(), ",");
    EXPECT_EQ(kx::AMText(), "");
    EXPECT_EQ(kx::PMText(), "");
    EXPECT_EQ(QDate(2024, 3, 2).toString(kx::ShortDateFormat()), "02/03/2024");

    // The values read first stay as they were, in memory only.
    EXPECT_EQ(reg.Read().Decimal, ",");
    kx::TBRegConfig again;
    again.ReadRegional();
    EXPECT_EQ(again.Read().Decimal, ".");
    EXPECT_EQ(again.Read().ShortDate, "dd/MM/yyyy");
    EXPECT_EQ(again.Read().TimeFormat, "HH:mm:ss");
}

} // namespace
