#pragma once
// The start-up values and the instrument data files, read at start-up and
// again before File > New and File > Import. Any failure leaves ErrorFlag
// set and the caller ends the program.
#include <QByteArray>
#include <QString>

namespace tarvex {

class App;
class DataFieldReader;

void InitData(App& app);

void InitCheckFiles(App& app);
void InitCrystals(App& app, DataFieldReader& in);
void InitElements(App& app, DataFieldReader& in);
void InitCharges(App& app, DataFieldReader& in);
// The default CHARGES.DAT from the element table just read.
QByteArray InitChargesCreate(App& app);
// Loads the calibration file of line index 0 to 5, when the INI asks for it.
void InitCoefficients(App& app, int lineIndex);

struct CalibrationRecord {
    int spectrometer = 0;
    QString crystal;
    float coefficients[3] = {0, 0, 0};
};
CalibrationRecord WaveCalibrateReadWrite2(App& app, DataFieldReader& in);

}  // namespace tarvex
