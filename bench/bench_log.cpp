// The log pane under a long report: 200,000 lines of 140 characters written
// through IOWriteLog into the shown pane, against the same chunks and trims
// inserted into a bare QTextDocument. The ratio is the pane's overhead; the
// pane comes out ahead because text trimmed before the event loop runs
// again never enters its document.
#include "app/MainWindow.h"
#include "log/LogWriter.h"
#include "common/App.h"
#include "support/BenchUiPort.h"

#include <QCoreApplication>
#include <QTextCursor>
#include <QTextDocument>
#include "support/Median.h"

#include <benchmark/benchmark.h>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <vector>

using namespace tarvex;

namespace {

constexpr int Lines = 200000;
constexpr int BufferSize = 512000;
const QString Line = QString(140, u'x');

double secondsOfBareDocument()
{
    QTextDocument doc;
    QString pending;
    const auto start = std::chrono::steady_clock::now();
    auto flush = [&] {
        if (doc.characterCount() - 1 > BufferSize) {
            QTextCursor trim(&doc);
            trim.setPosition(std::min(LogTrimChunk, doc.characterCount() - 1), QTextCursor::KeepAnchor);
            trim.removeSelectedText();
        }
        QTextCursor c(&doc);
        c.movePosition(QTextCursor::End);
        c.insertText(pending);
        pending.clear();
    };
    for (int i = 0; i < Lines; ++i) {
        pending += Line;
        pending += QLatin1String("\r\n");
        if (pending.size() > LogFlushThreshold)
            flush();
    }
    flush();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double secondsOfPane(qsizetype* maxPane, QString* finalText = nullptr)
{
    bench::BenchUiPort ui;
    App app(ui);
    MainWindow form(app);
    app.ini.LogWindowBufferSize = BufferSize;
    app.ini.LogWindowFontName = QStringLiteral("Courier New");
    app.ini.LogWindowFontSize = 10;
    app.ini.LogWindowFontBold = true;
    form.setStartupBegun();  // the pane alone, without the configuration
    form.show();
    QCoreApplication::processEvents();
    *maxPane = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Lines; ++i) {
        IOWriteLog(app, Line);
        *maxPane = std::max(*maxPane, paneTextLength(app));
    }
    IODumpLog(app);
    QCoreApplication::processEvents();  // the paint the user would see
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (finalText)
        *finalText = form.logPane->toPlainText();
    return seconds;
}

// The least the pane could do: show the text it ends up holding, inserted
// once into a shown plain-text pane of the same font.
double secondsOfFinalText(const QString& text)
{
    QPlainTextEdit pane;
    QFont font(QStringLiteral("Courier New"), 10);
    font.setBold(true);
    pane.setFont(font);
    pane.show();
    QCoreApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    QTextCursor c(pane.document());
    c.insertText(text);
    pane.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pane through a long report against showing its final text, in pairs;
// the ratio is the median of five pairs.
void BM_LogPaneVersusItsFinalText(benchmark::State& state)
{
    std::vector<double> ratios, panes, finals;
    qsizetype maxPane = 0;
    for (auto _ : state)
        for (int pair = 0; pair < 5; ++pair) {
            QString text;
            const double pane = secondsOfPane(&maxPane, &text);
            const double final = secondsOfFinalText(text);
            panes.push_back(pane);
            finals.push_back(final);
            ratios.push_back(pane / final);
        }
    state.counters["pane_s"] = bench::median(panes);
    state.counters["final_text_s"] = bench::median(finals);
    state.counters["ratio"] = bench::median(ratios);
}

void BM_LogPaneVersusBareDocument(benchmark::State& state)
{
    double pane = 0, bare = 0;
    qsizetype maxPane = 0;
    for (auto _ : state) {
        bare = secondsOfBareDocument();
        pane = secondsOfPane(&maxPane);
    }
    state.counters["pane_s"] = pane;
    state.counters["bare_document_s"] = bare;
    state.counters["ratio"] = pane / bare;
    state.counters["max_pane_chars"] = static_cast<double>(maxPane);
    state.counters["bound_chars"] = BufferSize + LogFlushThreshold + 142;
}

}  // namespace

BENCHMARK(BM_LogPaneVersusBareDocument)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LogPaneVersusItsFinalText)->Iterations(1)->Unit(benchmark::kSecond);
