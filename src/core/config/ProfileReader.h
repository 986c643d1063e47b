#pragma once
// Reads INI files the way the suite's Windows programs did through the profile
// functions: sections and keys without regard to case, the value after "="
// trimmed of blanks and tabs, surrounding quotes dropped, at most 254 characters.
//
// Choices where those functions leave things open: lines starting with ";" are
// comments; the first section of a name and the first key of a name win; keys
// before any section and lines without "=" are ignored. The file is parsed
// once; look-ups are hash-table reads.
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

namespace tarvex {

class ProfileReader {
public:
    static constexpr int MaxValueLength = 254;

    ProfileReader() = default;

    // Parses Windows-1252 text with CR LF, LF or CR line ends. Never fails.
    static ProfileReader fromBytes(const QByteArray& bytes);
    // Returns nothing when the file cannot be read.
    static std::optional<ProfileReader> fromFile(const QString& fileName);

    // The value, or nothing when the section or key is missing.
    std::optional<QString> value(QStringView section, QStringView key) const;

    // GetPrivateProfileString: the value (possibly empty), or the default when missing.
    QString getString(const QString& section, const QString& key, const QString& defaultValue) const;

    // GetPrivateProfileInt: the whole number at the start of the value (sign and
    // digits; 0 when it starts with none), the default when the key is missing
    // or its value is empty. Saturates at the 64-bit range; callers check their own.
    std::int64_t getInt(const QString& section, const QString& key, std::int64_t defaultValue) const;

    bool hasSection(const QString& section) const;

private:
    // Keys are upper-cased "SECTION\nKEY".
    QHash<QString, QString> values_;
    QHash<QString, bool> sections_;
};

// The leading whole number of a text as the profile functions read it.
std::int64_t leadingInteger(const QString& text);

}  // namespace tarvex
