#include "app/TextBoxes.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

namespace tarvex {

std::optional<QString> textOf(const QMimeData* data)
{
    // hasText() only looks at the formats offered; the text is fetched only
    // when one of them is text.
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

std::optional<QString> clipboardText()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? textOf(clipboard->mimeData(QClipboard::Clipboard)) : std::nullopt;
}

LineBox::LineBox(QWidget* parent) : QLineEdit(parent) {}

void LineBox::pasteClipboard()
{
    if (isReadOnly())
        return;
    if (const std::optional<QString> text = clipboardText())
        insert(*text);
}

QMenu* LineBox::createContextMenu()
{
    QMenu* menu = createStandardContextMenu();
    // The entry is known by its caption (its shortcut follows a tab); it is
    // given the name the multi-line boxes' entry has.
    const QString paste = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions())
        if (action->text().section(u'\t', 0, 0) == paste) {
            action->setObjectName(QStringLiteral("edit-paste"));
            action->disconnect(this);
            connect(action, &QAction::triggered, this, &LineBox::pasteClipboard);
        }
    return menu;
}

void LineBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
        pasteClipboard();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LineBox::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent) {}

void TextArea::pasteClipboard()
{
    if (isReadOnly())
        return;
    if (const std::optional<QString> text = clipboardText())
        insertPlainText(*text);
}

void TextArea::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) && !isReadOnly()) {
        pasteClipboard();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool TextArea::canInsertFromMimeData(const QMimeData* source) const
{
    return textOf(source).has_value();
}

void TextArea::insertFromMimeData(const QMimeData* source)
{
    // The data as given (the clipboard's, the selection's or a drop's), but
    // only ever its text, read as the Edit menu reads it.
    if (const std::optional<QString> text = textOf(source))
        insertPlainText(*text);
}

int wholeLineHeight(const QFontMetrics& fm)
{
    const QRect ink = fm.boundingRect(QStringLiteral("Ag_jpqy|"));
    return std::max(fm.height(), fm.ascent() + ink.bottom() + 2);
}

}  // namespace tarvex
