/*
 * Finds help context ids in the MARLIXHLP.INI file in the program directory, centres windows on
 * their screen, and draws the suite's program icons at run time instead of loading them from
 * files. Icon positions are 1-based indexes into ProgramIconNames. Any name that is not in the
 * list falls back to GeneralIconPosition, and programIcon draws each position once and keeps it in
 * a cache. installHelpKey reads a window's id once through IOGetHelpContextID, stores it on the
 * window and binds F1 to open the help at that id. The public routines run their work inside
 * guarded or eventStep under their own names.
 */
#include "app/HelpIds.h"

#include "common/ErrorGuard.h"
#include "config/ProfileReader.h"
#include "util/Misc.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

namespace tarvex {

const char* const ProgramIconNames[ProgramNameCount] = {
    "Probix",  "Standix",  "Tarvex",   "Pixmund", "Remote",   "Calcix",   "Marlix",
    "Matrix",  "Startwin", "Driftwin", "Plotwin", "Xrayview", "Gridwin",  "Posedit",
    "Stagemap", "Peaksight", "Quantwin", "Modalwin", "Edsview", "Colorwin",
};

namespace {

// Uses ProgramPath exactly as stored when it is set. Otherwise it adds a trailing slash to the
// executable's directory so a file name can be joined straight on.
QString programDirectory(const App& app)
{
    if (!app.state.ProgramPath.isEmpty())
        return app.state.ProgramPath;
    return app.exeDir + u'/';
}

// Narrows an ini integer to 16 bits. Any value outside -32768..32767 throws a Fault instead of
// wrapping, so 40000 fails rather than becoming -25536.
std::int16_t toId(std::int64_t v)
{
    if (v < -32768 || v > 32767)
        throw Fault(QStringLiteral("Overflow"));
    return static_cast<std::int16_t>(v);
}

// A simple drawn icon: a coloured tile with the program's initials.
QPixmap drawIcon(int position)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Each position turns the hue by 47 degrees, wrapping at 360, so neighbouring icons differ
    // clearly. Position 3 gets hue 141, and position 8 gets 376 mod 360 = 16.
    const QColor tile = QColor::fromHsv((position * 47) % 360, 150, 190);
    p.setBrush(tile);
    p.setPen(tile.darker(150));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    // Only positions 1..20 have a name. Position 21, which programIcon accepts, and any other
    // value are drawn with "?".
    const QString name = position >= 1 && position <= ProgramNameCount
                             ? QString::fromLatin1(ProgramIconNames[position - 1])
                             : QStringLiteral("?");
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    // The general icon shows a single larger "M". Every other icon shows the first two letters of
    // its name at 14 pixels.
    f.setPixelSize(position == GeneralIconPosition ? 18 : 14);
    p.setFont(f);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter,
               position == GeneralIconPosition ? QStringLiteral("M") : name.left(2));
    return pm;
}

}  // namespace

std::int16_t IOGetHelpContextID(App& app, const QString& windowName)
{
    // Stays 1 when the ini file is absent. The lambda returns early in that case and leaves the id
    // untouched.
    std::int16_t id = 1;
    guarded(app, "IOGetHelpContextID", [&] {
        const QString file = findNoCase(programDirectory(app), QStringLiteral("MARLIXHLP.INI"));
        if (!QFileInfo::exists(file))
            return;
        const auto ini = ProfileReader::fromFile(file);
        // A file that exists but cannot be read throws, whereas a missing file simply keeps the
        // default.
        if (!ini)
            throw Fault(QStringLiteral("Unable to read %1").arg(file));
        const QString section = app.exeBaseName;
        // The section's FormMAIN entry is the default for every window, and the window's own
        // entry, when present, overrides it. For example, with FormMAIN=5 and no entry for the
        // window, the id is 5.
        id = toId(ini->getInt(section, QStringLiteral("FormMAIN"), 1));
        if (!windowName.isEmpty())
            id = toId(ini->getInt(section, windowName, id));
    });
    return id;
}

void MiscCenterForm(App& app, QWidget& window)
{
    guarded(app, "MiscCenterForm", [&] {
        // A window that is not yet on any screen is centred on the primary screen.
        QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
        if (!screen)
            throw Fault(QStringLiteral("No screen is available"));
        const QRect r = screen->geometry();
        const QSize size = window.frameGeometry().size();
        // The frame size includes the title bar and borders, so the whole frame is centred. On a
        // 1920-wide screen at x 0, an 800-wide frame lands at x 560.
        window.move(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
    });
}

int programIconPosition(const QString& programName)
{
    int position = GeneralIconPosition;
    // Every entry is compared without stopping early. No match leaves position 7, and "Tarvex"
    // gives 3.
    for (int i = 0; i < ProgramNameCount; ++i)
        if (stringsAreSame(QString::fromLatin1(ProgramIconNames[i]), programName))
            position = i + 1;
    return position;
}

QIcon programIcon(int position)
{
    // The cache is shared by all callers. Out-of-range positions are mapped to 7 before the
    // lookup, so the cache holds at most 21 icons.
    static QHash<int, QIcon> cache;
    if (position < 1 || position > ProgramIconCount)
        position = GeneralIconPosition;
    auto it = cache.find(position);
    if (it == cache.end())
        it = cache.insert(position, QIcon(drawIcon(position)));
    return *it;
}

QIcon programIconNamed(const QString& name)
{
    return programIcon(programIconPosition(name));
}

void MiscLoadIcon(App& app, QWidget& window)
{
    guarded(app, "MiscLoadIcon", [&] {
        // Before InitFiles has run, the executable's own name stands in.
        const QString name = app.state.ProgramName.isEmpty() ? app.exeBaseName : app.state.ProgramName;
        window.setWindowIcon(programIcon(programIconPosition(name)));
    });
}

void installHelpKey(App& app, QWidget& window, const QString& windowName)
{
    // The id is read once, here. F1 later uses the stored property, so changing the property also
    // changes the topic F1 opens.
    const std::int16_t id = IOGetHelpContextID(app, windowName);
    window.setProperty("helpContextId", int(id));
    // The shortcut is a child of the window and goes away with it. WindowShortcut means it fires
    // only while this window is the active one.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &window);
    f1->setContext(Qt::WindowShortcut);
    QWidget* w = &window;
    // The lambda captures app by reference, so the App must outlive the window.
    QObject::connect(f1, &QShortcut::activated, w, [&app, w] {
        eventStep(app, "Form_KeyDown", [&] {
            app.ui.showHelp(app.state.HelpFileName, w->property("helpContextId").toInt());
        });
    });
}

}  // namespace tarvex
