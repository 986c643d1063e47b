/*
 * Parses an INI text, decoded from Windows-1252 bytes, into two hash tables in one pass: one of
 * section names and one of values keyed by section and key. Names match without regard to case or
 * to surrounding blanks and tabs, because composite and upper trim and upper-case them both when
 * storing and when looking up. For a repeated section or key, the first one wins. getString and
 * getInt read the stored values, and getInt uses leadingInteger's integer rule.
 */
#include "config/ProfileReader.h"

#include "util/Cp1252.h"

#include <QFile>
#include <limits>

namespace tarvex {
namespace {

// Only spaces and tabs count, because line breaks are already removed when the text is split into
// lines.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimmed(QStringView s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a]))
        ++a;
    while (b > a && isBlank(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// Upper case without an allocation per call for the ASCII names every INI
// uses; any other text takes the full mapping.
void appendUpper(QString& out, QStringView s)
{
    // One non-ASCII character sends the whole text through toUpper instead of the ASCII shift
    // below.
    for (const QChar c : s) {
        if (c.unicode() >= 0x80) {
            out += s.toString().toUpper();
            return;
        }
    }
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        out += QChar(u >= u'a' && u <= u'z' ? char16_t(u - 32) : u);
    }
}

// The hash key of a section and key: both trimmed and upper-cased, one allocation.
QString composite(QStringView section, QStringView key)
{
    section = trimmed(section);
    key = trimmed(key);
    QString out;
    out.reserve(section.size() + 1 + key.size());
    appendUpper(out, section);
    // A line feed joins the parts because no parsed line can contain one, so section "A" with key
    // "BC" never collides with "AB" and "C".
    out += u'\n';
    appendUpper(out, key);
    return out;
}

QString upper(QStringView s)
{
    QString out;
    out.reserve(s.size());
    appendUpper(out, trimmed(s));
    return out;
}

}  // namespace

// Reads an optional sign and then digits up to the first other character: " -42x" gives -42, while
// "" and "abc" give 0. Once v reaches limit, further digits are dropped, so v*10+9 never
// overflows.
std::int64_t leadingInteger(const QString& text)
{
    QStringView s = trimmed(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    std::int64_t v = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10 - 9;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        if (v < limit)
            v = v * 10 + (s[i].unicode() - u'0');
    }
    return negative ? -v : v;
}

ProfileReader ProfileReader::fromBytes(const QByteArray& bytes)
{
    ProfileReader r;
    const QString text = fromCp1252(bytes);
    QString section;
    bool inSection = false;
    bool sectionIsNew = false;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        // Accepts \n, \r or \r\n line endings; any extra separator yields an empty line, which is
        // skipped.
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = trimmed(QStringView(text).mid(pos, end - pos));
        pos = end;
        if (pos < n && text[pos] == u'\r')
            ++pos;
        if (pos < n && text[pos] == u'\n')
            ++pos;

        if (line.isEmpty() || line[0] == u';')
            continue;
        if (line[0] == u'[') {
            const qsizetype close = line.indexOf(u']');
            // A header with no ']' takes the rest of the line as its name.
            section = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).toString();
            inSection = true;
            // A repeated section is not looked into: the first one wins.
            const QString key = upper(section);
            sectionIsNew = !r.sections_.contains(key);
            r.sections_.insert(key, true);
            continue;
        }
        // Lines before the first header, and every line inside a repeated section, are ignored.
        if (!inSection || !sectionIsNew)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        // The text before the first '=' is the key; "=x" gives an empty key, which is stored like
        // any other.
        const QString key = composite(section, line.left(eq));
        if (r.values_.contains(key))
            continue;
        QStringView value = trimmed(line.mid(eq + 1));
        // Strips one pair of matching quotes: 'ab' becomes ab, but 'ab" and a lone quote stay as
        // written.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        r.values_.insert(key, value.left(MaxValueLength).toString());
    }
    return r;
}

std::optional<ProfileReader> ProfileReader::fromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromBytes(f.readAll());
}

std::optional<QString> ProfileReader::value(QStringView section, QStringView key) const
{
    const auto it = values_.constFind(composite(section, key));
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

QString ProfileReader::getString(const QString& section, const QString& key, const QString& defaultValue) const
{
    // The default is cut to the same MaxValueLength as stored values.
    return value(section, key).value_or(defaultValue.left(MaxValueLength));
}

std::int64_t ProfileReader::getInt(const QString& section, const QString& key, std::int64_t defaultValue) const
{
    const auto v = value(section, key);
    // A missing or empty value gives the default, but a non-numeric one such as "abc" gives 0.
    if (!v || v->isEmpty())
        return defaultValue;
    return leadingInteger(*v);
}

bool ProfileReader::hasSection(const QString& section) const
{
    // True for any header seen in the text, even one with no keys.
    return sections_.contains(upper(section));
}

}  // namespace tarvex
