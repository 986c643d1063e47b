/*
 * Makes empty user databases for the test's engine. On the file engine each one is a new file. On
 * the server each one is a fresh schema, and m_schemas keeps its PgScratch alive until this object
 * goes.
 */
#include "support/Engines.h"

#include "common/App.h"
#include "common/RunState.h"
#include "database/PostgresSchema.h"
#include "database/UserDatabase.h"

#include <stdexcept>

namespace tarvex::test {

QString EngineDatabases::make(App& app, const QString& path)
{
    if (!onServer()) {
        UserOpenNewFile(app, path);
        return path;
    }
    // As File > New begins: an earlier routine's failure is behind.
    app.state.ErrorFlag = false;
    auto scratch = std::make_unique<PgScratch>();
    PostgresSchemaOptions options;
    options.schema = scratch->schema();
    options.grants = false;
    createPostgresSchema(scratch->conn(), options);
    addUserFileRow(scratch->conn(), scratch->schema(), ProgramVersionNumberDefault);
    // The returned connection string sets search_path to the new schema, so opening it finds only
    // this database's tables.
    const QString name = pgTestServer() + QStringLiteral(" options='-csearch_path=%1'").arg(scratch->schema());
    m_schemas.emplace_back(name, std::move(scratch));
    return name;
}

PgScratch& EngineDatabases::scratchOf(const QString& name) const
{
    for (const auto& [made, scratch] : m_schemas)
        if (made == name)
            return *scratch;
    // Names are matched exactly, in the order they were made.
    throw std::invalid_argument("not a database made on the server: " + name.toStdString());
}

}  // namespace tarvex::test
