#include "common/ErrorGuard.h"
#include "support/Fixture.h"
#include "util/Cp1252.h"
#include "app/GuiWindows.h"
#include "util/Misc.h"

#include <QDir>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::test;

TEST(Misc, StringsAreSame)
{
    TestApp t;
    struct Case { const char* a; const char* b; bool same; };
    const Case cases[] = {
        {"Physics ", "PHYSICS", true},
        {"", "  ", true},
        {"Physics", "Physic", false},
        {"  abc  ", "ABC", true},
        {"abc", "ab c", false},
        {"\tabc", "abc", false},  // only blanks are trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiscStringsAreSame(t.app, c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Misc, FileAndPathParts)
{
    TestApp t;
    struct Case { const char* path; const char* file; const char* folder; };
    const Case cases[] = {
        {R"(C:\Data\Run\A.MDB)", "A.MDB", R"(C:\Data\Run\)"},
        {"A.MDB", "A.MDB", ""},
        {R"(C:\Data\)", "", ""},
        {"", "", ""},
        {"C:A.MDB", "C:A.MDB", ""},
        {R"(\\server\share\f.dat)", "f.dat", R"(\\server\share\)"},
        {R"(C:\Program Files\Marlix)", "Marlix", R"(C:\Program Files\)"},
        {R"(C:\)", "", ""},
        // The folder that holds the last name, even when the name repeats.
        {R"(C:\DATA\DATA)", "DATA", R"(C:\DATA\)"},
        {"/home/lab/Sample 12.MDB", "Sample 12.MDB", "/home/lab/"},
        {R"(C:\Data/Run\Sample 12.MDB)", "Sample 12.MDB", R"(C:\Data/Run\)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MiscGetFileNameOnly(t.app, c.path), QString::fromUtf8(c.file)) << c.path;
        EXPECT_EQ(MiscGetPathOnly(t.app, c.path), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_FALSE(t.app.state.ErrorFlag);
    }
}

TEST(Misc, ReplaceString)
{
    TestApp t;
    QString text = QStringLiteral("say \"hi\" now");
    MiscReplaceString(t.app, text, "\"", "'");
    EXPECT_EQ(text, "say 'hi' now");
    EXPECT_FALSE(t.app.state.ErrorFlag);

    QString empty;
    MiscReplaceString(t.app, empty, "\"", "'");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(t.ui.messages.empty());

    QString kept = QStringLiteral("a\"b");
    MiscReplaceString(t.app, kept, "ab", "'");
    EXPECT_EQ(kept, "a\"b");
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(t.ui.messages[0].title, "MiscReplaceString");
    EXPECT_EQ(t.ui.messages[0].text, "Strings are different length");
}

TEST(Misc, ChangePathMakesTheParentFolderCurrent)
{
    TestApp t;
    const QString before = QDir::currentPath();
    ProgramDir dir;
    dir.write("Marlix/placeholder", "x");
    MiscChangePath(t.app, dir.file("Marlix"));
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(QDir::currentPath(), QDir(dir.path()).canonicalPath());

    // A folder that does not exist is a fault of its own, titled with the routine.
    MiscChangePath(t.app, dir.file("missing/prog"));
    EXPECT_TRUE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(t.ui.messages[0].title, "MiscChangePath");

    t.ui.messages.clear();
    MiscChangePath(t.app, "   ");
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
    QDir::setCurrent(before);
}

TEST(Misc, SelectTextSelectsWholeTextBoxesOnly)
{
    TestApp t;
    QLineEdit edit(QStringLiteral("Sample 12"));
    edit.setCursorPosition(3);
    MiscSelectText(t.app, &edit);
    EXPECT_EQ(edit.selectedText(), "Sample 12");
    MiscSelectText(t.app, nullptr);
    EXPECT_FALSE(t.app.state.ErrorFlag);
}

TEST(Misc, FindNoCase)
{
    ProgramDir dir;
    dir.write("marlix.ini", "[General]\r\n");
    EXPECT_EQ(findNoCase(dir.programPath(), "MARLIX.INI"), dir.file("marlix.ini"));
    EXPECT_EQ(findNoCase(dir.programPath(), "USER.MDB"), dir.file("USER.MDB"));
}

TEST(Cp1252, RoundTripAndUnmappable)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(toCp1252(fromCp1252(all)), all);
    EXPECT_EQ(fromCp1252(QByteArray("\x80\x93\xe9", 3)), QString::fromUtf8("€“é"));
    EXPECT_EQ(toCp1252(QString::fromUtf8("Ω")), QByteArray("?"));
}

TEST(ErrorConvention, GuardReportsAndFlags)
{
    TestApp t;
    guarded(t.app, "UserOpenNewFile", [] { throw Expected(QStringLiteral("File name is blank")); });
    EXPECT_TRUE(t.app.state.ErrorFlag);
    guarded(t.app, "FileInfoLoadData", [] { throw std::runtime_error("disk I/O error"); });
    EXPECT_TRUE(t.app.state.ErrorFlag);
    const int v = guarded(t.app, "Fine", [] { return 7; });
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    ASSERT_EQ(t.ui.messages.size(), 2u);
    EXPECT_EQ(t.ui.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(t.ui.messages[0].title, "UserOpenNewFile");
    EXPECT_EQ(t.ui.messages[1].icon, MsgIcon::Critical);
    EXPECT_EQ(t.ui.messages[1].title, "FileInfoLoadData");
    EXPECT_EQ(t.ui.messages[1].text, "disk I/O error");
}

TEST(ErrorConvention, EventStepsSkipOrEndByDebugMode)
{
    TestApp t;
    int ran = 0;
    auto handler = [&] {
        eventStep(t.app, "Handler", [] { throw std::runtime_error("boom"); });
        ++ran;  // the next step
    };
    t.app.state.DebugMode = false;
    handler();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(t.ui.messages.empty());

    t.app.state.DebugMode = true;
    EXPECT_THROW(handler(), ProgramEnded);
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].text, "boom");
}
