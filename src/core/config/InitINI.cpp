/*
 * Reads the INI settings into app.ini from the key table that ini::sections() returns. InitINI
 * parses the file once and hands it to an ini::Pass, whose readSection sets the current section,
 * reads each key and then runs the section's after step. readKey picks a reader by the kind of
 * Settings member the key points at, reads the value or the key's default, checks it against the
 * key's rule and on failure warns and restores the default or ends the program. Ending throws
 * Stop, which InitINI turns into a set ErrorFlag. readSingle parses numbers, with &H and &O
 * prefixes and E or D exponents.
 */
#include "config/InitINI.h"

#include "common/App.h"
#include "common/ErrorGuard.h"
#include "config/IniKeys.h"
#include "config/ProfileReader.h"
#include "log/LogWriter.h"
#include "util/Misc.h"

#include <QDir>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tarvex {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only the float conversion decides overflow: 3.4e38 still converts, while 1e39 becomes infinity
// and is refused.
std::optional<float> toSingle(double v)
{
    // A value that rounds to the largest single still fits; past that it overflows.
    const float f = static_cast<float>(v);
    if (std::isinf(f))
        return std::nullopt;
    return f;
}

// Digits are taken until the first that is not valid in the base, with no sign: "&H1F" gives 31,
// "&O78" stops at 8 and gives 7, and nothing after the prefix gives 0.
std::optional<float> wholeNumber(const std::string& s, size_t i, int base)
{
    double v = 0.0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base)
            break;
        v = v * base + d;
    }
    return toSingle(v);
}

// Messages write numbers in their shortest form, a blank in place of a plus sign.
QString signedNumber(int n)
{
    // For 5 this gives " 5", for -3 "-3".
    return n < 0 ? QString::number(n) : u' ' + QString::number(n);
}

}  // namespace

// Blanks, tabs and newlines are dropped anywhere, so "1 2" reads as 12, and the first character
// that fits no part of the number ends it, so text with no digits reads as 0. An empty result
// means the value does not fit a single.
std::optional<float> readSingle(QStringView text)
{
    std::string s;
    s.reserve(size_t(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n')
            continue;
        // Anything outside ASCII ends the number like any other stray character.
        s.push_back(u < 0x80 ? char(u) : '\x01');
    }

    // &H reads hexadecimal and &O octal digits; an & followed by anything else falls through to
    // the decimal parse and reads as 0.
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            return wholeNumber(s, 2, 16);
        if (s[1] == 'O' || s[1] == 'o')
            return wholeNumber(s, 2, 8);
    }

    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::string digits;
    long long intDigits = 0;
    // intDigits counts the digits before the point, which places the decimal point within digits.
    for (; i < s.size() && isDigit(s[i]); ++i, ++intDigits)
        digits.push_back(s[i]);
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && isDigit(s[i]); ++i)
            digits.push_back(s[i]);
    long long exponent = 0;
    // D and d mark the exponent as E does.
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            expNegative = s[j++] == '-';
        // Exponent digits past a million are still consumed but no longer added, which keeps the
        // exponent from overflowing while it stays far outside any single.
        for (; j < s.size() && isDigit(s[j]); ++j)
            if (exponent < 1'000'000)
                exponent = exponent * 10 + (s[j] - '0');
        if (expNegative)
            exponent = -exponent;
    }

    const size_t first = digits.find_first_not_of('0');
    // A number with no non-zero digit gives 0, without its sign.
    if (first == std::string::npos)
        return 0.0f;
    // The decimal place of the leading digit decides overflow and underflow
    // before any conversion, whatever the length of the digits.
    const long long lead = intDigits - static_cast<long long>(first) - 1 + exponent;
    // Past 10^39 nothing fits a single; below 10^-50 the value reads as 0.
    if (lead > 39)
        return std::nullopt;
    if (lead < -50)
        return 0.0f;
    const std::string significant = digits.substr(first);
    // The literal is the significant digits as an integer times 10^scale: for "0.00123", scale is
    // 0 + 1 - 3 - 3 = -5, giving "123e-5".
    const long long scale = exponent + intDigits - static_cast<long long>(first) - static_cast<long long>(significant.size());
    const std::string literal = significant + 'e' + std::to_string(scale);
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    (void)ptr;
    // A range error from from_chars becomes overflow for a large value and 0 for a tiny one.
    if (ec == std::errc::result_out_of_range)
        return lead > 0 ? std::nullopt : std::optional<float>(0.0f);
    // The sign is applied last, and toSingle refuses what lies between the largest single and
    // 10^40.
    return toSingle(negative ? -v : v);
}

namespace {

// Walks a comma-separated list as the suite's parsers do; store(n, item) for each entry.
template <class Store>
void splitList(const QString& text, int count, Store store)
{
    int n = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u',')
            continue;
        store(n, QStringView(text).mid(start, i - start));
        start = i + 1;
        if (++n > count)
            return;
    }
    store(n, QStringView(text).mid(start));
}

template <class T>
T& entry(std::span<T> table, int n)
{
    // An index outside the table throws instead of writing past it; as index 0 is never written, a
    // table needs count + 1 entries to take count items.
    if (n < 0 || size_t(n) >= table.size())
        throw Fault(QStringLiteral("Subscript out of range"));
    return table[size_t(n)];
}

void checkListArguments(const QString& text, int count)
{
    // Both checks come before any splitting, so a rejected call leaves the table untouched.
    if (text.isEmpty())
        throw Expected(QStringLiteral("Empty string"));
    if (count < 1)
        throw Expected(QStringLiteral("Array count is less than one"));
}

}  // namespace

void InitParseStringToString(App& app, const QString& text, int count, std::span<QString> table)
{
    guarded(app, "InitParseStringToString", [&] {
        checkListArguments(text, count);
        splitList(text, count, [&](int n, QStringView item) { entry(table, n) = item.toString(); });
    });
}

void InitParseStringToReal(App& app, const QString& text, int count, std::span<float> table)
{
    guarded(app, "InitParseStringToReal", [&] {
        checkListArguments(text, count);
        // An item without digits reads as 0; only an overflowing item is a fault.
        splitList(text, count, [&](int n, QStringView item) {
            const auto v = readSingle(item);
            if (!v)
                throw Fault(QStringLiteral("Overflow: the number %1 is too large for single precision")
                                .arg(item.toString()));
            entry(table, n) = *v;
        });
    });
}

namespace ini {

// s is app.ini and the profile is only referenced, so it must outlive the Pass.
Pass::Pass(App& a, const ProfileReader& profile) : app(a), s(a.ini), profile_(profile) {}

QString Pass::text(const QString& key, const QString& def) const
{
    return profile_.getString(section_, key, def);
}

QString Pass::inIni(const char* message) const
{
    // The message is followed by " in " and the INI file name.
    return QString::fromLatin1(message) + QLatin1String(" in ") + app.state.IniFileName;
}

void Pass::warning(const QString& message) const
{
    app.ui.message(MsgIcon::Warning, QStringLiteral("InitINI"), message);
}

// end never returns, so a caller of endWith stops there.
void Pass::endWith(const QString& message) const
{
    warning(message);
    end();
}

void Pass::end() const
{
    // Asking the program to end and then throwing Stop unwinds out of every key and section to
    // InitINI.
    app.ui.endProgram(1);
    throw Stop{};
}

QString Pass::defaultText(const Key& k) const
{
    // A computed default wins over the literal text; a key with neither defaults to empty text.
    if (k.def.textFn)
        return k.def.textFn(app);
    return QString::fromLatin1(k.def.text ? k.def.text : "");
}

std::int32_t Pass::defaultNumber(const Key& k) const
{
    return k.def.numberFn ? k.def.numberFn(app) : k.def.number;
}

void Pass::overflow(const Key& k, const char* what) const
{
    // The message quotes the raw text in the file, or nothing when the key is absent and its
    // default overflowed.
    const QString value = profile_.value(section_, QString::fromLatin1(k.name)).value_or(QString());
    throw Fault(QStringLiteral("Overflow: %1=%2 in section %3 %4 in %5")
                    .arg(QString::fromLatin1(k.name), value, section_, QString::fromLatin1(what),
                         app.state.IniFileName));
}

float Pass::single(const Key& k, const QString& t) const
{
    const auto v = readSingle(t);
    // overflow throws, so *v is only reached with a value.
    if (!v)
        overflow(k, "is too large for a single-precision number");
    return *v;
}

bool Pass::tested(const Key& k) const
{
    // None and PositiveOnly keys are never checked against their rule, and testIf can turn the
    // check off for a key.
    return k.rule.check != Check::None && k.rule.check != Check::PositiveOnly && (!k.testIf || k.testIf(app));
}

void Pass::fail(const Key& k) const
{
    const QString message = inIni(k.message);
    // An End key stops here through endWith; any other failure is only a warning, and the caller
    // then restores the default.
    if (k.onFail == OnFail::End)
        endWith(message);
    warning(message);
}

namespace {

bool numberPasses(const Rule& r, double v)
{
    switch (r.check) {
    case Check::Range:
        // Range includes both bounds; Above excludes its bound.
        return v >= r.lo && v <= r.hi;
    case Check::Above:
        return v > r.lo;
    case Check::OneOf:
        // INT_MIN entries in values are skipped, so they never match.
        for (const int allowed : r.values)
            if (allowed != INT_MIN && v == allowed)
                return true;
        return false;
    default:
        // Text checks and None always pass for numbers.
        return true;
    }
}

bool realPasses(const Rule& r, float v)
{
    // Bounds are single-precision values, compared with the single-precision setting.
    if (r.check == Check::Above)
        return v > float(r.lo);
    // Only Range and Above apply to reals. Comparing as singles keeps a bound equal to what the
    // setting holds: with a hi of 0.1, a read 0.1 stored as the single 0.100000001 passes, where a
    // double compare would refuse it.
    return r.check != Check::Range || (v >= float(r.lo) && v <= float(r.hi));
}

bool textPasses(const Rule& r, const QString& v)
{
    switch (r.check) {
    case Check::NotBlank:
        // NotBlank ignores surrounding blanks; Length counts characters untrimmed; Word needs an
        // exact, case-sensitive match with one of the words separated by |.
        return !trimBlanks(v).isEmpty();
    case Check::Length:
        return v.size() >= r.lo && v.size() <= r.hi;
    case Check::Word: {
        const QStringList words = QString::fromLatin1(r.words).split(u'|');
        return words.contains(v, Qt::CaseSensitive);
    }
    default:
        return true;
    }
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void Pass::readSection(const Section& section)
{
    // section_ is what every look-up uses until the next section; the after step runs once all
    // keys are read, so it sees their values.
    section_ = QString::fromLatin1(section.name);
    for (const Key& k : section.keys)
        readKey(k);
    if (section.after)
        section.after(*this);
}

void Pass::readKey(const Key& k)
{
    // A key whose readIf refuses is not read, and its setting keeps its current value.
    if (k.readIf && !k.readIf(app))
        return;
    const QString name = QString::fromLatin1(k.name);

    // The key's text, or the default text when it is missing; the default is
    // only worked out when needed.
    auto readText = [&] {
        std::optional<QString> t = profile_.value(section_, name);
        // Only a missing key takes the default text, cut to ProfileReader::MaxValueLength; a key
        // present but empty yields empty text.
        return t ? *std::move(t) : defaultText(k).left(ProfileReader::MaxValueLength);
    };
    // Empty text leaves the setting as it is; a value failing its rule is warned about and
    // replaced by the default parsed the same way, which may itself overflow.
    auto readReal = [&](float& v) {
        const QString t = readText();
        if (!t.isEmpty())
            v = single(k, t);
        if (tested(k) && !realPasses(k.rule, v)) {
            fail(k);
            v = single(k, defaultText(k));
        }
    };
    // A 16-bit integer that does not fit is an overflow fault; a long past 32
    // bits that its range refuses is only out of range, and is repaired
    // (repairable) like any other value.
    auto readInteger = [&](auto& v, long long lo, long long hi, const char* what, bool repairable) {
        const long long n = profile_.getInt(section_, name, defaultNumber(k));
        // Out of the type's range, a 16-bit key always faults; a 32-bit key is repaired only when
        // its rule is tested and refuses the number, so Range 1 to 10 with 5000000000 warns and
        // takes the default, while a key without a rule faults.
        if (n < lo || n > hi) {
            if (!repairable || !tested(k) || numberPasses(k.rule, double(n)))
                overflow(k, what);
            fail(k);
            v = static_cast<std::remove_reference_t<decltype(v)>>(defaultNumber(k));
            return;
        }
        // A PositiveOnly key keeps its previous value when the number is zero or negative.
        if (k.rule.check != Check::PositiveOnly || n > 0)
            v = static_cast<std::remove_reference_t<decltype(v)>>(n);
        // The rule is applied to the value now held, and a failure restores the default number.
        if (tested(k) && !numberPasses(k.rule, double(v))) {
            fail(k);
            v = static_cast<std::remove_reference_t<decltype(v)>>(defaultNumber(k));
        }
    };

    std::visit(
        Overloaded{
            [&](float Settings::*m) { readReal(s.*m); },
            [&](FloatEntry e) { readReal((s.*e.table)[size_t(e.index)]); },
            [&](std::int16_t Settings::*m) {
                readInteger(s.*m, INT16_MIN, INT16_MAX, "does not fit a 16-bit integer (-32768 to 32767)", false);
            },
            [&](std::int32_t Settings::*m) {
                readInteger(s.*m, INT32_MIN, INT32_MAX, "does not fit a 32-bit integer", true);
            },
            [&](bool Settings::*m) {
                // A bool is any non-zero number; only keys marked sixteenBit refuse numbers
                // outside 16 bits.
                const long long n = profile_.getInt(section_, name, defaultNumber(k));
                if (k.sixteenBit && (n < INT16_MIN || n > INT16_MAX))
                    overflow(k, "does not fit a 16-bit integer (-32768 to 32767)");
                s.*m = n != 0;
            },
            [&](QString Settings::*m) {
                QString& v = s.*m;
                // Empty text keeps the current value; lowerTrim then trims and lowers it before
                // the check, so a Word rule compares the lowered text.
                const QString t = readText();
                if (!t.isEmpty())
                    v = t;
                if (k.lowerTrim)
                    v = trimBlanks(v).toLower();
                if (tested(k) && !textPasses(k.rule, v)) {
                    fail(k);
                    v = defaultText(k);
                }
            },
        },
        k.field);

    // then runs only for keys actually read, after any default was restored.
    if (k.then)
        k.then(*this);
}

// ---- Defaults worked out at reading time ----

std::int32_t logBufferDefault(const App&)
{
    // This platform counts as the NT family (platform 2), which gets the larger buffer.
    constexpr int platform = 2;
    return platform == 2 ? 512000 : 32000;
}

QString userDataDefault(const App& app)
{
    // The suite's own names are found without regard to case (USERDATA counts).
    return findNoCase(app.state.ProgramPath, QStringLiteral("UserData"));
}

// These defaults read settings already in app.ini, so they see InterfaceType, and CounterTimerType
// for the Faraday factor, only when those keys come earlier in the table.
QString columnConditionDefault(const App& app)
{
    return app.ini.InterfaceType == 6 ? QStringLiteral("hv15") : QString();
}

QString jeolPreAcquireDefault(const App& app)
{
    return app.ini.InterfaceType == 7 ? QStringLiteral("eos_cmd pb off") : QString();
}

QString jeolPostAcquireDefault(const App& app)
{
    return app.ini.InterfaceType == 7 ? QStringLiteral("eos_cmd pb on") : QString();
}

QString faradayCountTimeDefault(const App& app)
{
    // The default is text, so it goes through readSingle like a value from the file.
    return app.ini.InterfaceType == 1 ? QStringLiteral("5.0") : QStringLiteral("1");
}

QString minimumFaradayCountsDefault(const App& app)
{
    return app.ini.InterfaceType == 1 ? QStringLiteral("1.0") : QStringLiteral("0.1");
}

QString faradayFactorDefault(const App& app)
{
    return app.ini.InterfaceType == 1 && app.ini.CounterTimerType == 0 ? QStringLiteral("100.0")
                                                                        : QStringLiteral("1.0");
}

// ---- Steps between keys ----

void applyLogFont(Pass& p)
{
    // Without a log view the font settings are only stored.
    if (LogView* view = p.app.logView())
        view->applyStartupStyle({p.s.LogWindowFontName, p.s.LogWindowFontSize, p.s.LogWindowFontBold});
}

void countMenuFiles(Pass& p)
{
    // Adds one to MaxMenuFileArray each time it runs.
    p.s.MaxMenuFileArray += 1;
}

void checkUserDataDirectory(Pass& p)
{
    QString& dir = p.s.UserDataDirectory;
    // A blank setting falls back to the UserData folder found in the program path.
    if (trimBlanks(dir).isEmpty())
        dir = userDataDefault(p.app);
    // One trailing separator goes; a bare root stays as it is.
    if (dir.size() > 1 && isPathSeparator(dir.back()))
        dir.chop(1);
    // A check that only looks counts the folder start-up would have made.
    const bool wouldBeMade = p.app.changesNothing && !p.app.wouldCreate.isEmpty()
                             && QDir::cleanPath(dir) == QDir::cleanPath(p.app.state.ProgramPath + QStringLiteral("UserData"));
    // A missing folder ends the program, unless a check run would have created it: InitFiles
    // recorded something in wouldCreate and the setting is ProgramPath's UserData once both are
    // passed through cleanPath.
    if (!QFileInfo::exists(dir) && !wouldBeMade)
        p.endWith(QStringLiteral("User Data Directory %1 is invalid in %2").arg(dir, p.app.state.IniFileName));
}

void deriveMotors(Pass& p)
{
    Settings& s = p.s;
    // The four stage motors are numbered after the tunable spectrometers: with 4 tunable, X to W
    // are 5 to 8.
    s.XMotor = std::int16_t(s.NumberOfTunableSpecs + 1);
    s.YMotor = std::int16_t(s.NumberOfTunableSpecs + 2);
    s.ZMotor = std::int16_t(s.NumberOfTunableSpecs + 3);
    s.WMotor = std::int16_t(s.NumberOfTunableSpecs + 4);
    const int spectrometers = s.NumberOfFixedSpecs + s.NumberOfTunableSpecs;
    // Missing spectrometers or stage motors only go to the log; more than nine spectrometers in
    // all ends the program.
    if (spectrometers < 1)
        IOWriteLog(p.app, p.inIni("Warning- No spectrometers defined"));
    if (s.NumberOfStageMotors < 1)
        IOWriteLog(p.app, p.inIni("Warning- No stage motors defined"));
    if (spectrometers > 9)
        p.endWith(p.inIni("Too many total spectrometers defined"));
}

void checkRomPeaking(Pass& p)
{
    // Peak centre methods 2 and above need ROM peaking; without it the method falls back to 1 with
    // a warning.
    if (p.s.PeakCenterMethod >= 2 && !p.s.ROMPeakingPresent) {
        p.warning(p.inIni("ROM Peaking was specified as the default peak center method, however ROM Peaking is "
                          "not available"));
        p.s.PeakCenterMethod = 1;
    }
}

void splitCounterTimerDevices(Pass& p)
{
    InitParseStringToString(p.app, p.s.CounterTimerDeviceName, MaxCounterTimerDevices,
                            p.s.CounterTimerDeviceNames);
    // The parser reports its failure through ErrorFlag rather than by throwing, so the flag is
    // turned into an end here.
    if (p.app.state.ErrorFlag)
        p.end();
}

void readStageBitMaps(Pass& p)
{
    Settings& s = p.s;
    const int count = s.StageBitMapCount;
    // With no bit maps configured, none of their keys is read.
    if (count <= 0)
        return;
    const QString& ini = p.app.state.IniFileName;
    const QString& programPath = p.app.state.ProgramPath;

    const QString files = p.text(QStringLiteral("StageBitMapFile"), QString());
    if (trimBlanks(files).isEmpty())
        p.endWith(p.inIni("Stage Bit Map File string is empty"));
    InitParseStringToString(p.app, files, count, s.StageBitMapFiles);
    if (p.app.state.ErrorFlag)
        p.end();

    for (int i = 1; i <= count; ++i) {
        const QString& name = s.StageBitMapFiles[size_t(i)];
        // The extension may appear anywhere in the name and in any case.
        if (!name.contains(QLatin1String(".WMF"), Qt::CaseInsensitive))
            p.endWith(QStringLiteral("Stage Bit Map File %1 in %2 is not a Windows MetaFile (.WMF)").arg(name, ini));
        // Either separator makes a path here.
        if (name.contains(u'\\') || name.contains(u'/'))
            p.endWith(QStringLiteral("Stage Bit Map File string %1 in %2, specifies a full path. Please move the file "
                                     "to the %3 directory and edit the INI entry so that only the actual file name "
                                     "is specified.")
                          .arg(name, ini, programPath));
        // The name is looked up in the program path without regard to case and must be a file, not
        // a folder.
        if (!QFileInfo(findNoCase(programPath, name)).isFile())
            p.endWith(QStringLiteral("Stage Bit Map File %1 in %2 was not found").arg(name, ini));
    }

    // Each bound key is paired with its 1-based table.
    const std::pair<const char*, std::array<float, MaxStageBitMaps + 1>*> bounds[] = {
        {"StageBitMapXmin", &s.StageBitMapXmin},
        {"StageBitMapXmax", &s.StageBitMapXmax},
        {"StageBitMapYmin", &s.StageBitMapYmin},
        {"StageBitMapYmax", &s.StageBitMapYmax},
    };
    for (const auto& [key, table] : bounds) {
        // Split even when empty: the parser's "Empty string" then ends the program.
        InitParseStringToReal(p.app, p.text(QString::fromLatin1(key), QStringLiteral("0.0")), count, *table);
        if (p.app.state.ErrorFlag)
            p.end();
    }

    for (int i = 1; i <= count; ++i) {
        const size_t n = size_t(i);
        // A map whose X or Y range is empty ends the program; the message numbers the map with
        // signedNumber.
        if (s.StageBitMapXmin[n] == s.StageBitMapXmax[n] || s.StageBitMapYmin[n] == s.StageBitMapYmax[n])
            p.endWith(QStringLiteral("Stage Bit Map %1 X or Y min and max values are equal for %2 in %3")
                          .arg(signedNumber(i), s.StageBitMapFiles[n], ini));
    }
}

void readStandardPositions(Pass& p)
{
    for (int i = 1; i <= MaxStandardPositions; ++i) {
        // Keys run from STDPOS1 up to MaxStandardPositions; a missing or empty key keeps that
        // position's current text.
        const QString t = p.text(QStringLiteral("STDPOS") + QString::number(i), QString());
        if (!t.isEmpty())
            p.s.StandardPositionStrings[size_t(i)] = t;
    }
}

void checkTracorHandShaking(Pass& p)
{
    // Interface type 4 needs HandShaking 0, or the program ends.
    if (p.s.InterfaceType == 4 && p.s.HandShaking != 0)
        p.endWith(p.inIni("TRACOR interface requires no serial port handshaking"));
}

}  // namespace ini

void InitINI(App& app)
{
    // stopped is set inside the catch and applied once guarded has returned, so the Stop path ends
    // with ErrorFlag set.
    bool stopped = false;
    guarded(app, "InitINI", [&] {
        try {
            // The file is parsed once; every key below is a look-up.
            const std::optional<ProfileReader> profile = ProfileReader::fromFile(app.state.IniFileName);
            // An empty profile lets the Pass be built when the file cannot be read; endWith then
            // throws before any key is looked up in it.
            const ProfileReader none;
            ini::Pass pass(app, profile ? *profile : none);
            if (!profile)
                pass.endWith(QStringLiteral("Unable to open file %1").arg(app.state.IniFileName));
            // Sections are read in table order, so a key's computed default or step sees only
            // settings read before it.
            for (const ini::Section& section : ini::sections())
                pass.readSection(section);
            // The file information of the next new database starts from the site's texts.
            FileInfo& info = app.state.CurrentFileInfo;
            info.User = app.ini.UserName;
            info.Title = app.ini.Title;
            info.Description = app.ini.Description;
            info.Custom1 = app.ini.CustomText1;
            info.Custom2 = app.ini.CustomText2;
            info.Custom3 = app.ini.CustomText3;
            // The log lines' own troubles were reported by the log; the reading succeeded.
            app.state.ErrorFlag = false;
        } catch (const ini::Stop&) {
            stopped = true;
        }
    });
    if (stopped)
        app.state.ErrorFlag = true;
}

}  // namespace tarvex
