#include "log/PaneFeed.h"

#include "app/GuiWindows.h"

#include "log/LogWriter.h"

#include <QEvent>
#include <QPointer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvex {
namespace {

// Copies n characters to `to` with each CR LF made one '\n', and moves `to`
// past what it wrote; returns the line ends written. Every character of a
// long report passes through here, so runs without CR or LF go eight at a
// time where SSE2 is there.
qsizetype foldLineEnds(const char16_t* in, qsizetype n, char16_t*& to)
{
    const char16_t* p = in;
    const char16_t* const end = in + n;
    char16_t* o = to;
    qsizetype lineEnds = 0;
    while (p < end) {
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi16('\r');
        const __m128i lf = _mm_set1_epi16('\n');
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)));
            // o never runs ahead of p, so eight stored at o stay within the n reserved.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            if (hits == 0) {
                p += 8;
                o += 8;
                continue;
            }
            const int plain = __builtin_ctz(static_cast<unsigned>(hits)) / 2;
            p += plain;
            o += plain;
            break;
        }
        if (p == end)
            break;
#endif
        const char16_t c = *p++;
        if (c == u'\r' && p < end && *p == u'\n') {
            *o++ = u'\n';
            ++p;
            ++lineEnds;
        } else {
            *o++ = c;
            lineEnds += c == u'\n';
        }
    }
    to = o;
    return lineEnds;
}

}  // namespace

PaneFeed::PaneFeed(QPlainTextEdit& pane) : QObject(&pane), pane_(pane)
{
    setObjectName(QStringLiteral("TarvexPaneFeed"));
    // Whatever the user does in the pane acts on its settled text.
    pane.installEventFilter(this);
    pane.viewport()->installEventFilter(this);
}

PaneFeed& PaneFeed::of(QPlainTextEdit& pane)
{
    // Asked at every flush: the last answer is kept while its pane lives.
    static QPointer<QPlainTextEdit> lastPane;
    static QPointer<PaneFeed> lastFeed;
    if (lastPane == &pane && lastFeed)
        return *lastFeed;
    PaneFeed* f = existing(pane);
    if (!f)
        f = new PaneFeed(pane);
    lastPane = &pane;
    lastFeed = f;
    return *f;
}

PaneFeed* PaneFeed::existing(QPlainTextEdit& pane)
{
    return pane.findChild<PaneFeed*>(QStringLiteral("TarvexPaneFeed"), Qt::FindDirectChildrenOnly);
}

qsizetype PaneFeed::documentLength() const
{
    return pane_.document()->characterCount() - 1;
}

qsizetype PaneFeed::lineEndsBefore(qsizetype position) const
{
    if (position <= 0)
        return 0;
    const qsizetype end = documentLength();
    if (position >= end)
        return pane_.document()->blockCount() - 1;
    return pane_.document()->findBlock(static_cast<int>(position)).blockNumber();
}

qsizetype PaneFeed::length() const
{
    const qsizetype end = documentLength();
    // In a long burst the whole document is already to go: the queue alone counts.
    if (dropFront_ >= end)
        return queued_ + queuedLineEnds_;
    const qsizetype kept = end - dropFront_;
    const qsizetype keptLineEnds = lineEndsBefore(end) - lineEndsBefore(dropFront_);
    return kept + keptLineEnds + queued_ + queuedLineEnds_;
}

void PaneFeed::trimFront(qsizetype n)
{
    // The document first: its text up to a block's separator counts one a
    // character, the separator (CR LF) two.
    const QTextDocument* doc = pane_.document();
    const qsizetype end = documentLength();
    qsizetype pos = std::min(dropFront_, end);
    while (n > 0 && pos < end) {
        const QTextBlock block = doc->findBlock(static_cast<int>(pos));
        const qsizetype separator = std::min<qsizetype>(block.position() + block.length() - 1, end);
        const qsizetype text = separator - pos;
        if (n <= text) {
            pos += n;
            n = 0;
            break;
        }
        pos += text;
        n -= text;
        if (pos >= end)
            break;
        if (n < 2) {
            n = 0;
            break;
        }
        pos += 1;
        n -= 2;
    }
    dropFront_ = pos;
    while (n > 0 && !pieces_.empty()) {
        Piece& first = pieces_.front();
        // The piece's front is dropped by moving its start, not by moving
        // its text: a long report trims the queue at every few flushes.
        qsizetype at = first.start;
        const QStringView text(first.text);
        while (n > 0 && at < text.size()) {
            // Jump from line end to line end; only those count double.
            qsizetype next = text.indexOf(u'\n', at);
            if (next < 0)
                next = text.size();
            if (next - at >= n) {
                at += n;
                n = 0;
                break;
            }
            n -= next - at;
            at = next;
            if (at == text.size())
                break;
            if (n < 2) {
                n = 0;
                break;
            }
            n -= 2;
            --queuedLineEnds_;
            ++at;
        }
        const qsizetype cut = at - first.start;
        queued_ -= cut;
        if (at == first.text.size()) {
            pieces_.pop_front();
        } else {
            first.start = at;
        }
        if (cut == 0)
            break;
    }
    schedule();
}

void PaneFeed::append(const QString& text, const QTextCharFormat& format)
{
    if (pieces_.empty() || !(pieces_.back().format == format))
        pieces_.push_back({QString(), format});
    Piece& piece = pieces_.back();
    QString& out = piece.text;
    // Room for the text at the end: a piece whose front was trimmed moves
    // its live part to a new buffer of twice the need, so each character is
    // copied about once however long the burst.
    if (out.capacity() - out.size() < text.size() || !out.isDetached()) {
        const QStringView live = QStringView(out).mid(piece.start);
        QString grown;
        grown.reserve(std::max<qsizetype>(2 * (live.size() + text.size()), 1024));
        grown.append(live);
        out = std::move(grown);
        piece.start = 0;
    }
    const qsizetype before = out.size();
    out.resize(before + text.size());
    auto* to = reinterpret_cast<char16_t*>(out.data()) + before;
    const qsizetype lineEnds = foldLineEnds(reinterpret_cast<const char16_t*>(text.constData()), text.size(), to);
    out.resize(before + (to - (reinterpret_cast<char16_t*>(out.data()) + before)));
    queuedLineEnds_ += lineEnds;
    queued_ += out.size() - before;
    schedule();
}

void PaneFeed::schedule()
{
    if (scheduled_ || !pending())
        return;
    scheduled_ = true;
    // In a burst (a long report) the document is brought up to date twice a
    // second, not at every turn of the event loop: each settle lays
    // out what the pane holds, and nobody reads faster. Reading or editing
    // the pane settles it at once.
    const qint64 since = lastSettle_.isValid() ? lastSettle_.elapsed() : kSettleInterval;
    QTimer::singleShot(std::max<qint64>(0, kSettleInterval - since), this, [this] {
        scheduled_ = false;
        settle();
    });
}

void PaneFeed::settle()
{
    if (settling_ || !pending())
        return;
    settling_ = true;
    lastSettle_.start();
    QTextDocument* doc = pane_.document();
    QTextCharFormat last;
    {
        QTextCursor c(doc);
        // One edit block: the layout hears of the whole change once, and no
        // caret position is worked out for each piece.
        c.beginEditBlock();
        const qsizetype drop = std::min(dropFront_, documentLength());
        if (drop > 0) {
            c.setPosition(0);
            c.setPosition(static_cast<int>(drop), QTextCursor::KeepAnchor);
            c.removeSelectedText();
        }
        c.movePosition(QTextCursor::End);
        for (const Piece& p : pieces_)
            c.insertText(p.start == 0 ? p.text : p.text.mid(p.start), p.format);
        const bool inserted = !pieces_.empty();
        if (inserted)
            last = pieces_.back().format;
        pieces_.clear();
        queued_ = 0;
        queuedLineEnds_ = 0;
        dropFront_ = 0;
        c.endEditBlock();
        if (inserted)
            placeCaretAtEnd(pane_, last);
    }
    settling_ = false;
}

bool PaneFeed::eventFilter(QObject* watched, QEvent* event)
{
    // Only what the user does acts on the text; painting waits for the
    // settle of the next event-loop turn, and events of a pane being torn
    // down must not insert anything.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::FocusIn:
        settle();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarvex
