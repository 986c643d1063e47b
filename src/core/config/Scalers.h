#pragma once

namespace tarvex {

class App;
class DataFieldReader;

// Reads and checks SCALERS.DAT into app.instrument.Scalers against the
// crystal and element tables and the motor limits; with DebugMode on, writes
// its summary to the log.
void InitScalers(App& app, DataFieldReader& in);

}  // namespace tarvex
