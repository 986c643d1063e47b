#pragma once
#include <QByteArray>

namespace tarvex {

class App;
class DataFieldReader;

// Reads and checks DETECTORS.DAT into app.instrument.Detectors against the
// scaler labels and the motor limits; with DebugMode on, writes its summary.
void InitDetectors(App& app, DataFieldReader& in);

// The default DETECTORS.DAT for the spectrometers of SCALERS.DAT, which
// passes every check. Empty with ErrorFlag set on a fault.
QByteArray InitDetectorsCreate(App& app);

}  // namespace tarvex
