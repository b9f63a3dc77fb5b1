// The main window CTorvaneDlg: whether a unit is connected and which gps data it carries, the package line
// (Open, dropped files, the version check's messages), the progress bar, and the Setting, Update and Close
// buttons. It owns the unit device and the version checks' downloader through its host record
// (TorvaneDlgHost), which also stands for it towards the update job and the downloads' threads: those reach
// the window only through the host and the narrow JobWindow interface, and every widget is touched on the
// window's own thread. Whether a job runs is known in one place, IsJobRunning.
#pragma once

#include "app/SingleInstance.h"
#include "app/TorvaneDlgHost.h"
#include "common_k27/DeviceEnumeration.h"
#include "common_k27/HidPort.h"
#include "common_k27/RemovableStorage.h"
#include "common_k27/ReportTrace.h"
#include "job/Prompt.h"
#include "online/VersionCheck.h"
#include "package/PackageDatabase.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTextProgressCtrl;
class HttpSession;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QMimeData;
class QSocketNotifier;
class QTimer;
struct UnitDevice;
struct WorkerThread;

// The province question and, on Yes, the province dialog (GUI thread): 0 = go on with *provinceMode and
// selection set, 1 = the dialog ended without OK.
using ProvincePromptFunction = int32_t (*)(QWidget *owner, Prompt *prompt, const QPixmap &map, int32_t *provinceMode,
                                           int32_t selection[kProvinceCount]);
// What the Setting button runs (GUI thread).
using ConfigureUnitFunction = void (*)(QWidget *owner, Prompt *prompt, UnitDevice *device, JobRecorder *recorder,
                                       const JobUnit &unit);

// Where a unit is plugged in, for the user to tell units apart.
struct UnitPlace {
    std::string port;    // the USB port chain ("1-2.3"), "virtual" for a virtual unit; "" when unknown
    std::string serial;  // the USB serial number; "" when the unit has none
    std::string node;    // the hidraw node, or the virtual unit's image file
};

// Everything the window uses of the platform, so that tests can give it doubles.
struct TorvaneDlgServices {
    Prompt *prompt = nullptr;  // every message box and file dialog; null: Qt's own, owned by the window
    std::shared_ptr<HidPortOpener> portOpener;                    // opens the unit's device paths
    std::function<std::unique_ptr<HidDeviceSource>()> hidSource;  // the HID interfaces present now
    std::function<UnitPlace(const std::string &path)>
        unitPlace;                              // where the unit of a device path text is; may be null
    std::shared_ptr<RemovableStorage> storage;  // the volumes the disk-mode scan walks
    // Starts the device monitor that reports to handler (KV_Usb_registerNotifications).
    std::function<bool(DeviceEventHandler handler, std::unique_ptr<DeviceMonitor> *monitor)> registerNotifications;
    std::function<std::unique_ptr<HttpSession>()> httpSession;  // the downloader's network client (required)
    std::function<std::string()> versionUrl;                    // ChooseVersionUrl for the build brand
    std::function<std::string()> tempFolder;                    // "/"-separated, with its trailing "/"
    ProvincePromptFunction provincePrompt = nullptr;            // null: every province question is answered No
    ConfigureUnitFunction configureUnit = nullptr;              // null: the Setting button does nothing
    uint32_t discoveryDelayMs = 2000;                           // from a disk-mode switch at start-up to the HID search
    // Makes the recorder of the unit's reports once the window starts (TORVANE_TRACE); empty or null: no trace.
    std::function<std::shared_ptr<ReportRecorder>()> traceRecorder;
};

// The Linux services (udev discovery and monitor, the virtual unit of TORVANE_VIRTUAL_UNIT, sysfs storage,
// curl, the version URL of the build brand, the tool's temporary folder, the trace file TORVANE_TRACE names),
// the province prompt and the configure command of the Setting button; prompt as given.
TorvaneDlgServices TorvaneDlg_platformServices(Prompt *prompt);
// Port, serial and node of the HID interface with device path text path among the virtual units of virtualImage
// and the hidraw nodes present now; all empty when it is not there.
UnitPlace TorvaneDlg_unitPlace(const std::string &path, const std::string &virtualImage);

// Fixed texts of the window, the source texts of its translations (context "CTorvaneDlg"); the title and the
// "No hardware" box are the engine's texts (app/ui/WindowText.h).
inline constexpr const char *kDlgTitle = PROMPT_DEFAULT_CAPTION;
inline constexpr char kDlgNoHardware[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "   No hardware connected!");
inline constexpr char kDlgConnecting[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "   GPS Connecting...");
inline constexpr char kDlgConnected[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "   GPS Connected");
inline constexpr char kDlgVersionPrefix[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "   V:");
inline constexpr char kDlgGroupFile[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Update the File");
inline constexpr char kDlgGroupProgress[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Progress");
inline constexpr char kDlgOpen[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Open");
inline constexpr char kDlgSetting[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Setting");
inline constexpr char kDlgUpdate[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Update");
inline constexpr char kDlgClose[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Close");
inline constexpr char kDlgAlreadyNewest[] = QT_TRANSLATE_NOOP("CTorvaneDlg",
                                                              "Already the newest version,Updated or Not?");
// Asked when the window is to close while an update job writes the unit.
inline constexpr char kDlgCloseDuringJob[] = QT_TRANSLATE_NOOP(
    "CTorvaneDlg",
    "The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated again. "
    "Close anyway?");
// The unit line's warning that the unit's last update did not end well: from the history (its start, local time),
// or from the window's own mark when the history cannot say.
inline constexpr char kDlgLastUpdateInterrupted[] = QT_TRANSLATE_NOOP("CTorvaneDlg",
                                                                      "Last update not finished (%1): update it again");
inline constexpr char kDlgLastUpdateFailed[] = QT_TRANSLATE_NOOP("CTorvaneDlg",
                                                                 "Last update failed (%1): update it again");
inline constexpr char kDlgLastUpdateDifferent[] = QT_TRANSLATE_NOOP(
    "CTorvaneDlg", "Last update did not read back the same (%1): update it again");
inline constexpr char kDlgLastUpdateAbandoned[] = QT_TRANSLATE_NOOP("CTorvaneDlg",
                                                                    "Last update not finished: update it again");
inline constexpr char kDlgCreateFailed[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "Error");
inline constexpr char kDlgOpenFilter[] = QT_TRANSLATE_NOOP("CTorvaneDlg",
                                                           "Update File(*.dkv)|*.dkv|All File(*.*)|*.*||");
inline constexpr char kDlgInfoFilter[] = QT_TRANSLATE_NOOP("CTorvaneDlg", "txt File(*.txt)|*.txt|All File(*.*)|*.*||");
inline constexpr char kDlgServerFilter[] = QT_TRANSLATE_NOOP("CTorvaneDlg",
                                                             "bin File(*.bin)|*.bin|All File(*.*)|*.*||");
inline constexpr char kDlgDefaultExtension[] = "file";

// The time a device write still takes, told on the progress bar: "about 1 min 5 s left" from the time since the
// write began (elapsedMs) and the position reached of upper; "" while nothing is written yet or less than a second
// has passed (no sound estimate).
QString TorvaneDlg_timeLeftText(int64_t elapsedMs, uint32_t position, uint32_t upper);

class CTorvaneDlg : public QDialog, private VersionStatus, private JobWindow {
    Q_OBJECT
public:
    // Builds the controls of the window; services are copied. Nothing touches a device before OnInitDialog.
    explicit CTorvaneDlg(const TorvaneDlgServices &services, QWidget *parent = nullptr);
    // Closing, a running job given at most 5000 ms (then left to end on its own, cut off from the unit and its
    // download: it keeps the unit device and its downloader alive through the host and no longer reaches the
    // window), a running version check stopped and its folder removed, the timer queue stopped, the unit
    // device released, the logger shut down.
    ~CTorvaneDlg() override;

    // Start-up of the window: "start" logged, the device monitor, the timer queue, the unit device, the
    // controls' start-up state, then the disk-mode switch (HID search 2000 ms later) or the HID search at once
    // and RefreshConnectionState. False when the unit device could not be created: the "Error" box was shown
    // and the window is to be closed.
    bool OnInitDialog();

    // Title, buttons and the version check's start from the connection state. A unit another program drives
    // is named in the title with that refusal, and the HID search is tried again every second until the
    // unit is connected, gone, or refused for another reason.
    void RefreshConnectionState();
    // A device-change notification.
    void OnDeviceChange(const DeviceEvent &event);
    // A service command of an outside sender (about box, device information file, server data file).
    void OnServiceCommand(ServiceCommandKind kind, uint32_t id);
    // Shows the window normally, raises and activates it (a second start of the tool asked for it).
    void Activate();
    // Chooses the package at path (relative to the working folder, or absolute) as Open does, when the window
    // takes it (PackageRefusal): a version file still coming in is abandoned. Returns "" when it was chosen;
    // otherwise the reason in the window's language, which the window has also logged and shown in a box.
    QString ChoosePackage(const QString &path);

    // "Connected": the unit device has an open HID handle of a unit that was not unplugged.
    bool IsConnected() const;
    // True from the Update button's click until the job has ended.
    bool IsJobRunning() const { return job_ != nullptr; }
    // The unit device (owned by the host); read it only while no job runs.
    UnitDevice *Device() const;
    // The province choice kept for the next update.
    int32_t ProvinceMode() const { return provinceMode_; }

    // Ends the dialog. While a job runs the user is asked first (No, the default, keeps the window).
    void done(int result) override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Esc does nothing while a job runs; Shift+F10 opens the window's menu.
    void keyPressEvent(QKeyEvent *event) override;
    // Dragged files are taken only as a copy (or a link), and only a package the window takes.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void OnOpen();
    void OnUpdate();
    void OnSetting();
    // The path of the package a drag carries when the window takes it (PackageRefusal), else "".
    QString DroppedPackage(const QMimeData *data) const;
    // Why the window does not take the file at path as its package, in the window's language; "" when it does: no
    // job runs, and path has at most 1023 bytes and names an existing plain file (or a link to one) whose name
    // ends in ".dkv" in any case.
    QString PackageRefusal(const QString &path) const;
    // The package of the next update is path (absolute): the status line shows it, Update goes on when a unit is
    // connected, and its folder is remembered for the file dialogs of this and later runs.
    void TakePackage(const std::string &path);
    // Accepts a drag or drop the window takes as a copy, or as a link when no copy is offered.
    bool AcceptAsCopy(QDropEvent *event) const;
    void SetTitle(const char *suffix);
    // "Update Tool" + "   GPS Connected" + "   V:" + the unit's gps data date (nothing for an absent date).
    void SetConnectedTitle();
    // The task runner's delayed HID search after a disk-mode switch (a task runner thread; data: the window).
    static void OnDiscoveryTimer(void *data);
    void SetStatusText(const QString &text);
    // The progress group's title: "Progress", with what the user is to do with the unit while or after an update.
    void SetProgressTitle(const QString &advice);
    // The units connected now in the chooser (shown only for two or more), the one worked on selected.
    void ShowUnits();
    // The unit worked on in the window's body: board, serial or port, and the date of its gps data.
    void ShowUnitLine();
    // Under the unit line, when the connected unit's last update did not end well, a warning that it must be
    // updated again: what the history says of its last job, or the window's mark when the history cannot say.
    void ShowUnfinishedUpdate();
    // How the user tells a unit apart: its port and serial, or its node when neither is known.
    QString UnitLabel(const std::string &path) const;
    // The user chose the unit at index of the chooser: the window connects it and stays on it.
    void OnUnitChosen(int index);
    // The chosen package's path on the status line, elided in the middle so its file name stays in view; the
    // whole path is the line's tooltip. Control characters in it are shown written out (ShownText_escaped).
    void SetStatusPath(const std::string &path);
    // The folder of the package chosen last, where the file dialogs start: in this run, else the one remembered
    // from an earlier run (PackageMemory_folder); "" when neither is known.
    std::string PackageFolder() const;
    // After a failed or abandoned job: the bar at 0 with its text cleared, as at start-up.
    void ResetProgress();
    // The HID search, then RefreshConnectionState; put off until the job or the settings dialog ends while
    // one of them uses the unit device.
    void DiscoverAndRefresh();
    // The HID search put off by DiscoverAndRefresh, when there is one.
    void DiscoverIfDeferred();
    void ShowDownloadStatistics(uint64_t speed, uint32_t received);
    void ShowAbout();
    // The right-click menu's "History": the jobs recorded on units, with their export as CSV.
    void ShowHistory();
    void RunServiceFile(bool serverData);

    // The version check's start, with a new sink for its download (after the check before was stopped); Open
    // goes off while the check's download runs.
    void StartVersionCheck(const std::string &versionUrl);
    // The end of the check's download: Open back, Update when the check found a package and a unit is there.
    // Open and Update stay disabled while a job runs.
    void OnVersionCheckEnd(int32_t code, uint32_t detail);
    // VersionStatus (GUI thread).
    void SetStatusLine(const char *text) override;
    // The user's private temporary folder ("/"-separated, with its trailing "/"), "" when there is none.
    std::string TempFolder() const;

    // Enables (true) or disables (false) Open, Update and Setting together.
    void SetCommandsEnabled(bool enabled);

    // JobWindow (GUI thread): what the update job and the downloads may ask of the window.
    void SetProgressText(const QString &text) override;
    void SetProgressStep(const QString &step) override;
    void SetProgressRange(uint32_t lower, uint32_t upper) override;
    void SetProgressPosition(uint32_t position) override;
    void DeviceProgress(bool begin, uint32_t upper, bool hasPosition, uint32_t position, bool hasText,
                        const QString &text) override;
    bool AskProvinces(ProvinceChoice *choice) override;
    // The job's one message box (none for a job stopped at the province question), the commands given back
    // (after a success only while the unit is connected), the job forgotten.
    void JobEnded(const UpdateOutcome &outcome) override;
    // Messages of the running check and of the job's package download; those of a download the window gave
    // up (a check that was replaced or stopped) are dropped.
    void OnDownloadMessage(uint32_t download, uint32_t message, uint64_t wParam, uint64_t lParam) override;

    TorvaneDlgServices services_;
    std::unique_ptr<Prompt> ownPrompt_;
    Prompt *prompt_;
    QPixmap image_;                         // the province map lent to the province dialog
    std::shared_ptr<TorvaneDlgHost> host_;  // device, downloader; shared with a running job
    WorkerThread *job_ = nullptr;           // the update job's thread while a job runs
    uint32_t checkDownload_ = 0;            // identity of the version check's download
    uint32_t packageDownload_ = 0;          // identity of the running job's package download
    VersionState version_;
    int32_t provinceMode_ = 0;
    int32_t provinceSelection_[kProvinceCount] = {};
    uint32_t downloadTotal_ = 0;
    bool discoverDeferred_ = false;   // a unit arrived while a job ran or the settings dialog was open
    bool settingsOpen_ = false;       // the Setting button's command (its dialog) is running
    bool closing_ = false;            // closing was confirmed while a job ran: the job gets no more answers
    bool closeQuestionOpen_ = false;  // the question whether to close during the job is open
    QString step_;                    // the update job's step now, shown in front of the device progress
    QElapsedTimer writeClock_;        // since the device progress of the running job began
    bool jobSucceeded_ = false;       // the job that ended said "Update Successfully!"
    JobUnit jobUnit_;                 // the unit the running job (or the last one) updates
    bool timerStarted_ = false;
    std::vector<std::string> units_;  // device path texts of the units found by the last HID search, in its order
    std::string unitPath_;            // the unit the window works on; it changes only when the user chooses
                                      // another one or this one is unplugged
    std::string inUseText_;           // the last HID search's refusal of a unit another program drives
    QTimer *inUseRetry_ = nullptr;    // the next HID search while inUseText_ is set
    std::unique_ptr<DeviceMonitor> monitor_;
    QSocketNotifier *monitorNotifier_ = nullptr;

    QLabel *banner_;
    QLabel *unitLine_;
    QRect unitRow_;  // where the unit line stands alone; with the warning under it, each takes half
    QLabel *unfinishedLine_;
    QComboBox *unitChooser_;
    QGroupBox *groupFile_;
    QLabel *statusLine_;
    QPushButton *open_;
    QGroupBox *groupProgress_;
    CTextProgressCtrl *progress_;
    QPushButton *setting_;
    QPushButton *update_;
    QPushButton *close_;
};
