// Every key of the suite INI file, section by section in reading order.
#include "common/App.h"
#include "config/IniKeys.h"

namespace tarvex::ini {
namespace {

using S = Settings;

// Predicates for Key::when and Key::testedWhen. Each one reads app.ini, not the key being read,
// and in these tables every row guarded by a predicate comes after the row that fills the setting
// it tests. For example, InterfaceType is the first row of kHardware, ahead of the WDS, Rlogin,
// SX50 and PHA rows that depend on it.
bool interfaceIs1(const App& a) { return a.ini.InterfaceType == 1; }
// Interface type 2 gates the WDS address and service port. When it holds, both must be present and
// not blank, or the program ends. Under any other type those two rows are skipped entirely.
bool interfaceIs2(const App& a) { return a.ini.InterfaceType == 2; }
// Only testedWhen uses this predicate, so the SX50 board type and nPacing are read under every
// interface type. Their rules are applied, and can end the program, only when the type is 6.
bool interfaceIs6(const App& a) { return a.ini.InterfaceType == 6; }
// Interface type 7 gates all three Rlogin rows. Rlogin_Password has no rule, so a blank password
// is accepted while a blank address or login ends the program.
bool interfaceIs7(const App& a) { return a.ini.InterfaceType == 7; }
// EDSInterfaceType is read a few rows earlier with range 0 to 4. Only the value 2 makes the EDS
// address and port rows be read and required.
bool edsIsTcpIp(const App& a) { return a.ini.EDSInterfaceType == 2; }
// Each of these presence flags is read as a boolean row immediately before the rows it guards.
// With the flag off, those guarded rows are skipped and their settings are not touched by this
// pass.
bool columnCondition(const App& a) { return a.ini.ColumnConditionPresent; }
bool detectorSlitSize(const App& a) { return a.ini.DetectorSlitSizePresent; }
bool detectorSlitPosition(const App& a) { return a.ini.DetectorSlitPositionPresent; }
bool detectorMode(const App& a) { return a.ini.DetectorModePresent; }
bool edaxStage(const App& a) { return a.ini.EdaxStagePresent; }
bool tiltRotation(const App& a) { return a.ini.TiltRotationPresent; }
// The four PHA predicates are used with both when(interfaceIs1) and testedWhen. A board or channel
// count is therefore read only on interface 1, and tested only when its group is marked present.
bool phaHardware(const App& a) { return a.ini.PHAHardwarePresent; }
bool phaGainBias(const App& a) { return a.ini.PHAGainBiasPresent; }
bool phaInteDiff(const App& a) { return a.ini.PHAInteDiffPresent; }
bool phaDeadtime(const App& a) { return a.ini.PHADeadtimePresent; }

// The General section has no row that ends the program, so every failed rule here is repaired.
// Reals take their defaults as text, such as "15" for KiloVolts, which is then tested against 1 to
// 100; integers take a number, such as 2 for OxideOrElemental with range 1 to 2. DebugMode and the
// free-text labels carry no rule, so any value read is kept.
const Key kGeneral[] = {
    key("KiloVolts", &S::KiloVolts, "15", range(1, 100), "Default kilovolts out of range"),
    key("Takeoff", &S::Takeoff, "40", range(1, 90), "Default TakeOff out of range"),
    key("BeamCurrent", &S::BeamCurrent, "30", range(0.1, 1000), "Default Beam Current out of range"),
    key("BeamSize", &S::BeamSize, "2", range(0, 500), "Default Beam Size out of range"),
    key("Magnification", &S::Magnification, "400", range(10, 10000), "Default Magnification out of range"),
    key("OxideOrElemental", &S::OxideOrElemental, 2, range(1, 2), "Default OxideOrElemental Mode out of range"),
    key("PeakCenterMethod", &S::PeakCenterMethod, 1, range(0, 2), "Default Peak Center Method out of range"),
    key("DebugMode", &S::DebugMode, 0),
    key("UserName", &S::UserName, "User Name"),
    key("Title", &S::Title, "File Title"),
    key("Description", &S::Description, "File Description"),
    key("FileViewer", &S::FileViewer, "NOTEPAD.EXE"),
    key("CustomLabel1", &S::CustomLabel1, "Department"),
    key("CustomLabel2", &S::CustomLabel2, "Account #"),
    key("CustomLabel3", &S::CustomLabel3, "Group"),
    key("CustomText1", &S::CustomText1, ""),
    key("CustomText2", &S::CustomText2, ""),
    key("CustomText3", &S::CustomText3, ""),
    key("SMTPServerAddress", &S::SMTPServerAddress, ""),
    key("SMTPAddressFrom", &S::SMTPAddressFrom, ""),
    key("SMTPAddressTo", &S::SMTPAddressTo, ""),
    key("UseWavFileAfterAutomationString", &S::UseWavFileAfterAutomationString, ""),
};

// Software holds display, timing and behaviour options. Three steps hang off rows here.
// applyLogFont runs after AcquireCountFontSize, once all five font rows are read. countMenuFiles
// follows MaxMenuFileArray, whose range is 0 to 12. checkUserDataDirectory follows the directory
// row, whose default comes from userDataDefault. LogWindowInterval is the one row here whose
// failure ends the program. RunLengthLimitHours uses above(0): 0 itself fails, while 0.01 passes.
// LogWindowBufferSize takes a computed number default, logBufferDefault, and is tested against
// 1000 to 10000000.
const Key kSoftware[] = {
    key("LogWindowFontName", &S::LogWindowFontName, "Courier New"),
    key("LogWindowFontSize", &S::LogWindowFontSize, 10, range(6, 32), "Default LogWindowFontSize out of range"),
    key("LogWindowFontBold", &S::LogWindowFontBold, 1),
    key("AcquirePositionFontSize", &S::AcquirePositionFontSize, 12, range(6, 32), "AcquirePositionFontSize out of range"),
    key("AcquireCountFontSize", &S::AcquireCountFontSize, 12, range(6, 32), "AcquireCountFontSize out of range")
        .followedBy(applyLogFont),
    key("LogWindowInterval", &S::LogWindowInterval, "0.5", range(0.1, 10), "Log Window Timer Interval out of range")
        .ends(),
    key("RealTimeInterval", &S::RealTimeInterval, "0.2", range(0.1, 10), "Real Time Timer Interval out of range"),
    key("AutomateConfirmDelay", &S::AutomateConfirmDelay, "10.0", range(0, 100), "Automate Confirm Delay out of range"),
    key("EnterPositionsRelative", &S::EnterPositionsRelative, 0),
    key("UpdatePeakWaveScanPositions", &S::UpdatePeakWaveScanPositions, 0),
    key("MaxMenuFileArray", &S::MaxMenuFileArray, 4, range(0, 12), "MaxMenuFileArray out of range")
        .followedBy(countMenuFiles),
    key("ExtendedFormat", &S::ExtendedFormat, 0),
    key("MACTypeFlag", &S::MACTypeFlag, 1, range(1, 5), "MAC Type Flag out of range"),
    key("PositionImportExportFileType", &S::PositionImportExportFileType, 1, range(1, 2),
        "Position Import Export File Type out of range"),
    key("DeadtimeCorrectionType", &S::DeadtimeCorrectionType, 1, range(1, 2), "Deadtime Correction Type out of range"),
    key("AutoFocusStyle", &S::AutoFocusStyle, 1, range(1, 4), "Auto Focus Style out of range"),
    key("AutoFocusInterval", &S::AutoFocusInterval, 5, range(1, 1000), "Auto Focus Interval out of range"),
    key("BiasChangeDelay", &S::BiasChangeDelay, "2.0", range(0, 100), "Bias Change Delay out of range"),
    key("UseEmpiricalPHADefaults", &S::UseEmpiricalPHADefaults, 0),
    key("KilovoltChangeDelay", &S::KilovoltChangeDelay, "5.0", range(0, 100), "Kilovolt Change Delay out of range"),
    key("BeamCurrentChangeDelay", &S::BeamCurrentChangeDelay, "5.0", range(0, 100),
        "Beam Current Change Delay out of range"),
    key("BeamSizeChangeDelay", &S::BeamSizeChangeDelay, "5.0", range(0, 100), "Beam Size Change Delay out of range"),
    key("LogWindowBufferSize", &S::LogWindowBufferSize, logBufferDefault, range(1000, 10000000),
        "Log Window Buffer Size out of range"),
    key("CommandPacingInterval", &S::CommandPacingInterval, 0, range(0, 100), "Command Pacing Interval out of range"),
    key("PeakOnAssignedStandards", &S::PeakOnAssignedStandards, 0),
    key("PrintAnalyzedAndSpecifiedOnSameLine", &S::PrintAnalyzedAndSpecifiedOnSameLine, 0),
    key("NoMotorPositionLimitsChecking", &S::NoMotorPositionLimitsChecking, 0),
    key("UserDataDirectory", &S::UserDataDirectory, userDataDefault).followedBy(checkUserDataDirectory),
    key("ExtendedMenu", &S::ExtendedMenu, 0),
    key("AutoAnalyze", &S::AutoAnalyze, 0),
    key("StatusAlwaysOnTop", &S::StatusAlwaysOnTop, 0),
    key("FaradayAlwaysOnTop", &S::FaradayAlwaysOnTop, 0),
    key("ColumnConditionChangeDelay", &S::ColumnConditionChangeDelay, "10.0", range(0, 100),
        "Column Condition Change Delay out of range"),
    key("SurferOutputVersionNumber", &S::SurferOutputVersionNumber, 6, range(6, 7),
        "Surfer Output Version Number out of range"),
    key("SelPrintStartDoc", &S::SelPrintStartDoc, 1),
    key("UseMultiplePeakCalibrationOffset", &S::UseMultiplePeakCalibrationOffset, 0),
    key("RunLengthLimitHours", &S::RunLengthLimitHours, "24", above(0),
        "Run Length Limit Hours out of range (must be a positive number)"),
};

// Hardware fixes the interface and the axis counts first, and all four of those rows end the
// program on failure. deriveMotors runs right after NumberOfStageMotors, whose oneOf(0, 2, 3, 4)
// rejects 1, so the step never sees a count that failed. RotationMotorIndexNumber uses
// positiveOnly: a read value of 0 or less leaves the setting as it was, with no message. The Type
// rows ranged 0 to 0 accept only 0. The JoyStick polarity rows are booleans marked fits16, so
// their integer must fit 16 bits.
const Key kHardware[] = {
    key("InterfaceType", &S::InterfaceType, 0, range(0, 8), "Interface Type out of range").ends(),
    key("NumberOfFixedSpecs", &S::NumberOfFixedSpecs, 0, range(0, 9),
        "Number Of Fixed Spectrometers out of range").ends(),
    key("NumberOfTunableSpecs", &S::NumberOfTunableSpecs, 0, range(0, 6),
        "Number Of Tunable Spectrometers out of range").ends(),
    key("NumberOfStageMotors", &S::NumberOfStageMotors, 0, oneOf(0, 2, 3, 4), "Number Of Stage Motors out of range")
        .ends()
        .followedBy(deriveMotors),
    key("JoyStickPresent", &S::JoyStickPresent, 0),
    key("JoyStickType", &S::JoyStickType, 0, range(0, 1), "Joystick Type out of range"),
    key("JoyStickXDeadBand", &S::JoyStickXDeadBand, 2000, range(1, 32000), "Joystick X Axis Dead Band out of range"),
    key("JoyStickYDeadBand", &S::JoyStickYDeadBand, 2000, range(1, 32000), "Joystick Y Axis Dead Band out of range"),
    key("JoyStickZDeadBand", &S::JoyStickZDeadBand, 2000, range(1, 32000), "Joystick Z Axis Dead Band out of range"),
    key("JoyStickXPolarity", &S::JoyStickXPolarity, 0).fits16(),
    key("JoyStickYPolarity", &S::JoyStickYPolarity, 0).fits16(),
    key("JoyStickZPolarity", &S::JoyStickZPolarity, 0).fits16(),
    key("JoyStickXBufferSize", &S::JoyStickXBufferSize, 1000, range(1, 32000),
        "Joystick X Axis Buffer Size out of range"),
    key("JoyStickYBufferSize", &S::JoyStickYBufferSize, 1000, range(1, 32000),
        "Joystick Y Axis Buffer Size out of range"),
    key("JoyStickZBufferSize", &S::JoyStickZBufferSize, 100, range(1, 32000),
        "Joystick Z Axis Buffer Size out of range"),
    key("RotationMotorIndexNumber", &S::RotationMotorIndexNumber, 4, positiveOnly()),
    key("RotationMotorDirectionType", &S::RotationMotorDirectionType, 0, range(0, 1),
        "Rotation Motor Direction Type out of range"),
    key("SpecBacklashFlag", &S::SpecBacklashFlag, 0),
    key("StageBacklashFlag", &S::StageBacklashFlag, 0),
    key("SpecBacklashType", &S::SpecBacklashType, 1, range(1, 2), "Spectrometer Backlash Type out of range"),
    key("StageBacklashType", &S::StageBacklashType, 1, range(1, 2), "Stage Backlash Type out of range"),
    key("FilamentStandbyPresent", &S::FilamentStandbyPresent, 0),
    key("FilamentStandbyType", &S::FilamentStandbyType, 0, range(0, 1), "Filament Standby Type is out of range"),
    key("EDSInterfacePresent", &S::EDSInterfacePresent, 0),
    key("EDSInterfaceType", &S::EDSInterfaceType, 0, range(0, 4), "EDS Interface Type is out of range"),
    key("EDSThinWindowPresent", &S::EDSThinWindowPresent, 0),
    key("EDS_IPAddress", &S::EDS_IPAddress, "", notBlank(), "EDS IP address (TCP/IP interface) is blank")
        .ends()
        .when(edsIsTcpIp),
    key("EDS_ServicePort", &S::EDS_ServicePort, "", notBlank(), "EDS IP service port (TCP/IP interface) is blank")
        .ends()
        .when(edsIsTcpIp),
    key("WDS_IPAddress", &S::WDS_IPAddress, "", notBlank(), "WDS IP address (TCP/IP interface) is blank")
        .ends()
        .when(interfaceIs2),
    key("WDS_ServicePort", &S::WDS_ServicePort, "", notBlank(), "WDS IP service port (TCP/IP interface) is blank")
        .ends()
        .when(interfaceIs2),
    key("Rlogin_IPAddress", &S::Rlogin_IPAddress, "", notBlank(), "Rlogin IP address (Rlogin interface) is blank")
        .ends()
        .when(interfaceIs7),
    key("Rlogin_Login", &S::Rlogin_Login, "", notBlank(), "Rlogin IP Login (Rlogin interface) is blank")
        .ends()
        .when(interfaceIs7),
    key("Rlogin_Password", &S::Rlogin_Password, "").when(interfaceIs7),
    key("OperatingVoltagePresent", &S::OperatingVoltagePresent, 0),
    key("OperatingVoltageType", &S::OperatingVoltageType, 0, range(0, 1), "Operating Voltage Type is out of range"),
    key("OperatingVoltageTolerance", &S::OperatingVoltageTolerance, "0.002", range(0.0001, 0.1),
        "Operating Voltage Tolerance out of range"),
    key("BeamCurrentPresent", &S::BeamCurrentPresent, 0),
    key("BeamCurrentType", &S::BeamCurrentType, 0, range(0, 1), "Beam Current Type is out of range"),
    key("BeamCurrentTolerance", &S::BeamCurrentTolerance, "0.02", range(0.0001, 0.1),
        "Beam Current Tolerance out of range"),
    key("BeamSizePresent", &S::BeamSizePresent, 0),
    key("BeamSizeType", &S::BeamSizeType, 0, range(0, 1), "Beam Size Type is out of range"),
    key("MagnificationPresent", &S::MagnificationPresent, 0),
    key("MagnificationType", &S::MagnificationType, 0, range(0, 1), "Magnification Type is out of range"),
    key("AutoFocusPresent", &S::AutoFocusPresent, 0),
    key("AutoFocusType", &S::AutoFocusType, 0, range(0, 1), "AutoFocus Type is out of range"),
    key("ROMPeakingPresent", &S::ROMPeakingPresent, 0).followedBy(checkRomPeaking),
    key("ROMPeakingType", &S::ROMPeakingType, 0, range(0, 1), "ROM Peaking Type is out of range"),
    key("CounterTimerType", &S::CounterTimerType, 0, range(-1, 1), "Counter-Timer Type is out of range").ends(),
    key("CounterTimerDeviceName", &S::CounterTimerDeviceName, "IOMapper0", length(1, 128),
        "Counter-Timer device name is empty or too long")
        .ends()
        .followedBy(splitCounterTimerDevices),
    key("CounterTimerbeamChannel", &S::CounterTimerbeamChannel, 1, range(0, 1),
        "Counter-Timer Beam Channel is out of range").ends(),
    key("ReadOnlySpecPositions", &S::ReadOnlySpecPositions, 0),
    key("ReadOnlyStagePositions", &S::ReadOnlyStagePositions, 0),
    key("WriteOnlyPHAHardware", &S::WriteOnlyPHAHardware, 1),
    key("StageMotorsAlwaysOn", &S::StageMotorsAlwaysOn, 0),
    key("SX50InterfaceBoardType", &S::SX50InterfaceBoardType, 1, range(0, 2),
        "SX50 Interface Board Type is out of range")
        .ends()
        .testedWhen(interfaceIs6),
    key("SX50SEMDeviceName", &S::SX50SEMDeviceName, "IOMapper5", maxLength(128), "SX50 SEM device name is too long")
        .ends(),
    key("SX50WDSDeviceName", &S::SX50WDSDeviceName, "IOMapper6", maxLength(128), "SX50 WDS device name is too long")
        .ends(),
    key("SX50PreAcquireString", &S::SX50PreAcquireString, ""),
    key("SX50PostAcquireString", &S::SX50PostAcquireString, ""),
    key("SX50nPacing", &S::SX50nPacing, 2, range(1, 50), "SX50 nPacing is out of range").ends().testedWhen(interfaceIs6),
    key("SX50UseTripleRedundancyMotor", &S::SX50UseTripleRedundancyMotor, 0),
    key("SX50UseTripleRedundancyCounter", &S::SX50UseTripleRedundancyCounter, 0),
    key("SX50UseDriverLocking", &S::SX50UseDriverLocking, 0),
    key("ColumnConditionPresent", &S::ColumnConditionPresent, 0),
    key("ColumnConditionType", &S::ColumnConditionType, 0, range(0, 1), "Column Condition Type out of range")
        .ends()
        .when(columnCondition),
    key("ColumnConditionMethod", &S::ColumnConditionMethod, 0, range(0, 1), "Column Condition Method out of range")
        .ends()
        .when(columnCondition),
    key("ColumnConditionString", &S::ColumnConditionString, columnConditionDefault, maxLength(64),
        "Column Condition String is too long")
        .ends()
        .when(columnCondition),
    key("ScanRotationPresent", &S::ScanRotationPresent, 0),
    key("ScanRotation", &S::ScanRotation, "0.0", range(0, 360), "Scan Rotation out of range"),
    key("DetectorSlitSizePresent", &S::DetectorSlitSizePresent, 0),
    key("DetectorSlitSizeType", &S::DetectorSlitSizeType, 0, range(0, 0), "Detector Slit Size Type out of range")
        .ends()
        .when(detectorSlitSize),
    key("DetectorSlitPositionPresent", &S::DetectorSlitPositionPresent, 0),
    key("DetectorSlitPositionType", &S::DetectorSlitPositionType, 0, range(0, 0),
        "Detector Slit Position Type out of range")
        .ends()
        .when(detectorSlitPosition),
    key("DetectorModePresent", &S::DetectorModePresent, 0),
    key("DetectorModeType", &S::DetectorModeType, 0, range(0, 0), "Detector Mode Type out of range")
        .ends()
        .when(detectorMode),
    key("EdaxStagePresent", &S::EdaxStagePresent, 0),
    key("EdaxStageType", &S::EdaxStageType, 0, range(0, 0), "Edax Stage Type out of range").ends().when(edaxStage),
    key("TiltRotationPresent", &S::TiltRotationPresent, 0),
    key("TiltRotationType", &S::TiltRotationType, 0, range(0, 0), "Tilt Rotation Type out of range")
        .ends()
        .when(tiltRotation),
    key("MoveAllStageMotorsHardwarePresent", &S::MoveAllStageMotorsHardwarePresent, 0),
    key("Jeol8900PreAcquireString", &S::Jeol8900PreAcquireString, jeolPreAcquireDefault, maxLength(64),
        "Jeol 8900 Pre Acquire String is too long")
        .ends(),
    key("Jeol8900PostAcquireString", &S::Jeol8900PostAcquireString, jeolPostAcquireDefault, maxLength(64),
        "Jeol 8900 Post Acquire String is too long")
        .ends(),
};

// Image interface settings. ImageInterfaceADRange is lower-cased and trimmed before the word test,
// so " Bipolar5 " is stored as "bipolar5" and passes, while any other word ends the program. Both
// programmable gains must be exactly 1, 2, 4 or 8, so 3 fails; the two unused slots of oneOf stay
// INT_MIN. The base address default of 576 lies inside its range of 512 to 1024.
const Key kImage[] = {
    key("ImageInterfacePresent", &S::ImageInterfacePresent, 0),
    key("ImageInterfaceType", &S::ImageInterfaceType, 0, range(0, 3), "Image Interface Type is out of range"),
    key("ImageInterfaceNameChan1", &S::ImageInterfaceNameChan1, "Not Assigned", maxLength(64),
        "Image Interface Name Chan1 string is too long")
        .ends(),
    key("ImageInterfaceNameChan2", &S::ImageInterfaceNameChan2, "Not Assigned", maxLength(64),
        "Image Interface Name Chan2 string is too long")
        .ends(),
    key("ImageInterfacePolarityChan1", &S::ImageInterfacePolarityChan1, 0),
    key("ImageInterfacePolarityChan2", &S::ImageInterfacePolarityChan2, 0),
    key("ImageInterfaceImageIxIy", &S::ImageInterfaceImageIxIy, "1.0", range(0.5, 10),
        "Image Interface Image Ix/Iy out of range"),
    key("ImageInterfaceCalKeV", &S::ImageInterfaceCalKeV, "15.0", range(5, 50), "Image Interface Cal KeV out of range"),
    key("ImageInterfaceCalMag", &S::ImageInterfaceCalMag, "400.0", range(10, 10000),
        "Image Interface Cal Mag out of range"),
    key("ImageInterfaceCalXMicrons", &S::ImageInterfaceCalXMicrons, "300.0", range(10, 10000),
        "Image Interface Cal X Microns out of range"),
    key("ImageInterfaceCalYMicrons", &S::ImageInterfaceCalYMicrons, "200.0", range(10, 10000),
        "Image Interface Cal Y Microns out of range"),
    key("ImageInterfaceADRange", &S::ImageInterfaceADRange, "bipolar5", word("unipolar5|bipolar5"),
        "Image Interface A/D Range String is not unipolar5 or bipolar5")
        .ends()
        .lowerTrimmed(),
    key("ImageInterfaceBaseAddress", &S::ImageInterfaceBaseAddress, 576, range(512, 1024),
        "Image Interface Base Address is out of range"),
    key("ImageInterfaceProgrammableGain1", &S::ImageInterfaceProgrammableGain1, 1, oneOf(1, 2, 4, 8),
        "Image Interface Programmable Gain1 is out of range"),
    key("ImageInterfaceProgrammableGain2", &S::ImageInterfaceProgrammableGain2, 1, oneOf(1, 2, 4, 8),
        "Image Interface Programmable Gain2 is out of range"),
    key("ImageInterfaceControlLogic", &S::ImageInterfaceControlLogic, 0),
    key("ImageInterfaceBeamXPolarity", &S::ImageInterfaceBeamXPolarity, 0),
    key("ImageInterfaceBeamYPolarity", &S::ImageInterfaceBeamYPolarity, 0),
    key("ImageInterfaceStageXPolarity", &S::ImageInterfaceStageXPolarity, 0),
    key("ImageInterfaceStageYPolarity", &S::ImageInterfaceStageYPolarity, 0),
};

// Builds a FloatEntry that points into the FaradayStagePositions array. The rows below use axes 1
// to 6, so slot 0 of that FaradayStageAxes + 1 array is never filled here.
constexpr FloatEntry stage(int axis) { return {&S::FaradayStagePositions, axis}; }

// Several Faraday defaults are computed at read time: FaradayCountTime, MinimumFaradayCounts and
// FaradayCountsToCurrentFactor each take a text from a function of app. Stage positions X, Y, Z
// and W accept any real. Tilt T must lie in 0 to 90 and rotation R in 0 to 360, and a failure on
// either ends the program. A T of 95, for example, stops the run rather than being repaired.
const Key kFaraday[] = {
    key("FaradayCupPresent", &S::FaradayCupPresent, 0),
    key("FaradayCupType", &S::FaradayCupType, 0, range(0, 1), "Faraday Cup Type is out of range"),
    key("FaradayCountTime", &S::FaradayCountTime, faradayCountTimeDefault, range(0.1, 1000),
        "Faraday Count Time out of range"),
    key("FaradayWaitInTime", &S::FaradayWaitInTime, "0.5", range(0, 100), "Faraday Wait In Time out of range"),
    key("FaradayWaitOutTime", &S::FaradayWaitOutTime, "0.5", range(0, 100), "Faraday Wait Out Time out of range"),
    key("DefaultBlankBeamFlag", &S::DefaultBlankBeamFlag, 1),
    key("AbsorbedCurrentPresent", &S::AbsorbedCurrentPresent, 0),
    key("AbsorbedCurrentType", &S::AbsorbedCurrentType, 0, range(0, 1), "Absorbed Current Type is out of range"),
    key("MinimumFaradayCounts", &S::MinimumFaradayCounts, minimumFaradayCountsDefault, range(0.001, 1000),
        "Minimum Faraday Counts out of range"),
    key("FaradayCountsToCurrentFactor", &S::FaradayCountsToCurrentFactor, faradayFactorDefault, range(1, 100000),
        "Faraday Counts To Current Factor out of range"),
    key("FaradayBeamCurrentSafeThreshold", &S::FaradayBeamCurrentSafeThreshold, "500.0", range(1, 10000),
        "Faraday Beam Current Safe Threshold out of range"),
    key("FaradayStagePresent", &S::FaradayStagePresent, 0),
    key("FaradayStagePositionsX", stage(1), "0.0"),
    key("FaradayStagePositionsY", stage(2), "0.0"),
    key("FaradayStagePositionsZ", stage(3), "0.0"),
    key("FaradayStagePositionsW", stage(4), "0.0"),
    key("FaradayStagePositionsT", stage(5), "0.0", range(0, 90),
        "Faraday Cup T (tilt) Stage Position out of range").ends(),
    key("FaradayStagePositionsR", stage(6), "0.0", range(0, 360),
        "Faraday Cup R (rotation) Stage Position out of range").ends(),
};

// Default count times, all reals with the same range of 0.01 to 1000. Failures are repaired, so an
// entry of 0 for OnPeakCountTime does not end the program.
const Key kCounting[] = {
    key("OnPeakCountTime", &S::OnPeakCountTime, "10.0", range(0.01, 1000),
        "Default On Peak Count Time out of range"),
    key("OffPeakCountTime", &S::OffPeakCountTime, "5.0", range(0.01, 1000),
        "Default Off Peak Count Time out of range"),
    key("PeakingCountTime", &S::PeakingCountTime, "8.0", range(0.01, 1000),
        "Default Peaking Count Time out of range"),
    key("WavescanCountTime", &S::WavescanCountTime, "6.0", range(0.01, 1000),
        "Default Wavescan Count Time out of range"),
    key("QuickscanCountTime", &S::QuickscanCountTime, "0.5", range(0.01, 1000),
        "Default Quickscan Count Time out of range"),
};

// The PHA section repeats the same five-row group four times: Hardware, GainBias, InteDiff and
// Deadtime. In each group the device name and the counts are read only on interface type 1. The
// counts default to 0, which fails their rules of range 1 to 8 and oneOf(8, 16). Those rules are
// tested only when the group's Present flag holds. With PHAHardwarePresent set and
// PHAHardwareNumberofBoards missing, the value 0 is tested and ends the program. With the flag
// clear, the 0 is kept silently.
const Key kPHA[] = {
    key("PHAHardwarePresent", &S::PHAHardwarePresent, 0),
    key("PHAHardwareType", &S::PHAHardwareType, 0, range(0, 1), "PHA Hardware Type is out of range"),
    key("PHAHardwareDeviceName", &S::PHAHardwareDeviceName, "IOMapper1", maxLength(128),
        "PHA Hardware device name is too long").ends().when(interfaceIs1),
    key("PHAHardwareNumberofBoards", &S::PHAHardwareNumberofBoards, 0, range(1, 8),
        "PHA Hardware Number of Boards is out of range").ends().when(interfaceIs1).testedWhen(phaHardware),
    key("PHAHardwareNumberofChannels", &S::PHAHardwareNumberofChannels, 0, oneOf(8, 16),
        "PHA Hardware Number of Channels is out of range (must be 8 or 16)")
        .ends().when(interfaceIs1).testedWhen(phaHardware),

    key("PHAGainBiasPresent", &S::PHAGainBiasPresent, 0),
    key("PHAGainBiasType", &S::PHAGainBiasType, 0, range(0, 1), "PHA Gain/Bias Type is out of range"),
    key("PHAGainBiasDeviceName", &S::PHAGainBiasDeviceName, "IOMapper2", maxLength(128),
        "PHA Gain/Bias device name is too long").ends().when(interfaceIs1),
    key("PHAGainBiasNumberofBoards", &S::PHAGainBiasNumberofBoards, 0, range(1, 8),
        "PHA Gain/Bias Number of Boards is out of range").ends().when(interfaceIs1).testedWhen(phaGainBias),
    key("PHAGainBiasNumberofChannels", &S::PHAGainBiasNumberofChannels, 0, oneOf(8, 16),
        "PHA Gain/Bias Number of Channels is out of range (must be 8 or 16)")
        .ends().when(interfaceIs1).testedWhen(phaGainBias),

    key("PHAInteDiffPresent", &S::PHAInteDiffPresent, 0),
    key("PHAInteDiffType", &S::PHAInteDiffType, 0, range(0, 1), "PHA InteDiff Type is out of range"),
    key("PHAInteDiffDeviceName", &S::PHAInteDiffDeviceName, "IOMapper3", maxLength(128),
        "PHA InteDiff device name is too long").ends().when(interfaceIs1),
    key("PHAInteDiffNumberofBoards", &S::PHAInteDiffNumberofBoards, 0, range(1, 8),
        "PHA InteDiff Number of Boards is out of range").ends().when(interfaceIs1).testedWhen(phaInteDiff),
    key("PHAInteDiffNumberofChannels", &S::PHAInteDiffNumberofChannels, 0, oneOf(8, 16),
        "PHA InteDiff Number of Channels is out of range (must be 8 or 16)")
        .ends().when(interfaceIs1).testedWhen(phaInteDiff),

    key("PHADeadtimePresent", &S::PHADeadtimePresent, 0),
    key("PHADeadtimeType", &S::PHADeadtimeType, 0, range(0, 1), "PHA Deadtime Type is out of range"),
    key("PHADeadtimeDeviceName", &S::PHADeadtimeDeviceName, "IOMapper4", maxLength(128),
        "PHA Deadtime device name is too long").ends().when(interfaceIs1),
    key("PHADeadtimeNumberofBoards", &S::PHADeadtimeNumberofBoards, 0, range(1, 8),
        "PHA Deadtime Number of Boards is out of range").ends().when(interfaceIs1).testedWhen(phaDeadtime),
    key("PHADeadtimeNumberofChannels", &S::PHADeadtimeNumberofChannels, 0, oneOf(8, 16),
        "PHA Deadtime Number of Channels is out of range (must be 8 or 16)")
        .ends().when(interfaceIs1).testedWhen(phaDeadtime),

    key("PHACountTime", &S::PHACountTime, "0.5", range(0.1, 1000), "Default PHA Count Time out of range"),
    key("PHAIntervals", &S::PHAIntervals, 20, range(5, 500),
        "PHA Intervals is out of range (must be between 5 and 500)"),
};

// Plot defaults. Both rows are repaired on failure, and GraphType accepts 0 to 3.
const Key kPlot[] = {
    key("MinimumKLMDisplay", &S::MinimumKLMDisplay, "0.5", range(0.01, 10),
        "Default Minimum KLM Display is out of range"),
    key("GraphType", &S::GraphType, 1, range(0, 3), "Default Graph Type is out of range"),
};

// StageBitMapCount is bounded by MaxStageBitMaps before readStageBitMaps runs, and a failure here
// is repaired rather than ending the run. The section's own after-step, readStandardPositions,
// runs once the last of these rows and its step are done.
const Key kStandards[] = {
    key("IncrementXForAdditionalPoints", &S::IncrementXForAdditionalPoints, 0, range(-100, 100),
        "Increment X For Additional Points is out of range"),
    key("IncrementYForReStandardizations", &S::IncrementYForReStandardizations, 0, range(-100, 100),
        "Increment Y For Re-Standardizations is out of range"),
    key("StandardPointsToAcquire", &S::StandardPointsToAcquire, 5, range(0, 50),
        "Standard Points To Acquire is out of range"),
    key("StageBitMapCount", &S::StageBitMapCount, 0, range(0, MaxStageBitMaps), "Stage Bit Map Count is out of range")
        .followedBy(readStageBitMaps),
};

// Serial port settings. HandShaking is followed by checkTracorHandShaking before Baud is read.
// Parity has no lowerTrimmed, so its text is tested as written against the upper-case words E, M,
// N, O and S. The rules allow DataBits from 4 to 8 and Baud from 110 to 19200.
const Key kSerial[] = {
    key("Port", &S::Port, 1, range(1, 4), "Serial Port is out of range"),
    key("HandShaking", &S::HandShaking, 1, range(0, 3), "Serial HandShaking is out of range")
        .followedBy(checkTracorHandShaking),
    key("Baud", &S::Baud, 9600, range(110, 19200), "Serial Baud is out of range"),
    key("Parity", &S::Parity, "N", word("E|M|N|O|S"), "Serial Parity out of range"),
    key("DataBits", &S::DataBits, 8, range(4, 8), "Serial DataBits is out of range"),
    key("StopBits", &S::StopBits, 1, range(1, 2), "Serial StopBits is out of range"),
};

// The section names are the INI headers, and this order is the order in which they are read.
// Hardware precedes Image, Faraday and PHA, so InterfaceType is already set for the interfaceIs1
// rows of PHA. Standards is the only section with an after-step.
const Section kSections[] = {
    {"General", kGeneral},
    {"Software", kSoftware},
    {"Hardware", kHardware},
    {"Image", kImage},
    {"Faraday", kFaraday},
    {"Counting", kCounting},
    {"PHA", kPHA},
    {"Plot", kPlot},
    {"Standards", kStandards, readStandardPositions},
    {"Serial", kSerial},
};

}  // namespace

// Gives callers the static table without copying it. The span stays valid for the whole run
// because kSections has static storage.
std::span<const Section> sections()
{
    // The array converts to a span of its ten Section entries.
    return kSections;
}

}  // namespace tarvex::ini
