#pragma once
#include <QDateTime>
#include <QString>

namespace tarvex {

// Database kinds as every suite database's File table records them.
enum DatabaseType { STANDARD = 1, PROBE = 2, SETUP = 3, USER = 4, POSITION = 5, XRAY = 6 };

struct FileInfo {
    QString Type;
    float Version = 0.0f;
    QString Title;
    QString User;
    QString Description;
    QString Custom1;
    QString Custom2;
    QString Custom3;
    QDateTime DateCreated;
    QDateTime LastUpdated;
    QDateTime DateModified;
};

}  // namespace tarvex
