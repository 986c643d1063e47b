// The profile reader, the number rule and the two list parsers.
#include "config/InitINI.h"
#include "config/ProfileReader.h"
#include "support/Fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace tarvex {
namespace {

using test::TestApp;

// One row of the parameterised look-up test: the raw file bytes, the section and key to ask for
// (read as Latin-1), and the answer expected.
struct LookupCase {
    const char* name;
    QByteArray file;
    const char* section;
    const char* key;
    std::optional<QString> expected;  // nothing: the key is missing
};

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

// `value` returns an optional, so a key that is missing (nullopt) is told apart from a key that is
// present with an empty value.
TEST_P(ProfileLookup, FindsTheValueAsTheProfileFunctionsDo)
{
    const LookupCase& c = GetParam();
    const ProfileReader r = ProfileReader::fromBytes(c.file);
    EXPECT_EQ(r.value(QString::fromLatin1(c.section), QString::fromLatin1(c.key)), c.expected);
}

// The answer expected when a value is longer than 254 characters. The quoted 300-character case
// also gives 254 plain x's, not a quote followed by 253 x's, so the quotes are removed before the
// value is cut.
const QString k254(254, u'x');

// The case names become the test names. A section name that comes back later, even in other case,
// is never looked into. The NUL case passes an explicit length of 10 so the byte array does not
// stop at the embedded zero.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileLookup,
    ::testing::Values(
        LookupCase{"SectionAndKeyIgnoreCase", "[gEnErAl]\r\nkILOvolts=20\r\n", "General", "KiloVolts", "20"},
        LookupCase{"BlankAroundNamesIgnored", "[ General ]\n  KiloVolts  =20\n", "GENERAL", "kilovolts", "20"},
        LookupCase{"ValueTrimmedOfBlanksAndTabs", "[A]\nK= \t 12 5 \t \n", "A", "K", "12 5"},
        LookupCase{"DoubleQuotesDropped", "[A]\nK=\"  spaced  \"\n", "A", "K", "  spaced  "},
        LookupCase{"SingleQuotesDropped", "[A]\nK='x'\n", "A", "K", "x"},
        LookupCase{"UnmatchedQuoteKept", "[A]\nK=\"x'\n", "A", "K", "\"x'"},
        LookupCase{"LoneQuoteKept", "[A]\nK=\"\n", "A", "K", "\""},
        LookupCase{"EmptyValueIsPresent", "[A]\nK=\n", "A", "K", ""},
        LookupCase{"EqualsInValueKept", "[A]\nK=a=b\n", "A", "K", "a=b"},
        LookupCase{"CutTo254", "[A]\nK=" + QByteArray(300, 'x') + "\n", "A", "K", k254},
        LookupCase{"CutAfterQuotesDropped", "[A]\nK=\"" + QByteArray(300, 'x') + "\"\n", "A", "K", k254},
        LookupCase{"NoFinalLineEnd", "[A]\nK=last", "A", "K", "last"},
        LookupCase{"CrLineEnds", "[A]\rK=1\rL=2", "A", "L", "2"},
        LookupCase{"FirstKeyWins", "[A]\nK=1\nk=2\n", "A", "K", "1"},
        LookupCase{"FirstSectionWins", "[A]\nK=1\n[B]\n[a]\nK=2\nL=3\n", "A", "K", "1"},
        LookupCase{"RepeatedSectionNotLookedInto", "[A]\nK=1\n[B]\n[a]\nL=3\n", "A", "L", std::nullopt},
        LookupCase{"KeysBeforeAnySectionIgnored", "K=1\n[A]\n", "A", "K", std::nullopt},
        LookupCase{"CommentLineIgnored", "[A]\n;K=1\n", "A", "K", std::nullopt},
        LookupCase{"SemicolonInValueKept", "[A]\nK=1 ; note\n", "A", "K", "1 ; note"},
        LookupCase{"LineWithoutEqualsIgnored", "[A]\nK\nK=2\n", "A", "K", "2"},
        LookupCase{"KeyInOtherSectionMissing", "[A]\nK=1\n[B]\n", "B", "K", std::nullopt},
        LookupCase{"UnclosedSectionNameRunsToLineEnd", "[A\nK=1\n", "A", "K", "1"},
        LookupCase{"NulKeptAsCharacter", QByteArray("[A]\nK=a\0b\n", 10), "A", "K", QString::fromUtf16(u"a") + QChar(0) + u'b'},
        LookupCase{"Windows1252Decoded", "[A]\nK=\x80 \xE9\n", "A", "K", QString::fromUtf16(u"\u20AC \u00E9")}),
    [](const auto& info) { return std::string(info.param.name); });

// A `value` of nullptr makes the test file hold the section but not the key, so the default
// applies.
struct IntCase {
    const char* value;  // nullptr: key missing
    std::int64_t expected;
};

TEST(ProfileInt, ReadsTheLeadingWholeNumberOrTheDefault)
{
    // Both a missing key and an empty value give the default 77, but text with no leading digits
    // gives 0. Hex prefixes are not read, a blank between sign and digits stops the number, and
    // the reader removes the quotes around "42" before the number is read.
    const IntCase cases[] = {
        {nullptr, 77}, {"", 77},      {"12", 12},   {"12abc", 12}, {"-5", -5}, {"+7", 7},
        {"abc", 0},    {"0x10", 0},   {"1.9", 1},   {"- 3", 0},    {"\"42\"", 42},
        {"40000", 40000}, {"-32769", -32769}, {"99999999999999999999999999", 999999999999999999},
    };
    for (const IntCase& c : cases) {
        // With no value, the file holds just the section header, so the key is absent rather than
        // empty.
        const QByteArray file = c.value ? QByteArray("[A]\nK=") + c.value + "\n" : QByteArray("[A]\n");
        const ProfileReader r = ProfileReader::fromBytes(file);
        // For the 26-digit value only a lower bound is checked: the result must reach at least 18
        // nines instead of wrapping to a negative or small number.
        if (QByteArray(c.value ? c.value : "").startsWith("9999"))
            EXPECT_GE(r.getInt("A", "K", 77), c.expected) << "saturates, never wraps";
        else
            EXPECT_EQ(r.getInt("A", "K", 77), c.expected) << (c.value ? c.value : "(missing)");
    }
}

// Unlike `getInt`, `getString` returns an empty value as it is. The default appears only when the
// key or the whole section is missing.
TEST(ProfileString, DefaultOnlyWhenMissing)
{
    const ProfileReader r = ProfileReader::fromBytes("[A]\nEmpty=\n");
    EXPECT_EQ(r.getString("A", "Empty", "dflt"), "");
    EXPECT_EQ(r.getString("A", "Missing", "dflt"), "dflt");
    EXPECT_EQ(r.getString("Nope", "Empty", "dflt"), "dflt");
}

// A fixed seed makes the 50 rounds of 4096 random bytes the same on every run, so a failure can be
// reproduced.
TEST(ProfileBadInput, AlwaysGivesADefinedResult)
{
    // Binary junk: whatever it holds, parsing finishes and look-ups answer.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 50; ++round) {
        // The buffer starts uninitialised because the loop overwrites every byte.
        QByteArray junk(4096, Qt::Uninitialized);
        for (char& b : junk)
            b = char(rng() & 0xFF);
        const ProfileReader r = ProfileReader::fromBytes(junk);
        (void)r.getInt("General", "KiloVolts", 15);
        (void)r.getString("Hardware", "InterfaceType", "");
    }

    // A 10 MB file with a 100,000-character line, NUL bytes and no final line end.
    QByteArray big;
    // The long value sits in the first section, so the 254-character cut is checked on a line far
    // longer than any buffer a reader might assume.
    big += "[General]\r\nLong=" + QByteArray(100000, 'L') + "\r\n";
    const QByteArray filler = QByteArray("[Filler]\r\nKey=") + QByteArray(40, '\0') + "\r\n";
    // Copies of the filler are appended until the data passes 10 MiB. `[Filler]` therefore repeats
    // many times, and only its first copy is ever searched.
    while (big.size() < 10 * 1024 * 1024)
        big += filler;
    // The last key ends without a line end, so end-of-data must close the value.
    big += "[Software]\r\nLast=end";
    const ProfileReader r = ProfileReader::fromBytes(big);
    // 100,000 characters are cut to 254.
    EXPECT_EQ(r.getString("General", "Long", ""), QString(254, u'L'));
    EXPECT_EQ(r.getString("Software", "Last", ""), "end");
    // The 40 NUL bytes come back as 40 characters rather than ending the string early.
    EXPECT_EQ(r.getString("Filler", "Key", "").size(), 40);
}

// `fromFile` gives an empty optional when the file cannot be read: here for a missing file and for
// a path that names a directory.
TEST(ProfileFile, UnreadableFileGivesNothing)
{
    test::ProgramDir dir;
    EXPECT_FALSE(ProfileReader::fromFile(dir.file("MISSING.INI")).has_value());
    // Writing a file under `AsDir.INI/` makes `AsDir.INI` itself a directory.
    dir.write("AsDir.INI/inside", "");
    EXPECT_FALSE(ProfileReader::fromFile(dir.file("AsDir.INI")).has_value());
    dir.write("OK.INI", "[A]\nK=1");
    ASSERT_TRUE(ProfileReader::fromFile(dir.file("OK.INI")).has_value());
}

// ---- The number rule ----

struct NumberCase {
    const char* text;
    std::optional<float> expected;  // nothing: too large for single precision
};

// `readSingle` gives nullopt only when the magnitude is too large for a float; values too small to
// represent come back as 0 rather than nothing.
TEST(NumberRule, ReadsTheLeadingNumber)
{
    // `&H` and `&O` read hex and octal digits up to the first non-digit, and giving no digits
    // yields 0. An overlong hex run overflows just as a decimal one does.
    const NumberCase cases[] = {
        {"15", 15.0f},
        {"  1 5 ", 15.0f},           // blanks inside are dropped too
        {"1\t2\n3", 123.0f},          // so are tabs and line feeds
        {"1\r2", 1.0f},               // a carriage return is not
        {"-2.5", -2.5f},
        {"+3", 3.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1.5e2", 150.0f},
        {"1.5E-1", 0.15f},
        {"2D3", 2000.0f},             // D marks an exponent as E does
        {"2d+1", 20.0f},
        {"1e", 1.0f},                 // an exponent without digits is not one
        {"1e+", 1.0f},
        {"12abc", 12.0f},
        {"1,5", 1.0f},                // the period is the only decimal separator
        {"abc", 0.0f},
        {"", 0.0f},
        {"-", 0.0f},
        {".", 0.0f},
        {"&H1F", 31.0f},
        {"&h10", 16.0f},
        {"&HfFz", 255.0f},
        {"&O17", 15.0f},
        {"&o78", 7.0f},               // 8 is no octal digit
        {"&HG", 0.0f},
        {"&H", 0.0f},
        {"-&H10", 0.0f},              // the ampersand form takes no sign
        {"&X10", 0.0f},
        {"0.1", 0.1f},
        {"3.4e38", 3.4e38f},
        {"3.5e38", std::nullopt},
        {"-1e39", std::nullopt},
        {"1e99999999999", std::nullopt},
        {"1e-50", 0.0f},
        {"1e-99999999999", 0.0f},
        {"0e999999", 0.0f},
        {"&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", std::nullopt},
        {"\xC3\xA9" "5", 0.0f},       // non-ASCII stops the number
    };
    // Latin-1 decoding turns each byte into one character, so the two UTF-8 bytes of é become two
    // non-ASCII characters ahead of the 5.
    for (const NumberCase& c : cases)
        EXPECT_EQ(readSingle(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(NumberRule, LongDigitStringsKeepTheirScale)
{
    // A 1 followed by 38 zeros is 1e38, which is within float range; with 39 zeros it is 1e39,
    // which is above the float maximum of about 3.4e38, so the result is nothing.
    EXPECT_EQ(readSingle(QString::fromUtf16(u"1") + QString(38, u'0')), 1e38f);
    EXPECT_EQ(readSingle(QString::fromUtf16(u"1") + QString(39, u'0')), std::nullopt);
    // The 1 stands 201 places after the point, about 1e-201, which underflows to 0.
    EXPECT_EQ(readSingle(QStringLiteral("0.") + QString(200, u'0') + u'1'), 0.0f);
    // 300 leading zeros do not shift the scale.
    EXPECT_EQ(readSingle(QString(300, u'0') + QStringLiteral("7.25")), 7.25f);
    // 0.0000 followed by 240 threes, times 1e4, is 0.333…. The test only requires that it rounds
    // to the same float as a short spelling of that value.
    EXPECT_EQ(readSingle(QStringLiteral("0.0000") + QString(240, u'3') + QStringLiteral("e4")), readSingle(u"0.33333333333"));
}

TEST(NumberRule, RoundsThroughDoubleToTheNearestSingle)
{
    // The float just below 1 and just above 100, as the range tests see them.
    EXPECT_EQ(readSingle(u"0.99999994"), std::nextafter(1.0f, 0.0f));
    EXPECT_EQ(readSingle(u"100.00001"), std::nextafter(100.0f, 200.0f));
    // The float maximum itself is accepted and does not count as overflow.
    EXPECT_EQ(readSingle(u"3.4028235e38"), std::numeric_limits<float>::max());
}

// ---- The list parsers ----

TEST(ParseStringToString, FillsEntriesFromOne)
{
    struct Case {
        const char* text;
        int count;
        std::array<const char*, 6> expected;  // entries 0 to 5; "-" marks one left as it was
    };
    // Items go into entries from index 1 onward, and index 0 is never written. Items beyond
    // `count` are dropped without an error, entries past the last item keep their old value, and
    // blanks inside items are kept.
    const Case cases[] = {
        {"a,b,c", 5, {"-", "a", "b", "c", "-", "-"}},
        {"a,b,c", 2, {"-", "a", "b", "-", "-", "-"}},
        {"a,,b", 3, {"-", "a", "", "b", "-", "-"}},
        {",a,", 5, {"-", "", "a", "", "-", "-"}},
        {" a , b", 5, {"-", " a ", " b", "-", "-", "-"}},
        {"one", 1, {"-", "one", "-", "-", "-", "-"}},
        {"1,2,3,4,5,6", 5, {"-", "1", "2", "3", "4", "5"}},
    };
    for (const Case& c : cases) {
        // A fresh app for each case, so messages and flags do not carry over between cases.
        TestApp t;
        std::array<QString, 6> table;
        table.fill(QStringLiteral("-"));
        // The flag is set beforehand so the check below shows that a successful parse clears it.
        t.app.state.ErrorFlag = true;
        InitParseStringToString(t.app, QString::fromLatin1(c.text), c.count, table);
        EXPECT_FALSE(t.app.state.ErrorFlag) << c.text;
        EXPECT_TRUE(t.ui.messages.empty()) << c.text;
        for (size_t i = 0; i < table.size(); ++i)
            EXPECT_EQ(table[i], QString::fromLatin1(c.expected[i])) << c.text << " entry " << i;
    }
}

TEST(ParseStringToReal, StoresEachItemByTheNumberRule)
{
    TestApp t;
    std::array<float, 6> table{-1, -1, -1, -1, -1, -1};
    // The items are 1.5, -2, an empty item, &H10, abc and 9. With `count` 4, entries 1 to 4 get
    // 1.5, -2, 0 (the empty item read by the number rule) and 16. Entries 0 and 5 keep -1.
    InitParseStringToReal(t.app, QStringLiteral("1.5, -2 ,,&H10,abc,9"), 4, table);
    EXPECT_FALSE(t.app.state.ErrorFlag);
    EXPECT_EQ(table, (std::array<float, 6>{-1, 1.5f, -2.0f, 0.0f, 16.0f, -1}));
}

// Each failure sets `ErrorFlag` and shows exactly one message, titled with the parser's name. An
// empty string and a count below one give warnings; an index past the table and a value too large
// for a float give critical errors.
TEST(ListParsers, ReportTheirOwnFailures)
{
    struct Case {
        bool real;
        const char* text;
        int count;
        size_t tableSize;
        MsgIcon icon;
        const char* title;
        const char* message;  // start of the text
    };
    const Case cases[] = {
        {false, "", 3, 6, MsgIcon::Warning, "InitParseStringToString", "Empty string"},
        {false, "a", 0, 6, MsgIcon::Warning, "InitParseStringToString", "Array count is less than one"},
        {false, "a", -1, 6, MsgIcon::Warning, "InitParseStringToString", "Array count is less than one"},
        {false, "a,b,c", 5, 3, MsgIcon::Critical, "InitParseStringToString", "Subscript out of range"},
        {true, "", 3, 6, MsgIcon::Warning, "InitParseStringToReal", "Empty string"},
        {true, "1", 0, 6, MsgIcon::Warning, "InitParseStringToReal", "Array count is less than one"},
        {true, "1,2,3", 5, 2, MsgIcon::Critical, "InitParseStringToReal", "Subscript out of range"},
        {true, "1,1e40", 5, 6, MsgIcon::Critical, "InitParseStringToReal", "Overflow"},
    };
    for (const Case& c : cases) {
        TestApp t;
        if (c.real) {
            // A vector sized by `tableSize` lets a case ask for more entries than the table holds.
            // For example, `count` 5 on a 3-entry table needs indices 1 to 5.
            std::vector<float> table(c.tableSize);
            InitParseStringToReal(t.app, QString::fromLatin1(c.text), c.count, table);
        } else {
            std::vector<QString> table(c.tableSize);
            InitParseStringToString(t.app, QString::fromLatin1(c.text), c.count, table);
        }
        EXPECT_TRUE(t.app.state.ErrorFlag) << c.message;
        ASSERT_EQ(t.ui.messages.size(), 1u) << c.message;
        EXPECT_EQ(t.ui.messages[0].icon, c.icon);
        EXPECT_EQ(t.ui.messages[0].title, QString::fromLatin1(c.title));
        // Only the start of the message is compared, so any detail after it may change freely.
        EXPECT_TRUE(t.ui.messages[0].text.startsWith(QString::fromLatin1(c.message))) << t.ui.messages[0].text.toStdString();
    }
}

}  // namespace
}  // namespace tarvex
