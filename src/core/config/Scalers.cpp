/*
 * Reads the scalers data, checks it and stores it per spectrometer. The data is organised by line:
 * each of 35 lines holds one value for every spectrometer, fixed spectrometers first and then
 * tunable ones, followed by a label text. kScalerLines is indexed by line number and gives, for
 * each line, how its value is read, which spectrometers it is checked for, and a check function.
 * The check function stores the value into the spectrometer's ScalerEntry and reports whether the
 * value is valid. InitScalers calls the check for every spectrometer, but a failed check throws
 * only where the line applies. With DebugMode on, each line's values and label are logged as one
 * summary row.
 */
#include "config/Scalers.h"

#include "common/ErrorGuard.h"
#include "config/DataFields.h"
#include "config/InitDataColumns.h"
#include "config/Motors.h"
#include "log/LogWriter.h"
#include "util/Format.h"

#include <cmath>

namespace tarvex {
namespace {

// How a line's value is read: readText, readInteger or readSingle; Integer and Real values both
// reach the check as a double.
enum class Kind { Text, Real, Integer };
// Which spectrometers a failed check counts for: every one, only fixed ones, or only tunable ones.
// On other spectrometers the value is still stored but not enforced.
enum class Applies { All, Fixed, Tunable };

// Per-spectrometer state handed to a check; rebuilt for every value read.
struct Context {
    ScalerEntry& s;
    int index;
    bool tunable;
    // Taken from the motor numbered by the spectrometer's place among the tunable ones (s minus
    // the number of fixed spectrometers).
    float low, high;  // the spectrometer motor's limits
    const std::array<QString, MaxElements + 1>& symbols;
    const std::array<QString, MaxCrystals + 1>& crystals;
    // When a check sets this, it is used with the file name as %1 and the line number as %2, in
    // place of the per-line message.
    QString failure;  // a message of its own, else the generic one
};

using Check = bool (*)(Context&, double&, QString&);

// One row per data line: the read kind, where the check applies, and the check, which stores the
// value and returns true when it is acceptable.
struct ScalerLine {
    Kind kind;
    Applies applies;
    Check check;
};


template <int Pos>
bool crystalName(Context& c, double&, QString& t)
{
    c.s.CrystalNames[Pos] = t;
    if (Pos > c.s.CrystalCount)
        return true;
    // A name must match an entry in the crystal table; ipos1 returns 0 when none matches.
    return ipos1(MaxCrystals, t, c.crystals) > 0;
}

template <int I>
bool range20to500(Context& c, double& v, QString&)
{
    c.s.Lines14To16[I] = float(v);
    return v >= 20 && v <= 500;
}

template <int I>
bool positive24to32(Context& c, double& v, QString&)
{
    c.s.Lines24To32[I] = float(v);
    return v > 0;
}

const ScalerLine kScalerLines[36] = {
    {},
    {Kind::Text, Applies::All, [](Context& c, double&, QString& t) { c.s.Label = t; return true; }},
    {Kind::Text, Applies::Fixed,
     [](Context& c, double&, QString& t) {
         c.s.FixedElement = t;
         // Only enforced for fixed spectrometers (Applies::Fixed); a tunable spectrometer passes
         // whatever it holds.
         return c.tunable || ipos1(MaxElements, t, c.symbols) > 0;
     }},
    {Kind::Text, Applies::Fixed,
     [](Context& c, double&, QString& t) {
         c.s.FixedXrayLine = t;
         return c.tunable || ipos1(6, t, XrayLineNames) > 0;
     }},
    {Kind::Integer, Applies::All,
     [](Context& c, double& v, QString&) {
         c.s.CrystalFlipFlag = std::int16_t(v);
         return v >= 0 && v <= 4;
     }},
    {Kind::Real, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.Line5 = float(v);
         // A tunable spectrometer with a flip flag above 1 needs a positive value; all other
         // spectrometers pass.
         return !c.tunable || c.s.CrystalFlipFlag <= 1 || v > 0;
     }},
    {Kind::Integer, Applies::All,
     [](Context& c, double& v, QString&) {
         c.s.CrystalCount = std::int16_t(v);
         return v >= 1 && v <= MaxCrystalsPerSpec;
     }},
    {Kind::Text, Applies::All, crystalName<1>},
    {Kind::Text, Applies::All, crystalName<2>},
    {Kind::Text, Applies::All, crystalName<3>},
    {Kind::Text, Applies::All, crystalName<4>},
    {Kind::Text, Applies::All, crystalName<5>},
    {Kind::Text, Applies::All, crystalName<6>},
    {Kind::Real, Applies::All,
     [](Context& c, double& v, QString&) {
         // The value is stored scaled down by a million but checked unscaled as a float. For
         // example, 2.5 passes and is stored as 2.5e-6.
         c.s.Line13 = float(v) / 1000000.0f;
         return float(v) >= 0.1f && float(v) <= 10.0f;
     }},
    {Kind::Real, Applies::Tunable, range20to500<0>},
    {Kind::Real, Applies::Tunable, range20to500<1>},
    {Kind::Real, Applies::Tunable, range20to500<2>},
    {Kind::Integer, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.Line17 = std::int16_t(v);
         return v >= 5 && v <= 200;
     }},
    {Kind::Integer, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.Line18 = std::int16_t(v);
         return v >= 5 && v <= 50;
     }},
    {Kind::Real, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.PeakingStartSize = float(v);
         // The allowed range scales with the motor's travel. For example, limits of 0 and 60000
         // give r = 10 and top = 1000, so a start size of 5 is too small and 1500 is too large.
         const float r = std::fabs(c.high - c.low) / 6000.0f;
         const float top = 100.0f * r;
         if (c.s.PeakingStartSize < r)
             c.failure = QStringLiteral("Peaking start size is too small in %1 on line %2");
         else if (c.s.PeakingStartSize > top)
             c.failure = QStringLiteral("Peaking start size is too large in %1 on line %2");
         return c.failure.isEmpty();
     }},
    {Kind::Real, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.PeakingStopSize = float(v);
         // A stop size of zero or less fails with the generic message.
         if (c.s.PeakingStopSize <= 0)
             return false;
         if (c.s.PeakingStopSize >= c.s.PeakingStartSize)
             c.failure = QStringLiteral(
                 "Peaking stop size is greater than or equal to peaking start size in %1 on line %2");
         return c.failure.isEmpty();
     }},
    {Kind::Integer, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.Line21 = std::int16_t(v);
         return v >= 5 && v <= 50;
     }},
    {Kind::Real, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.Line22 = float(v);
         return v >= 2 && v <= 200;
     }},
    {Kind::Real, Applies::Tunable,
     [](Context& c, double& v, QString&) {
         c.s.Line23 = float(v);
         return v >= 10;
     }},
    {Kind::Real, Applies::All, positive24to32<0>},
    {Kind::Real, Applies::All, positive24to32<1>},
    {Kind::Real, Applies::All, positive24to32<2>},
    {Kind::Real, Applies::All, positive24to32<3>},
    {Kind::Real, Applies::All, positive24to32<4>},
    {Kind::Real, Applies::All, positive24to32<5>},
    {Kind::Real, Applies::All, positive24to32<6>},
    {Kind::Real, Applies::All, positive24to32<7>},
    {Kind::Real, Applies::All, positive24to32<8>},
    {Kind::Real, Applies::All,
     [](Context& c, double& v, QString&) {
         c.s.Line33 = float(v);
         // -1 is the only negative value accepted.
         return v == -1 || v >= 0;
     }},
    {Kind::Real, Applies::All,
     [](Context& c, double& v, QString&) {
         // Zero or a negative value is replaced by 400; this line never fails.
         c.s.Line34 = v <= 0 ? 400.0f : float(v);
         return true;
     }},
    {Kind::Integer, Applies::All,
     [](Context& c, double& v, QString&) {
         double value = v;
         if (value == 0)
             value = std::nearbyint(double(c.s.Line13 * 1000000.0f));
         // The clamp keeps the int16 conversion within range; the 1 to 10 test below uses the
         // unclamped value.
         c.s.Line35 = std::int16_t(std::clamp(value, -32768.0, 32767.0));
         return value >= 1 && value <= 10;
     }},
};

}  // namespace

void InitScalers(App& app, DataFieldReader& in)
{
    guarded(app, "InitScalers", [&] {
        const Settings& ini = app.ini;
        const int count = ini.NumberOfFixedSpecs + ini.NumberOfTunableSpecs;
        auto& scalers = app.instrument.Scalers;
        // One entry per spectrometer plus an unused entry 0, so spectrometer s is scalers[s].
        scalers.assign(std::size_t(count) + 1, ScalerEntry{});

        // 1-based copies of the element symbols and crystal names for the ipos1 look-ups in the
        // checks.
        std::array<QString, MaxElements + 1> symbols;
        for (int i = 1; i <= MaxElements; ++i)
            symbols[i] = app.instrument.Elements[i].Symbol;
        std::array<QString, MaxCrystals + 1> crystals;
        for (int i = 1; i <= MaxCrystals; ++i)
            crystals[i] = app.instrument.Crystals[i].Name;

        if (app.state.DebugMode) {
            IOWriteLog(app, QString());
            IOWriteLog(app, QString());
            IOWriteLog(app, QStringLiteral("Scalers Configuration Information:"));
        }
        const QString& file = app.state.ScalersFileName;
        // Line-major order: all spectrometers' values for one line, then that line's label, before
        // the next line is read.
        for (int line = 1; line <= 35; ++line) {
            const ScalerLine& row = kScalerLines[line];
            QString summary;
            for (int s = 1; s <= count; ++s) {
                // The first NumberOfFixedSpecs spectrometers are fixed; the rest are tunable.
                const bool tunable = s > ini.NumberOfFixedSpecs;
                const int motor = s - ini.NumberOfFixedSpecs;
                Context c{scalers[s], s, tunable, motorLowLimit(app, motor), motorHighLimit(app, motor),
                          symbols, crystals, {}};
                double v = 0.0;
                QString t;
                QString shown;
                switch (row.kind) {
                case Kind::Text:
                    t = in.readText();
                    if (t.isEmpty() && line != 1)
                        t = QStringLiteral(" ");
                    shown = t;
                    break;
                case Kind::Integer:
                    v = in.readInteger();
                    shown = shortestNumber(float(v));
                    if (line == 6)
                        shown += u' ';
                    break;
                case Kind::Real:
                    v = in.readSingle();
                    shown = shortestNumber(float(v));
                    break;
                }
                // The summary collects one column per spectrometer, whether or not the value is
                // checked.
                summary += TextColumn8(shown);
                const bool applies = row.applies == Applies::All || (row.applies == Applies::Tunable) == tunable;
                // The check runs first and unconditionally, so the value is stored even on
                // spectrometers the line does not apply to; only then does applicability decide
                // whether a failure throws.
                if (!row.check(c, v, t) && applies) {
                    const QString n = messageNumber(float(line));
                    // A check's own message takes the file then the line number, whereas the
                    // per-line messages below take the line number first.
                    if (!c.failure.isEmpty())
                        throw Expected(c.failure.arg(file, n));
                    switch (line) {
                    case 2:
                        throw Expected(
                            QStringLiteral("Bad fixed spectrometer element symbol on line %1 in %2").arg(n, file));
                    case 3: throw Expected(QStringLiteral("Bad fixed element xray symbol on line %1 in %2").arg(n, file));
                    case 4: throw Expected(QStringLiteral("Invalid crystal flip flag on line %1 in %2").arg(n, file));
                    case 6:
                        throw Expected(QStringLiteral("Invalid number of crystals on scaler %1 on line %2 in %3")
                                           .arg(messageNumber(float(s)), n, file));
                    // The crystal-name lines also name the crystals file the name was looked up
                    // in.
                    case 7: case 8: case 9: case 10: case 11: case 12:
                        throw Expected(
                            QStringLiteral("Crystal name %1, on line %2 in %3 does not match any crystal from %4")
                                .arg(t, n, file, app.state.CrystalsFileName));
                    default:
                        throw Expected(QStringLiteral("Invalid scaler data values in %1 on line %2").arg(file, n));
                    }
                }
            }
            // The label is read whether or not it is logged, so the reader stays at the start of
            // the next line's values.
            const QString label = in.readText();
            if (app.state.DebugMode)
                IOWriteLog(app, summary + QStringLiteral("  ") + label);
        }
    });
}

}  // namespace tarvex
