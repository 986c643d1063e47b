#pragma once
// The INI keys as rows of tables, and the one pass that reads them.
//
// A row names its key, the setting it fills (whose type gives the kind:
// float real, int16 integer, int32 long, bool boolean, QString text), its
// default, its rule and message, and whether a failure is repaired or ends
// the program. Steps that are not plain key reads hang off the row they follow.
#include "common/Settings.h"

#include <QString>
#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <variant>

namespace tarvex {
class App;
class ProfileReader;
}  // namespace tarvex

namespace tarvex::ini {

class Pass;

using Condition = bool (*)(const App&);
using Step = void (*)(Pass&);
using TextDefault = QString (*)(const App&);
using NumberDefault = std::int32_t (*)(const App&);

// One entry of a fixed table of reals, such as FaradayStagePositions(1).
struct FloatEntry {
    std::array<float, FaradayStageAxes + 1> Settings::*table;
    int index;
};

using Field = std::variant<float Settings::*, std::int16_t Settings::*, std::int32_t Settings::*,
                           bool Settings::*, QString Settings::*, FloatEntry>;

// A number for integer, long and boolean keys, a text for real and text keys,
// or either one worked out from settings read before.
struct Default {
    constexpr Default(int n) : number(n) {}
    constexpr Default(const char* t) : text(t) {}
    constexpr Default(TextDefault f) : textFn(f) {}
    constexpr Default(NumberDefault f) : numberFn(f) {}
    std::int32_t number = 0;
    const char* text = nullptr;
    TextDefault textFn = nullptr;
    NumberDefault numberFn = nullptr;
};

enum class Check : std::uint8_t {
    None,
    Range,         // lo to hi; reals are compared in single precision
    OneOf,         // one of values
    PositiveOnly,  // taken only when above 0, otherwise the setting is kept; no message
    NotBlank,      // text not "" once trimmed of blanks
    Length,        // text of lo to hi characters
    Word,          // text exactly one of the "|"-separated words
    Above,         // strictly above lo
};

struct Rule {
    Check check = Check::None;
    double lo = 0.0;
    double hi = 0.0;
    std::array<int, 4> values{INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    const char* words = nullptr;
};

constexpr Rule range(double lo, double hi) { return {Check::Range, lo, hi}; }
constexpr Rule oneOf(int a, int b, int c = INT_MIN, int d = INT_MIN) { return {Check::OneOf, 0, 0, {a, b, c, d}}; }
constexpr Rule above(double lo) { return {Check::Above, lo, 0.0}; }
constexpr Rule positiveOnly() { return {Check::PositiveOnly}; }
constexpr Rule notBlank() { return {Check::NotBlank}; }
constexpr Rule maxLength(int n) { return {Check::Length, 0, double(n)}; }
constexpr Rule length(int lo, int hi) { return {Check::Length, double(lo), double(hi)}; }
constexpr Rule word(const char* words) { return {Check::Word, 0, 0, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}, words}; }

enum class OnFail : std::uint8_t { Repair, End };

struct Key {
    const char* name;
    Field field;
    Default def;
    Rule rule;
    const char* message;  // shown followed by " in {IniFileName}"
    OnFail onFail = OnFail::Repair;
    Condition readIf = nullptr;  // skipped entirely unless it holds
    Condition testIf = nullptr;  // read always, rule tested only when it holds
    bool sixteenBit = false;     // a boolean whose integer must fit 16 bits
    bool lowerTrim = false;      // text held lower case and trimmed of blanks
    Step then = nullptr;         // runs right after this key

    constexpr Key ends() const { Key k = *this; k.onFail = OnFail::End; return k; }
    constexpr Key when(Condition c) const { Key k = *this; k.readIf = c; return k; }
    constexpr Key testedWhen(Condition c) const { Key k = *this; k.testIf = c; return k; }
    constexpr Key fits16() const { Key k = *this; k.sixteenBit = true; return k; }
    constexpr Key lowerTrimmed() const { Key k = *this; k.lowerTrim = true; return k; }
    constexpr Key followedBy(Step s) const { Key k = *this; k.then = s; return k; }
};

constexpr Key key(const char* name, Field field, Default def, Rule rule = {}, const char* message = nullptr)
{
    return Key{name, field, def, rule, message};
}

struct Section {
    const char* name;
    std::span<const Key> keys;
    Step after = nullptr;  // runs after the last key
};

// Every section in reading order.
std::span<const Section> sections();

// Thrown after the program was asked to end, so nothing after it runs even
// where ending does not leave at once.
struct Stop {};

// One reading of the INI file.
class Pass {
public:
    Pass(App& app, const ProfileReader& profile);

    App& app;
    Settings& s;

    void readSection(const Section& section);
    void readKey(const Key& key);

    // The key's text in the current section, or def when missing.
    QString text(const QString& key, const QString& def) const;
    // message + " in " + IniFileName
    QString inIni(const char* message) const;
    // Shows a warning titled "InitINI".
    void warning(const QString& message) const;
    // Shows the warning, then ends the program.
    [[noreturn]] void endWith(const QString& message) const;
    // Ends the program after a routine has shown its own message.
    [[noreturn]] void end() const;

private:
    const ProfileReader& profile_;
    QString section_;

    QString defaultText(const Key& key) const;
    std::int32_t defaultNumber(const Key& key) const;
    float single(const Key& key, const QString& text) const;
    [[noreturn]] void overflow(const Key& key, const char* what) const;
    bool tested(const Key& key) const;
    void fail(const Key& key) const;
};

// The steps between keys.
void applyLogFont(Pass& p);
void countMenuFiles(Pass& p);
void checkUserDataDirectory(Pass& p);
void deriveMotors(Pass& p);
void checkRomPeaking(Pass& p);
void splitCounterTimerDevices(Pass& p);
void readStageBitMaps(Pass& p);
void readStandardPositions(Pass& p);
void checkTracorHandShaking(Pass& p);

// Defaults worked out from the platform or from settings read before.
std::int32_t logBufferDefault(const App& app);
QString userDataDefault(const App& app);
QString columnConditionDefault(const App& app);
QString jeolPreAcquireDefault(const App& app);
QString jeolPostAcquireDefault(const App& app);
QString faradayCountTimeDefault(const App& app);
QString minimumFaradayCountsDefault(const App& app);
QString faradayFactorDefault(const App& app);

}  // namespace tarvex::ini
