/*
 * Writes tables as CSV. csvRow quotes any field that holds the delimiter, a quote or a line end,
 * doubles its quotes, joins the fields and adds CR LF as UTF-8. csvTable writes the header and
 * then each row's display text, turning the decimal point into a comma only in cells marked with
 * kNumberRole.
 */
#include "charts/CsvTable.h"

#include <QAbstractItemModel>

namespace tarvex {

QByteArray csvRow(const QStringList& fields, QChar delimiter)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& f : fields) {
        const bool needsQuotes = f.contains(delimiter) || f.contains(QLatin1Char('"')) ||
                                 f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r'));
        if (needsQuotes) {
            QString q = f;
            // Quotes inside the field are doubled before it is wrapped: say "hi" becomes "say
            // ""hi""".
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            quoted << QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            quoted << f;
        }
    }
    // A row of no fields is just the line end.
    return quoted.join(delimiter).toUtf8() + "\r\n";
}

QByteArray csvTable(const QAbstractItemModel& model, const CsvStyle& style)
{
    QByteArray out;
    QStringList header;
    for (int c = 0; c < model.columnCount(); ++c)
        header << model.headerData(c, Qt::Horizontal).toString();
    out += csvRow(header, style.delimiter);
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model.columnCount(); ++c) {
            const QModelIndex at = model.index(r, c);
            QString text = at.data().toString();
            // Only number cells change, so a name that holds a dot keeps it. "1.5" becomes "1,5",
            // and with a comma delimiter csvRow then quotes it.
            if (style.decimalComma && at.data(kNumberRole).toBool())
                text.replace(QLatin1Char('.'), QLatin1Char(','));
            row << text;
        }
        out += csvRow(row, style.delimiter);
    }
    return out;
}

}  // namespace tarvex
