#pragma once
#include <QString>

namespace tarvex {

class App;
namespace db { struct TableDef; }

// The "User" table: one row per run on the instrument.
db::TableDef userTableDef();

void UserOpenNewFile(App& app, const QString& fileName);

// The message for a database name that is a link to a missing file.
QString danglingLinkMessage(const QString& fileName);

}  // namespace tarvex
