#pragma once
// Text and path helpers shared across the program.
//
// Paths are split at both "\" and "/": record fields hold Windows paths written
// by the suite's acquisition programs while our own paths use "/".
#include <QString>


namespace tarvex {

class App;

bool isPathSeparator(QChar c);

// Trims blanks (character 32 only; tabs stay).
QString trimBlanks(const QString& s);
// The same cut as trimBlanks, as a view of the text.
QStringView trimBlanksView(QStringView s);

bool MiscStringsAreSame(App& app, const QString& a, const QString& b);
QString MiscGetFileNameOnly(App& app, const QString& path);
QString MiscGetPathOnly(App& app, const QString& path);
// CheckOnly reports the same faults without making the folder current: a
// process whose command line names files keeps the folder they were named in.
enum class PathChange { MakeCurrent, CheckOnly };
void MiscChangePath(App& app, const QString& path, PathChange change = PathChange::MakeCurrent);
void MiscReplaceString(App& app, QString& text, const QString& search, const QString& replacement);

// The same comparisons without the error convention, for inner loops.
bool stringsAreSame(const QString& a, const QString& b);
QString fileNameOnly(const QString& path);
QString pathOnly(const QString& path);

// The suite's file names are found without regard to case, as on the file
// system they were written for: returns dir + the spelling found on disk, or
// dir + name when no entry of that name exists. dir ends with a separator.
QString findNoCase(const QString& dir, const QString& name);

}  // namespace tarvex
