/*
 * Names PostgreSQL server databases for the window and remembers the user's recent and start-up
 * ones in the program's settings. Every value saved or offered first passes through
 * displayConnectionString, so no password is written or shown. Writes go through saveSetting: it
 * writes, reads the value back from a copy of the file, and restores the earlier value when the
 * read-back differs, returning the reason as text. The dialog checks the connection string and
 * instrument name before it accepts. openServerDatabase and openUnreachableServerDatabase then
 * drive the App's form functions, stopping at the first ErrorFlag.
 */
#include "app/ServerDatabases.h"

#include "app/MainWindow.h"
#include "browser/SearchWindow.h"
#include "common/ErrorGuard.h"
#include "database/DatabaseFiles.h"
#include "database/PostgresSchema.h"
#include "database/engine/DatabaseState.h"
#include "log/LogWriter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHash>
#include <QLabel>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace tarvex {
namespace {

// rememberServerDatabase drops the oldest entries beyond this count.
constexpr int kRecentKept = 10;
const QString kRecentKey = QStringLiteral("ServerDatabases/recent");
const QString kStartupKey = QStringLiteral("ServerDatabases/startup");

// What the settings file on disk holds under a key: read from a copy, since
// every settings object of this program on the file shares what is pending
// (status() says AccessError on some systems whatever the write did).
QVariant savedValue(const QString& fileName, const QString& key)
{
    // The directory and its copy are deleted when dir goes out of scope, after the value has been
    // read.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("saved.conf"));
    // An invalid result counts as a failed write when a value was written, and as a success when a
    // removal was asked for.
    if (!dir.isValid() || !QFile::copy(fileName, copy))
        return {};
    return QSettings(copy, QSettings::IniFormat).value(key);
}

// Writes one setting (an invalid value removes it) and reads it back from
// the file. A write that fails is undone here too: the other settings
// objects of this program would show what the file does not hold.
QString saveSetting(const QString& key, const QVariant& value)
{
    QSettings settings;
    // Kept so that a write which does not reach the file can be put back.
    const QVariant before = settings.value(key);
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    // Flushed first, so the copy read back holds what this write produced.
    settings.sync();
    const QVariant saved = savedValue(settings.fileName(), key);
    // A list of one is read back as its text: compared as lists.
    if (value.isValid() ? saved.isValid() && saved.toStringList() == value.toStringList() : !saved.isValid())
        return {};
    // Starts in lower case because both callers embed it mid-sentence after "was not saved:".
    const QString why = QStringLiteral("the settings file %1 could not be written (a full disk, or no permission to "
                                       "write it)")
                            .arg(settings.fileName());
    // Restores the earlier value, or removes the key if it had none, so the settings objects of
    // this process agree with the file again.
    if (before.isValid())
        settings.setValue(key, before);
    else
        settings.remove(key);
    settings.sync();
    return why;
}

}  // namespace

QString databaseTitle(const QString& name)
{
    // A file name is returned unchanged and no server is contacted.
    if (!db::pg::isConnectionString(name))
        return name;
    // The server is asked once per name: the title is set often.
    static QHash<QString, QString> known;
    // Keyed by the password-free form, so strings that differ only in their password share one
    // entry.
    const QString shown = db::pg::displayConnectionString(name);
    if (const auto it = known.constFind(shown); it != known.cend())
        return *it;
    try {
        db::Database database = db::Database::open(name, false, true);
        const db::pg::Connection& c = database.state()->conn->server();
        const QString title = QStringLiteral("server %1, database %2, instrument %3")
                                  .arg(c.host(), c.database(), database.state()->schema);
        // Only a successful answer is cached; after a failure the next call asks the server again.
        known.insert(shown, title);
        return title;
    } catch (const std::exception&) {
        // The fallback title is the password-free connection string.
        return shown;
    }
}

QStringList recentServerDatabases()
{
    QStringList list = QSettings().value(kRecentKey).toStringList();
    // Whatever an older or hand-edited file holds, no password is offered.
    for (QString& s : list)
        s = db::pg::displayConnectionString(s);
    // Stripping passwords can make two entries equal, so duplicates are removed only afterwards.
    list.removeDuplicates();
    return list;
}

QString rememberServerDatabase(const QString& conninfo)
{
    const QString shown = db::pg::displayConnectionString(conninfo).trimmed();
    // A blank string leaves the list untouched and counts as saved.
    if (shown.isEmpty())
        return {};
    QStringList list = recentServerDatabases();
    // Moves an existing entry to the front: with [A, B, C], remembering B gives [B, A, C].
    list.removeAll(shown);
    list.prepend(shown);
    while (list.size() > kRecentKept)
        list.removeLast();
    const QString why = saveSetting(kRecentKey, list);
    if (why.isEmpty())
        return {};
    return QStringLiteral("The list of recent server databases was not saved: %1. The list is kept as it was.").arg(why);
}

QString startupServerDatabase()
{
    // Whatever the file holds, no password is used from it.
    return db::pg::displayConnectionString(QSettings().value(kStartupKey).toString()).trimmed();
}

QString setStartupServerDatabase(const QString& conninfo)
{
    const QString shown = db::pg::displayConnectionString(conninfo).trimmed();
    // An empty string becomes an invalid QVariant, which makes saveSetting remove the key.
    const QString why = saveSetting(kStartupKey, shown.isEmpty() ? QVariant() : QVariant(shown));
    if (why.isEmpty())
        return {};
    // Read again after saveSetting, so the message names the value that was restored.
    return QStringLiteral("The database to open at start-up was not saved: %1. It is still %2.")
        .arg(why, startupServerDatabase().isEmpty() ? QStringLiteral("USER.MDB of the program directory")
                                                    : startupServerDatabase());
}

ServerDatabaseDialog::ServerDatabaseDialog(QWidget* parent, Purpose purpose) : QDialog(parent)
{
    struct Words {
        const char* title;
        const char* caption;
        QDialogButtonBox::StandardButton button;
        const char* buttonText;
    };
    // The rows are in the order of Purpose and are indexed by int(purpose), so every Purpose needs
    // a row here.
    static const Words kWords[] = {
        {"Open Server Database", "&Connection string of the database on the PostgreSQL server:",
         QDialogButtonBox::Open, nullptr},
        {"New Server Database", "&Connection string of the database on the PostgreSQL server to set the instrument "
                                "up in:", QDialogButtonBox::Ok, "Create"},
        {"Save As Server Database", "&Connection string of the database on the PostgreSQL server to copy the open "
                                    "database to:", QDialogButtonBox::Save, nullptr},
        {"Import to Server Database", "&Connection string of the database on the PostgreSQL server to import into:",
         QDialogButtonBox::Ok, "Import"},
    };
    const Words& words = kWords[int(purpose)];
    setObjectName(QStringLiteral("ServerDatabaseDialog"));
    setWindowTitle(QString::fromLatin1(words.title));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QString::fromLatin1(words.caption), this);
    caption->setWordWrap(true);
    connection = new QComboBox(this);
    connection->setObjectName(QStringLiteral("connection"));
    connection->setEditable(true);
    // Typed text is not added to the list; rememberServerDatabase adds it only after an open
    // succeeds.
    connection->setInsertPolicy(QComboBox::NoInsert);
    connection->addItems(recentServerDatabases());
    // The latest recent database is preselected; -1 leaves the field empty when there is none.
    connection->setCurrentIndex(connection->count() > 0 ? 0 : -1);
    connection->setMinimumContentsLength(48);
    caption->setBuddy(connection);
    auto* help = new QLabel(QStringLiteral("For example postgresql://server/facility?options=-csearch_path=sx100, "
                                           "host=server dbname=facility options=-csearch_path=sx100, or "
                                           "service=NAME. A password is never typed here: it comes from ~/.pgpass, "
                                           "a service file or a client certificate."),
                            this);
    help->setWordWrap(true);
    instrument = new QLineEdit(this);
    instrument->setObjectName(QStringLiteral("instrument"));
    instrument->setPlaceholderText(QStringLiteral("as the connection string's search path says"));
    auto* instrumentRow = new QFormLayout;
    instrumentRow->addRow(QStringLiteral("&Instrument:"), instrument);
    problem = new QLabel(this);
    problem->setObjectName(QStringLiteral("problem"));
    problem->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(words.button | QDialogButtonBox::Cancel, this);
    if (words.buttonText)
        buttons->button(words.button)->setText(QString::fromLatin1(words.buttonText));
    layout->addWidget(caption);
    layout->addWidget(connection);
    layout->addWidget(help);
    layout->addLayout(instrumentRow);
    // The start-up widgets exist only for Open, and showStartup dereferences them, so it is
    // connected and called only here.
    if (purpose == Purpose::Open) {
        openAtStartup = new QCheckBox(QStringLiteral("Open this database at &start-up"), this);
        openAtStartup->setObjectName(QStringLiteral("openAtStartup"));
        startupNote = new QLabel(this);
        startupNote->setObjectName(QStringLiteral("startupNote"));
        startupNote->setWordWrap(true);
        clearStartup = new QPushButton(QStringLiteral("Open USER.MDB at start-up &again"), this);
        clearStartup->setObjectName(QStringLiteral("clearStartup"));
        layout->addWidget(openAtStartup);
        layout->addWidget(startupNote);
        layout->addWidget(clearStartup, 0, Qt::AlignLeft);
        // Cleared at once: nothing need be opened for it.
        connect(clearStartup, &QPushButton::clicked, this, [this] {
            const QString why = setStartupServerDatabase(QString());
            if (!why.isEmpty())
                problem->setText(why);
            showStartup();
        });
        connect(connection, &QComboBox::currentTextChanged, this, &ServerDatabaseDialog::showStartup);
        connect(instrument, &QLineEdit::textChanged, this, &ServerDatabaseDialog::showStartup);
        showStartup();
    }
    layout->addWidget(problem);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ServerDatabaseDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ServerDatabaseDialog::showStartup()
{
    const QString current = startupServerDatabase();
    // Checked only when the stored start-up value equals this dialog's target without its
    // password, instrument included.
    openAtStartup->setChecked(!current.isEmpty() && current == db::pg::displayConnectionString(target()));
    startupNote->setText(current.isEmpty() ? QStringLiteral("At start-up the window opens USER.MDB of the program "
                                                            "directory.")
                                           : QStringLiteral("At start-up the window opens %1.").arg(current));
    clearStartup->setEnabled(!current.isEmpty());
}

QString ServerDatabaseDialog::connectionString() const
{
    return connection->currentText().trimmed();
}

QString ServerDatabaseDialog::target() const
{
    return withInstrumentSchema(connectionString(), instrument->text());
}

void ServerDatabaseDialog::check()
{
    const QString text = connectionString();
    // The dialog stays open with the reason shown; only accept() closes it.
    if (!db::pg::isConnectionString(text)) {
        problem->setText(QStringLiteral("This is not a connection string: give a postgresql:// address, "
                                        "key=value pairs or service=NAME."));
        return;
    }
    // Unquoted in the search path: a name the server would read otherwise is refused here.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // For example, "sx100" passes while "1abc" and "sx-100" are refused; an empty name is allowed
    // and leaves the connection string's own search path in use.
    if (const QString name = instrument->text().trimmed(); !name.isEmpty() && !plain.match(name).hasMatch()) {
        problem->setText(QStringLiteral("An instrument's name is letters, digits and underscores, beginning with a "
                                        "letter."));
        return;
    }
    accept();
}

QString askServerDatabase(App& app, QWidget* parent)
{
    ServerDatabaseDialog dialog(parent);
    // Runs through the UiPort, so execModal decides how the dialog is shown.
    if (app.ui.execModal(dialog) != QDialog::Accepted)
        return {};
    // Returns target() rather than the typed text, so an instrument typed in the dialog is
    // included.
    return dialog.target();
}

void warnOfPasswordInClear(App& app, const QString& conninfo)
{
    // Nothing is logged unless a password may cross the network in clear.
    if (!db::pg::passwordMayCrossInClear(conninfo))
        return;
    // Written and then dumped at once, so the warning is in the log before the open begins.
    IOWriteLog(app, QStringLiteral("Warning: a password the server \"%1\" asks for would cross the network "
                                   "without encryption; add sslmode=require (or verify-full) to the connection "
                                   "string.")
                        .arg(db::pg::displayConnectionString(conninfo)));
    IODumpLog(app);
}

void openServerDatabase(App& app, const QString& conninfo)
{
    warnOfPasswordInClear(app, conninfo);
    // Passed as a copy because UserFormOpenOldFile takes a non-const reference, and conninfo must
    // stay as given for the recent list.
    QString name = conninfo;
    UserFormOpenOldFile(app, name);
    // The recent list is updated only after the open succeeds.
    if (app.state.ErrorFlag)
        return;
    // A failure to save the recent list is only a warning; the open goes on.
    if (const QString why = rememberServerDatabase(conninfo); !why.isEmpty())
        app.ui.message(MsgIcon::Warning, QStringLiteral("Open Server Database"), why);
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

bool openUnreachableServerDatabase(App& app, const QString& conninfo)
{
    QString why;
    try {
        // Connecting and then discarding the probe is enough: if the server answers, the caller
        // opens the database as usual.
        db::pg::Connection probe(conninfo);
        return false;
    } catch (const db::pg::ServerError& e) {
        // Other refusals (a password asked for, no such database) are
        // reported as an open reports them.
        if (!e.connectionLost())
            return false;
        // Only a lost connection reaches this point; its description is shown in the search
        // window.
        why = e.description();
    }
    // The database is named as the open one without being opened, so the caption shows it.
    app.state.UserDatabaseName = conninfo;
    UserFormUpdateForm(app);
    SearchWindow& form = searchForm(app);
    form.showUnreachable(why);
    form.show();
    return true;
}

}  // namespace tarvex
