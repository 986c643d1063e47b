#include "database/UserDatabase.h"

#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/engine/Engine.h"
#include "database/engine/FileLock.h"

#include <QFile>
#include <QFileInfo>

namespace tarvex {

db::TableDef userTableDef()
{
    using db::FieldType;
    return {QStringLiteral("User"),
            {{QStringLiteral("Rows"), FieldType::Long, 0, true},
             {QStringLiteral("Names"), FieldType::Text, 64, true},
             {QStringLiteral("Files"), FieldType::Text, 128, true},
             {QStringLiteral("CreatedDates"), FieldType::DateTime, 0, true},
             {QStringLiteral("ModifiedDates"), FieldType::DateTime, 0, true},
             {QStringLiteral("Versions"), FieldType::Single, 0, true},
             {QStringLiteral("Titles"), FieldType::Text, 255, true},
             {QStringLiteral("Descriptions"), FieldType::Text, 255, true},
             {QStringLiteral("StartDateTimes"), FieldType::DateTime, 0, true},
             {QStringLiteral("StopDateTimes"), FieldType::DateTime, 0, true},
             {QStringLiteral("Custom1"), FieldType::Text, 64, true},
             {QStringLiteral("Custom2"), FieldType::Text, 64, true},
             {QStringLiteral("Custom3"), FieldType::Text, 64, true}},
            // The date indexes change no result; they let a sorted list of a
            // million records start at once instead of after a full sort.
            {{QStringLiteral("User Names"), QStringLiteral("Names")},
             {QStringLiteral("User CreatedDates"), QStringLiteral("CreatedDates")},
             {QStringLiteral("User ModifiedDates"), QStringLiteral("ModifiedDates")},
             {QStringLiteral("User StartDateTimes"), QStringLiteral("StartDateTimes")}}};
}

void removeDatabaseFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName))
        return;
    // Holding the lock exclusively proves no other program has the file open;
    // on this platform a delete would otherwise pull it from under that program.
    db::FileLock lock = db::FileLock::acquire(fileName, true, false);
    QFile f(fileName);
    if (!f.remove())
        throw Fault(QStringLiteral("Unable to delete %1: %2").arg(fileName, f.errorString()));
}

void UserOpenNewFile(App& app, const QString& fileName)
{
    guarded(app, "UserOpenNewFile", [&] {
        if (fileName.isEmpty())
            throw Expected(QStringLiteral("The user database file name is blank"));
        if (QFileInfo::exists(fileName))
            removeDatabaseFile(fileName);
        else
            app.ui.message(MsgIcon::Information, QStringLiteral("UserOpenNewFile"),
                           QStringLiteral("Creating a new User database: %1").arg(fileName));

        Hourglass busy(app);
        app.state.FileInfoLastType = USER;
        // One transaction: a creation cut short leaves no file that opens as good.
        db::Database database = db::Database::create(fileName);
        database.appendTable(userTableDef());
        appendFileTable(app, USER, database);
        database.commitCreate();
        database.close();
        app.state.UserDatabaseName = fileName;
    });
}

}  // namespace tarvex
