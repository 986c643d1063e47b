#pragma once
// Records for user-database fixtures.
#include <QDateTime>
#include <QString>

namespace tarvex::test {

struct Run {
    int rows = 1;
    QString name;
    QString file;
    QDateTime created;
    QDateTime modified;
    float version = 6.09f;
    QString title;
    QString description;
    QDateTime start;
    QDateTime stop;
    QString custom1, custom2, custom3;
};

QDateTime at(int year, int month, int day, int hour = 0, int minute = 0);

// Appends a record to the User table of an existing user database.
void addRun(const QString& databasePath, const Run& run);

}  // namespace tarvex::test
