// InitINI over the sample MARLIX.INI against one parse of the same bytes.
// The file is parsed once per run and every key is a look-up, so a run
// should cost at most a few parses; "ratio" is InitINI / parse.
#include "app/GuiWindows.h"
#include "common/App.h"
#include "config/InitINI.h"
#include "config/ProfileReader.h"
#include "support/BenchUiPort.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace tarvex;

namespace {

QByteArray sampleBytes()
{
    QFile f(QStringLiteral(TARVEX_SOURCE_DIR "/sample/MARLIX.INI"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("sample/MARLIX.INI is missing");
    return f.readAll();
}

// A program directory holding the sample INI and its UserData folder.
struct SampleDir {
    QTemporaryDir dir;
    QString programPath = dir.path() + u'/';
    SampleDir()
    {
        QDir(dir.path()).mkpath(QStringLiteral("UserData"));
        QFile f(programPath + QStringLiteral("MARLIX.INI"));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the sample INI");
        f.write(sampleBytes());
    }
};

struct SampleApp {
    SampleDir dir;
    bench::BenchUiPort ui;
    App app{ui};
    QPlainTextEdit pane;
    SampleApp()
    {
        app.state.ProgramPath = dir.programPath;
        app.state.IniFileName = dir.programPath + QStringLiteral("MARLIX.INI");
        gui(app).logPane = &pane;
    }
    void run()
    {
        InitINI(app);
        if (app.state.ErrorFlag || ui.messages != 0)
            qFatal("the sample INI did not pass every check");
    }
};

void BM_ParseSampleOnce(benchmark::State& state)
{
    const QByteArray bytes = sampleBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileReader::fromBytes(bytes));
}
BENCHMARK(BM_ParseSampleOnce);

void BM_InitINISample(benchmark::State& state)
{
    SampleApp s;
    for (auto _ : state)
        s.run();
}
BENCHMARK(BM_InitINISample);

// Both in one loop, alternating, so the ratio compares like with like.
void BM_InitINIOverParse(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const QByteArray bytes = sampleBytes();
    SampleApp s;
    Clock::duration parse{}, init{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(ProfileReader::fromBytes(bytes));
        const auto t1 = Clock::now();
        s.run();
        const auto t2 = Clock::now();
        parse += t1 - t0;
        init += t2 - t1;
    }
    const double n = double(state.iterations());
    const double parseUs = std::chrono::duration<double, std::micro>(parse).count() / n;
    const double initUs = std::chrono::duration<double, std::micro>(init).count() / n;
    state.counters["parse_us"] = parseUs;
    state.counters["initini_us"] = initUs;
    state.counters["ratio"] = initUs / parseUs;
}
BENCHMARK(BM_InitINIOverParse);

}  // namespace
