#pragma once
// The search window's query as a value: which date field, the date range,
// the criterion and the match string. It runs as a prepared statement with
// bound parameters; its Jet-dialect text is only written out (logs, tests).
#include "database/engine/Database.h"

#include <QDate>
#include <QString>
#include <optional>

namespace tarvex {

enum class DateField { CreatedDates = 0, ModifiedDates = 1, StartDateTimes = 2 };

QString dateFieldName(DateField f);
// Names (1), Titles (2), Files (3), Descriptions (4); "" for any other criterion.
QString criterionFieldName(int criterion);

struct UserQuery {
    DateField dateField = DateField::CreatedDates;
    QDate from;
    QDate to;
    int criterion = 0;
    QString match;  // as typed, trimmed; apostrophes become "?" in the pattern
    // The range stops short of to's midnight: a command line's last day is
    // to - 1, whole. The window takes in to's midnight itself.
    bool beforeTo = false;

    // The Like pattern: "*" + match (apostrophes as "?") + "*".
    QString pattern() const;
    // SELECT rowid, then every field of User, in the date field's order.
    db::Query sql() const;
    // The same selection of rowids only.
    db::Query rowidSql() const;
    // The same selection of the given columns (a list of field names).
    db::Query sqlSelecting(const QString& columns) const;
    QString jetText() const;
    bool operator==(const UserQuery&) const = default;
};

// A date typed by the staff: US month-first (with an optional time, which
// is dropped) or ISO. Nothing when the text is not a date.
std::optional<QDate> parseTypedDate(const QString& text);

}  // namespace tarvex
