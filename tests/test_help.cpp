/*
 * Tests the help and window helpers. IOGetHelpContextID finds help context ids in a MARLIXHLP.INI
 * in the program directory, under a section named after the program. Other tests cover program
 * icons by name, centring a form on the screen, the F1 shortcut and the About box, and the shipped
 * sample help file. The last test shows the help window that QtUiPort opens and checks which
 * window it stays in front of. The fixture's program name "TARVEX" picks the ini section, so these
 * tests need the fixture's directory and name set before any look-up.
 */
#include "app/AboutBox.h"
#include "app/MainWindow.h"
#include "app/HelpIds.h"
#include "app/QtUiPort.h"
#include "charts/UsageChartsWindow.h"
#include "common/ErrorGuard.h"
#include "support/Fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Only ProgramPath and exeBaseName are set; tests that need the sample data replace both.
struct HelpFixture : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    void SetUp() override
    {
        t.app.state.ProgramPath = dir.programPath();
        t.app.exeBaseName = QStringLiteral("TARVEX");
    }
};

}  // namespace

TEST_F(HelpFixture, ContextIdsFromTheHelpIniFile)
{
    struct Case {
        const char* ini;  // nullptr: no file
        int main, search, fileInfo, about;
    };
    // A window's own key wins, then FormMAIN, then 1. So a file with only FormMAIN=25 gives 25
    // everywhere, while a file with only FormSEARCH=7 gives 7 for search and 1 elsewhere. Section
    // and key names match in any case.
    const Case cases[] = {
        {nullptr, 1, 1, 1, 1},
        {"[Tarvex]\r\nFormMAIN=25\r\n", 25, 25, 25, 25},
        {"[tarvex]\r\nformmain=25\r\nFormABOUT=40\r\n", 25, 25, 25, 40},
        {"[Marlix]\r\nFormMAIN=9\r\n", 1, 1, 1, 1},  // no section for this program
        {"[Tarvex]\r\nFormSEARCH=7\r\n", 1, 7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no file");
        // Both spellings are removed, before and after each case, so no file from an earlier case
        // survives on a case-sensitive file system.
        QFile::remove(dir.file("MARLIXHLP.INI"));
        if (c.ini)
            dir.write("marlixhlp.ini", c.ini);  // found whatever its case
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormMAIN")), c.main);
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormSEARCH")), c.search);
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormFILEINFO")), c.fileInfo);
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormABOUT")), c.about);
        // An empty window name falls back to the FormMAIN id.
        EXPECT_EQ(IOGetHelpContextID(t.app, QString()), c.main);
        QFile::remove(dir.file("marlixhlp.ini"));
    }
    EXPECT_TRUE(t.ui.messages.empty());

    // An id outside 16 bits is a fault; the id reached so far is kept.
    dir.write("MARLIXHLP.INI", "[Tarvex]\r\nFormMAIN=12\r\nFormABOUT=70000\r\n");
    // 70000 does not fit in 16 bits. The call returns 12, the FormMAIN value already found, raises
    // the flag and shows one Critical message.
    EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormABOUT")), 12);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(t.ui.messages[0].title, QStringLiteral("IOGetHelpContextID"));
}

// programIconPosition ignores case and surrounding blanks. Positions count from 1 while
// ProgramIconNames counts from 0, so "Tarvex" is name 2 and position 3. An unknown or empty name
// gives GeneralIconPosition.
TEST_F(HelpFixture, IconPositionsByProgramName)
{
    EXPECT_EQ(programIconPosition(QStringLiteral("Tarvex")), 3);
    EXPECT_EQ(programIconPosition(QStringLiteral(" TARVEX ")), 3);
    EXPECT_EQ(programIconPosition(QStringLiteral("Unknown")), GeneralIconPosition);
    EXPECT_EQ(programIconPosition(QString()), GeneralIconPosition);
    EXPECT_STREQ(ProgramIconNames[2], "Tarvex");
    // Each position has an icon of its own; the named look-up agrees with the position.
    EXPECT_NE(programIcon(3).pixmap(32).toImage(), programIcon(7).pixmap(32).toImage());
    EXPECT_EQ(programIconNamed(QStringLiteral("Tarvex")).pixmap(32).toImage(), programIcon(3).pixmap(32).toImage());

    QWidget w;
    t.app.state.ProgramName = QStringLiteral("Tarvex");
    MiscLoadIcon(t.app, w);
    EXPECT_EQ(w.windowIcon().pixmap(32).toImage(), programIcon(3).pixmap(32).toImage());
    // MiscLoadIcon for a name not in the list sets the icon at position 7.
    t.app.state.ProgramName = QStringLiteral("Renamed");
    MiscLoadIcon(t.app, w);
    EXPECT_EQ(w.windowIcon().pixmap(32).toImage(), programIcon(7).pixmap(32).toImage());
}

TEST_F(HelpFixture, CentringOverhangsEqually)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The second size is larger than the screen, so the offsets are negative. For a 1024-wide
    // screen and a 1224-wide window, x is 100 pixels left of the screen, overhanging both sides by
    // 100.
    for (const QSize size : {QSize(300, 200), screen.size() + QSize(200, 100)}) {
        QWidget w;
        w.resize(size);
        MiscCenterForm(t.app, w);
        EXPECT_EQ(w.x() - screen.x(), (screen.width() - size.width()) / 2);
        EXPECT_EQ(w.y() - screen.y(), (screen.height() - size.height()) / 2);
    }
}

TEST_F(HelpFixture, F1AndTheAboutBox)
{
    // The two ids here are what F1 on the main form must request (100) and what the About box must
    // carry (130).
    dir.write("MARLIXHLP.INI", "[Tarvex]\r\nFormMAIN=100\r\nFormABOUT=130\r\n");
    t.app.state.HelpFileName = dir.file("MARLIX.HLP");
    t.app.state.ProgramVersionNumber = 6.09f;
    MainWindow form(t.app);
    form.setStartupBegun();
    // Installs the F1 shortcut that requests the FormMAIN id; it is the only shortcut findChild is
    // expected to find.
    installHelpKey(t.app, form, QStringLiteral("FormMAIN"));
    // The offscreen platform routes no key to shortcuts: the F1 shortcut is fired as the key would.
    auto* f1 = form.findChild<QShortcut*>();
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->key(), QKeySequence(Qt::Key_F1));
    emit f1->activated();
    ASSERT_EQ(t.ui.helpRequests.size(), 1u);
    EXPECT_EQ(t.ui.helpRequests.back(), 100);

    // Help > About: the box is shown modally with its texts and its own id.
    t.ui.dialogScripts.push_back([](QDialog& d) {
        auto& about = dynamic_cast<AboutBox&>(d);
        const QStringList lines = about.LabelAbout->text().split(QStringLiteral("\r\n"));
        // The version 6.09 appears after "v." with two blanks, and the label's lines are split on
        // CR LF.
        EXPECT_EQ(lines[0], QStringLiteral("Program TARVEX v.  6.09"));
        EXPECT_EQ(lines[1], QStringLiteral("32 Bit for Windows NT"));
        EXPECT_EQ(lines[2], QString());
        EXPECT_TRUE(about.LabelDisclaimer->text().contains(QStringLiteral("\r\n\r\n")));
        // The disclaimer is all upper case and holds a blank line.
        EXPECT_EQ(about.LabelDisclaimer->text(), about.LabelDisclaimer->text().toUpper());
        EXPECT_EQ(about.property("helpContextId").toInt(), 130);
        EXPECT_TRUE(about.okButton->isDefault());
        d.accept();
    });
    form.menuHelpAboutTARVEX->trigger();
    EXPECT_EQ(t.ui.dialogsShown, 1);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}

namespace {

// The sample help file is HTML read as UTF-8. A file that fails to open is recorded as a test
// failure, and empty text comes back.
QString sampleHelp()
{
    QFile f(sampleDir() + QStringLiteral("/MARLIX.HLP"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

// The text of the topic with the given id: from its anchor to the next heading.
QString topic(const QString& help, int id)
{
    const qsizetype at = help.indexOf(QStringLiteral("id=\"id%1\"").arg(id));
    if (at < 0)
        return {};
    const qsizetype end = help.indexOf(QStringLiteral("<h2>"), at);
    return help.mid(at, end < 0 ? -1 : end - at);
}

}  // namespace

// The sample help names a topic for every window and for the work behind
// them, and every link of it leads somewhere.
TEST_F(HelpFixture, TheSampleHelpHasATopicForEveryWindowAndSubject)
{
    // Points at the sample directory, so ids come from the sample's own ini, here with a
    // lower-case program name.
    t.app.state.ProgramPath = sampleDir() + u'/';
    t.app.exeBaseName = QStringLiteral("tarvex");
    const QString help = sampleHelp();
    QSet<int> ids;
    for (const char* window : {"FormMAIN", "FormSEARCH", "FormFILEINFO", "FormABOUT", "FormCHARTS", "FormEDITRUN",
                               "FormHISTORY", "FormDELETED", "FormCLOSEPERIOD"}) {
        const int id = IOGetHelpContextID(t.app, QString::fromLatin1(window));
        // Two windows sharing an id would open the same topic, so each id may appear once.
        EXPECT_FALSE(ids.contains(id)) << window << " shares the topic " << id;
        ids.insert(id);
        EXPECT_FALSE(topic(help, id).isEmpty()) << window << ": no topic " << id;
    }
    EXPECT_TRUE(t.ui.messages.empty());

    // Subjects, each with the words a reader looks for.
    const std::pair<const char*, QStringList> subjects[] = {
        {"Charges", {"rounded up", "minimum", "not charged", "unrated"}},
        {"RATES.CSV", {"field,value,rate,minimum,rounding", "*"}},
        {"Run checks", {"overlap", "stop before they start", "RunLengthLimitHours"}},
        {"as they happen", {"tarvex-cli start", "tarvex-cli stop", "tarvex-cli running"}},
        {"tarvex-cli", {"init", "record", "report", "--program-dir", "Exit codes"}},
        {"usage charts", {"Save Picture", "Save Table", "Show charges"}},
        {"Editing a run", {"Edit Run...", "double-click", "reason", "Cancel changes nothing", "cut to fit",
                           "closed billing period"}},
        {"history of changes", {"login", "old and the new value", "Copy to Clipboard", "check --history"}},
        {"Deleted runs", {"Deleted Runs...", "Restore...", "new one"}},
        {"Closing a billing period", {"Close Billing Period...", "reason and a", "changed after billing"}},
    };
    // The backreference makes a heading count only when its anchor name and id agree; group 1 is
    // the id and group 2 the heading text.
    const QRegularExpression heading(QStringLiteral("<h2><a name=\"id(\\d+)\" id=\"id\\1\"></a>([^<]*)</h2>"));
    for (const auto& [subject, words] : subjects) {
        SCOPED_TRACE(subject);
        int found = -1;
        // Each matching heading overwrites found, so the last heading containing the subject is
        // the one checked.
        for (const QRegularExpressionMatch& m : heading.globalMatch(help))
            if (m.captured(2).contains(QLatin1String(subject), Qt::CaseInsensitive))
                found = m.captured(1).toInt();
        ASSERT_GE(found, 0) << "no heading";
        const QString text = topic(help, found);
        for (const QString& word : words)
            EXPECT_TRUE(text.contains(word)) << word.toStdString();
    }

    // The search window has no Search button to press.
    EXPECT_FALSE(help.contains(QStringLiteral("then search"), Qt::CaseInsensitive));
    // Every internal link must point to an id whose anchor exists.
    const QRegularExpression link(QStringLiteral("href=\"#id(\\d+)\""));
    for (const QRegularExpressionMatch& m : link.globalMatch(help))
        EXPECT_FALSE(topic(help, m.captured(1).toInt()).isEmpty()) << "dead link " << m.captured(0).toStdString();
}

// F1 in the charts window opens the help at its topic, in front of the
// charts window (itself in front of the main window); Esc closes it.
TEST_F(HelpFixture, HelpOpensInFrontOfTheChartsWindowAndEscClosesIt)
{
    t.app.state.ProgramPath = sampleDir() + u'/';
    t.app.exeBaseName = QStringLiteral("tarvex");
    MainWindow form(t.app);
    form.setStartupBegun();
    form.show();
    // The charts window is owned by the main form but deleted explicitly further down.
    auto* charts = new UsageChartsWindow(t.app, &form);
    QShortcut* f1 = nullptr;
    for (QShortcut* s : charts->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::Key_F1))
            f1 = s;
    ASSERT_NE(f1, nullptr);
    emit f1->activated();
    ASSERT_EQ(t.ui.helpRequests.size(), 1u);
    // 140 is the charts window's id in the sample ini.
    EXPECT_EQ(t.ui.helpRequests.back(), 140);

    // The desktop's help window.
    charts->show();
    charts->activateWindow();
    // The help window takes the active window as its transient parent, as the second half shows,
    // so the charts window must be active before help is shown.
    ASSERT_TRUE(QTest::qWaitForWindowActive(charts));
    // The real desktop port, not the scripted one, so an actual help window opens.
    QtUiPort port;
    port.showHelp(sampleDir() + QStringLiteral("/MARLIX.HLP"), 140);
    QPointer<QTextBrowser> help;
    // The visible text browser among top-level windows is the help window. QPointer turns null if
    // it is deleted.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QTextBrowser*>(w); b && b->isVisible())
            help = b;
    ASSERT_FALSE(help.isNull());
    // The browser is opened at the topic's anchor, which is id140.
    EXPECT_EQ(help->source().fragment(), QStringLiteral("id140"));
    EXPECT_TRUE(help->toPlainText().contains(QStringLiteral("The usage charts")));
    ASSERT_NE(help->windowHandle(), nullptr);
    EXPECT_EQ(help->windowHandle()->transientParent(), charts->windowHandle());
    EXPECT_TRUE(QTest::qWaitForWindowActive(help.data()));

    QTest::keyClick(help.data(), Qt::Key_Escape);
    // Runs any deferred deletion, so closing by Esc may leave the window hidden or deleted; both
    // pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(help.isNull() || !help->isVisible());

    // Asked again from the main window: a new help in front of that one.
    delete charts;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    port.showHelp(sampleDir() + QStringLiteral("/MARLIX.HLP"), 100);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QTextBrowser*>(w); b && b->isVisible())
            help = b;
    ASSERT_FALSE(help.isNull());
    EXPECT_EQ(help->windowHandle()->transientParent(), form.windowHandle());
    help->close();
}
