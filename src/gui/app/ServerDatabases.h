#pragma once
// Databases on a PostgreSQL server as the window names them: the dialog of
// File > Open Server Database, the recent ones remembered per user (never
// with a password), and the window title (server, database, instrument).
#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvex {

class App;

// The title's text for a database name: for a server "server HOST,
// database DB, instrument SCHEMA" (asked of the server once per name, the
// connection string without its password when it cannot be reached); a
// file name as it is.
QString databaseTitle(const QString& name);

// The server databases opened lately, latest first, without passwords.
QStringList recentServerDatabases();
// Puts a connection string first among the recent ones, its password left
// out. Returns "" when saved, else why not; the list saved before is kept
// then (in the settings file and for this program alike).
QString rememberServerDatabase(const QString& conninfo);

// The database the window opens at start-up when no --db is given, in the
// user's settings beside the recent list ("ServerDatabases/startup"); ""
// when none is set (USER.MDB in the program directory then).
QString startupServerDatabase();
// Sets it (without its password), or clears it for "". Returns "" when
// saved, else why not; the setting before is kept then.
QString setStartupServerDatabase(const QString& conninfo);

class ServerDatabaseDialog : public QDialog {
    Q_OBJECT
public:
    // What the database is named for: the caption and the button say it.
    enum class Purpose { Open, New, SaveAs, Import };
    explicit ServerDatabaseDialog(QWidget* parent = nullptr, Purpose purpose = Purpose::Open);
    // What was typed or chosen, trimmed.
    QString connectionString() const;
    // The connection string with the instrument typed (if any) as its search path.
    QString target() const;

    QComboBox* connection;
    QLineEdit* instrument;
    // Open only: the database to open at start-up, and the way back to USER.MDB.
    QCheckBox* openAtStartup = nullptr;
    QPushButton* clearStartup = nullptr;
    QLabel* startupNote = nullptr;
    QLabel* problem;

private:
    void check();
    void showStartup();
};

// Asks for a connection string; "" when cancelled.
QString askServerDatabase(App& app, QWidget* parent);

// A warning in the log when a password would cross the network in clear.
void warnOfPasswordInClear(App& app, const QString& conninfo);

// Opens a server database in the window as File > Open opens a file:
// the list, the browse panel and the title; warns in the log when a
// password would cross the network in clear.
void openServerDatabase(App& app, const QString& conninfo);

// At start-up, a server database whose server cannot be reached: named the
// open database, with the search window read-only and empty until the
// server answers (then it is read as an opened one is). Returns false when
// the server answers after all (the caller opens it as usual).
bool openUnreachableServerDatabase(App& app, const QString& conninfo);

}  // namespace tarvex
