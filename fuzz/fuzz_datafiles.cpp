// The data-file field reader and every instrument file's reader and checks on
// arbitrary bytes: no crash, no hang, no sanitizer report. The first byte
// picks the reader; the rest is the file.
#include "app/GuiWindows.h"
#include "support/BenchUiPort.h"
#include "common/App.h"
#include "common/ErrorGuard.h"
#include "config/DataFields.h"
#include "config/Detectors.h"
#include "config/InitData.h"
#include "config/Motors.h"
#include "config/Scalers.h"
#include "util/Cp1252.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <cstddef>
#include <cstdint>

using namespace tarvex;

namespace {

using SilentPort = bench::BenchUiPort;  // swallows every message; ending throws

// Builds lines rows, each holding count copies of value followed by a space and then a quoted
// label and CRLF; rows(2, "1", 1) gives "1 1 \"label\"\r\n".
QString rows(int count, const QString& value, int lines)
{
    QString out;
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < count; ++i)
            out += value + QStringLiteral(" ");
        out += QStringLiteral("\"label\"\r\n");
    }
    return out;
}

// Built once per process. qapp is declared before pane, so the QApplication exists before the
// widget is made and is destroyed after it.
struct World {
    int argc = 1;
    // QApplication keeps argc and argv by reference, so they live in the same object as it.
    char arg0[8] = "fuzz";
    char* argv[2] = {arg0, nullptr};
    QApplication qapp{argc, argv};
    SilentPort ui;
    App app{ui};
    QPlainTextEdit pane;
    InstrumentData baseline;

    World()
    {
        gui(app).logPane = &pane;
        app.ini.LogWindowBufferSize = 20000;
        app.ini.NumberOfFixedSpecs = 1;
        app.ini.NumberOfTunableSpecs = 2;
        app.ini.NumberOfStageMotors = 4;
        app.ini.XMotor = 3, app.ini.YMotor = 4, app.ini.ZMotor = 5, app.ini.WMotor = 6;
        app.state.CrystalsFileName = QStringLiteral("CRYSTALS.DAT");
        // A valid baseline, so each reader runs against tables it can match.
        DataFieldReader c(QStringLiteral("\"LIF\",4.0267,0,\"x\",\"ka\"\r\n\"PET\",8.742,0,\"x\",\"ka\"\r\n"),
                          QStringLiteral("CRYSTALS.DAT"));
        InitCrystals(app, c);
        QString el;
        // One hundred elements, each naming crystal LIF from the table just read, so element
        // entries match a known crystal.
        for (int z = 1; z <= 100; ++z)
            el += QStringLiteral("%1,\"e%1\",\"E%1\",\"ka\",\"LIF\",50,1,1\r\n").arg(z);
        DataFieldReader e(el, QStringLiteral("ELEMENTS.DAT"));
        InitElements(app, e);
        // Restored at the start of every input, so tables changed by one input never reach the
        // next.
        baseline = app.instrument;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World w;
    if (size < 1)
        return 0;
    App& app = w.app;
    app.instrument = w.baseline;
    // The high bit of the first byte turns on debug mode and the low seven bits choose the reader;
    // 0x86 gives debug on and case 6.
    app.state.DebugMode = (data[0] & 0x80) != 0;
    // Clearing the pane and pending log text keeps logged messages from building up across inputs.
    w.pane.clear();
    app.state.PendingLogText.clear();
    // Windows-1252 decoding turns every remaining byte into some character, so any input reaches
    // the readers.
    const QString text = fromCp1252(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    DataFieldReader in(text, QStringLiteral("FUZZ.DAT"));
    try {
        switch (data[0] & 0x7F) {
        case 0:
            // The bare reader, every kind of field in turn.
            for (int i = 0; i < 10000 && !in.atEnd(); ++i) {
                switch (i % 4) {
                case 0: in.readText(); break;
                case 1: in.readSingle(); break;
                case 2: in.readInteger(); break;
                default: in.readDouble(); break;
                }
            }
            break;
        case 1: InitCrystals(app, in); break;
        case 2: InitElements(app, in); break;
        case 3: InitCharges(app, in); break;
        case 4: InitMotors(app, in); break;
        case 5: {
            // Scalers need motors with limits.
            DataFieldReader m(rows(6, QStringLiteral("1"), 1) + rows(6, QStringLiteral("0"), 1) +
                                  rows(6, QStringLiteral("60000"), 1) + rows(6, QStringLiteral("1"), 3) +
                                  rows(6, QStringLiteral("100"), 1) + rows(6, QStringLiteral("1"), 7) +
                                  rows(6, QStringLiteral("11"), 1) + rows(6, QStringLiteral("1"), 2) +
                                  rows(6, QStringLiteral(".01"), 1) + rows(6, QStringLiteral("0"), 1),
                              QStringLiteral("MOTORS.DAT"));
            InitMotors(app, m);
            InitScalers(app, in);
            break;
        }
        case 6: {
            // Four scaler entries; entry 0 keeps its default label and the others get short and
            // long labels.
            app.instrument.Scalers.assign(4, ScalerEntry{});
            app.instrument.Scalers[1].Label = QStringLiteral("A");
            app.instrument.Scalers[2].Label = QStringLiteral("LongLabelB");
            app.instrument.Scalers[3].Label = QStringLiteral("C");
            InitDetectors(app, in);
            // The default file must always read back.
            const QByteArray def = InitDetectorsCreate(app);
            DataFieldReader back(fromCp1252(def), QStringLiteral("DETECTORS.DAT"));
            InitDetectors(app, back);
            if (app.state.ErrorFlag)
                __builtin_trap();
            break;
        }
        case 7: WaveCalibrateReadWrite2(app, in); break;
        // First-byte values 8 through 127 run no reader.
        default: break;
        }
    } catch (const Fault&) {
        // The reader's own failures outside a guarded routine (case 0).
    }
    return 0;
}
