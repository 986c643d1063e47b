#include "browser/SearchWindow.h"

#include "app/GuiWindows.h"
#include "app/MainWindow.h"
#include "app/TextBoxes.h"
#include "app/HelpIds.h"
#include "app/WindowPlacement.h"
#include "browser/CalculateUsage.h"
#include "usage/UsageReport.h"
#include "common/ErrorGuard.h"
#include "common/Hourglass.h"
#include "corrections/CorrectionDialogs.h"
#include "corrections/EditRunDialog.h"
#include "corrections/HistoryWindow.h"
#include "database/Corrections.h"
#include "log/LogWriter.h"
#include "database/FileInfoData.h"
#include "database/UserDatabase.h"
#include "database/engine/DatabaseState.h"
#include "util/Format.h"
#include "util/Misc.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <QMenu>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

namespace tarvex {
namespace {

// Often enough to show a run, and a change in the open History and Deleted
// Runs windows, within a second of its commit; a poll of a file that nobody
// changed is one PRAGMA.
constexpr int NewRunPollMs = 500;
// How often a lost server is tried again.
constexpr int ReconnectMs = 3000;

QString newRunLogLine(const NewRun& run)
{
    QString line = QStringLiteral("New run recorded by another program: %1 \"%2\" %3").arg(run.name, run.title, run.file);
    auto when = [](const QDateTime& dt) { return dt.isValid() ? generalDateTime(dt) : QStringLiteral("?"); };
    if (run.start.isValid() || run.stop.isValid())
        line += QStringLiteral(" %1 - %2").arg(when(run.start), when(run.stop));
    return line;
}

constexpr int Twips = 15;  // twips per pixel at the design's 96 dpi

QLabel* label(QWidget* parent, const QString& text, const QString& name = {})
{
    auto* l = new QLabel(text, parent);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel* valueLabel(QWidget* parent, const QString& name, int lines = 1)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Whole lines, descenders and underscores included, as the label itself
    // lays a line out (the text may fall to a font taller than its own); a
    // long value does not widen the window.
    const QFontMetrics fm = l->fontMetrics();
    const int frame = 2 * l->frameWidth() + 2 * l->margin();
    l->setText(QStringLiteral("Ag_jy"));
    const int line = std::max({l->sizeHint().height() - frame, wholeLineHeight(fm), fm.lineSpacing()});
    l->clear();
    l->setWordWrap(lines > 1);
    l->setMinimumHeight(lines * line + frame);
    if (lines > 1)
        l->setMaximumHeight(l->minimumHeight());  // the window's size does not follow a long description
    // About as wide as designed: a path or a title of forty characters.
    l->setMinimumWidth(40 * fm.averageCharWidth() + frame);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return l;
}

QPushButton* button(QWidget* parent, const QString& text, const QString& name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QRadioButton* option(QWidget* parent, QButtonGroup* group, int id, const QString& text)
{
    auto* r = new QRadioButton(text, parent);
    // The style's height is the indicator's; the text's descenders need more.
    r->setMinimumHeight(r->fontMetrics().height() + 2);
    group->addButton(r, id);
    return r;
}

// Where each heading's column starts in a line, in characters.
constexpr int kDateColumn = 0, kUserColumn = 23, kTitleColumn = 40, kCustomColumn = 73;
constexpr int kFileColumn = 73, kFileColumnWithCustoms = 124;

}  // namespace

SearchWindow::SearchWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app)
{
    setObjectName(QStringLiteral("FormSEARCH"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search User Database"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // The user's font, bold: the layouts grow with it and with the screen's scale.
    QFont f = font();
    f.setBold(true);
    setFont(f);
    buildControls();
    // At least the design's size; a larger window gives the room to the list.
    resize(startSize());
    app.searchBinding = this;
    // For timing start-up from outside: the first paint of the list ends the
    // program, after saying how long it took and how many lines it shows.
    if (qEnvironmentVariableIsSet("TARVEX_EXIT_WHEN_LISTED"))
        recordList->viewport()->installEventFilter(this);
    gui(app).searchWindow = this;

    // Load: where the user left it or beside the main window, the program's
    // icon by its name, and the help id for F1.
    eventStep(app, "FormSEARCH_Load", [&] {
        if (!restoreWindowPlace(*this))
            placeSearchWindow(app, *this);
    });
    eventStep(app, "FormSEARCH_Load", [&] { setWindowIcon(programIconNamed(app.state.ProgramName)); });
    eventStep(app, "FormSEARCH_Load", [&] { installHelpKey(app, *this, QStringLiteral("FormSEARCH")); });
}

QSize SearchWindow::designSize()
{
    return {12135 / Twips, 7545 / Twips};
}

QSize SearchWindow::startSize() const
{
    return designSize().expandedTo(sizeHint());
}

void SearchWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHeadings();
}

SearchWindow::~SearchWindow()
{
    if (app_.searchBinding == this)
        app_.searchBinding = nullptr;
}

void SearchWindow::placeHeadings()
{
    // Each heading starts where its column's first character is drawn: the
    // item's text margin, then the line's characters before the column in
    // the list's font, less what the list is scrolled sideways.
    const bool customs = listModel->customs();
    const QFontMetrics fm(recordList->font());
    const int margin = recordList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, recordList) + 1;
    const int origin = headingStrip->mapFrom(this, recordList->viewport()->mapTo(this, QPoint(0, 0))).x() + margin
                       - recordList->horizontalScrollBar()->value();
    auto at = [&](QLabel* heading, int column) {
        heading->adjustSize();
        heading->move(origin + fm.horizontalAdvance(QString(column, u'0')), 0);
    };
    at(dateHeading, kDateColumn);
    at(userHeading, kUserColumn);
    at(titleHeading, kTitleColumn);
    QLabel* customs3[3] = {customHeading1, customHeading2, customHeading3};
    for (int i = 0; i < 3; ++i) {
        customs3[i]->setVisible(customs);
        at(customs3[i], kCustomColumn + 17 * i);
    }
    at(fileNameHeading, customs ? kFileColumnWithCustoms : kFileColumn);
    // A screen reader hears the columns the lines hold.
    QStringList names = {dateHeading->text(), userHeading->text(), titleHeading->text()};
    if (customs)
        for (QLabel* h : customs3)
            names << h->text();
    names << fileNameHeading->text();
    recordList->setAccessibleDescription(names.join(QStringLiteral(", ")));
}

void SearchWindow::buildControls()
{
    // The headings stand over the list's columns, placed from its font and
    // scrolled with it (placeHeadings).
    headingStrip = new QWidget(this);
    headingStrip->setObjectName(QStringLiteral("headingStrip"));
    dateHeading = label(headingStrip, QStringLiteral("Date"), QStringLiteral("dateHeading"));
    userHeading = label(headingStrip, QStringLiteral("User"), QStringLiteral("userHeading"));
    titleHeading = label(headingStrip, QStringLiteral("Title"), QStringLiteral("titleHeading"));
    customHeading1 = label(headingStrip, app_.ini.CustomLabel1, QStringLiteral("customHeading1"));
    customHeading2 = label(headingStrip, app_.ini.CustomLabel2, QStringLiteral("customHeading2"));
    customHeading3 = label(headingStrip, app_.ini.CustomLabel3, QStringLiteral("customHeading3"));
    fileNameHeading = label(headingStrip, QStringLiteral("File Name"), QStringLiteral("fileNameHeading"));
    headingStrip->setFixedHeight(dateHeading->sizeHint().height());

    recordList = new QListView(this);
    recordList->setObjectName(QStringLiteral("recordList"));
    listModel = new RecordListModel(recordList);
    recordList->setModel(listModel);
    recordList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    recordList->setUniformItemSizes(true);  // a million lines need no measuring
    recordList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recordList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed pitch, at the size of the window's font.
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    if (font().pointSizeF() > 0)
        mono.setPointSizeF(font().pointSizeF());
    else
        mono.setPixelSize(font().pixelSize());
    mono.setBold(true);
    recordList->setFont(mono);
    {
        // About nine lines, as designed; three when the screen is short.
        const int line = QFontMetrics(mono).height();
        recordList->setMinimumHeight(3 * line + 2 * recordList->frameWidth());
        recordList->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(QString(40, u'0')));
    }
    connect(recordList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!selecting_ && current.isValid())
                    clickListLine(current.row());
            });
    connect(recordList->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHeadings(); });
    connect(listModel, &QAbstractItemModel::modelReset, this, [this] { placeHeadings(); });
    recordList->viewport()->installEventFilter(this);

    sortByDateOptions = new QButtonGroup(this);
    auto* sortColumn = new QVBoxLayout;
    sortColumn->setSpacing(0);
    sortColumn->addWidget(option(this, sortByDateOptions, 0, QStringLiteral("Sort By Date Created")));
    sortColumn->addWidget(option(this, sortByDateOptions, 1, QStringLiteral("Sort By Date Modified")));
    sortColumn->addWidget(option(this, sortByDateOptions, 2, QStringLiteral("Sort By Date Started")));
    connect(sortByDateOptions, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            onOptionDate(id);
    });

    deleteSelectedButton =
        button(this, QStringLiteral("Delete Selected Records"), QStringLiteral("deleteSelectedButton"));
    editRunButton = button(this, QStringLiteral("Edit Run..."), QStringLiteral("editRunButton"));
    copyAllButton = button(this, QStringLiteral("Copy to Clipboard"), QStringLiteral("copyAllButton"));
    copySelectedButton =
        button(this, QStringLiteral("Copy Selected to Clipboard"), QStringLiteral("copySelectedButton"));
    auto* copyColumn = new QVBoxLayout;
    copyColumn->setSpacing(2);
    copyColumn->addWidget(copyAllButton);
    copyColumn->addWidget(copySelectedButton);
    auto* listButtons = new QHBoxLayout;
    listButtons->setContentsMargins(8, 0, 0, 0);
    listButtons->addLayout(sortColumn);
    listButtons->addStretch(1);
    listButtons->addWidget(editRunButton, 0, Qt::AlignVCenter);
    listButtons->addSpacing(8);
    listButtons->addWidget(deleteSelectedButton, 0, Qt::AlignVCenter);
    listButtons->addSpacing(16);
    listButtons->addLayout(copyColumn);

    browsePanel = new QGroupBox(QStringLiteral("Browse User Database"), this);
    browsePanel->setObjectName(QStringLiteral("browsePanel"));
    struct Row { const char* caption; const char* name; QLabel** value; int lines; };
    const Row rows[] = {
        {"User", "userValue", &userValue, 1},
        {"File Name", "fileNameValue", &fileNameValue, 1},
        {"Created", "createdValue", &createdValue, 1},
        {"Modified", "modifiedValue", &modifiedValue, 1},
        {"Title", "titleValue", &titleValue, 1},
        {"Description", "descriptionValue", &descriptionValue, 2},
        {nullptr, "customValue1", &customValue1, 1},
        {nullptr, "customValue2", &customValue2, 1},
        {nullptr, "customValue3", &customValue3, 1},
        {"Version", "versionValue", &versionValue, 1},
        {"Start", "startValue", &startValue, 1},
        {"Stop", "stopValue", &stopValue, 1},
    };
    auto* browseGrid = new QGridLayout(browsePanel);
    browseGrid->setVerticalSpacing(0);
    browseGrid->setHorizontalSpacing(6);
    QLabel** customCaptions[3] = {&customCaption1, &customCaption2, &customCaption3};
    int gridRow = 0, custom = 0;
    for (const Row& r : rows) {
        QLabel* caption;
        if (r.caption) {
            caption = label(browsePanel, QString::fromLatin1(r.caption));
        } else {
            caption = *customCaptions[custom] =
                label(browsePanel, QString(), QStringLiteral("LabelCustom%1").arg(custom + 1));
            ++custom;
        }
        *r.value = valueLabel(browsePanel, QString::fromLatin1(r.name), r.lines);
        // Level with the value's first line.
        if (r.lines > 1)
            caption->setContentsMargins(0, (*r.value)->frameWidth() + 1, 0, 0);
        browseGrid->addWidget(caption, gridRow, 0, Qt::AlignLeft | (r.lines > 1 ? Qt::AlignTop : Qt::AlignVCenter));
        browseGrid->addWidget(*r.value, gridRow, 1);
        ++gridRow;
    }
    // The record's Rows lies under the Delete button, covered by it.
    rowsValue = label(browsePanel, QString(), QStringLiteral("rowsValue"));
    deleteButton = button(browsePanel, QStringLiteral("Delete"), QStringLiteral("deleteButton"));
    historyButton = button(browsePanel, QStringLiteral("History"), QStringLiteral("historyButton"));
    recordNavigator = new RecordNavigator(browsePanel);
    browseGrid->setRowMinimumHeight(gridRow, 4);
    ++gridRow;
    browseGrid->addWidget(rowsValue, gridRow, 0);
    browseGrid->addWidget(deleteButton, gridRow, 0);
    deleteButton->raise();
    auto* besideDelete = new QHBoxLayout;
    besideDelete->setSpacing(6);
    besideDelete->addWidget(historyButton);
    besideDelete->addWidget(recordNavigator, 1);
    browseGrid->addLayout(besideDelete, gridRow, 1);
    browseGrid->setColumnStretch(1, 1);
    browseGrid->setRowStretch(gridRow - 1, 1);
    const std::pair<QLabel*, const char*> bindings[] = {
        {userValue, "Names"}, {fileNameValue, "Files"}, {createdValue, "CreatedDates"},
        {modifiedValue, "ModifiedDates"}, {titleValue, "Titles"}, {descriptionValue, "Descriptions"},
        {versionValue, "Versions"}, {startValue, "StartDateTimes"}, {stopValue, "StopDateTimes"},
        {rowsValue, "Rows"}};
    for (const auto& [l, name] : bindings)
        recordNavigator->bindLabel(l, QString::fromLatin1(name));
    connect(recordNavigator, &RecordNavigator::reposition, this, &SearchWindow::onReposition);
    connect(recordNavigator, &RecordNavigator::validate, this, &SearchWindow::onValidate);

    searchPanel = new QGroupBox(QStringLiteral("Search for Users"), this);
    searchPanel->setObjectName(QStringLiteral("searchPanel"));
    searchCriterionOptions = new QButtonGroup(this);
    auto* searchGrid = new QGridLayout(searchPanel);
    searchGrid->setVerticalSpacing(2);
    searchGrid->setHorizontalSpacing(12);
    searchGrid->addWidget(option(searchPanel, searchCriterionOptions, 0, QStringLiteral("All Users in Database")), 0, 0);
    searchGrid->setRowMinimumHeight(1, 6);
    const char* criteria[] = {"Match User Name", "Match File Title", "Match File Name", "Match File Description"};
    for (int i = 0; i < 4; ++i)
        searchGrid->addWidget(option(searchPanel, searchCriterionOptions, i + 1, QString::fromLatin1(criteria[i])),
                              2 + i, 0);
    connect(searchCriterionOptions, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            onOptionSearchCriteria(id);
    });
    matchStringLabel = label(searchPanel, QStringLiteral("Match String"), QStringLiteral("matchStringLabel"));
    matchStringLabel->setAlignment(Qt::AlignCenter);
    matchStringEdit = new LineBox(searchPanel);
    matchStringEdit->setObjectName(QStringLiteral("matchStringEdit"));
    searchGrid->addWidget(matchStringLabel, 2, 1);
    searchGrid->addWidget(matchStringEdit, 3, 1);
    searchGrid->setRowStretch(6, 1);
    resetToLastMonthButton = button(searchPanel, QStringLiteral("Reset to First of Last Month >>"),
                                    QStringLiteral("resetToLastMonthButton"));
    dateFromLabel = label(searchPanel, QStringLiteral("File Sort Date From"), QStringLiteral("dateFromLabel"));
    dateFromEdit = new LineBox(searchPanel);
    dateFromEdit->setObjectName(QStringLiteral("dateFromEdit"));
    dateToLabel = label(searchPanel, QStringLiteral("File Sort Date To"), QStringLiteral("dateToLabel"));
    dateToEdit = new LineBox(searchPanel);
    dateToEdit->setObjectName(QStringLiteral("dateToEdit"));
    searchGrid->addWidget(dateFromLabel, 7, 1);
    searchGrid->addWidget(resetToLastMonthButton, 8, 0);
    searchGrid->addWidget(dateFromEdit, 8, 1);
    searchGrid->addWidget(dateToLabel, 9, 1);
    searchGrid->addWidget(dateToEdit, 10, 1);
    searchGrid->setColumnStretch(1, 1);
    // A date and time as the reload writes it fits its box whole.
    for (QLineEdit* e : {matchStringEdit, dateFromEdit, dateToEdit}) {
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00 AM")) + 16);
        e->installEventFilter(this);
    }
    // Screen readers name each box by the label above it.
    for (auto [caption, box] : {std::pair{matchStringLabel, matchStringEdit}, std::pair{dateFromLabel, dateFromEdit},
                                std::pair{dateToLabel, dateToEdit}}) {
        caption->setBuddy(box);
        box->setAccessibleName(caption->text());
    }
    recordList->setAccessibleName(QStringLiteral("Records"));

    reloadButton = button(this, QStringLiteral("Re-Load All"), QStringLiteral("reloadButton"));
    calculateUsageButton = button(this, QStringLiteral("Calculate Usage"), QStringLiteral("calculateUsageButton"));
    closeButton = button(this, QStringLiteral("Close"), QStringLiteral("closeButton"));
    auto* windowButtons = new QHBoxLayout;
    for (QPushButton* b : {reloadButton, calculateUsageButton, closeButton})
        windowButtons->addWidget(b, 1);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(searchPanel, 1);
    rightColumn->addLayout(windowButtons);
    auto* lower = new QHBoxLayout;
    lower->addWidget(browsePanel, 6495);
    lower->addLayout(rightColumn, 5295);

    // Top to bottom as designed: headings, the list (which takes the extra
    // height), the list's options and buttons, then the two panels.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 4, 8, 4);
    outer->setSpacing(2);
    serverStatus = label(this, QString(), QStringLiteral("serverStatus"));
    serverStatus->setWordWrap(true);
    serverStatus->hide();
    outer->addWidget(serverStatus);
    outer->addWidget(headingStrip);
    outer->addWidget(recordList, 1);
    outer->addLayout(listButtons);
    outer->addLayout(lower);

    connect(resetToLastMonthButton, &QPushButton::clicked, this, &SearchWindow::clickResetToLastMonth);
    connect(reloadButton, &QPushButton::clicked, this, &SearchWindow::clickReloadAll);
    connect(calculateUsageButton, &QPushButton::clicked, this, &SearchWindow::clickCalculateUsage);
    connect(copyAllButton, &QPushButton::clicked, this, &SearchWindow::clickCopyAll);
    connect(copySelectedButton, &QPushButton::clicked, this, &SearchWindow::clickCopySelected);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(deleteButton, &QPushButton::clicked, this, &SearchWindow::clickDelete);
    connect(deleteSelectedButton, &QPushButton::clicked, this, &SearchWindow::clickDeleteSelected);
    connect(editRunButton, &QPushButton::clicked, this, &SearchWindow::clickEditRun);
    connect(historyButton, &QPushButton::clicked, this, &SearchWindow::clickHistory);
    // The click that came first has made the line's run the panel's.
    connect(recordList, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            clickEditRun();
    });
    placeHeadings();
}

bool SearchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == recordList->viewport() && event->type() == QEvent::Paint && !listedReported_
        && qEnvironmentVariableIsSet("TARVEX_EXIT_WHEN_LISTED")) {
        listedReported_ = true;
        QTimer::singleShot(0, this, [this] {
            std::printf("listed %d lines\n", listModel->count());
            std::fflush(stdout);
            app_.ui.endProgram(0);
        });
    }
    if (watched == recordList->viewport() && event->type() == QEvent::Resize)
        placeHeadings();
    if (event->type() == QEvent::FocusIn) {
        // After the box's own focus handling, which places the caret.
        QTimer::singleShot(0, this, [this, watched] {
            eventStep(app_, "FormSEARCH_GotFocus", [&] { MiscSelectText(app_, qobject_cast<QWidget*>(watched)); });
        });
    }
    return QWidget::eventFilter(watched, event);
}

void SearchWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SearchWindow::closeEvent(QCloseEvent* event)
{
    // The report reads the database while it runs: it may not be closed under it.
    if (reportRunning_) {
        event->ignore();
        return;
    }
    event->accept();
    eventStep(app_, "FormSEARCH_Unload", [&] {
        releaseBinding();
        app_.state.UserDatabaseName.clear();
        UserFormUpdateForm(app_);
    });
    if (app_.searchBinding == this)
        app_.searchBinding = nullptr;
    rememberWindowPlace(*this);
}

void SearchWindow::releaseBinding()
{
    // The file is about to be copied or replaced: no look at it meanwhile.
    watchArmed_ = false;
    if (newRunTimer_)
        newRunTimer_->stop();
    if (reconnectTimer_)
        reconnectTimer_->stop();
    dropNoticeSocket();
    runWatch_.release();
    listModel->releaseSource();
    recordNavigator->setDatabaseName(QString());
    recordNavigator->setRecordSource(QString());
    recordNavigator->refresh();
}

void SearchWindow::rebind()
{
    recordNavigator->setDatabaseName(app_.state.UserDatabaseName);
    recordNavigator->setRecordSource(QStringLiteral("User"));
    recordNavigator->refresh();
    if (currentQuery_ && !app_.state.UserDatabaseName.isEmpty())
        watchUserDatabase(app_.state.UserDatabaseName);
}

void SearchWindow::watchUserDatabase(const QString& databaseName)
{
    if (!newRunTimer_) {
        newRunTimer_ = new QTimer(this);
        newRunTimer_->setObjectName(QStringLiteral("newRunTimer"));
        newRunTimer_->setInterval(NewRunPollMs);
        connect(newRunTimer_, &QTimer::timeout, this, &SearchWindow::pollNewRuns);
    }
    try {
        runWatch_.watch(databaseName);
        // The window's own deletes may have freed the highest numbers.
        runWatch_.lowerToHighestPresent();
    } catch (const std::exception&) {
        // The tick tries again, from the highest run seen; the list's own
        // read reports faults.
        runWatch_.release();
    }
    followNoticeSocket();
    watchArmed_ = true;
    if (!serverLost_)
        newRunTimer_->start();
}

void SearchWindow::followNoticeSocket()
{
    const int socket = runWatch_.noticeSocket();
    if (noticeNotifier_ && noticeNotifier_->socket() == socket) {
        noticeNotifier_->setEnabled(true);
        return;
    }
    dropNoticeSocket();
    if (socket < 0)
        return;
    auto* notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    noticeNotifier_ = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        // Off until the notices are taken in: a poll held off (a dialog is
        // open) would otherwise be called again and again.
        notifier->setEnabled(false);
        pollNewRuns();
    });
}

void SearchWindow::dropNoticeSocket()
{
    if (!noticeNotifier_)
        return;
    // Later: this may run inside the notifier's own signal.
    noticeNotifier_->setEnabled(false);
    noticeNotifier_->deleteLater();
    noticeNotifier_ = nullptr;
}

void SearchWindow::onServerLost(const QString& why)
{
    dropNoticeSocket();
    runWatch_.release();
    listModel->releaseSource();
    if (serverLost_)
        return;
    serverLost_ = true;
    IOWriteLog(app_, QStringLiteral("The database server cannot be reached: %1 The list is read-only until it is back; "
                                    "Tarvex tries again every %2 seconds.")
                         .arg(why)
                         .arg(ReconnectMs / 1000));
    IODumpLog(app_);
    serverStatus->setText(QStringLiteral("The database server cannot be reached: read-only, trying again every %1 s.")
                              .arg(ReconnectMs / 1000));
    serverStatus->show();
    for (QWidget* w : {static_cast<QWidget*>(deleteButton), static_cast<QWidget*>(deleteSelectedButton),
                       static_cast<QWidget*>(editRunButton)})
        w->setEnabled(false);
    if (newRunTimer_)
        newRunTimer_->stop();
    if (!reconnectTimer_) {
        reconnectTimer_ = new QTimer(this);
        reconnectTimer_->setObjectName(QStringLiteral("reconnectTimer"));
        reconnectTimer_->setInterval(ReconnectMs);
        connect(reconnectTimer_, &QTimer::timeout, this, &SearchWindow::tryReconnect);
    }
    reconnectTimer_->start();
}

void SearchWindow::showUnreachable(const QString& why)
{
    loadWhenBack_ = true;
    // The retry ticks look only at a window that watches.
    watchArmed_ = true;
    onServerLost(why);
}

void SearchWindow::showWritable()
{
    serverStatus->hide();
    for (QWidget* w : {static_cast<QWidget*>(deleteButton), static_cast<QWidget*>(deleteSelectedButton),
                       static_cast<QWidget*>(editRunButton)})
        w->setEnabled(!reportRunning_);
}

void SearchWindow::tryReconnect()
{
    if (!serverLost_ || !watchArmed_ || reportRunning_ || QApplication::activeModalWidget())
        return;
    const QString name = app_.state.UserDatabaseName;
    if (name.isEmpty())
        return;
    try {
        runWatch_.watch(name);
    } catch (const std::exception&) {
        runWatch_.release();
        return;  // still away: the next tick tries again
    }
    serverLost_ = false;
    reconnectTimer_->stop();
    showWritable();
    if (std::exchange(loadWhenBack_, false)) {
        // Never read: read now as File > Open Server Database reads it.
        runWatch_.release();
        watchArmed_ = false;
        IOWriteLog(app_, QStringLiteral("The database server is back (%1): the database is read.").arg(db::shownName(name)));
        IODumpLog(app_);
        QString file = name;
        FileInfoLoadData(app_, USER, file);
        if (app_.state.ErrorFlag)
            return;
        UserFormUpdateForm(app_);
        UserFormLoadSearch(app_, 1);
        return;
    }
    // The panel's connection went with the server: opened again.
    recordNavigator->dropConnection();
    IOWriteLog(app_, QStringLiteral("The database server is back (%1): the list is read again with what changed "
                                    "meanwhile.")
                         .arg(db::shownName(name)));
    IODumpLog(app_);
    followNoticeSocket();
    newRunTimer_->start();
    // What was recorded meanwhile is read past the highest run seen, and
    // the list is built again for what was changed or deleted.
    pollNewRuns();
}

void SearchWindow::pollNewRuns()
{
    // Not while a report reads the list's query, nor while a dialog of an
    // operation is open, nor from inside a rebuild.
    if (!watchArmed_ || polling_ || reportRunning_ || !currentQuery_ || serverLost_
        || QApplication::activeModalWidget())
        return;
    const QString& name = app_.state.UserDatabaseName;
    if (name.isEmpty())
        return;
    polling_ = true;
    struct Done {
        bool& b;
        ~Done() { b = false; }
    } done{polling_};
    eventStep(app_, "TimerNewRuns_Timer", [&] {
        std::optional<std::vector<NewRun>> runs;
        const bool server = db::pg::isConnectionString(name);
        try {
            if (runWatch_.databaseName() != db::shownName(name))
                runWatch_.watch(name);
            runs = runWatch_.poll();
        } catch (const std::exception& e) {
            // What was seen is kept: the runs recorded meanwhile are reported
            // once the database can be read again.
            if (server) {
                const auto* db = dynamic_cast<const db::EngineError*>(&e);
                onServerLost(db ? db->description() : QString::fromLocal8Bit(e.what()));
                return;
            }
            // Silent: the next list build reports what is wrong with the file.
            runWatch_.release();
            return;
        }
        followNoticeSocket();
        const RunWatch::Changes changes = runWatch_.takeChanges();
        // Runs changed, deleted or restored elsewhere: the open History and
        // Deleted Runs windows read theirs again.
        if (changes.history || followPending_)
            followPending_ = !followChangesElsewhere(app_);
        if (!changes.empty()) {
            // Lines of changed runs are read again when drawn.
            if (changes.all)
                listModel->forgetLines();
            for (const std::int64_t rowid : changes.updated)
                listModel->recordChanged(rowid);
        }
        const bool changed = changes.all || !changes.updated.empty() || !changes.deleted.empty();
        if (!runs || (runs->empty() && !changed))
            return;  // busy (tried again at the next tick) or nothing new
        // Runs this window restored are listed already, and are not new.
        std::erase_if(*runs, [this](const NewRun& run) {
            const auto own = std::find(ownRestored_.begin(), ownRestored_.end(), run.rowid);
            if (own == ownRestored_.end())
                return false;
            ownRestored_.erase(own);
            return true;
        });
        if (runs->empty() && !changed)
            return;
        for (const NewRun& run : *runs)
            IOWriteLog(app_, newRunLogLine(run));
        IODumpLog(app_);
        // On a server a new run nearly always sorts last: added in place, a
        // list of a million is not read again for it.
        if (server && !changed && appendNewRuns(*runs))
            return;
        rebuildKeepingView();
    });
}

bool SearchWindow::appendNewRuns(const std::vector<NewRun>& runs)
{
    if (!currentQuery_ || runs.empty())
        return true;
    try {
        db::Database database = openUserDatabaseForReading(app_);
        db::Connection& conn = *database.state()->conn;
        db::ReadTransaction snapshot(conn);
        const QString field = db::quoteIdentifier(dateFieldName(currentQuery_->dateField));
        // The new runs the query takes, in its order, with their sort keys.
        const db::Query q = currentQuery_->sqlSelecting(QStringLiteral("rowid, %1, Files").arg(field));
        const int n = int(q.params.size());
        // Unsorted, so the server seeks the new rowids rather than walking
        // the date index of the whole list; the few rows are sorted here.
        db::Statement added(conn, QStringLiteral("SELECT * FROM (%1) q WHERE rowid >= ?%2 AND rowid <= ?%3")
                                      .arg(q.sql.left(q.sql.lastIndexOf(QLatin1String(" ORDER BY "))))
                                      .arg(n + 1)
                                      .arg(n + 2));
        added.bindAll(q.params);
        added.bindInt64(n + 1, runs.front().rowid);
        added.bindInt64(n + 2, runs.back().rowid);
        struct Row {
            std::int64_t rowid;
            QString key, file;
        };
        std::vector<Row> rows;
        while (added.step())
            rows.push_back({added.integer(0), added.isNull(1) ? QString() : added.string(1),
                            added.isNull(2) ? QString() : added.string(2)});
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return a.key != b.key ? a.key < b.key : a.rowid < b.rowid;
        });
        if (rows.empty())
            return true;  // none of them is in the listed range
        // They go last when the first sorts after the last line listed.
        if (listModel->count() > 0) {
            const std::int64_t lastRowid = listModel->rowid(listModel->count() - 1);
            db::Statement last(conn, QStringLiteral("SELECT %1 FROM \"User\" WHERE rowid = ?1").arg(field));
            last.bindInt64(1, lastRowid);
            if (!last.step())
                return false;
            const QString lastKey = last.isNull(0) ? QString() : last.string(0);
            if (rows.front().key < lastKey || (rows.front().key == lastKey && rows.front().rowid < lastRowid))
                return false;
        }
        std::vector<std::int64_t> ids;
        for (const Row& r : rows)
            ids.push_back(r.rowid);
        listModel->appendLines(ids);
        recordNavigator->appendRowids(ids);
        app_.state.CurrentFileName = fileNameOnly(trimBlanks(rows.back().file));
        return true;
    } catch (const std::exception&) {
        return false;  // the rebuild says what is wrong
    }
}

void SearchWindow::rebuildKeepingView()
{
    // Lines move when runs are added: the view is kept by record, not by line.
    // Sorted rowids: eight bytes a line when all of a million lines are selected.
    std::vector<std::int64_t> selected;
    for (const QItemSelectionRange& range : recordList->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            selected.push_back(listModel->rowid(row));
    std::sort(selected.begin(), selected.end());
    auto wasSelected = [&](std::int64_t rowid) { return std::binary_search(selected.begin(), selected.end(), rowid); };
    const QModelIndex currentLine = recordList->currentIndex();
    const std::int64_t currentLineRowid = currentLine.isValid() ? listModel->rowid(currentLine.row()) : -1;
    const std::int64_t currentRecord = recordNavigator->currentRowid();
    const QModelIndex top = recordList->indexAt(QPoint(0, 0));
    const std::int64_t topRowid = top.isValid() ? listModel->rowid(top.row()) : -1;
    const int topOffset = top.isValid() ? recordList->visualRect(top).top() : 0;
    const int scrollValue = recordList->verticalScrollBar()->value();

    const UserQuery query = *currentQuery_;
    UserFormLoadList(app_, query, *this);
    if (app_.state.ErrorFlag)
        return;
    recordNavigator->refreshWith(*currentQuery_, std::move(lastRowids_));
    lastRowids_.clear();

    // The panel's record first: following it, the list makes its line current.
    recordNavigator->moveToRowid(currentRecord, currentLine.row());
    selecting_ = true;
    struct Done {
        bool& b;
        ~Done() { b = false; }
    } done{selecting_};
    QItemSelection selection;
    const std::vector<std::int64_t>& rowids = listModel->rowids();
    for (int row = 0, count = listModel->count(); row < count;) {
        if (!wasSelected(rowids[static_cast<size_t>(row)])) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < count && wasSelected(rowids[static_cast<size_t>(row)]))
            ++row;
        selection.select(listModel->index(first), listModel->index(row - 1));
    }
    recordList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (const int row = listModel->findRowid(currentLineRowid, currentLine.row()); row >= 0)
        recordList->selectionModel()->setCurrentIndex(listModel->index(row), QItemSelectionModel::NoUpdate);
    if (const int row = listModel->findRowid(topRowid, top.row()); row >= 0) {
        recordList->scrollTo(listModel->index(row), QAbstractItemView::PositionAtTop);
        if (recordList->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
            recordList->verticalScrollBar()->setValue(recordList->verticalScrollBar()->value() - topOffset);
    } else {
        recordList->verticalScrollBar()->setValue(scrollValue);
    }
}

int SearchWindow::optionDate() const
{
    return sortByDateOptions->checkedId();
}

int SearchWindow::optionSearchCriteria() const
{
    return searchCriterionOptions->checkedId();
}

void SearchWindow::setOptionDate(int index)
{
    if (QAbstractButton* b = sortByDateOptions->button(index); b && !b->isChecked())
        b->setChecked(true);  // runs the group's handling through idToggled
}

void SearchWindow::setOptionSearchCriteria(int index)
{
    if (QAbstractButton* b = searchCriterionOptions->button(index); b && !b->isChecked())
        b->setChecked(true);
}

void SearchWindow::clearOptionSearchCriteria()
{
    searchCriterionOptions->setExclusive(false);
    for (QAbstractButton* b : searchCriterionOptions->buttons())
        b->setChecked(false);
    searchCriterionOptions->setExclusive(true);
}

void SearchWindow::onOptionDate(int)
{
    if (skipDateRebuild_)
        return;
    eventStep(app_, "OptionDate_Click", [&] { UserFormUpdateList(app_, 0); });
}

void SearchWindow::onOptionSearchCriteria(int index)
{
    eventStep(app_, "OptionSearchCriteria_Click", [&] { UserFormUpdateList(app_, index); });
}

void SearchWindow::onReposition()
{
    eventStep(app_, "DataUser_Reposition", [&] { UserFormSelectListItem(app_); });
}

void SearchWindow::onValidate(RecordNavigator::Action action, bool* cancel)
{
    if (action == RecordNavigator::Action::Unload)
        return;
    if (!recordNavigator->isBound()) {
        *cancel = true;
        eventStep(app_, "DataUser_Validate", [&] {
            if (app_.state.DebugMode)
                throw Fault(QStringLiteral("No database is bound to the record navigator"));
        });
        return;
    }
    if (recordNavigator->isEmpty())
        *cancel = true;
}

void SearchWindow::clickListLine(int row)
{
    eventStep(app_, "ListUser_Click", [&] {
        (void)row;
        UserFormFindListItem(app_);
    });
}

void SearchWindow::clickReloadAll()
{
    eventStep(app_, "Command2_Click", [&] { UserFormLoadSearch(app_, 1); });
}

bool SearchWindow::searchInputsValid(int criterion) const
{
    auto dateOrBlank = [](const QLineEdit* box) {
        return box->text().isEmpty() || parseTypedDate(box->text()).has_value();
    };
    return dateOrBlank(dateFromEdit) && dateOrBlank(dateToEdit)
           && (criterion == 0 || !trimBlanks(matchStringEdit->text()).isEmpty());
}

int SearchWindow::checkedCriterion() const
{
    for (int i = 0; i <= 4; ++i)
        if (searchCriterionOptions->button(i)->isChecked())
            return i;
    return 0;
}

void SearchWindow::refreshAfterDelete()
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
    UserFormLoadSearch(app_, 1);
    keepListOnce_ = false;
    if (app_.state.ErrorFlag)
        app_.ui.endProgram(1);
}

void SearchWindow::clickDelete()
{
    eventStep(app_, "Command7_Click", [&] {
        UserFormDeleteRecord(app_);
        refreshAfterDelete();
    });
}

void SearchWindow::clickDeleteSelected()
{
    eventStep(app_, "Command8_Click", [&] {
        UserFormDeleteSelectedRecords(app_);
        refreshAfterDelete();
    });
}

void SearchWindow::clickEditRun()
{
    if (reportRunning_)
        return;
    eventStep(app_, "CommandEdit_Click", [&] { UserFormEditRecord(app_); });
}

void SearchWindow::clickHistory()
{
    eventStep(app_, "CommandHistory_Click", [&] { openHistory(app_); });
}

void SearchWindow::runRestored(std::int64_t rowid)
{
    // One at or below the highest run seen is never reported as new.
    if (rowid > runWatch_.highestSeen())
        ownRestored_.push_back(rowid);
    if (currentQuery_ && !app_.state.UserDatabaseName.isEmpty())
        rebuildKeepingView();
}

void SearchWindow::clickResetToLastMonth()
{
    eventStep(app_, "Command1_Click", [&] { UserFormResetToLastMonth(app_); });
}

void SearchWindow::clickCopyAll()
{
    eventStep(app_, "Command4_Click", [&] { MiscCopyList(app_, 1, *recordList); });
}

void SearchWindow::clickCopySelected()
{
    eventStep(app_, "Command5_Click", [&] { MiscCopyList(app_, 2, *recordList); });
}

void SearchWindow::setBusy(bool busy)
{
    reportRunning_ = busy;
    // The list stays scrollable; nothing that rebuilds, deletes or closes can run.
    for (QWidget* w : {static_cast<QWidget*>(browsePanel), static_cast<QWidget*>(searchPanel),
                       static_cast<QWidget*>(reloadButton), static_cast<QWidget*>(calculateUsageButton),
                       static_cast<QWidget*>(closeButton), static_cast<QWidget*>(deleteSelectedButton),
                       static_cast<QWidget*>(editRunButton)})
        w->setEnabled(!busy);
    for (QAbstractButton* b : sortByDateOptions->buttons())
        b->setEnabled(!busy);
    if (gui(app_).mainForm)
        gui(app_).mainForm->menuFile->setEnabled(!busy);
}

void SearchWindow::clickCalculateUsage()
{
    if (reportRunning_)
        return;
    eventStep(app_, "Command3_Click", [&] {
        // The report goes to the log pane: a minimised main window comes
        // back, but is not raised over the list the report is about.
        if (MainWindow* main = gui(app_).mainForm; main && main->isMinimized())
            main->showNormal();
        setBusy(true);
        struct Done {
            SearchWindow* f;
            ~Done() { f->setBusy(false); }
        } done{this};
        runUsageReport(app_);
    });
}

SearchWindow& searchForm(App& app)
{
    if (!gui(app).searchWindow)
        new SearchWindow(app);
    return *gui(app).searchWindow;
}

bool searchFormExists(App& app)
{
    return !gui(app).searchWindow.isNull();
}

void UserFormLoadSearch(App& app, int mode)
{
    guarded(app, "UserFormLoadSearch", [&] {
        SearchWindow& f = searchForm(app);
        f.recordNavigator->setDatabaseName(app.state.UserDatabaseName);
        f.recordNavigator->setRecordSource(QStringLiteral("User"));
        f.recordNavigator->refresh();
        const QString readOnly = f.recordNavigator->readOnlyReason();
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
        // A full reload lists the whole range, not a range typed before it:
        // the boxes are emptied first, so the rebuild takes the defaults, and
        // the list, the boxes and the next report all mean the same records.
        // A box holding no date is left for the rebuild to report.
        if (f.skipDateRebuild_) {
            f.dateFromEdit->clear();
            f.dateToEdit->clear();
        }
        f.setOptionDate(0);
        f.skipDateRebuild_ = false;
        if (mode == 1)
            f.clearOptionSearchCriteria();
        f.setOptionSearchCriteria(0);
        const bool any = f.listModel->count() > 0;
        if (any) {
            const QDate today = app.now().date();
            f.dateFromEdit->setText(usDateTime(QDateTime(QDate(1995, 1, 1), QTime(0, 0))));
            f.dateToEdit->setText(usDateTime(QDateTime(today.addDays(1), QTime(0, 0))));
        }
        const bool customs = app.state.CurrentFileInfo.Version >= CustomFieldsVersion;
        QLabel* values[3] = {f.customValue1, f.customValue2, f.customValue3};
        for (int i = 0; i < 3; ++i) {
            if (customs && any)
                f.recordNavigator->bindLabel(values[i], QStringLiteral("Custom%1").arg(i + 1));
        }
        f.customCaption1->setText(app.ini.CustomLabel1);
        f.customCaption2->setText(app.ini.CustomLabel2);
        f.customCaption3->setText(app.ini.CustomLabel3);
        f.customHeading1->setText(app.ini.CustomLabel1);
        f.customHeading2->setText(app.ini.CustomLabel2);
        f.customHeading3->setText(app.ini.CustomLabel3);
        f.placeHeadings();
    });
}

QString UserFormUpdateList(App& app, int criterion)
{
    return guarded(app, "UserFormUpdateList", [&]() -> QString {
        SearchWindow& f = searchForm(app);
        const QDate today = app.now().date();
        if (f.dateFromEdit->text().isEmpty())
            f.dateFromEdit->setText(usDate(QDate(1995, 1, 1)));
        if (f.dateToEdit->text().isEmpty())
            f.dateToEdit->setText(usDate(today.addDays(1)));
        const auto from = parseTypedDate(f.dateFromEdit->text());
        const auto to = from ? parseTypedDate(f.dateToEdit->text()) : std::nullopt;
        if (!from || !to) {
            app.ui.message(MsgIcon::Warning, QStringLiteral("UserFormUpdateList"),
                           QStringLiteral("An invalid date was entered"));
            // Tomorrow, as the default is: today's runs stay in the range.
            f.dateFromEdit->setText(usDate(QDate(1995, 1, 1)));
            f.dateToEdit->setText(usDate(today.addDays(1)));
            throw AlreadyReported{};
        }
        QString match;
        if (criterion != 0) {
            match = trimBlanks(f.matchStringEdit->text());
            if (match.isEmpty()) {
                app.ui.message(MsgIcon::Warning, QStringLiteral("UserFormUpdateList"),
                               QStringLiteral("No match string was specified"));
                f.setOptionSearchCriteria(0);
                throw AlreadyReported{};
            }
        }
        if (std::exchange(f.keepListOnce_, false) && f.currentQuery_) {
            UserQuery same = *f.currentQuery_;
            same.dateField = static_cast<DateField>(std::clamp(f.optionDate(), 0, 2));
            same.from = *from;
            same.to = *to;
            same.criterion = criterion;
            same.match = match;
            if (same == *f.currentQuery_) {
                f.recordNavigator->refreshWith(same, f.listModel->rowids());
                return same.jetText();
            }
        }
        const QString query = UserFormLoadList(app, criterion, match, usDate(*from), usDate(*to), f);
        stopIfFailed(app);
        f.recordNavigator->refreshWith(*f.currentQuery_, std::move(f.lastRowids_));
        f.lastRowids_.clear();
        return query;
    });
}

QString UserFormLoadList(App& app, int criterion, const QString& match, const QString& from, const QString& to,
                         SearchWindow& f)
{
    UserQuery q;
    q.dateField = static_cast<DateField>(std::clamp(f.optionDate(), 0, 2));
    q.from = *parseTypedDate(from);
    q.to = *parseTypedDate(to);
    q.criterion = criterion;
    q.match = match;
    return UserFormLoadList(app, q, f);
}

QString UserFormLoadList(App& app, const UserQuery& q, SearchWindow& f)
{
    return guarded(app, "UserFormLoadList", [&]() -> QString {
        const QString& dbName = app.state.UserDatabaseName;
        db::Database database = openUserDatabaseForReading(app);
        Hourglass busy(app);
        const float version = fileTableVersion(database);
        const bool customs = version >= CustomFieldsVersion;
        // Before the rows are read: a run committed after this is reported.
        f.watchUserDatabase(dbName);

        // Only the rowids are read; a line's text is made when it is drawn.
        const db::Query sql = q.rowidSql();
        db::Statement st(*database.state()->conn, sql.sql);
        st.bindAll(sql.params);
        f.listModel->setSource(dbName, dateFieldName(q.dateField), customs);
        f.listModel->beginFill();
        struct Finish {
            RecordListModel* m;
            ~Finish() { m->endFill(); }
        } finish{f.listModel};
        f.lastRowids_.clear();
        std::int64_t last = -1;
        while (st.step()) {
            last = st.integer(0);
            f.listModel->append(last);
        }
        if (last >= 0) {
            // The file name of the last record listed proposes output names.
            db::Statement files(*database.state()->conn, std::string_view("SELECT Files FROM \"User\" WHERE rowid = ?1"));
            files.bindInt64(1, last);
            if (files.step())
                app.state.CurrentFileName = fileNameOnly(trimBlanks(files.isNull(0) ? QString() : files.string(0)));
        }
        f.lastRowids_ = f.listModel->rowids();
        f.currentQuery_ = q;
        return q.jetText();
    });
}

void UserFormSelectListItem(App& app)
{
    guarded(app, "UserFormSelectListItem", [&] {
        SearchWindow& f = searchForm(app);
        if (f.recordNavigator->isEmpty() || f.recordNavigator->currentIndex() < 0)
            return;
        // A line names its record by rowid: Rows need not be unique.
        const int row = f.listModel->findRowid(f.recordNavigator->currentRowid(), f.recordNavigator->currentIndex());
        if (row < 0)
            return;
        const QModelIndex index = f.listModel->index(row);
        if (f.recordList->currentIndex() == index)
            return;
        // Making the line current must not report a click back.
        f.selecting_ = true;
        f.recordList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        f.recordList->scrollTo(index);
        f.selecting_ = false;
    });
}

void UserFormFindListItem(App& app)
{
    guarded(app, "UserFormFindListItem", [&] {
        SearchWindow& f = searchForm(app);
        const QModelIndex current = f.recordList->currentIndex();
        if (f.listModel->count() == 0 || !current.isValid())
            return;
        f.recordNavigator->moveToRowid(f.listModel->rowid(current.row()), current.row());
    });
}

namespace {

// Moves the runs to the deleted runs, with the author. Runs in a closed
// billing period are deleted only after a confirmation with a reason; false
// when the person declined it (nothing is deleted then).
bool deleteRunsConfirmingBilled(App& app, QWidget* parent, const std::vector<std::int64_t>& rowids,
                                const ChangeAuthor& author)
{
    std::optional<QDate> billedThrough;
    try {
        db::Database database =
            db::Database::open(app.state.UserDatabaseName, opensExclusively(app, app.state.UserDatabaseName), false);
        Hourglass busy(app);
        deleteRunsKeeping(database, rowids, author, QString(), false);
        return true;
    } catch (const ClosedPeriodRefused& e) {
        billedThrough = e.closedThrough;
    }
    // Asked with the database closed: no other program waits on the question.
    const QString question =
        closedPeriodText(rowids.size() == 1 ? QStringLiteral("This run starts")
                                            : QStringLiteral("Some of the selected runs start"),
                         *billedThrough)
        + QStringLiteral(" Delete all the same? Give the reason; the deletion is listed after the next usage report "
                         "as changed after billing.");
    const std::optional<QString> reason =
        askReason(app, parent, QStringLiteral("Delete Billed Runs"), question, true, QStringLiteral("Delete"));
    if (!reason)
        return false;
    db::Database database =
        db::Database::open(app.state.UserDatabaseName, opensExclusively(app, app.state.UserDatabaseName), false);
    Hourglass busy(app);
    deleteRunsKeeping(database, rowids, author, *reason, true);
    return true;
}

}  // namespace

void UserFormDeleteRecord(App& app)
{
    guarded(app, "UserFormDeleteRecord", [&] {
        SearchWindow& f = searchForm(app);
        if (f.recordNavigator->isEmpty())
            return;
        const std::int64_t rowid = f.recordNavigator->currentRowid();
        if (rowid < 0)
            throw db::EngineError(QStringLiteral("No current record."));
        const ChangeAuthor author = sessionAuthor(app, &f);
        if (deleteRunsConfirmingBilled(app, &f, {rowid}, author))
            f.recordNavigator->dropCurrent();
    });
}

void UserFormDeleteSelectedRecords(App& app)
{
    guarded(app, "UserFormDeleteSelectedRecords", [&] {
        SearchWindow& f = searchForm(app);
        const MsgAnswer a = app.ui.messageBox(MsgIcon::Question, MsgButtons::YesNo, MsgAnswer::No,
                                              QStringLiteral("UserFormDeleteSelectedRecords"),
                                              QStringLiteral("Are you sure that you want to delete the selected records?"));
        if (a != MsgAnswer::Yes)
            return;
        const QModelIndexList selected = f.recordList->selectionModel()->selectedRows();
        std::vector<int> rows;
        for (const QModelIndex& i : selected)
            rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        // Exactly the records of the selected lines, by their identity, and
        // all of them or none: a fault deletes nothing.
        std::vector<std::int64_t> rowids;
        rowids.reserve(rows.size());
        for (int row : rows)
            rowids.push_back(f.listModel->rowid(row));
        if (rowids.empty())
            return;
        const ChangeAuthor author = sessionAuthor(app, &f);
        deleteRunsConfirmingBilled(app, &f, rowids, author);
    });
}

void UserFormEditRecord(App& app)
{
    guarded(app, "UserFormEditRecord", [&] {
        SearchWindow& f = searchForm(app);
        const std::int64_t rowid = f.recordNavigator->isEmpty() ? -1 : f.recordNavigator->currentRowid();
        if (rowid < 0) {
            app.ui.message(MsgIcon::Information, QStringLiteral("Edit Run"),
                           QStringLiteral("Choose the run to edit: click its line in the list."));
            return;
        }
        if (const QString why = f.recordNavigator->readOnlyReason(); !why.isEmpty())
            throw Expected(QStringLiteral("The database can only be viewed (%1): its runs cannot be changed.").arg(why));
        const ChangeAuthor author = sessionAuthor(app, &f);
        std::optional<StoredRunRow> run;
        {
            db::Database database = openUserDatabaseForReading(app);
            run = readRun(database, rowid);
        }
        if (!run)
            throw Expected(QStringLiteral("Run %1 is no longer in the database.").arg(rowid));
        EditRunDialog dialog(app, *run, author, &f);
        if (app.ui.execModal(dialog) != QDialog::Accepted || !dialog.saved() || dialog.saved()->changed.empty())
            return;
        // In place: the line and the panel read the run again; the list is not rebuilt.
        const QModelIndex line = f.recordList->currentIndex();
        if (const int row = f.listModel->recordChanged(rowid, line.isValid() ? line.row() : -1); row >= 0)
            f.recordList->update(f.listModel->index(row));
        f.recordNavigator->reloadCurrent();
        if (auto* history = qobject_cast<HistoryWindow*>(gui(app).historyWindow.data()); history && history->run() == rowid)
            history->showRun(rowid);
    });
}

void UserFormResetToLastMonth(App& app)
{
    guarded(app, "UserFormResetToLastMonth", [&] {
        SearchWindow& f = searchForm(app);
        const QDate lastMonth = app.now().date().addMonths(-1);
        f.dateFromEdit->setText(usDate(QDate(lastMonth.year(), lastMonth.month(), 1)));
    });
}

void MiscCopyList(App& app, int mode, QListView& list)
{
    guarded(app, "MiscCopyList", [&] {
        Hourglass busy(app);
        auto* model = list.model();
        QItemSelectionModel* selection = list.selectionModel();
        if (const auto* records = qobject_cast<const RecordListModel*>(model)) {
            // The record list reads its lines in bulk: a line at a time, a
            // million lines would take a statement each. The text goes on the
            // clipboard as the UTF-8 other programs are given.
            QByteArray text;
            if (mode == 1) {
                text = records->linesUtf8();
            } else if (mode == 2) {
                std::vector<int> rows;
                for (const QItemSelectionRange& range : selection->selection())
                    for (int row = range.top(); row <= range.bottom(); ++row)
                        rows.push_back(row);
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                text = records->linesUtf8(rows);
            }
            auto* data = new QMimeData;
            data->setData(QStringLiteral("text/plain"), text);
            QClipboard* cb = QGuiApplication::clipboard();
            cb->clear();
            cb->setMimeData(data);
            return;
        }
        QString text;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (mode == 1 || (mode == 2 && selection->isSelected(index))) {
                text += index.data().toString();
                text += QLatin1String("\r\n");
            }
        }
        QClipboard* cb = QGuiApplication::clipboard();
        cb->clear();
        cb->setText(text);
    });
}

}  // namespace tarvex
