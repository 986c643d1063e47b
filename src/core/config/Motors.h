#pragma once
#include <cstdint>

namespace tarvex {

class App;
class DataFieldReader;

// Reads and checks MOTORS.DAT into app.instrument.Motors; with DebugMode on,
// writes its summary to the log.
void InitMotors(App& app, DataFieldReader& in);

// Whether position lies within the motor's travel limits; motor 0 is always in.
bool MiscMotorInBounds(App& app, std::int16_t motor, float position);

// The travel limits of a motor, 0 and 0 for a motor the file does not define.
float motorLowLimit(const App& app, int motor);
float motorHighLimit(const App& app, int motor);

}  // namespace tarvex
