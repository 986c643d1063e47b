#include "app/ServerDatabases.h"

#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "database/engine/DatabaseState.h"
#include "log/LogWriter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace tarvex {
namespace {

constexpr int kRecentKept = 10;
const QString kRecentKey = QStringLiteral("ServerDatabases/recent");

}  // namespace

QString databaseTitle(const QString& name)
{
    if (!db::pg::isConnectionString(name))
        return name;
    // The server is asked once per name: the title is set often.
    static QHash<QString, QString> known;
    const QString shown = db::pg::displayConnectionString(name);
    if (const auto it = known.constFind(shown); it != known.cend())
        return *it;
    try {
        db::Database database = db::Database::open(name, false, true);
        const db::pg::Connection& c = database.state()->conn->server();
        const QString title = QStringLiteral("server %1, database %2, instrument %3")
                                  .arg(c.host(), c.database(), database.state()->schema);
        known.insert(shown, title);
        return title;
    } catch (const std::exception&) {
        return shown;
    }
}

QStringList recentServerDatabases()
{
    QStringList list = QSettings().value(kRecentKey).toStringList();
    // Whatever an older or hand-edited file holds, no password is offered.
    for (QString& s : list)
        s = db::pg::displayConnectionString(s);
    list.removeDuplicates();
    return list;
}

void rememberServerDatabase(const QString& conninfo)
{
    const QString shown = db::pg::displayConnectionString(conninfo).trimmed();
    if (shown.isEmpty())
        return;
    QStringList list = recentServerDatabases();
    list.removeAll(shown);
    list.prepend(shown);
    while (list.size() > kRecentKept)
        list.removeLast();
    QSettings settings;
    settings.setValue(kRecentKey, list);
    settings.sync();
}

ServerDatabaseDialog::ServerDatabaseDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerDatabaseDialog"));
    setWindowTitle(QStringLiteral("Open Server Database"));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("&Connection string of the database on the PostgreSQL server:"), this);
    connection = new QComboBox(this);
    connection->setObjectName(QStringLiteral("connection"));
    connection->setEditable(true);
    connection->setInsertPolicy(QComboBox::NoInsert);
    connection->addItems(recentServerDatabases());
    connection->setCurrentIndex(connection->count() > 0 ? 0 : -1);
    connection->setMinimumContentsLength(48);
    caption->setBuddy(connection);
    auto* help = new QLabel(QStringLiteral("For example postgresql://server/facility?options=-csearch_path=sx100, "
                                           "host=server dbname=facility options=-csearch_path=sx100, or "
                                           "service=NAME. A password is never typed here: it comes from ~/.pgpass, "
                                           "a service file or a client certificate."),
                            this);
    help->setWordWrap(true);
    problem = new QLabel(this);
    problem->setObjectName(QStringLiteral("problem"));
    problem->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    layout->addWidget(caption);
    layout->addWidget(connection);
    layout->addWidget(help);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ServerDatabaseDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString ServerDatabaseDialog::connectionString() const
{
    return connection->currentText().trimmed();
}

void ServerDatabaseDialog::check()
{
    const QString text = connectionString();
    if (!db::pg::isConnectionString(text)) {
        problem->setText(QStringLiteral("This is not a connection string: give a postgresql:// address, "
                                        "key=value pairs or service=NAME."));
        return;
    }
    accept();
}

QString askServerDatabase(App& app, QWidget* parent)
{
    ServerDatabaseDialog dialog(parent);
    if (app.ui.execModal(dialog) != QDialog::Accepted)
        return {};
    return dialog.connectionString();
}

void warnOfPasswordInClear(App& app, const QString& conninfo)
{
    if (!db::pg::passwordMayCrossInClear(conninfo))
        return;
    IOWriteLog(app, QStringLiteral("Warning: a password the server \"%1\" asks for would cross the network "
                                   "without encryption; add sslmode=require (or verify-full) to the connection "
                                   "string.")
                        .arg(db::pg::displayConnectionString(conninfo)));
    IODumpLog(app);
}

void openServerDatabase(App& app, const QString& conninfo)
{
    warnOfPasswordInClear(app, conninfo);
    QString name = conninfo;
    UserFormOpenOldFile(app, name);
    if (app.state.ErrorFlag)
        return;
    rememberServerDatabase(conninfo);
    UserFormUpdateForm(app);
    if (app.state.ErrorFlag)
        return;
    UserFormLoadSearch(app, 0);
    if (app.state.ErrorFlag)
        return;
    UserFormUpdateList(app, 0);
    if (app.state.ErrorFlag)
        return;
    searchForm(app).show();
}

}  // namespace tarvex
