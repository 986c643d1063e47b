#pragma once
#include <QString>

namespace tarvex {

class App;
namespace db { struct TableDef; }

// The "User" table: one row per run on the instrument.
db::TableDef userTableDef();

void UserOpenNewFile(App& app, const QString& fileName);

// Deletes a database file that is to be replaced. Refused, with the file left
// as it was, while another program holds it open.
void removeDatabaseFile(const QString& fileName);

}  // namespace tarvex
