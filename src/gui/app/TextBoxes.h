#pragma once
// The program's editable boxes. Every paste into them reads the clipboard's
// text through clipboardText(), as Edit > Paste does: Qt 6.4's text controls
// end the program when handed clipboard data that holds no format at all
// (what an emptied clipboard, or one whose owner has exited, gives).
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <optional>

class QMenu;
class QMimeData;

namespace tarvex {

// The text the data holds; nothing when it holds none.
std::optional<QString> textOf(const QMimeData* data);
// The clipboard's text; nothing when it holds none.
std::optional<QString> clipboardText();

// A one-line box.
class LineBox : public QLineEdit {
    Q_OBJECT
public:
    explicit LineBox(QWidget* parent = nullptr);

    // Replaces the selection (or inserts at the caret) with the clipboard's
    // text; nothing at all when the clipboard holds no text.
    void pasteClipboard();
    // The box's context menu, its Paste reading as pasteClipboard() does.
    QMenu* createContextMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// A box of several lines of plain text. The context menu, the middle button
// and drops insert through insertFromMimeData(), which takes only text.
class TextArea : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextArea(QWidget* parent = nullptr);

    // As LineBox::pasteClipboard().
    void pasteClipboard();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

// The height a line of this font needs for its ink: an underscore or a
// descender may be drawn below the font's descent.
int wholeLineHeight(const QFontMetrics& fm);

}  // namespace tarvex
