#pragma once
// A table as CSV (RFC 4180): a header row, CR LF line ends, a field quoted
// when it holds the delimiter, a quote or a line end, quotes doubled; UTF-8.
// The delimiter and the decimal mark are chosen for the spreadsheet that
// reads it: a decimal comma goes with a semicolon or a tab.
#include <QByteArray>
#include <QChar>
#include <QStringList>
#include <Qt>

class QAbstractItemModel;

namespace tarvex {

struct CsvStyle {
    QChar delimiter = QLatin1Char(',');
    bool decimalComma = false;
};

// Cells holding a number carry true in this role: only they get the decimal comma.
inline constexpr int kNumberRole = Qt::UserRole + 1;

QByteArray csvRow(const QStringList& fields, QChar delimiter = QLatin1Char(','));
// The model's horizontal header, then its rows as displayed.
QByteArray csvTable(const QAbstractItemModel& model, const CsvStyle& style = {});

}  // namespace tarvex
