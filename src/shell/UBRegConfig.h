#pragma once
// Regional formats. The workstation used to write them into the user's
// desktop settings; here they only apply to this process, so the program
// never changes how other programs show numbers and dates.
#include <QString>

namespace kx {

struct TRegionalValues {
    QString Decimal;    // decimal separator
    QString ShortDate;  // short date format
    QString Thousand;   // thousands separator
    QString TimeFormat; // time format
    QString AM;         // morning suffix
    QString PM;         // afternoon suffix
};

// The process's date and time formats, for code that shows or parses dates
// and times. Until WriteRegional runs they follow the default locale.
QString ShortDateFormat();
QString TimeFormat();
QString DecimalSeparator();
QString ThousandSeparator();
QString AMText();
QString PMText();

class TBRegConfig {
public:
    // Reads the process's current values into Read().
    void ReadRegional();
    // Fills the values WriteRegional() applies.
    void SetRegional(const QString& decimal, const QString& shortDate, const QString& thousand,
                     const QString& timeFormat, const QString& am, const QString& pm);
    // Applies the values set to this process: the formats above and, for a
    // "." decimal separator, the C number locale as the default QLocale.
    // Nothing is written before SetRegional.
    void WriteRegional();

    const TRegionalValues& Read() const { return read_; }
    const TRegionalValues& ToWrite() const { return write_; }

private:
    TRegionalValues read_;
    TRegionalValues write_;
    bool haveValues_ = false;
};

} // namespace kx
