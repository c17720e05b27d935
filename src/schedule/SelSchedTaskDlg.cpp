/*
 * Lists the scheduled tasks of a TWinTaskScheduler folder that have an action of the filtered
 * application, shows the details of the selected one, and lets the user run or stop, enable or
 * disable, delete or pick a task and one of its triggers. Execute fills the list; while the dialog
 * is visible its task states are kept current by a TTaskWatcher's reports of changed units or,
 * when it has none, by polling every second. FRuntimes holds the runtimes last read from the
 * manager and LastStatus the status per folder position; ShowChangedStates compares them to decide
 * when to rebuild the list. TTaskRowDelegate draws rows with a result image, and TToggleSwitch is
 * the Yes/No switch for the enabled state.
 */
#include "schedule/SelSchedTaskDlg.h"

#include "schedule/TaskTime.h"
#include "schedule/TaskUnits.h"
#include "schedule/TaskWatcher.h"
#include "ui/FormUtils.h"
#include "ui/Help.h"
#include "ui/ShowMessageDlg.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Column order of the tree, matching the header labels set in the constructor.
enum TColumn
{
    coName,
    coStatus,
    coLastRun,
    coNextRun
};

// Item data of a row: the task's position in the folder, its last result and the two
// times as date-times (for sorting).
constexpr int TaskIndexRole = Qt::UserRole;
// TaskIndexRole is stored on the name column only, the last result on the first three columns, and
// the times on the two time columns, where SortList reads them.
constexpr int LastResultRole = Qt::UserRole + 1;
constexpr int TimeRole = Qt::UserRole + 2;

// Background of a selected row in a light palette.
const QColor SelectedColor(166, 202, 240);

bool IsDark(const QPalette &APalette)
{
    // Lightness runs from 0 to 255, so a window color below the middle counts as dark.
    return APalette.color(QPalette::Window).lightness() < 128;
}

int ResultImageSize(const QWidget *AWidget)
{
    return AWidget->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, AWidget);
}

// The result image: a green tick for a run that ended well, a red cross for one that did not.
void DrawResultImage(QPainter &APainter, const QRect &ARect, bool AFailed)
{
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing);
    // Example: a 16-pixel image gives a 12-pixel circle, a stroke of about 1.7 pixels and arms
    // about 2.7 pixels from the center.
    const QRectF r = QRectF(ARect).adjusted(2, 2, -2, -2);
    APainter.setPen(Qt::NoPen);
    APainter.setBrush(AFailed ? QColor(200, 40, 40) : QColor(40, 150, 60));
    APainter.drawEllipse(r);
    QPen pen(Qt::white, qMax(1.5, r.width() / 7));
    pen.setCapStyle(Qt::RoundCap);
    APainter.setPen(pen);
    const QPointF c = r.center();
    const qreal d = r.width() / 4.5;
    if (AFailed) {
        APainter.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        APainter.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
    } else {
        APainter.drawPolyline(QPolygonF({QPointF(c.x() - d, c.y()), QPointF(c.x() - d / 3, c.y() + d * 0.8),
                                         QPointF(c.x() + d, c.y() - d * 0.8)}));
    }
    APainter.restore();
}

// Rows as the list shows them: light blue when selected (the palette's highlight in the
// dark appearance), the name indented with the result image at its right end.
class TTaskRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
               const QModelIndex &AIndex) const override
    {
        const QWidget *view = AOption.widget;
        const QPalette &palette = AOption.palette;
        const bool selected = AOption.state.testFlag(QStyle::State_Selected);
        QColor background = palette.color(QPalette::Base);
        QColor text = palette.color(QPalette::Text);
        // In a dark palette the selection uses the palette's highlight colors; in a light one the
        // fixed light blue with the normal text color.
        if (selected) {
            background = IsDark(palette) ? palette.color(QPalette::Highlight) : SelectedColor;
            text = IsDark(palette) ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        }
        APainter->fillRect(AOption.rect, background);
        QRect textRect = AOption.rect.adjusted(3, 0, -3, 0);
        if (AIndex.column() == coName) {
            // Every row's name cell gets an image at its right end, a tick when the last result is
            // 0 and a cross otherwise; the text rectangle is narrowed so it never runs under the
            // image.
            const int image = ResultImageSize(view);
            const QRect imageRect(AOption.rect.right() - image - 1, AOption.rect.center().y() - image / 2,
                                  image, image);
            DrawResultImage(*APainter, imageRect, AIndex.data(LastResultRole).toInt() != 0);
            textRect = AOption.rect.adjusted(6, 0, -image - 4, 0);
        }
        APainter->setPen(text);
        // Text longer than the cell ends in an ellipsis instead of being clipped.
        const QString shown =
            AOption.fontMetrics.elidedText(AIndex.data().toString(), Qt::ElideRight, textRect.width());
        APainter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
        // The focus frame is drawn once per row, around the name cell only.
        if (AOption.state.testFlag(QStyle::State_HasFocus) && AIndex.column() == coName) {
            QStyleOptionFocusRect focus;
            focus.rect = AOption.rect;
            focus.palette = palette;
            focus.backgroundColor = background;
            view->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, APainter, view);
        }
    }
};

QLineEdit *NewField(QWidget *AParent, const char *AName)
{
    auto *field = new QLineEdit(AParent);
    field->setObjectName(QString::fromLatin1(AName));
    field->setReadOnly(true);
    field->setFrame(false);
    return field;
}

// The text shown for a last result: the exit status of the run.
QString ResultText(int32_t AResult)
{
    // Example: 1 gives the status 1 followed by (0x00000001); -1 gives (0xffffffff), its bits read
    // as unsigned.
    return SafeFormat(DTr("The task's program ended with exit status %d"), {AResult}) +
           QStringLiteral(" (0x%1)").arg(uint32_t(AResult), 8, 16, QChar(u'0'));
}

// AText broken into lines of at most AWidth characters at blanks.
QString Wrapped(const QString &AText, int AWidth)
{
    QStringList lines;
    QString line;
    // Greedy filling: a word joins the current line when line, blank and word fit in AWidth; a
    // word longer than AWidth stands alone on its line, unbroken. Runs of blanks collapse, and
    // blank text gives an empty result.
    for (const QString &word : AText.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > AWidth) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(u'\n');
}

// The state of a runtime read for the whole folder at once; a service the manager no
// longer knows is unknown rather than ready.
TWinTaskStatus StatusOf(const TTaskRuntime &ARuntime)
{
    // Example: a unit neither loaded nor with a service state shows as unknown while its timer is
    // enabled and as disabled when it is not.
    if (!ARuntime.Loaded && ARuntime.ServiceState.isEmpty())
        return ARuntime.TimerEnabled ? tsUnknown : tsDisabled;
    return StatusOfRuntime(ARuntime);
}

} // namespace

TToggleSwitch::TToggleSwitch(QWidget *AParent) : QAbstractButton(AParent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setText(DTr("No"));
}

void TToggleSwitch::checkStateSet()
{
    // QAbstractButton calls this when the state is set by code, so the Yes/No text follows
    // setChecked.
    setText(isChecked() ? DTr("Yes") : DTr("No"));
}

void TToggleSwitch::nextCheckState()
{
    // A click comes through here: the base class toggles the state and the text is then updated as
    // for setChecked.
    QAbstractButton::nextCheckState();
    checkStateSet();
}

QSize TToggleSwitch::sizeHint() const
{
    // Example: with a font height of 16, h is 22 and the width is 44 for the track plus 8 of gap
    // plus the wider of Yes and No plus 4.
    const int h = fontMetrics().height() + 6;
    const int textWidth =
        qMax(fontMetrics().horizontalAdvance(DTr("Yes")), fontMetrics().horizontalAdvance(DTr("No")));
    return {h * 2 + 8 + textWidth + 4, h};
}

void TToggleSwitch::paintEvent(QPaintEvent *AEvent)
{
    Q_UNUSED(AEvent)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is twice as wide as high, one pixel in from the edges; the thumb, h - 6 across,
    // sits 3 pixels in at the right when checked and at the left when not, green or red, or the
    // disabled button color; the text starts 8 pixels after the track.
    const int h = height() - 2;
    const QRectF track(1, 1, h * 2, h);
    const QPalette &pal = palette();
    painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawRoundedRect(track, h / 2.0, h / 2.0);
    QColor thumb = isChecked() ? QColor(40, 150, 60) : QColor(200, 40, 40);
    if (!isEnabled())
        thumb = pal.color(QPalette::Disabled, QPalette::Button);
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumb);
    const qreal x = isChecked() ? track.right() - h + 3 : track.left() + 3;
    painter.drawEllipse(QRectF(x, track.top() + 3, h - 6, h - 6));
    painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRectF(track.right() + 8, 0, width() - track.right() - 8, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

TSelectSchedTaskDialog::TSelectSchedTaskDialog(QWidget *AParent)
    : TPlacedDialog(AParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SelectSchedTaskDialog"));
    setSizeGripEnabled(true);

    lvTasks = new QTreeWidget(this);
    lvTasks->setObjectName(QStringLiteral("lvTasks"));
    lvTasks->setRootIsDecorated(false);
    lvTasks->setUniformRowHeights(true);
    lvTasks->setAllColumnsShowFocus(true);
    lvTasks->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTasks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTasks->setHeaderLabels({DTr("Name"), DTr("Status"), DTr("Last run time"), DTr("Next run time")});
    lvTasks->setItemDelegate(new TTaskRowDelegate(lvTasks));
    lvTasks->setMouseTracking(true);
    // The viewport's events pass through eventFilter, which shows a task's result as a tooltip
    // over its image.
    lvTasks->viewport()->installEventFilter(this);
    lvTasks->setAccessibleName(DTr("Scheduled tasks"));
    lvTasks->setMinimumHeight(140);
    QHeaderView *header = lvTasks->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(coName, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    connect(header, &QHeaderView::sectionClicked, this, &TSelectSchedTaskDialog::HeaderClicked);
    // Every change of the current row made with signals on reloads the detail fields.
    connect(lvTasks, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *ACurrent) { ShowDetails(ACurrent); });
    connect(lvTasks, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });

    gbDetails = new QGroupBox(this);
    gbDetails->setObjectName(QStringLiteral("gbDetails"));
    edApplication = NewField(gbDetails, "edApplication");
    edParameters = NewField(gbDetails, "edParameters");
    edWorkDir = NewField(gbDetails, "edWorkDir");
    edComment = NewField(gbDetails, "edComment");
    edCreator = NewField(gbDetails, "edCreator");
    edStatus = NewField(gbDetails, "edStatus");
    edUserAccount = NewField(gbDetails, "edUserAccount");
    edNotDone = NewField(gbDetails, "edNotDone");
    tsStatus = new TToggleSwitch(gbDetails);
    tsStatus->setObjectName(QStringLiteral("tsStatus"));
    connect(tsStatus, &QAbstractButton::clicked, this, [this] { SwitchClicked(); });
    lbTriggers = new QListWidget(gbDetails);
    lbTriggers->setObjectName(QStringLiteral("lbTriggers"));
    lbTriggers->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lbTriggers->setMaximumHeight(90);
    auto *form = new QFormLayout(gbDetails);
    // Captions are only marked for translation here and translated when the labels are made; each
    // field also takes its label's text as accessible name, which the F11 key falls back to.
    const std::pair<const char *, QWidget *> rows[] = {{DTrNoop("Application:"), edApplication},
                                                       {DTrNoop("Command line parameters:"), edParameters},
                                                       {DTrNoop("Start in (optional):"), edWorkDir},
                                                       {DTrNoop("Description:"), edComment},
                                                       {DTrNoop("Creator:"), edCreator},
                                                       {DTrNoop("Created:"), edStatus},
                                                       {DTrNoop("User account:"), edUserAccount},
                                                       {DTrNoop("Enabled:"), tsStatus},
                                                       {DTrNoop("Time schedule:"), lbTriggers},
                                                       {DTrNoop("Not done:"), edNotDone}};
    for (const auto &[caption, field] : rows) {
        auto *label = new QLabel(DTr(caption), gbDetails);
        label->setBuddy(field);
        field->setAccessibleName(label->text());
        form->addRow(label, field);
    }

    btnEdit = new QPushButton(DTr("Edit task"), this);
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    // Enter opens the selected task for editing, closing the dialog with mrOk through accept.
    btnEdit->setDefault(true);
    connect(btnEdit, &QPushButton::clicked, this, [this] { accept(); });
    btnDelete = new QPushButton(DTr("Delete task"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    btnRun = new QPushButton(this);
    btnRun->setObjectName(QStringLiteral("btnRun"));
    connect(btnRun, &QPushButton::clicked, this, [this] { RunClicked(); });
    btnClose = new QPushButton(DTr("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    UpdateRunButton(tsReady);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnEdit);
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnRun);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lvTasks, 1);
    layout->addWidget(gbDetails);
    layout->addLayout(buttons);
    resize(620, 560);

    // Polling is started only by StartFollowing when the watcher cannot deliver reports, and by
    // the watcher's Lost signal.
    FPoll.setInterval(1000);
    connect(&FPoll, &QTimer::timeout, this, [this] { CheckStates(); });

    // F11: the focused control's hint, for a labelled field without one its label.
    auto *hintKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
    hintKey->setContext(Qt::WindowShortcut);
    connect(hintKey, &QShortcut::activated, this, [this] {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return;
        // A field without a hint of its own shows its label, given to it as accessible name in the
        // form loop.
        QString hint = ControlHint(focus);
        if (hint.isEmpty())
            hint = focus->accessibleName();
        TypedMsgDlg(hint, mdtCustom);
    });
    AddHelpKey(this, [] { return QStringLiteral("ak-sched.html#tasks"); });
    SetScreenReaderTabStops(this);
}

TSelectSchedTaskDialog::~TSelectSchedTaskDialog()
{
    // The watcher and the timer are stopped before the widgets go.
    StopFollowing();
}

bool TSelectSchedTaskDialog::FollowsSignals() const
{
    // True only when a watcher exists and is receiving the manager's reports.
    return FWatcher && FWatcher->Watching();
}

void TSelectSchedTaskDialog::StartFollowing()
{
    // Nothing to follow before Execute has set the scheduler.
    if (!FWinTask)
        return;
    // The watcher is made once and reused until StopFollowing; it watches the locations of the
    // scheduler's service.
    if (!FWatcher) {
        FWatcher = new TTaskWatcher(FWinTask->Service().Locations(), this);
        connect(FWatcher, &TTaskWatcher::Changed, this, [this] { CheckReportedStates(); });
        // Without a manager's reports the list is polled, as it is without signals.
        connect(FWatcher, &TTaskWatcher::Lost, this, [this] {
            CheckStates();
            FPoll.start();
        });
    }
    // A watcher that is not watching leaves the list to the one-second poll.
    if (!FWatcher->Watching())
        FPoll.start();
}

void TSelectSchedTaskDialog::StopFollowing()
{
    FPoll.stop();
    // deleteLater rather than delete: StopFollowing is reached from the watcher's own Changed and
    // Lost signals through ShowChangedStates, and the sender must outlive its signal.
    if (FWatcher)
        FWatcher->deleteLater();
    FWatcher = nullptr;
}

void TSelectSchedTaskDialog::showEvent(QShowEvent *AEvent)
{
    TPlacedDialog::showEvent(AEvent);
    // Following runs only while the dialog is shown; hideEvent ends it.
    StartFollowing();
}

void TSelectSchedTaskDialog::hideEvent(QHideEvent *AEvent)
{
    StopFollowing();
    TPlacedDialog::hideEvent(AEvent);
}

void TSelectSchedTaskDialog::resizeEvent(QResizeEvent *AEvent)
{
    TPlacedDialog::resizeEvent(AEvent);
    const QScreen *screen = this->screen();
    // Dates in the user's format may need more room than the usual width.
    const int timeWidth = qMax(ScaleForScreen(121, screen),
                               lvTasks->fontMetrics().horizontalAdvance(
                                   DateTimeToDisplayText(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)))) +
                                   12);
    const int statusWidth =
        qMax(ScaleForScreen(81, screen), lvTasks->fontMetrics().horizontalAdvance(DTr("Disabled")) + 12);
    QHeaderView *header = lvTasks->header();
    header->resizeSection(coStatus, statusWidth);
    header->resizeSection(coLastRun, timeWidth);
    header->resizeSection(coNextRun, timeWidth);
    // The name column takes what is left, at least 80 pixels; example: a 600-pixel viewport with a
    // status width of 81 and time widths of 121 leaves 600 - 81 - 242 = 277.
    header->resizeSection(coName, qMax(80, lvTasks->viewport()->width() - statusWidth - 2 * timeWidth));
    // The fields get their new width from the layout only after this event: shorten
    // their texts to it then.
    QTimer::singleShot(0, this, [this] { ShowDetails(lvTasks->currentItem()); });
}

TWinRegisteredTask *TSelectSchedTaskDialog::SelectedTask() const
{
    TWinTaskFolder *folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    // SelectedTaskIndex is a folder position, checked against the folder's current count before it
    // is used.
    if (!folder || SelectedTaskIndex < 0 || SelectedTaskIndex >= folder->TaskCount())
        return nullptr;
    return &folder->Tasks(SelectedTaskIndex);
}

void TSelectSchedTaskDialog::ReadRuntimes()
{
    // Cleared first, so after a failed read no runtime is left and FManagerLost makes every task
    // unknown.
    FRuntimes.clear();
    TWinTaskFolder *folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    if (!folder)
        return;
    QStringList names;
    for (int i = 0; i < folder->TaskCount(); ++i)
        names << folder->Tasks(i).TaskName();
    try {
        // One round of questions for the whole folder instead of several per task.
        FRuntimes = folder->Service().Runtimes(folder->FolderPath(), names);
        FManagerLost = false;
    } catch (const EAkError &) {
        FManagerLost = true;
    }
}

TWinTaskStatus TSelectSchedTaskDialog::StatusOfTask(const TWinRegisteredTask &ATask) const
{
    // Without a manager nothing is known of any task.
    return FManagerLost ? tsUnknown : StatusOf(FRuntimes.value(ATask.TaskName()));
}

void TSelectSchedTaskDialog::FillList(bool AReread)
{
    // Refresh rereads the folder itself; FWinTask must be set before any call, since neither this
    // nor ShowList tests it.
    if (AReread)
        FWinTask->Refresh();
    ReadRuntimes();
    ShowList(AReread);
}

void TSelectSchedTaskDialog::ShowList(bool AFromTop)
{
    // The row number, not the task, is kept: after a rebuild the same position is selected, or the
    // first row when that position is gone or AFromTop is set.
    int position = lvTasks->currentItem() ? lvTasks->indexOfTopLevelItem(lvTasks->currentItem()) : -1;
    if (AFromTop)
        position = -1;
    // Signals stay off while rows are removed and added, so ShowDetails runs once at the end
    // rather than on each current-item change.
    const QSignalBlocker block(lvTasks);
    lvTasks->clear();
    TWinTaskFolder *folder = FWinTask->TaskFolder();
    const int count = folder ? folder->TaskCount() : 0;
    // One status per folder position, tasks left out by the filter included, so ShowChangedStates
    // can compare position by position.
    LastStatus.assign(size_t(count), tsUnknown);
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < count; ++i) {
        TWinRegisteredTask &task = folder->Tasks(i);
        const TTaskRuntime runtime = FRuntimes.value(task.TaskName());
        const TWinTaskStatus status = StatusOfTask(task);
        LastStatus[size_t(i)] = status;
        // A task with no action of the filtered application is counted in LastStatus but not
        // listed.
        if (task.IndexOfApp(FFilter) < 0)
            continue;
        QString last = DateTimeToDisplayText(runtime.LastRun);
        if (last.isEmpty())
            last = DTr("Not yet run");
        const TWinTask &definition = task.Definition();
        const QDateTime nextRun = AdmittedStart(definition.Definition(), runtime.NextElapses);
        QString next = DateTimeToDisplayText(nextRun);
        // A task with no start time shows its first trigger's kind instead: wake-up for an event
        // trigger, logon for a logon trigger; other kinds stay blank.
        if (next.isEmpty() && definition.TriggerCount() > 0) {
            const TWinTaskTriggerType type = definition.Triggers(0).TriggerType();
            if (type == ttEvent)
                next = DTr("on wake up");
            else if (type == ttLogon)
                next = DTr("on logon");
        }
        auto *item = new QTreeWidgetItem({task.TaskName(), StatusAsString(status), last, next});
        item->setData(coName, TaskIndexRole, task.TaskIndex());
        for (int column : {coName, coStatus, coLastRun})
            item->setData(column, LastResultRole, runtime.LastResult);
        item->setData(coLastRun, TimeRole, runtime.LastRun);
        item->setData(coNextRun, TimeRole, nextRun);
        items << item;
    }
    lvTasks->addTopLevelItems(items);
    // The rows come in folder order; SortList puts them into the order of the current sort column.
    SortList();
    if (lvTasks->topLevelItemCount() > 0) {
        const int row = position >= 0 && position < lvTasks->topLevelItemCount() ? position : 0;
        lvTasks->setCurrentItem(lvTasks->topLevelItem(row));
    }
    ShowDetails(lvTasks->currentItem());
}

void TSelectSchedTaskDialog::SortList()
{
    QList<QTreeWidgetItem *> items;
    // All rows are taken out, sorted and put back, since the tree's own sorting is not used.
    while (lvTasks->topLevelItemCount() > 0)
        items << lvTasks->takeTopLevelItem(0);
    const int column = FSortColumn;
    const bool ascending = FSortAscending;
    std::stable_sort(items.begin(), items.end(), [column, ascending](QTreeWidgetItem *a, QTreeWidgetItem *b) {
        int order = 0;
        if (column == coName || column == coStatus) {
            order = a->text(column).compare(b->text(column), Qt::CaseInsensitive);
        } else {
            // What is no date-time ("Not yet run", "on logon") counts as the earliest.
            const QDateTime ta = a->data(column, TimeRole).toDateTime();
            const QDateTime tb = b->data(column, TimeRole).toDateTime();
            const qint64 va = ta.isValid() ? ta.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            const qint64 vb = tb.isValid() ? tb.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            // Example: a last run at noon sorts after one at nine the same day; an invalid time
            // counts as the smallest value and comes first in ascending order.
            order = va < vb ? -1 : (va > vb ? 1 : 0);
        }
        // Descending tests order > 0 rather than negating the result, so equal rows keep their
        // relative order under the stable sort.
        return ascending ? order < 0 : order > 0;
    });
    lvTasks->addTopLevelItems(items);
    lvTasks->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TSelectSchedTaskDialog::HeaderClicked(int AColumn)
{
    // A second click on the same column flips the order; a new column starts ascending only for
    // the name and descending for the others, so the latest times come first.
    if (AColumn == FSortColumn)
        FSortAscending = !FSortAscending;
    else
        FSortAscending = AColumn == coName;
    FSortColumn = AColumn;
    QTreeWidgetItem *current = lvTasks->currentItem();
    const int taskIndex = current ? current->data(coName, TaskIndexRole).toInt() : -1;
    {
        const QSignalBlocker block(lvTasks);
        SortList();
        // The same task, found by its folder index, becomes current again; signals stay blocked as
        // its details do not change.
        for (int i = 0; i < lvTasks->topLevelItemCount(); ++i)
            if (lvTasks->topLevelItem(i)->data(coName, TaskIndexRole).toInt() == taskIndex)
                lvTasks->setCurrentItem(lvTasks->topLevelItem(i));
    }
}

void TSelectSchedTaskDialog::SetField(QLineEdit *AField, const QString &AText)
{
    // Example: a field 300 pixels wide elides its text to 292 pixels, and the width never drops
    // below 20. The tooltip holds the full text only when it was shortened.
    const int width = AField->contentsRect().width() - 8;
    const QString shown = AField->fontMetrics().elidedText(AText, Qt::ElideRight, qMax(20, width));
    AField->setText(shown);
    AField->setToolTip(shown != AText ? AText : QString());
    // Back to the start, so a long text shows its beginning.
    AField->setCursorPosition(0);
}

void TSelectSchedTaskDialog::ShowDetails(QTreeWidgetItem *AItem)
{
    TWinTaskFolder *folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    const int index = AItem ? AItem->data(coName, TaskIndexRole).toInt() : -1;
    // No folder, no row or an index outside the folder clears every detail and disables the switch
    // and the run button.
    if (!folder || index < 0 || index >= folder->TaskCount()) {
        SelectedTaskIndex = -1;
        gbDetails->setTitle(DTr("Properties of task: "));
        for (QLineEdit *field : {edApplication, edParameters, edWorkDir, edComment, edCreator, edStatus,
                                 edUserAccount, edNotDone})
            SetField(field, QString());
        lbTriggers->clear();
        tsStatus->setEnabled(false);
        btnRun->setEnabled(false);
        return;
    }
    TWinRegisteredTask &task = folder->Tasks(index);
    TWinTask &definition = task.Definition();
    gbDetails->setTitle(DTr("Properties of task: ") + task.TaskName());
    // Application, parameters and working directory come from the action the definition selects,
    // and are set only for a task that matches the filter.
    if (definition.IndexOfApp(FFilter) >= 0) {
        const TWinTaskAction &action = definition.Actions(definition.SelectedAction());
        SetField(edApplication, action.Path());
        SetField(edParameters, action.Arguments());
        SetField(edWorkDir, action.WorkingDirectory());
    }
    SetField(edComment, definition.Description());
    SetField(edCreator, definition.Author());
    SetField(edStatus, definition.DateAsString());
    SetField(edUserAccount, definition.UserId());
    // What of the task does not happen: the manager's failure, what the units leave out, and
    // for a user's task that it needs his manager running.
    QStringList notes;
    if (!task.Failure().isEmpty())
        notes << task.Failure();
    TUnitContext context;
    context.SystemManager = folder->Service().Locations().Scope == msSystem;
    context.UnitBase = folder->Service().UnitName(folder->FolderPath(), task.TaskName());
    context.TaskName = task.TaskName();
    // Adds whatever MakeUnitFiles reports as unrealised for this definition, given the manager
    // scope, unit name and task name set in the context.
    notes << MakeUnitFiles(definition.Definition(), context).Unrealised;
    if (!context.SystemManager && !UserManagerLingers())
        notes << DTr("runs only while you are logged in");
    SetField(edNotDone, notes.join(QStringLiteral("; ")));

    const TWinTaskStatus status = StatusOfTask(task);
    {
        const QSignalBlocker block(tsStatus);
        // The switch can act only on a ready or a disabled task; it shows Yes for every state but
        // disabled, and is set with its signals blocked.
        tsStatus->setEnabled(status == tsReady || status == tsDisabled);
        tsStatus->setChecked(status != tsDisabled);
    }
    UpdateRunButton(status);

    lbTriggers->clear();
    int widest = 0;
    for (int n = 0; n < definition.TriggerCount(); ++n) {
        const QString line =
            QString::number(n + 1) + QStringLiteral(": ") + definition.Triggers(n).TriggerString();
        lbTriggers->addItem(line);
        widest = qMax(widest, lbTriggers->fontMetrics().horizontalAdvance(line));
    }
    // The scroll bar is forced on when the widest trigger line plus a 6-pixel margin, scaled to
    // the screen, is wider than the list.
    lbTriggers->setHorizontalScrollBarPolicy(
        widest + ScaleForScreen(6, screen()) > lbTriggers->viewport()->width() ? Qt::ScrollBarAlwaysOn
                                                                               : Qt::ScrollBarAsNeeded);
    SelectedTaskIndex = task.TaskIndex();
}

void TSelectSchedTaskDialog::UpdateRunButton(TWinTaskStatus AStatus)
{
    // Run stays off for a disabled task and while no task has been recorded as selected; for a
    // running task the button shows Stop.
    btnRun->setEnabled(AStatus != tsDisabled && SelectedTaskIndex >= 0);
    const bool running = AStatus == tsRunning;
    btnRun->setIcon(style()->standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    const QString hint = running ? DTr("Stop task") : DTr("Run task");
    btnRun->setToolTip(hint);
    btnRun->setAccessibleName(hint);
}

void TSelectSchedTaskDialog::CheckReportedStates()
{
    TWinTaskFolder *folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    QSet<QString> units;
    // When the changed units cannot be taken, or the manager was lost, the whole folder is read
    // again instead.
    if (!folder || !FWatcher || FManagerLost || !FWatcher->TakeChangedUnits(units)) {
        CheckStates();
        return;
    }
    // Only the tasks the manager reported on are asked about again.
    QStringList names;
    TTaskService &service = folder->Service();
    // Units are matched to tasks through the service's unit name of each task, so only reported
    // tasks are asked about.
    for (int i = 0; i < folder->TaskCount(); ++i)
        if (units.contains(service.UnitName(folder->FolderPath(), folder->Tasks(i).TaskName())))
            names << folder->Tasks(i).TaskName();
    if (names.isEmpty())
        return;
    try {
        const QHash<QString, TTaskRuntime> runtimes = service.Runtimes(folder->FolderPath(), names);
        // The new runtimes are merged over the old ones; tasks not asked about keep theirs.
        for (auto it = runtimes.cbegin(); it != runtimes.cend(); ++it)
            FRuntimes.insert(it.key(), it.value());
    } catch (const EAkError &) {
        // A failed read marks the manager lost, which shows every task as unknown and sends the
        // next report through CheckStates.
        FManagerLost = true;
    }
    ShowChangedStates();
}

void TSelectSchedTaskDialog::CheckStates()
{
    TWinTaskFolder *folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    if (!folder)
        return;
    ReadRuntimes();
    ShowChangedStates();
}

void TSelectSchedTaskDialog::ShowChangedStates()
{
    TWinTaskFolder *folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    if (!folder)
        return;
    // A change in the number of tasks or in any task's status rebuilds the list, keeping the
    // selected row position.
    bool changed = size_t(folder->TaskCount()) != LastStatus.size();
    for (int i = 0; !changed && i < folder->TaskCount(); ++i)
        changed = StatusOfTask(folder->Tasks(i)) != LastStatus[size_t(i)];
    // What was just read is shown: a second round of questions would only add delay.
    if (changed)
        ShowList(false);
    // A manager that is back sends its reports again: the polling can stop.
    if (FPoll.isActive() && !FManagerLost && FWatcher && !FWatcher->Watching() && isVisible()) {
        // Restarting makes a new watcher; if it is watching, StartFollowing leaves the poll
        // stopped, else the poll starts again.
        StopFollowing();
        StartFollowing();
    }
}

void TSelectSchedTaskDialog::RunClicked()
{
    TWinRegisteredTask *task = SelectedTask();
    if (!task)
        return;
    try {
        const TWinTaskStatus status = StatusOfTask(*task);
        // Only a ready task can be run and only a running one stopped; for any other status, or
        // when the user declines, nothing is sent.
        if (status == tsReady && ConfirmMsgDlg(DTr("Run selected task?")))
            task->Run();
        else if (status == tsRunning && ConfirmMsgDlg(DTr("Stop selected task?")))
            task->Stop();
    } catch (const EAkError &error) {
        ErrorMsgDlg(error.Message());
    }
    // Runtimes are read again without rereading the folder, so the list and the button show the
    // new state.
    FillList(false);
    if (const TWinRegisteredTask *shown = SelectedTask())
        UpdateRunButton(StatusOfTask(*shown));
    QCoreApplication::processEvents();
}

void TSelectSchedTaskDialog::SwitchClicked()
{
    TWinRegisteredTask *task = SelectedTask();
    if (!task)
        return;
    try {
        // On failure the refill below sets the switch back to the state the manager reports.
        task->SetEnabled(tsStatus->isChecked());
    } catch (const EAkError &error) {
        ErrorMsgDlg(error.Message());
    }
    FillList(false);
}

void TSelectSchedTaskDialog::DeleteClicked()
{
    TWinRegisteredTask *task = SelectedTask();
    if (!task || !ConfirmMsgDlg(DTr("Delete selected task?")))
        return;
    TWinTaskFolder *folder = FWinTask->TaskFolder();
    if (!folder->DeleteTask(task->TaskName())) {
        ErrorMsgDlg(folder->ErrorMessage());
        return;
    }
    // Marks the folder as changed, so Execute returns mrYes however the dialog is closed.
    Changed = true;
    FillList(true);
    if (lvTasks->topLevelItemCount() == 0) {
        // Deleting the last listed task closes the dialog with mrYes.
        done(mrYes);
        return;
    }
    lvTasks->setCurrentItem(lvTasks->topLevelItem(0));
    ShowDetails(lvTasks->topLevelItem(0));
}

void TSelectSchedTaskDialog::accept()
{
    // Answering yes returns to the dialog to pick a task; answering no closes it with mrOk and no
    // task selected.
    if (SelectedTaskIndex < 0 && ConfirmMsgDlg(DTr("No task selected - rectify?")))
        return;
    done(mrOk);
}

bool TSelectSchedTaskDialog::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == lvTasks->viewport() && AEvent->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(AEvent);
        const QModelIndex index = lvTasks->indexAt(help->pos());
        const int right =
            lvTasks->header()->sectionViewportPosition(coName) + lvTasks->header()->sectionSize(coName);
        const int image = ResultImageSize(lvTasks);
        const int32_t result =
            index.isValid() ? index.siblingAtColumn(coName).data(LastResultRole).toInt() : 0;
        // Shown only for a nonzero result and only within the image width plus 2 pixels at the
        // right end of the name column; example: a 16-pixel image and a column ending at x 300
        // give x from 282 to 300.
        if (index.isValid() && result != 0 && help->pos().x() >= right - image - 2 &&
            help->pos().x() <= right) {
            QToolTip::showText(lvTasks->viewport()->mapToGlobal(QPoint(right, help->pos().y())),
                               Wrapped(ResultText(result), 50), lvTasks->viewport());
        } else {
            QToolTip::hideText();
        }
        // Every tooltip event of the viewport is consumed here, so the rows show no other tooltip.
        return true;
    }
    return TPlacedDialog::eventFilter(AWatched, AEvent);
}

int TSelectSchedTaskDialog::Execute(const QString &ATitle, TWinTaskScheduler *ATaskSchedule,
                                    const QString &AFilter, int &ATaskIndex, int &ATrgIndex)
{
    setWindowTitle(DTr("Select Scheduled Task") + QStringLiteral(" (") + ATitle + u')');
    Place(ScreenCenterPos);
    FWinTask = ATaskSchedule;
    FFilter = AFilter;
    SelectedTaskIndex = -1;
    Changed = false;
    FillList(true);
    // With no matching task the dialog is never shown and mrNo is returned.
    if (lvTasks->topLevelItemCount() == 0)
        return mrNo;
    lvTasks->setCurrentItem(lvTasks->topLevelItem(0));
    lvTasks->setFocus();
    int result = exec();
    StopFollowing();
    // ATaskIndex is written on every close; ATrgIndex only after OK, as -1 for a task without
    // triggers, else the selected trigger row or the first.
    ATaskIndex = SelectedTaskIndex;
    if (result == mrOk) {
        const TWinRegisteredTask *task = SelectedTask();
        if (!task || task->Definition().TriggerCount() == 0)
            ATrgIndex = -1;
        else
            ATrgIndex = qMax(0, lbTriggers->currentRow());
    }
    // mrYes replaces the dialog's result when no task is selected or a task was deleted.
    if (SelectedTaskIndex < 0 || Changed)
        result = mrYes;
    return result;
}

int SelectSchedTask(const QString &ATitle, TWinTaskScheduler *ATaskSchedule, const QString &AFilter,
                    int &ATaskIndex, int &ATrgIndex, QWidget *AParent)
{
    // A new dialog for each call, destroyed on return.
    TSelectSchedTaskDialog dialog(AParent);
    return dialog.Execute(ATitle, ATaskSchedule, AFilter, ATaskIndex, ATrgIndex);
}
