/*
 * Tests of the helper routines: comparing strings with blanks trimmed and case ignored, splitting
 * paths into file and folder, same-length string replacement, changing the current folder,
 * selecting a text box, finding a file regardless of case, Windows-1252 conversion, the ByteIndex
 * hash table, and the guarded and eventStep error convention. Failures are read from
 * app.state.ErrorFlag and from the messages TestApp records in t.ui.messages, each with an icon, a
 * title naming the routine and a text.
 */
#include "common/ErrorGuard.h"
#include "support/Fixture.h"
#include "util/ByteIndex.h"
#include "util/Cp1252.h"
#include "app/GuiWindows.h"
#include "util/Misc.h"

#include <QDir>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <string>

using namespace tarvex;
using namespace tarvex::test;

TEST(Misc, StringsAreSame)
{
    TestApp t;
    struct Case { const char* a; const char* b; bool same; };
    // Comparison ignores case and trims spaces at both ends; inner spaces count, and so does any
    // other whitespace.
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

    // Empty text returns quietly with no message.
    QString empty;
    MiscReplaceString(t.app, empty, "\"", "'");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(t.ui.messages.empty());

    // The search and replacement strings must be the same length. Here "ab" against "'" fails, so
    // the text is left as it was, ErrorFlag is set and a warning titled with the routine is shown.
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
    // MiscChangePath makes the parent of the given path current: passing dir/Marlix leaves dir
    // current. The check compares against canonicalPath because currentPath is resolved.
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
    // A blank path is skipped with no error and no message.
    MiscChangePath(t.app, "   ");
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_TRUE(t.ui.messages.empty());
    // Restores the starting folder so later tests do not depend on this one.
    QDir::setCurrent(before);
}

TEST(Misc, SelectTextSelectsWholeTextBoxesOnly)
{
    TestApp t;
    QLineEdit edit(QStringLiteral("Sample 12"));
    edit.setCursorPosition(3);
    MiscSelectText(t.app, &edit);
    EXPECT_EQ(edit.selectedText(), "Sample 12");
    // A null text box is ignored without setting ErrorFlag.
    MiscSelectText(t.app, nullptr);
    EXPECT_FALSE(t.app.state.ErrorFlag);
}

TEST(Misc, FindNoCase)
{
    ProgramDir dir;
    dir.write("marlix.ini", "[General]\r\n");
    // A case-insensitive match returns the file's real spelling; with no match, the name is joined
    // to the folder as given.
    EXPECT_EQ(findNoCase(dir.programPath(), "MARLIX.INI"), dir.file("marlix.ini"));
    EXPECT_EQ(findNoCase(dir.programPath(), "USER.MDB"), dir.file("USER.MDB"));
}

TEST(Cp1252, RoundTripAndUnmappable)
{
    // All 256 byte values round-trip through a QString, including bytes the code page leaves
    // undefined.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(toCp1252(fromCp1252(all)), all);
    EXPECT_EQ(fromCp1252(QByteArray("\x80\x93\xe9", 3)), QString::fromUtf8("€“é"));
    // A character the code page cannot hold becomes "?".
    EXPECT_EQ(toCp1252(QString::fromUtf8("Ω")), QByteArray("?"));
    // Bytes turned into UTF-8 directly are the texts' UTF-8, undefined bytes included.
    std::string utf8 = "kept ";
    appendCp1252AsUtf8(std::string_view(all.constData(), size_t(all.size())), utf8);
    EXPECT_EQ(QByteArray::fromStdString(utf8), "kept " + fromCp1252(all).toUtf8());
    // What survives the code page, and what does not (a pair of UTF-16 units among them).
    EXPECT_TRUE(cp1252HoldsAll(fromCp1252(all)));
    // cp1252HoldsAll rejects text containing any character outside the code page, including a pair
    // of UTF-16 units and a lone surrogate unit.
    for (const char16_t* lacking : {u"Ł", u"α", u"王", u"𝄞", u"\xD800"})
        EXPECT_FALSE(cp1252HoldsAll(QStringLiteral(u"Zoë ") + QString::fromUtf16(lacking))) << QString::fromUtf16(lacking).toStdString();
}

// Keys whose hashes are equal, or that differ only in length, a NUL or a
// byte past the first eight, each keep their own number.
TEST(ByteIndex, KeysAreTellApartByTheirBytes)
{
    using namespace std::string_literals;
    struct Case { std::vector<std::string> keys; bool sameHash; };
    // sameHash forces every key to hash 42, so find must tell keys apart by their bytes alone. The
    // last two cases run the same keys with real and with forced hashes.
    const Case cases[] = {
        {{"alpha", "alph", "alphabet", "", "beta"}, true},
        {{"a", "a\0"s, "a\0\0"s, "\0"s, ""}, false},
        {{"Department 1", "Department 2", "Department 10", "Department 1 "}, false},
        {{"Department 1", "Department 2", "Department 10", "Department 1 "}, true},
    };
    for (const Case& c : cases) {
        ByteIndex index;
        auto hash = [&](const std::string& k) { return c.sameHash ? 42 : ByteIndex::hash(k); };
        for (size_t i = 0; i < c.keys.size(); ++i) {
            // Each key must be absent before it is inserted, so a false match against an earlier
            // key's bytes fails here.
            ASSERT_EQ(index.find(c.keys[i], hash(c.keys[i])), nullptr) << c.keys[i];
            index.insert(c.keys[i], hash(c.keys[i]), std::uint32_t(i));
        }
        EXPECT_EQ(index.size(), c.keys.size());
        for (size_t i = 0; i < c.keys.size(); ++i) {
            const std::uint32_t* found = index.find(c.keys[i], hash(c.keys[i]));
            ASSERT_NE(found, nullptr) << c.keys[i];
            EXPECT_EQ(*found, i) << c.keys[i];
        }
        EXPECT_EQ(index.find("gamma", hash("gamma")), nullptr);
    }
}

// Every key stays found across the table's growth.
TEST(ByteIndex, GrowthKeepsEveryKey)
{
    ByteIndex index;
    const int n = 100000;
    // 1000003 is prime, so i * 7919 % 1000003 differs for every i below it and all 100000 keys are
    // distinct.
    auto key = [](int i) { return "value " + std::to_string(i * 7919 % 1000003); };
    for (int i = 0; i < n; ++i)
        index.insert(key(i), ByteIndex::hash(key(i)), std::uint32_t(i));
    EXPECT_EQ(index.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        const std::uint32_t* found = index.find(key(i), ByteIndex::hash(key(i)));
        ASSERT_NE(found, nullptr) << i;
        ASSERT_EQ(*found, std::uint32_t(i));
    }
    // Near misses: a shared prefix, values the key formula never produces, and a trailing space.
    for (const std::string missing : {"value", "value -1", "value 1000003", "value 1 "})
        EXPECT_EQ(index.find(missing, ByteIndex::hash(missing)), nullptr) << missing;
}

TEST(ErrorConvention, GuardReportsAndFlags)
{
    TestApp t;
    // guarded reports an Expected as a warning and any other std::exception as a critical message
    // carrying the exception's text, titled with the given name. Either way it sets ErrorFlag.
    guarded(t.app, "UserOpenNewFile", [] { throw Expected(QStringLiteral("File name is blank")); });
    EXPECT_TRUE(t.app.state.ErrorFlag);
    guarded(t.app, "FileInfoLoadData", [] { throw std::runtime_error("disk I/O error"); });
    EXPECT_TRUE(t.app.state.ErrorFlag);
    // A call that succeeds returns the lambda's value and clears ErrorFlag left by an earlier
    // failure.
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
    // With DebugMode off, a failing eventStep is skipped silently and the handler goes on to its
    // next step.
    t.app.state.DebugMode = false;
    handler();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(t.ui.messages.empty());

    // With DebugMode on, the failure is shown and ProgramEnded is thrown out of the handler, so
    // the next step never runs.
    t.app.state.DebugMode = true;
    EXPECT_THROW(handler(), ProgramEnded);
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(t.ui.messages.size(), 1u);
    EXPECT_EQ(t.ui.messages[0].text, "boom");
}
