#include "app/AboutBox.h"
#include "app/MainWindow.h"
#include "app/HelpIds.h"
#include "common/ErrorGuard.h"
#include "support/Fixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

namespace {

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
    const Case cases[] = {
        {nullptr, 1, 1, 1, 1},
        {"[Tarvex]\r\nFormMAIN=25\r\n", 25, 25, 25, 25},
        {"[tarvex]\r\nformmain=25\r\nFormABOUT=40\r\n", 25, 25, 25, 40},
        {"[Marlix]\r\nFormMAIN=9\r\n", 1, 1, 1, 1},  // no section for this program
        {"[Tarvex]\r\nFormSEARCH=7\r\n", 1, 7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no file");
        QFile::remove(dir.file("MARLIXHLP.INI"));
        if (c.ini)
            dir.write("marlixhlp.ini", c.ini);  // found whatever its case
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormMAIN")), c.main);
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormSEARCH")), c.search);
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormFILEINFO")), c.fileInfo);
        EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormABOUT")), c.about);
        EXPECT_EQ(IOGetHelpContextID(t.app, QString()), c.main);
        QFile::remove(dir.file("marlixhlp.ini"));
    }
    EXPECT_TRUE(t.ui.messages.empty());

    // An id outside 16 bits is a fault; the id reached so far is kept.
    dir.write("MARLIXHLP.INI", "[Tarvex]\r\nFormMAIN=12\r\nFormABOUT=70000\r\n");
    EXPECT_EQ(IOGetHelpContextID(t.app, QStringLiteral("FormABOUT")), 12);
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(t.ui.messages[0].title, QStringLiteral("IOGetHelpContextID"));
}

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
    t.app.state.ProgramName = QStringLiteral("Renamed");
    MiscLoadIcon(t.app, w);
    EXPECT_EQ(w.windowIcon().pixmap(32).toImage(), programIcon(7).pixmap(32).toImage());
}

TEST_F(HelpFixture, CentringOverhangsEqually)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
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
    dir.write("MARLIXHLP.INI", "[Tarvex]\r\nFormMAIN=100\r\nFormABOUT=130\r\n");
    t.app.state.HelpFileName = dir.file("MARLIX.HLP");
    t.app.state.ProgramVersionNumber = 6.09f;
    MainWindow form(t.app);
    form.setStartupBegun();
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
        EXPECT_EQ(lines[0], QStringLiteral("Program TARVEX v.  6.09"));
        EXPECT_EQ(lines[1], QStringLiteral("32 Bit for Windows NT"));
        EXPECT_EQ(lines[2], QString());
        EXPECT_TRUE(about.LabelDisclaimer->text().contains(QStringLiteral("\r\n\r\n")));
        EXPECT_EQ(about.LabelDisclaimer->text(), about.LabelDisclaimer->text().toUpper());
        EXPECT_EQ(about.property("helpContextId").toInt(), 130);
        EXPECT_TRUE(about.okButton->isDefault());
        d.accept();
    });
    form.menuHelpAboutTARVEX->trigger();
    EXPECT_EQ(t.ui.dialogsShown, 1);
    EXPECT_TRUE(t.ui.messages.empty()) << t.ui.texts().join("\n").toStdString();
}
