/*
 * Holds the INI settings as plain values in one struct, grouped by the file's sections: General,
 * Software, Hardware, Image, Faraday, Counting, PHA, Plot, Standards and Serial. The constants
 * above the struct size its 1-based tables. Each table is declared one longer than its maximum, so
 * index 0 stays unused and the last valid index equals the constant. Every member has its own
 * initialiser, so a fresh Settings is fully defined before any reading.
 */
#pragma once
// Settings read from the suite INI file, named after their keys. Every
// setting starts as 0, false or "" and keeps its value between readings;
// the reader applies the defaults.
//
// Kinds as the suite holds them: real = float, integer = std::int16_t,
// long = std::int32_t. Tables keep the suite's numbering from 1; entry 0 is unused.
#include <QString>
#include <array>
#include <cstdint>

namespace tarvex {

// Sizes CounterTimerDeviceNames to 6 entries, with the device names at 1 to 5.
inline constexpr int MaxCounterTimerDevices = 5;
// Sizes each of the five StageBitMap tables to 13 entries, used at 1 to 12.
inline constexpr int MaxStageBitMaps = 12;
// StandardPositionStrings therefore has 100 entries, with the positions at 1 to 99.
inline constexpr int MaxStandardPositions = 99;
// FaradayStagePositions has 7 entries, and entries 1 to 6 follow the axis order listed here, from
// X at 1 to R at 6.
inline constexpr int FaradayStageAxes = 6;  // X, Y, Z, W, T (tilt), R (rotation)

// A plain aggregate with no methods: copying it copies every string and table.
struct Settings {
    // General
    float KiloVolts = 0.0f;
    float Takeoff = 0.0f;
    float BeamCurrent = 0.0f;
    float BeamSize = 0.0f;
    float Magnification = 0.0f;
    // Like every std::int16_t setting, this can hold only -32768 to 32767.
    std::int16_t OxideOrElemental = 0;
    std::int16_t PeakCenterMethod = 0;
    // RunState has its own DebugMode member, separate from this one.
    bool DebugMode = false;
    QString UserName;
    QString Title;
    QString Description;
    QString FileViewer;
    QString CustomLabel1;
    QString CustomLabel2;
    QString CustomLabel3;
    QString CustomText1;
    QString CustomText2;
    QString CustomText3;
    QString SMTPServerAddress;
    QString SMTPAddressFrom;
    QString SMTPAddressTo;
    QString UseWavFileAfterAutomationString;

    // Software
    QString LogWindowFontName;
    std::int16_t LogWindowFontSize = 0;
    bool LogWindowFontBold = false;
    std::int16_t AcquirePositionFontSize = 0;
    std::int16_t AcquireCountFontSize = 0;
    float LogWindowInterval = 0.0f;
    float RealTimeInterval = 0.0f;
    float AutomateConfirmDelay = 0.0f;
    bool EnterPositionsRelative = false;
    bool UpdatePeakWaveScanPositions = false;
    // An INI value of 4 is kept here as 5.
    std::int16_t MaxMenuFileArray = 0;  // the INI value plus 1
    // Like DebugMode, RunState also has its own ExtendedFormat member.
    bool ExtendedFormat = false;
    std::int16_t MACTypeFlag = 0;
    std::int16_t PositionImportExportFileType = 0;
    std::int16_t DeadtimeCorrectionType = 0;
    std::int16_t AutoFocusStyle = 0;
    std::int16_t AutoFocusInterval = 0;
    float BiasChangeDelay = 0.0f;
    bool UseEmpiricalPHADefaults = false;
    float KilovoltChangeDelay = 0.0f;
    float BeamCurrentChangeDelay = 0.0f;
    float BeamSizeChangeDelay = 0.0f;
    // The one std::int32_t setting in the struct, so it can go past 32767.
    std::int32_t LogWindowBufferSize = 0;
    std::int16_t CommandPacingInterval = 0;
    bool PeakOnAssignedStandards = false;
    bool PrintAnalyzedAndSpecifiedOnSameLine = false;
    bool NoMotorPositionLimitsChecking = false;
    // Joining a file name to this needs an added separator, unlike RunState::ProgramPath, which
    // already ends with one.
    QString UserDataDirectory;  // no trailing separator
    bool ExtendedMenu = false;
    bool AutoAnalyze = false;
    bool StatusAlwaysOnTop = false;
    bool FaradayAlwaysOnTop = false;
    float ColumnConditionChangeDelay = 0.0f;
    std::int16_t SurferOutputVersionNumber = 0;
    bool SelPrintStartDoc = false;
    bool UseMultiplePeakCalibrationOffset = false;
    // The only member that starts at something other than 0, false or empty, so 24 hours is in
    // effect before any reading.
    float RunLengthLimitHours = 24.0f;  // runs longer than this are listed as a forgotten stop

    // Hardware
    std::int16_t InterfaceType = 0;
    std::int16_t NumberOfFixedSpecs = 0;
    std::int16_t NumberOfTunableSpecs = 0;
    std::int16_t NumberOfStageMotors = 0;
    // Motor numbers: the tunable spectrometers first, then the stage axes.
    std::int16_t XMotor = 0;
    std::int16_t YMotor = 0;
    std::int16_t ZMotor = 0;
    std::int16_t WMotor = 0;
    bool JoyStickPresent = false;
    std::int16_t JoyStickType = 0;
    // Dead band, polarity and buffer size each come as an X, Y and Z triple for the same three
    // joystick axes.
    std::int16_t JoyStickXDeadBand = 0;
    std::int16_t JoyStickYDeadBand = 0;
    std::int16_t JoyStickZDeadBand = 0;
    bool JoyStickXPolarity = false;
    bool JoyStickYPolarity = false;
    bool JoyStickZPolarity = false;
    std::int16_t JoyStickXBufferSize = 0;
    std::int16_t JoyStickYBufferSize = 0;
    std::int16_t JoyStickZBufferSize = 0;
    std::int16_t RotationMotorIndexNumber = 0;
    std::int16_t RotationMotorDirectionType = 0;
    bool SpecBacklashFlag = false;
    bool StageBacklashFlag = false;
    std::int16_t SpecBacklashType = 0;
    std::int16_t StageBacklashType = 0;
    bool FilamentStandbyPresent = false;
    std::int16_t FilamentStandbyType = 0;
    bool EDSInterfacePresent = false;
    std::int16_t EDSInterfaceType = 0;
    bool EDSThinWindowPresent = false;
    QString EDS_IPAddress;
    // Service ports are kept as text, like the IP addresses, so they are never limited to the
    // std::int16_t range.
    QString EDS_ServicePort;
    QString WDS_IPAddress;
    QString WDS_ServicePort;
    QString Rlogin_IPAddress;
    // The login is held apart from its address; see the rule on the password below.
    QString Rlogin_Login;
    // A secret: held here only; never logged, shown or written anywhere.
    QString Rlogin_Password;
    bool OperatingVoltagePresent = false;
    std::int16_t OperatingVoltageType = 0;
    float OperatingVoltageTolerance = 0.0f;
    bool BeamCurrentPresent = false;
    std::int16_t BeamCurrentType = 0;
    float BeamCurrentTolerance = 0.0f;
    bool BeamSizePresent = false;
    std::int16_t BeamSizeType = 0;
    bool MagnificationPresent = false;
    std::int16_t MagnificationType = 0;
    bool AutoFocusPresent = false;
    std::int16_t AutoFocusType = 0;
    bool ROMPeakingPresent = false;
    std::int16_t ROMPeakingType = 0;
    std::int16_t CounterTimerType = 0;
    QString CounterTimerDeviceName;
    // Entry 0 stays empty here; CounterTimerDeviceName above is a separate single string.
    std::array<QString, MaxCounterTimerDevices + 1> CounterTimerDeviceNames;
    std::int16_t CounterTimerbeamChannel = 0;
    bool ReadOnlySpecPositions = false;
    bool ReadOnlyStagePositions = false;
    bool WriteOnlyPHAHardware = false;
    bool StageMotorsAlwaysOn = false;
    std::int16_t SX50InterfaceBoardType = 0;
    QString SX50SEMDeviceName;
    QString SX50WDSDeviceName;
    QString SX50PreAcquireString;
    QString SX50PostAcquireString;
    std::int16_t SX50nPacing = 0;
    bool SX50UseTripleRedundancyMotor = false;
    bool SX50UseTripleRedundancyCounter = false;
    bool SX50UseDriverLocking = false;
    bool ColumnConditionPresent = false;
    std::int16_t ColumnConditionType = 0;
    std::int16_t ColumnConditionMethod = 0;
    QString ColumnConditionString;
    bool ScanRotationPresent = false;
    float ScanRotation = 0.0f;
    bool DetectorSlitSizePresent = false;
    std::int16_t DetectorSlitSizeType = 0;
    bool DetectorSlitPositionPresent = false;
    std::int16_t DetectorSlitPositionType = 0;
    bool DetectorModePresent = false;
    std::int16_t DetectorModeType = 0;
    bool EdaxStagePresent = false;
    std::int16_t EdaxStageType = 0;
    bool TiltRotationPresent = false;
    std::int16_t TiltRotationType = 0;
    bool MoveAllStageMotorsHardwarePresent = false;
    QString Jeol8900PreAcquireString;
    QString Jeol8900PostAcquireString;

    // Image
    bool ImageInterfacePresent = false;
    std::int16_t ImageInterfaceType = 0;
    QString ImageInterfaceNameChan1;
    QString ImageInterfaceNameChan2;
    bool ImageInterfacePolarityChan1 = false;
    bool ImageInterfacePolarityChan2 = false;
    float ImageInterfaceImageIxIy = 0.0f;
    float ImageInterfaceCalKeV = 0.0f;
    float ImageInterfaceCalMag = 0.0f;
    float ImageInterfaceCalXMicrons = 0.0f;
    float ImageInterfaceCalYMicrons = 0.0f;
    // Compare it against lower-case, trimmed text, or a match that differs only in case or blanks
    // will fail.
    QString ImageInterfaceADRange;  // lower case, trimmed
    std::int16_t ImageInterfaceBaseAddress = 0;
    std::int16_t ImageInterfaceProgrammableGain1 = 0;
    std::int16_t ImageInterfaceProgrammableGain2 = 0;
    bool ImageInterfaceControlLogic = false;
    bool ImageInterfaceBeamXPolarity = false;
    bool ImageInterfaceBeamYPolarity = false;
    bool ImageInterfaceStageXPolarity = false;
    bool ImageInterfaceStageYPolarity = false;

    // Faraday
    bool FaradayCupPresent = false;
    std::int16_t FaradayCupType = 0;
    float FaradayCountTime = 0.0f;
    float FaradayWaitInTime = 0.0f;
    float FaradayWaitOutTime = 0.0f;
    bool DefaultBlankBeamFlag = false;
    bool AbsorbedCurrentPresent = false;
    std::int16_t AbsorbedCurrentType = 0;
    float MinimumFaradayCounts = 0.0f;
    float FaradayCountsToCurrentFactor = 0.0f;
    float FaradayBeamCurrentSafeThreshold = 0.0f;
    bool FaradayStagePresent = false;
    // The {} sets all seven entries to 0.0 until they are read.
    std::array<float, FaradayStageAxes + 1> FaradayStagePositions{};

    // Counting
    float OnPeakCountTime = 0.0f;
    float OffPeakCountTime = 0.0f;
    float PeakingCountTime = 0.0f;
    float WavescanCountTime = 0.0f;
    float QuickscanCountTime = 0.0f;

    // PHA
    bool PHAHardwarePresent = false;
    std::int16_t PHAHardwareType = 0;
    QString PHAHardwareDeviceName;
    std::int16_t PHAHardwareNumberofBoards = 0;
    std::int16_t PHAHardwareNumberofChannels = 0;
    bool PHAGainBiasPresent = false;
    std::int16_t PHAGainBiasType = 0;
    QString PHAGainBiasDeviceName;
    std::int16_t PHAGainBiasNumberofBoards = 0;
    std::int16_t PHAGainBiasNumberofChannels = 0;
    bool PHAInteDiffPresent = false;
    std::int16_t PHAInteDiffType = 0;
    QString PHAInteDiffDeviceName;
    std::int16_t PHAInteDiffNumberofBoards = 0;
    std::int16_t PHAInteDiffNumberofChannels = 0;
    bool PHADeadtimePresent = false;
    std::int16_t PHADeadtimeType = 0;
    QString PHADeadtimeDeviceName;
    std::int16_t PHADeadtimeNumberofBoards = 0;
    std::int16_t PHADeadtimeNumberofChannels = 0;
    float PHACountTime = 0.0f;
    std::int16_t PHAIntervals = 0;

    // Plot
    float MinimumKLMDisplay = 0.0f;
    std::int16_t GraphType = 0;

    // Standards
    std::int16_t IncrementXForAdditionalPoints = 0;
    std::int16_t IncrementYForReStandardizations = 0;
    std::int16_t StandardPointsToAcquire = 0;
    std::int16_t StageBitMapCount = 0;
    // Entry i of StageBitMapFiles and entry i of the four Xmin, Xmax, Ymin and Ymax tables share
    // one numbering from 1 to 12; the {} on the float tables sets them to 0.0.
    std::array<QString, MaxStageBitMaps + 1> StageBitMapFiles;
    std::array<float, MaxStageBitMaps + 1> StageBitMapXmin{};
    std::array<float, MaxStageBitMaps + 1> StageBitMapXmax{};
    std::array<float, MaxStageBitMaps + 1> StageBitMapYmin{};
    std::array<float, MaxStageBitMaps + 1> StageBitMapYmax{};
    // Entries 0 to 99 start empty; only 1 to 99 hold positions.
    std::array<QString, MaxStandardPositions + 1> StandardPositionStrings;

    // Serial
    std::int16_t Port = 0;
    std::int16_t HandShaking = 0;
    std::int16_t Baud = 0;
    // Held as text, unlike the other serial values, which are whole numbers.
    QString Parity;
    std::int16_t DataBits = 0;
    std::int16_t StopBits = 0;
};

}  // namespace tarvex
