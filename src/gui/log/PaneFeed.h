#pragma once
// Text flushed to the log pane and not yet in its document. A flush only
// queues its text and the pane's trim; the document is brought up to date
// once, when the event loop next runs or before anything reads or edits the
// pane. Text trimmed before then never enters the document, so a long run of
// flushes pays for the lines that can still be seen and not for every line
// that scrolled past unseen.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <deque>

class QPlainTextEdit;

namespace tarvex {

class PaneFeed : public QObject {
public:
    // The pane's feed, made on first use and owned by the pane.
    static PaneFeed& of(QPlainTextEdit& pane);
    // The feed of a pane that has one, else nullptr.
    static PaneFeed* existing(QPlainTextEdit& pane);

    // The pane's text length as the trim rule counts it, queued text
    // included: a line end is CR LF there, two characters.
    qsizetype length() const;
    // Removes up to n characters from the start of the pane's text, counted
    // as length() counts them. A cut between CR and LF keeps the line end.
    void trimFront(qsizetype n);
    // Appends text at the end of the pane in the given format.
    void append(const QString& text, const QTextCharFormat& format);
    // Brings the document up to date and puts the caret at its end.
    void settle();
    bool pending() const { return dropFront_ > 0 || !pieces_.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PaneFeed(QPlainTextEdit& pane);
    qsizetype documentLength() const;
    // Line ends in the document before a position.
    qsizetype lineEndsBefore(qsizetype position) const;
    void schedule();

    struct Piece {
        QString text;  // line ends as single '\n', so lengths are document lengths
        QTextCharFormat format;
        qsizetype start = 0;  // characters of text already trimmed away
    };

    QPlainTextEdit& pane_;
    qsizetype dropFront_ = 0;  // characters of the document to remove
    std::deque<Piece> pieces_;
    qsizetype queued_ = 0;          // characters in pieces_
    qsizetype queuedLineEnds_ = 0;  // line ends among them
    bool scheduled_ = false;
    QElapsedTimer lastSettle_;
    static constexpr qint64 kSettleInterval = 500;  // ms
    bool settling_ = false;
};

}  // namespace tarvex
