#pragma once
// A table as CSV (RFC 4180): a header row, CR LF line ends, a field quoted
// when it holds a comma, a quote or a line end, quotes doubled; UTF-8.
#include <QByteArray>
#include <QStringList>

class QAbstractItemModel;

namespace tarvex {

QByteArray csvRow(const QStringList& fields);
// The model's horizontal header, then its rows as displayed.
QByteArray csvTable(const QAbstractItemModel& model);

}  // namespace tarvex
