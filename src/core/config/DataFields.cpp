/*
 * Reads the fields of a data file one at a time from decoded text. It keeps a position, a line
 * counter and whether the last field ended at a comma. nextField finds the raw field and consumes
 * the delimiter after it. readText and readDouble call it directly, readSingle and readInteger
 * build on readDouble, and the number readers share parseDataNumber. Every failure goes through
 * fail, which throws Fault with the file name and line.
 */
#include "config/DataFields.h"

#include "common/ErrorGuard.h"
#include "util/Cp1252.h"

#include <QFile>
#include <cmath>
#include <limits>

namespace tarvex {

DataFieldReader::DataFieldReader(QString text, QString fileName)
    : text_(std::move(text)), fileName_(std::move(fileName))
{
}

DataFieldReader DataFieldReader::fromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw Fault(QStringLiteral("Unable to open %1: %2").arg(fileName, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw Fault(QStringLiteral("Unable to read %1: %2").arg(fileName, f.errorString()));
    // The bytes are decoded from Windows-1252 here, so the reader only ever sees QString
    // characters.
    return DataFieldReader(fromCp1252(bytes), fileName);
}

void DataFieldReader::fail(const QString& what) const
{
    throw Fault(QStringLiteral("%1 in %2 on line %3").arg(what, fileName_).arg(line_));
}

void DataFieldReader::skipBlanks()
{
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t'))
        ++pos_;
}

bool DataFieldReader::atLineEnd() const
{
    return pos_ < text_.size() && (text_[pos_] == u'\r' || text_[pos_] == u'\n');
}

void DataFieldReader::takeLineEnd()
{
    // A \r\n pair counts as one line end: pos_ moves by 2 and line_ by 1, while a lone \r or \n
    // moves each by 1.
    if (text_[pos_] == u'\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\n')
        ++pos_;
    ++pos_;
    ++line_;
}

// After a field: blanks, then one comma or one line end if there is one.
void DataFieldReader::takeDelimiter()
{
    skipBlanks();
    afterComma_ = false;
    if (pos_ >= text_.size())
        return;
    if (text_[pos_] == u',') {
        ++pos_;
        // Remembered so nextField can tell "1," at the end of a file, which still has an empty
        // field, from "1", which has none.
        afterComma_ = true;
    } else if (atLineEnd()) {
        takeLineEnd();
    }
}

bool DataFieldReader::atEnd() const
{
    for (qsizetype i = pos_; i < text_.size(); ++i) {
        const QChar c = text_[i];
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
    }
    return true;
}

QString DataFieldReader::nextField(bool number, bool& quoted)
{
    skipBlanks();
    // A line end ends a field like a comma, so an empty last field, a blank
    // line and a trailing comma each give an empty field here.
    if (atLineEnd()) {
        quoted = false;
        afterComma_ = false;
        takeLineEnd();
        return QString();
    }
    // With the text "5,", the first read gives 5, the second gives an empty field, and a third
    // fails here.
    if (pos_ >= text_.size()) {
        // The end of the file ends a field that a comma began; past that
        // there is none.
        if (!afterComma_)
            fail(QStringLiteral("Input past end of file"));
        quoted = false;
        afterComma_ = false;
        return QString();
    }

    quoted = text_[pos_] == u'"';
    if (quoted) {
        // A quote inside a quoted text has no escape: the text runs to the next quote, line ends
        // included, and line_ grows by the newlines it passes.
        const qsizetype close = text_.indexOf(u'"', pos_ + 1);
        if (close < 0)
            fail(QStringLiteral("Missing closing double quote"));
        QString value = text_.mid(pos_ + 1, close - pos_ - 1);
        line_ += static_cast<int>(value.count(u'\n'));
        pos_ = close + 1;
        takeDelimiter();
        return value;
    }

    const qsizetype start = pos_;
    while (pos_ < text_.size()) {
        const QChar c = text_[pos_];
        // A number stops at a blank, so "1 2" read as numbers gives 1 and then 2, while readText
        // gives the one field "1 2".
        if (c == u',' || c == u'\r' || c == u'\n' || (number && (c == u' ' || c == u'\t')))
            break;
        ++pos_;
    }
    QString value = text_.mid(start, pos_ - start);
    while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
        value.chop(1);
    takeDelimiter();
    return value;
}

QString DataFieldReader::readText()
{
    bool quoted = false;
    return nextField(false, quoted);
}

bool parseDataNumber(QStringView t, double& value)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    // Only ASCII digits count, because isDigit alone also accepts digits from other scripts.
    while (i < n && t[i].isDigit() && t[i].unicode() < 128)
        ++i, ++digits;
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && t[i].isDigit() && t[i].unicode() < 128)
            ++i, ++digits;
    }
    // "5." and ".5" pass; "." and "+" fail.
    if (digits == 0)
        return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E' || t[i] == u'd' || t[i] == u'D')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && t[i].isDigit() && t[i].unicode() < 128)
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    QString s = t.toString();
    s.replace(u'd', u'e').replace(u'D', u'e');
    bool ok = false;
    value = s.toDouble(&ok);
    return ok && std::isfinite(value);
}

double DataFieldReader::readDouble()
{
    bool quoted = false;
    // nextField may already have passed a line end, so the start line is put back and the message
    // names the field's own line.
    const int line = line_;
    const QString field = nextField(true, quoted).trimmed();
    if (field.isEmpty())
        return 0.0;  // an empty number field reads as 0, as the suite's reader does
    double v = 0.0;
    if (!parseDataNumber(field, v)) {
        line_ = line;
        // Control characters would cut the message short or garble it.
        QString shown = field.left(40);
        for (QChar& c : shown)
            if (c.unicode() < 32 || c.unicode() == 127)
                c = u'?';
        fail(QStringLiteral("Invalid number \"%1\"").arg(shown));
    }
    return v;
}

float DataFieldReader::readSingle()
{
    const int line = line_;
    const double v = readDouble();
    // A double above float's largest value, about 3.4e38, would become infinity in the cast.
    if (std::fabs(v) > std::numeric_limits<float>::max()) {
        line_ = line;
        fail(QStringLiteral("Overflow reading a number"));
    }
    return static_cast<float>(v);
}

std::int16_t DataFieldReader::readInteger()
{
    const int line = line_;
    // Under the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
    const double v = std::nearbyint(readDouble());  // halves to even, as the suite rounds
    if (v < -32768.0 || v > 32767.0) {
        line_ = line;
        fail(QStringLiteral("Overflow reading a whole number"));
    }
    return static_cast<std::int16_t>(v);
}

}  // namespace tarvex
