#pragma once
// The exchange file: one User record per line, thirteen comma-separated
// values, Windows-1252 text with CR LF line ends; files that other programs
// saved as UTF-8 are read as well. Both directions stream: neither the file
// nor the table is ever held whole.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QFile;
class QIODevice;

namespace tarvex {

class App;

inline constexpr int kExchangeValues = 13;

// Longest value the reader keeps. The longest field holds 255 characters;
// anything far beyond is not an exchange file (binary data, a 1 GB line),
// and is refused rather than held in memory.
inline constexpr std::size_t kExchangeMaxValue = 65536;

// The User field at each position (0-based) of a line.
const char* exchangeFieldName(int position);

// A record of the file that cannot be read. what() is the full text.
class ExchangeError : public std::runtime_error {
public:
    ExchangeError(long long record, long long line, const QString& detail);
    long long record;  // 1-based, in the file
    long long line;    // 1-based line where the fault was found
    QString detail;
};

// How the file's text is read, decided once for the whole file.
enum class ExchangeEncoding {
    Undecided,    // a stream whose texts have all been ASCII so far
    Windows1252,  // the suite's own files
    Utf8,         // a file saved as UTF-8 by another program
};

// Takes values from the file thirteen at a time. A comma or a line end
// (CR LF, LF or CR) closes a value, so a record may run over several lines and
// a line of more values hands the rest to the next record. Blanks before a
// value are skipped; a value that begins with a double quote runs to the next
// double quote (line ends and commas inside belong to it). Blank lines between
// values are skipped. The device must be open without text-mode translation.
//
// The file is UTF-8 when it begins with a UTF-8 byte-order mark (which is
// skipped), or when it holds non-ASCII text and all of it is valid UTF-8 of
// characters that Windows-1252 has too or that no Windows-1252 text makes
// by chance (letters of Latin Extended, Greek and Cyrillic, and anything
// from U+0800 on, CJK among them); any other file is Windows-1252. A
// device that can seek is read through once for that before the first record
// and then read from where it stood. A stream cannot be read twice: it is
// judged at its first record with non-ASCII text, by that record and the bytes
// read ahead; UTF-8 text that contradicts the choice later stops the import.
//
// Input that is no exchange file is refused with the record and line named,
// in bounded memory: a value longer than kExchangeMaxValue (a 1 GB line) is
// refused when it passes that length, a NUL byte (binary data) where it
// stands. Any other byte is text; binary junk without a NUL fails on its
// numbers or dates.
class ExchangeReader {
public:
    explicit ExchangeReader(QIODevice& in);

    // false when the file ends before another record begins.
    bool next();

    // Raw bytes of value k of the current record, in the file's encoding.
    std::string_view value(int k) const { return values_[std::size_t(k)]; }
    long long record() const { return record_; }
    long long recordLine() const { return recordLine_; }
    long long valueLine(int k) const { return valueLines_[std::size_t(k)]; }
    ExchangeEncoding encoding() const { return encoding_; }
    // Why the file is taken for UTF-8, for messages about text that is not.
    QString utf8Reason() const;

    [[noreturn]] void fail(int k, const QString& detail) const;
    [[noreturn]] void fail(const QString& detail) const;

private:
    // How a value was closed; Missing: the file ended before it began.
    enum class After { LineEnd, Comma, End, Missing };
    enum class Why { ByteOrderMark, WholeFile, FirstText };

    void start();
    void judgeStream();

    int peek();
    int get();
    bool refill();
    void consumeLineEnd(int c);
    void append(int k, char c);
    void takeRun(int k, const std::array<bool, 256>& stop);
    [[noreturn]] void tooLong(int k) const;
    After readValue(int k, After before);

    QIODevice& in_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool started_ = false;
    ExchangeEncoding encoding_ = ExchangeEncoding::Undecided;
    Why why_ = Why::WholeFile;
    long long line_ = 1;
    long long record_ = 0;
    long long recordLine_ = 0;
    After last_ = After::LineEnd;
    std::array<std::string, kExchangeValues> values_;
    std::array<long long, kExchangeValues> valueLines_{};
};

// One record converted for the User table: numbers parsed, dates in the
// engine's storage form ("" for no value), texts in UTF-8 (any Unicode)
// cut to their sizes in characters.
struct ExchangeRow {
    std::int32_t rows = 0;
    float versions = 0;
    // Positions 1-4, 6-12 (0-based) hold text; 0 and 5 are unused.
    std::array<std::string, kExchangeValues> text;
};

// Converts the reader's current record; throws ExchangeError naming the
// record, the line and the field, also for UTF-8 text that is not valid.
void convertExchangeRecord(const ExchangeReader& reader, ExchangeRow& row);

// A date-time text as the import accepts it: the general form the export
// writes (M/d/yyyy, with h:mm or h:mm:ss and AM/PM), US month-first with a
// 24-hour time, and ISO (yyyy-MM-dd with an optional time after a blank or T).
// A month-first date may have a two-digit year, the short date of many sites:
// 00-29 are 2000-2029, 30-99 are 1930-1999.
// Returns the storage form "yyyy-MM-dd hh:mm:ss", "" for a blank text, or
// nothing when the text is not a date.
std::optional<std::string> exchangeDateToStored(std::string_view text);
// The storage form written in the general form; nothing when it is not one.
std::optional<std::string> storedToGeneralDate(std::string_view stored);
// The same into out, which has room for kGeneralDateMax characters; gives
// the length written, 0 when it is not a stored date-time.
inline constexpr std::size_t kGeneralDateMax = 24;
std::size_t storedToGeneralDate(std::string_view stored, char* out);

// Writes records as lines.
class ExchangeWriter {
public:
    explicit ExchangeWriter(QIODevice& out);
    ~ExchangeWriter();

    // A text value: blanks trimmed at both ends, double quotes turned into
    // single quotes, written in double quotes in Windows-1252, or in UTF-8
    // once useUtf8() was called. A character Windows-1252 lacks throws
    // NeedsUtf8 rather than being replaced.
    void text(std::string_view utf8);
    // UTF-8 from here on, the byte-order mark first (written at once).
    void useUtf8();
    bool writesUtf8() const { return utf8_; }
    struct NeedsUtf8 {};
    // Written as it stands (numbers).
    void bare(std::string_view ascii);
    void endLine();
    // Drops the line begun since the last endLine().
    void discardLine();
    // Writes out the finished lines; throws when the device refuses them.
    void flush();
    long long lines() const { return lines_; }

private:
    void separator();

    QIODevice& out_;
    std::string buf_;
    std::size_t lineStart_ = 0;
    bool first_ = true;
    bool utf8_ = false;
    long long lines_ = 0;
};

namespace db { class Database; }

// Why records of an exchange file were not added; nothing was.
struct AppendRefused {
    QString reason;
};

// Adds every record of file to an existing user database, open for writing,
// in one transaction: all of them or, after any fault, none. Rows are
// numbered after the table's last record, as a recorder numbers them; the
// file's own numbers are not kept. Returns how many were added.
// Records starting in a closed billing period need the consent (else
// ClosedPeriodRefused, Corrections.h, is thrown and nothing is added) and get
// a history entry each.
struct ClosedPeriodConsent;
long long appendExchangeRecords(QIODevice& file, db::Database& database, float programVersion,
                                const ClosedPeriodConsent* consent = nullptr);

// The File menu's exchange: mode 1 imports the open file into a new user
// database, mode 2 exports the open user database to it; any other mode does
// nothing. The caller opens the file before and closes it after. Error
// convention, title "UserFormImportExport".
void UserFormImportExport(App& app, int mode, QIODevice& file);

// File > Import onto a server database (a connection string with its
// instrument): one transaction, so a file that stops the import stores
// nothing; runs already there are replaced only when the question is
// answered Yes. UserDatabaseName names it afterwards. Error convention,
// title "UserFormImportExport".
void importExchangeIntoServer(App& app, QIODevice& file, const QString& conninfo);

// Opens the chosen exchange file for the routine above (for writing it is
// created or emptied); false, after a message, when it cannot be opened.
// File > Export's writing: the exchange file of the open database, all or nothing.
void exportExchangeFile(App& app, const QString& fileName);
bool openExchangeFile(App& app, QFile& file, bool forWriting);

}  // namespace tarvex
