#include "app/WindowPlacement.h"

#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "browser/SearchWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace tarvex {
namespace {

// Before a window is first shown its frame is not known; a title bar and a
// thin border are allowed for, so a start place does not overlap by them.
constexpr QMargins GuessedFrame(4, 30, 4, 4);

QMargins frameMargins(const QWidget& window)
{
    if (!window.isVisible())
        return GuessedFrame;
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QString key(const QWidget& window, const char* what)
{
    return QStringLiteral("Windows/%1/%2").arg(window.objectName(), QLatin1String(what));
}

QRect availableFor(const QWidget* near)
{
    QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void putFrame(QWidget& window, const QRect& frame)
{
    const QMargins m = frameMargins(window);
    window.resize(frame.size().shrunkBy(m).expandedTo(window.minimumSize()));
    window.move(frame.topLeft());
}

// Where the main window was put at its start, before the search window existed.
QRect& lastMainStartFrame()
{
    static QRect frame;
    return frame;
}

// The least frame height of the main window that still shows a few lines.
int mainMinHeight(const QWidget& main)
{
    return 160 + frameMargins(main).top() + frameMargins(main).bottom();
}

}  // namespace

StartPlaces startPlaces(const QRect& available, const QSize& searchFrame, const QSize& mainFrame, int mainMinHeight)
{
    StartPlaces p;
    p.search = QRect(available.topLeft(), searchFrame);
    if (searchFrame.width() + mainFrame.width() <= available.width()) {
        const int height = std::min(std::max(mainFrame.height(), searchFrame.height()), available.height());
        p.main = QRect(available.left() + searchFrame.width(), available.top(), mainFrame.width(), height);
        return p;
    }
    // Below: the search window gives up height when the screen is too low for both.
    const int searchHeight =
        std::max(1, std::min(searchFrame.height(), available.height() - mainMinHeight));
    p.search.setHeight(searchHeight);
    const int top = available.top() + searchHeight;
    p.main = QRect(available.left(), top, std::min(mainFrame.width(), available.width()),
                   std::max(available.bottom() + 1 - top, std::min(mainMinHeight, available.height())));
    return p;
}

bool shownOnScreens(const QRect& frame, const QList<QRect>& screens)
{
    if (!frame.isValid())
        return false;
    const QPoint titleBar(frame.center().x(), frame.top() + std::min(10, frame.height() / 2));
    const qint64 area = qint64(frame.width()) * frame.height();
    for (const QRect& s : screens) {
        const QRect seen = s.intersected(frame);
        if (s.contains(titleBar) && 2 * qint64(seen.width()) * seen.height() >= area)
            return true;
    }
    return false;
}

QRect besidePlace(const QRect& served, const QSize& size, const QRect& available)
{
    QRect r(QPoint(served.right() + 1, served.top()), size);
    if (r.right() > available.right())
        r.moveLeft(served.left() - size.width());
    if (r.left() < available.left())
        r.moveRight(available.right());
    r.moveLeft(std::max(r.left(), available.left()));
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    r.moveTop(std::max(r.top(), available.top()));
    return r;
}

bool restoreWindowPlace(QWidget& window)
{
    QSettings settings;
    const QRect frame = settings.value(key(window, "frame")).toRect();
    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens << s->availableGeometry();
    if (!shownOnScreens(frame, screens))
        return false;
    return window.restoreGeometry(settings.value(key(window, "geometry")).toByteArray());
}

void rememberWindowPlace(const QWidget& window)
{
    QSettings settings;
    settings.setValue(key(window, "geometry"), window.saveGeometry());
    settings.setValue(key(window, "frame"), window.frameGeometry());
}

void rememberWindowPlaces(App& app)
{
    if (!app.windows)
        return;
    // A window never shown (a second instance ending at once) has no place to keep.
    if (MainWindow* main = gui(app).mainForm; main && main->isVisible())
        rememberWindowPlace(*main);
    if (SearchWindow* search = gui(app).searchWindow; search && search->isVisible())
        rememberWindowPlace(*search);
}

QSize frameSizeFor(const QWidget& window, const QSize& client)
{
    return client.grownBy(frameMargins(window));
}

void placeMainWindow(App&, QWidget& main)
{
    const QRect available = availableFor(&main);
    const QSize searchFrame = SearchWindow::designSize().grownBy(GuessedFrame);
    const StartPlaces p =
        startPlaces(available, searchFrame, frameSizeFor(main, main.size()), mainMinHeight(main));
    putFrame(main, p.main);
    lastMainStartFrame() = main.frameGeometry();
}

void placeSearchWindow(App& app, QWidget& search)
{
    MainWindow* main = app.windows ? gui(app).mainForm.data() : nullptr;
    const QRect available = availableFor(main);
    const QSize searchFrame = frameSizeFor(search, search.size());
    if (!main) {
        putFrame(search, QRect(available.topLeft(), searchFrame));
        return;
    }
    const StartPlaces p = startPlaces(available, searchFrame, main->frameGeometry().size(), mainMinHeight(*main));
    putFrame(search, p.search);
    // The main window was placed for the search window's design size; the
    // font or the scale may have made it larger. Moved only while it stands
    // where it was put then: never after the user has moved it.
    if (!main->placeRestored() && main->frameGeometry() == lastMainStartFrame())
        putFrame(*main, p.main);
}

}  // namespace tarvex
