#pragma once
// Where the windows go. At start the search window stands at the top left of
// the screen and the main window beside it when both fit, below it when not,
// so that neither hides the other's contents. The places a user leaves them
// in are kept per user and taken again only where a screen still shows them.
#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarvex {

class App;

struct StartPlaces {
    QRect search;  // frame rectangles
    QRect main;
};

// The two windows' frames in a screen's available area. mainMinHeight is the
// least frame height that still shows some lines of the log.
StartPlaces startPlaces(const QRect& available, const QSize& searchFrame, const QSize& mainFrame,
                        int mainMinHeight);

// Whether a screen shows a window's frame: its title bar can be reached and
// at least half of it is seen.
bool shownOnScreens(const QRect& frame, const QList<QRect>& screens);

// A helper window (the help) beside the window it serves: to its right, else
// to its left, else over its right-hand side; always inside available.
QRect besidePlace(const QRect& served, const QSize& size, const QRect& available);

// Takes the place a user left a window in (kept under its object name) when
// a screen still shows it; false when there is none to take.
bool restoreWindowPlace(QWidget& window);
void rememberWindowPlace(const QWidget& window);
// Both windows' places, at the end of the program.
void rememberWindowPlaces(App& app);

// The main window's start place (when none is kept), sized to its wanted frame.
void placeMainWindow(App& app, QWidget& main);
// The search window's start place beside or below the main window.
void placeSearchWindow(App& app, QWidget& search);

// The frame a window of the given client size will have.
QSize frameSizeFor(const QWidget& window, const QSize& client);

}  // namespace tarvex
