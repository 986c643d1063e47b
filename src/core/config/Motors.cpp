#include "config/Motors.h"

#include "common/ErrorGuard.h"
#include "config/DataFields.h"
#include "config/InitDataColumns.h"
#include "log/LogWriter.h"
#include "util/Format.h"

#include <cmath>

namespace tarvex {
namespace {

enum class Kind { Text, Real, Integer, Double };
// Group only chooses the wording of the error message; Limits is used by the high-limit line
// alone.
enum class Group { None, Limits, Motor, Motion, Joystick };

struct Context {
    App& app;
    MotorEntry& m;
    bool spectrometerMotor;
    bool exempt;  // the W stage motor
};

// Stores one value and checks it; returns false when the check fails.
using Check = bool (*)(Context&, double&);

struct MotorLine {
    Kind kind;
    Group group;
    Check check;
};

// Text lines have no check; InitMotors stores their label itself in its reader switch.
bool none(Context&, double&) { return true; }

const MotorLine kMotorLines[20] = {
    {},
    {Kind::Text, Group::None, none},
    {Kind::Real, Group::None, [](Context& c, double& v) { c.m.LowLimit = float(v); return true; }},
    {Kind::Real, Group::Limits, [](Context& c, double& v) { c.m.HighLimit = float(v); return c.m.LowLimit < c.m.HighLimit; }},
    {Kind::Real, Group::Motor, [](Context& c, double& v) { c.m.Line4 = float(v); return c.m.Line4 != 0; }},
    {Kind::Real, Group::Motor, [](Context& c, double& v) { c.m.Line5 = float(v); return c.m.Line5 != 0; }},
    {Kind::Integer, Group::Motor, [](Context& c, double& v) { c.m.Line6 = std::int16_t(v); return c.m.Line6 >= 1; }},
    {Kind::Real, Group::Motor,
     [](Context& c, double& v) { c.m.Line7 = float(v); return c.exempt || std::fabs(c.m.Line7) >= 10; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[0] = v; return v > 0; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[1] = v; return v > 0; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[2] = v; return v > 0; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[3] = v; return v > 0; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[4] = v; return v > 0; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[5] = v; return v > 0; }},
    {Kind::Double, Group::Motion, [](Context& c, double& v) { c.m.MotionController[6] = v; return v > 0; }},
    {Kind::Integer, Group::Motion,
     [](Context& c, double& v) { c.m.Line15 = std::int16_t(v); return c.m.Line15 == 7 || c.m.Line15 == 11; }},
    {Kind::Real, Group::Joystick, [](Context& c, double& v) { c.m.Joystick16 = float(v); return v > 0; }},
    {Kind::Real, Group::Joystick, [](Context& c, double& v) { c.m.Joystick17 = float(v); return v > 0; }},
    {Kind::Real, Group::Motor,
     [](Context& c, double& v) {
         // A zero here becomes 0.002 before the range check. v is changed as well, so the logged
         // summary shows 0.002 rather than 0.
         if (float(v) == 0.0f)
             v = 0.002f;
         c.m.Line18 = float(v);
         const float a = std::fabs(c.m.Line18);
         return c.exempt || (a >= 0.00001f && a <= 0.1f);
     }},
    {Kind::Real, Group::Motor,
     [](Context& c, double& v) {
         if (float(v) == 0.0f)
             v = c.spectrometerMotor ? c.m.HighLimit : c.m.LowLimit + (c.m.HighLimit - c.m.LowLimit) / 2.0f;
         c.m.DefaultPosition = float(v);
         return c.exempt || (c.m.DefaultPosition >= c.m.LowLimit && c.m.DefaultPosition <= c.m.HighLimit);
     }},
};

QString groupMessage(Group g, const App& app, int line)
{
    const QString& file = app.state.MotorsFileName;
    const QString n = messageNumber(float(line));
    switch (g) {
    case Group::Limits: return QStringLiteral("Low is greater than or equal to high in %1 on line %2").arg(file, n);
    case Group::Motion: return QStringLiteral("Invalid DCX motion data in %1 on line %2").arg(file, n);
    case Group::Joystick: return QStringLiteral("Invalid joystick data in %1 on line %2").arg(file, n);
    default: return QStringLiteral("Invalid motor data in %1 on line %2").arg(file, n);
    }
}

// Fifteen significant digits, so the double motion values are logged without rounding to single
// precision.
QString doubleText(double v)
{
    return QString::number(v, 'g', 15);
}

}  // namespace

// Gives 0 for any motor number outside the table, which includes every motor while the vector is
// still empty.
float motorLowLimit(const App& app, int motor)
{
    const auto& m = app.instrument.Motors;
    return motor >= 1 && motor < int(m.size()) ? m[motor].LowLimit : 0.0f;
}

float motorHighLimit(const App& app, int motor)
{
    const auto& m = app.instrument.Motors;
    return motor >= 1 && motor < int(m.size()) ? m[motor].HighLimit : 0.0f;
}

void InitMotors(App& app, DataFieldReader& in)
{
    guarded(app, "InitMotors", [&] {
        const Settings& s = app.ini;
        const int count = s.NumberOfTunableSpecs + s.NumberOfStageMotors;
        auto& motors = app.instrument.Motors;
        // Entry 0 stays unused so motor numbers index directly; assign also drops the values from
        // any earlier call.
        motors.assign(std::size_t(count) + 1, MotorEntry{});
        if (app.state.DebugMode) {
            IOWriteLog(app, QString());
            IOWriteLog(app, QString());
            IOWriteLog(app, QStringLiteral("Motors Configuration Information:"));
        }
        // Lines form the outer loop, so every motor's value for one line is read before the next
        // line starts. The line's label is read after its last motor.
        for (int line = 1; line <= 19; ++line) {
            const MotorLine& row = kMotorLines[line];
            QString summary;
            for (int i = 1; i <= count; ++i) {
                Context c{app, motors[i], i <= s.NumberOfTunableSpecs,
                          s.NumberOfStageMotors == 4 && i == s.WMotor};
                double v = 0.0;
                QString shown;
                switch (row.kind) {
                case Kind::Text:
                    motors[i].Label = in.readText();
                    shown = motors[i].Label;
                    break;
                case Kind::Integer: v = in.readInteger(); break;
                case Kind::Real: v = in.readSingle(); break;
                case Kind::Double: v = in.readDouble(); break;
                }
                const bool ok = row.check(c, v);
                if (row.kind == Kind::Double)
                    shown = doubleText(v);
                else if (row.kind != Kind::Text)
                    shown = (line == 4 || line == 5) ? autoFormat(float(v)) : shortestNumber(float(v));
                summary += (line == 4 || line == 5) ? shown : TextColumn8(shown);
                // Reading stops at the first motor that fails; the message names the data line
                // through its group.
                if (!ok)
                    throw Expected(groupMessage(row.group, app, line));
            }
            const QString label = in.readText();
            if (app.state.DebugMode)
                IOWriteLog(app, summary + QStringLiteral("  ") + label);
        }
    });
}

bool MiscMotorInBounds(App& app, std::int16_t motor, float position)
{
    bool inBounds = true;
    guarded(app, "MiscMotorInBounds", [&] {
        // Motor 0 means no motor and counts as in bounds.
        if (motor == 0)
            return;
        if (motor < 1 || motor > app.ini.NumberOfTunableSpecs + app.ini.NumberOfStageMotors)
            throw Expected(QStringLiteral("Invalid motor number"));
        // Both limits are inclusive: with limits 0 and 100, positions 0 and 100 are both in.
        inBounds = motorLowLimit(app, motor) <= position && position <= motorHighLimit(app, motor);
    });
    return inBounds;
}

}  // namespace tarvex
