/*
 * Reads and writes the detector configuration file from one table of lines, built once in a fixed
 * order. For each table line, InitDetectors reads one field per spectrometer, checks it by the
 * line's Rule and stores it in app.instrument.Detectors, then reads the line's trailing label.
 * InitDetectorsCreate walks the same table to write a default file of that shape, so changing the
 * table changes both reading and writing. Counts and flags come before the positions and default
 * indexes that are checked against them.
 */
#include "config/Detectors.h"

#include "common/ErrorGuard.h"
#include "config/DataFields.h"
#include "config/InitDataColumns.h"
#include "config/Motors.h"
#include "log/LogWriter.h"
#include "util/Cp1252.h"
#include "util/Format.h"
#include "util/Misc.h"

namespace tarvex {
namespace {

// Selects the reader for each spectrometer's field: readText, readInteger or readSingle.
enum class Kind { Text, Integer, Single };
enum class Rule {
    ScalerLabel,   // line 1
    Count,         // at most 12
    Name,          // kept; empty becomes one blank
    FreeText,      // the unused group's names
    Flag,          // 0 to 2
    Position,      // inside the motor's limits when the flag is 2
    Free,          // no check
    DefaultIndex,  // not negative; 1 to the count when the count is above 0
};

struct DetectorLine {
    int line;
    Kind kind;
    Rule rule;
    int group;        // 0 slit size, 1 slit position, 2 detector mode, 3 unused
    int item;         // name position 1 to 12
    const char* label;  // of the default file; %1 is the item number
    const char* value;  // of the default file
};

// The 69 lines, built once from the groups' shape.
std::vector<DetectorLine> buildLines()
{
    static const char* const counts[4] = {"Number of Slit Sizes", "Number of Slit Positions",
                                          "Number of Detector Modes", "Number of Unused"};
    static const char* const names[4] = {"Slit Size Strings [%1]", "Slit Position Strings [%1]",
                                         "Detector Mode Strings [%1]", "Unused Strings [%1]"};
    static const char* const flags[4] = {
        "Slit Size Exchange Flags [0=none, 1=any position, 2=at position]",
        "Slit Position Exchange Flags [0=none, 1=any position, 2=at position]",
        "Detector Mode Exchange Flags [0=none, 1=any position, 2=at position]",
        "Unused Exchange Flags [0=none, 1=any position, 2=at position]"};
    static const char* const positions[4] = {"Slit Size Exchange Positions", "Slit Position Exchange Positions",
                                             "Detector Mode Exchange Positions", "Unused Exchange Positions"};
    static const char* const rowlands[4] = {"Slit Size Exchange Rowlands", "Slit Position Exchange Rowlands",
                                            "Detector Mode Exchange Rowlands", "Unused Exchange Rowlands"};
    static const char* const defaults[4] = {"Default Slit Size Indexes [1 to Number of Slit Sizes]",
                                            "Default Slit Position Indexes [1 to Number of Slit Positions]",
                                            "Default Detector Mode Indexes [1 to Number of Detector Modes]",
                                            "Default Unused Indexes [1 to Number of Unused]"};
    std::vector<DetectorLine> out;
    // Line numbers run from 1 in push order. With 12 names per group, the order is: scaler labels
    // at 1, then four groups of a count and its names at 2 to 53, flags at 54 to 57, positions at
    // 58 to 61, rowlands at 62 to 65 and defaults at 66 to 69.
    int n = 1;
    out.push_back({n++, Kind::Text, Rule::ScalerLabel, 0, 0, "Scaler Labels", nullptr});
    for (int g = 0; g < 4; ++g) {
        out.push_back({n++, Kind::Integer, Rule::Count, g, 0, counts[g], "0"});
        for (int k = 1; k <= MaxDetectorItems; ++k)
            out.push_back({n++, Kind::Text, g < 3 ? Rule::Name : Rule::FreeText, g, k, names[g], "\"\""});
    }
    for (int g = 0; g < 4; ++g)
        out.push_back({n++, Kind::Integer, Rule::Flag, g, 0, flags[g], "0"});
    for (int g = 0; g < 4; ++g)
        out.push_back({n++, Kind::Single, g < 3 ? Rule::Position : Rule::Free, g, 0, positions[g], "0.0"});
    for (int g = 0; g < 4; ++g)
        out.push_back({n++, Kind::Single, Rule::Free, g, 0, rowlands[g], "0.0"});
    for (int g = 0; g < 4; ++g)
        out.push_back({n++, Kind::Integer, g < 3 ? Rule::DefaultIndex : Rule::Free, g, 0, defaults[g], "1"});
    return out;
}

const std::vector<DetectorLine>& detectorLines()
{
    // A function-local static, so the table is built on first use and shared after that.
    static const std::vector<DetectorLine> lines = buildLines();
    return lines;
}

QString lineLabel(const DetectorLine& d)
{
    const QString l = QString::fromLatin1(d.label);
    // Only name lines have an item above 0, so only they fill in %1.
    return d.item > 0 ? l.arg(d.item) : l;
}

}  // namespace

void InitDetectors(App& app, DataFieldReader& in)
{
    guarded(app, "InitDetectors", [&] {
        const Settings& ini = app.ini;
        const int count = ini.NumberOfFixedSpecs + ini.NumberOfTunableSpecs;
        auto& detectors = app.instrument.Detectors;
        // Entry 0 stays a default DetectorEntry; the spectrometers use entries 1 to count.
        detectors.assign(std::size_t(count) + 1, DetectorEntry{});
        const auto& scalers = app.instrument.Scalers;
        const QString& file = app.state.DetectorsFileName;
        // Counts and flags of the unused group are checked but not kept.
        std::vector<std::array<int, 4>> counts(std::size_t(count) + 1), flags(std::size_t(count) + 1);

        if (app.state.DebugMode) {
            IOWriteLog(app, QString());
            IOWriteLog(app, QString());
            IOWriteLog(app, QStringLiteral("Detectors Configuration Information:"));
        }
        // The file is line-major: each line holds one field per spectrometer in order, then the
        // label.
        for (const DetectorLine& d : detectorLines()) {
            const QString n = messageNumber(float(d.line));
            QString summary;
            for (int s = 1; s <= count; ++s) {
                // The unused group 3 has no DetectorGroup, so g is null for it and its rules store
                // nothing there.
                DetectorGroup* g = d.group < 3 ? &detectors[s].Groups[d.group] : nullptr;
                // Spectrometers after the fixed ones are tunable; with 2 fixed, s = 3 is checked
                // as motor 1 below.
                const bool tunable = s > ini.NumberOfFixedSpecs;
                QString shown;
                double v = 0.0;
                QString t;
                switch (d.kind) {
                case Kind::Text:
                    t = in.readText();
                    // Only the three used groups' names get the blank; the unused group's empty
                    // names stay empty.
                    if (t.isEmpty() && d.rule == Rule::Name)
                        t = QStringLiteral(" ");
                    shown = t;
                    break;
                case Kind::Integer:
                    v = in.readInteger();
                    shown = shortestNumber(float(v));
                    break;
                case Kind::Single:
                    v = in.readSingle();
                    shown = shortestNumber(float(v));
                    break;
                }
                // Adds one column per spectrometer to the debug log line.
                summary += TextColumn8(shown);

                switch (d.rule) {
                case Rule::ScalerLabel:
                    // This also fails when there are fewer scalers than spectrometers, because s
                    // then runs past the end of scalers.
                    if (s >= int(scalers.size()) || !stringsAreSame(t, scalers[s].Label))
                        throw Expected(QStringLiteral("Invalid scaler labels in %1 (must be the same as those in %2)")
                                           .arg(file, app.state.ScalersFileName));
                    break;
                case Rule::Count: {
                    static const char* const what[4] = {"slit sizes", "slit positions", "detector modes", "unused"};
                    if (v > MaxDetectorItems)
                        throw Expected(QStringLiteral("Too many %1 defined in %2 on line %3")
                                           .arg(QString::fromLatin1(what[d.group]), file, n));
                    counts[s][d.group] = int(v);
                    if (g)
                        g->Count = std::int16_t(v);
                    break;
                }
                case Rule::Name: g->Names[d.item] = t; break;
                case Rule::FreeText: break;
                case Rule::Flag:
                    if (v < 0 || v > 2)
                        throw Expected(QStringLiteral("Invalid detector data values in %1 on line %2").arg(file, n));
                    flags[s][d.group] = int(v);
                    if (g)
                        g->ExchangeFlag = std::int16_t(v);
                    break;
                case Rule::Position:
                    g->ExchangePosition = float(v);
                    // The limit test applies only when the spectrometer is tunable and its flag,
                    // read on an earlier line, is 2; fixed spectrometers and flags 0 or 1 accept
                    // any position.
                    if (tunable && flags[s][d.group] == 2 &&
                        !MiscMotorInBounds(app, std::int16_t(s - ini.NumberOfFixedSpecs), float(v)))
                        throw Expected(QStringLiteral("Position out of range in %1 on line %2").arg(file, n));
                    break;
                case Rule::Free:
                    if (g && d.line >= 62 && d.line <= 64)
                        g->ExchangeRowland = float(v);
                    break;
                case Rule::DefaultIndex:
                    if (v < 0)
                        throw Expected(QStringLiteral("Invalid detector data values in %1 on line %2").arg(file, n));
                    // With a count of 3, an index of 0 or 4 fails and 1 to 3 pass; with a count of
                    // 0, any index of 0 or more passes.
                    if (counts[s][d.group] > 0 && (v < 1 || v > counts[s][d.group]))
                        throw Expected(
                            QStringLiteral("Detector default index out of range in %1 on line %2").arg(file, n));
                    g->DefaultIndex = std::int16_t(v);
                    break;
                }
            }
            // The quoted label that ends each line is read after the fields and only shown in the
            // debug log, never checked.
            const QString label = in.readText();
            if (app.state.DebugMode)
                IOWriteLog(app, summary + QStringLiteral("  ") + label);
        }
    });
}

QByteArray InitDetectorsCreate(App& app)
{
    // Returns the whole default file as Windows-1252 bytes, the encoding that
    // DataFieldReader::fromFile decodes.
    return guarded(app, "InitDetectorsCreate", [&] {
        const int count = app.ini.NumberOfFixedSpecs + app.ini.NumberOfTunableSpecs;
        const auto& scalers = app.instrument.Scalers;
        QString out;
        for (const DetectorLine& d : detectorLines()) {
            for (int s = 1; s <= count; ++s) {
                if (d.rule == Rule::ScalerLabel) {
                    // With fewer scalers than spectrometers, the field here is "".
                    const QString label = s < int(scalers.size()) ? scalers[s].Label : QString();
                    QString field = TextColumn8(u'"' + label + u'"');
                    // A quoted label that fills its field is kept apart from its neighbour.
                    if (label.size() > 6 && s > 1)
                        field.prepend(u' ');
                    out += field;
                } else {
                    // Every other line repeats its one default for each spectrometer, for example
                    // "0" for counts and flags and "1" for default indexes.
                    out += TextColumn8(QString::fromLatin1(d.value));
                }
            }
            // The label goes last, in quotes and followed by CRLF, matching the trailing readText
            // in InitDetectors.
            out += QStringLiteral("        \"") + lineLabel(d) + QStringLiteral("\"\r\n");
        }
        return toCp1252(out);
    });
}

}  // namespace tarvex
