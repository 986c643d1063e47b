/*
 * Exercises the start-up sequence that reads the program's INI and data files, along with the
 * field reader, parsers, formatter and motor-bound helper it relies on. StartupFixture copies
 * every sample file into a fresh program directory. Each test then edits MARLIX.INI or single
 * cells of a data file and calls start(), which runs InitFiles, InitINI and InitData in that order
 * and reports whether ErrorFlag stayed clear. Failures appear as messages collected by the
 * scripted UI port, so tests compare the exact message text, including the file path and line it
 * names. Standalone tests drive DataFieldReader and single parsers on in-memory text instead.
 */
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "common/ErrorGuard.h"
#include "config/DataFields.h"
#include "config/Detectors.h"
#include "config/InitData.h"
#include "config/InitDataColumns.h"
#include "config/InitFiles.h"
#include "config/InitINI.h"
#include "config/Motors.h"
#include "config/Scalers.h"
#include "log/DiskLog.h"
#include "log/LogWriter.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// gtest finds PrintTo by argument-dependent lookup, so these overloads must live in Qt's namespace
// for failing EXPECT_EQ on QString and QByteArray to print the text rather than raw bytes.
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// A program directory made from the sample, started as the program starts.
struct StartupFixture : ::testing::Test {
    // Declared before form because members are built in declaration order and form's constructor
    // takes t.app; t also holds the scripted UI whose messages the tests inspect.
    TestApp t;
    // SetUp points exeDir at this directory, so every file the start-up reads or writes lands here
    // and can be read back, edited or hashed.
    ProgramDir dir;
    // Built on the same app as the start-up functions, so its menus and log pane show the state
    // they change.
    MainWindow form{t.app};

    void SetUp() override
    {
        form.setStartupBegun();
        t.app.exeDir = dir.path();
        t.app.exeBaseName = QStringLiteral("tarvex");
        // Looped tests call SetUp again between cases: each sample file is overwritten, undoing
        // the previous case's edits, while files absent from the sample, such as the CHARGES.DAT a
        // start writes, stay as they are.
        for (const QString& name : QDir(sampleDir()).entryList(QDir::Files)) {
            QFile src(sampleDir() + u'/' + name);
            ASSERT_TRUE(src.open(QIODevice::ReadOnly));
            dir.write(name, src.readAll());
        }
    }
    // InitFiles and InitINI, then InitData; false when something failed.
    bool start()
    {
        // Each step's ErrorFlag is checked with EXPECT, not ASSERT, so a failure prints the
        // collected messages while the later steps still run; the return value is read only after
        // InitData.
        InitFiles(t.app);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        InitINI(t.app);
        EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
        InitData(t.app);
        return !t.app.state.ErrorFlag;
    }
    // Replaces the whole value of a key line that must already exist, so a misspelt key fails at
    // the ASSERT instead of adding a line nothing reads; the key is put into the pattern as is and
    // so must hold no regex metacharacters.
    void setIni(const QString& key, const QString& value)
    {
        QString ini = QString::fromLatin1(dir.read("MARLIX.INI"));
        const QRegularExpression line(QStringLiteral("(?m)^%1=.*$").arg(key));
        ASSERT_TRUE(ini.contains(line)) << key.toStdString();
        ini.replace(line, key + u'=' + value);
        dir.write("MARLIX.INI", ini.toLatin1());
    }
    // The sample data files hold one record per line: values, then a quoted label.
    QList<QStringList> rows(const QString& name) const
    {
        // A cell is either a quoted string, kept with its quotes, or a run of characters that are
        // neither blanks nor commas; commas and blanks only separate cells, so two commas in a row
        // yield no empty cell.
        static const QRegularExpression token(QStringLiteral("\"[^\"]*\"|[^\\s,]+"));
        QList<QStringList> out;
        // Records are split on CR LF and empty lines are skipped, so row indexes match file lines
        // only while the file has no blank lines.
        for (const QString& line : QString::fromLatin1(dir.read(name)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            QStringList cells;
            for (auto it = token.globalMatch(line); it.hasNext();)
                cells << it.next().captured();
            out << cells;
        }
        return out;
    }
    // Every row is rewritten with single blanks between cells and CR LF after it; the sample's
    // column alignment and commas are not kept, only the order of values.
    void writeRows(const QString& name, const QList<QStringList>& rows)
    {
        QString out;
        for (const QStringList& r : rows)
            out += r.join(u' ') + QStringLiteral("\r\n");
        dir.write(name, out.toLatin1());
    }
    // Line and column from 1, as the messages count them.
    void setCell(const QString& name, int line, int column, const QString& value)
    {
        // For example, setCell(name, 3, 2, "17000") replaces the second cell of the third record
        // and rewrites the whole file in the blank-separated form above.
        QList<QStringList> r = rows(name);
        r[line - 1][column - 1] = value;
        writeRows(name, r);
    }
    void dropColumn(const QString& name, int column)
    {
        // Removes the cell at the 1-based column from every row, label rows included; the Faraday
        // test uses it to leave MOTORS.DAT with one column per motor when the stage motors drop
        // from three to two.
        QList<QStringList> r = rows(name);
        for (QStringList& row : r)
            row.removeAt(column - 1);
        writeRows(name, r);
    }
    void copyColumn(const QString& name, int column)
    {
        QList<QStringList> r = rows(name);
        // Inserting at index column puts a copy of the cell right after itself, so column 7
        // becomes columns 7 and 8 in every row; used to give a fourth stage motor its own column.
        for (QStringList& row : r)
            row.insert(column, row[column - 1]);
        writeRows(name, r);
    }
    // Empty when no message was shown, so a comparison with an expected message fails with a
    // readable difference instead of reading an empty list.
    QString lastMessage() const { return t.ui.messages.empty() ? QString() : t.ui.texts().constLast(); }
    QString logText()
    {
        // IODumpLog is called before the pane is read; the tests compare only what the pane holds
        // after that call.
        IODumpLog(t.app);
        return form.logPane->toPlainText();
    }
    // Maps each file path under the directory, subfolders included, to the MD5 digest of its
    // bytes; two equal snapshots show that no file was added, removed or changed in between.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> out;
        for (QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString p = it.next();
            QFile f(p);
            // The open result is not checked; a file that cannot be opened hashes as empty
            // content.
            f.open(QIODevice::ReadOnly);
            out[p] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5);
        }
        return out;
    }
};

DataFieldReader reader(const char* text, const char* name = "TEST.DAT")
{
    return DataFieldReader(QString::fromLatin1(text), QString::fromLatin1(name));
}

}  // namespace

TEST_F(StartupFixture, FirstStartWritesChargesAndDetectorsAndWelcomesOnce)
{
    // The sample holds no charges or detectors file, so the first start must create both, load
    // them, and show no message.
    ASSERT_FALSE(dir.exists("CHARGES.DAT"));
    ASSERT_FALSE(dir.exists("DETECTORS.DAT"));
    ASSERT_TRUE(start()) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();

    // Splitting on LF alone leaves the CR at the end of each element, which is why every expected
    // line ends in \r.
    const QList<QByteArray> charges = dir.read("CHARGES.DAT").split('\n');
    EXPECT_EQ(charges[0], QByteArray(" 1            \"H\"            1 \r"));
    EXPECT_EQ(charges[7], QByteArray(" 8            \"O\"           -2 \r"));   // by record number
    EXPECT_EQ(charges[8], QByteArray(" 9            \"F\"           -1 \r"));   // no oxide
    EXPECT_EQ(charges[9], QByteArray(" 10           \"Ne\"           0 \r"));  // a noble gas
    EXPECT_EQ(charges[12], QByteArray(" 13           \"Al\"           3 \r"));
    EXPECT_EQ(t.app.instrument.Charges[26], 2.0f);
    // Arrays are used from index 1: X is the fifth motor label in the debug summary and sits at
    // Motors[5], and Detectors holds six entries.
    EXPECT_EQ(t.app.instrument.Detectors.size(), 6u);
    EXPECT_EQ(t.app.instrument.Motors[5].Label, QStringLiteral("X"));

    const QString welcome = QStringLiteral(
        "Welcome to tarvex, Marlix NT/2000 (32 bit, Enterprise Edition) v.  6.09\n\n\n"
        "Press the F1 key in any window for context sensitive help\n\n");
    EXPECT_EQ(logText(), welcome);
    EXPECT_EQ(t.app.state.ProgramVersionNumber, 6.09f);

    // Everything is read again, the welcome is not written again, and the
    // files written at the first start are kept as they are.
    const auto before = snapshot();
    // Clears the exclusive-open flags and sets a current file name so the reload can be seen
    // setting every flag and emptying the name.
    t.app.state.DatabaseOpenExclusive.fill(false);
    t.app.state.CurrentFileName = QStringLiteral("Sample 12.MDB");
    reloadStartupData(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(logText(), welcome);
    // Equal hashes show that the reload rewrote neither of the files the first start created.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(t.app.state.CurrentFileName.isEmpty());
    for (bool b : t.app.state.DatabaseOpenExclusive)
        EXPECT_TRUE(b);
}

TEST_F(StartupFixture, DebugModeWritesTheSummariesIntoTheStartupDiskLog)
{
    setIni(QStringLiteral("DebugMode"), QStringLiteral("1"));
    // A stale start-up log is placed first; the debug start must replace its content rather than
    // append to it.
    dir.write("tarvex.OUT", "an old start-up log\r\n");
    ASSERT_TRUE(start()) << t.ui.texts().join("\n").toStdString();
    IODumpLog(t.app);
    EXPECT_TRUE(form.menuOutputDebugMode->isChecked());
    EXPECT_TRUE(form.menuOutputSaveToDiskLog->isChecked());
    const QString log = QString::fromLatin1(dir.read("tarvex.OUT"));
    EXPECT_FALSE(log.contains(QStringLiteral("an old start-up log")));
    // Splitting on CR LF lets has() match whole lines, so a value in the wrong column fails
    // instead of matching as a substring.
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    // EXPECT rather than ASSERT reports every missing line at once, each with the first 3000
    // characters of the log for context.
    auto has = [&](const QString& line) {
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << log.left(3000).toStdString();
    };
    has(QStringLiteral("Motors Configuration Information:"));
    has(QStringLiteral("   Spec2   Spec3   Spec4   Spec5       X       Y       Z  Motor Labels"));
    // Values are printed eight characters wide; 1 appears as " 1.00000", the same form the
    // AutoFormat examples give for 1.0.
    has(QStringLiteral(" 1.00000 1.00000 1.00000 1.00000 .001000 .001000 .001000  Units Per Step"));
    // Zero default positions: the high limit for spectrometers, the middle for the stage.
    has(QStringLiteral("   87000   87000   87000   87000       0       0    12.5  Default Positions (0: high limit for "
                       "spectrometers, middle for the stage)"));
    has(QStringLiteral("Scalers Configuration Information:"));
    has(QStringLiteral("      1       2       2       2       4   Number of Crystals"));
    has(QStringLiteral("       c                                  Fixed Scaler Elements"));
    has(QStringLiteral("Detectors Configuration Information:"));
    has(QStringLiteral("    Fix1     Sp2     Sp3     Sp4     Sp5  Scaler Labels"));
    has(QStringLiteral("       1       1       1       1       1  Default Slit Size Indexes [1 to Number of Slit Sizes]"));
    // The welcome follows an empty line in debug mode.
    EXPECT_TRUE(log.contains(QStringLiteral("\r\n\r\nWelcome to tarvex")));
    // The motor summary must come before the scaler summary in the log.
    EXPECT_LT(log.indexOf(QStringLiteral("Motors Configuration")), log.indexOf(QStringLiteral("Scalers Configuration")));
}

TEST_F(StartupFixture, NewResetsDebugModeAndKeepsAnOpenDiskLog)
{
    ASSERT_TRUE(start());
    // Triggering the menu actions turns both switches on the way a user would, through the form's
    // handlers.
    form.menuOutputDebugMode->trigger();
    form.menuOutputExtendedFormat->trigger();
    ASSERT_TRUE(t.app.state.DebugMode);
    ASSERT_TRUE(t.app.state.ExtendedFormat);
    // A disk log the user opened.
    t.ui.fileAnswers.push_back(ScriptedUiPort::chosen(dir.file("mine.out")));
    form.menuOutputSaveToDiskLog->trigger();
    ASSERT_TRUE(t.app.state.DiskLogOpen);

    setIni(QStringLiteral("DebugMode"), QStringLiteral("1"));  // would open the start-up log if none were open
    // InitINI is rerun so the edited DebugMode is read before the reload.
    InitINI(t.app);
    reloadStartupData(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    EXPECT_TRUE(t.app.state.DebugMode);
    // The reload turns ExtendedFormat off and unchecks its menu item, while DebugMode follows the
    // INI value.
    EXPECT_FALSE(t.app.state.ExtendedFormat);
    EXPECT_FALSE(form.menuOutputExtendedFormat->isChecked());
    EXPECT_TRUE(t.app.state.DiskLogOpen);
    EXPECT_EQ(t.app.state.DiskLogFileName, dir.file("mine.out"));
    EXPECT_TRUE(form.menuOutputSaveToDiskLog->isChecked());
    // With a user log already open, debug mode does not create the start-up log.
    EXPECT_FALSE(dir.exists("tarvex.OUT"));

    setIni(QStringLiteral("DebugMode"), QStringLiteral("0"));
    InitINI(t.app);
    // With DebugMode back to 0 the reload turns debug mode and its menu check off.
    reloadStartupData(t.app);
    EXPECT_FALSE(t.app.state.DebugMode);
    EXPECT_FALSE(form.menuOutputDebugMode->isChecked());
}

TEST_F(StartupFixture, DeletedChargesFileIsWrittenAgainAndReadBack)
{
    ASSERT_TRUE(start());
    const QByteArray first = dir.read("CHARGES.DAT");
    QFile::remove(dir.file("CHARGES.DAT"));
    // Cleared so the emptiness check below sees only this InitData's messages.
    t.ui.messages.clear();
    InitData(t.app);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
    // The rewritten file must match the first start's bytes exactly.
    EXPECT_EQ(dir.read("CHARGES.DAT"), first);

    // A charge out of range is refused with its record number.
    QByteArray bad = first;
    // Al's charge is on the 13th record, as the first test's expected lines show; one blank is
    // dropped so the record keeps its width.
    bad.replace("\"Al\"           3 ", "\"Al\"          11 ");
    dir.write("CHARGES.DAT", bad);
    InitData(t.app);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    // Record checks put two blanks before the line number, while the field reader's own errors use
    // one; each test matches its message exactly.
    EXPECT_EQ(lastMessage(), QStringLiteral("InitCharges: Invalid charge data in %1 on line  13").arg(dir.file("CHARGES.DAT")));
}

TEST_F(StartupFixture, CalibrationFilesOnlyWhenTheSwitchIsOn)
{
    // A file of junk under the calibration name: with the switch off the start still succeeds,
    // showing the file is not read.
    dir.write("MARLIX-KA.CAL", "not a calibration file at all");
    ASSERT_TRUE(start()) << t.ui.texts().join("\n").toStdString();

    setIni(QStringLiteral("UseMultiplePeakCalibrationOffset"), QStringLiteral("1"));
    InitINI(t.app);
    InitData(t.app);
    // With the switch on the junk is read and refused, and the message's title names the
    // calibration reader.
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_EQ(t.ui.messages.back().title, QStringLiteral("WaveCalibrateReadWrite2"));
    EXPECT_TRUE(t.ui.messages.back().text.contains(QStringLiteral("MARLIX-KA.CAL")));

    // Records of the four tunable spectrometers (2, 2, 2 and 4 crystals): the
    // second number counts, and a crystal of another name gives zeros.
    QString cal;
    const char* crystals[4][4] = {{"TAP", "PET"}, {"LIF", "PET"}, {"PET", "LIF"}, {"LDE1", "TAP", "LDE2", "LDEB"}};
    const int counts[4] = {2, 2, 2, 4};
    // Each record is two lines: the crystal name with one point, then the spectrometer j and three
    // coefficients j*10+i, 0.5 and -i; for j = 1, i = 2 that line is "1, 12, 0.5, -2", giving 12
    // and -2 below.
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= counts[j - 1]; ++i)
            cal += QStringLiteral("9, \"%1\", 1, \"a\", \"b\", 1.5, 2.5, 3\r\n%2, %3, 0.5, %4\r\n")
                       .arg(j == 2 && i == 2 ? QStringLiteral("XXX") : QString::fromLatin1(crystals[j - 1][i - 1]))
                       .arg(j)
                       .arg(j * 10 + i)
                       .arg(-i);
    dir.write("MARLIX-KA.CAL", cal.toLatin1());
    // Cleared so the ASSERT message shows only what this reading reported.
    t.ui.messages.clear();
    InitData(t.app);
    ASSERT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
    const auto& c = t.app.instrument.Coefficients;
    EXPECT_EQ(c[1][2][0][0], 12.0f);
    EXPECT_EQ(c[1][2][0][2], -2.0f);
    EXPECT_EQ(c[4][4][0][0], 44.0f);
    EXPECT_EQ(c[2][2][0][0], 0.0f);  // the crystal does not match
    EXPECT_EQ(c[1][1][1][0], 0.0f);  // line 1 has no file
}

TEST_F(StartupFixture, FaradayPositionsAgainstTheStageMotors)
{
    // Two stage motors: Z and W have the limits 0 and 0.
    setIni(QStringLiteral("NumberOfStageMotors"), QStringLiteral("2"));
    // Four tunable spectrometers plus two stage motors need six columns, so the seventh is removed
    // to keep MOTORS.DAT consistent with the INI.
    dropColumn(QStringLiteral("MOTORS.DAT"), 7);
    struct Case {
        const char* z;
        bool ok;
    };
    // Each case reruns the whole start after its INI edit: a Z position of 10.85 must be refused
    // and 0 accepted.
    for (const Case c : {Case{"10.85", false}, Case{"0", true}}) {
        setIni(QStringLiteral("FaradayStagePositionsZ"), QString::fromLatin1(c.z));
        t.ui.messages.clear();
        EXPECT_EQ(start(), c.ok) << c.z;
        if (!c.ok) {
            // A refused position produces exactly one message, shown as a warning.
            ASSERT_EQ(t.ui.messages.size(), 1u);
            EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
            EXPECT_EQ(lastMessage(), QStringLiteral("InitData: Faraday Cup X Stage Position out of range in %1")
                                         .arg(dir.file("MARLIX.INI")));
        }
    }
    // Off: not checked at all.
    setIni(QStringLiteral("FaradayStagePresent"), QStringLiteral("0"));
    // With the Faraday stage marked absent, even an X position of -999 is not checked.
    setIni(QStringLiteral("FaradayStagePositionsX"), QStringLiteral("-999"));
    EXPECT_TRUE(start());
}

TEST_F(StartupFixture, MotorChecksAndTheWStageExemption)
{
    const QString file = QStringLiteral("MOTORS.DAT");
    struct Case {
        int stageMotors;
        int line, column;
        const char* value;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        // With three stage motors no motor is W: every motor is checked.
        {3, 7, 7, "0", "Invalid motor data in %1 on line  7"},
        {3, 18, 1, "0.2", "Invalid motor data in %1 on line  18"},
        {3, 19, 5, "60", "Invalid motor data in %1 on line  19"},
        {3, 3, 2, "17000", "Low is greater than or equal to high in %1 on line  3"},
        {3, 15, 1, "9", "Invalid DCX motion data in %1 on line  15"},
        {3, 8, 3, "0", "Invalid DCX motion data in %1 on line  8"},
        {3, 16, 3, "0", "Invalid joystick data in %1 on line  16"},
        {3, 6, 3, "0", "Invalid motor data in %1 on line  6"},
        {3, 7, 1, "-10", ""},       // |10| passes
        {3, 18, 1, "0.00001", ""},  // bounds are inclusive
        {3, 19, 5, "50", ""},       // a limit itself passes
        // With four stage motors the last one is W and takes anything on 7, 18 and 19.
        {4, 7, 8, "0", ""},
        {4, 18, 8, "5", ""},
        {4, 19, 8, "99999", ""},
        {4, 7, 7, "0", "Invalid motor data in %1 on line  7"},
    };
    // Each case starts from the sample files, and SCOPED_TRACE names the stage motor count and
    // line in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stageMotors) + " line " + std::to_string(c.line));
        SetUp();
        setIni(QStringLiteral("NumberOfStageMotors"), QString::number(c.stageMotors));
        // The copied column becomes motor 8, the W motor, so the four-stage cases can edit column
        // 8 on its own.
        if (c.stageMotors == 4)
            copyColumn(file, 7);
        setCell(file, c.line, c.column, QString::fromLatin1(c.value));
        t.ui.messages.clear();
        const bool ok = start();
        // The case's %1 is filled with the full path of MOTORS.DAT; an empty case message stays
        // empty and means acceptance.
        const QString expected = QString::fromLatin1(c.message).arg(dir.file(file));
        // The start must succeed exactly when no message is expected.
        EXPECT_EQ(ok, expected.isEmpty()) << t.ui.texts().join("\n").toStdString();
        if (!expected.isEmpty())
            EXPECT_EQ(lastMessage(), QStringLiteral("InitMotors: ") + expected);
    }
}

TEST_F(StartupFixture, MotorReplacementsAreStored)
{
    setCell(QStringLiteral("MOTORS.DAT"), 18, 2, QStringLiteral("0"));
    setCell(QStringLiteral("MOTORS.DAT"), 2, 5, QStringLiteral("-10000"));
    setCell(QStringLiteral("MOTORS.DAT"), 3, 5, QStringLiteral("10000"));
    ASSERT_TRUE(start()) << t.ui.texts().join("\n").toStdString();
    const auto& m = t.app.instrument.Motors;
    EXPECT_EQ(m[2].Line18, 0.002f);
    EXPECT_EQ(m[1].DefaultPosition, 87000.0f);
    EXPECT_EQ(m[5].DefaultPosition, 0.0f);
    EXPECT_EQ(m[7].DefaultPosition, 12.5f);
    // Nothing is written with DebugMode off.
    EXPECT_FALSE(logText().contains(QStringLiteral("Configuration Information")));
}

TEST_F(StartupFixture, ScalerChecks)
{
    const QString file = QStringLiteral("SCALERS.DAT");
    struct Case {
        QList<std::tuple<int, int, const char*>> cells;  // line, column, value
        bool motorRange60000;
        const char* message;
    };
    // Messages about crystal names quote the crystal file as %2.
    const QString crystals = dir.file("CRYSTALS.DAT");
    const Case cases[] = {
        {{{2, 2, "\"\""}}, false, ""},  // only the fixed column is checked
        {{{2, 1, "\"xx\""}}, false, "Bad fixed spectrometer element symbol on line  2 in %1"},
        {{{3, 1, "\"kc\""}}, false, "Bad fixed element xray symbol on line  3 in %1"},
        {{{4, 3, "5"}}, false, "Invalid crystal flip flag on line  4 in %1"},
        {{{6, 2, "7"}}, false, "Invalid number of crystals on scaler  2 on line  6 in %1"},
        {{{8, 2, "\"NOPE\""}}, false, "Crystal name NOPE, on line  8 in %1 does not match any crystal from %2"},
        {{{9, 2, "\"NOPE\""}}, false, ""},  // past the crystal count of 2
        {{{19, 2, "10"}, {20, 2, "5"}}, true, ""},
        {{{19, 2, "1000"}}, true, ""},
        {{{19, 2, "9.99"}}, true, "Peaking start size is too small in %1 on line  19"},
        {{{19, 2, "1000.1"}}, true, "Peaking start size is too large in %1 on line  19"},
        {{{19, 2, "10"}, {20, 2, "10"}}, true,
         "Peaking stop size is greater than or equal to peaking start size in %1 on line  20"},
        {{{20, 2, "0"}}, false, "Invalid scaler data values in %1 on line  20"},
        {{{13, 1, "10.5"}}, false, "Invalid scaler data values in %1 on line  13"},
        {{{14, 1, "5"}}, false, ""},  // a tunable-only line on the fixed spectrometer
        {{{14, 2, "5"}}, false, "Invalid scaler data values in %1 on line  14"},
        {{{33, 3, "-0.5"}}, false, "Invalid scaler data values in %1 on line  33"},
        {{{33, 3, "-1"}}, false, ""},
        {{{35, 4, "11"}}, false, "Invalid scaler data values in %1 on line  35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        if (c.motorRange60000) {
            setCell(QStringLiteral("MOTORS.DAT"), 2, 1, QStringLiteral("0"));
            setCell(QStringLiteral("MOTORS.DAT"), 3, 1, QStringLiteral("60000"));
        }
        // Every listed cell is written before the start, so a case can set a start size and a stop
        // size together.
        for (const auto& [line, column, value] : c.cells)
            setCell(file, line, column, QString::fromLatin1(value));
        t.ui.messages.clear();
        const bool ok = start();
        // The scaler file fills %1 and the crystal file %2.
        const QString expected = QString::fromLatin1(c.message).arg(dir.file(file), crystals);
        EXPECT_EQ(ok, expected.isEmpty()) << t.ui.texts().join("\n").toStdString();
        if (!expected.isEmpty())
            EXPECT_EQ(lastMessage(), QStringLiteral("InitScalers: ") + expected);
    }
}

TEST_F(StartupFixture, ScalerReplacementsAndTheSummaryOfWhatWasRead)
{
    setIni(QStringLiteral("DebugMode"), QStringLiteral("1"));
    setCell(QStringLiteral("SCALERS.DAT"), 34, 3, QStringLiteral("-5"));
    setCell(QStringLiteral("SCALERS.DAT"), 35, 2, QStringLiteral("0"));
    ASSERT_TRUE(start()) << t.ui.texts().join("\n").toStdString();
    const auto& s = t.app.instrument.Scalers;
    // The stored value of the edited scaler is the replacement 400, while the debug summary below
    // shows -5, the value as read.
    EXPECT_EQ(s[3].Line34, 400.0f);
    // The expected value is computed with the same float division, so the comparison holds bit for
    // bit.
    EXPECT_EQ(s[2].Line13, 3.0f / 1000000.0f);
    EXPECT_EQ(s[2].Line35, 3);
    EXPECT_EQ(s[1].Line35, 2);  // 2.5 rounds to the even 2
    EXPECT_EQ(s[1].CrystalNames[2], QStringLiteral(" "));
    EXPECT_TRUE(logText().contains(QStringLiteral("     400     400      -5     400     400  Maximum Count Rates")));
}

TEST_F(StartupFixture, DetectorChecks)
{
    // The first start also writes the default DETECTORS.DAT that every case below starts from.
    ASSERT_TRUE(start());  // writes the default DETECTORS.DAT
    const QString file = QStringLiteral("DETECTORS.DAT");
    // These bytes are restored before each case, so only that case's edits are read.
    const QByteArray original = dir.read(file);
    struct Case {
        QList<std::tuple<int, int, const char*>> cells;
        const char* message;
    };
    const Case cases[] = {
        {{{2, 1, "13"}}, "Too many slit sizes defined in %1 on line  2"},
        {{{2, 1, "-1"}}, ""},
        {{{15, 2, "13"}}, "Too many slit positions defined in %1 on line  15"},
        {{{28, 2, "13"}}, "Too many detector modes defined in %1 on line  28"},
        {{{41, 2, "13"}}, "Too many unused defined in %1 on line  41"},
        {{{66, 2, "0"}}, ""},  // count 0
        {{{2, 2, "3"}, {66, 2, "0"}}, "Detector default index out of range in %1 on line  66"},
        {{{2, 2, "3"}, {66, 2, "3"}}, ""},
        {{{66, 2, "-1"}}, "Invalid detector data values in %1 on line  66"},
        {{{54, 2, "3"}}, "Invalid detector data values in %1 on line  54"},
        {{{54, 1, "2"}, {58, 1, "99999999"}}, ""},  // a fixed spectrometer has no motor to test
        {{{54, 2, "2"}, {58, 2, "99999"}}, "Position out of range in %1 on line  58"},
        {{{54, 2, "2"}, {58, 2, "50000"}}, ""},
        {{{56, 3, "1"}, {60, 3, "99999"}}, ""},  // flag 1: any position
        {{{1, 2, "\"  sp2 \""}}, ""},
        {{{1, 2, "\"Sp9\""}}, "Invalid scaler labels in %1 (must be the same as those in %2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        dir.write(file, original);
        for (const auto& [line, column, value] : c.cells)
            setCell(file, line, column, QString::fromLatin1(value));
        t.ui.messages.clear();
        // Only InitData is rerun: the INI and the other data files keep what the first start read.
        InitData(t.app);
        // The scaler file fills %2 for the label message, which requires the labels to be the same
        // as those in SCALERS.DAT.
        const QString expected = QString::fromLatin1(c.message).arg(dir.file(file), dir.file("SCALERS.DAT"));
        EXPECT_EQ(!t.app.state.ErrorFlag, expected.isEmpty()) << t.ui.texts().join("\n").toStdString();
        if (!expected.isEmpty())
            EXPECT_EQ(lastMessage(), QStringLiteral("InitDetectors: ") + expected);
    }
}

TEST_F(StartupFixture, EmptyFieldsAtLineEndsInEachFile)
{
    ASSERT_TRUE(start());  // writes CHARGES.DAT and DETECTORS.DAT
    using Edit = QString (*)(const QString&);
    // The line's label becomes an empty field after a comma.
    const Edit emptyLabel = [](const QString& l) {
        // For example, `1 2 "Label"` becomes `1 2 ,`: the quoted label at the line's end is
        // replaced by a comma.
        return QString(l).replace(QRegularExpression(QStringLiteral("\"[^\"]*\"$")), QStringLiteral(","));
    };
    // The values joined by commas, and a comma for the empty label.
    const Edit commas = [](const QString& l) {
        static const QRegularExpression token(QStringLiteral("\"[^\"]*\"|[^\\s,]+"));
        QStringList cells;
        for (auto it = token.globalMatch(l); it.hasNext();)
            cells << it.next().captured();
        // Drops the final cell, the label, so `1 2 "Label"` becomes `1,2,`.
        cells.removeLast();
        return cells.join(u',') + u',';
    };
    const Edit trailingComma = [](const QString& l) { return l + u','; };
    // Adds an empty line after the edited one; the readers take a blank line as one field.
    const Edit blankLineAfter = [](const QString& l) { return l + QStringLiteral("\r\n"); };
    struct Case {
        const char* file;
        int line;
        Edit edit;
        const char* message;  // "" when accepted; %1 is the file
    };
    const Case cases[] = {
        {"MOTORS.DAT", 1, emptyLabel, ""},
        {"MOTORS.DAT", 2, emptyLabel, ""},
        {"MOTORS.DAT", 3, commas, ""},
        {"MOTORS.DAT", 19, commas, ""},
        {"SCALERS.DAT", 6, emptyLabel, ""},
        {"SCALERS.DAT", 35, commas, ""},
        {"DETECTORS.DAT", 2, emptyLabel, ""},
        {"DETECTORS.DAT", 3, commas, ""},
        {"DETECTORS.DAT", 69, emptyLabel, ""},
        // An extra empty field moves every later field by one.
        {"ELEMENTS.DAT", 1, trailingComma, "InitElements: Invalid number \"LDEB\" in %1 on line 2"},
        {"ELEMENTS.DAT", 1, blankLineAfter, "InitElements: Invalid number \"LDEB\" in %1 on line 3"},
        {"CHARGES.DAT", 1, trailingComma, "InitCharges: Invalid number \"Li\" in %1 on line 3"},
        {"MOTORS.DAT", 2, trailingComma, "InitMotors: Low is greater than or equal to high in %1 on line  3"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.file);
        SCOPED_TRACE(name.toStdString() + " line " + std::to_string(c.line) + ": " + c.message);
        const QByteArray good = dir.read(name);
        QStringList lines = QString::fromLatin1(good).split(QStringLiteral("\r\n"));
        // The file is split on CR LF, so the empty element after the final CR LF is kept and the
        // join restores the file's end.
        lines[c.line - 1] = c.edit(lines[c.line - 1]);
        dir.write(name, lines.join(QStringLiteral("\r\n")).toLatin1());
        t.ui.messages.clear();
        InitData(t.app);
        // A case with an empty message expects acceptance and yields an empty string, so
        // `*c.message` decides which branch below runs.
        const QString expected = *c.message ? QString::fromLatin1(c.message).arg(dir.file(name)) : QString();
        EXPECT_EQ(!t.app.state.ErrorFlag, expected.isEmpty()) << t.ui.texts().join("\n").toStdString();
        if (expected.isEmpty()) {
            EXPECT_TRUE(t.ui.messages.empty());
            // Nothing was read a field early or late.
            const auto& in = t.app.instrument;
            EXPECT_EQ(in.Motors[1].LowLimit, 17000.0f);
            EXPECT_EQ(in.Motors[5].Label, QStringLiteral("X"));
            EXPECT_EQ(in.Motors[7].DefaultPosition, 12.5f);
            EXPECT_EQ(in.Scalers[5].CrystalCount, 4);
            EXPECT_EQ(in.Scalers[5].Line35, 3);
            EXPECT_EQ(in.Detectors[5].Groups[2].DefaultIndex, 1);
        } else {
            EXPECT_EQ(lastMessage(), expected);
        }
        // Restores the file so the next case starts from unedited data.
        dir.write(name, good);
    }
}

TEST(DetectorsDefault, LayoutOfTheDefaultFile)
{
    TestApp t;
    // One fixed and one tunable spectrometer give two detector columns; scaler index 0 is left
    // unused.
    t.app.ini.NumberOfFixedSpecs = 1;
    t.app.ini.NumberOfTunableSpecs = 1;
    t.app.instrument.Scalers.assign(3, {});
    t.app.instrument.Scalers[1].Label = QStringLiteral("abc");
    t.app.instrument.Scalers[2].Label = QStringLiteral("def");
    const QList<QByteArray> lines = InitDetectorsCreate(t.app).split('\n');
    // The file has 69 CR LF-terminated lines; splitting on LF also yields an empty element after
    // the last one, hence 70.
    ASSERT_EQ(lines.size(), 70);  // 69 lines, each ended by CR LF
    // Each quoted label is right-aligned in an eight-character field: three blanks plus "abc" with
    // its quotes make eight.
    EXPECT_EQ(lines[0], QByteArray("   \"abc\"   \"def\"        \"Scaler Labels\"\r"));
    EXPECT_EQ(lines[1], QByteArray("       0       0        \"Number of Slit Sizes\"\r"));
    EXPECT_EQ(lines[2], QByteArray("      \"\"      \"\"        \"Slit Size Strings [1]\"\r"));
    EXPECT_EQ(lines[57], QByteArray("     0.0     0.0        \"Slit Size Exchange Positions\"\r"));
    EXPECT_EQ(lines[68], QByteArray("       1       1        \"Default Unused Indexes [1 to Number of Unused]\"\r"));

    // Labels that fill their fields are kept apart, and read back.
    t.app.instrument.Scalers[1].Label = QStringLiteral("LongLabel");
    t.app.instrument.Scalers[2].Label = QStringLiteral("Another1");
    const QByteArray bytes = InitDetectorsCreate(t.app);
    // "LongLabel" with quotes takes 11 characters, more than the field, yet a blank still
    // separates it from the next label so the two stay distinct fields.
    EXPECT_TRUE(bytes.startsWith("\"LongLabel\" \"Another1\"        \"Scaler Labels\"\r\n"));
    DataFieldReader in(QString::fromLatin1(bytes), QStringLiteral("DETECTORS.DAT"));
    // Reading the written file back with InitDetectors must succeed, showing the wide labels do
    // not run together.
    InitDetectors(t.app, in);
    EXPECT_FALSE(t.app.state.ErrorFlag) << t.ui.texts().join("\n").toStdString();
}

TEST(Crystals, RecordChecks)
{
    struct Case {
        const char* text;
        int loaded;           // names after the reading
        const char* message;  // "" when accepted
    };
    // From these cases: 2d spacings of 4 to 300 pass while 1 and 300.01 fail, a negative third
    // field fails, and the x-ray line is matched without regard to case or a trailing blank ("KA "
    // passes, "kc" fails).
    const Case cases[] = {
        {"\"LIF\",4.0267,0,\"x\",\"ka\"\r\n\"PET\",300,0,\"x\",\"KA \"\r\n", 2, ""},
        {"\"LIF\",1,0,\"x\",\"ka\"\r\n", 0, "Invalid crystal data in C.DAT on line  1"},
        {"\"LIF\",4,0,\"x\",\"ka\"\r\n\"PET\",300.01,0,\"x\",\"ka\"\r\n", 1, "Invalid crystal data in C.DAT on line  2"},
        {"\"LIF\",4,-0.001,\"x\",\"ka\"\r\n", 0, "Invalid crystal data in C.DAT on line  1"},
        {"\"LIF\",4,0,\"x\",\"kc\"\r\n", 0, "Invalid crystal data in C.DAT on line  1"},
        {"\"\",0,-5,\"unused\",\"\"\r\n\"TAP\",25.757,0,\"x\",\"ka\"\r\n", 1, ""},  // an empty name is not checked
    };
    for (const Case& c : cases) {
        TestApp t;
        // The messages quote this name, so they read "in C.DAT".
        t.app.state.CrystalsFileName = QStringLiteral("C.DAT");
        DataFieldReader in = reader(c.text, "C.DAT");
        InitCrystals(t.app, in);
        const QString msg = QString::fromLatin1(c.message);
        EXPECT_EQ(t.app.state.ErrorFlag, !msg.isEmpty()) << c.text;
        if (!msg.isEmpty())
            EXPECT_EQ(t.ui.texts().value(0), QStringLiteral("InitCrystals: ") + msg);
    }

    // Twelve records load twelve entries; the rest keep what they held.
    TestApp t;
    // Set beyond the twelve records, to show entries past the last record read keep their
    // contents.
    t.app.instrument.Crystals[20].Name = QStringLiteral("KEPT");
    QString twelve;
    for (int i = 1; i <= 12; ++i)
        twelve += QStringLiteral("\"C%1\", %2, 0, \"text\", \"la\"\r\n").arg(i).arg(2 + i);
    DataFieldReader in(twelve, QStringLiteral("C.DAT"));
    InitCrystals(t.app, in);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(t.app.instrument.Crystals[12].Name, QStringLiteral("C12"));
    EXPECT_EQ(t.app.instrument.Crystals[12].TwoD, 14.0f);
    EXPECT_TRUE(t.app.instrument.Crystals[13].Name.isEmpty());
    EXPECT_EQ(t.app.instrument.Crystals[20].Name, QStringLiteral("KEPT"));
}

TEST_F(StartupFixture, BadDataFilesEndTheStartWithTheirFileAndLine)
{
    struct Damage {
        const char* what;
        std::function<QByteArray(const QByteArray&)> apply;
    };
    const Damage damages[] = {
        {"truncated", [](const QByteArray& b) { return b.left(b.size() / 2); }},
        {"text for a number",
         [](const QByteArray& b) {
             QByteArray out = b;
             // Matches the first number preceded by a blank or comma and followed by a blank,
             // comma or CR, and replaces it with "abc".
             const QRegularExpression number(QStringLiteral("(?<=[ ,])-?[0-9]+(\\.[0-9]+)?(?=[ ,\r])"));
             const auto m = number.match(QString::fromLatin1(b));
             out.replace(m.capturedStart(), m.capturedLength(), "abc");
             return out;
         }},
        {"binary junk", [](const QByteArray& b) { return QByteArray("\x00\x01\xff\x02", 4) + b.mid(7); }},
        {"empty", [](const QByteArray&) { return QByteArray(); }},
    };
    // The first start writes CHARGES.DAT and DETECTORS.DAT, so all six files exist to be damaged.
    ASSERT_TRUE(start());  // for the CHARGES.DAT and DETECTORS.DAT to damage
    const QString names[] = {"CRYSTALS.DAT", "ELEMENTS.DAT", "MOTORS.DAT", "SCALERS.DAT", "CHARGES.DAT", "DETECTORS.DAT"};
    for (const QString& name : names) {
        const QByteArray good = dir.read(name);
        for (const Damage& d : damages) {
            SCOPED_TRACE(name.toStdString() + ": " + d.what);
            dir.write(name, d.apply(good));
            // Taken after the damage is written, so equality afterwards shows the failed reading
            // wrote, removed or created nothing.
            const auto before = snapshot();
            t.ui.messages.clear();
            InitData(t.app);
            EXPECT_TRUE(t.app.state.ErrorFlag);
            // Each failure must produce exactly one message.
            ASSERT_EQ(t.ui.messages.size(), 1u);
            // An empty crystal file is no error of its own: the elements then
            // find none of their crystals.
            const QString named = name == QLatin1String("CRYSTALS.DAT") && QByteArray(d.what) == "empty"
                                      ? QStringLiteral("ELEMENTS.DAT")
                                      : name;
            EXPECT_TRUE(t.ui.messages[0].text.contains(dir.file(named))) << t.ui.texts()[0].toStdString();
            // The label check's message names both files but no line.
            if (!t.ui.messages[0].text.contains(QStringLiteral("Invalid scaler labels")))
                EXPECT_TRUE(t.ui.messages[0].text.contains(QStringLiteral(" on line "))) << t.ui.texts()[0].toStdString();
            EXPECT_EQ(snapshot(), before);
        }
        // Missing: the crystal, element, motor and scaler files are not
        // created; the other two are written again.
        QFile::remove(dir.file(name));
        t.ui.messages.clear();
        InitData(t.app);
        // Only these two are created when missing; for the other four the start fails with one
        // message naming the missing file.
        const bool created = name == QLatin1String("CHARGES.DAT") || name == QLatin1String("DETECTORS.DAT");
        EXPECT_EQ(t.app.state.ErrorFlag, !created) << name.toStdString();
        if (!created) {
            ASSERT_EQ(t.ui.messages.size(), 1u) << t.ui.texts().join("\n").toStdString();
            // ELEMENTS.DAT is also among the files that must be present.
            EXPECT_EQ(t.ui.messages[0].icon,
                      name == QLatin1String("ELEMENTS.DAT") ? MsgIcon::Warning : MsgIcon::Critical);
            EXPECT_TRUE(t.ui.messages[0].text.contains(dir.file(name)));
        }
        // Restores the file before the next one is damaged.
        dir.write(name, good);
    }
}

TEST(AutoFormat, Examples)
{
    // Results are eight characters for values that fit, with the leading zero dropped (0.5 gives "
    // .500000"); 999.9999 rounds up to "1000.000", and 12345678 takes nine characters.
    const std::pair<float, const char*> cases[] = {
        {0.5f, " .500000"},  {12.3456f, " 12.3456"}, {-0.25f, " -.25000"}, {250000.0f, " 250000."},
        {0.0f, " .000000"},  {1.0f, " 1.00000"},     {999.9999f, "1000.000"}, {-5000.0f, " -5000.0"},
        {12345678.0f, "12345678."}, {-1500000.0f, "-1500000."},
    };
    TestApp t;
    for (const auto& [v, s] : cases)
        EXPECT_EQ(MiscAutoFormat(t.app, v), QString::fromLatin1(s)) << v;
}

TEST(FieldReader, Syntax)
{
    // Covers a quoted text holding a comma, blank and comma separators, unquoted text with spaces,
    // E and D exponents, a blank line, two commas in a row, touching quoted texts, and a bare LF
    // ending a line.
    DataFieldReader in = reader("  \"a, b\" 1 2,3\r\n  plain text , 4.5E1\r\n\r\n-2.5D-1,,\"q\"\"r\"\n7");
    EXPECT_EQ(in.readText(), QStringLiteral("a, b"));
    EXPECT_EQ(in.readInteger(), 1);
    EXPECT_EQ(in.readInteger(), 2);
    EXPECT_EQ(in.readSingle(), 3.0f);
    EXPECT_EQ(in.readText(), QStringLiteral("plain text"));
    EXPECT_EQ(in.readDouble(), 45.0);
    EXPECT_EQ(in.readSingle(), 0.0f);  // the blank line is an empty field
    EXPECT_EQ(in.readSingle(), -0.25f);
    EXPECT_EQ(in.readSingle(), 0.0f);  // an empty field
    EXPECT_EQ(in.readText(), QStringLiteral("q"));
    EXPECT_EQ(in.readText(), QStringLiteral("r"));  // touching quoted texts are two fields
    EXPECT_EQ(in.line(), 5);
    EXPECT_EQ(in.readInteger(), 7);
    EXPECT_TRUE(in.atEnd());

    struct Bad {
        const char* text;
        int reads;  // integers read before the failing one
        const char* message;
    };
    const Bad bads[] = {
        {"1\r\n2\r\n", 2, "Input past end of file in F.DAT on line 3"},
        {"1\r\nx2\r\n", 1, "Invalid number \"x2\" in F.DAT on line 2"},
        {"1\r\n99999\r\n", 1, "Overflow reading a whole number in F.DAT on line 2"},
        {"\"open", 0, "Missing closing double quote in F.DAT on line 1"},
        {"1e99999", 0, "Invalid number \"1e99999\" in F.DAT on line 1"},
    };
    for (const Bad& b : bads) {
        DataFieldReader r = reader(b.text, "F.DAT");
        for (int i = 0; i < b.reads; ++i)
            r.readInteger();
        try {
            // The case starting with a quote is read as text to reach the missing closing quote;
            // the rest are read as whole numbers.
            if (QByteArray(b.text).startsWith('"'))
                r.readText();
            else
                r.readInteger();
            ADD_FAILURE() << b.text;
        } catch (const Fault& f) {
            EXPECT_EQ(QString::fromUtf8(f.what()), QString::fromLatin1(b.message));
        }
    }
}

TEST(FieldReader, EmptyFieldsEndAtTheLineEnd)
{
    // kinds: t a text, i a whole number, one letter for each field read.
    struct Case {
        const char* text;
        const char* kinds;
        QStringList values;
        // Counted after the last field read; with CR LF or bare LF ends alike.
        int line;  // where the next field starts
        bool atEnd;
    };
    const Case cases[] = {
        {",,,,\r\n\"x\"", "tttttt", {"", "", "", "", "", "x"}, 2, true},  // the fifth field is empty
        {",,,,", "ttttt", {"", "", "", "", ""}, 1, true},                  // the file's end ends it too
        {"a,b,\r\nc", "tttt", {"a", "b", "", "c"}, 2, true},               // a trailing comma
        {"a, \t\r\nc", "ttt", {"a", "", "c"}, 2, true},                    // blanks before the line end
        {"a\r\n\r\nb\r\n", "ttt", {"a", "", "b"}, 4, true},                 // a blank line is one field
        {"a\n\n\nb", "tttt", {"a", "", "", "b"}, 4, true},
        {"\"q\",\r\n\"r\"", "ttt", {"q", "", "r"}, 2, true},
        {"1,\r\n2", "iii", {"1", "0", "2"}, 2, true},
        // A number ended by a blank takes the blanks and the line end after
        // it as its delimiter, as the records of CHARGES.DAT end.
        {" 1   \"H\"   1 \r\n 2   \"He\"   0 \r\n", "itiiti", {"1", "H", "1", "2", "He", "0"}, 3, true},
        {"1 2\r\n\r\n", "ii", {"1", "2"}, 2, true},  // blank lines at the very end hold no field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DataFieldReader in = reader(c.text, "F.DAT");
        QStringList values;
        try {
            // Reads one field per kind letter; a Fault is recorded and stops the case, and the
            // collected values are still compared.
            for (const char* k = c.kinds; *k; ++k)
                values << (*k == 'i' ? QString::number(in.readInteger()) : in.readText());
        } catch (const Fault& f) {
            ADD_FAILURE() << f.what();
        }
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(in.line(), c.line);
        EXPECT_EQ(in.atEnd(), c.atEnd);
    }

    // Past the last field, whether it ended at a comma or at a line end.
    const std::pair<const char*, const char*> ends[] = {
        {"a,", "Input past end of file in F.DAT on line 1"},
        {"a,\r\n", "Input past end of file in F.DAT on line 2"},
        {"a\r\n\r\n", "Input past end of file in F.DAT on line 3"},
    };
    // Reading three fields from files holding fewer must fail, and the message gives the line
    // where the missing field would start.
    for (const auto& [text, message] : ends) {
        DataFieldReader in = reader(text, "F.DAT");
        try {
            for (int i = 0; i < 3; ++i)
                in.readText();
            ADD_FAILURE() << text;
        } catch (const Fault& f) {
            EXPECT_EQ(QString::fromUtf8(f.what()), QString::fromLatin1(message)) << text;
        }
    }
}

TEST(Crystals, EmptyFieldsThatEndALine)
{
    const char* lif = "\"LIF\",4.0267,0,\"x\",\"ka\"";
    const char* pet = "\"PET\",8.742,0,\"x\",\"ka\"";
    struct Case {
        QString text;
        QStringList names;    // the entries from 1 on; the next one stays empty
        const char* message;  // "" when accepted
    };
    // Joins the given lines, ending each with CR LF.
    const auto lines = [](std::initializer_list<const char*> l) {
        QString out;
        for (const char* s : l)
            out += QString::fromLatin1(s) + QStringLiteral("\r\n");
        return out;
    };
    const Case cases[] = {
        // An unused entry of empty fields, not checked.
        {lines({lif, ",,,,", pet}), {"LIF", "", "PET"}, ""},
        {lines({lif}) + QStringLiteral(",,,,"), {"LIF", ""}, ""},
        {lines({lif, " , , , , ", pet}), {"LIF", "", "PET"}, ""},
        // Blank lines after the last record are no record.
        {lines({lif, pet, "", "  "}), {"LIF", "PET"}, ""},
        // A trailing comma or a blank line gives an empty name, and the next
        // record's name is then read as its 2d spacing.
        {lines({"\"LIF\",4.0267,0,\"x\",\"ka\",", pet}), {}, "Invalid number \"PET\" in C.DAT on line 2"},
        {lines({lif, "", pet}), {}, "Invalid number \"PET\" in C.DAT on line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TestApp t;
        t.app.state.CrystalsFileName = QStringLiteral("C.DAT");
        DataFieldReader in(c.text, QStringLiteral("C.DAT"));
        InitCrystals(t.app, in);
        const QString msg = QString::fromLatin1(c.message);
        EXPECT_EQ(t.app.state.ErrorFlag, !msg.isEmpty());
        if (!msg.isEmpty()) {
            EXPECT_EQ(t.ui.texts().value(0), QStringLiteral("InitCrystals: ") + msg);
            continue;
        }
        const auto& crystals = t.app.instrument.Crystals;
        for (int i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(crystals[i + 1].Name, c.names[i]) << i + 1;
        // The entry after the last expected name must stay empty, showing no extra record was
        // read.
        EXPECT_TRUE(crystals[c.names.size() + 1].Name.isEmpty());
        // The last loaded entry's x-ray line is "ka" for a real record and empty for an entry of
        // empty fields.
        EXPECT_EQ(crystals[c.names.size()].XrayLine, c.names.constLast().isEmpty() ? QString() : QStringLiteral("ka"));
    }
}

TEST(Calibration, PointCountsBelowZeroMeanNoPoints)
{
    struct Case {
        const char* text;
        int spectrometer;     // the second number
        float first, last;    // coefficients
        const char* message;  // "" when read
    };
    // A record is 9, the crystal name, a point count, that many five-field points, then the
    // spectrometer and three coefficients; counts of zero or below mean no points, 1 to 5 are
    // read, and 6 is refused.
    const Case cases[] = {
        {"9,\"TAP\",-1,2,0.5,1.5,2.5", 2, 0.5f, 2.5f, ""},
        {"9,\"TAP\",-32768,2,0.5,1.5,2.5", 2, 0.5f, 2.5f, ""},
        {"9,\"TAP\",0,2,0.5,1.5,2.5", 2, 0.5f, 2.5f, ""},
        {"9,\"TAP\",1,\"a\",\"b\",1,2,3,2,0.5,1.5,2.5", 2, 0.5f, 2.5f, ""},
        {"9,\"TAP\",5,\"a\",\"b\",1,2,3,\"a\",\"b\",1,2,3,\"a\",\"b\",1,2,3,\"a\",\"b\",1,2,3,\"a\",\"b\",1,2,3,"
         "2,0.5,1.5,2.5",
         2, 0.5f, 2.5f, ""},
        {"9,\"TAP\",6,2,0.5,1.5,2.5", 0, 0, 0, "Invalid number of calibration points (6) in K.CAL on line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestApp t;
        DataFieldReader in = reader(c.text, "K.CAL");
        const CalibrationRecord r = WaveCalibrateReadWrite2(t.app, in);
        const QString msg = QString::fromLatin1(c.message);
        EXPECT_EQ(t.app.state.ErrorFlag, !msg.isEmpty()) << t.ui.texts().join("\n").toStdString();
        if (!msg.isEmpty()) {
            EXPECT_EQ(t.ui.texts().value(0), QStringLiteral("WaveCalibrateReadWrite2: ") + msg);
            continue;
        }
        EXPECT_EQ(r.spectrometer, c.spectrometer);
        EXPECT_EQ(r.crystal, QStringLiteral("TAP"));
        EXPECT_EQ(r.coefficients[0], c.first);
        EXPECT_EQ(r.coefficients[2], c.last);
        // The reader must be at the end, so every point field was consumed and none left over.
        EXPECT_TRUE(in.atEnd());
    }
}

TEST(MotorBounds, NumbersAndLimits)
{
    TestApp t;
    t.app.ini.NumberOfTunableSpecs = 1;
    t.app.ini.NumberOfStageMotors = 2;
    // One tunable and two stage motors make three motors; the vector has four entries so indexes 1
    // to 3 can be used.
    t.app.instrument.Motors.assign(4, {});
    t.app.instrument.Motors[1].LowLimit = 0;
    t.app.instrument.Motors[1].HighLimit = 60000;
    // Motor 0 passes with any position, and no message is shown for it.
    EXPECT_TRUE(MiscMotorInBounds(t.app, 0, 1e9f));
    EXPECT_TRUE(MiscMotorInBounds(t.app, 1, 60000));
    // The high limit itself passes while 60000.1 fails, with no message either way.
    EXPECT_FALSE(MiscMotorInBounds(t.app, 1, 60000.1f));
    EXPECT_TRUE(t.ui.messages.empty());
    // Motor 4 is past the three motors configured: the call reports "Invalid motor number" and
    // sets ErrorFlag, and the test expects it to still return true.
    EXPECT_TRUE(MiscMotorInBounds(t.app, 4, 5));
    EXPECT_TRUE(t.app.state.ErrorFlag);
    EXPECT_EQ(t.ui.texts().value(0), QStringLiteral("MiscMotorInBounds: Invalid motor number"));
}
