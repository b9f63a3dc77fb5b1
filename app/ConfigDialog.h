// The settings dialog: shows and edits the unit's radar bands, time zone, screen start hours, clock, speed
// and frequency display settings and its network settings, on copies of the settings record and the
// extended block that the configure command hands in. OK stores into the copies, Cancel stores nothing.
// Which controls appear follows the record's form and what it says the unit supports (SettingsEdit).
// Controls are placed in dialog units of the dialog's font; GUI thread only.
#pragma once

#include "common_k27/UnitRecords.h"
#include "job/Prompt.h"
#include "settings/SettingsEdit.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Results of the dialog, as RunConfigDialog returns them.
inline constexpr int kConfigDialogOk = 1;
inline constexpr int kConfigDialogCancel = 2;

// Control ids of the dialog; each control's object name is "ctl" followed by its id ("ctl1055"), band
// check box i is "ctl" followed by 100 + i.
enum ConfigControl : int {
    IDC_BAND_TEMPLATE_1 = 1013,  // hidden; places the first band column
    IDC_BAND_TEMPLATE_2 = 1014,  // hidden; places the second band column
    IDC_ZONE_LABEL = 1026,
    IDC_ZONE_LIST = 1055,
    IDC_DAY_LABEL = 1027,
    IDC_DAY_EDIT = 1028,
    IDC_NIGHT_LABEL = 1029,
    IDC_NIGHT_EDIT = 1030,
    IDC_TWELVE_HOUR = 1033,
    IDC_FREQUENCY_DISPLAY = 1034,
    IDC_MILES = 1035,
    IDC_COMPANY_LABEL = 1046,
    IDC_COMPANY_LIST = 1043,
    IDC_APN_LABEL = 1053,
    IDC_APN_EDIT = 1054,
    IDC_USER_LABEL = 1050,
    IDC_USER_EDIT = 1051,
    IDC_PASSWORD_LABEL = 1049,
    IDC_PASSWORD_EDIT = 1052,
    IDC_SERVER_LABEL = 1047,
    IDC_SERVER_EDIT = 1044,
    IDC_PORT_LABEL = 1048,
    IDC_PORT_EDIT = 1045,
    IDC_FIRST_BAND = 100,
};

// Pixels between the bottom of a band check box and the top of the next one in its column.
inline constexpr int kBandGapPixels = 15;

class CConfigDialog : public QDialog {
    Q_OBJECT

public:
    // parent: owner window (may be null). prompt: answers the dialog's message boxes; must outlive it.
    CConfigDialog(QWidget *parent, Prompt *prompt);

    // Stores the inputs (the copies stay the caller's and must outlive the dialog) and builds the
    // controls: caption, network group, band check boxes, the other controls by form. False (nothing
    // built) when record is null or form is outside 1..5.
    bool Setup(const char *captionStart, uint32_t bootVersion, int32_t form, const char *clientName,
               ExtendedBlock *extended, const MainSettingBlock *mainSetting, SettingsRecord *record);

    // The control with the given id, or null.
    QWidget *Control(int id) const;

    // The client name handed in (GBK; kept, not shown).
    const std::string &ClientName() const { return clientName_; }

public slots:
    // OK: checks and stores the settings into the copies and closes with kConfigDialogOk; a failed check
    // shows its message and keeps the dialog open with nothing stored.
    void accept() override;
    // Cancel or closing the window: closes with kConfigDialogCancel; nothing stored.
    void reject() override;

private slots:
    void OnCompanyChanged(int row);

private:
    void CreateControls();
    void FillNetworkGroup();
    void CreateBandCheckBoxes();
    void ShowByForm();
    // Tab order: bands, display settings, network, OK, Cancel.
    void SetTabOrder();
    // Pixels of a rectangle given in dialog units of the dialog's font.
    QRect DialogRect(int x, int y, int width, int height) const;
    // The hour typed into edit, 0..23, into *hour (true, nothing taken, when edit is not shown); otherwise it is
    // asked for again and false returned.
    bool TakeHour(QLineEdit *edit, bool shown, int32_t *hour);
    // The typed time zone, -12..13; otherwise it is asked for again and false returned.
    bool TakeZone(int32_t *zone);

    Prompt *prompt_;
    SettingsEdit edit_{};
    SettingsRecord *record_ = nullptr;
    ExtendedBlock *extended_ = nullptr;
    std::string clientName_;
    uint32_t bootVersion_ = 0;
    std::vector<QCheckBox *> bandChecks_;
    QCheckBox *template1_ = nullptr;
    QCheckBox *template2_ = nullptr;
    QLabel *zoneLabel_ = nullptr;
    QComboBox *zoneList_ = nullptr;
    QLabel *dayLabel_ = nullptr;
    QLineEdit *dayEdit_ = nullptr;
    QLabel *nightLabel_ = nullptr;
    QLineEdit *nightEdit_ = nullptr;
    QCheckBox *twelveHour_ = nullptr;
    QCheckBox *frequency_ = nullptr;
    QCheckBox *miles_ = nullptr;
    QComboBox *companyList_ = nullptr;
    QLineEdit *networkEdits_[kNetworkFieldCount] = {};
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
};

// Runs the settings dialog modally on the copies: stores the inputs, takes board name and program version
// from mainSetting for the caption, and returns kConfigDialogOk (the copies hold the new settings) or
// kConfigDialogCancel (untouched). With no record it returns kConfigDialogCancel without showing anything.
int RunConfigDialog(const char *captionStart, uint32_t bootVersion, int32_t form, const char *clientName,
                    ExtendedBlock *extended, CConfigDialog *dialog, const MainSettingBlock *mainSetting,
                    SettingsRecord *record);
