/*
 * Builds the modal File Information dialog and moves one database's File row between it and
 * app.state.CurrentFileInfo. FileInfoLoad reads the row through FileInfoLoadData and fills the
 * app's dialog. FileInfoSave copies the editable boxes back and writes them with FileInfoSaveData.
 * OK calls Save and closes only when ErrorFlag stays clear. Save takes the file name from
 * LabelFileName, so Load must run first. Typing in the User box can pull Title, Description and
 * the custom texts from the latest matching row of the User database through UserGetLastRecord.
 */
#include "database/FormFILEINFO.h"

#include "app/HelpIds.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvex {
namespace {

// A caption cell: the label fills its own background with a fixed grey, so captions stand apart
// from the sunken value panels.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    l->setPalette(p);
    return l;
}

// A read-only value panel with a sunken frame; the user can select its text with the mouse to copy
// it but can never edit it.
QLabel* bordered(const QString& name, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QLineEdit* textBox(const QString& name, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

FormFILEINFO::FormFILEINFO(App& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName(QStringLiteral("FormFILEINFO"));
    setWindowTitle(QStringLiteral("File Information"));
    // Closes only through its buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    QFont f = font();
    f.setBold(true);
    setFont(f);

    // The pointers are public because FileInfoLoad, FileInfoSave and UserGetLastRecord read and
    // write these widgets directly.
    LabelFileName = bordered(QStringLiteral("LabelFileName"), this);
    LabelVersion = bordered(QStringLiteral("LabelVersion"), this);
    LabelType = bordered(QStringLiteral("LabelType"), this);
    TextUser = textBox(QStringLiteral("TextUser"), this);
    TextTitle = textBox(QStringLiteral("TextTitle"), this);
    // The custom captions start empty; FileInfoLoad sets them from the ini's CustomLabel texts on
    // each load.
    LabelCustom1 = caption(QString(), this);
    LabelCustom1->setObjectName(QStringLiteral("LabelCustom1"));
    TextCustom1 = textBox(QStringLiteral("TextCustom1"), this);
    LabelCustom2 = caption(QString(), this);
    LabelCustom2->setObjectName(QStringLiteral("LabelCustom2"));
    TextCustom2 = textBox(QStringLiteral("TextCustom2"), this);
    LabelCustom3 = caption(QString(), this);
    LabelCustom3->setObjectName(QStringLiteral("LabelCustom3"));
    TextCustom3 = textBox(QStringLiteral("TextCustom3"), this);
    TextDescription = new QPlainTextEdit(this);
    TextDescription->setObjectName(QStringLiteral("TextDescription"));
    TextDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves to the next field instead of putting a tab character into the description.
    TextDescription->setTabChangesFocus(true);
    LabelDateCreated = bordered(QStringLiteral("LabelDateCreated"), this);
    LabelDateModified = bordered(QStringLiteral("LabelDateModified"), this);
    LabelLastUpdated = bordered(QStringLiteral("LabelLastUpdated"), this);
    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2 = new QPushButton(QStringLiteral("Cancel"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    // No button answers Enter, so Enter in the description starts a new line.
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);

    // Four columns: captions in 0 and 2, values in 1 and 3; a field that has a row to itself spans
    // columns 1 to 3.
    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(caption(QStringLiteral("File Name"), this), row, 0);
    grid->addWidget(LabelFileName, row, 1, 1, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Version"), this), row, 0);
    grid->addWidget(LabelVersion, row, 1);
    grid->addWidget(caption(QStringLiteral("Type"), this), row, 2);
    grid->addWidget(LabelType, row, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("User"), this), row, 0);
    grid->addWidget(TextUser, row, 1, 1, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Title"), this), row, 0);
    grid->addWidget(TextTitle, row, 1, 1, 3);
    ++row;
    grid->addWidget(LabelCustom1, row, 0);
    grid->addWidget(TextCustom1, row, 1, 1, 3);
    ++row;
    grid->addWidget(LabelCustom2, row, 0);
    grid->addWidget(TextCustom2, row, 1);
    grid->addWidget(LabelCustom3, row, 2);
    grid->addWidget(TextCustom3, row, 3);
    ++row;
    // Top-aligned so the caption sits beside the first line of the taller description box rather
    // than at its middle.
    grid->addWidget(caption(QStringLiteral("Description"), this), row, 0, Qt::AlignTop);
    grid->addWidget(TextDescription, row, 1, 1, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Date Created"), this), row, 0);
    grid->addWidget(LabelDateCreated, row, 1);
    grid->addWidget(caption(QStringLiteral("Date Modified"), this), row, 2);
    grid->addWidget(LabelDateModified, row, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Last Updated"), this), row, 0);
    grid->addWidget(LabelLastUpdated, row, 1);
    // Only the value columns take spare width, so the captions keep their natural size.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    // The stretch keeps OK and Cancel at the top of the right-hand column.
    buttons->addStretch();
    auto* outer = new QHBoxLayout(this);
    outer->addLayout(grid, 1);
    outer->addLayout(buttons);

    // A logical DPI of zero or less falls back to 96. At 96 dpi the size is 8040*96/1440+80 = 616
    // by 4695*96/1440+40 = 353 pixels, and it grows in proportion at higher DPI.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    setFixedSize(8040 * dpi / 1440 + 80, 4695 * dpi / 1440 + 40);

    // Runs after setFixedSize, so the size is already final when the dialog is centred; each load
    // step goes through eventStep on its own under the load event's name.
    eventStep(app, "FormFILEINFO_Load", [&] { MiscCenterForm(app, *this); });
    eventStep(app, "FormFILEINFO_Load", [&] { MiscLoadIcon(app, *this); });
    eventStep(app, "FormFILEINFO_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormFILEINFO")); });

    connect(Command1, &QPushButton::clicked, this, &FormFILEINFO::clickOk);
    connect(Command2, &QPushButton::clicked, this, &FormFILEINFO::clickCancel);
    // textEdited fires only for the user's own typing, not for setText, so FileInfoLoad filling
    // TextUser starts no lookup.
    connect(TextUser, &QLineEdit::textEdited, this, &FormFILEINFO::onUserChanged);
    // The dialog watches the six editable fields so that each one selects its contents when it
    // gains focus.
    for (QWidget* w : {static_cast<QWidget*>(TextUser), static_cast<QWidget*>(TextTitle),
                       static_cast<QWidget*>(TextCustom1), static_cast<QWidget*>(TextCustom2),
                       static_cast<QWidget*>(TextCustom3), static_cast<QWidget*>(TextDescription)})
        w->installEventFilter(this);
}

bool FormFILEINFO::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // After the widget's own focus handling, which would move the caret.
        QTimer::singleShot(0, this, [this, watched] {
            eventStep(app_, "FormFILEINFO_GotFocus", [&] {
                if (auto* edit = qobject_cast<QLineEdit*>(watched))
                    MiscSelectText(app_, edit);
                else if (auto* area = qobject_cast<QPlainTextEdit*>(watched))
                    area->selectAll();
            });
        });
    }
    return QDialog::eventFilter(watched, event);
}

void FormFILEINFO::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through the same path as the Cancel button.
    if (event->key() == Qt::Key_Escape) {
        clickCancel();
        return;
    }
    // Enter must not close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void FormFILEINFO::clickOk()
{
    // A failed save sets ErrorFlag, so the dialog stays open with the user's edits instead of
    // closing.
    eventStep(app_, "Command1_Click", [&] {
        FileInfoSave(app_);
        if (!app_.state.ErrorFlag)
            accept();
    });
}

void FormFILEINFO::clickCancel()
{
    reject();
}

void FormFILEINFO::onUserChanged(const QString& text)
{
    eventStep(app_, "TextUser_Change", [&] {
        // Only the suite's main program fills the other texts from the user's last run.
        if (app_.exeBaseName.toUpper() == QLatin1String("MARLIX"))
            UserGetLastRecord(app_, text, *this);
    });
}

void FileInfoLoad(App& app, int type, QString& fileName)
{
    // The form is filled only after stopIfFailed has checked the read. type goes only to
    // FileInfoLoadData, and fileName is shown as given.
    guarded(app, "FileInfoLoad", [&] {
        FileInfoLoadData(app, type, fileName);
        stopIfFailed(app);
        FormFILEINFO& form = app.fileInfoForm();
        const FileInfo& info = app.state.CurrentFileInfo;
        form.LabelFileName->setText(fileName);
        // Version is formatted by messageNumber and the three dates by generalDateTime; they sit
        // in labels, so FileInfoSave never writes them back.
        form.LabelVersion->setText(messageNumber(info.Version));
        form.LabelType->setText(info.Type);
        form.TextUser->setText(info.User);
        form.TextTitle->setText(info.Title);
        form.TextDescription->setPlainText(info.Description);
        form.LabelDateCreated->setText(generalDateTime(info.DateCreated));
        form.LabelDateModified->setText(generalDateTime(info.DateModified));
        form.LabelLastUpdated->setText(generalDateTime(info.LastUpdated));
        // Captions come from the ini file and values from the File row.
        form.LabelCustom1->setText(app.ini.CustomLabel1);
        form.LabelCustom2->setText(app.ini.CustomLabel2);
        form.LabelCustom3->setText(app.ini.CustomLabel3);
        form.TextCustom1->setText(info.Custom1);
        form.TextCustom2->setText(info.Custom2);
        form.TextCustom3->setText(info.Custom3);
    });
}

void FileInfoSave(App& app)
{
    guarded(app, "FileInfoSave", [&] {
        FormFILEINFO& form = app.fileInfoForm();
        // The name comes from the label that FileInfoLoad set, so a dialog that was never loaded
        // has a blank name and is refused below.
        const QString fileName = form.LabelFileName->text();
        if (fileName.isEmpty())
            throw Expected(QStringLiteral("The database file name is blank"));
        // Only the six editable fields are copied; Version, Type and the dates in CurrentFileInfo
        // stay as loaded.
        FileInfo& info = app.state.CurrentFileInfo;
        info.User = form.TextUser->text();
        info.Title = form.TextTitle->text();
        info.Description = form.TextDescription->toPlainText();
        info.Custom1 = form.TextCustom1->text();
        info.Custom2 = form.TextCustom2->text();
        info.Custom3 = form.TextCustom3->text();
        FileInfoSaveData(app, fileName);
        stopIfFailed(app);
    });
}

void UserGetLastRecord(App& app, const QString& userName, FormFILEINFO& form)
{
    guarded(app, "UserGetLastRecord", [&] {
        // With fewer than three characters no lookup is made, so the first keystrokes leave the
        // other boxes alone.
        if (userName.size() < 3)
            return;
        const QString& dbName = app.state.UserDatabaseName;
        if (dbName.isEmpty())
            throw Expected(QStringLiteral("User data file name is blank"));
        // A missing user file is first created empty, so the query below finds no rows instead of
        // finding no file.
        if (!QFileInfo::exists(dbName)) {
            UserOpenNewFile(app, dbName);
            stopIfFailed(app);
        }
        Hourglass busy(app);
        // The exclusive-open flags are indexed by database type minus one; busy lives until the
        // lambda returns.
        db::Database database = db::Database::open(dbName, app.state.DatabaseOpenExclusive[USER - 1], true);
        const float version = fileTableVersion(database);
        // An apostrophe stands for any one character, as it always has for the
        // staff; the pattern is a bound parameter, never part of the SQL.
        QString text = userName;
        // Example: ab'c becomes the pattern ab?c*, where ? matches any one character and * any
        // rest, and JETLIKE ignores case, so it matches AB'CD and abxc.
        MiscReplaceString(app, text, QStringLiteral("'"), QStringLiteral("?"));
        const QString pattern = trimBlanks(text) + u'*';
        db::DynasetRecordSet rs = database.openDynaset(
            {QStringLiteral("SELECT * FROM \"User\" WHERE JETLIKE(Names, ?) ORDER BY Rows"), {pattern}});
        // If no user matches, the boxes stay unchanged.
        if (rs.eof())
            return;
        // The rows come sorted by Rows, so the last one is the match with the highest Rows value.
        rs.moveLast();
        form.TextTitle->setText(trimBlanks(rs.field(QStringLiteral("Titles")).toString()));
        form.TextDescription->setPlainText(trimBlanks(rs.field(QStringLiteral("Descriptions")).toString()));
        // When the File table's version is below 2.05, the custom fields are not read and the
        // custom boxes keep their current text.
        if (version >= 2.05f) {
            form.TextCustom1->setText(trimBlanks(rs.field(QStringLiteral("Custom1")).toString()));
            form.TextCustom2->setText(trimBlanks(rs.field(QStringLiteral("Custom2")).toString()));
            form.TextCustom3->setText(trimBlanks(rs.field(QStringLiteral("Custom3")).toString()));
        }
    });
}

}  // namespace tarvex
