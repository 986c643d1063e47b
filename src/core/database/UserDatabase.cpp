/*
 * Defines the User table and makes, opens and counts user databases kept in files or on a server.
 * UserOpenNewFile builds a whole database under a temporary name beside the target through
 * createUserDatabaseFile, renames it over the target and syncs the folder, and only then records
 * the name in the application state. openUserDatabaseForReading calls UserOpenNewFile when a file
 * name points at nothing, then opens the database with the exclusivity that opensExclusively
 * gives, which is never exclusive for a connection string.
 */
#include "database/UserDatabase.h"

#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/engine/Engine.h"
#include "database/engine/FileLock.h"
#include "util/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace tarvex {

db::TableDef userTableDef()
{
    using db::FieldType;
    // The table's name, then its thirteen fields, each given as name, type, size and a flag, then
    // its four indexes, each named and on one field.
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

void createUserDatabaseFile(App& app, const QString& fileName)
{
    db::Database database = db::Database::create(fileName);
    database.appendTable(userTableDef());
    appendFileTable(app, USER, database);
    // The file table goes in after the User table, and commitCreate comes last, once both are
    // defined.
    database.commitCreate();
}

void UserOpenNewFile(App& app, const QString& fileName)
{
    guarded(app, "UserOpenNewFile", [&] {
        if (fileName.isEmpty())
            throw Expected(QStringLiteral("The user database file name is blank"));
        const QFileInfo info(fileName);
        // Without this check, the rename below would replace the link itself with a new file and
        // leave its missing target unrestored; the user is told instead.
        if (info.isSymLink() && !info.exists())
            throw Expected(danglingLinkMessage(fileName));
        // An existing file must be free: no other program may have it open.
        db::FileLock guard;
        // Only a file that is already there can be held by another program, so a new one takes no
        // lock.
        if (info.exists())
            guard = db::FileLock::acquire(fileName, true, false);
        else
            app.ui.message(MsgIcon::Information, QStringLiteral("UserOpenNewFile"),
                           QStringLiteral("Creating a new User database: %1").arg(fileName));

        Hourglass busy(app);
        app.state.FileInfoLastType = USER;
        // Made complete under a temporary name and renamed into place: a
        // creation cut short leaves neither a half-made file under the name
        // nor, when one existed, a loss of the file it was to replace before
        // the new one is whole.
        const QString temp = createTemporaryBeside(fileName);
        ::unlink(QFile::encodeName(temp).constData());
        createUserDatabaseFile(app, temp);
        // rename replaces an existing file in one step, so a reader sees either the old database
        // or the new one.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(fileName).constData()) != 0) {
            // errno is saved before QFile::remove, which may change it.
            const int err = errno;
            QFile::remove(temp);
            throw Fault(QStringLiteral("Unable to create %1: %2").arg(fileName, systemReason(err)));
        }
        // Syncing the folder keeps the rename once the function has returned, even through a
        // crash.
        syncFolderOf(fileName);
        // The name is recorded only after the file is in place, so a failed creation leaves the
        // previous name.
        app.state.UserDatabaseName = fileName;
    });
}

db::Database openUserDatabaseForReading(App& app)
{
    const QString& name = app.state.UserDatabaseName;
    // A connection string names a server database, which is never made here.
    if (!db::pg::isConnectionString(name) && !QFileInfo::exists(name)) {
        UserOpenNewFile(app, name);
        // UserOpenNewFile reports its own failure under guarded(); this stops the routine so that
        // no open of the missing file is tried.
        stopIfFailed(app);
    }
    return db::Database::open(name, opensExclusively(app, name), true);
}

bool opensExclusively(const App& app, const QString& name)
{
    // The settings array counts database kinds from zero, hence USER - 1.
    return app.state.DatabaseOpenExclusive[USER - 1] && !db::pg::isConnectionString(name);
}

QString danglingLinkMessage(const QString& fileName)
{
    return QStringLiteral("The user database %1 is a link to %2, which does not exist. Restore the file it points "
                          "to, or remove the link to have a new database made.")
        .arg(fileName, QFileInfo(fileName).symLinkTarget());
}

long long countUserRecords(db::Database& database)
{
    db::DynasetRecordSet n = database.openDynaset({QStringLiteral("SELECT COUNT(*) FROM \"User\""), {}});
    // An empty result gives zero rather than reading a field that is not there.
    return n.eof() ? 0 : n.field(0).toLong();
}

}  // namespace tarvex
