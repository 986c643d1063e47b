#pragma once
// A main window over a new, empty USER.MDB in a temporary program directory,
// with the custom labels set and a clock the test can set.
#include "app/MainWindow.h"
#include "database/UserDatabase.h"
#include "support/Fixture.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <memory>

namespace tarvex::test {

struct UserDatabaseTest : ::testing::Test {
    TestApp t;
    ProgramDir dir;
    std::unique_ptr<MainWindow> main;
    QString db;
    QDateTime clock;

    explicit UserDatabaseTest(QDateTime now) : clock(std::move(now)) {}

    void SetUp() override
    {
        t.app.now = [this] { return clock; };
        t.app.state.ProgramPath = dir.programPath();
        t.app.ini.UserDataDirectory = dir.path();
        t.app.ini.CustomLabel1 = QStringLiteral("Department");
        t.app.ini.CustomLabel2 = QStringLiteral("Account #");
        t.app.ini.CustomLabel3 = QStringLiteral("Group");
        t.app.ini.LogWindowBufferSize = 512000;
        main = std::make_unique<MainWindow>(t.app);
        main->setStartupBegun();
        db = dir.file("USER.MDB");
        UserOpenNewFile(t.app, db);
        t.ui.messages.clear();
    }
};

}  // namespace tarvex::test
