/*
 * Loads the instrument's data: it checks that the reference files exist, reads the crystal,
 * element, motor and scaler files through DataFieldReader, builds the charge and detector files
 * from defaults when they are missing, fills the calibration coefficients and checks the Faraday
 * stage positions against the motor limits. The order is fixed: elements are checked against the
 * crystal names already read, default charges come from the elements, and coefficients use the
 * scalers' crystal lists. Each step runs under guarded and is followed by stopIfFailed, so a
 * failed step is not followed by the next. With app.changesNothing set, files are listed in
 * app.wouldCreate instead of being written.
 */
#include "config/InitData.h"

#include "common/ErrorGuard.h"
#include "config/DataFields.h"
#include "config/Detectors.h"
#include "config/InitDataColumns.h"
#include "config/Motors.h"
#include "config/Scalers.h"
#include "log/DiskLog.h"
#include "log/LogWriter.h"
#include "util/Cp1252.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cmath>

namespace tarvex {
namespace {

// Writes a whole file at once, so a failure leaves no half-written file behind.
void writeWholeFile(const QString& fileName, const QByteArray& bytes)
{
    // QSaveFile writes into a temporary file and only commit puts it under fileName; a short write
    // or a failed commit throws with the file's error text, and any old file stays as it was.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Fault(QStringLiteral("Unable to write %1: %2").arg(fileName, f.errorString()));
}

// The number as the suite's Print writes it: a blank or a minus sign before, one blank after.
QString printNumber(float v)
{
    // A negative number carries its own minus sign, so only other numbers get the leading blank;
    // for 26 this gives a blank, shortestNumber's digits and a trailing blank.
    return (v < 0 ? QString() : QStringLiteral(" ")) + shortestNumber(v) + u' ';
}

// Print's zones are 14 characters wide.
QString printZone(const QString& s)
{
    // Pads to the next multiple of 14 strictly past the text, so at least one blank follows: a
    // 4-character text becomes 14 characters, a 14-character text 28.
    const qsizetype width = ((s.size() / 14) + 1) * 14;
    return s + QString(width - s.size(), u' ');
}

}  // namespace

void InitCheckFiles(App& app)
{
    guarded(app, "InitCheckFiles", [&] {
        // Each reference file is looked up in ProgramPath with findNoCase, so a name differing
        // only in case counts; the first missing one throws Expected and the rest are not checked.
        static const char* const names[] = {"STANDARD.MDB", "XLINE.DAT",  "XEDGE.DAT",  "XFLUR.DAT",
                                            "ELEMENTS.DAT", "ABSORB.DAT", "EMPMAC.DAT", "EMPAPF.DAT",
                                            "LINEMU.DAT",   "CITZMU.DAT", "EMPFAC.DAT", "EMPPHA.DAT"};
        for (const char* name : names) {
            const QString path = findNoCase(app.state.ProgramPath, QString::fromLatin1(name));
            if (!QFileInfo::exists(path))
                throw Expected(QStringLiteral("The %1 file was not found").arg(path));
        }
    });
}

void InitCrystals(App& app, DataFieldReader& in)
{
    guarded(app, "InitCrystals", [&] {
        auto& crystals = app.instrument.Crystals;
        // Entries are 1-based; reading stops at MaxCrystals or at the end of the input, and later
        // entries keep whatever they held.
        for (int n = 1; n <= MaxCrystals && !in.atEnd(); ++n) {
            CrystalEntry& c = crystals[n];
            c.Name = in.readText();
            c.TwoD = in.readSingle();
            c.K = in.readSingle();
            c.Text = in.readText();
            c.XrayLine = in.readText();
            // A record with a blank name is still read in full, which keeps the following records
            // in step, but it is not validated.
            if (c.Name.isEmpty())
                continue;
            // A valid crystal has TwoD above 1 and at most 300, a K of zero or more, and a line
            // name among XrayLineNames' six entries; n, the record number, is what the message
            // calls the line.
            if (!(c.TwoD > 1.0f && c.TwoD <= 300.0f) || c.K < 0.0f || ipos1(6, c.XrayLine, XrayLineNames) == 0)
                throw Expected(QStringLiteral("Invalid crystal data in %1 on line %2")
                                   .arg(app.state.CrystalsFileName, messageNumber(float(n))));
        }
    });
}

void InitElements(App& app, DataFieldReader& in)
{
    guarded(app, "InitElements", [&] {
        // Entry 0 stays empty to match ipos1, which searches positions 1 onward.
        std::array<QString, MaxCrystals + 1> crystalNames;
        for (int i = 1; i <= MaxCrystals; ++i)
            crystalNames[i] = app.instrument.Crystals[i].Name;
        // Unlike the crystals, all MaxElements records are read with no end-of-input test, and
        // every one must be valid.
        for (int n = 1; n <= MaxElements; ++n) {
            ElementEntry& e = app.instrument.Elements[n];
            e.AtomicNumber = in.readInteger();
            e.Symbol = in.readText();
            e.DisplaySymbol = in.readText();
            e.XrayLine = in.readText();
            e.Crystal = in.readText();
            e.AtomicWeight = in.readSingle();
            e.Cations = in.readInteger();
            e.Oxygens = in.readInteger();
            // Requiring at least one cation here is what lets InitChargesCreate divide by Cations
            // later.
            const bool ok = e.AtomicNumber >= 1 && e.AtomicNumber <= MaxElements &&
                            stringsAreSame(e.Symbol, e.DisplaySymbol) && ipos1(6, e.XrayLine, XrayLineNames) > 0 &&
                            ipos1(MaxCrystals, e.Crystal, crystalNames) > 0 && e.AtomicWeight >= 1.0f &&
                            e.AtomicWeight <= 254.0f && e.Cations >= 1 && e.Cations <= 9 && e.Oxygens >= 0 &&
                            e.Oxygens <= 9;
            if (!ok)
                throw Expected(QStringLiteral("Invalid element data in %1 on line %2")
                                   .arg(app.state.ElementsFileName, messageNumber(float(n))));
        }
    });
}

QByteArray InitChargesCreate(App& app)
{
    return guarded(app, "InitChargesCreate", [&] {
        QString out;
        for (int i = 1; i <= MaxElements; ++i) {
            const ElementEntry& e = app.instrument.Elements[i];
            // Charge is twice the oxygens over the cations, rounded by nearbyint under the current
            // rounding mode: 3 oxygens and 2 cations give 3, 1 oxygen and 1 cation give 2; an
            // element with no oxygens gets -1. The positions below then override this with fixed
            // values.
            float charge = e.Oxygens != 0 ? float(std::nearbyint(2.0 * e.Oxygens / e.Cations)) : -1.0f;
            if (i == 8)
                charge = -2.0f;
            else if (i == 2 || i == 10 || i == 18 || i == 36 || i == 54 || i == 86)
                charge = 0.0f;
            // Each row holds the atomic number and the quoted display symbol in 14-character
            // zones, then the charge, ending in CR LF; InitCharges reads the same three fields
            // back.
            out += printZone(printNumber(float(e.AtomicNumber)));
            out += printZone(u'"' + e.DisplaySymbol + u'"');
            out += printNumber(charge);
            out += QStringLiteral("\r\n");
        }
        // The text becomes Windows-1252 bytes, the encoding createOrRead decodes with fromCp1252.
        return toCp1252(out);
    });
}

void InitCharges(App& app, DataFieldReader& in)
{
    guarded(app, "InitCharges", [&] {
        for (int n = 1; n <= MaxElements; ++n) {
            // The atomic number and symbol are read and dropped: a charge is stored by its record
            // position n, not by the number written in the file.
            in.readInteger();
            in.readText();
            const float charge = in.readSingle();
            // A charge outside -10 to 10 stops the reading at that record; earlier records are
            // already stored.
            if (charge < -10.0f || charge > 10.0f)
                throw Expected(QStringLiteral("Invalid charge data in %1 on line %2")
                                   .arg(app.state.ChargesFileName, messageNumber(float(n))));
            app.instrument.Charges[n] = charge;
        }
    });
}

CalibrationRecord WaveCalibrateReadWrite2(App& app, DataFieldReader& in)
{
    return guarded(app, "WaveCalibrateReadWrite2", [&] {
        CalibrationRecord r;
        // This first spectrometer number is replaced by the one read after the points, which is
        // the value returned.
        r.spectrometer = in.readInteger();
        r.crystal = in.readText();
        // Only the upper bound is checked; a count below zero reads no points.
        const int points = in.readInteger();
        if (points > 5)
            throw Fault(QStringLiteral("Invalid number of calibration points (%1) in %2 on line %3")
                            .arg(points)
                            .arg(in.fileName())
                            .arg(in.line()));
        // Each point is five fields, read only to move past them.
        for (int p = 0; p < points; ++p) {
            in.readText();
            in.readText();
            in.readSingle();
            in.readSingle();
            in.readInteger();
        }
        r.spectrometer = in.readInteger();
        // The three coefficients end the record, so a record takes 3 + 5 × points + 4 fields.
        for (float& c : r.coefficients)
            c = in.readSingle();
        return r;
    });
}

void InitCoefficients(App& app, int lineIndex)
{
    guarded(app, "InitCoefficients", [&] {
        // With the INI setting off, the table keeps what InitData put there.
        if (!app.ini.UseMultiplePeakCalibrationOffset)
            return;
        if (lineIndex < 0 || lineIndex >= CalibrationLines)
            throw Fault(QStringLiteral("Invalid calibration line index %1").arg(lineIndex));
        const QString& name = app.state.CalibrationFileNames[std::size_t(lineIndex)];
        // A missing calibration file is no error; the line's entries stay as they were.
        if (!QFileInfo::exists(name))
            return;
        DataFieldReader in = DataFieldReader::fromFile(name);
        const int fixed = app.ini.NumberOfFixedSpecs;
        auto& table = app.instrument.Coefficients;
        // Index 0 is unused, so the table holds one more row than there are tunable spectrometers.
        table.resize(std::size_t(app.ini.NumberOfTunableSpecs) + 1);
        const auto& scalers = app.instrument.Scalers;
        for (int j = 1; j <= app.ini.NumberOfTunableSpecs; ++j) {
            // Tunable spectrometers are numbered after the fixed ones in the scaler table: with 2
            // fixed, tunable j = 1 is scaler 3. A scaler beyond the table counts as having no
            // crystals.
            const int s = fixed + j;
            const int crystals = s < int(scalers.size()) ? scalers[s].CrystalCount : 0;
            // Records are read in sequence, one per crystal of each tunable spectrometer, so the
            // file must follow that same order; at most MaxCrystalsPerSpec are read per
            // spectrometer.
            for (int i = 1; i <= crystals && i <= MaxCrystalsPerSpec; ++i) {
                const CalibrationRecord r = WaveCalibrateReadWrite2(app, in);
                // stopIfFailed ends here when the record could not be read, before anything from
                // it is stored.
                stopIfFailed(app);
                auto& entry = table[j][i][lineIndex];
                // A record is kept only when its spectrometer number equals j, the tunable number
                // rather than the scaler index, and its crystal matches the scaler's; any other
                // record leaves zeros for that crystal and line.
                const bool accepted = r.spectrometer == j && stringsAreSame(r.crystal, scalers[s].CrystalNames[i]);
                for (int k = 0; k < 3; ++k)
                    entry[k] = accepted ? r.coefficients[k] : 0.0f;
            }
        }
    });
}

void InitData(App& app)
{
    guarded(app, "InitData", [&] {
        RunState& st = app.state;
        st.DatabaseOpenExclusive.fill(true);
        st.ProgramVersionNumber = ProgramVersionNumberDefault;

        st.DebugMode = app.ini.DebugMode;
        st.ExtendedFormat = app.ini.ExtendedFormat;
        // The window set is optional; without one only the state changes.
        if (app.windows)
            app.windows->outputOptionsChanged(st.DebugMode, st.ExtendedFormat);

        // A disk log the user opened stays as it is, whatever DebugMode says.
        if (!st.DiskLogOpen) {
            st.DiskLogFileName.clear();
            // A check that changes nothing only records the disk log it would open.
            if (st.DebugMode && app.changesNothing) {
                app.wouldCreate << QStringLiteral("the disk log (DebugMode is on)");
            } else if (st.DebugMode) {
                IOOpenStartupDiskLog(app);
                stopIfFailed(app);
            } else if (app.windows) {
                app.windows->diskLogChanged(false);
            }
        }
        st.CurrentFileName.clear();

        // The reference files are checked before any data file is read.
        InitCheckFiles(app);
        stopIfFailed(app);

        // reader is one of the Init readers; stopIfFailed follows each file so a bad file ends the
        // sequence.
        auto readFile = [&](const QString& fileName, void (*reader)(App&, DataFieldReader&)) {
            DataFieldReader in = DataFieldReader::fromFile(fileName);
            reader(app, in);
            stopIfFailed(app);
        };
        // A missing file gets its default contents; a check reads them without writing the file.
        auto createOrRead = [&](const QString& fileName, QByteArray (*create)(App&),
                                void (*reader)(App&, DataFieldReader&)) {
            if (QFileInfo::exists(fileName)) {
                readFile(fileName, reader);
                return;
            }
            // create builds the contents from tables already read, so the charges depend on the
            // elements being loaded first.
            const QByteArray bytes = create(app);
            stopIfFailed(app);
            if (app.changesNothing) {
                app.wouldCreate << fileName;
                // The reader parses the would-be bytes from memory, decoded back from
                // Windows-1252, so the check sees exactly what would be written.
                DataFieldReader in(fromCp1252(bytes), fileName);
                reader(app, in);
                stopIfFailed(app);
                return;
            }
            // After writing, the file is read back from disk like an existing one.
            writeWholeFile(fileName, bytes);
            readFile(fileName, reader);
        };
        // Crystals come before elements, whose crystal names are checked against them; scalers
        // come before the coefficients, which use their crystal counts and names.
        readFile(st.CrystalsFileName, InitCrystals);
        readFile(st.ElementsFileName, InitElements);
        readFile(st.MotorsFileName, InitMotors);
        readFile(st.ScalersFileName, InitScalers);

        createOrRead(st.ChargesFileName, InitChargesCreate, InitCharges);
        createOrRead(st.DetectorsFileName, InitDetectorsCreate, InitDetectors);

        // The table is reset to fresh entries for each tunable spectrometer plus the unused index
        // 0, so a line whose file is switched off or missing keeps nothing from an earlier call.
        app.instrument.Coefficients.assign(std::size_t(app.ini.NumberOfTunableSpecs) + 1, {});
        for (int line = 0; line <= 2; ++line) {
            InitCoefficients(app, line);
            stopIfFailed(app);
        }

        if (app.ini.FaradayStagePresent) {
            const std::int16_t motors[4] = {app.ini.XMotor, app.ini.YMotor, app.ini.ZMotor, app.ini.WMotor};
            for (int axis = 0; axis < 4; ++axis) {
                // Positions are 1-based, so axis 0 (X) uses entry 1; each must lie within its
                // motor's low and high limits.
                const float pos = app.ini.FaradayStagePositions[std::size_t(axis) + 1];
                if (pos < motorLowLimit(app, motors[axis]) || pos > motorHighLimit(app, motors[axis]))
                    throw Expected(
                        QStringLiteral("Faraday Cup X Stage Position out of range in %1").arg(st.IniFileName));
            }
        }

        // WelcomeWritten keeps the banner to the first call; later calls skip it.
        if (!app.instrument.WelcomeWritten) {
            if (st.DebugMode)
                IOWriteLog(app, QString());
            IOWriteLog(app, QStringLiteral("Welcome to %1, Marlix NT/2000 (32 bit, Enterprise Edition) v. %2")
                                .arg(app.exeBaseName, messageNumber(st.ProgramVersionNumber)));
            IOWriteLog(app, QString());
            IOWriteLog(app, QString());
            IOWriteLog(app, QStringLiteral("Press the F1 key in any window for context sensitive help"));
            IOWriteLog(app, QString());
            app.instrument.WelcomeWritten = true;
        }
    });
}

}  // namespace tarvex
