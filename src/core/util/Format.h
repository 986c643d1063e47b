#pragma once
// How numbers and dates are written in messages, labels, lists and files.
#include <QDate>
#include <QDateTime>
#include <QString>

namespace tarvex {

// Shortest decimal form of a single-precision value (6.09 gives "6.09").
QString shortestNumber(float value);
// The same, preceded by one blank when not negative, as numbers stand in messages.
QString messageNumber(float value);
QString messageNumber(double value);

// The general date-time form: M/d/yyyy h:mm:ss AM/PM, the time left out at
// exactly midnight. Independent of the system locale, so files move between machines.
QString generalDateTime(const QDateTime& dt);
// "mm/dd/yyyy"
QString usDate(const QDate& d);
// "mm/dd/yyyy hh:mm AM/PM"
QString usDateTime(const QDateTime& dt);

// Stored date-times ("YYYY-MM-DD HH:MM:SS", local time) read straight from
// their text: no time-zone look-up per value, which dominated long reports.
// Both give nothing for a text of any other shape.
QString storedToUsDateTime(const char* text, int size);
// The same 19 characters into out; false (out untouched) when it is no date.
bool storedToUsDateTime(const char* text, int size, char out[19]);
bool storedToDayNumber(const char* text, int size, double& days);

}  // namespace tarvex
