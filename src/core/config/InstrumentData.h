#pragma once
// The instrument tables read at start-up from the data files. Tables keep the
// suite's numbering from 1; entry 0 is unused.
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace tarvex {

inline constexpr int MaxCrystals = 40;
inline constexpr int MaxElements = 100;
inline constexpr int MaxCrystalsPerSpec = 6;
inline constexpr int MaxDetectorItems = 12;
inline constexpr int CalibrationLines = 6;

struct CrystalEntry {
    QString Name;
    float TwoD = 0.0f;
    float K = 0.0f;
    QString Text;
    QString XrayLine;
};

struct ElementEntry {
    std::int16_t AtomicNumber = 0;
    QString Symbol;
    QString DisplaySymbol;
    QString XrayLine;
    QString Crystal;
    float AtomicWeight = 0.0f;
    std::int16_t Cations = 0;
    std::int16_t Oxygens = 0;
};

struct MotorEntry {
    QString Label;
    float LowLimit = 0.0f;
    float HighLimit = 0.0f;
    float Line4 = 0.0f, Line5 = 0.0f;
    std::int16_t Line6 = 0;
    float Line7 = 0.0f;
    std::array<double, 7> MotionController{};  // lines 8 to 14
    std::int16_t Line15 = 0;
    float Joystick16 = 0.0f, Joystick17 = 0.0f;
    float Line18 = 0.0f;
    float DefaultPosition = 0.0f;
};

struct ScalerEntry {
    QString Label;
    QString FixedElement;
    QString FixedXrayLine;
    std::int16_t CrystalFlipFlag = 0;
    float Line5 = 0.0f;
    std::int16_t CrystalCount = 0;
    std::array<QString, MaxCrystalsPerSpec + 1> CrystalNames;
    float Line13 = 0.0f;  // kept divided by 1 000 000
    std::array<float, 3> Lines14To16{};
    std::int16_t Line17 = 0, Line18 = 0;
    float PeakingStartSize = 0.0f;
    float PeakingStopSize = 0.0f;
    std::int16_t Line21 = 0;
    float Line22 = 0.0f, Line23 = 0.0f;
    std::array<float, 9> Lines24To32{};
    float Line33 = 0.0f, Line34 = 0.0f;
    std::int16_t Line35 = 0;
};

struct DetectorGroup {
    std::int16_t Count = 0;
    std::array<QString, MaxDetectorItems + 1> Names;
    std::int16_t ExchangeFlag = 0;
    float ExchangePosition = 0.0f;
    float ExchangeRowland = 0.0f;
    std::int16_t DefaultIndex = 0;
};

struct DetectorEntry {
    // Slit size, slit position, detector mode.
    std::array<DetectorGroup, 3> Groups;
};

struct InstrumentData {
    std::array<CrystalEntry, MaxCrystals + 1> Crystals;
    std::array<ElementEntry, MaxElements + 1> Elements;
    std::array<float, MaxElements + 1> Charges{};
    std::vector<MotorEntry> Motors;      // 1 to NumberOfTunableSpecs + NumberOfStageMotors
    std::vector<ScalerEntry> Scalers;    // 1 to NumberOfFixedSpecs + NumberOfTunableSpecs
    std::vector<DetectorEntry> Detectors;
    // [tunable spectrometer][crystal position][line index][coefficient]
    std::vector<std::array<std::array<std::array<float, 3>, CalibrationLines>, MaxCrystalsPerSpec + 1>>
        Coefficients;
    // Set once the welcome text has been written in this run of the program.
    bool WelcomeWritten = false;
};

}  // namespace tarvex
