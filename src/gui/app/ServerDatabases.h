#pragma once
// Databases on a PostgreSQL server as the window names them: the dialog of
// File > Open Server Database, the recent ones remembered per user (never
// with a password), and the window title (server, database, instrument).
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;

namespace tarvex {

class App;

// The title's text for a database name: for a server "server HOST,
// database DB, instrument SCHEMA" (asked of the server once per name, the
// connection string without its password when it cannot be reached); a
// file name as it is.
QString databaseTitle(const QString& name);

// The server databases opened lately, latest first, without passwords.
QStringList recentServerDatabases();
// Puts a connection string first among the recent ones, its password left out.
void rememberServerDatabase(const QString& conninfo);

class ServerDatabaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerDatabaseDialog(QWidget* parent = nullptr);
    // What was typed or chosen, trimmed.
    QString connectionString() const;

    QComboBox* connection;
    QLabel* problem;

private:
    void check();
};

// Asks for a connection string; "" when cancelled.
QString askServerDatabase(App& app, QWidget* parent);

// A warning in the log when a password would cross the network in clear.
void warnOfPasswordInClear(App& app, const QString& conninfo);

// Opens a server database in the window as File > Open opens a file:
// the list, the browse panel and the title; warns in the log when a
// password would cross the network in clear.
void openServerDatabase(App& app, const QString& conninfo);

}  // namespace tarvex
