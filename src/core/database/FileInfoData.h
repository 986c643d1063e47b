#pragma once
// The one-row "File" table every suite database carries, and the checks that
// decide whether a file may be opened.
#include <QString>

namespace tarvex {

class App;
namespace db { class Database; struct TableDef; }

// The "File" table: the database's type, version and description.
db::TableDef fileTableDef();

QString databaseTypeName(int type);

void FileInfoGetMDBFileName(App& app, int type, QString& fileName);
float FileInfoGetVersion(App& app, const QString& fileName, const QString& typeName);
void FileInfoLoadData(App& app, int type, QString& fileName);
// Why a database whose File table says storedType and version is not opened
// as a typeName database by this program: "" when it is.
QString databaseRefusal(const QString& fileName, const QString& storedType, const QString& typeName, float version,
                        float programVersion);
void FileInfoSaveData(App& app, const QString& fileName);
void FileInfoMakeNewTable(App& app, int type, QString& fileName);

// The first File-table version whose User table has the three custom fields.
inline constexpr float CustomFieldsVersion = 2.05f;

// Why records may not be added to an open database: File > Open's refusal
// of it as a user database, or a File table without its row; "" when they may.
QString userDatabaseRefusal(db::Database& database, float programVersion);

// The Version of a database's File row (0 when the table holds no row).
float fileTableVersion(db::Database& database);

// Adds the File table with its row to a database already open for writing;
// the creation of a new database uses it inside its own transaction.
void appendFileTable(App& app, int type, db::Database& database);

}  // namespace tarvex
