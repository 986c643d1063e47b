#pragma once
// One table of cases on both engines: the tests take an Engine parameter and
// make their user databases through EngineDatabases, a new file in the
// test's folder or an instrument's schema of the test server.
#include "support/PgServer.h"

#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvex { class App; }

namespace tarvex::test {

enum class Engine { File, Server };

// For INSTANTIATE_TEST_SUITE_P(Engines, Suite, bothEngines(), engineName).
inline auto bothEngines() { return ::testing::Values(Engine::File, Engine::Server); }
inline std::string engineName(const ::testing::TestParamInfo<Engine>& info)
{
    return info.param == Engine::File ? "File" : "Server";
}

// In a fixture's SetUp: the server's run skips without a test server.
#define TARVEX_REQUIRE_ENGINE(engine)                                                                                \
    do {                                                                                                               \
        if ((engine) == ::tarvex::test::Engine::Server)                                                                \
            TARVEX_REQUIRE_PG();                                                                                       \
    } while (0)

// New, empty user databases on one engine; the schemas go with the object.
class EngineDatabases {
public:
    explicit EngineDatabases(Engine engine) : m_engine(engine) {}
    bool onServer() const { return m_engine == Engine::Server; }

    // A new user database and the name that opens it. A file is made at path
    // as File > New makes it (its message left to the caller); on the server
    // a schema of its own gets the tables and the "File" row of a new file,
    // and path only names it in the test's traces.
    QString make(App& app, const QString& path);
    // The schema of a name make() gave on the server.
    PgScratch& scratchOf(const QString& name) const;

private:
    Engine m_engine;
    std::vector<std::pair<QString, std::unique_ptr<PgScratch>>> m_schemas;
};

}  // namespace tarvex::test
