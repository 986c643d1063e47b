// Pastes into every editable box of the windows. A clipboard that holds no
// format at all (emptied, or its owner gone) used to end the program when
// pasted into a multi-line box; now it changes nothing, and text is pasted
// as before.
#include "app/FileInformationDialog.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "support/Fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>

using namespace tarvex;
using namespace tarvex::test;

namespace {

struct Windows {
    TestApp t;
    MainWindow main{t.app};
    SearchWindow& search = searchForm(t.app);
    FileInformationDialog info{t.app};

    Windows() { main.setStartupBegun(); }

    // Every box the user can type into, found rather than listed, so that a
    // box added later is covered too.
    std::vector<QWidget*> editableBoxes()
    {
        std::vector<QWidget*> out;
        for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&search),
                                static_cast<QWidget*>(&info)})
            for (QWidget* w : window->findChildren<QWidget*>()) {
                auto* line = qobject_cast<QLineEdit*>(w);
                auto* area = qobject_cast<QPlainTextEdit*>(w);
                auto* rich = qobject_cast<QTextEdit*>(w);
                if ((line && !line->isReadOnly()) || (area && !area->isReadOnly()) || (rich && !rich->isReadOnly()))
                    out.push_back(w);
            }
        return out;
    }
};

QString textOfBox(QWidget* box)
{
    if (auto* line = qobject_cast<QLineEdit*>(box))
        return line->text();
    if (auto* rich = qobject_cast<QTextEdit*>(box))
        return rich->toPlainText();
    return qobject_cast<QPlainTextEdit*>(box)->toPlainText();
}

// "keep" in the box, all of it selected.
void fill(QWidget* box)
{
    if (auto* line = qobject_cast<QLineEdit*>(box)) {
        line->setText(QStringLiteral("keep"));
        line->selectAll();
    } else if (auto* rich = qobject_cast<QTextEdit*>(box)) {
        rich->setPlainText(QStringLiteral("keep"));
        rich->selectAll();
    } else {
        auto* area = qobject_cast<QPlainTextEdit*>(box);
        area->setPlainText(QStringLiteral("keep"));
        area->selectAll();
    }
}

std::string nameOf(QWidget* box)
{
    return box->objectName().toStdString();
}

// Cleared: the desktop's clipboard once emptied (on X11 it then offers no
// format at all).
enum class Clipboard { NoFormatAtAll, Cleared, Text };

void setClipboard(Clipboard c)
{
    if (c == Clipboard::Cleared) {
        QGuiApplication::clipboard()->clear();
        return;
    }
    auto* data = new QMimeData;
    if (c == Clipboard::Text)
        data->setText(QStringLiteral("pasted"));
    QGuiApplication::clipboard()->setMimeData(data);
}

// Opens the box's own context menu as the menu key does and clicks its Paste.
void pasteFromContextMenu(QWidget* box)
{
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(box, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String("edit-paste") || a->text().section(u'\t', 0, 0) == "&Paste")
            paste = a;
    EXPECT_NE(paste, nullptr);
    if (paste)
        paste->trigger();
    menu->close();
    QCoreApplication::processEvents();
}

}  // namespace

// Every key the desktop binds to Paste, and the menus, into every box: with
// a clipboard that holds nothing the box keeps its text; with text, the text
// replaces the selection.
TEST(Paste, EveryPathIntoEveryBox)
{
    Windows w;
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Paste);
    ASSERT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_V)));
    struct Path {
        std::string what;
        std::function<void(QWidget*)> paste;
    };
    std::vector<Path> paths;
    for (const QKeySequence& key : keys)
        paths.push_back({key.toString().toStdString(), [key](QWidget* box) { QTest::keySequence(box, key); }});
    paths.push_back({"context menu", pasteFromContextMenu});
    paths.push_back({"Edit > Paste", [&w](QWidget*) { w.main.menuEditPaste->trigger(); }});

    const std::vector<QWidget*> boxes = w.editableBoxes();
    // The log pane, the search window's three boxes and File Information's six.
    EXPECT_EQ(boxes.size(), 10u);
    for (QWidget* box : boxes)
        for (const Path& path : paths)
            for (Clipboard c : {Clipboard::NoFormatAtAll, Clipboard::Cleared, Clipboard::Text}) {
                if (path.what == "Edit > Paste" && box != w.main.logPane)
                    continue;  // the Edit menu acts on the log pane alone
                const char* held[] = {", no format", ", cleared", ", text"};
                SCOPED_TRACE(nameOf(box) + " by " + path.what + held[int(c)]);
                fill(box);
                setClipboard(c);
                path.paste(box);
                EXPECT_EQ(textOfBox(box), c == Clipboard::Text ? "pasted" : "keep");
            }
    // Pasted text is the pane's own: none of it goes to the disk log.
    EXPECT_TRUE(w.t.app.state.PendingLogText.isEmpty());
}

// Copying or cutting nothing must not empty the clipboard: an empty
// clipboard is what a paste used to end the program on.
TEST(Paste, EditCopyAndCutOfNothingKeepTheClipboard)
{
    Windows w;
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"Edit > Copy", [&] { w.main.menuEditCopy->trigger(); }},
        {"Edit > Cut", [&] { w.main.menuEditCut->trigger(); }},
        {"Ctrl+C", [&] { QTest::keyClick(w.main.logPane, Qt::Key_C, Qt::ControlModifier); }},
        {"Ctrl+X", [&] { QTest::keyClick(w.main.logPane, Qt::Key_X, Qt::ControlModifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.main.logPane->setPlainText(QStringLiteral("log text"));
        w.main.logPane->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        c.act();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
        EXPECT_EQ(w.main.logPane->toPlainText(), "log text");
    }
    // With a selection, Copy still replaces what the clipboard had.
    QTextCursor cursor = w.main.logPane->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    w.main.logPane->setTextCursor(cursor);
    w.main.menuEditCopy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "log");
}
