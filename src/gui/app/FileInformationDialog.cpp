/*
 * Builds and drives the File Information dialog for a database's File row. FileInfoLoad reads the
 * row through FileInfoLoadData into app.state.CurrentFileInfo, then copies it, the configured
 * custom captions and the shown file name into the single dialog held by GuiWindows. FileInfoSave
 * copies the editable texts back into that same CurrentFileInfo and writes them with
 * FileInfoSaveData to the file kept in savedTo. OK saves and closes only when no error flag was
 * raised; Cancel and Escape close without saving. Typing a user name can fill Title, Description
 * and the custom texts from that user's last row in the user database.
 */
#include "app/FileInformationDialog.h"

#include "app/GuiWindows.h"
#include "app/HelpIds.h"
#include "app/TextBoxes.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/Engine.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QFileInfo>
#include <algorithm>
#include <QGridLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvex {
namespace {

// Makes a caption label on a light grey background of 0xC0 in each channel. The background is only
// painted because autoFillBackground is on, which makes the palette's Window colour show.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    l->setPalette(p);
    return l;
}

// Makes a sunken, read-only value box whose text can still be selected with the mouse. Its minimum
// width fits the sample date-and-time string plus 12 pixels of margin.
QLabel* bordered(const QString& name, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long path does not widen the dialog past the screen.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00 AM")) + 12);
    // A whole line, underscores included, however the label lays it out.
    l->setText(QStringLiteral("Ag_jy"));
    // The minimum height is the larger of the label's own size hint and wholeLineHeight plus both
    // frame edges.
    l->setMinimumHeight(std::max(l->sizeHint().height(), wholeLineHeight(l->fontMetrics()) + 2 * l->frameWidth()));
    l->clear();
    return l;
}

// Every single-line box is a LineBox. Its object name is what the custom-field accessible names
// are later built from.
QLineEdit* textBox(const QString& name, QWidget* parent)
{
    auto* e = new LineBox(parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

FileInformationDialog::FileInformationDialog(App& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName(QStringLiteral("FormFILEINFO"));
    setWindowTitle(QStringLiteral("File Information"));
    // Closes only through its buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    QFont f = font();
    f.setBold(true);
    setFont(f);

    databaseFileValue = bordered(QStringLiteral("databaseFileValue"), this);
    versionValue = bordered(QStringLiteral("versionValue"), this);
    typeValue = bordered(QStringLiteral("typeValue"), this);
    userEdit = textBox(QStringLiteral("userEdit"), this);
    titleEdit = textBox(QStringLiteral("titleEdit"), this);
    customCaption1 = caption(QString(), this);
    customCaption1->setObjectName(QStringLiteral("customCaption1"));
    customEdit1 = textBox(QStringLiteral("customEdit1"), this);
    customCaption2 = caption(QString(), this);
    customCaption2->setObjectName(QStringLiteral("customCaption2"));
    customEdit2 = textBox(QStringLiteral("customEdit2"), this);
    customCaption3 = caption(QString(), this);
    customCaption3->setObjectName(QStringLiteral("customCaption3"));
    customEdit3 = textBox(QStringLiteral("customEdit3"), this);
    descriptionEdit = new TextArea(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    descriptionEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    descriptionEdit->setTabChangesFocus(true);
    dateCreatedValue = bordered(QStringLiteral("dateCreatedValue"), this);
    dateModifiedValue = bordered(QStringLiteral("dateModifiedValue"), this);
    lastUpdatedValue = bordered(QStringLiteral("lastUpdatedValue"), this);
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // No button answers Enter, so Enter in the description starts a new line.
    okButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);

    // The grid has four columns: caption, value, caption, value. Rows whose value spans columns 1
    // to 3 have a single caption.
    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(caption(QStringLiteral("File Name"), this), row, 0);
    grid->addWidget(databaseFileValue, row, 1, 1, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Version"), this), row, 0);
    grid->addWidget(versionValue, row, 1);
    grid->addWidget(caption(QStringLiteral("Type"), this), row, 2);
    grid->addWidget(typeValue, row, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("User"), this), row, 0);
    grid->addWidget(userEdit, row, 1, 1, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Title"), this), row, 0);
    grid->addWidget(titleEdit, row, 1, 1, 3);
    ++row;
    grid->addWidget(customCaption1, row, 0);
    grid->addWidget(customEdit1, row, 1, 1, 3);
    ++row;
    grid->addWidget(customCaption2, row, 0);
    grid->addWidget(customEdit2, row, 1);
    grid->addWidget(customCaption3, row, 2);
    grid->addWidget(customEdit3, row, 3);
    ++row;
    // The Description caption is aligned to the top, so it stays beside the first line of the
    // taller text area.
    grid->addWidget(caption(QStringLiteral("Description"), this), row, 0, Qt::AlignTop);
    grid->addWidget(descriptionEdit, row, 1, 1, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Date Created"), this), row, 0);
    grid->addWidget(dateCreatedValue, row, 1);
    grid->addWidget(caption(QStringLiteral("Date Modified"), this), row, 2);
    grid->addWidget(dateModifiedValue, row, 3);
    ++row;
    grid->addWidget(caption(QStringLiteral("Last Updated"), this), row, 0);
    grid->addWidget(lastUpdatedValue, row, 1);
    // Columns 1 and 3 share all spare width equally, so both value columns grow together when the
    // dialog widens.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    // The stretch keeps OK and Cancel together at the top of their column.
    buttons->addStretch();
    auto* outer = new QHBoxLayout(this);
    outer->addLayout(grid, 1);
    outer->addLayout(buttons);

    // Screen readers name each box by the caption beside it; the custom
    // captions come from the configuration, so their boxes are named again
    // when the dialog is filled.
    const std::pair<QWidget*, const char*> names[] = {{userEdit, "User"}, {titleEdit, "Title"},
                                                      {descriptionEdit, "Description"}};
    for (const auto& [box, name] : names)
        box->setAccessibleName(QString::fromLatin1(name));
    // The last character of the object name gives the number, so customEdit2 is named "Custom
    // field 2". FileInfoLoad replaces these names with the configured captions when those are not
    // empty.
    for (QLineEdit* box : {customEdit1, customEdit2, customEdit3})
        box->setAccessibleName(QStringLiteral("Custom field %1").arg(box->objectName().right(1)));

    // The design's size at this font, or more when the texts need it; the
    // layout keeps every caption and box whole at any font or scale.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    // At 96 dpi the design size is 8040*96/1440+80 = 616 by 4695*96/1440+40 = 353 pixels.
    // expandedTo then keeps the larger of that and sizeHint in each direction.
    const QSize design(8040 * dpi / 1440 + 80, 4695 * dpi / 1440 + 40);
    resize(design.expandedTo(sizeHint()));

    eventStep(app, "FormFILEINFO_Load", [&] { MiscCenterForm(app, *this); });
    eventStep(app, "FormFILEINFO_Load", [&] { MiscLoadIcon(app, *this); });
    eventStep(app, "FormFILEINFO_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormFILEINFO")); });

    connect(okButton, &QPushButton::clicked, this, &FileInformationDialog::clickOk);
    connect(cancelButton, &QPushButton::clicked, this, &FileInformationDialog::clickCancel);
    // textEdited fires only for the user's own typing, not for setText. So filling userEdit in
    // FileInfoLoad does not start the last-record lookup.
    connect(userEdit, &QLineEdit::textEdited, this, &FileInformationDialog::onUserChanged);
    // Each editable box reports to eventFilter, which selects its whole content when the box gains
    // focus.
    for (QWidget* w : {static_cast<QWidget*>(userEdit), static_cast<QWidget*>(titleEdit),
                       static_cast<QWidget*>(customEdit1), static_cast<QWidget*>(customEdit2),
                       static_cast<QWidget*>(customEdit3), static_cast<QWidget*>(descriptionEdit)})
        w->installEventFilter(this);
}

// Only FocusIn is acted on, and the event is always passed on to QDialog's filter afterwards. A
// line edit goes through MiscSelectText, while the description area selects all of its text
// directly.
bool FileInformationDialog::eventFilter(QObject* watched, QEvent* event)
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

// Escape takes the same path as the Cancel button, through clickCancel, instead of QDialog's own
// handling of Escape.
void FileInformationDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        clickCancel();
        return;
    }
    // Enter must not close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

// Saves through FileInfoSave and closes only if that left app.state.ErrorFlag clear. After a
// failure the dialog stays open with the typed texts.
void FileInformationDialog::clickOk()
{
    eventStep(app_, "Command1_Click", [&] {
        FileInfoSave(app_);
        if (!app_.state.ErrorFlag)
            accept();
    });
}

void FileInformationDialog::clickCancel()
{
    reject();
}

void FileInformationDialog::onUserChanged(const QString& text)
{
    eventStep(app_, "TextUser_Change", [&] {
        // Only the suite's main program fills the other texts from the user's last run.
        if (app_.exeBaseName.toUpper() == QLatin1String("MARLIX"))
            UserGetLastRecord(app_, text, *this);
    });
}

// fileName is passed to FileInfoLoadData and then stored as savedTo, so saving uses the name as it
// stands after that call. shownAs, when not empty, replaces it only in the displayed file name.
void FileInfoLoad(App& app, int type, QString& fileName, const QString& shownAs)
{
    guarded(app, "FileInfoLoad", [&] {
        FileInfoLoadData(app, type, fileName);
        // The dialog is filled only after stopIfFailed has checked the load.
        stopIfFailed(app);
        FileInformationDialog& form = gui(app).fileInfoForm();
        const FileInfo& info = app.state.CurrentFileInfo;
        form.databaseFileValue->setText(shownAs.isEmpty() ? fileName : shownAs);
        form.savedTo = fileName;
        form.versionValue->setText(messageNumber(info.Version));
        form.typeValue->setText(info.Type);
        form.userEdit->setText(info.User);
        form.titleEdit->setText(info.Title);
        form.descriptionEdit->setPlainText(info.Description);
        form.dateCreatedValue->setText(generalDateTime(info.DateCreated));
        form.dateModifiedValue->setText(generalDateTime(info.DateModified));
        form.lastUpdatedValue->setText(generalDateTime(info.LastUpdated));
        // The captions are set first because the loop below reads them back to name each custom
        // box. An empty caption gives the generic name instead, for example "Custom field 2" for i
        // = 1.
        form.customCaption1->setText(app.ini.CustomLabel1);
        form.customCaption2->setText(app.ini.CustomLabel2);
        form.customCaption3->setText(app.ini.CustomLabel3);
        const std::pair<QLabel*, QLineEdit*> customs[] = {{form.customCaption1, form.customEdit1},
                                                          {form.customCaption2, form.customEdit2},
                                                          {form.customCaption3, form.customEdit3}};
        for (int i = 0; i < 3; ++i) {
            const QString text = customs[i].first->text();
            customs[i].second->setAccessibleName(text.isEmpty() ? QStringLiteral("Custom field %1").arg(i + 1) : text);
        }
        form.customEdit1->setText(info.Custom1);
        form.customEdit2->setText(info.Custom2);
        form.customEdit3->setText(info.Custom3);
    });
}

void FileInfoSave(App& app)
{
    guarded(app, "FileInfoSave", [&] {
        FileInformationDialog& form = gui(app).fileInfoForm();
        // A blank shown name counts as no file even when savedTo holds a name. Expected is then
        // thrown before any text is copied.
        const QString fileName = form.databaseFileValue->text().isEmpty() ? QString() : form.savedTo;
        if (fileName.isEmpty())
            throw Expected(QStringLiteral("The database file name is blank"));
        // The texts go into the shared CurrentFileInfo before the write, so they stay there even
        // when FileInfoSaveData fails.
        FileInfo& info = app.state.CurrentFileInfo;
        info.User = form.userEdit->text();
        info.Title = form.titleEdit->text();
        info.Description = form.descriptionEdit->toPlainText();
        info.Custom1 = form.customEdit1->text();
        info.Custom2 = form.customEdit2->text();
        info.Custom3 = form.customEdit3->text();
        FileInfoSaveData(app, fileName);
        stopIfFailed(app);
    });
}

void UserGetLastRecord(App& app, const QString& userName, FileInformationDialog& form)
{
    guarded(app, "UserGetLastRecord", [&] {
        // Names shorter than three characters do nothing, so the lookup starts from the third
        // typed character.
        if (userName.size() < 3)
            return;
        const QString& dbName = app.state.UserDatabaseName;
        if (dbName.isEmpty())
            throw Expected(QStringLiteral("User data file name is blank"));
        db::Database database = openUserDatabaseForReading(app);
        Hourglass busy(app);
        const float version = fileTableVersion(database);
        // An apostrophe stands for any one character, as it always has for the
        // staff; the pattern is a bound parameter, never part of the SQL.
        QString text = userName;
        // For example, a typed "o'neil" becomes "o?neil" and then "o?neil*". Since JETLIKE ignores
        // case, this matches names such as "O'Neill" or "O Neil".
        MiscReplaceString(app, text, QStringLiteral("'"), QStringLiteral("?"));
        const QString pattern = trimBlanks(text) + u'*';
        db::DynasetRecordSet rs = database.openDynaset(
            {QStringLiteral("SELECT * FROM \"User\" WHERE JETLIKE(Names, ?) ORDER BY Rows"), {pattern}});
        // When no row matches, the dialog's texts are left as they are.
        if (rs.eof())
            return;
        rs.moveLast();
        form.titleEdit->setText(trimBlanks(rs.field(QStringLiteral("Titles")).toString()));
        form.descriptionEdit->setPlainText(trimBlanks(rs.field(QStringLiteral("Descriptions")).toString()));
        // Custom1 to Custom3 are read only when fileTableVersion reported 2.05 or more. With an
        // older table the custom boxes keep their current texts.
        if (version >= 2.05f) {
            form.customEdit1->setText(trimBlanks(rs.field(QStringLiteral("Custom1")).toString()));
            form.customEdit2->setText(trimBlanks(rs.field(QStringLiteral("Custom2")).toString()));
            form.customEdit3->setText(trimBlanks(rs.field(QStringLiteral("Custom3")).toString()));
        }
    });
}

}  // namespace tarvex
