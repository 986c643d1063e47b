// InitINI over small INI files in a temporary program directory.
#include "app/GuiWindows.h"
#include "config/IniKeys.h"
#include "config/InitINI.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QSet>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace tarvex {
namespace {

using S = Settings;

// "Section/Key=Value" entries, ";"-separated, written as an INI file with the
// entries of one section together, sections in order of first mention.
QByteArray iniFrom(const QString& entries)
{
    // QHash keeps no order, so this list records each section at its first mention. For example,
    // "A/x=1;B/y=2;A/z=3" becomes "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\n". Empty pieces, such as the
    // one a leading ";" leaves, are skipped by SkipEmptyParts.
    QStringList order;
    QHash<QString, QStringList> lines;
    for (const QString& e : entries.split(u';', Qt::SkipEmptyParts)) {
        // Only the first slash splits an entry. Any later slash stays in the value, so
        // "Software/UserDataDirectory={pp}Nowhere/" keeps its trailing separator for InitINI to
        // handle.
        const qsizetype slash = e.indexOf(u'/');
        const QString section = e.left(slash);
        if (!lines.contains(section))
            order << section;
        // The line is everything after the first slash, key, "=" and value together, written
        // exactly as given. The value may therefore hold quotes, spaces or nothing at all.
        lines[section] << e.mid(slash + 1);
    }
    QByteArray out;
    for (const QString& section : order) {
        // Lines end in CRLF. Text goes through toLatin1, so characters outside Latin-1 become '?'
        // and cannot reach the file through this helper.
        out += "[" + section.toLatin1() + "]\r\n";
        for (const QString& l : lines[section])
            out += l.toLatin1() + "\r\n";
    }
    return out;
}

// Fixture giving each test a fresh program directory and application. Every test must write
// MARLIX.INI itself before running InitINI.
class InitIni : public ::testing::Test {
protected:
    test::ProgramDir dir;
    test::TestApp t;
    // These references bind to members of t. They rely on t being declared before them, because
    // members are initialised in declaration order.
    App& app = t.app;
    Settings& s = t.app.ini;

    void SetUp() override
    {
        // Writing a file inside UserData creates that folder. The default UserDataDirectory, the
        // program path plus "UserData", must exist for a run to pass its directory check.
        dir.write("UserData/readme.txt", "");
        // programPath() ends with a separator, so names are appended straight onto it, as in
        // programPath() + "UserData".
        app.state.ProgramPath = dir.programPath();
        // Only the name is set here. The file itself exists only once a test writes it, and
        // without it InitINI ends the program.
        app.state.IniFileName = dir.file("MARLIX.INI");
    }

    QString ini() const { return app.state.IniFileName; }

    // {ini} and {pp} stand for IniFileName and ProgramPath.
    QString expand(const char* text) const
    {
        // "{ini}" is replaced first. The inserted path contains no "{pp}" text, so the second
        // replace only touches placeholders written in the table text.
        return QString::fromLatin1(text).replace("{ini}", ini()).replace("{pp}", app.state.ProgramPath);
    }

    // Each call replaces the whole file, so no entries carry over from an earlier write.
    void write(const QString& entries) { dir.write("MARLIX.INI", iniFrom(entries)); }

    // Runs InitINI once; true when the program ended.
    bool run()
    {
        // Messages and pending log text are cleared so each check sees only this run's output.
        // Settings are not cleared: tests that need a clean start assign Settings{} themselves,
        // and the empty-value tests depend on values surviving between runs.
        t.ui.messages.clear();
        app.state.PendingLogText.clear();
        try {
            // InitINI ends the program by throwing ProgramEnded. Any other exception passes
            // through and fails the test.
            InitINI(app);
            return false;
        } catch (const ProgramEnded&) {
            return true;
        }
    }

    // Writes the entries as the INI file, then runs InitINI once on it.
    bool runWith(const QString& entries)
    {
        write(entries);
        return run();
    }

    // Gives the message texts only, used both for exact comparisons and as readable failure
    // output.
    QStringList texts() const
    {
        QStringList out;
        for (const auto& m : t.ui.messages)
            out << m.text;
        return out;
    }
};

// ---- The file itself ----

TEST_F(InitIni, MissingOrUnreadableFileEndsTheProgram)
{
    // No file was written, so opening fails on the first run.
    EXPECT_TRUE(run());
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(t.ui.messages[0].title, "InitINI");
    EXPECT_EQ(t.ui.messages[0].text, "Unable to open file " + ini());
    // One end request is recorded. endCodes is not cleared by run(), so this count only holds for
    // the first run of a test.
    EXPECT_EQ(t.ui.endCodes.size(), 1u);

    // Writing a file under "MARLIX.INI/" makes MARLIX.INI a directory, which exists but cannot be
    // opened as a file.
    dir.write("MARLIX.INI/inside", "");  // a directory cannot be read as the file
    EXPECT_TRUE(run());
    // run() cleared the earlier message, so exactly one message here shows that the directory case
    // reports the same failure.
    EXPECT_EQ(texts(), QStringList{"Unable to open file " + ini()});
}

TEST_F(InitIni, EmptyFileGivesEveryDefaultWithoutAMessage)
{
    // ErrorFlag is set beforehand so the check below shows that a clean run clears it.
    app.state.ErrorFlag = true;
    ASSERT_FALSE(runWith(""));
    EXPECT_TRUE(t.ui.messages.empty()) << texts().join('\n').toStdString();
    EXPECT_FALSE(app.state.ErrorFlag);

    EXPECT_EQ(s.KiloVolts, 15.0f);
    EXPECT_EQ(s.BeamCurrent, 30.0f);
    EXPECT_EQ(s.PeakCenterMethod, 1);
    EXPECT_FALSE(s.DebugMode);
    EXPECT_EQ(s.UserName, "User Name");
    EXPECT_EQ(s.FileViewer, "NOTEPAD.EXE");
    EXPECT_EQ(s.CustomLabel2, "Account #");
    EXPECT_EQ(s.CustomText1, "");
    EXPECT_EQ(s.LogWindowFontName, "Courier New");
    EXPECT_EQ(s.LogWindowFontSize, 10);
    EXPECT_TRUE(s.LogWindowFontBold);
    EXPECT_EQ(s.LogWindowInterval, 0.5f);
    EXPECT_EQ(s.AutomateConfirmDelay, 10.0f);
    EXPECT_EQ(s.MaxMenuFileArray, 5);
    EXPECT_EQ(s.LogWindowBufferSize, 512000);
    // The default folder is the program path joined with "UserData", the folder SetUp created.
    EXPECT_EQ(s.UserDataDirectory, dir.programPath() + "UserData");
    EXPECT_TRUE(s.SelPrintStartDoc);
    EXPECT_EQ(s.RotationMotorIndexNumber, 4);
    EXPECT_TRUE(s.WriteOnlyPHAHardware);
    EXPECT_EQ(s.OperatingVoltageTolerance, 0.002f);
    EXPECT_EQ(s.CounterTimerDeviceName, "IOMapper0");
    // Slot 1 of the name array mirrors the single device name. Slot 2 stays empty when the key is
    // missing.
    EXPECT_EQ(s.CounterTimerDeviceNames[1], "IOMapper0");
    EXPECT_EQ(s.CounterTimerDeviceNames[2], "");
    EXPECT_EQ(s.SX50SEMDeviceName, "IOMapper5");
    // Several texts stay empty because their keys are read only when a condition holds, here a
    // column condition, a given interface, or interface 1 for the PHA device name.
    EXPECT_EQ(s.ColumnConditionString, "");  // not read without a column condition
    EXPECT_EQ(s.Jeol8900PreAcquireString, "");
    EXPECT_EQ(s.ImageInterfaceNameChan1, "Not Assigned");
    EXPECT_EQ(s.ImageInterfaceADRange, "bipolar5");
    EXPECT_EQ(s.ImageInterfaceBaseAddress, 576);
    EXPECT_EQ(s.FaradayCountTime, 1.0f);
    EXPECT_EQ(s.MinimumFaradayCounts, 0.1f);
    EXPECT_EQ(s.FaradayCountsToCurrentFactor, 1.0f);
    EXPECT_TRUE(s.DefaultBlankBeamFlag);
    EXPECT_EQ(s.QuickscanCountTime, 0.5f);
    EXPECT_EQ(s.PHAHardwareDeviceName, "");  // read only for interface 1
    EXPECT_EQ(s.PHAIntervals, 20);
    EXPECT_EQ(s.GraphType, 1);
    EXPECT_EQ(s.StandardPointsToAcquire, 5);
    EXPECT_EQ(s.Baud, 9600);
    EXPECT_EQ(s.Parity, "N");
    EXPECT_EQ(s.DataBits, 8);
    // With no tunable spectrometers the motors are numbered 1 to 4. Later tests show XMotor is the
    // tunable count plus one: 5 tunable gives 6, 7, 8, 9.
    EXPECT_EQ((std::array<int, 4>{s.XMotor, s.YMotor, s.ZMotor, s.WMotor}), (std::array<int, 4>{1, 2, 3, 4}));

    // Nothing configured is not a failure: the log says so, no box does.
    EXPECT_EQ(app.state.PendingLogText, "Warning- No spectrometers defined in " + ini() +
                                            "\r\nWarning- No stage motors defined in " + ini() + "\r\n");
}

TEST_F(InitIni, SampleFilePassesEveryCheck)
{
    // A full sample INI from the test support directory, expected to pass every check with no box
    // and no log line.
    QFile sample(test::sampleDir() + "/MARLIX.INI");
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    dir.write("MARLIX.INI", sample.readAll());
    ASSERT_FALSE(run());
    EXPECT_TRUE(t.ui.messages.empty()) << texts().join('\n').toStdString();
    EXPECT_FALSE(app.state.ErrorFlag);
    // The sample defines spectrometers and stage motors, so neither "No ... defined" warning is
    // logged.
    EXPECT_EQ(app.state.PendingLogText, "");
    EXPECT_EQ(s.NumberOfFixedSpecs, 1);
    EXPECT_EQ(s.NumberOfTunableSpecs, 4);
    EXPECT_EQ(s.NumberOfStageMotors, 3);
    EXPECT_EQ(s.XMotor, 5);
    EXPECT_EQ(s.WMotor, 8);
    EXPECT_EQ(s.InterfaceType, 2);
    EXPECT_EQ(s.WDS_IPAddress, "192.168.10.20");
    EXPECT_EQ(s.UserName, "Microprobe Laboratory");
    EXPECT_EQ(s.UserDataDirectory, dir.programPath() + "UserData");
    EXPECT_EQ(s.FaradayStagePositions[1], -38.25f);
    EXPECT_EQ(s.StandardPositionStrings[3], "Quartz SiO2");
    EXPECT_EQ(s.Parity, "N");
}

// ---- Ranges: each bound accepted, the first value past it refused ----

struct Getter {
    // Reads one setting as a double so integer and real settings can share one table. real tells
    // numberText whether to step by one float or by one unit.
    std::function<double(const Settings&)> get;
    bool real = false;
    // Only the float overload marks the setting as real. The 16- and 32-bit overloads keep real
    // false, so their values are stepped by 1.
    Getter(float S::*m) : get([m](const S& s) { return double(s.*m); }), real(true) {}
    Getter(std::int16_t S::*m) : get([m](const S& s) { return double(s.*m); }) {}
    Getter(std::int32_t S::*m) : get([m](const S& s) { return double(s.*m); }) {}
    // Used for settings that are not a plain member, such as an array element or a value derived
    // from the member.
    Getter(std::function<double(const S&)> f, bool isReal) : get(std::move(f)), real(isReal) {}
};

// Reads one element of FaradayStagePositions as a real. The table uses axis 5 for the T key and
// axis 6 for the R key.
Getter stagePosition(int axis)
{
    return Getter([axis](const S& s) { return double(s.FaradayStagePositions[size_t(axis)]); }, true);
}

// One checked key: its section and name, how to read the resulting setting, an inclusive range lo
// to hi, the expected message, whether a value out of range ends the program, and any entries
// needed before the key is read or checked at all.
struct Bound {
    const char* section;
    const char* key;
    Getter setting;
    double lo, hi;
    // Compared only when ends is false. When the program ends, the settings are left as they were
    // at that point.
    double repaired;  // the setting after a repair
    const char* message;
    bool ends;
    // Extra ";"-separated entries, for keys read only under a condition or accepted only with
    // other keys set. For example, PeakCenterMethod=2 needs ROMPeakingPresent=1.
    const char* setup = "";
};

// direction 0 gives the bound itself; -1 or +1 gives the first value past it. For integers that is
// v plus or minus 1, so lo=1 with -1 gives "0".
QString numberText(double v, bool real, int direction)
{
    if (!real)
        return QString::number(static_cast<long long>(v) + direction);
    // Reals step to the adjacent float toward minus or plus infinity, because the settings are
    // floats and nothing in between can be stored. For hi=100 and +1 this is 100.0000076, printed
    // as "100.00001".
    const float f = direction == 0 ? float(v) : std::nextafter(float(v), direction * INFINITY);
    char buf[64];
    // to_chars with no format writes the shortest text that reads back to the same float, with no
    // locale. So float(0.1) prints as "0.1", and stepped values stay distinct from the bound.
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    // The length comes from the end pointer to_chars returns. 64 characters is far more than any
    // float needs.
    return QString::fromLatin1(buf, r.ptr - buf);
}

// One row per range-checked key. Where repaired is 0 and ends is true the repaired value is never
// compared. The MaxMenuFileArray getter subtracts 1, so the key's range 0 to 12 maps to a stored
// setting of key+1; its default 5 appears here as 4. Rows with lo equal to hi accept only that
// single value. The StageBitMapCount setup lists twelve m.wmf files with distinct min and max, so
// the count reaches 12 before checks on the files themselves.
const Bound kBounds[] = {
    {"General", "KiloVolts", &S::KiloVolts, 1, 100, 15, "Default kilovolts out of range", false},
    {"General", "Takeoff", &S::Takeoff, 1, 90, 40, "Default TakeOff out of range", false},
    {"General", "BeamCurrent", &S::BeamCurrent, 0.1, 1000, 30, "Default Beam Current out of range", false},
    {"General", "BeamSize", &S::BeamSize, 0, 500, 2, "Default Beam Size out of range", false},
    {"General", "Magnification", &S::Magnification, 10, 10000, 400, "Default Magnification out of range", false},
    {"General", "OxideOrElemental", &S::OxideOrElemental, 1, 2, 2, "Default OxideOrElemental Mode out of range", false},
    {"General", "PeakCenterMethod", &S::PeakCenterMethod, 0, 2, 1, "Default Peak Center Method out of range", false,
     "Hardware/ROMPeakingPresent=1"},
    {"Software", "LogWindowFontSize", &S::LogWindowFontSize, 6, 32, 10, "Default LogWindowFontSize out of range", false},
    {"Software", "AcquirePositionFontSize", &S::AcquirePositionFontSize, 6, 32, 12,
     "AcquirePositionFontSize out of range", false},
    {"Software", "AcquireCountFontSize", &S::AcquireCountFontSize, 6, 32, 12, "AcquireCountFontSize out of range", false},
    {"Software", "LogWindowInterval", &S::LogWindowInterval, 0.1, 10, 0, "Log Window Timer Interval out of range", true},
    {"Software", "RealTimeInterval", &S::RealTimeInterval, 0.1, 10, 0.2, "Real Time Timer Interval out of range", false},
    {"Software", "AutomateConfirmDelay", &S::AutomateConfirmDelay, 0, 100, 10, "Automate Confirm Delay out of range",
     false},
    {"Software", "MaxMenuFileArray", Getter([](const S& s) { return s.MaxMenuFileArray - 1.0; }, false), 0, 12, 4,
     "MaxMenuFileArray out of range", false},
    {"Software", "MACTypeFlag", &S::MACTypeFlag, 1, 5, 1, "MAC Type Flag out of range", false},
    {"Software", "PositionImportExportFileType", &S::PositionImportExportFileType, 1, 2, 1,
     "Position Import Export File Type out of range", false},
    {"Software", "DeadtimeCorrectionType", &S::DeadtimeCorrectionType, 1, 2, 1, "Deadtime Correction Type out of range",
     false},
    {"Software", "AutoFocusStyle", &S::AutoFocusStyle, 1, 4, 1, "Auto Focus Style out of range", false},
    {"Software", "AutoFocusInterval", &S::AutoFocusInterval, 1, 1000, 5, "Auto Focus Interval out of range", false},
    {"Software", "BiasChangeDelay", &S::BiasChangeDelay, 0, 100, 2, "Bias Change Delay out of range", false},
    {"Software", "KilovoltChangeDelay", &S::KilovoltChangeDelay, 0, 100, 5, "Kilovolt Change Delay out of range", false},
    {"Software", "BeamCurrentChangeDelay", &S::BeamCurrentChangeDelay, 0, 100, 5,
     "Beam Current Change Delay out of range", false},
    {"Software", "BeamSizeChangeDelay", &S::BeamSizeChangeDelay, 0, 100, 5, "Beam Size Change Delay out of range", false},
    {"Software", "LogWindowBufferSize", &S::LogWindowBufferSize, 1000, 10000000, 512000,
     "Log Window Buffer Size out of range", false},
    {"Software", "CommandPacingInterval", &S::CommandPacingInterval, 0, 100, 0, "Command Pacing Interval out of range",
     false},
    {"Software", "ColumnConditionChangeDelay", &S::ColumnConditionChangeDelay, 0, 100, 10,
     "Column Condition Change Delay out of range", false},
    {"Software", "SurferOutputVersionNumber", &S::SurferOutputVersionNumber, 6, 7, 6,
     "Surfer Output Version Number out of range", false},

    {"Hardware", "InterfaceType", &S::InterfaceType, 0, 8, 0, "Interface Type out of range", true},
    {"Hardware", "NumberOfFixedSpecs", &S::NumberOfFixedSpecs, 0, 9, 0, "Number Of Fixed Spectrometers out of range",
     true},
    {"Hardware", "NumberOfTunableSpecs", &S::NumberOfTunableSpecs, 0, 6, 0,
     "Number Of Tunable Spectrometers out of range", true},
    {"Hardware", "JoyStickType", &S::JoyStickType, 0, 1, 0, "Joystick Type out of range", false},
    {"Hardware", "JoyStickXDeadBand", &S::JoyStickXDeadBand, 1, 32000, 2000, "Joystick X Axis Dead Band out of range",
     false},
    {"Hardware", "JoyStickYDeadBand", &S::JoyStickYDeadBand, 1, 32000, 2000, "Joystick Y Axis Dead Band out of range",
     false},
    {"Hardware", "JoyStickZDeadBand", &S::JoyStickZDeadBand, 1, 32000, 2000, "Joystick Z Axis Dead Band out of range",
     false},
    {"Hardware", "JoyStickXBufferSize", &S::JoyStickXBufferSize, 1, 32000, 1000,
     "Joystick X Axis Buffer Size out of range", false},
    {"Hardware", "JoyStickYBufferSize", &S::JoyStickYBufferSize, 1, 32000, 1000,
     "Joystick Y Axis Buffer Size out of range", false},
    {"Hardware", "JoyStickZBufferSize", &S::JoyStickZBufferSize, 1, 32000, 100,
     "Joystick Z Axis Buffer Size out of range", false},
    {"Hardware", "RotationMotorDirectionType", &S::RotationMotorDirectionType, 0, 1, 0,
     "Rotation Motor Direction Type out of range", false},
    {"Hardware", "SpecBacklashType", &S::SpecBacklashType, 1, 2, 1, "Spectrometer Backlash Type out of range", false},
    {"Hardware", "StageBacklashType", &S::StageBacklashType, 1, 2, 1, "Stage Backlash Type out of range", false},
    {"Hardware", "FilamentStandbyType", &S::FilamentStandbyType, 0, 1, 0, "Filament Standby Type is out of range", false},
    {"Hardware", "EDSInterfaceType", &S::EDSInterfaceType, 0, 4, 0, "EDS Interface Type is out of range", false,
     "Hardware/EDS_IPAddress=h;Hardware/EDS_ServicePort=1"},
    {"Hardware", "OperatingVoltageType", &S::OperatingVoltageType, 0, 1, 0, "Operating Voltage Type is out of range",
     false},
    {"Hardware", "OperatingVoltageTolerance", &S::OperatingVoltageTolerance, 0.0001, 0.1, 0.002,
     "Operating Voltage Tolerance out of range", false},
    {"Hardware", "BeamCurrentType", &S::BeamCurrentType, 0, 1, 0, "Beam Current Type is out of range", false},
    {"Hardware", "BeamCurrentTolerance", &S::BeamCurrentTolerance, 0.0001, 0.1, 0.02,
     "Beam Current Tolerance out of range", false},
    {"Hardware", "BeamSizeType", &S::BeamSizeType, 0, 1, 0, "Beam Size Type is out of range", false},
    {"Hardware", "MagnificationType", &S::MagnificationType, 0, 1, 0, "Magnification Type is out of range", false},
    {"Hardware", "AutoFocusType", &S::AutoFocusType, 0, 1, 0, "AutoFocus Type is out of range", false},
    {"Hardware", "ROMPeakingType", &S::ROMPeakingType, 0, 1, 0, "ROM Peaking Type is out of range", false},
    {"Hardware", "CounterTimerType", &S::CounterTimerType, -1, 1, 0, "Counter-Timer Type is out of range", true},
    {"Hardware", "CounterTimerbeamChannel", &S::CounterTimerbeamChannel, 0, 1, 0,
     "Counter-Timer Beam Channel is out of range", true},
    {"Hardware", "SX50InterfaceBoardType", &S::SX50InterfaceBoardType, 0, 2, 0,
     "SX50 Interface Board Type is out of range", true, "Hardware/InterfaceType=6"},
    {"Hardware", "SX50nPacing", &S::SX50nPacing, 1, 50, 0, "SX50 nPacing is out of range", true,
     "Hardware/InterfaceType=6"},
    {"Hardware", "ColumnConditionType", &S::ColumnConditionType, 0, 1, 0, "Column Condition Type out of range", true,
     "Hardware/ColumnConditionPresent=1"},
    {"Hardware", "ColumnConditionMethod", &S::ColumnConditionMethod, 0, 1, 0, "Column Condition Method out of range",
     true, "Hardware/ColumnConditionPresent=1"},
    {"Hardware", "ScanRotation", &S::ScanRotation, 0, 360, 0, "Scan Rotation out of range", false},
    {"Hardware", "DetectorSlitSizeType", &S::DetectorSlitSizeType, 0, 0, 0, "Detector Slit Size Type out of range", true,
     "Hardware/DetectorSlitSizePresent=1"},
    {"Hardware", "DetectorSlitPositionType", &S::DetectorSlitPositionType, 0, 0, 0,
     "Detector Slit Position Type out of range", true, "Hardware/DetectorSlitPositionPresent=1"},
    {"Hardware", "DetectorModeType", &S::DetectorModeType, 0, 0, 0, "Detector Mode Type out of range", true,
     "Hardware/DetectorModePresent=1"},
    {"Hardware", "EdaxStageType", &S::EdaxStageType, 0, 0, 0, "Edax Stage Type out of range", true,
     "Hardware/EdaxStagePresent=1"},
    {"Hardware", "TiltRotationType", &S::TiltRotationType, 0, 0, 0, "Tilt Rotation Type out of range", true,
     "Hardware/TiltRotationPresent=1"},

    {"Image", "ImageInterfaceType", &S::ImageInterfaceType, 0, 3, 0, "Image Interface Type is out of range", false},
    {"Image", "ImageInterfaceImageIxIy", &S::ImageInterfaceImageIxIy, 0.5, 10, 1,
     "Image Interface Image Ix/Iy out of range", false},
    {"Image", "ImageInterfaceCalKeV", &S::ImageInterfaceCalKeV, 5, 50, 15, "Image Interface Cal KeV out of range", false},
    {"Image", "ImageInterfaceCalMag", &S::ImageInterfaceCalMag, 10, 10000, 400, "Image Interface Cal Mag out of range",
     false},
    {"Image", "ImageInterfaceCalXMicrons", &S::ImageInterfaceCalXMicrons, 10, 10000, 300,
     "Image Interface Cal X Microns out of range", false},
    {"Image", "ImageInterfaceCalYMicrons", &S::ImageInterfaceCalYMicrons, 10, 10000, 200,
     "Image Interface Cal Y Microns out of range", false},
    {"Image", "ImageInterfaceBaseAddress", &S::ImageInterfaceBaseAddress, 512, 1024, 576,
     "Image Interface Base Address is out of range", false},

    {"Faraday", "FaradayCupType", &S::FaradayCupType, 0, 1, 0, "Faraday Cup Type is out of range", false},
    {"Faraday", "FaradayCountTime", &S::FaradayCountTime, 0.1, 1000, 1, "Faraday Count Time out of range", false},
    {"Faraday", "FaradayWaitInTime", &S::FaradayWaitInTime, 0, 100, 0.5, "Faraday Wait In Time out of range", false},
    {"Faraday", "FaradayWaitOutTime", &S::FaradayWaitOutTime, 0, 100, 0.5, "Faraday Wait Out Time out of range", false},
    {"Faraday", "AbsorbedCurrentType", &S::AbsorbedCurrentType, 0, 1, 0, "Absorbed Current Type is out of range", false},
    {"Faraday", "MinimumFaradayCounts", &S::MinimumFaradayCounts, 0.001, 1000, 0.1,
     "Minimum Faraday Counts out of range", false},
    {"Faraday", "FaradayCountsToCurrentFactor", &S::FaradayCountsToCurrentFactor, 1, 100000, 1,
     "Faraday Counts To Current Factor out of range", false},
    {"Faraday", "FaradayBeamCurrentSafeThreshold", &S::FaradayBeamCurrentSafeThreshold, 1, 10000, 500,
     "Faraday Beam Current Safe Threshold out of range", false},
    {"Faraday", "FaradayStagePositionsT", stagePosition(5), 0, 90, 0,
     "Faraday Cup T (tilt) Stage Position out of range", true},
    {"Faraday", "FaradayStagePositionsR", stagePosition(6), 0, 360, 0,
     "Faraday Cup R (rotation) Stage Position out of range", true},

    {"Counting", "OnPeakCountTime", &S::OnPeakCountTime, 0.01, 1000, 10, "Default On Peak Count Time out of range", false},
    {"Counting", "OffPeakCountTime", &S::OffPeakCountTime, 0.01, 1000, 5, "Default Off Peak Count Time out of range",
     false},
    {"Counting", "PeakingCountTime", &S::PeakingCountTime, 0.01, 1000, 8, "Default Peaking Count Time out of range",
     false},
    {"Counting", "WavescanCountTime", &S::WavescanCountTime, 0.01, 1000, 6, "Default Wavescan Count Time out of range",
     false},
    {"Counting", "QuickscanCountTime", &S::QuickscanCountTime, 0.01, 1000, 0.5,
     "Default Quickscan Count Time out of range", false},

    {"PHA", "PHAHardwareType", &S::PHAHardwareType, 0, 1, 0, "PHA Hardware Type is out of range", false},
    {"PHA", "PHAHardwareNumberofBoards", &S::PHAHardwareNumberofBoards, 1, 8, 0,
     "PHA Hardware Number of Boards is out of range", true,
     "Hardware/InterfaceType=1;PHA/PHAHardwarePresent=1;PHA/PHAHardwareNumberofChannels=8"},
    {"PHA", "PHAGainBiasType", &S::PHAGainBiasType, 0, 1, 0, "PHA Gain/Bias Type is out of range", false},
    {"PHA", "PHAGainBiasNumberofBoards", &S::PHAGainBiasNumberofBoards, 1, 8, 0,
     "PHA Gain/Bias Number of Boards is out of range", true,
     "Hardware/InterfaceType=1;PHA/PHAGainBiasPresent=1;PHA/PHAGainBiasNumberofChannels=16"},
    {"PHA", "PHAInteDiffType", &S::PHAInteDiffType, 0, 1, 0, "PHA InteDiff Type is out of range", false},
    {"PHA", "PHAInteDiffNumberofBoards", &S::PHAInteDiffNumberofBoards, 1, 8, 0,
     "PHA InteDiff Number of Boards is out of range", true,
     "Hardware/InterfaceType=1;PHA/PHAInteDiffPresent=1;PHA/PHAInteDiffNumberofChannels=8"},
    {"PHA", "PHADeadtimeType", &S::PHADeadtimeType, 0, 1, 0, "PHA Deadtime Type is out of range", false},
    {"PHA", "PHADeadtimeNumberofBoards", &S::PHADeadtimeNumberofBoards, 1, 8, 0,
     "PHA Deadtime Number of Boards is out of range", true,
     "Hardware/InterfaceType=1;PHA/PHADeadtimePresent=1;PHA/PHADeadtimeNumberofChannels=8"},
    {"PHA", "PHACountTime", &S::PHACountTime, 0.1, 1000, 0.5, "Default PHA Count Time out of range", false},
    {"PHA", "PHAIntervals", &S::PHAIntervals, 5, 500, 20, "PHA Intervals is out of range (must be between 5 and 500)",
     false},

    {"Plot", "MinimumKLMDisplay", &S::MinimumKLMDisplay, 0.01, 10, 0.5, "Default Minimum KLM Display is out of range",
     false},
    {"Plot", "GraphType", &S::GraphType, 0, 3, 1, "Default Graph Type is out of range", false},

    {"Standards", "IncrementXForAdditionalPoints", &S::IncrementXForAdditionalPoints, -100, 100, 0,
     "Increment X For Additional Points is out of range", false},
    {"Standards", "IncrementYForReStandardizations", &S::IncrementYForReStandardizations, -100, 100, 0,
     "Increment Y For Re-Standardizations is out of range", false},
    {"Standards", "StandardPointsToAcquire", &S::StandardPointsToAcquire, 0, 50, 5,
     "Standard Points To Acquire is out of range", false},
    {"Standards", "StageBitMapCount", &S::StageBitMapCount, 0, 12, 0, "Stage Bit Map Count is out of range", false,
     "Standards/StageBitMapFile=m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf,m.wmf;"
     "Standards/StageBitMapXmin=0,0,0,0,0,0,0,0,0,0,0,0;Standards/StageBitMapXmax=1,1,1,1,1,1,1,1,1,1,1,1;"
     "Standards/StageBitMapYmin=0,0,0,0,0,0,0,0,0,0,0,0;Standards/StageBitMapYmax=1,1,1,1,1,1,1,1,1,1,1,1"},

    {"Serial", "Port", &S::Port, 1, 4, 1, "Serial Port is out of range", false},
    {"Serial", "HandShaking", &S::HandShaking, 0, 3, 1, "Serial HandShaking is out of range", false},
    {"Serial", "Baud", &S::Baud, 110, 19200, 9600, "Serial Baud is out of range", false},
    {"Serial", "DataBits", &S::DataBits, 4, 8, 8, "Serial DataBits is out of range", false},
    {"Serial", "StopBits", &S::StopBits, 1, 2, 1, "Serial StopBits is out of range", false},
};

// For every row, both bounds must be read back without a message, and one step past each bound
// must give the row's single message, with its repair or an end.
TEST_F(InitIni, EachBoundIsAcceptedAndTheFirstValuePastItIsRefused)
{
    // Gives the StageBitMapCount setup its twelve m.wmf references, which must exist in the
    // program directory.
    dir.write("m.wmf", "metafile");
    for (const Bound& b : kBounds) {
        const QString setup = QString::fromLatin1(b.setup);
        // The key's entry without its value, e.g. "General/KiloVolts=". The value is appended per
        // case.
        const QString entry = QStringLiteral("%1/%2=").arg(QLatin1String(b.section), QLatin1String(b.key));
        // Names the key in any failure inside this loop, since one row's cases cannot otherwise be
        // told apart in the output.
        SCOPED_TRACE(b.key);

        // Both bounds are inclusive and must pass silently.
        for (const double accepted : {b.lo, b.hi}) {
            // Settings are reset so a value left from the previous row or case cannot stand in for
            // one this run should read.
            t.app.ini = Settings{};
            const QString value = numberText(accepted, b.setting.real, 0);
            // With no setup, the text starts with ";". That empty piece is skipped by iniFrom, so
            // only the key is written.
            EXPECT_FALSE(runWith(setup + u';' + entry + value)) << value.toStdString();
            EXPECT_TRUE(t.ui.messages.empty()) << value.toStdString() << ": " << texts().join('\n').toStdString();
            // A real is compared after rounding to float, as it is stored. For example, lo=0.1 is
            // checked against 0.100000001490116.
            EXPECT_EQ(b.setting.get(s), b.setting.real ? double(float(accepted)) : accepted);
        }
        // -1 steps below lo and +1 steps above hi, so each row yields exactly two refused values.
        for (const int direction : {-1, +1}) {
            t.app.ini = Settings{};
            const QString value = numberText(direction < 0 ? b.lo : b.hi, b.setting.real, direction);
            const bool ended = runWith(setup + u';' + entry + value);
            // Whether the program ends must match the row. A refused value either ends the run or
            // is repaired, with one message in both cases.
            EXPECT_EQ(ended, b.ends) << value.toStdString();
            ASSERT_EQ(t.ui.messages.size(), 1u) << value.toStdString() << ": " << texts().join('\n').toStdString();
            EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
            EXPECT_EQ(t.ui.messages[0].title, "InitINI");
            // Every table message is shown as the row's text followed by " in " and the INI file
            // path.
            EXPECT_EQ(t.ui.messages[0].text, QLatin1String(b.message) + " in " + ini());
            // The repaired value is checked only when reading went on, because an end leaves the
            // setting unrepaired.
            if (!b.ends)
                EXPECT_EQ(b.setting.get(s), b.setting.real ? double(float(b.repaired)) : b.repaired)
                    << value.toStdString();
        }
    }
}

// ---- Every other rule, and every message of the tables ----

struct RuleCase {
    // A whole INI content as entries, which may use {pp}. The single message it must produce and
    // whether the run ends.
    const char* entries;
    const char* message;  // {ini} and {pp} filled in
    bool ends;
    // Most messages carry the InitINI title. One case expects the title of the routine that parses
    // real lists.
    const char* title = "InitINI";
};

// Checks beyond plain ranges: counts together, blank or too-long texts, allowed words, and stage
// bit map files with their limits. Quoted blanks ("   ") count as blank. In "a.wmf, b.wmf" the
// space after the comma stays in the second name, so its message shows two spaces before "b.wmf".
const RuleCase kRules[] = {
    {"Hardware/NumberOfStageMotors=1", "Number Of Stage Motors out of range in {ini}", true},
    {"Hardware/NumberOfStageMotors=5", "Number Of Stage Motors out of range in {ini}", true},
    {"Hardware/NumberOfFixedSpecs=5;Hardware/NumberOfTunableSpecs=5", "Too many total spectrometers defined in {ini}",
     true},
    {"Hardware/EDSInterfaceType=2;Hardware/EDS_ServicePort=5001", "EDS IP address (TCP/IP interface) is blank in {ini}",
     true},
    {"Hardware/EDSInterfaceType=2;Hardware/EDS_IPAddress=10.0.0.1;Hardware/EDS_ServicePort=\"   \"",
     "EDS IP service port (TCP/IP interface) is blank in {ini}", true},
    {"Hardware/InterfaceType=2", "WDS IP address (TCP/IP interface) is blank in {ini}", true},
    {"Hardware/InterfaceType=2;Hardware/WDS_IPAddress=10.0.0.2",
     "WDS IP service port (TCP/IP interface) is blank in {ini}", true},
    {"Hardware/InterfaceType=7", "Rlogin IP address (Rlogin interface) is blank in {ini}", true},
    {"Hardware/InterfaceType=7;Hardware/Rlogin_IPAddress=10.0.0.3",
     "Rlogin IP Login (Rlogin interface) is blank in {ini}", true},
    {"General/PeakCenterMethod=2",
     "ROM Peaking was specified as the default peak center method, however ROM Peaking is not available in {ini}",
     false},
    {"Hardware/CounterTimerDeviceName=", "Counter-Timer device name is empty or too long in {ini}", true},
    {"Hardware/CounterTimerDeviceName=" "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "Counter-Timer device name is empty or too long in {ini}", true},
    {"Hardware/SX50SEMDeviceName=" "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "SX50 SEM device name is too long in {ini}", true},
    {"Hardware/SX50WDSDeviceName=" "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "SX50 WDS device name is too long in {ini}", true},
    {"Hardware/ColumnConditionPresent=1;Hardware/ColumnConditionString="
     "sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss",
     "Column Condition String is too long in {ini}", true},
    {"Hardware/Jeol8900PreAcquireString=sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss",
     "Jeol 8900 Pre Acquire String is too long in {ini}", true},
    {"Hardware/Jeol8900PostAcquireString=sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss",
     "Jeol 8900 Post Acquire String is too long in {ini}", true},
    {"Image/ImageInterfaceNameChan1=sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss",
     "Image Interface Name Chan1 string is too long in {ini}", true},
    {"Image/ImageInterfaceNameChan2=sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss",
     "Image Interface Name Chan2 string is too long in {ini}", true},
    {"Image/ImageInterfaceADRange=bipolar10", "Image Interface A/D Range String is not unipolar5 or bipolar5 in {ini}",
     true},
    {"Image/ImageInterfaceProgrammableGain1=3", "Image Interface Programmable Gain1 is out of range in {ini}", false},
    {"Image/ImageInterfaceProgrammableGain2=16", "Image Interface Programmable Gain2 is out of range in {ini}", false},
    {"Hardware/InterfaceType=1;PHA/PHAHardwareDeviceName="
     "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "PHA Hardware device name is too long in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHAGainBiasDeviceName="
     "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "PHA Gain/Bias device name is too long in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHAInteDiffDeviceName="
     "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "PHA InteDiff device name is too long in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHADeadtimeDeviceName="
     "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccc",
     "PHA Deadtime device name is too long in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHAHardwarePresent=1;PHA/PHAHardwareNumberofBoards=2;"
     "PHA/PHAHardwareNumberofChannels=12",
     "PHA Hardware Number of Channels is out of range (must be 8 or 16) in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHAGainBiasPresent=1;PHA/PHAGainBiasNumberofBoards=2;"
     "PHA/PHAGainBiasNumberofChannels=0",
     "PHA Gain/Bias Number of Channels is out of range (must be 8 or 16) in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHAInteDiffPresent=1;PHA/PHAInteDiffNumberofBoards=2",
     "PHA InteDiff Number of Channels is out of range (must be 8 or 16) in {ini}", true},
    {"Hardware/InterfaceType=1;PHA/PHADeadtimePresent=1;PHA/PHADeadtimeNumberofBoards=2;"
     "PHA/PHADeadtimeNumberofChannels=9",
     "PHA Deadtime Number of Channels is out of range (must be 8 or 16) in {ini}", true},
    {"Standards/StageBitMapCount=1", "Stage Bit Map File string is empty in {ini}", true},
    {"Standards/StageBitMapCount=1;Standards/StageBitMapFile=\"  \"", "Stage Bit Map File string is empty in {ini}",
     true},
    {"Standards/StageBitMapCount=1;Standards/StageBitMapFile=a.bmp",
     "Stage Bit Map File a.bmp in {ini} is not a Windows MetaFile (.WMF)", true},
    {"Standards/StageBitMapCount=1;Standards/StageBitMapFile=C:\\maps\\a.wmf",
     "Stage Bit Map File string C:\\maps\\a.wmf in {ini}, specifies a full path. Please move the file to the {pp} "
     "directory and edit the INI entry so that only the actual file name is specified.",
     true},
    {"Standards/StageBitMapCount=1;Standards/StageBitMapFile=missing.wmf",
     "Stage Bit Map File missing.wmf in {ini} was not found", true},
    {"Standards/StageBitMapCount=2;Standards/StageBitMapFile=a.wmf, b.wmf",
     "Stage Bit Map File  b.wmf in {ini} was not found", true},
    {"Standards/StageBitMapCount=1;Standards/StageBitMapFile=a.wmf",
     "Stage Bit Map  1 X or Y min and max values are equal for a.wmf in {ini}", true},
    {"Standards/StageBitMapCount=2;Standards/StageBitMapFile=a.wmf,b.WMF;Standards/StageBitMapXmin=0,0;"
     "Standards/StageBitMapXmax=10,10;Standards/StageBitMapYmin=0,5;Standards/StageBitMapYmax=10,5.0",
     "Stage Bit Map  2 X or Y min and max values are equal for b.WMF in {ini}", true},
    {"Standards/StageBitMapCount=1;Standards/StageBitMapFile=a.wmf;Standards/StageBitMapYmin=", "Empty string", true,
     "InitParseStringToReal"},
    {"Serial/Parity=n", "Serial Parity out of range in {ini}", false},
    {"Serial/Parity=", "Serial Parity out of range in {ini}", false},
    {"Hardware/InterfaceType=4", "TRACOR interface requires no serial port handshaking in {ini}", true},
    {"Hardware/InterfaceType=4;Serial/HandShaking=2", "TRACOR interface requires no serial port handshaking in {ini}",
     true},
    {"Software/UserDataDirectory={pp}Nowhere", "User Data Directory {pp}Nowhere is invalid in {ini}", true},
    {"Software/UserDataDirectory={pp}Nowhere/", "User Data Directory {pp}Nowhere is invalid in {ini}", true},
    {"Software/RunLengthLimitHours=0", "Run Length Limit Hours out of range (must be a positive number) in {ini}",
     false},
    {"Software/RunLengthLimitHours=-2", "Run Length Limit Hours out of range (must be a positive number) in {ini}",
     false},
    {"Software/RunLengthLimitHours=soon", "Run Length Limit Hours out of range (must be a positive number) in {ini}",
     false},
};

// Each rule must yield exactly one Warning with its expected title and text, and must end or
// continue as the row says.
TEST_F(InitIni, EveryRuleShowsItsMessageAndRepairsOrEnds)
{
    // Files the bit map rules refer to. The row naming b.WMF expects the equal-limits message
    // rather than "not found", so that name must be found from the file written as b.wmf.
    dir.write("a.wmf", "metafile");
    dir.write("b.wmf", "metafile");
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(c.entries);
        t.app.ini = Settings{};
        // Settings were reset above, and placeholders are filled in the entries as well as in the
        // message.
        const bool ended = runWith(expand(c.entries));
        EXPECT_EQ(ended, c.ends);
        // Exactly one message means that reading, after a repair, passed every later key without a
        // further message.
        ASSERT_EQ(t.ui.messages.size(), 1u) << texts().join('\n').toStdString();
        EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
        EXPECT_EQ(t.ui.messages[0].title, QLatin1String(c.title));
        EXPECT_EQ(t.ui.messages[0].text, expand(c.message));
    }
}

// Every key-table entry that has a message must be reached by some row above. This stops a new
// table message from going untested.
TEST_F(InitIni, EveryMessageOfTheKeyTablesIsProducedBySomeBadValue)
{
    QSet<QString> produced;
    // Messages are collected in the same "<message> in <ini>" form the key table is compared in
    // below.
    for (const Bound& b : kBounds)
        produced << QLatin1String(b.message) + " in " + ini();
    for (const RuleCase& c : kRules)
        produced << expand(c.message);
    // The two tables above run every one of these messages.
    for (const ini::Section& section : ini::sections())
        for (const ini::Key& k : section.keys)
            if (k.message)
                EXPECT_TRUE(produced.contains(QLatin1String(k.message) + " in " + ini()))
                    << section.name << "/" << k.name << ": " << k.message;
}

// A missing key gives 24 hours. Any positive value, even 0.01, is kept. Zero and negatives are
// repaired to 24 without ending the run.
TEST_F(InitIni, RunLengthLimitHoursIsReadOrRepairedToADay)
{
    // Each case pairs entries with the hours expected afterwards.
    const std::pair<const char*, float> cases[] = {
        {"", 24.0f}, {"Software/RunLengthLimitHours=12.5", 12.5f}, {"Software/RunLengthLimitHours=0.01", 0.01f},
        {"Software/RunLengthLimitHours=0", 24.0f}, {"Software/RunLengthLimitHours=-2", 24.0f}};
    for (const auto& [entries, hours] : cases) {
        SCOPED_TRACE(entries);
        t.app.ini = Settings{};
        EXPECT_FALSE(runWith(QString::fromLatin1(entries)));
        EXPECT_EQ(s.RunLengthLimitHours, hours);
    }
}

TEST_F(InitIni, RepairedValuesTakeTheirDefaultAndReadingGoesOn)
{
    // Only four of these values are out of range. BeamSizeType=1, PHAInteDiffType=1, Gain1=8 and
    // Parity=E are valid and must be kept.
    ASSERT_FALSE(runWith("Hardware/BeamSizeType=1;Hardware/MagnificationType=3;PHA/PHAInteDiffType=1;"
                         "PHA/PHADeadtimeType=2;Image/ImageInterfaceProgrammableGain1=8;Serial/Parity=E;"
                         "Serial/StopBits=0;Standards/IncrementXForAdditionalPoints=-101"));
    // The messages follow InitINI's own key order, not file order. The Standards message comes
    // before the Serial one, although iniFrom writes [Serial] first.
    EXPECT_EQ(texts(), (QStringList{"Magnification Type is out of range in " + ini(),
                                    "PHA Deadtime Type is out of range in " + ini(),
                                    "Increment X For Additional Points is out of range in " + ini(),
                                    "Serial StopBits is out of range in " + ini()}));
    EXPECT_EQ(s.BeamSizeType, 1);
    // Refused values take the key's default and reading continues to the next key.
    EXPECT_EQ(s.MagnificationType, 0);
    EXPECT_EQ(s.PHAInteDiffType, 1);
    EXPECT_EQ(s.PHADeadtimeType, 0);
    EXPECT_EQ(s.ImageInterfaceProgrammableGain1, 8);
    EXPECT_EQ(s.IncrementXForAdditionalPoints, 0);
    EXPECT_EQ(s.Parity, "E");
    EXPECT_EQ(s.StopBits, 1);
}

TEST_F(InitIni, EndingStopsAllFurtherReading)
{
    // LogWindowInterval=11 is past its bound and ends the program. The two later keys must then
    // never be read.
    EXPECT_TRUE(runWith("Software/LogWindowInterval=11;Software/MACTypeFlag=3;Serial/Port=3"));
    EXPECT_EQ(t.ui.messages.size(), 1u);
    // 0 is the fresh Settings value. Their defaults would be non-zero had they been read.
    EXPECT_EQ(s.MACTypeFlag, 0);
    EXPECT_EQ(s.Port, 0);
}

// ---- Empty values at the first run and at a later one ----

TEST_F(InitIni, EmptyValuesKeepThePreviousRunsValue)
{
    // first and second are two runs on the same Settings. setting turns the checked value into
    // text, and each run's expected value and message count follow.
    struct Case {
        const char* first;
        const char* second;
        std::function<QString(const Settings&)> setting;
        const char* afterFirst;
        int warningsFirst;
        const char* afterSecond;
        int warningsSecond;
    };
    // QString::number prints a float without trailing zeros, so 15.0f compares as "15".
    const auto kv = [](const S& s) { return QString::number(s.KiloVolts); };
    const auto label = [](const S& s) { return s.CustomLabel1; };
    // KiloVolts empty at the first run reads as 0 and is repaired to 15 with one message. An empty
    // value at the second run keeps 15 silently. A missing key brings the default back even after
    // 20. For RotationMotorIndexNumber, a value not above 0 leaves the setting as it was, so 0 at
    // the first run leaves the fresh Settings value 0.
    const Case cases[] = {
        // A real: empty keeps 0 at first, which the range refuses.
        {"General/KiloVolts=", "General/KiloVolts=", kv, "15", 1, "15", 0},
        {"General/KiloVolts=20", "General/KiloVolts=", kv, "20", 0, "20", 0},
        {"General/KiloVolts=20", "", kv, "20", 0, "15", 0},
        // A text: the default applies only when the key is missing.
        {"General/CustomLabel1=", "General/CustomLabel1=", label, "", 0, "", 0},
        {"", "General/CustomLabel1=", label, "Department", 0, "Department", 0},
        {"General/CustomLabel1=Dept", "General/CustomLabel1=", label, "Dept", 0, "Dept", 0},
        // An integer: empty is the default every time.
        {"General/OxideOrElemental=1", "General/OxideOrElemental=",
         [](const S& s) { return QString::number(s.OxideOrElemental); }, "1", 0, "2", 0},
        // Checked texts.
        {"Serial/Parity=", "Serial/Parity=", [](const S& s) { return s.Parity; }, "N", 1, "N", 0},
        {"Hardware/CounterTimerDeviceName=A,B", "Hardware/CounterTimerDeviceName=",
         [](const S& s) { return s.CounterTimerDeviceNames[1] + s.CounterTimerDeviceNames[2]; }, "AB", 0, "AB", 0},
        {"Faraday/FaradayStagePositionsX=-50", "Faraday/FaradayStagePositionsX=",
         [](const S& s) { return QString::number(s.FaradayStagePositions[1]); }, "-50", 0, "-50", 0},
        {"Standards/STDPOS5=text", "Standards/STDPOS5=",
         [](const S& s) { return s.StandardPositionStrings[5] + u'|' + s.StandardPositionStrings[4]; }, "text|", 0,
         "text|", 0},
        // Taken only when above 0.
        {"", "Hardware/RotationMotorIndexNumber=-3",
         [](const S& s) { return QString::number(s.RotationMotorIndexNumber); }, "4", 0, "4", 0},
        {"Hardware/RotationMotorIndexNumber=0", "Hardware/RotationMotorIndexNumber=6",
         [](const S& s) { return QString::number(s.RotationMotorIndexNumber); }, "0", 0, "6", 0},
    };
    // Settings are reset only before the first run of a case, so the second run starts from what
    // the first left.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        t.app.ini = Settings{};
        EXPECT_FALSE(runWith(QString::fromLatin1(c.first)));
        EXPECT_EQ(c.setting(s), QString::fromLatin1(c.afterFirst));
        EXPECT_EQ(int(t.ui.messages.size()), c.warningsFirst) << texts().join('\n').toStdString();
        EXPECT_FALSE(runWith(QString::fromLatin1(c.second)));
        EXPECT_EQ(c.setting(s), QString::fromLatin1(c.afterSecond));
        EXPECT_EQ(int(t.ui.messages.size()), c.warningsSecond) << texts().join('\n').toStdString();
    }
}

TEST_F(InitIni, CounterTimerDeviceNameEmptyAtFirstRunEnds)
{
    // With a fresh Settings there is no earlier name to keep, so an empty device name at the first
    // run ends the program.
    EXPECT_TRUE(runWith("Hardware/CounterTimerDeviceName="));
}

TEST_F(InitIni, NamesAreFoundWhateverTheirCase)
{
    // Written directly so section and key names can differ from the table only in case. All three
    // are found.
    dir.write("MARLIX.INI", "[general]\r\nkilovolts=20\r\n[HARDWARE]\r\nNUMBEROFTUNABLESPECS=3\r\n"
                            "[sErIaL]\r\nparity=O\r\n");
    ASSERT_FALSE(run());
    EXPECT_TRUE(t.ui.messages.empty());
    EXPECT_EQ(s.KiloVolts, 20.0f);
    EXPECT_EQ(s.NumberOfTunableSpecs, 3);
    EXPECT_EQ(s.Parity, "O");
}

// ---- Overflow faults ----

TEST_F(InitIni, ValuesTooLargeForTheirKindAreOverflowFaults)
{
    struct Case {
        const char* entries;
        const char* key;
    };
    // Each value exceeds what its setting can hold: past 16 bits for LogWindowFontSize,
    // JoyStickXPolarity, RotationMotorIndexNumber, the board count and Baud (38400 > 32767), and
    // past the float range for the two reals.
    const Case cases[] = {
        {"Software/LogWindowFontSize=40000", "LogWindowFontSize"},
        {"Software/LogWindowFontSize=-32769", "LogWindowFontSize"},
        {"Hardware/JoyStickXPolarity=70000", "JoyStickXPolarity"},
        {"Hardware/RotationMotorIndexNumber=99999", "RotationMotorIndexNumber"},
        {"Hardware/InterfaceType=1;PHA/PHAHardwareNumberofBoards=40000", "PHAHardwareNumberofBoards"},
        {"Serial/Baud=38400", "Baud"},
        {"General/KiloVolts=1e39", "KiloVolts"},
        {"Faraday/FaradayStagePositionsX=-4e38", "FaradayStagePositionsX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        t.app.ini = Settings{};
        // StopBits is the last key of all: it shows whether reading went on.
        EXPECT_FALSE(runWith(QString::fromLatin1(c.entries) + ";Serial/StopBits=2"));
        EXPECT_TRUE(app.state.ErrorFlag);
        ASSERT_EQ(t.ui.messages.size(), 1u);
        EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
        EXPECT_EQ(t.ui.messages[0].title, "InitINI");
        const QString text = t.ui.messages[0].text;
        EXPECT_TRUE(text.startsWith("Overflow")) << text.toStdString();
        // The overflow text names its key and the INI path, not a fixed table message.
        EXPECT_TRUE(text.contains(QLatin1String(c.key))) << text.toStdString();
        EXPECT_TRUE(text.contains(ini())) << text.toStdString();
        // StopBits still holds the fresh 0, which shows that reading stopped at the overflow.
        EXPECT_EQ(s.StopBits, 0);
    }
}

// LogWindowBufferSize accepts up to 10000000, so any value past 32 bits counts as out of range and
// is repaired, not reported as overflow.
TEST_F(InitIni, LongsPastThirtyTwoBitsAreOutOfRangeAndRepaired)
{
    // 4294968296 is 2^32 + 1000. Wrapped to 32 bits it would read as 1000, which is in range, so
    // it shows that the value is not wrapped.
    for (const char* value : {"2147483648", "99999999999", "-2147483649", "-99999999999",
                              "99999999999999999999999999", "4294968296"}) {
        SCOPED_TRACE(value);
        t.app.ini = Settings{};
        // StopBits is the last key of all: it shows that reading went on.
        EXPECT_FALSE(runWith(QStringLiteral("Software/LogWindowBufferSize=%1;Serial/StopBits=2").arg(value)));
        // No overflow here: ErrorFlag stays false, and the run continues to StopBits=2.
        EXPECT_FALSE(app.state.ErrorFlag);
        ASSERT_EQ(t.ui.messages.size(), 1u) << texts().join('\n').toStdString();
        EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
        EXPECT_EQ(t.ui.messages[0].title, "InitINI");
        EXPECT_EQ(t.ui.messages[0].text, "Log Window Buffer Size out of range in " + ini());
        EXPECT_EQ(s.LogWindowBufferSize, 512000);
        EXPECT_EQ(s.StopBits, 2);
    }
}

TEST_F(InitIni, LargeValuesThatFitAreNoFault)
{
    // 70000 fits DebugMode and -32768 fits the 16-bit polarity. 32767 fits JoyStickXDeadBand but
    // is past its range of 32000, so it gives the only message. 10000000 is the buffer size's
    // upper bound.
    ASSERT_FALSE(runWith("General/DebugMode=70000;Hardware/JoyStickXPolarity=5;Hardware/JoyStickYPolarity=-32768;"
                         "Hardware/JoyStickXDeadBand=32767;Software/LogWindowBufferSize=10000000"));
    EXPECT_EQ(texts(), QStringList{"Joystick X Axis Dead Band out of range in " + ini()});
    EXPECT_TRUE(s.DebugMode);
    EXPECT_TRUE(s.JoyStickXPolarity);
    EXPECT_TRUE(s.JoyStickYPolarity);
    EXPECT_EQ(s.LogWindowBufferSize, 10000000);
}

TEST_F(InitIni, BooleansAreTrueForAnyNonZeroInteger)
{
    // Only a leading integer counts: "1x" reads as 1 and "0.9" as 0. Text with no digits and an
    // empty value read as false.
    const std::pair<const char*, bool> cases[] = {
        {"2", true}, {"-1", true}, {"abc", false}, {"0", false}, {"", false}, {"1x", true}, {"0.9", false}};
    for (const auto& [value, expected] : cases) {
        // Settings are not reset here, because each case writes DebugMode itself.
        EXPECT_FALSE(runWith(QStringLiteral("General/DebugMode=") + value));
        EXPECT_EQ(s.DebugMode, expected) << value;
    }
}

// ---- Keys read or tested only under a condition ----

TEST_F(InitIni, ConditionalKeysAreSkippedOrRead)
{
    // The run must end or not as given. holds, when set, checks which keys were read or skipped.
    // Cases that end leave it null.
    struct Case {
        const char* entries;
        bool ends;
        std::function<bool(const Settings&)> holds;
    };
    // WDS keys are read only for interface 2, and EDS keys are not read for EDS type 1. The Rlogin
    // password is optional but the login is not. Present flags set to 0 leave their type keys
    // unread at 0. SX50 values are checked only for interface 6. PHA keys are read only for
    // interface 1, and with the hardware flag at 0 an out-of-range channel count is kept unchecked
    // and the device name takes its default.
    const Case cases[] = {
        {"Hardware/WDS_IPAddress=", false, [](const S& s) { return s.WDS_IPAddress.isEmpty(); }},
        {"Hardware/InterfaceType=2;Hardware/WDS_IPAddress=a;Hardware/WDS_ServicePort=1", false,
         [](const S& s) { return s.WDS_IPAddress == "a" && s.WDS_ServicePort == "1"; }},
        {"Hardware/InterfaceType=0;Hardware/WDS_IPAddress=a", false, [](const S& s) { return s.WDS_IPAddress.isEmpty(); }},
        {"Hardware/EDSInterfaceType=1;Hardware/EDS_IPAddress=a", false,
         [](const S& s) { return s.EDS_IPAddress.isEmpty(); }},
        {"Hardware/InterfaceType=7;Hardware/Rlogin_IPAddress=h;Hardware/Rlogin_Login=probe", false,
         [](const S& s) { return s.Rlogin_Login == "probe" && s.Rlogin_Password.isEmpty(); }},
        {"Hardware/InterfaceType=7;Hardware/Rlogin_IPAddress=h;Hardware/Rlogin_Password=pw", true, nullptr},
        {"Hardware/ColumnConditionPresent=0;Hardware/ColumnConditionType=5", false,
         [](const S& s) { return s.ColumnConditionType == 0; }},
        {"Hardware/ColumnConditionPresent=1;Hardware/ColumnConditionType=1;Hardware/ColumnConditionMethod=1;"
         "Hardware/ColumnConditionString=hv20",
         false,
         [](const S& s) {
             // Present=1 makes all three column condition keys read, so each file value must
             // appear.
             return s.ColumnConditionType == 1 && s.ColumnConditionMethod == 1 && s.ColumnConditionString == "hv20";
         }},
        {"Hardware/DetectorModePresent=0;Hardware/DetectorModeType=1", false,
         [](const S& s) { return s.DetectorModeType == 0; }},
        {"Hardware/DetectorModePresent=1;Hardware/DetectorModeType=1", true, nullptr},
        {"Hardware/EdaxStagePresent=0;Hardware/EdaxStageType=1", false, [](const S& s) { return s.EdaxStageType == 0; }},
        {"Hardware/SX50nPacing=0;Hardware/SX50InterfaceBoardType=9", false,
         [](const S& s) { return s.SX50nPacing == 0 && s.SX50InterfaceBoardType == 9; }},
        {"Hardware/InterfaceType=6;Hardware/SX50nPacing=0", true, nullptr},
        {"Hardware/InterfaceType=1;PHA/PHAHardwarePresent=1;PHA/PHAHardwareNumberofBoards=8;"
         "PHA/PHAHardwareNumberofChannels=16;PHA/PHAHardwareDeviceName=Dev7",
         false,
         [](const S& s) {
             // The largest board and channel values together with a named device must pass without
             // a message.
             return s.PHAHardwareNumberofBoards == 8 && s.PHAHardwareNumberofChannels == 16 &&
                    s.PHAHardwareDeviceName == "Dev7";
         }},
        {"Hardware/InterfaceType=1;PHA/PHAHardwarePresent=0;PHA/PHAHardwareNumberofChannels=12", false,
         [](const S& s) { return s.PHAHardwareNumberofChannels == 12 && s.PHAHardwareDeviceName == "IOMapper1"; }},
        {"Hardware/InterfaceType=0;PHA/PHAHardwarePresent=1;PHA/PHAHardwareNumberofChannels=12", false,
         [](const S& s) { return s.PHAHardwareNumberofChannels == 0 && s.PHAHardwareDeviceName.isEmpty(); }},
        {"Standards/StageBitMapCount=0;Standards/StageBitMapFile=a.bmp;Standards/StageBitMapXmin=", false,
         [](const S& s) { return s.StageBitMapFiles[1].isEmpty(); }},
        {"Hardware/InterfaceType=4;Serial/HandShaking=0", false, [](const S& s) { return s.HandShaking == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        t.app.ini = Settings{};
        EXPECT_EQ(runWith(QString::fromLatin1(c.entries)), c.ends);
        // A run that ends shows exactly one message. A run that goes on shows none.
        EXPECT_EQ(int(t.ui.messages.size()), c.ends ? 1 : 0) << texts().join('\n').toStdString();
        if (c.holds)
            EXPECT_TRUE(c.holds(s));
    }
}

// Some defaults depend on keys read earlier. Interface 1 changes the Faraday count time, minimum
// counts and factor, but a non-zero CounterTimerType keeps the factor at 1. Interfaces 6 and 7
// bring default command texts.
TEST_F(InitIni, DefaultsFollowInterfaceAndCounterTimerTypes)
{
    struct Case {
        const char* entries;
        float countTime, minimumCounts, factor;
        const char *columnString, *jeolPre, *jeolPost;
    };
    // The first row shows the defaults with no interface set.
    const Case cases[] = {
        {"", 1.0f, 0.1f, 1.0f, "", "", ""},
        {"Hardware/InterfaceType=1", 5.0f, 1.0f, 100.0f, "", "", ""},
        {"Hardware/InterfaceType=1;Hardware/CounterTimerType=1", 5.0f, 1.0f, 1.0f, "", "", ""},
        {"Hardware/InterfaceType=1;Hardware/CounterTimerType=-1", 5.0f, 1.0f, 1.0f, "", "", ""},
        {"Hardware/InterfaceType=6;Hardware/ColumnConditionPresent=1", 1.0f, 0.1f, 1.0f, "hv15", "", ""},
        {"Hardware/InterfaceType=7;Hardware/Rlogin_IPAddress=h;Hardware/Rlogin_Login=l", 1.0f, 0.1f, 1.0f, "",
         "eos_cmd pb off", "eos_cmd pb on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        t.app.ini = Settings{};
        ASSERT_FALSE(runWith(QString::fromLatin1(c.entries)));
        EXPECT_TRUE(t.ui.messages.empty()) << texts().join('\n').toStdString();
        // Floats are compared exactly. Each expected value is a literal the code is expected to
        // assign unchanged.
        EXPECT_EQ(s.FaradayCountTime, c.countTime);
        EXPECT_EQ(s.MinimumFaradayCounts, c.minimumCounts);
        EXPECT_EQ(s.FaradayCountsToCurrentFactor, c.factor);
        EXPECT_EQ(s.ColumnConditionString, QLatin1String(c.columnString));
        EXPECT_EQ(s.Jeol8900PreAcquireString, QLatin1String(c.jeolPre));
        EXPECT_EQ(s.Jeol8900PostAcquireString, QLatin1String(c.jeolPost));
    }

    // A repair of a dependent default uses the dependent value too.
    t.app.ini = Settings{};
    // 0.5 is below the factor's range of 1 to 100000. With interface 1 it is repaired to that
    // interface's default 100, not to the plain default 1.
    ASSERT_FALSE(runWith("Hardware/InterfaceType=1;Faraday/FaradayCountsToCurrentFactor=0.5"));
    EXPECT_EQ(s.FaradayCountsToCurrentFactor, 100.0f);
}

// ---- The steps between keys ----

TEST_F(InitIni, MotorsFollowTheTunableSpectrometers)
{
    // 4 fixed plus 5 tunable is allowed, whereas 5 plus 5 was refused as too many. Two stage
    // motors is the smallest accepted count.
    ASSERT_FALSE(runWith("Hardware/NumberOfFixedSpecs=4;Hardware/NumberOfTunableSpecs=5;Hardware/NumberOfStageMotors=2"));
    EXPECT_TRUE(t.ui.messages.empty());
    // Motors are numbered after the tunable spectrometers: 5 tunable gives X=6 through W=9.
    EXPECT_EQ((std::array<int, 4>{s.XMotor, s.YMotor, s.ZMotor, s.WMotor}), (std::array<int, 4>{6, 7, 8, 9}));
    // Spectrometers and motors are both defined, so no warning is logged.
    EXPECT_EQ(app.state.PendingLogText, "");

    // Settings are kept from the previous run. Without a NumberOfStageMotors key no motors are
    // defined, so the warning is logged even though the last run had 2.
    ASSERT_FALSE(runWith("Hardware/NumberOfTunableSpecs=3"));
    // Three tunable spectrometers move X to 4 and W to 7.
    EXPECT_EQ(s.XMotor, 4);
    EXPECT_EQ(s.WMotor, 7);
    EXPECT_EQ(app.state.PendingLogText, "Warning- No stage motors defined in " + ini() + "\r\n");
}

TEST_F(InitIni, RomPeakingRepairWarnsOnceOrNotAtAll)
{
    // Method 2 needs ROM peaking. Without it the method is repaired to 1 with one warning, and
    // reading goes on.
    ASSERT_FALSE(runWith("General/PeakCenterMethod=2;Hardware/ROMPeakingPresent=0"));
    EXPECT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(s.PeakCenterMethod, 1);

    // run() cleared the earlier message, so an empty list shows that this valid pair is silent.
    ASSERT_FALSE(runWith("General/PeakCenterMethod=2;Hardware/ROMPeakingPresent=1"));
    EXPECT_TRUE(t.ui.messages.empty());
    EXPECT_EQ(s.PeakCenterMethod, 2);
}

TEST_F(InitIni, UserDataDirectoryIsNormalisedAndMustExist)
{
    // "Other" is a directory and "afile" a plain file, both under the program path.
    dir.write("Other/x", "");
    dir.write("afile", "");
    struct Case {
        QString value;
        QString expected;
    };
    const QString pp = dir.programPath();
    // A trailing separator is dropped and a blank quoted value gives the default. Settings are not
    // reset between cases because each case sets the key.
    const Case cases[] = {
        {pp + "Other/", pp + "Other"},
        {pp + "Other", pp + "Other"},
        {"\"  \"", pp + "UserData"},
        {pp + "afile", pp + "afile"},  // any existing name passes, as the suite's test did
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(runWith("Software/UserDataDirectory=" + c.value)) << c.value.toStdString();
        EXPECT_EQ(s.UserDataDirectory, c.expected);
    }

    // A user data folder spelt in another case is the program's own.
    QDir(pp).rename("UserData", "USERDATA");
    t.app.ini = Settings{};
    ASSERT_FALSE(runWith(""));
    EXPECT_EQ(s.UserDataDirectory, pp + "USERDATA");
}

TEST_F(InitIni, CounterTimerDeviceNamesTakeFiveAndKeepTheRest)
{
    // Slot 5 is preset to show that a shorter list leaves later slots as they were.
    s.CounterTimerDeviceNames[5] = "old";
    ASSERT_FALSE(runWith("Hardware/CounterTimerDeviceName=a,b,c"));
    EXPECT_EQ(s.CounterTimerDeviceNames[3], "c");
    EXPECT_EQ(s.CounterTimerDeviceNames[5], "old");
    // Only five names are taken, so "6" is dropped and slot 5 becomes "5".
    ASSERT_FALSE(runWith("Hardware/CounterTimerDeviceName=1,2,3,4,5,6"));
    EXPECT_EQ(s.CounterTimerDeviceNames[5], "5");
}

TEST_F(InitIni, StageBitMapsAndStandardPositions)
{
    // The disk name is B.WMF but the entry says b.WMF. The entry's spelling is what gets stored.
    dir.write("a.wmf", "metafile");
    dir.write("B.WMF", "metafile");
    // "&H20" reads as hexadecimal 32 and "1.5e1" as 15, so the real list parser takes both forms.
    ASSERT_FALSE(runWith("Standards/StageBitMapCount=2;Standards/StageBitMapFile=a.wmf,b.WMF;"
                         "Standards/StageBitMapXmin=-10,0;Standards/StageBitMapXmax=10,&H20;"
                         "Standards/StageBitMapYmin=-5,1.5e1;Standards/StageBitMapYmax=5,16;"
                         "Standards/STDPOS1=first;Standards/STDPOS99=last;Standards/STDPOS100=ignored"));
    // STDPOS100 is also present, yet the run must still give no message.
    EXPECT_TRUE(t.ui.messages.empty()) << texts().join('\n').toStdString();
    EXPECT_EQ(s.StageBitMapFiles[1], "a.wmf");
    EXPECT_EQ(s.StageBitMapFiles[2], "b.WMF");
    EXPECT_EQ(s.StageBitMapXmax[2], 32.0f);
    EXPECT_EQ(s.StageBitMapYmin[2], 15.0f);
    EXPECT_EQ(s.StandardPositionStrings[1], "first");
    EXPECT_EQ(s.StandardPositionStrings[99], "last");
    // STDPOS2 is absent, so position 2 stays empty.
    EXPECT_EQ(s.StandardPositionStrings[2], "");
}

TEST_F(InitIni, AnalogRangeIsHeldLowerCaseAndTrimmed)
{
    // The surrounding quotes are removed, then the value is trimmed and lowered before being
    // compared with the allowed words.
    ASSERT_FALSE(runWith("Image/ImageInterfaceADRange=\" Unipolar5 \""));
    EXPECT_TRUE(t.ui.messages.empty());
    EXPECT_EQ(s.ImageInterfaceADRange, "unipolar5");
}

TEST_F(InitIni, LogFontIsAppliedToThePane)
{
    // Uses a family the system reports, so the test does not depend on any one font being
    // installed.
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    const QString installed = families.first();
    // The same name in another case. The assertion below ensures that spelling is not itself
    // installed, so a case-blind match would show up as a failure.
    QString otherCase = installed.toUpper() == installed ? installed.toLower() : installed.toUpper();
    ASSERT_FALSE(families.contains(otherCase));

    // nameApplied says whether the family reaches the pane's format. Size and bold are expected to
    // apply in every case.
    struct Case {
        QString name;
        const char* size;
        const char* bold;
        bool nameApplied;
    };
    const Case cases[] = {
        {installed, "14", "1", true},
        {otherCase, "8", "0", false},
        {"No Such Font Family", "20", "1", false},
    };
    for (const Case& c : cases) {
        QPlainTextEdit pane;
        pane.setPlainText("earlier text");
        // The family before the run, expected to remain when the name is not applied.
        const QStringList before = pane.currentCharFormat().fontFamilies().toStringList();
        // The pane lives only for this iteration, so the pointer is cleared at the end before the
        // pane is destroyed.
        gui(app).logPane = &pane;
        ASSERT_FALSE(runWith("Software/LogWindowFontName=" + c.name + ";Software/LogWindowFontSize=" + c.size +
                             ";Software/LogWindowFontBold=" + c.bold));
        const QTextCharFormat f = pane.currentCharFormat();
        // Only an exact installed name is applied. A name in another case, or an unknown one,
        // leaves the family unchanged.
        EXPECT_EQ(f.fontFamilies().toStringList(), c.nameApplied ? QStringList{c.name} : before) << c.name.toStdString();
        EXPECT_EQ(f.fontPointSize(), QByteArray(c.size).toDouble());
        EXPECT_EQ(f.fontWeight() == QFont::Bold, QByteArray(c.bold) == "1");
        // After applying the font, the cursor stands at the end of the existing text.
        EXPECT_TRUE(pane.textCursor().atEnd());
        gui(app).logPane = nullptr;
    }
}

// ---- The password ----

TEST_F(InitIni, PasswordIsHeldButNeverShownOrLogged)
{
    QPlainTextEdit pane;
    gui(app).logPane = &pane;
    // A distinctive value so any copy of it in messages, log or pane can be found by a plain
    // contains check.
    const QString secret = QStringLiteral("pw-7Hq!secret");
    // Every kind of report in one run: log lines, repairs, then an end.
    EXPECT_TRUE(runWith("Hardware/InterfaceType=7;Hardware/Rlogin_IPAddress=h;Hardware/Rlogin_Login=l;"
                        "Hardware/Rlogin_Password=" + secret +
                        ";General/KiloVolts=0;Hardware/MagnificationType=3;Image/ImageInterfaceADRange=bad"));
    // The password is still read and held in the settings.
    EXPECT_EQ(s.Rlogin_Password, secret);
    // KiloVolts=0 and MagnificationType=3 are repaired with a warning each, then the unknown A/D
    // range ends the run. That gives three messages.
    EXPECT_EQ(t.ui.messages.size(), 3u);
    for (const auto& m : t.ui.messages)
        EXPECT_FALSE(m.text.contains(secret) || m.title.contains(secret));
    EXPECT_FALSE(app.state.PendingLogText.contains(secret));
    // The pane gets log output during the run, so it is searched too.
    EXPECT_FALSE(pane.toPlainText().contains(secret));
    gui(app).logPane = nullptr;

    // An overflow report names its own key's value only.
    EXPECT_FALSE(runWith("Hardware/InterfaceType=7;Hardware/Rlogin_IPAddress=h;Hardware/Rlogin_Login=l;"
                         "Hardware/Rlogin_Password=" + secret + ";Hardware/CounterTimerbeamChannel=99999"));
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_FALSE(t.ui.messages[0].text.contains(secret));
}

// ---- Bad input ----

TEST_F(InitIni, BadInputGivesADefinedResult)
{
    // Duplicates: the first section and the first key win; keys before any section do not count.
    dir.write("MARLIX.INI", "KiloVolts=50\r\n[General]\r\nKiloVolts=30\r\nKiloVolts=40\r\n"
                            "[Software]\r\n[GENERAL]\r\nKiloVolts=60\r\nTakeoff=60\r\n[General]\r\nBeamSize=7");
    ASSERT_FALSE(run());
    EXPECT_EQ(s.KiloVolts, 30.0f);
    EXPECT_EQ(s.Takeoff, 40.0f);
    EXPECT_EQ(s.BeamSize, 2.0f);

    // NUL bytes, no final line end and a 100,000-character line.
    QByteArray withNul = QByteArray("[General]\r\nUserName=A") + '\0' + "B\r\nTitle=";
    withNul += QByteArray(100000, 'T') + "\r\n[Serial]\r\nPort=2";
    dir.write("MARLIX.INI", withNul);
    t.app.ini = Settings{};
    ASSERT_FALSE(run());
    // The NUL is kept inside UserName rather than ending the value.
    EXPECT_EQ(s.UserName, QString::fromUtf16(u"A") + QChar(0) + u'B');
    // The long title is cut to 254 characters.
    EXPECT_EQ(s.Title, QString(254, u'T'));
    // Port=2 on the unterminated last line is still read.
    EXPECT_EQ(s.Port, 2);

    // A 10 MB file whose settings come last.
    QByteArray big;
    // Each filler section adds about 224 bytes, so the loop stops just past 10 MiB.
    while (big.size() < 10 * 1024 * 1024)
        big += "[Filler]\r\nKey=" + QByteArray(200, 'f') + "\r\n";
    // The only setting comes after all the filler and must still be found.
    big += "[General]\r\nKiloVolts=25\r\n";
    dir.write("MARLIX.INI", big);
    t.app.ini = Settings{};
    ASSERT_FALSE(run());
    EXPECT_EQ(s.KiloVolts, 25.0f);

    // Binary junk: whatever it holds, the run finishes one way or another.
    std::mt19937 rng(7);
    for (int round = 0; round < 30; ++round) {
        QByteArray junk(2048, Qt::Uninitialized);
        for (char& b : junk)
            b = char(rng() & 0xFF);
        // Alternating section names put the junk inside sections InitINI reads. Neither outcome is
        // checked; only an exception other than ProgramEnded would fail the test.
        junk.prepend(round % 2 ? "[Hardware]\r\n" : "[General]\r\n");
        dir.write("MARLIX.INI", junk);
        t.app.ini = Settings{};
        (void)run();
    }
}

TEST_F(InitIni, SiteTextsSeedTheFileInformation)
{
    // A title from an earlier file, expected to be replaced by the INI's own Title.
    app.state.CurrentFileInfo.Title = QStringLiteral("left from the file read last");
    ASSERT_FALSE(runWith("[General]\nUserName=Dr. Ann Smith\nTitle=Olivine traverse\nCustomText2=4711\n"));
    const FileInfo& info = app.state.CurrentFileInfo;
    // The user and title come from UserName and Title. The description takes its default, Custom1
    // the empty CustomText1 default, and Custom2 comes from CustomText2.
    EXPECT_EQ(info.User, "Dr. Ann Smith");
    EXPECT_EQ(info.Title, "Olivine traverse");
    EXPECT_EQ(info.Description, "File Description");
    EXPECT_EQ(info.Custom1, "");
    EXPECT_EQ(info.Custom2, "4711");
}

}  // namespace
}  // namespace tarvex
