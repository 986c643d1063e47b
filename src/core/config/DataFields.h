#pragma once
// The field syntax of the instrument data files: a field ends at a comma or
// a line end, a number also at a blank; blanks before a field are skipped; a
// text that begins with a double quote runs to the next one. Fields are not
// tied to lines, but a line end always ends one: a blank line is an empty
// field, and so is what follows a comma at the end of a line. Blanks and one
// comma or line end after a number or a quoted text belong to that field.
// Every failure names the file and the line it was on.
#include <QString>
#include <cstdint>

namespace tarvex {

class DataFieldReader {
public:
    // text: the whole file, already decoded; fileName: as messages show it.
    DataFieldReader(QString text, QString fileName);

    // Reads the whole file (Windows-1252). Throws Fault when it cannot be read.
    static DataFieldReader fromFile(const QString& fileName);

    QString readText();
    double readDouble();
    float readSingle();
    std::int16_t readInteger();

    // True when nothing but blanks and line ends is left: blank lines at the
    // very end of a file hold no record.
    bool atEnd() const;
    // The line the next field starts on (from 1).
    int line() const { return line_; }
    const QString& fileName() const { return fileName_; }

private:
    // The raw text of the next field and whether it was quoted; a number
    // field stops at a blank.
    QString nextField(bool number, bool& quoted);
    void skipBlanks();
    bool atLineEnd() const;
    void takeLineEnd();
    void takeDelimiter();
    [[noreturn]] void fail(const QString& what) const;

    QString text_;
    QString fileName_;
    qsizetype pos_ = 0;
    int line_ = 1;
    bool afterComma_ = false;  // the last field ended at a comma
};

// The number rule of the data files: optional sign, digits with one decimal
// point, an optional E or D exponent. Returns false for anything else.
bool parseDataNumber(QStringView text, double& value);

}  // namespace tarvex
