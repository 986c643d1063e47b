/*
 * Provides the search window over the user database: fixed-layout widgets placed in twips, a list
 * view whose RecordListModel holds only record rowids, and a RecordNavigator that shows the
 * current record in bound labels. The UserForm* functions reach the window through searchForm,
 * which creates it when absent, and each runs inside guarded; the window's own handlers wrap them
 * in eventStep. A list build goes from UserFormUpdateList, which checks the date boxes and match
 * string, to UserFormLoadList, which queries rowids into the model and leaves the query and rowids
 * on the form for the navigator's refreshWith. List and navigator follow each other both ways: a
 * navigator reposition makes the matching line current, and a line click moves the navigator. The
 * flags skipDateRebuild_, keepListOnce_, selecting_ and reportRunning_ are set by one step and
 * read by another, so the order of calls around them matters.
 */
#include "browser/FormSEARCH.h"

#include "app/FormMAIN.h"
#include "app/HelpIds.h"
#include "browser/UsageReport.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/DatabaseState.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <QMenu>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <sqlite3.h>

namespace tarvex {
namespace {

constexpr int Twips = 15;  // twips per pixel at the design's 96 dpi

// Turns twip coordinates into pixels by integer division, which truncates; for example 1200 twips
// give 80 pixels and 5175 give 345.
void place(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(left / Twips, top / Twips, width / Twips, height / Twips);
}

// Makes a caption label at a twip position. The object name is set only when one is given. The
// default height of 255 twips is 17 pixels.
QLabel* label(QWidget* parent, const QString& text, int left, int top, int width, int height = 255,
              const QString& name = {})
{
    auto* l = new QLabel(text, parent);
    if (!name.isEmpty())
        l->setObjectName(name);
    place(l, left, top, width, height);
    return l;
}

// Makes a boxed, mouse-selectable value label in the fixed value column (left 1200, width 5175
// twips). Word wrap is on only for rows taller than 240 twips, so of the rows built below only the
// 480-twip Description wraps.
QLabel* valueLabel(QWidget* parent, const QString& name, int top, int height = 255)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(height > 240);
    place(l, 1200, top, 5175, height);
    return l;
}

// Makes a named push button at a twip position with auto-default off; the default height of 375
// twips is 25 pixels.
QPushButton* button(QWidget* parent, const QString& text, const QString& name, int left, int top, int width,
                    int height = 375)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    place(b, left, top, width, height);
    return b;
}

// Adds a radio button to the group under the given id; that id is what checkedId, button() and
// idToggled report, so it must match the index the handlers expect.
QRadioButton* option(QWidget* parent, QButtonGroup* group, int id, const QString& text, int left, int top,
                     int width)
{
    auto* r = new QRadioButton(text, parent);
    place(r, left, top, width, 255);
    group->addButton(r, id);
    return r;
}

// File-table version from which the three custom fields are listed and bound; it is compared with
// fileTableVersion in UserFormLoadList and with CurrentFileInfo.Version in UserFormLoadSearch.
constexpr float CustomFieldsVersion = 2.05f;

}  // namespace

// The fixed size comes from twips: 12135 by 7545 gives 809 by 503 pixels. Controls are built
// before the window registers itself, and searchForm depends on this constructor setting
// app.searchWindow, since it dereferences that pointer right after construction.
FormSEARCH::FormSEARCH(App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app)
{
    setObjectName(QStringLiteral("FormSEARCH"));
    // Closing the window deletes it, so the next searchForm call builds a fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search User Database"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    QFont f = font();
    f.setPointSizeF(7.5);
    f.setBold(true);
    setFont(f);
    setFixedSize(12135 / Twips, 7545 / Twips);
    buildControls();
    app.searchBinding = this;
    // For timing start-up from outside: the first paint of the list ends the
    // program, after saying how long it took and how many lines it shows.
    if (qEnvironmentVariableIsSet("TARVEX_EXIT_WHEN_LISTED"))
        ListUser->viewport()->installEventFilter(this);
    app.searchWindow = this;

    // Load: centred, the program's icon by its name, and the help id for F1.
    eventStep(app, "FormSEARCH_Load", [&] { MiscCenterForm(app, *this); });
    eventStep(app, "FormSEARCH_Load", [&] { setWindowIcon(programIconNamed(app.state.ProgramName)); });
    eventStep(app, "FormSEARCH_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormSEARCH")); });
}

// Clears searchBinding only while it still points here, so a binding made by a newer window is
// left alone.
FormSEARCH::~FormSEARCH()
{
    if (app_.searchBinding == this)
        app_.searchBinding = nullptr;
}

// Creates every child in twip coordinates and wires each button and option group to its handler;
// the custom field value labels are created here but bound to the navigator only in
// UserFormLoadSearch.
void FormSEARCH::buildControls()
{
    Label14 = label(this, QStringLiteral("Date"), 120, 120, 2295, 255, QStringLiteral("Label14"));
    Label15 = label(this, QStringLiteral("User"), 2520, 120, 1695, 255, QStringLiteral("Label15"));
    Label16 = label(this, QStringLiteral("Title"), 6120, 120, 1695, 255, QStringLiteral("Label16"));
    Label17 = label(this, QStringLiteral("File Name"), 8400, 120, 1695, 255, QStringLiteral("Label17"));

    ListUser = new QListView(this);
    ListUser->setObjectName(QStringLiteral("ListUser"));
    place(ListUser, 120, 360, 11895, 2160);
    listModel = new RecordListModel(ListUser);
    ListUser->setModel(listModel);
    ListUser->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListUser->setUniformItemSizes(true);  // a million lines need no measuring
    ListUser->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    mono.setPointSizeF(8.25);
    mono.setBold(true);
    ListUser->setFont(mono);
    // Only a change of the current line counts as a click, not a change of selection. selecting_
    // blocks the echo when UserFormSelectListItem moves the current line from the navigator's
    // side.
    connect(ListUser->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!selecting_ && current.isValid())
                    clickListLine(current.row());
            });

    // Ids 0 to 2 choose the date field used for sorting and range; onOptionDate ignores the id and
    // rebuilds with criterion 0.
    OptionDate = new QButtonGroup(this);
    option(this, OptionDate, 0, QStringLiteral("Sort By Date Created"), 240, 2640, 2895);
    option(this, OptionDate, 1, QStringLiteral("Sort By Date Modified"), 240, 2880, 2895);
    option(this, OptionDate, 2, QStringLiteral("Sort By Date Started"), 240, 3120, 2895);
    // idToggled fires for the button turned off as well as the one turned on, so acting only on
    // the "on" call gives one rebuild per change.
    connect(OptionDate, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            onOptionDate(id);
    });

    Command8 = button(this, QStringLiteral("Delete Selected Records"), QStringLiteral("Command8"), 6360, 2880, 2655);
    Command4 = button(this, QStringLiteral("Copy to Clipboard"), QStringLiteral("Command4"), 9360, 2640, 2655, 345);
    Command5 =
        button(this, QStringLiteral("Copy Selected to Clipboard"), QStringLiteral("Command5"), 9360, 3000, 2655, 345);

    FrameBrowse = new QGroupBox(QStringLiteral("Browse User Database"), this);
    FrameBrowse->setObjectName(QStringLiteral("FrameBrowse"));
    place(FrameBrowse, 120, 3480, 6495, 3975);
    // Each row stacks a caption and a value label down the frame. A null caption marks a custom
    // field, whose caption label is kept in LabelCustom1 to 3 so its text can be set from the ini
    // later.
    struct Row { const char* caption; const char* name; QLabel** value; int height; };
    const Row rows[] = {
        {"User", "LabelName", &LabelName, 240},
        {"File Name", "Label1File", &Label1File, 240},
        {"Created", "LabelCreatedDate", &LabelCreatedDate, 240},
        {"Modified", "LabelModifiedDate", &LabelModifiedDate, 240},
        {"Title", "LabelTitle", &LabelTitle, 240},
        {"Description", "LabelDescription", &LabelDescription, 480},
        {nullptr, "LabelCustomText1", &LabelCustomText1, 240},
        {nullptr, "LabelCustomText2", &LabelCustomText2, 240},
        {nullptr, "LabelCustomText3", &LabelCustomText3, 240},
        {"Version", "LabelVersion", &LabelVersion, 240},
        {"Start", "LabelStartDateTime", &LabelStartDateTime, 240},
        {"Stop", "LabelStopDateTime", &LabelStopDateTime, 240},
    };
    QLabel** customCaptions[3] = {&LabelCustom1, &LabelCustom2, &LabelCustom3};
    // top advances by the row height plus 15 twips (one pixel). Eleven 240-twip rows and the
    // 480-twip Description start the last row at 3285 and end it at 3525, above the navigator row
    // at 3600.
    int top = 240, custom = 0;
    for (const Row& r : rows) {
        if (r.caption) {
            label(FrameBrowse, QString::fromLatin1(r.caption), 120, top, 1035);
        } else {
            *customCaptions[custom] = label(FrameBrowse, QString(), 120, top, 1035, 255,
                                            QStringLiteral("LabelCustom%1").arg(custom + 1));
            // custom counts the null-caption rows; the table has exactly three, matching the size
            // of customCaptions.
            ++custom;
        }
        *r.value = valueLabel(FrameBrowse, QString::fromLatin1(r.name), top, r.height);
        top += r.height + 15;
    }
    LabelRowNumber = label(FrameBrowse, QString(), 120, 3600, 1095, 255, QStringLiteral("LabelRowNumber"));
    Command7 = button(FrameBrowse, QStringLiteral("Delete"), QStringLiteral("Command7"), 120, 3600, 1095, 300);
    DataUser = new RecordNavigator(FrameBrowse);
    place(DataUser, 1320, 3600, 5055, 300);
    // Binds value labels to the navigator's field names. The three custom value labels are left
    // out here because their fields are used only for files of a high enough version.
    const std::pair<QLabel*, const char*> bindings[] = {
        {LabelName, "Names"}, {Label1File, "Files"}, {LabelCreatedDate, "CreatedDates"},
        {LabelModifiedDate, "ModifiedDates"}, {LabelTitle, "Titles"}, {LabelDescription, "Descriptions"},
        {LabelVersion, "Versions"}, {LabelStartDateTime, "StartDateTimes"}, {LabelStopDateTime, "StopDateTimes"},
        {LabelRowNumber, "Rows"}};
    for (const auto& [l, name] : bindings)
        DataUser->bindLabel(l, QString::fromLatin1(name));
    connect(DataUser, &RecordNavigator::reposition, this, &FormSEARCH::onReposition);
    connect(DataUser, &RecordNavigator::validate, this, &FormSEARCH::onValidate);

    Frame2 = new QGroupBox(QStringLiteral("Search for Users"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    place(Frame2, 6720, 3480, 5295, 3495);
    OptionSearchCriteria = new QButtonGroup(this);
    option(Frame2, OptionSearchCriteria, 0, QStringLiteral("All Users in Database"), 120, 360, 2655);
    option(Frame2, OptionSearchCriteria, 1, QStringLiteral("Match User Name"), 120, 720, 2655);
    option(Frame2, OptionSearchCriteria, 2, QStringLiteral("Match File Title"), 120, 960, 2655);
    option(Frame2, OptionSearchCriteria, 3, QStringLiteral("Match File Name"), 120, 1200, 2655);
    option(Frame2, OptionSearchCriteria, 4, QStringLiteral("Match File Description"), 120, 1440, 2655);
    connect(OptionSearchCriteria, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            onOptionSearchCriteria(id);
    });
    LabelMatchString = label(Frame2, QStringLiteral("Match String"), 2880, 720, 2055, 255,
                             QStringLiteral("LabelMatchString"));
    LabelMatchString->setAlignment(Qt::AlignCenter);
    TextMatchString = new QLineEdit(Frame2);
    TextMatchString->setObjectName(QStringLiteral("TextMatchString"));
    place(TextMatchString, 2880, 960, 2055, 285);
    Command1 = button(Frame2, QStringLiteral("Reset to First of Last Month >>"), QStringLiteral("Command1"), 120,
                      2520, 2895);
    Label1 = label(Frame2, QStringLiteral("File Sort Date From"), 3120, 2280, 2055, 255, QStringLiteral("Label1"));
    TextDateFrom = new QLineEdit(Frame2);
    TextDateFrom->setObjectName(QStringLiteral("TextDateFrom"));
    place(TextDateFrom, 3120, 2520, 2055, 285);
    Label20 = label(Frame2, QStringLiteral("File Sort Date To"), 3120, 2880, 2055, 255, QStringLiteral("Label20"));
    TextDateTo = new QLineEdit(Frame2);
    TextDateTo->setObjectName(QStringLiteral("TextDateTo"));
    place(TextDateTo, 3120, 3120, 2055, 285);
    // The form filters focus-in on these three boxes so that their text is selected on entry; see
    // eventFilter.
    for (QLineEdit* e : {TextMatchString, TextDateFrom, TextDateTo})
        e->installEventFilter(this);

    Command2 = button(this, QStringLiteral("Re-Load All"), QStringLiteral("Command2"), 6720, 7080, 1695);
    Command3 = button(this, QStringLiteral("Calculate Usage"), QStringLiteral("Command3"), 8520, 7080, 1695);
    Command6 = button(this, QStringLiteral("Close"), QStringLiteral("Command6"), 10320, 7080, 1695);

    connect(Command1, &QPushButton::clicked, this, &FormSEARCH::clickResetToLastMonth);
    connect(Command2, &QPushButton::clicked, this, &FormSEARCH::clickReloadAll);
    connect(Command3, &QPushButton::clicked, this, &FormSEARCH::clickCalculateUsage);
    connect(Command4, &QPushButton::clicked, this, &FormSEARCH::clickCopyAll);
    connect(Command5, &QPushButton::clicked, this, &FormSEARCH::clickCopySelected);
    connect(Command6, &QPushButton::clicked, this, &QWidget::close);
    connect(Command7, &QPushButton::clicked, this, &FormSEARCH::clickDelete);
    connect(Command8, &QPushButton::clicked, this, &FormSEARCH::clickDeleteSelected);
}

// On the first paint of the list viewport, with the variable set, the report is posted through a
// zero timer so it runs after the paint completes; listedReported_ keeps it to one report.
bool FormSEARCH::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListUser->viewport() && event->type() == QEvent::Paint && !listedReported_
        && qEnvironmentVariableIsSet("TARVEX_EXIT_WHEN_LISTED")) {
        listedReported_ = true;
        QTimer::singleShot(0, this, [this] {
            std::printf("listed %d lines\n", listModel->count());
            std::fflush(stdout);
            app_.ui.endProgram(0);
        });
    }
    if (event->type() == QEvent::FocusIn) {
        // After the box's own focus handling, which places the caret.
        QTimer::singleShot(0, this, [this, watched] {
            eventStep(app_, "FormSEARCH_GotFocus", [&] { MiscSelectText(app_, qobject_cast<QWidget*>(watched)); });
        });
    }
    // The event is always passed on and never consumed, so the boxes and the list still handle it
    // themselves.
    return QWidget::eventFilter(watched, event);
}

void FormSEARCH::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through close(), so closeEvent's check for a running report still applies.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FormSEARCH::closeEvent(QCloseEvent* event)
{
    // The report reads the database while it runs: it may not be closed under it.
    if (reportRunning_) {
        event->ignore();
        return;
    }
    event->accept();
    // After an accepted close, the model and navigator drop the database, the user database name
    // is cleared and the main form updates itself.
    eventStep(app_, "FormSEARCH_Unload", [&] {
        releaseBinding();
        app_.state.UserDatabaseName.clear();
        UserFormUpdateForm(app_);
    });
    if (app_.searchBinding == this)
        app_.searchBinding = nullptr;
}

// Detaches both the list model and the navigator from the database; refresh applies the emptied
// database name and record source.
void FormSEARCH::releaseBinding()
{
    listModel->releaseSource();
    DataUser->setDatabaseName(QString());
    DataUser->setRecordSource(QString());
    DataUser->refresh();
}

// Repeats the binding steps at the start of UserFormLoadSearch, without the title or the list
// work.
void FormSEARCH::rebind()
{
    DataUser->setDatabaseName(app_.state.UserDatabaseName);
    DataUser->setRecordSource(QStringLiteral("User"));
    DataUser->refresh();
}

int FormSEARCH::optionDate() const
{
    // Returns -1 when no date option is checked; callers clamp the value to the range 0 to 2.
    return OptionDate->checkedId();
}

int FormSEARCH::optionSearchCriteria() const
{
    // Returns -1 right after clearOptionSearchCriteria, when no criterion is checked.
    return OptionSearchCriteria->checkedId();
}

void FormSEARCH::setOptionDate(int index)
{
    // Only an unchecked button is set, so the idToggled rebuild runs only when the choice really
    // changes; an id with no button is ignored.
    if (QAbstractButton* b = OptionDate->button(index); b && !b->isChecked())
        b->setChecked(true);  // runs the group's handling through idToggled
}

void FormSEARCH::setOptionSearchCriteria(int index)
{
    // As with the date options, an already checked button triggers no rebuild.
    if (QAbstractButton* b = OptionSearchCriteria->button(index); b && !b->isChecked())
        b->setChecked(true);
}

void FormSEARCH::clearOptionSearchCriteria()
{
    // Exclusivity is lifted because an exclusive group does not let its checked button be
    // unchecked. Afterwards none is checked, so a later setOptionSearchCriteria(0) toggles and
    // rebuilds even when 0 was checked before.
    OptionSearchCriteria->setExclusive(false);
    for (QAbstractButton* b : OptionSearchCriteria->buttons())
        b->setChecked(false);
    OptionSearchCriteria->setExclusive(true);
}

void FormSEARCH::onOptionDate(int)
{
    // Set by UserFormLoadSearch around its setOptionDate call, when the criterion rebuild that
    // follows would make the same list.
    if (skipDateRebuild_)
        return;
    eventStep(app_, "OptionDate_Click", [&] { UserFormUpdateList(app_, 0); });
}

void FormSEARCH::onOptionSearchCriteria(int index)
{
    eventStep(app_, "OptionSearchCriteria_Click", [&] { UserFormUpdateList(app_, index); });
}

void FormSEARCH::onReposition()
{
    eventStep(app_, "DataUser_Reposition", [&] { UserFormSelectListItem(app_); });
}

// Unload always passes. Any other navigator action is cancelled when no database is bound, with a
// Fault raised only in debug mode, and it is also cancelled when the record set is empty.
void FormSEARCH::onValidate(RecordNavigator::Action action, bool* cancel)
{
    if (action == RecordNavigator::Action::Unload)
        return;
    if (!DataUser->isBound()) {
        *cancel = true;
        eventStep(app_, "DataUser_Validate", [&] {
            if (app_.state.DebugMode)
                throw Fault(QStringLiteral("No database is bound to the record navigator"));
        });
        return;
    }
    if (DataUser->isEmpty())
        *cancel = true;
}

void FormSEARCH::clickListLine(int row)
{
    // UserFormFindListItem reads the list's current index itself rather than the row passed in.
    eventStep(app_, "ListUser_Click", [&] {
        (void)row;
        UserFormFindListItem(app_);
    });
}

void FormSEARCH::clickReloadAll()
{
    eventStep(app_, "Command2_Click", [&] { UserFormLoadSearch(app_, 1); });
}

// True when each date box is blank or parses and, for a nonzero criterion, the trimmed match
// string is not empty. Blank boxes count as valid because UserFormUpdateList fills them with
// defaults; for example, criterion 0 with "abc" in the From box gives false.
bool FormSEARCH::searchInputsValid(int criterion) const
{
    auto dateOrBlank = [](const QLineEdit* box) {
        return box->text().isEmpty() || parseTypedDate(box->text()).has_value();
    };
    return dateOrBlank(TextDateFrom) && dateOrBlank(TextDateTo)
           && (criterion == 0 || !trimBlanks(TextMatchString->text()).isEmpty());
}

// Gives the first checked id from 0 to 4, or 0 when none is checked, where optionSearchCriteria
// would give -1.
int FormSEARCH::checkedCriterion() const
{
    for (int i = 0; i <= 4; ++i)
        if (OptionSearchCriteria->button(i)->isChecked())
            return i;
    return 0;
}

// Rebuilds the list with the criterion in force, then reloads the form. An error flag after the
// rebuild stops here without a reload; one after the reload ends the program.
void FormSEARCH::refreshAfterDelete()
{
    if (app_.state.ErrorFlag)
        return;
    const int criterion = checkedCriterion();
    UserFormUpdateList(app_, criterion);
    if (app_.state.ErrorFlag)
        return;
    // The reload lists all users sorted by creation; when that is what was
    // just listed, the list is kept rather than read again.
    keepListOnce_ = criterion == 0 && optionDate() == 0;
    // In the reload, mode 1 unchecks the criteria and then checks criterion 0 again. The rebuild
    // this causes is the first to read keepListOnce_, and with an unchanged query it reuses the
    // rowids just listed.
    UserFormLoadSearch(app_, 1);
    // UserFormUpdateList clears the flag when it reads it. It is cleared here as well so that it
    // cannot carry over to a later rebuild when the reload runs none.
    keepListOnce_ = false;
    if (app_.state.ErrorFlag)
        app_.ui.endProgram(1);
}

void FormSEARCH::clickDelete()
{
    eventStep(app_, "Command7_Click", [&] {
        UserFormDeleteRecord(app_);
        refreshAfterDelete();
    });
}

void FormSEARCH::clickDeleteSelected()
{
    eventStep(app_, "Command8_Click", [&] {
        UserFormDeleteSelectedRecords(app_);
        refreshAfterDelete();
    });
}

void FormSEARCH::clickResetToLastMonth()
{
    eventStep(app_, "Command1_Click", [&] { UserFormResetToLastMonth(app_); });
}

void FormSEARCH::clickCopyAll()
{
    eventStep(app_, "Command4_Click", [&] { MiscCopyList(app_, 1, *ListUser); });
}

void FormSEARCH::clickCopySelected()
{
    eventStep(app_, "Command5_Click", [&] { MiscCopyList(app_, 2, *ListUser); });
}

void FormSEARCH::setBusy(bool busy)
{
    reportRunning_ = busy;
    // The list stays scrollable; nothing that rebuilds, deletes or closes can run.
    for (QWidget* w : {static_cast<QWidget*>(FrameBrowse), static_cast<QWidget*>(Frame2),
                       static_cast<QWidget*>(Command2), static_cast<QWidget*>(Command3),
                       static_cast<QWidget*>(Command6), static_cast<QWidget*>(Command8)})
        w->setEnabled(!busy);
    for (QAbstractButton* b : OptionDate->buttons())
        b->setEnabled(!busy);
    if (app_.mainForm)
        app_.mainForm->menuFile->setEnabled(!busy);
}

void FormSEARCH::clickCalculateUsage()
{
    // Stops a second report from starting while one is running.
    if (reportRunning_)
        return;
    eventStep(app_, "Command3_Click", [&] {
        if (app_.mainForm) {
            app_.mainForm->raise();
            app_.mainForm->activateWindow();
        }
        // Done's destructor re-enables the controls and the File menu when runUsageReport returns
        // or throws, so the form never stays locked.
        setBusy(true);
        struct Done {
            FormSEARCH* f;
            ~Done() { f->setBusy(false); }
        } done{this};
        runUsageReport(app_);
    });
}

// Builds the window without a parent on first use and returns the one that the constructor
// registered in app.searchWindow.
FormSEARCH& searchForm(App& app)
{
    if (!app.searchWindow)
        new FormSEARCH(app);
    return *app.searchWindow;
}

bool searchFormExists(App& app)
{
    return !app.searchWindow.isNull();
}

void UserFormLoadSearch(App& app, int mode)
{
    // Binds the navigator to the User table and shows its read-only reason, if any, in the title
    // before the list is rebuilt.
    guarded(app, "UserFormLoadSearch", [&] {
        FormSEARCH& f = searchForm(app);
        f.DataUser->setDatabaseName(app.state.UserDatabaseName);
        f.DataUser->setRecordSource(QStringLiteral("User"));
        f.DataUser->refresh();
        const QString readOnly = f.DataUser->readOnlyReason();
        f.setWindowTitle(readOnly.isEmpty() ? QStringLiteral("Search User Database")
                                            : QStringLiteral("Search User Database - read-only (%1): records can be "
                                                             "viewed, not deleted")
                                                  .arg(readOnly));
        // Turning the date option on rebuilds the list, and with mode 1 the
        // criterion's rebuild that follows makes the same list again: that
        // first build is skipped, unless a date box holds no date. Then the
        // first rebuild is the one that says so and resets the boxes, and the
        // second lists with the reset dates.
        f.skipDateRebuild_ = mode == 1 && f.searchInputsValid(0);
        f.setOptionDate(0);
        f.skipDateRebuild_ = false;
        // With mode 1 no criterion is left checked, so the next line always toggles and rebuilds
        // the list.
        if (mode == 1)
            f.clearOptionSearchCriteria();
        f.setOptionSearchCriteria(0);
        const bool any = f.listModel->count() > 0;
        // Only when there are lines are the boxes rewritten, as dates with a time: the fixed start
        // date and midnight at the start of tomorrow. With an empty list they keep what the
        // rebuild left.
        if (any) {
            const QDate today = app.now().date();
            f.TextDateFrom->setText(usDateTime(QDateTime(QDate(1995, 1, 1), QTime(0, 0))));
            f.TextDateTo->setText(usDateTime(QDateTime(today.addDays(1), QTime(0, 0))));
        }
        // Uses the current file's version, not the user database's; the custom value labels are
        // bound only when that version reaches CustomFieldsVersion and the list has lines, while
        // their captions come from the ini either way.
        const bool customs = app.state.CurrentFileInfo.Version >= CustomFieldsVersion;
        QLabel* values[3] = {f.LabelCustomText1, f.LabelCustomText2, f.LabelCustomText3};
        for (int i = 0; i < 3; ++i) {
            if (customs && any)
                f.DataUser->bindLabel(values[i], QStringLiteral("Custom%1").arg(i + 1));
        }
        f.LabelCustom1->setText(app.ini.CustomLabel1);
        f.LabelCustom2->setText(app.ini.CustomLabel2);
        f.LabelCustom3->setText(app.ini.CustomLabel3);
    });
}

QString UserFormUpdateList(App& app, int criterion)
{
    // Returns the query's Jet text. Blank date boxes get the fixed start date and tomorrow. If a
    // box does not parse, or a nonzero criterion has a blank match string, a warning is shown and
    // AlreadyReported is thrown.
    return guarded(app, "UserFormUpdateList", [&]() -> QString {
        FormSEARCH& f = searchForm(app);
        const QDate today = app.now().date();
        if (f.TextDateFrom->text().isEmpty())
            f.TextDateFrom->setText(usDate(QDate(1995, 1, 1)));
        if (f.TextDateTo->text().isEmpty())
            f.TextDateTo->setText(usDate(today.addDays(1)));
        const auto from = parseTypedDate(f.TextDateFrom->text());
        // The To box is parsed only when From parsed; either failure gives the same single
        // message.
        const auto to = from ? parseTypedDate(f.TextDateTo->text()) : std::nullopt;
        if (!from || !to) {
            app.ui.message(MsgIcon::Warning, QStringLiteral("UserFormUpdateList"),
                           QStringLiteral("An invalid date was entered"));
            // Tomorrow, as the default is: today's runs stay in the range.
            f.TextDateFrom->setText(usDate(QDate(1995, 1, 1)));
            f.TextDateTo->setText(usDate(today.addDays(1)));
            throw AlreadyReported{};
        }
        QString match;
        if (criterion != 0) {
            match = trimBlanks(f.TextMatchString->text());
            if (match.isEmpty()) {
                app.ui.message(MsgIcon::Warning, QStringLiteral("UserFormUpdateList"),
                               QStringLiteral("No match string was specified"));
                // If button 0 was not checked, this runs a nested rebuild with criterion 0 before
                // the throw.
                f.setOptionSearchCriteria(0);
                throw AlreadyReported{};
            }
        }
        // keepListOnce_ is cleared whatever happens next. The list is kept only if a query exists
        // and the one built from the current boxes equals it. Then the navigator gets the model's
        // own rowids and no SQL runs.
        if (std::exchange(f.keepListOnce_, false) && f.currentQuery_) {
            UserQuery same = *f.currentQuery_;
            // The clamp maps -1, meaning no date option checked, to 0.
            same.dateField = static_cast<DateField>(std::clamp(f.optionDate(), 0, 2));
            same.from = *from;
            same.to = *to;
            same.criterion = criterion;
            same.match = match;
            if (same == *f.currentQuery_) {
                f.DataUser->refreshWith(same, f.listModel->rowids());
                return same.jetText();
            }
        }
        const QString query = UserFormLoadList(app, criterion, match, usDate(*from), usDate(*to), f);
        stopIfFailed(app);
        // The rowids are moved into the navigator, and lastRowids_ is cleared afterwards so it is
        // left in a known empty state.
        f.DataUser->refreshWith(*f.currentQuery_, std::move(f.lastRowids_));
        f.lastRowids_.clear();
        return query;
    });
}

QString UserFormLoadList(App& app, int criterion, const QString& match, const QString& from, const QString& to,
                         FormSEARCH& f)
{
    // Creates the database file when missing, reads only the matching rowids into the model, keeps
    // the last record's file name as CurrentFileName, and stores the query and rowids on the form.
    return guarded(app, "UserFormLoadList", [&]() -> QString {
        const QString& dbName = app.state.UserDatabaseName;
        if (!QFileInfo::exists(dbName)) {
            UserOpenNewFile(app, dbName);
            stopIfFailed(app);
        }
        Hourglass busy(app);
        db::Database database = db::Database::open(dbName, app.state.DatabaseOpenExclusive[USER - 1], true);
        const float version = fileTableVersion(database);
        const bool customs = version >= CustomFieldsVersion;

        UserQuery q;
        q.dateField = static_cast<DateField>(std::clamp(f.optionDate(), 0, 2));
        // Precondition: from and to must parse. UserFormUpdateList passes strings it has just
        // formatted from parsed dates.
        q.from = *parseTypedDate(from);
        q.to = *parseTypedDate(to);
        q.criterion = criterion;
        q.match = match;
        // Only the rowids are read; a line's text is made when it is drawn.
        const db::Query sql = q.rowidSql();
        db::Statement st(*database.state()->conn, sql.sql);
        st.bindAll(sql.params);
        // The model takes the source, date field and custom flag before filling, so the lines it
        // draws later read the right columns.
        f.listModel->setSource(dbName, dateFieldName(q.dateField), customs);
        f.listModel->beginFill();
        // Finish ends the fill even if a step throws, so the model is never left in the middle of
        // a fill.
        struct Finish {
            RecordListModel* m;
            ~Finish() { m->endFill(); }
        } finish{f.listModel};
        f.lastRowids_.clear();
        // Stays -1 when nothing matched, so CurrentFileName keeps its value.
        std::int64_t last = -1;
        while (st.step()) {
            last = sqlite3_column_int64(st.get(), 0);
            f.listModel->append(last);
        }
        if (last >= 0) {
            // The file name of the last record listed proposes output names.
            db::Statement files(*database.state()->conn, std::string_view("SELECT Files FROM \"User\" WHERE rowid = ?1"));
            sqlite3_bind_int64(files.get(), 1, last);
            if (files.step()) {
                // A NULL Files value gives an empty name.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(files.get(), 0));
                app.state.CurrentFileName =
                    fileNameOnly(trimBlanks(p ? QString::fromUtf8(p, sqlite3_column_bytes(files.get(), 0)) : QString()));
            }
        }
        f.lastRowids_ = f.listModel->rowids();
        f.currentQuery_ = q;
        return q.jetText();
    });
}

void UserFormSelectListItem(App& app)
{
    guarded(app, "UserFormSelectListItem", [&] {
        FormSEARCH& f = searchForm(app);
        // Nothing to select when the navigator is empty or has no current record.
        if (f.DataUser->isEmpty() || f.DataUser->currentIndex() < 0)
            return;
        // A line names its record by rowid: Rows need not be unique.
        const int row = f.listModel->findRowid(f.DataUser->currentRowid(), f.DataUser->currentIndex());
        if (row < 0)
            return;
        const QModelIndex index = f.listModel->index(row);
        // Returns early when the line is already current, which avoids a needless scroll.
        if (f.ListUser->currentIndex() == index)
            return;
        // Making the line current must not report a click back.
        f.selecting_ = true;
        // NoUpdate moves the current line without touching the selection, so lines selected for
        // Delete Selected stay selected.
        f.ListUser->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        f.ListUser->scrollTo(index);
        f.selecting_ = false;
    });
}

void UserFormFindListItem(App& app)
{
    guarded(app, "UserFormFindListItem", [&] {
        FormSEARCH& f = searchForm(app);
        const QModelIndex current = f.ListUser->currentIndex();
        // Does nothing for an empty list or when no line is current.
        if (f.listModel->count() == 0 || !current.isValid())
            return;
        // Moves the navigator by the line's rowid and also passes the row.
        f.DataUser->moveToRowid(f.listModel->rowid(current.row()), current.row());
    });
}

void UserFormDeleteRecord(App& app)
{
    guarded(app, "UserFormDeleteRecord", [&] {
        FormSEARCH& f = searchForm(app);
        // An empty navigator deletes nothing.
        if (!f.DataUser->isEmpty())
            f.DataUser->deleteCurrent();
    });
}

void UserFormDeleteSelectedRecords(App& app)
{
    guarded(app, "UserFormDeleteSelectedRecords", [&] {
        FormSEARCH& f = searchForm(app);
        // No is the default answer, and any answer other than Yes leaves the records untouched.
        const MsgAnswer a = app.ui.messageBox(MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::No,
                                              QStringLiteral("UserFormDeleteSelectedRecords"),
                                              QStringLiteral("Are you sure that you want to delete the selected records?"));
        if (a != MsgAnswer::Yes)
            return;
        Hourglass busy(app);
        db::Database database =
            db::Database::open(app.state.UserDatabaseName, app.state.DatabaseOpenExclusive[USER - 1], false);
        const QModelIndexList selected = f.ListUser->selectionModel()->selectedRows();
        std::vector<int> rows;
        for (const QModelIndex& i : selected)
            rows.push_back(i.row());
        // Sorting puts the rowids in list order, whatever order the lines were selected in.
        std::sort(rows.begin(), rows.end());
        // Exactly the records of the selected lines, by their identity, and
        // all of them or none: a fault deletes nothing.
        std::vector<std::int64_t> rowids;
        rowids.reserve(rows.size());
        for (int row : rows)
            rowids.push_back(f.listModel->rowid(row));
        database.deleteRows(QStringLiteral("User"), rowids);
    });
}

void UserFormResetToLastMonth(App& app)
{
    guarded(app, "UserFormResetToLastMonth", [&] {
        FormSEARCH& f = searchForm(app);
        // Sets only the From box, to the first day of the previous month: a day in March gives 1
        // February, and a day in January gives 1 December of the year before. The To box keeps its
        // value and the list is not rebuilt.
        const QDate lastMonth = app.now().date().addMonths(-1);
        f.TextDateFrom->setText(usDate(QDate(lastMonth.year(), lastMonth.month(), 1)));
    });
}

void MiscCopyList(App& app, int mode, QListView& list)
{
    // Mode 1 copies every line and mode 2 only the selected ones, each ended by CRLF and in list
    // order; any other mode gives an empty text. For three lines with only the second selected,
    // mode 2 copies that line followed by CRLF.
    guarded(app, "MiscCopyList", [&] {
        QString text;
        auto* model = list.model();
        QItemSelectionModel* selection = list.selectionModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (mode == 1 || (mode == 2 && selection->isSelected(index))) {
                text += index.data().toString();
                text += QLatin1String("\r\n");
            }
        }
        QClipboard* cb = QGuiApplication::clipboard();
        // The clipboard is replaced even when nothing is copied.
        cb->clear();
        cb->setText(text);
    });
}

}  // namespace tarvex
