/*
 * Reads, checks and writes the one-row File table that marks each suite database with its type and
 * version. A type number from 1 to 6 picks a row of kTypes, which gives the type's name, its
 * default file in the program directory and, for some types, a default title and description.
 * FileInfoLoadData resolves the file name, creates a missing user database, checks the stored type
 * and version through FileInfoGetVersion, then copies the row into app.state.CurrentFileInfo.
 * FileInfoSaveData writes the editable fields back, opening with the type that the last load or
 * make recorded.
 */
#include "database/FileInfoData.h"

#include "common/ErrorGuard.h"
#include "util/Misc.h"
#include "common/Hourglass.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "database/engine/Postgres.h"
#include "util/Format.h"

#include <QFileInfo>

namespace tarvex {
namespace {

// Per-type constants. appendFileTable copies description only together with title, so the two are
// null together.
struct TypeRow {
    const char* name;
    const char* defaultFile;  // nullptr: no default
    const char* title;        // nullptr: the current values stay
    const char* description;
};

// The type number is the index plus one, and typeRow, typeOfName and databaseTypeName all rely on
// this order: type 4 gives "USER" and "USER.MDB", and type 2 gives PROBE with no defaults at all.
const TypeRow kTypes[6] = {
    {"STANDARD", "STANDARD.MDB", "Default Standard Database", "Standard Composition (Marlix)"},
    {"PROBE", nullptr, nullptr, nullptr},
    {"SETUP", "SETUP.MDB", nullptr, nullptr},
    {"USER", "USER.MDB", "Default User Database", "Hourly Usage (Marlix)"},
    {"POSITION", "POSITION.MDB", nullptr, nullptr},
    {"XRAY", "XRAY.MDB", "Default Xray Database", "NIST X-ray Lines (Marlix)"},
};


// Every lookup by number goes through here, so a type outside 1..6 becomes a Fault instead of a
// read past the table.
const TypeRow& typeRow(int type)
{
    if (type < 1 || type > 6)
        throw Fault(QStringLiteral("Invalid database type %1").arg(type));
    return kTypes[type - 1];
}

// DatabaseOpenExclusive is indexed by type - 1, so type must already be 1..6. typeOfName and
// FileInfoLastType supply such values.
bool exclusiveFor(const App& app, int type, const QString& name)
{
    // A server's database is shared by many programs at once: the program's
    // own connections to it never keep the others (or each other) out.
    return app.state.DatabaseOpenExclusive[static_cast<size_t>(type - 1)] && !db::pg::isConnectionString(name);
}

// The comparison is exact and case sensitive. Any name not in the table, such as "user", is
// treated as USER, so exclusiveFor still gets a valid index.
int typeOfName(const QString& name)
{
    for (int t = 1; t <= 6; ++t)
        if (name == QLatin1String(kTypes[t - 1].name))
            return t;
    return USER;
}

}  // namespace

// The field order and sizes are shared: files and, through createPostgresSchema, server schemas
// are built from this definition, and difference compares a server's table with it position by
// position. The fourth value of each field is what columnSql reads as allowEmpty.
db::TableDef fileTableDef()
{
    using db::FieldType;
    return {QStringLiteral("File"),
            {{QStringLiteral("Type"), FieldType::Text, 8, true},
             {QStringLiteral("Version"), FieldType::Single, 0, true},
             {QStringLiteral("Title"), FieldType::Text, 64, true},
             {QStringLiteral("User"), FieldType::Text, 64, true},
             {QStringLiteral("Description"), FieldType::Text, 255, true},
             {QStringLiteral("Custom1"), FieldType::Text, 64, true},
             {QStringLiteral("Custom2"), FieldType::Text, 64, true},
             {QStringLiteral("Custom3"), FieldType::Text, 64, true}},
            {}};
}

QString databaseTypeName(int type)
{
    return QString::fromLatin1(typeRow(type).name);
}

// A name already given is kept as it is. Only an empty one is filled: type 4 looks up "USER.MDB"
// in ProgramPath, and type 2 (PROBE) fails with Expected because it has no default.
void FileInfoGetMDBFileName(App& app, int type, QString& fileName)
{
    guarded(app, "FileInfoGetMDBFileName", [&] {
        if (!fileName.isEmpty())
            return;
        const TypeRow& row = typeRow(type);
        if (!row.defaultFile)
            throw Expected(QStringLiteral("Probe database file name is blank"));
        // Found without regard to case, as the suite's other files are: a
        // site's "user.mdb" is its database, not a reason to make a new one.
        fileName = findNoCase(app.state.ProgramPath, QString::fromLatin1(row.defaultFile));
    });
}

// The tests run in order (wrong type, then newer than the program, then older than 4.0), and the
// first that applies is the message. Example: stored "USER" at 3.5, opened as USER by program 5.0,
// passes the first two tests and is refused as 16 bit. The same file opened as PROBE would pass
// all three.
QString databaseRefusal(const QString& fileName, const QString& storedType, const QString& typeName, float version,
                        float programVersion)
{
    if (storedType != typeName)
        return QStringLiteral("File %1 is not a %2 database").arg(fileName, typeName);
    if (version > programVersion)
        return QStringLiteral("The database file version number (v. %1) is newer than the program "
                              "version number (v. %2). Please upgrade the program files to v. %1 or "
                              "higher and try again.")
            .arg(messageNumber(version), messageNumber(programVersion));
    if (version < 4.0f && typeName != QLatin1String("PROBE"))
        return QStringLiteral("The database file version number (v. %1) indicates that %2 is a 16 bit "
                              "database. Please convert the database file to the new 32 bit database "
                              "format by using the appropriate Import feature.")
            .arg(messageNumber(version), fileName);
    return {};
}

// Returns the stored version only when databaseRefusal accepts the file. A File table without a
// row is a Fault, and a refusal is an Expected carrying the message.
float FileInfoGetVersion(App& app, const QString& fileName, const QString& typeName)
{
    return guarded(app, "FileInfoGetVersion", [&]() -> float {
        // Computed before the blank test. A typeName outside the table counts as USER for the
        // exclusivity choice.
        const bool exclusive = exclusiveFor(app, typeOfName(typeName), fileName);
        if (fileName.trimmed().isEmpty())
            throw Expected(QStringLiteral("Database file name is blank"));
        Hourglass busy(app);
        // Third argument true, as the other readers here pass, where the writers pass false.
        db::Database database = db::Database::open(fileName, exclusive, true);
        db::TableRecordSet rs = database.openTable(QStringLiteral("File"));
        if (rs.eof())
            throw Fault(QStringLiteral("The File table of %1 holds no row").arg(fileName));
        const QString storedType = rs.field(QStringLiteral("Type")).toString();
        const float version = rs.field(QStringLiteral("Version")).toFloat();
        // The busy indicator ends once reading is done, before any refusal is built and thrown.
        busy.release();
        const QString refusal =
            databaseRefusal(fileName, storedType, typeName, version, app.state.ProgramVersionNumber);
        if (!refusal.isEmpty())
            throw Expected(refusal);
        return version;
    });
}

// Records FileInfoLastType first, so a later FileInfoSaveData opens with the same exclusivity. It
// creates a missing USER file through UserOpenNewFile instead of refusing it, and skips the file
// and version checks for server connection strings.
void FileInfoLoadData(App& app, int type, QString& fileName)
{
    guarded(app, "FileInfoLoadData", [&] {
        app.state.FileInfoLastType = type;
        FileInfoGetMDBFileName(app, type, fileName);
        stopIfFailed(app);
        const bool exclusive = exclusiveFor(app, type, fileName);
        const bool server = db::pg::isConnectionString(fileName);
        // A server name is never tested as a path.
        if (!server && !QFileInfo::exists(fileName)) {
            if (type != USER)
                throw Expected(QStringLiteral("The selected database file %1 was not found").arg(fileName));
            UserOpenNewFile(app, fileName);
            stopIfFailed(app);
        }
        if (!server) {
            FileInfoGetVersion(app, fileName, databaseTypeName(type));
            stopIfFailed(app);
        }

        Hourglass busy(app);
        db::Database database = db::Database::open(fileName, exclusive, true);
        db::TableRecordSet rs = database.openTable(QStringLiteral("File"));
        FileInfo& info = app.state.CurrentFileInfo;
        info.Version = rs.field(QStringLiteral("Version")).toFloat();
        info.Type = trimBlanks(rs.field(QStringLiteral("Type")).toString());
        info.Title = trimBlanks(rs.field(QStringLiteral("Title")).toString());
        info.User = trimBlanks(rs.field(QStringLiteral("User")).toString());
        info.Description = trimBlanks(rs.field(QStringLiteral("Description")).toString());
        // A database older than 2.05 has no custom fields. For it, Custom1..3 in CurrentFileInfo
        // keep whatever an earlier load left there.
        if (info.Version >= CustomFieldsVersion) {
            info.Custom1 = trimBlanks(rs.field(QStringLiteral("Custom1")).toString());
            info.Custom2 = trimBlanks(rs.field(QStringLiteral("Custom2")).toString());
            info.Custom3 = trimBlanks(rs.field(QStringLiteral("Custom3")).toString());
        }
        // A null stored date becomes an invalid QDateTime rather than a conversion of null.
        info.DateCreated = rs.dateCreated().isNull() ? QDateTime() : rs.dateCreated().toDateTime();
        info.LastUpdated = rs.lastUpdated().isNull() ? QDateTime() : rs.lastUpdated().toDateTime();
        // A server has no file, so its modification time is the table's last update.
        info.DateModified = server ? info.LastUpdated : QFileInfo(fileName).lastModified();
    });
}

// Only User, Title, Description and, from version 2.05, the custom fields are written into the
// existing row. Type and Version never change here. It expects a prior load or make, because the
// exclusivity comes from FileInfoLastType.
void FileInfoSaveData(App& app, const QString& fileName)
{
    guarded(app, "FileInfoSaveData", [&] {
        Hourglass busy(app);
        db::Database database =
            db::Database::open(fileName, exclusiveFor(app, app.state.FileInfoLastType, fileName), false);
        db::TableRecordSet rs = database.openTable(QStringLiteral("File"));
        if (rs.eof())
            throw Fault(QStringLiteral("The File table of %1 holds no row").arg(fileName));
        const FileInfo& info = app.state.CurrentFileInfo;
        rs.edit();
        rs.setField(QStringLiteral("User"), info.User);
        rs.setField(QStringLiteral("Title"), info.Title);
        rs.setField(QStringLiteral("Description"), info.Description);
        if (info.Version >= CustomFieldsVersion) {
            rs.setField(QStringLiteral("Custom1"), info.Custom1);
            rs.setField(QStringLiteral("Custom2"), info.Custom2);
            rs.setField(QStringLiteral("Custom3"), info.Custom3);
        }
        rs.update();
    });
}

// No type or version check is made. An empty File table gives 0.
float fileTableVersion(db::Database& database)
{
    db::TableRecordSet file = database.openTable(QStringLiteral("File"));
    return file.eof() ? 0.0f : file.field(QStringLiteral("Version")).toFloat();
}

// The same tests File > Open applies to a user database, made on a database already open and named
// by its own fileName. A missing row is returned as a message instead of thrown.
QString userDatabaseRefusal(db::Database& database, float programVersion)
{
    db::TableRecordSet file = database.openTable(QStringLiteral("File"));
    if (file.eof())
        return QStringLiteral("The File table of %1 holds no row").arg(database.fileName());
    return databaseRefusal(database.fileName(), file.field(QStringLiteral("Type")).toString(), QStringLiteral("USER"),
                           file.field(QStringLiteral("Version")).toFloat(), programVersion);
}

// Overwrites Type, Version and, for STANDARD, USER and XRAY, Title and Description in
// CurrentFileInfo, then writes the row from it. User and the custom fields are written as they
// stand. Nothing is committed here; the caller's transaction does that.
void appendFileTable(App& app, int type, db::Database& database)
{
    database.appendTable(fileTableDef());
    const TypeRow& row = typeRow(type);
    FileInfo& info = app.state.CurrentFileInfo;
    info.Type = QString::fromLatin1(row.name);
    if (row.title) {
        info.Title = QString::fromLatin1(row.title);
        info.Description = QString::fromLatin1(row.description);
    }
    db::TableRecordSet rs = database.openTable(QStringLiteral("File"));
    // A new file always carries the running program's version.
    info.Version = app.state.ProgramVersionNumber;
    rs.addNew();
    // The record set cuts every text to its field's size.
    rs.setField(QStringLiteral("Type"), info.Type);
    rs.setField(QStringLiteral("Version"), info.Version);
    rs.setField(QStringLiteral("Title"), info.Title);
    rs.setField(QStringLiteral("User"), info.User);
    rs.setField(QStringLiteral("Description"), info.Description);
    rs.setField(QStringLiteral("Custom1"), info.Custom1);
    rs.setField(QStringLiteral("Custom2"), info.Custom2);
    rs.setField(QStringLiteral("Custom3"), info.Custom3);
    rs.update();
}

// Uses the given name or the type's default. The File table and its row are written inside a
// Transaction that is committed only after appendFileTable returns.
void FileInfoMakeNewTable(App& app, int type, QString& fileName)
{
    guarded(app, "FileInfoMakeNewTable", [&] {
        app.state.FileInfoLastType = type;
        FileInfoGetMDBFileName(app, type, fileName);
        stopIfFailed(app);
        const bool exclusive = exclusiveFor(app, type, fileName);
        Hourglass busy(app);
        db::Database database = db::Database::open(fileName, exclusive, false);
        // Committed only after the whole File table and its row are written.
        db::Transaction tx(database);
        appendFileTable(app, type, database);
        tx.commit();
    });
}

}  // namespace tarvex
