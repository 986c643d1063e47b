/*
 * Trims blanks, compares without regard to case and splits paths on text, and wraps these in
 * functions that run them under guarded with the App, for callers that use the error convention.
 * Paths are cut at the last separator of either kind, and pathOnly builds on fileNameOnly.
 * MiscChangePath and findNoCase touch the file system: the first checks a folder and may make it
 * current, and the second finds a name in a folder without regard to case.
 */
#include "util/Misc.h"

#include "common/ErrorGuard.h"

#include <QDir>
#include <QFileInfo>

namespace tarvex {

bool isPathSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

QStringView trimBlanksView(QStringView s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first] == u' ')
        ++first;
    while (last > first && s[last - 1] == u' ')
        --last;
    return s.mid(first, last - first);
}

QString trimBlanks(const QString& s)
{
    const QStringView t = trimBlanksView(s);
    // When nothing is trimmed, s is returned as it is and no new string is built.
    return t.size() == s.size() ? s : t.toString();
}

bool stringsAreSame(const QString& a, const QString& b)
{
    // Blanks at either end and case are ignored, so " abc" matches "ABC"; tabs still count.
    return trimBlanks(a).toUpper() == trimBlanks(b).toUpper();
}

QString fileNameOnly(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isPathSeparator(path[i]))
            return path.mid(i + 1);
    return path;
}

QString pathOnly(const QString& path)
{
    // The folder that holds the last name, even when that name also stands
    // earlier in the path (C:\DATA\DATA gives C:\DATA\).
    if (path.isEmpty() || fileNameOnly(path).isEmpty())
        return {};
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isPathSeparator(path[i]))
            return path.left(i + 1);
    return {};
}

bool MiscStringsAreSame(App& app, const QString& a, const QString& b)
{
    return guarded(app, "MiscStringsAreSame", [&] { return stringsAreSame(a, b); });
}

QString MiscGetFileNameOnly(App& app, const QString& path)
{
    return guarded(app, "MiscGetFileNameOnly", [&] { return fileNameOnly(path); });
}

QString MiscGetPathOnly(App& app, const QString& path)
{
    return guarded(app, "MiscGetPathOnly", [&] { return pathOnly(path); });
}

void MiscChangePath(App& app, const QString& path, PathChange change)
{
    guarded(app, "MiscChangePath", [&] {
        const QString trimmed = trimBlanks(path);
        if (trimmed.isEmpty())
            return;
        // There are no drive letters here; only the folder part is made current.
        const QString folder = pathOnly(trimmed);
        if (folder.isEmpty())
            return;
        const QString native = QDir::fromNativeSeparators(folder);
        // A missing folder is a Fault that names the folder as given.
        if (!QDir(native).exists())
            throw Fault(QStringLiteral("Path not found: %1").arg(folder));
        if (change == PathChange::CheckOnly) {
            // For a folder, executable means it can be entered.
            if (!QFileInfo(native).isExecutable())
                throw Fault(QStringLiteral("Path/File access error: %1").arg(folder));
            return;
        }
        if (!QDir::setCurrent(native))
            throw Fault(QStringLiteral("Path/File access error: %1").arg(folder));
    });
}

void MiscReplaceString(App& app, QString& text, const QString& search, const QString& replacement)
{
    guarded(app, "MiscReplaceString", [&] {
        // Empty text returns before the length check, so mismatched lengths raise nothing there.
        if (text.isEmpty() || search == replacement)
            return;
        if (search.size() != replacement.size())
            throw Expected(QStringLiteral("Strings are different length"));
        if (search.isEmpty())
            return;
        // Overwrites in place, so the text keeps its length.
        qsizetype from = 0;
        for (qsizetype at; (at = text.indexOf(search, from)) >= 0;) {
            text.replace(at, search.size(), replacement);
            // The search starts again one past the match, not past its end, so overlaps are found:
            // "aaa" with "aa" to "ba" gives "baa", then "bba".
            from = at + 1;
        }
    });
}

QString findNoCase(const QString& dir, const QString& name)
{
    const QString exact = dir + name;
    // The exact spelling is tried first, so the folder is listed only when it misses.
    if (QFileInfo::exists(exact))
        return exact;
    const QDir d(dir);
    const QStringList entries =
        d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir + entry;
    return exact;
}

}  // namespace tarvex
