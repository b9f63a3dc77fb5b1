#include "app/TorvaneDlg.h"

#include "TorvaneConfig.h"
#include "app/AboutDlg.h"
#include "app/AppIdentity.h"
#include "app/HistoryDialog.h"
#include "app/PackageMemory.h"
#include "app/TextProgressCtrl.h"
#include "app/TorvaneDlgHost.h"
#include "app/ui/DialogUnits.h"
#include "app/ui/QtPrompt.h"
#include "app/ui/WindowQueue.h"
#include "app/ui/WindowText.h"
#include "base/GbkText.h"
#include "base/Log.h"
#include "base/TaskRunner.h"
#include "base/TextUtil.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/KV_Usb.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "common_k27/UnitDevice.h"
#include "job/AbandonedUpdates.h"
#include "job/ProgressText.h"
#include "job/ServiceCommands.h"
#include "job/UpdateAdvice.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace {

// Client area of the window in dialog units.
constexpr int kDialogWidth = 282;
constexpr int kDialogHeight = 250;
// Point size of the window's font, which its dialog units are taken from.
constexpr int kDialogPointSize = 9;
// The longest path a chosen package may have: the tool's path buffers hold 1023 characters.
constexpr qsizetype kPackagePathLimit = 1023;
// After the job was cut off from an unplugged or abandoned unit: its next report fails at once, a
// report under way within the report limit, and a package download ends when the downloader stops.
constexpr uint32_t kJobCutOffWaitMs = 3 * kHidReportTimeoutMs;
// A unit another program drives is asked for again this often: one open and one lock attempt that never
// waits, so the window connects soon after the other program lets the unit go.
constexpr int kInUseRetryMs = 1000;

}  // namespace

CTorvaneDlg::CTorvaneDlg(const TorvaneDlgServices &services, QWidget *parent)
    : QDialog(parent), services_(services), prompt_(services.prompt) {
    if (prompt_ == nullptr) {
        ownPrompt_ = std::make_unique<QtPrompt>(this);
        prompt_ = ownPrompt_.get();
    }
    // A window with caption, system menu and minimise box, no maximise box; it accepts dropped files.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("Update"));
    QFont dialogFont = font();
    dialogFont.setPointSize(kDialogPointSize);
    const DialogUnits units = DialogUnits_place(this, dialogFont, kDialogWidth, kDialogHeight);
    setFixedSize(DialogUnits_size(units, kDialogWidth, kDialogHeight));
    DialogUnits_centre(this);

    // The controls from top left to bottom right, which is also the tab order.
    banner_ = new QLabel(this);
    banner_->setObjectName(QStringLiteral("banner"));
    banner_->setGeometry(DialogUnits_rect(units, 0, 0, 282, 116));
    banner_->setScaledContents(true);

    // The unit worked on, and with several units connected the choice among them.
    unitLine_ = new QLabel(this);
    unitLine_->setObjectName(QStringLiteral("unitLine"));
    unitLine_->setGeometry(DialogUnits_rect(units, 4, 118, 150, 16));
    unitLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    unitRow_ = unitLine_->geometry();
    unfinishedLine_ = new QLabel(this);
    unfinishedLine_->setObjectName(QStringLiteral("unfinishedLine"));
    unfinishedLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    unfinishedLine_->hide();
    unitChooser_ = new QComboBox(this);
    unitChooser_->setObjectName(QStringLiteral("unitChooser"));
    unitChooser_->setGeometry(DialogUnits_rect(units, 158, 118, 120, 16));
    unitChooser_->hide();

    groupFile_ = new QGroupBox(this);
    groupFile_->setObjectName(QStringLiteral("groupFile"));
    groupFile_->setGeometry(DialogUnits_rect(units, 0, 136, 282, 36));

    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusLine_->setGeometry(DialogUnits_rect(units, 12, 148, 210, 18));
    statusLine_->setWordWrap(true);
    statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    open_ = new QPushButton(this);
    open_->setObjectName(QStringLiteral("buttonOpen"));
    open_->setGeometry(DialogUnits_rect(units, 228, 146, 42, 20));

    groupProgress_ = new QGroupBox(this);
    groupProgress_->setObjectName(QStringLiteral("groupProgress"));
    groupProgress_->setGeometry(DialogUnits_rect(units, 0, 173, 282, 36));

    progress_ = new CTextProgressCtrl(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setGeometry(DialogUnits_rect(units, 12, 185, 258, 16));

    setting_ = new QPushButton(this);
    setting_->setObjectName(QStringLiteral("buttonSetting"));
    setting_->setGeometry(DialogUnits_rect(units, 3, 215, 84, 28));

    update_ = new QPushButton(this);
    update_->setObjectName(QStringLiteral("buttonUpdate"));
    update_->setGeometry(DialogUnits_rect(units, 96, 215, 84, 28));

    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("buttonClose"));
    close_->setGeometry(DialogUnits_rect(units, 194, 215, 84, 28));

    // Icons take two thirds of a big button's height.
    const int iconSide = DialogUnits_size(units, 0, 28).height() * 2 / 3;
    for (QPushButton *button : {open_, setting_, update_, close_}) {
        button->setIconSize(QSize(iconSide, iconSide));
        // Enter presses the button that has the focus.
        button->setAutoDefault(true);
    }
    // What each control is, for tooltips and for screen readers.
    const struct {
        QWidget *control;
        const char *name;
        const char *tip;  // nullptr: no tooltip
    } described[] = {
        {banner_, QT_TR_NOOP("Torvane banner"), nullptr},
        {unitLine_, QT_TR_NOOP("Unit"), nullptr},
        {unfinishedLine_, QT_TR_NOOP("Unfinished update"), nullptr},
        {unitChooser_, QT_TR_NOOP("Unit to work on"),
         QT_TR_NOOP("Several units are connected: choose the one to work on")},
        {groupFile_, kDlgGroupFile, nullptr},
        {statusLine_, QT_TR_NOOP("Package and version check"), nullptr},
        {open_, kDlgOpen, QT_TR_NOOP("Choose a database package (.dkv) to write into the unit (Alt+O)")},
        {groupProgress_, kDlgGroupProgress, nullptr},
        {progress_, kDlgGroupProgress, nullptr},
        {setting_, kDlgSetting, QT_TR_NOOP("Change the unit's settings (Alt+S)")},
        {update_, kDlgUpdate, QT_TR_NOOP("Write the chosen package, or the newest one online, into the unit (Alt+U)")},
        {close_, kDlgClose, QT_TR_NOOP("Close the tool (Alt+C)")},
    };
    for (const auto &d : described) {
        d.control->setAccessibleName(tr(d.name));
        if (d.tip != nullptr) {
            d.control->setToolTip(tr(d.tip));
        }
    }
    open_->setIconSize(QSize(iconSide * 2 / 3, iconSide * 2 / 3));

    connect(open_, &QPushButton::clicked, this, &CTorvaneDlg::OnOpen);
    connect(update_, &QPushButton::clicked, this, &CTorvaneDlg::OnUpdate);
    connect(setting_, &QPushButton::clicked, this, &CTorvaneDlg::OnSetting);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(unitChooser_, &QComboBox::activated, this, &CTorvaneDlg::OnUnitChosen);

    inUseRetry_ = new QTimer(this);
    inUseRetry_->setSingleShot(true);
    inUseRetry_->setInterval(kInUseRetryMs);
    connect(inUseRetry_, &QTimer::timeout, this, &CTorvaneDlg::DiscoverAndRefresh);

    host_ = std::make_shared<TorvaneDlgHost>(static_cast<JobWindow *>(this), this, services_.httpSession,
                                             services_.portOpener);
}

CTorvaneDlg::~CTorvaneDlg() {
    // Closing: the job and the downloader's thread no longer reach the window.
    host_->Close();
    if (job_ != nullptr) {
        WorkerThread_stop(job_, 1);  // at most 5000 ms, then the thread runs on detached
        job_ = nullptr;
        if (!host_->WaitForJobEnd(0)) {
            // Still at work: cut it off from the unit and from its download. It fails at its next report or
            // when its download ends, ends without a message and lets go of the host, which keeps the unit
            // device and the job's downloader alive until then.
            host_->Opener()->markGone();
            host_->CutJobDownload();
        }
    }
    // A check still running is ended; whatever the checks made goes with the window.
    VersionCheck_stop(&version_, host_->CheckDownloader());
    host_->WaitForJobEnd(kJobCutOffWaitMs);
    Timer_shutdown();
    delete monitorNotifier_;
    monitorNotifier_ = nullptr;
    monitor_.reset();
    // The window's share of the unit device; a job cut off above may still hold the last one.
    host_.reset();
    Log_shutdown();
}

bool CTorvaneDlg::OnInitDialog() {
    setWindowIcon(AppIdentity_icon());
    Log_print("TorvaneDlg", 573, "CTorvaneDlg::OnInitDialog", "start");
    image_ = QPixmap(QStringLiteral(":/torvane/map.png"));

    if (services_.registerNotifications) {
        services_.registerNotifications([this](const DeviceEvent &event) { OnDeviceChange(event); }, &monitor_);
    }
    if (monitor_ != nullptr && monitor_->fd() >= 0) {
        monitorNotifier_ = new QSocketNotifier(monitor_->fd(), QSocketNotifier::Read, this);
        connect(monitorNotifier_, &QSocketNotifier::activated, this, [this] { monitor_->dispatch(); });
    }
    Timer_init();

    if (!host_->CreateDevice()) {
        prompt_->MessageBox(tr(kDlgCreateFailed).toStdString(), WindowText_engine(kDlgTitle).toStdString(),
                            PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        return false;
    }
    if (services_.traceRecorder) {
        UnitDevice_setRecorder(host_->Device(), services_.traceRecorder());
    }

    SetTitle("");
    groupFile_->setTitle(tr(kDlgGroupFile));
    groupProgress_->setTitle(tr(kDlgGroupProgress));
    banner_->setPixmap(QPixmap(QStringLiteral(":/torvane/banner.png")));
    open_->setIcon(QIcon(QStringLiteral(":/torvane/icons/open.png")));
    WindowText_setButton(open_, tr(kDlgOpen), QLatin1Char(kDlgOpen[0]));
    setting_->setIcon(QIcon(QStringLiteral(":/torvane/icons/setting.png")));
    WindowText_setButton(setting_, tr(kDlgSetting), QLatin1Char(kDlgSetting[0]));
    update_->setIcon(QIcon(QStringLiteral(":/torvane/icons/update.png")));
    WindowText_setButton(update_, tr(kDlgUpdate), QLatin1Char(kDlgUpdate[0]));
    close_->setIcon(QIcon(QStringLiteral(":/torvane/icons/close.png")));
    WindowText_setButton(close_, tr(kDlgClose), QLatin1Char(kDlgClose[0]));
    // Enter right after start opens a package rather than closing the window.
    open_->setFocus();
    setting_->setEnabled(false);
    update_->setEnabled(false);

    if (services_.storage != nullptr && KV_Usb_switchDiskUnit(services_.storage.get())) {
        SetTitle(kDlgConnecting);
        Timer_schedule(&CTorvaneDlg::OnDiscoveryTimer, services_.discoveryDelayMs, this);
    } else {
        DiscoverAndRefresh();
    }
    return true;
}

void CTorvaneDlg::OnDiscoveryTimer(void *data) {
    // A task runner thread: the window is reached on its own thread. The window stops the timer queue
    // before it goes, so it is still there when this runs.
    auto *window = static_cast<CTorvaneDlg *>(data);
    WindowQueue_post(window, [window] { window->DiscoverAndRefresh(); });
}

UnitDevice *CTorvaneDlg::Device() const {
    return host_->Device();
}

bool CTorvaneDlg::IsConnected() const {
    return UnitDevice_isConnected(host_->Device()) && !host_->Opener()->isGone();
}

void CTorvaneDlg::SetTitle(const char *suffix) {
    setWindowTitle(WindowText_engine(kDlgTitle) + tr(suffix));
}

void CTorvaneDlg::SetConnectedTitle() {
    char date[32];
    UnitDate_text(host_->Device()->gpsDate, date, sizeof date);
    setWindowTitle(WindowText_engine(kDlgTitle) + tr(kDlgConnected) + tr(kDlgVersionPrefix) +
                   QString::fromLatin1(date));
}

void CTorvaneDlg::SetStatusText(const QString &text) {
    statusLine_->setText(text);
    statusLine_->setToolTip(QString());
}

void CTorvaneDlg::SetStatusPath(const std::string &path) {
    // A file name may hold control characters (a new line, an escape sequence): they are shown written out.
    const QString whole = QString::fromStdString(ShownText_escaped(path));
    statusLine_->setText(statusLine_->fontMetrics().elidedText(whole, Qt::ElideMiddle, statusLine_->width()));
    statusLine_->setToolTip(whole);
}

std::string CTorvaneDlg::PackageFolder() const {
    if (version_.localPackagePath.empty()) {
        return PackageMemory_folder();
    }
    return QFileInfo(QString::fromStdString(version_.localPackagePath)).absolutePath().toStdString();
}

void CTorvaneDlg::ResetProgress() {
    progress_->SetPos(progress_->lower());
    progress_->SetWindowText(QString());
}

void CTorvaneDlg::RefreshConnectionState() {
    ShowUnitLine();
    if (!IsConnected()) {
        if (inUseText_.empty()) {
            SetTitle(kDlgNoHardware);
            inUseRetry_->stop();
        } else {
            // The refusal names the unit and the other program; a title reads from a capital letter.
            QString refusal = QString::fromStdString(ShownText_escaped(inUseText_));
            refusal[0] = refusal[0].toUpper();
            setWindowTitle(WindowText_engine(kDlgTitle) + QStringLiteral("   ") + refusal);
            inUseRetry_->start();
        }
        setting_->setEnabled(false);
        update_->setEnabled(false);
        return;
    }
    inUseRetry_->stop();
    SetConnectedTitle();
    const bool packageKnown = !version_.localPackagePath.empty() ||
                              (version_.listFlag == 0 && !version_.packageUrl.empty()) ||
                              (version_.listFlag != 0 && !version_.languageList.empty());
    if (packageKnown) {
        update_->setEnabled(true);
    }
    setting_->setEnabled(true);
    if (!version_.localPackagePath.empty()) {
        open_->setEnabled(true);
        return;
    }
    StartVersionCheck(services_.versionUrl ? services_.versionUrl() : std::string());
}

void CTorvaneDlg::DiscoverAndRefresh() {
    if (IsJobRunning() || settingsOpen_) {
        // The job or the settings dialog is using the unit device: connecting now would close the handle under
        // the job, or let the settings read from the unit that went be written into the one that came.
        discoverDeferred_ = true;
        return;
    }
    std::vector<std::string> paths;
    if (services_.hidSource) {
        std::unique_ptr<HidDeviceSource> source = services_.hidSource();
        if (source == nullptr || !source->listInterfaces(&paths)) {
            paths.clear();
        }
    }
    units_.clear();
    for (const std::string &path : paths) {
        if (KV_Usb_isUnitPath(path.c_str())) {
            units_.push_back(path);
        }
    }
    // The window stays on the unit it works on while that one is there; otherwise it takes the first.
    if (std::find(units_.begin(), units_.end(), unitPath_) == units_.end()) {
        unitPath_ = units_.empty() ? std::string() : units_.front();
    }
    if (!unitPath_.empty()) {
        // The title shows the device's state after the search, whatever it found.
        (void)KV_Machine_connect(host_->Device(), unitPath_.c_str());
    }
    // Set only when this search opened a unit and was refused it because another program drives it.
    inUseText_ = host_->Opener()->takeInUseText();
    ShowUnits();
    RefreshConnectionState();
}

QString CTorvaneDlg::UnitLabel(const std::string &path) const {
    const UnitPlace place = services_.unitPlace ? services_.unitPlace(path) : UnitPlace{};
    const QString port = QString::fromStdString(ShownText_escaped(place.port));
    const QString serial = QString::fromStdString(ShownText_escaped(place.serial));
    // A node is named by its file name ("hidraw3", a virtual unit's image file), which is short enough to read.
    const QString node =
        QFileInfo(QString::fromStdString(ShownText_escaped(place.node.empty() ? path : place.node))).fileName();
    if (!serial.isEmpty()) {
        return port.isEmpty() ? tr("serial %1").arg(serial) : tr("port %1, serial %2").arg(port, serial);
    }
    // Units without a serial on the same kind of port are told apart by their node.
    return port.isEmpty() ? node : tr("port %1, %2").arg(port, node);
}

void CTorvaneDlg::ShowUnits() {
    unitChooser_->clear();
    const int count = int(units_.size());
    for (int i = 0; i < count; ++i) {
        unitChooser_->addItem(tr("Unit %1 of %2: %3").arg(i + 1).arg(count).arg(UnitLabel(units_[size_t(i)])));
        unitChooser_->setItemData(i, UnitLabel(units_[size_t(i)]), Qt::ToolTipRole);
        if (units_[size_t(i)] == unitPath_) {
            unitChooser_->setCurrentIndex(i);
        }
    }
    unitChooser_->setVisible(count >= 2);
    unitChooser_->setEnabled(!IsJobRunning() && !settingsOpen_);
}

void CTorvaneDlg::ShowUnitLine() {
    ShowUnfinishedUpdate();
    if (!IsConnected()) {
        unitLine_->clear();
        unitLine_->setToolTip(QString());
        return;
    }
    const UnitDevice *device = host_->Device();
    // The board's four characters as the unit keeps them, each one shown only when printable.
    const uint32_t boardWord = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_BOARD_NAME);
    QString board = tr("Unit");
    if (boardWord != 0) {
        board.clear();
        for (int i = 0; i < 4; ++i) {
            const char c = char((boardWord >> (8 * i)) & 0xFF);
            board += (c >= 0x20 && c < 0x7F) ? QLatin1Char(c) : QLatin1Char('?');
        }
    }
    char date[32];
    UnitDate_text(device->gpsDate, date, sizeof date);
    const QString place = UnitLabel(unitPath_);
    const QString text = date[0] != '\0' ? tr("%1 at %2, data %3").arg(board, place, QString::fromLatin1(date))
                                         : tr("%1 at %2, no data").arg(board, place);
    unitLine_->setText(unitLine_->fontMetrics().elidedText(text, Qt::ElideMiddle, unitLine_->width()));
    unitLine_->setToolTip(text);
}

void CTorvaneDlg::ShowUnfinishedUpdate() {
    QString text;
    if (IsConnected()) {
        const JobUnit unit = host_->UnitIdentity();
        const JobProblem problem = JobRecord_lastJobProblem(host_->Recorder(), unit);
        // The history's start time is UTC; the user reads the local time (a time that is none stays as it is).
        const QString started = QString::fromStdString(problem.started);
        const QDateTime utc = QDateTime::fromString(started, Qt::ISODate);
        const QString when = utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : started;
        if (problem.kind == JOB_PROBLEM_UNKNOWN) {
            if (AbandonedUpdates_isMarked(AbandonedUpdates_path(), unit)) {
                text = tr(kDlgLastUpdateAbandoned);
            }
        } else if (problem.job == kJobUpdate && problem.kind != JOB_PROBLEM_NONE) {
            text = tr(problem.kind == JOB_PROBLEM_INTERRUPTED ? kDlgLastUpdateInterrupted
                      : problem.kind == JOB_PROBLEM_FAILED    ? kDlgLastUpdateFailed
                                                              : kDlgLastUpdateDifferent)
                       .arg(when);
        }
    }
    // The unit line and the warning share the unit's row; the warning takes the row's whole width unless the
    // unit chooser stands beside it.
    if (text.isEmpty()) {
        unfinishedLine_->hide();
        unfinishedLine_->clear();
        unfinishedLine_->setToolTip(QString());
        unitLine_->setGeometry(unitRow_);
        return;
    }
    const int half = unitRow_.height() / 2;
    unitLine_->setGeometry(unitRow_.x(), unitRow_.y(), unitRow_.width(), half);
    const int right = unitChooser_->isHidden() ? unitChooser_->geometry().right() : unitRow_.right();
    unfinishedLine_->setGeometry(unitRow_.x(), unitRow_.y() + half, right - unitRow_.x() + 1, unitRow_.height() - half);
    // A warning colour that reads on the window's own background, light or dark.
    QPalette palette = unfinishedLine_->palette();
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    palette.setColor(QPalette::WindowText, dark ? QColor(255, 184, 77) : QColor(168, 50, 0));
    unfinishedLine_->setPalette(palette);
    QFont bold = unfinishedLine_->font();
    bold.setBold(true);
    unfinishedLine_->setFont(bold);
    unfinishedLine_->setText(
        unfinishedLine_->fontMetrics().elidedText(text, Qt::ElideMiddle, unfinishedLine_->width()));
    unfinishedLine_->setToolTip(text);
    unfinishedLine_->show();
}

void CTorvaneDlg::OnUnitChosen(int index) {
    if (index < 0 || size_t(index) >= units_.size() || IsJobRunning() || settingsOpen_) {
        ShowUnits();
        return;
    }
    if (units_[size_t(index)] == unitPath_ && IsConnected()) {
        return;
    }
    unitPath_ = units_[size_t(index)];
    DiscoverAndRefresh();
}

void CTorvaneDlg::OnDeviceChange(const DeviceEvent &event) {
    if (event.kind == DEVICE_ARRIVAL && event.deviceClass == NOTIFY_CLASS_HID) {
        if (KV_Usb_isUnitPath(event.path.c_str())) {
            DiscoverAndRefresh();
        }
    } else if (event.kind == DEVICE_ARRIVAL && event.deviceClass == NOTIFY_CLASS_VOLUME) {
        if (services_.storage != nullptr && KV_Usb_switchDiskUnit(services_.storage.get())) {
            SetTitle(kDlgConnecting);
        }
    } else if (event.kind == DEVICE_REMOVE_COMPLETE && event.deviceClass == NOTIFY_CLASS_HID) {
        if (!KV_Usb_isUnitPath(event.path.c_str())) {
            return;
        }
        units_.erase(std::remove(units_.begin(), units_.end(), event.path), units_.end());
        if (event.path != unitPath_) {
            // Another unit went: the one worked on stays.
            ShowUnits();
            return;
        }
        unitPath_.clear();
        if (IsJobRunning()) {
            // The job's next report fails; the handle is closed once the job has ended, and a unit still
            // connected is taken then.
            host_->Opener()->markGone();
            discoverDeferred_ = !units_.empty();
            ShowUnits();
            RefreshConnectionState();
        } else {
            KV_Hid_detach(host_->Device()->transport);
            if (units_.empty()) {
                ShowUnits();
                RefreshConnectionState();
            } else {
                // Another unit is still connected: the window goes on with it.
                DiscoverAndRefresh();
            }
        }
    }
}

void CTorvaneDlg::OnOpen() {
    const std::string path = prompt_->OpenFile(
        PromptFileRequest{tr(kDlgOpenFilter).toStdString(), kDlgDefaultExtension, PackageFolder()});
    if (path.empty()) {
        return;
    }
    // A version file still coming in is abandoned: its end arrives with the code "aborted".
    host_->CheckDownloader()->Abort();
    TakePackage(path);
}

void CTorvaneDlg::TakePackage(const std::string &path) {
    version_.localPackagePath = path;
    SetStatusPath(path);
    if (IsConnected()) {
        update_->setEnabled(true);
    }
    // The next run's file dialogs start here too; without a config folder only this run knows it.
    if (!PackageMemory_remember(path)) {
        Log_print("TorvaneDlg", __LINE__, __FUNCTION__, "the package folder cannot be remembered in %s",
                  ShownText_escaped(PackageMemory_file()).c_str());
    }
}

QString CTorvaneDlg::PackageRefusal(const QString &path) const {
    if (IsJobRunning()) {
        return tr("an update is running");
    }
    const std::string bytes = path.toStdString();
    // A path longer than the tool's buffers would be cut short.
    if (bytes.empty() || qsizetype(bytes.size()) > kPackagePathLimit) {
        return tr("the path is empty or too long");
    }
    const QFileInfo file(path);
    if (!file.exists()) {
        return tr("there is no such file");
    }
    // A folder is no package whatever its name; nor is a device or a pipe, which reading could hold forever.
    if (file.isDir()) {
        return tr("it is a folder");
    }
    if (!file.isFile()) {
        return tr("it is not a plain file");
    }
    if (!Text_equalsIgnoreCase(Text_extension(bytes.c_str()), "dkv")) {
        return tr("it is not a database package (.dkv)");
    }
    return QString();
}

QString CTorvaneDlg::ChoosePackage(const QString &path) {
    const QString whole = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    const QString refusal = PackageRefusal(whole);
    if (!refusal.isEmpty()) {
        const std::string shown = ShownText_escaped(whole.toStdString());
        Log_print("TorvaneDlg", __LINE__, __FUNCTION__, "package %s not taken: %s", shown.c_str(),
                  refusal.toStdString().c_str());
        prompt_->MessageBox(
            tr("%1 cannot be chosen as the package: %2.").arg(QString::fromStdString(shown), refusal).toStdString(),
            WindowText_engine(kDlgTitle).toStdString(), PROMPT_ICON_WARNING, PROMPT_BUTTONS_OK);
        return refusal;
    }
    host_->CheckDownloader()->Abort();
    TakePackage(whole.toStdString());
    return QString();
}

QString CTorvaneDlg::DroppedPackage(const QMimeData *data) const {
    if (data == nullptr || !data->hasUrls()) {
        return QString();
    }
    const QUrl first = data->urls().value(0);
    if (!first.isLocalFile()) {
        return QString();
    }
    const QString path = first.toLocalFile();
    return PackageRefusal(path).isEmpty() ? path : QString();
}

bool CTorvaneDlg::AcceptAsCopy(QDropEvent *event) const {
    // A move would let the file manager delete the user's package once it is dropped.
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
    } else if (event->possibleActions() & Qt::LinkAction) {
        event->setDropAction(Qt::LinkAction);
    } else {
        return false;
    }
    event->accept();
    return true;
}

void CTorvaneDlg::dragEnterEvent(QDragEnterEvent *event) {
    if (DroppedPackage(event->mimeData()).isEmpty() || !AcceptAsCopy(event)) {
        event->ignore();
    }
}

void CTorvaneDlg::dragMoveEvent(QDragMoveEvent *event) {
    if (DroppedPackage(event->mimeData()).isEmpty() || !AcceptAsCopy(event)) {
        event->ignore();
    }
}

void CTorvaneDlg::dropEvent(QDropEvent *event) {
    const QString path = DroppedPackage(event->mimeData());
    if (path.isEmpty() || !AcceptAsCopy(event)) {
        event->ignore();
        return;
    }
    TakePackage(path.toStdString());
}

void CTorvaneDlg::OnUpdate() {
    if (IsJobRunning()) {
        return;
    }
    if (!IsConnected()) {
        prompt_->MessageBox(WindowText_engine(kDlgNoHardware).toStdString(), "", PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
        return;
    }
    const int32_t newest = version_.listFlag == 0 ? version_.internetVersion : 0;
    const uint32_t unitDate = UnitDate_number(host_->Device()->gpsDate);
    if (version_.localPackagePath.empty() && newest > 0 && unitDate != 0 && unitDate >= uint32_t(newest)) {
        if (prompt_->MessageBox(tr(kDlgAlreadyNewest).toStdString(), WindowText_engine(kDlgTitle).toStdString(),
                                PROMPT_ICON_NONE, PROMPT_BUTTONS_YES_NO) != PROMPT_ANSWER_YES) {
            return;
        }
    }
    // The commands go on the click itself: a second click or a drop finds the job running.
    SetCommandsEnabled(false);
    jobSucceeded_ = false;
    SetProgressTitle(QString());
    UpdateRequest request;
    request.packagePath = version_.localPackagePath;
    // A language list names no package.
    request.packageUrl = version_.listFlag == 0 ? version_.packageUrl : std::string();
    request.provinces.kind = PROVINCES_ASK;
    request.workFolder = TempFolder();
    jobUnit_ = host_->UnitIdentity();
    job_ = host_->StartJob(request, &packageDownload_);
    if (job_ == nullptr) {
        SetCommandsEnabled(true);
    }
}

void CTorvaneDlg::done(int result) {
    // Closing now would leave the unit half-written: only the user's Yes goes on, and the closing window then
    // gives the job its last moments (see the destructor).
    if (IsJobRunning()) {
        // The job may end while the question is open: the job's end closes the question, and the window then
        // closes as an idle window does.
        closeQuestionOpen_ = true;
        const PromptAnswer answer = prompt_->MessageBox(tr(kDlgCloseDuringJob).toStdString(),
                                                        WindowText_engine(kDlgTitle).toStdString(), PROMPT_ICON_WARNING,
                                                        PROMPT_BUTTONS_YES_NO_DEFAULT_NO);
        closeQuestionOpen_ = false;
        if (!IsJobRunning()) {
            QDialog::done(result);
            return;
        }
        if (answer != PROMPT_ANSWER_YES) {
            return;
        }
        const std::string unit = "serial \"" + ShownText_escaped(jobUnit_.serial) + "\", port \"" +
                                 ShownText_escaped(jobUnit_.port) + "\", node \"" + ShownText_escaped(jobUnit_.path) +
                                 "\"";
        if (writeClock_.isValid()) {
            // The unit is left incomplete: the log says so, and the unit's mark keeps it for the next time the
            // unit is connected where the history cannot tell.
            Log_print("TorvaneDlg", __LINE__, __FUNCTION__,
                      "the update of the unit (%s) was abandoned: the window closed while it ran; update the unit "
                      "again",
                      unit.c_str());
            std::string error;
            if (!AbandonedUpdates_set(AbandonedUpdates_path(), jobUnit_, true, &error)) {
                Log_print("TorvaneDlg", __LINE__, __FUNCTION__, "the abandoned update is not marked: %s",
                          ShownText_escaped(error).c_str());
            }
        } else {
            // Nothing was written yet (the package was being read, or the province question was open): the unit
            // is as it was.
            Log_print("TorvaneDlg", __LINE__, __FUNCTION__,
                      "the update of the unit (%s) was stopped: the window closed before the unit was written",
                      unit.c_str());
        }
        // A question the job asked is still open (the province dialog): it ends unanswered, and whatever it
        // says no longer starts a write into the unit.
        closing_ = true;
        for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
            if (dialog->isVisible()) {
                dialog->reject();
            }
        }
    }
    QDialog::done(result);
}

void CTorvaneDlg::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && IsJobRunning()) {
        event->accept();
        return;
    }
    // Shift+F10 brings the window's menu up from the keyboard, as the Menu key does, beside the control that has
    // the focus.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        const QWidget *focus = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint at = focus->mapTo(this, focus->rect().center());
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
        contextMenuEvent(&menu);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTorvaneDlg::OnSetting() {
    if (IsJobRunning() || !IsConnected() || services_.configureUnit == nullptr) {
        return;
    }
    settingsOpen_ = true;
    services_.configureUnit(this, prompt_, host_->Device(), host_->Recorder(), host_->UnitIdentity());
    settingsOpen_ = false;
    DiscoverIfDeferred();
}

void CTorvaneDlg::DiscoverIfDeferred() {
    if (discoverDeferred_) {
        discoverDeferred_ = false;
        DiscoverAndRefresh();
    }
}

void CTorvaneDlg::JobEnded(const UpdateOutcome &outcome) {
    // The job's thread has ended; the job counts as running until its message has been read. A question
    // whether to close during the job no longer holds: it goes before the job's message shows.
    if (closeQuestionOpen_) {
        prompt_->DismissMessageBox();
    }
    if (outcome.result == UPDATE_STOPPED) {
        SetCommandsEnabled(true);
    } else {
        const UpdateMessageBox box = UpdateJob_messageBox(outcome);
        std::string text = WindowText_engineGbk(outcome.message.c_str()).toStdString();
        if (box.icon == UPDATE_ICON_ERROR) {
            // Below a failure's code, one line in plain words: what it means and what to do.
            if (const char *advice = UpdateAdvice_forMessage(outcome.message.c_str())) {
                text += "\n";
                text += WindowText_engine(advice).toStdString();
            }
            progress_->SetWindowText(QString());
            SetCommandsEnabled(true);
            // The bar no longer shows a position that could be read as done while the failure is told.
            ResetProgress();
            prompt_->MessageBox(text, WindowText_engineGbk(box.caption).toStdString(), PROMPT_ICON_ERROR,
                                PROMPT_BUTTONS_OK);
        } else {
            jobSucceeded_ = true;
            // The unit is whole again: a mark of an update abandoned before goes.
            std::string error;
            if (!AbandonedUpdates_set(AbandonedUpdates_path(), jobUnit_, false, &error)) {
                Log_print("TorvaneDlg", __LINE__, __FUNCTION__, "the abandoned update's mark stays: %s",
                          ShownText_escaped(error).c_str());
            }
            SetProgressTitle(tr("done, the unit can be unplugged"));
            prompt_->MessageBox(text, WindowText_engineGbk(box.caption).toStdString(), PROMPT_ICON_INFORMATION,
                                PROMPT_BUTTONS_OK);
            if (IsConnected()) {
                SetCommandsEnabled(true);
            }
        }
    }
    WorkerThread_stop(job_, 1);  // the thread has returned
    job_ = nullptr;
    closing_ = false;
    packageDownload_ = 0;
    ShowUnits();
    step_.clear();
    writeClock_.invalidate();
    if (!jobSucceeded_) {
        SetProgressTitle(QString());
    }
    // Choosing a package needs no unit: Open is back whatever became of the unit (the job gives Update and
    // Setting back only while the unit is there).
    open_->setEnabled(true);
    if (!jobSucceeded_) {
        // A failed or abandoned job leaves no position that could be read as done.
        ResetProgress();
    }
    if (host_->Opener()->isGone()) {
        // The unit was unplugged during the job: now nobody uses its handle any more.
        KV_Hid_detach(host_->Device()->transport);
        RefreshConnectionState();
    } else if (IsConnected()) {
        // The job read the unit's information again: the title shows the date it carries now.
        SetConnectedTitle();
        ShowUnitLine();
    }
    DiscoverIfDeferred();
}

bool CTorvaneDlg::AskProvinces(ProvinceChoice *choice) {
    if (closing_) {
        return false;
    }
    if (services_.provincePrompt == nullptr) {
        provinceMode_ = 0;
        *choice = ProvinceChoice{};
        return true;
    }
    int32_t mode = provinceMode_;
    int32_t selection[kProvinceCount];
    std::copy(std::begin(provinceSelection_), std::end(provinceSelection_), std::begin(selection));
    const int32_t answer = services_.provincePrompt(this, prompt_, image_, &mode, selection);
    if (closing_ || answer != 0) {
        // Left without OK, or the window closed meanwhile: the job stops quietly.
        return false;
    }
    provinceMode_ = mode;
    std::copy(std::begin(selection), std::end(selection), std::begin(provinceSelection_));
    choice->kind = provinceMode_ != 0 ? PROVINCES_LIST : PROVINCES_NATIONAL;
    std::copy(std::begin(provinceSelection_), std::end(provinceSelection_), std::begin(choice->selection));
    return true;
}

void CTorvaneDlg::DeviceProgress(bool begin, uint32_t upper, bool hasPosition, uint32_t position, bool hasText,
                                 const QString &text) {
    if (begin) {
        progress_->SetRange(0, upper);
        progress_->SetPos(0);
        if (IsJobRunning()) {
            // The unit is written from now on: unplugging it leaves it incomplete.
            writeClock_.start();
            SetProgressTitle(tr("keep the unit connected"));
        }
    }
    if (hasPosition) {
        progress_->SetPos(position);
    }
    if (hasText) {
        // During an update the job's step leads (the general "updating" says nothing "Updated" does not), and
        // the time left follows.
        QString shown = text;
        if (IsJobRunning()) {
            if (!step_.isEmpty() && step_ != WindowText_engine(kUpdateProgressUpdating)) {
                shown = step_ + QStringLiteral(": ") + shown;
            }
            const QString left = writeClock_.isValid()
                                     ? TorvaneDlg_timeLeftText(writeClock_.elapsed(), uint32_t(progress_->pos()),
                                                               uint32_t(progress_->upper()))
                                     : QString();
            if (!left.isEmpty()) {
                shown += QStringLiteral("   ") + left;
            }
        }
        progress_->SetWindowText(shown);
    }
}

void CTorvaneDlg::OnDownloadMessage(uint32_t download, uint32_t message, uint64_t wParam, uint64_t lParam) {
    if (download != 0 && download == checkDownload_) {
        // The version file is small: only its end shows.
        if (message == UM_DOWNLOAD_DONE) {
            OnVersionCheckEnd(int32_t(wParam), uint32_t(lParam));
        }
        return;
    }
    if (download == 0 || download != packageDownload_) {
        return;  // a download the window gave up
    }
    switch (message) {
    case UM_DOWNLOAD_DONE:
        // A complete download shows its final statistics (no speed, every byte); a failed one says so on the
        // bar while the job ends; an aborted one shows nothing more.
        if (int32_t(wParam) == DOWNLOAD_OK) {
            ShowDownloadStatistics(0, downloadTotal_);
        } else if (int32_t(wParam) != DOWNLOAD_ABORTED) {
            progress_->SetWindowText(WindowText_engineGbk(kTextDownloadError));
        }
        break;
    case UM_DOWNLOAD_START:
        downloadTotal_ = uint32_t(wParam);
        progress_->SetRange(0, int64_t(downloadTotal_));
        progress_->SetPos(0);
        break;
    case UM_DOWNLOAD_SPEED:
        ShowDownloadStatistics(wParam, uint32_t(lParam));
        break;
    default:  // UM_DOWNLOAD_PERCENT: the statistics carry the percentage
        break;
    }
}

void CTorvaneDlg::ShowDownloadStatistics(uint64_t speed, uint32_t received) {
    progress_->SetPos(received);
    const WindowProgressWords words;
    char text[512];
    ProgressText_download(text, sizeof text, speed, received, downloadTotal_, words.words());
    progress_->SetWindowText(QString::fromUtf8(text));
}

void CTorvaneDlg::contextMenuEvent(QContextMenuEvent *event) {
    // The version label, which does nothing when chosen, and the about box.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("versionMenu"));
    menu.addAction(QString::fromStdString(AppIdentity_versionLabel()));
    // The about box, which outside senders reach through the service commands, for the desktop user too.
    QAction *about = menu.addAction(tr("About"));
    about->setObjectName(QStringLiteral("actionAbout"));
    connect(about, &QAction::triggered, this, &CTorvaneDlg::ShowAbout);
    // The jobs recorded on units, for the shop's record.
    QAction *history = menu.addAction(CHistoryDialog::tr(kHistoryCaption));
    history->setObjectName(QStringLiteral("actionHistory"));
    connect(history, &QAction::triggered, this, &CTorvaneDlg::ShowHistory);
    menu.exec(event->globalPos());
}

void CTorvaneDlg::Activate() {
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

void CTorvaneDlg::OnServiceCommand(ServiceCommandKind kind, uint32_t id) {
    if (kind == SERVICE_SYSTEM_COMMAND && (id & ~0xFu) == SERVICE_ID_ABOUT_FIRST) {
        ShowAbout();
    } else if (id == SERVICE_ID_DEVICE_INFO_FILE) {
        RunServiceFile(false);
    } else if (kind == SERVICE_SYSTEM_COMMAND && id == SERVICE_ID_SERVER_DATA_FILE) {
        RunServiceFile(true);
    }
}

void CTorvaneDlg::ShowHistory() {
    std::vector<HistoryJob> jobs;
    std::string problem;
    const std::string path = JobHistory_path();
    if (path.empty() || !HistoryDialog_read(path, &jobs, &problem)) {
        const QString why = path.empty() ? tr("no history is kept")
                                         : QString::fromStdString(ShownText_escaped(problem));
        prompt_->MessageBox(tr("The history cannot be read: %1").arg(why).toStdString(), "", PROMPT_ICON_ERROR,
                            PROMPT_BUTTONS_OK);
        return;
    }
    CHistoryDialog dialog(this, prompt_, std::move(jobs));
    dialog.exec();
}

void CTorvaneDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CTorvaneDlg::RunServiceFile(bool serverData) {
    if (IsJobRunning()) {
        // One device operation at a time: the update job has the unit.
        Log_print("TorvaneDlg", __LINE__, __FUNCTION__, "service command %s refused while an update runs",
                  serverData ? "server data file" : "device information file");
        return;
    }
    auto show = [this](const ServiceOutcome &outcome) {
        prompt_->MessageBox(WindowText_engineGbk(outcome.text).toStdString(),
                            outcome.caption != nullptr ? WindowText_engineGbk(outcome.caption).toStdString() : "",
                            outcome.errorIcon ? PROMPT_ICON_ERROR : PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
    };
    const ServiceOutcome ready = IsConnected() ? ServiceCommand_check(host_->Device()) : ServiceCommand_check(nullptr);
    if (ready.kind != SERVICE_READY) {
        show(ready);
        return;
    }
    const std::string path = prompt_->SaveFile(PromptFileRequest{
        tr(serverData ? kDlgServerFilter : kDlgInfoFilter).toStdString(), kDlgDefaultExtension, PackageFolder()});
    if (path.empty()) {
        return;
    }
    const JobUnit unit = host_->UnitIdentity();
    JobRecordRun run;
    JobRecord_begin(host_->Recorder(), serverData ? kJobDumpServer : kJobWriteInfo, unit, host_->Device(), nullptr,
                    nullptr, &run);
    const ServiceOutcome outcome = serverData ? ServiceCommand_dumpServer(host_->Device(), path.c_str())
                                              : ServiceCommand_writeInfo(host_->Device(), path.c_str(), unit.serial);
    JobRecord_end(host_->Recorder(), &run, host_->Device(),
                  outcome.kind == SERVICE_WRITTEN ? kHistorySucceeded : kHistoryFailed, 0, GbkText_shown(outcome.text),
                  nullptr);
    show(outcome);
}

void CTorvaneDlg::SetStatusLine(const char *text) {
    SetStatusText(WindowText_engineGbk(text));
}

void CTorvaneDlg::StartVersionCheck(const std::string &versionUrl) {
    if (versionUrl.empty()) {
        return;
    }
    VersionFetch fetch;
    fetch.downloader = host_->CheckDownloader();
    // The check before ends first: its sink goes with it, and its end is told from this one's.
    fetch.downloader->Stop();
    DownloadTag *sink = host_->NewCheckSink();
    checkDownload_ = sink->Download();
    fetch.owner = sink;
    fetch.tempFolder = TempFolder();
    const bool started = VersionCheck_start(&version_, fetch, this, versionUrl);
    open_->setEnabled(!started && !IsJobRunning());
}

void CTorvaneDlg::OnVersionCheckEnd(int32_t code, uint32_t detail) {
    const VersionCheckEnd end = VersionCheck_end(&version_, host_->CheckDownloader(), this, code, detail);
    open_->setEnabled(!IsJobRunning());
    if (end == VERSION_CHECK_FOUND && IsConnected()) {
        update_->setEnabled(!IsJobRunning());
    }
}

std::string CTorvaneDlg::TempFolder() const {
    return services_.tempFolder ? services_.tempFolder() : std::string();
}

void CTorvaneDlg::SetCommandsEnabled(bool enabled) {
    unitChooser_->setEnabled(enabled);
    update_->setEnabled(enabled);
    setting_->setEnabled(enabled);
    open_->setEnabled(enabled);
}

void CTorvaneDlg::SetProgressText(const QString &text) {
    step_ = text;
    progress_->SetWindowText(text);
}

void CTorvaneDlg::SetProgressStep(const QString &step) {
    step_ = step;
}

QString TorvaneDlg_timeLeftText(int64_t elapsedMs, uint32_t position, uint32_t upper) {
    if (position == 0 || position >= upper || elapsedMs < 1000) {
        return QString();
    }
    const int64_t left = elapsedMs * int64_t(upper - position) / int64_t(position) / 1000;
    const QString shown = left >= 60
                              ? QCoreApplication::translate("CTorvaneDlg", "%1 min %2 s").arg(left / 60).arg(left % 60)
                              : QCoreApplication::translate("CTorvaneDlg", "%1 s").arg(left);
    return QCoreApplication::translate("CTorvaneDlg", "about %1 left").arg(shown);
}

void CTorvaneDlg::SetProgressTitle(const QString &advice) {
    const QString title = tr(kDlgGroupProgress);
    groupProgress_->setTitle(advice.isEmpty() ? title : title + QStringLiteral(" \u2013 ") + advice);
}

void CTorvaneDlg::SetProgressRange(uint32_t lower, uint32_t upper) {
    progress_->SetRange(lower, upper);
}

void CTorvaneDlg::SetProgressPosition(uint32_t position) {
    progress_->SetPos(position);
}
