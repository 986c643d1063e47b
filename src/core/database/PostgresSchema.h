#pragma once
// Tarvex's tables on a PostgreSQL server: one schema per instrument, holding
// "File" and "User" as the database files have them, and the grants of the
// facility's three kinds of users.
//
// The roles are cluster-wide and made without login (NOLOGIN); a person's
// own login role is made a member of one of them:
//   GRANT tarvex_test_recorders TO acquisition_pc_3;
//   recorders  add runs and set the stop of runs still open (nothing else
//              in "User" may change), read everything
//   staff      read everything (search, report, charts)
//   managers   everything on the instrument's tables
// Their names are "<prefix>recorders", "<prefix>staff", "<prefix>managers";
// the prefix is "<database name>_" unless given.
#include <QString>

namespace tarvex {

namespace db::pg { class Connection; }

struct PostgresSchemaOptions
{
    // The instrument's schema; "" takes the first schema of the search path
    // (set by --instrument or by options=-csearch_path=... in the string).
    QString schema;
    bool grants = true;
    // Leading part of the role names; "" for "<database name>_".
    QString rolePrefix;
};

struct PostgresRoles
{
    QString recorders, staff, managers;
};

// The role names a prefix gives ("" for the connection's database name).
PostgresRoles postgresRoles(db::pg::Connection& conn, const QString& rolePrefix);

// Creates what is missing (schema, tables, indexes, the Like function, roles
// and grants) in one transaction and leaves what is there; refuses, changing
// nothing, a schema whose "File", "User" or "_TableInfo" tables differ from
// Tarvex's. Returns the schema used. Throws EngineError.
QString createPostgresSchema(db::pg::Connection& conn, const PostgresSchemaOptions& options = {});

// The tables of corrections ("Run History", "Deleted Runs", "Closed
// Periods") in the schema, where missing; the same fields as in a file, the
// copied runs' fields typed as in "User". Inside the caller's transaction.
void createPostgresCorrectionTables(db::pg::Connection& conn, const QString& schema);

// The "File" row that marks the schema's tables as a user database, as a new
// file has it; a row that is there already is kept.
void addUserFileRow(db::pg::Connection& conn, const QString& schema, float programVersion);

// The connection string with the instrument's schema as its search path, as
// --instrument gives it (folded to lower case, as the server folds it);
// unchanged for "".
QString withInstrumentSchema(const QString& conninfo, const QString& instrument);

// A user database on a server as init makes it: the instrument's tables,
// the roles' grants and the "File" row, in one transaction; what is there
// already is kept, tables of those names that differ are refused (nothing
// changed). Returns the schema. Throws EngineError.
QString setUpServerUserDatabase(const QString& conninfo, float programVersion);

}  // namespace tarvex
