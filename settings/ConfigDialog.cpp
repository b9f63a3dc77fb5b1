/*
 * A modal Qt dialog that edits a unit's settings record through a SettingsEdit. Setup opens the
 * edit, sets the caption and scales the dialog for the screen, then builds and fills the controls
 * in an order each step depends on: controls placed by dialog units, the network group, band check
 * boxes laid out from two hidden templates, visibility by form, and the tab order. accept reads
 * every control into a copy of the edit and stores it; the dialog closes with kConfigDialogOk only
 * when the store reports NETWORK_STORED, otherwise it shows a message and stays open.
 * RunConfigDialog wraps Setup and exec and maps every result to OK or Cancel.
 */
#include "settings/ConfigDialog.h"

#include "TorvaneConfig.h"
#include "ui/DialogUnits.h"
#include "base/GbkText.h"
#include "settings/CarrierTable.h"
#include "ui/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>

#include <cstdio>

namespace {

// Where each control sits, in dialog units (x, y, width, height) of the dialog's font.
struct ControlPlace {
    int id;
    int x, y, width, height;
};

// The dialog's designed size in dialog units; CreateBandCheckBoxes may only make it taller.
constexpr int kDialogWidth = 420;
constexpr int kDialogHeight = 252;
constexpr int kBandBottomMargin = 10;

// Ids 1 and 2 are the OK and Cancel buttons. The heights 120 and 150 of the zone and company lists
// are the open lists' heights.
constexpr ControlPlace kPlaces[] = {
    {IDC_BAND_TEMPLATE_1, 12, 12, 122, 10},
    {IDC_BAND_TEMPLATE_2, 140, 12, 122, 10},
    {IDC_ZONE_LABEL, 272, 14, 66, 8},
    {IDC_ZONE_LIST, 340, 12, 66, 120},
    {IDC_DAY_LABEL, 272, 32, 136, 8},
    {IDC_DAY_EDIT, 272, 42, 44, 12},
    {IDC_NIGHT_LABEL, 272, 60, 136, 8},
    {IDC_NIGHT_EDIT, 272, 70, 44, 12},
    {IDC_TWELVE_HOUR, 272, 90, 136, 10},
    {IDC_FREQUENCY_DISPLAY, 272, 103, 136, 10},
    {IDC_MILES, 272, 116, 136, 10},
    {IDC_COMPANY_LABEL, 272, 136, 36, 8},
    {IDC_COMPANY_LIST, 310, 134, 96, 150},
    {IDC_APN_LABEL, 272, 152, 36, 8},
    {IDC_APN_EDIT, 310, 150, 96, 12},
    {IDC_USER_LABEL, 272, 168, 36, 8},
    {IDC_USER_EDIT, 310, 166, 96, 12},
    {IDC_PASSWORD_LABEL, 272, 184, 36, 8},
    {IDC_PASSWORD_EDIT, 310, 182, 96, 12},
    {IDC_SERVER_LABEL, 272, 200, 36, 8},
    {IDC_SERVER_EDIT, 310, 198, 96, 12},
    {IDC_PORT_LABEL, 272, 216, 36, 8},
    {IDC_PORT_EDIT, 310, 214, 96, 12},
    {1, 296, 232, 50, 14},
    {2, 356, 232, 50, 14},
};

// Linear search; an id missing from the table falls back to the first entry's place rather than
// failing.
const ControlPlace &placeOf(int id) {
    for (const ControlPlace &place : kPlaces) {
        if (place.id == id) {
            return place;
        }
    }
    return kPlaces[0];
}

// Every placed control is named "ctl<id>", which is how Control finds a widget by its id; band
// boxes use IDC_FIRST_BAND plus their index.
QString controlName(int id) { return QStringLiteral("ctl%1").arg(id); }

// Label and edit ids of the network fields, indexed by NetworkField.
constexpr int kNetworkLabelIds[kNetworkFieldCount] = {IDC_APN_LABEL, IDC_USER_LABEL, IDC_PASSWORD_LABEL,
                                                      IDC_SERVER_LABEL, IDC_PORT_LABEL};
constexpr int kNetworkEditIds[kNetworkFieldCount] = {IDC_APN_EDIT, IDC_USER_EDIT, IDC_PASSWORD_EDIT,
                                                     IDC_SERVER_EDIT, IDC_PORT_EDIT};
constexpr const char *kNetworkLabels[kNetworkFieldCount] = {"APN", "User", "Psw", "Server", "Port"};

// The message an edit exchanged as a number gives when its text is not one.
constexpr char kEnterInteger[] = "Please enter an integer.";
constexpr char kEnterZone[] = "Please enter a GPS zone from -12 to 13.";

}  // namespace

// Nothing is built here; Setup creates all controls once the record is known.
CConfigDialog::CConfigDialog(QWidget *parent, Prompt *prompt) : QDialog(parent), m_prompt(prompt) {
    setModal(true);
}

QRect CConfigDialog::DialogRect(int x, int y, int width, int height) const {
    return DialogUnits_rect(DialogUnits_ofFont(font()), x, y, width, height);
}

// Null when no child has that name, so only ids that CreateControls places can be looked up.
QWidget *CConfigDialog::Control(int id) const { return findChild<QWidget *>(controlName(id)); }

void CConfigDialog::CreateControls() {
    auto place = [this](QWidget *widget, int id) {
        const ControlPlace &p = placeOf(id);
        widget->setObjectName(controlName(id));
        // Drop-down lists are placed by their closed height; the height in the table is the open list's.
        const bool list = qobject_cast<QComboBox *>(widget) != nullptr;
        // A combo box is 12 dialog units high when closed, whatever the table gives as its open
        // height.
        QRect rect = DialogRect(p.x, p.y, p.width, list ? 12 : p.height);
        widget->setGeometry(rect);
    };
    m_template1 = new QCheckBox(QStringLiteral("X频段"), this);
    place(m_template1, IDC_BAND_TEMPLATE_1);
    m_template2 = new QCheckBox(QStringLiteral("K1"), this);
    place(m_template2, IDC_BAND_TEMPLATE_2);

    m_zoneLabel = new QLabel(this);
    place(m_zoneLabel, IDC_ZONE_LABEL);
    m_zoneList = new QComboBox(this);
    m_zoneList->setEditable(true);
    // What the user types is the zone: no completion to another item ("-1" would become "-12").
    m_zoneList->setCompleter(nullptr);
    // One item per zone from the lowest to the highest, in rising order.
    for (int zone = kTimeZoneLowest; zone <= kTimeZoneHighest; ++zone) {
        m_zoneList->addItem(QString::number(zone));
    }
    place(m_zoneList, IDC_ZONE_LIST);

    // The pattern accepts "" and "-" while typing, so incomplete numbers still reach accept, where
    // toInt rejects them. One validator, parented to the dialog, serves both hour edits.
    const auto integerOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,9}")), this);
    m_dayLabel = new QLabel(this);
    place(m_dayLabel, IDC_DAY_LABEL);
    m_dayEdit = new QLineEdit(this);
    m_dayEdit->setValidator(integerOnly);
    place(m_dayEdit, IDC_DAY_EDIT);
    m_nightLabel = new QLabel(this);
    place(m_nightLabel, IDC_NIGHT_LABEL);
    m_nightEdit = new QLineEdit(this);
    m_nightEdit->setValidator(integerOnly);
    place(m_nightEdit, IDC_NIGHT_EDIT);

    m_twelveHour = new QCheckBox(this);
    place(m_twelveHour, IDC_TWELVE_HOUR);
    m_frequency = new QCheckBox(this);
    place(m_frequency, IDC_FREQUENCY_DISPLAY);
    m_miles = new QCheckBox(this);
    place(m_miles, IDC_MILES);

    auto companyLabel = new QLabel(QStringLiteral("Company"), this);
    place(companyLabel, IDC_COMPANY_LABEL);
    m_companyList = new QComboBox(this);
    place(m_companyList, IDC_COMPANY_LIST);
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        auto label = new QLabel(QString::fromLatin1(kNetworkLabels[field]), this);
        place(label, kNetworkLabelIds[field]);
        m_networkEdits[field] = new QLineEdit(this);
        place(m_networkEdits[field], kNetworkEditIds[field]);
    }
    m_networkEdits[NETWORK_PASSWORD]->setEchoMode(QLineEdit::Password);
    // Digits only, of any length and possibly empty.
    m_networkEdits[NETWORK_PORT]->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));

    m_ok = new QPushButton(this);
    place(m_ok, 1);
    // As the default button, OK is pressed by Enter.
    m_ok->setDefault(true);
    m_cancel = new QPushButton(this);
    place(m_cancel, 2);
    // Connected to the dialog's own accept and reject, so OK always runs the validation in accept.
    connect(m_ok, &QPushButton::clicked, this, &CConfigDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CConfigDialog::reject);
}

void CConfigDialog::FillNetworkGroup() {
    // Rows are inserted in table order, so a combo index is the carrier row OnCompanyChanged
    // expects.
    for (int32_t row = 0; row < kCarrierRowCount; ++row) {
        m_companyList->insertItem(row, QtText_shown(CarrierTable[row].name));
    }
    if (m_edit.networkShown) {
        // The change signal is connected only at the end, so OnCompanyChanged is called directly
        // to fill APN, user and password; server and port do not depend on the carrier and are set
        // from the edit.
        m_companyList->setCurrentIndex(m_edit.carrierRow);
        OnCompanyChanged(m_edit.carrierRow);
        m_networkEdits[NETWORK_SERVER]->setText(QtText_shown(m_edit.network[NETWORK_SERVER]));
        m_networkEdits[NETWORK_PORT]->setText(QtText_shown(m_edit.network[NETWORK_PORT]));
    } else {
        for (int id : {IDC_COMPANY_LABEL, IDC_COMPANY_LIST, IDC_APN_LABEL, IDC_APN_EDIT, IDC_USER_LABEL,
                       IDC_USER_EDIT, IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT, IDC_SERVER_LABEL, IDC_SERVER_EDIT,
                       IDC_PORT_LABEL, IDC_PORT_EDIT}) {
            Control(id)->hide();
        }
    }
    connect(m_companyList, &QComboBox::currentIndexChanged, this, &CConfigDialog::OnCompanyChanged);
}

void CConfigDialog::OnCompanyChanged(int row) {
    // Qt reports -1 when the list has no current item.
    if (row < 0) {
        return;
    }
    // Selecting the carrier rewrites the edit's APN, user and password, which are then copied into
    // the line edits, enabled only for an editable row.
    SettingsEdit_selectCarrier(&m_edit, row);
    const bool editable = SettingsEdit_carrierEditable(&m_edit);
    for (int field : {NETWORK_APN, NETWORK_USER, NETWORK_PASSWORD}) {
        m_networkEdits[field]->setText(QtText_shown(m_edit.network[field]));
        m_networkEdits[field]->setEnabled(editable);
    }
}

void CConfigDialog::CreateBandCheckBoxes() {
    // The two template boxes give the position and size of each column's first box and are hidden
    // before the real boxes are made.
    const QRect columns[2] = {m_template1->geometry(), m_template2->geometry()};
    m_template1->hide();
    m_template2->hide();
    // Forms 1 and 2 list six fixed bands per column; the counted bands of forms 3..5 fill seven first.
    const int32_t secondColumnStart = m_edit.form <= 2 ? 6 : 7;
    QRect previous;
    int lowest = 0;
    for (int32_t i = 0; i < m_edit.bands.count; ++i) {
        auto box = new QCheckBox(QtText_shown(m_edit.bands.bands[i].label), this);
        box->setObjectName(controlName(IDC_FIRST_BAND + i));
        box->setFont(font());
        QRect rect;
        if (i == 0 || i == secondColumnStart) {
            rect = columns[i == 0 ? 0 : 1];
        } else {
            // Each further box sits one box height plus kBandGapPixels below the previous one,
            // with the template's height.
            rect = QRect(previous.left(), previous.top() + previous.height() + kBandGapPixels, previous.width(),
                         columns[0].height());
        }
        box->setGeometry(rect);
        box->setChecked(m_edit.bandEnabled[i]);
        box->show();
        m_bandChecks.push_back(box);
        previous = rect;
        // Tracks the bottom edge of the lowest box in either column.
        lowest = std::max(lowest, rect.top() + rect.height());
    }
    // A unit with many bands gets a taller dialog rather than check boxes below its edge.
    const QRect dialog = DialogRect(0, 0, kDialogWidth, kDialogHeight);
    const int margin = DialogRect(0, 0, 0, kBandBottomMargin).height();
    // The width stays fixed; the height is the designed height or the lowest box plus the margin,
    // whichever is greater.
    setFixedSize(dialog.width(), std::max(dialog.height(), lowest + margin));
}

void CConfigDialog::ShowByForm() {
    m_twelveHour->setChecked(m_edit.twelveHour);
    m_twelveHour->setVisible(m_edit.twelveHourShown);
    m_frequency->setChecked(m_edit.frequency);
    m_frequency->setVisible(m_edit.frequencyShown);
    m_miles->setChecked(m_edit.miles);
    m_miles->setVisible(m_edit.milesShown);
    m_zoneLabel->setVisible(m_edit.zoneShown);
    m_zoneList->setVisible(m_edit.zoneShown);
    if (m_edit.zoneShown) {
        // The zone text is set only when the zone is shown, since accept reads it only then.
        m_zoneList->setEditText(QString::asprintf("%d", m_edit.zone));
    }
    m_dayLabel->setVisible(m_edit.dayShown);
    m_dayEdit->setVisible(m_edit.dayShown);
    // The hour texts are set even when hidden; TakeHour skips hidden edits and leaves their values
    // as they were.
    m_dayEdit->setText(QString::number(m_edit.dayHour));
    m_nightLabel->setVisible(m_edit.nightShown);
    m_nightEdit->setVisible(m_edit.nightShown);
    m_nightEdit->setText(QString::number(m_edit.nightHour));
}

void CConfigDialog::SetTabOrder() {
    // Tab goes through the bands, then the display settings, then the network, then OK and Cancel.
    std::vector<QWidget *> order(m_bandChecks.begin(), m_bandChecks.end());
    for (QWidget *control : std::initializer_list<QWidget *>{m_zoneList, m_dayEdit, m_nightEdit, m_twelveHour,
                                                             m_frequency, m_miles, m_companyList}) {
        order.push_back(control);
    }
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        order.push_back(m_networkEdits[field]);
    }
    order.push_back(m_ok);
    order.push_back(m_cancel);
    for (size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

bool CConfigDialog::Setup(const char *captionStart, uint32_t bootVersion, int32_t form, const char *clientName,
                          ExtendedBlock *extended, const MainSettingBlock *mainSetting, SettingsRecord *record) {
    // When the edit cannot be opened, no control is made and RunConfigDialog returns Cancel
    // without showing the dialog.
    if (!SettingsEdit_open(&m_edit, record, extended, form, TorvaneConfig::kBuildBrand)) {
        return false;
    }
    m_record = record;
    m_extended = extended;
    m_bootVersion = bootVersion;
    m_clientName = clientName != nullptr ? clientName : "";

    char board[8] = "";
    // The board name fills a buffer of 8 bytes including its terminator.
    MainSettingBlock_boardNameText(mainSetting, board, sizeof board);
    const int32_t programVersion = int32_t(MainSettingBlock_word(mainSetting, MAIN_SETTING_PROGRAM_VERSION));
    char caption[128];
    snprintf(caption, sizeof caption, "%s              %s    Boot:%d     Program Version:%d",
             captionStart != nullptr ? captionStart : "", board, int32_t(bootVersion), programVersion);
    setWindowTitle(QtText_shown(caption));

    // On a screen too small for the dialog at its font, a smaller font shrinks it with all its controls.
    DialogUnits_place(this, font(), kDialogWidth, kDialogHeight);
    // Controls are created only after DialogUnits_place, so DialogRect converts their places with
    // the font the dialog ends up with.
    CreateControls();
    FillNetworkGroup();
    CreateBandCheckBoxes();
    ShowByForm();
    SetTabOrder();

    // Texts are set after layout; the label texts must be set before the accessible names below
    // are copied from them.
    m_ok->setText(QStringLiteral("OK"));
    m_cancel->setText(QStringLiteral("Cancel"));
    m_zoneLabel->setText(QStringLiteral("GPS zone"));
    m_dayLabel->setText(QStringLiteral("Daytime screen start time(3~10)"));
    m_nightLabel->setText(QStringLiteral("Nighttime screen start time(15~23)"));
    m_twelveHour->setText(QStringLiteral("12 hours to make"));
    m_frequency->setText(QStringLiteral("Radar Frequency display"));
    m_miles->setText(QStringLiteral("Miles Per Hour"));
    // Screen readers name each edit and list by the label beside it.
    m_zoneList->setAccessibleName(m_zoneLabel->text());
    m_dayEdit->setAccessibleName(m_dayLabel->text());
    m_nightEdit->setAccessibleName(m_nightLabel->text());
    m_companyList->setAccessibleName(QStringLiteral("Company"));
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        m_networkEdits[field]->setAccessibleName(QString::fromLatin1(kNetworkLabels[field]));
    }
    return true;
}

// A hidden edit leaves *hour untouched and passes. A text that is not a number, such as "" or "-",
// shows the message, selects the text and fails; the value's range is not checked here.
bool CConfigDialog::TakeHour(QLineEdit *edit, bool shown, int32_t *hour) {
    if (!shown) {
        return true;
    }
    bool number = false;
    const int value = edit->text().toInt(&number);
    if (!number) {
        m_prompt->MessageBox(kEnterInteger, "", PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    *hour = value;
    return true;
}

bool CConfigDialog::TakeZone(int32_t *zone) {
    bool number = false;
    // Spaces are trimmed and the text is read in base 10. Example: " -5 " gives -5, while a number
    // outside kTimeZoneLowest..kTimeZoneHighest shows the zone message.
    const int value = m_zoneList->currentText().trimmed().toInt(&number, 10);
    if (!number || value < kTimeZoneLowest || value > kTimeZoneHighest) {
        m_prompt->MessageBox(kEnterZone, "", PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        m_zoneList->setFocus();
        m_zoneList->lineEdit()->selectAll();
        return false;
    }
    *zone = value;
    return true;
}

void CConfigDialog::accept() {
    // Before Setup has succeeded there is no record to store into, so OK does nothing.
    if (m_record == nullptr) {
        return;
    }
    // Works on a copy, so a failed check or store leaves m_edit as it was while the dialog stays
    // open.
    SettingsEdit edit = m_edit;
    // The day hour is checked before the night hour; the first failure stops accept with focus on
    // that edit.
    if (!TakeHour(m_dayEdit, edit.dayShown, &edit.dayHour) || !TakeHour(m_nightEdit, edit.nightShown, &edit.nightHour)) {
        return;
    }
    if (edit.networkShown) {
        for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
            // All five fields, server and port included, are passed on as UTF-8 text.
            SettingsEdit_setNetworkUtf8(&edit, NetworkField(field), m_networkEdits[field]->text().toStdString());
        }
    }
    for (size_t i = 0; i < m_bandChecks.size(); ++i) {
        // Check box i was made for band i, so the indexes line up.
        edit.bandEnabled[i] = m_bandChecks[i]->isChecked();
    }
    edit.twelveHour = m_twelveHour->isChecked();
    edit.frequency = m_frequency->isChecked();
    edit.miles = m_miles->isChecked();
    // The zone is checked last, after all the other controls have been read into the copy.
    if (edit.zoneShown && !TakeZone(&edit.zone)) {
        return;
    }

    const int stored = SettingsEdit_store(&edit, m_record, m_extended, true);
    // Any result other than NETWORK_STORED is shown as its message, as empty text when there is
    // none, and the dialog stays open.
    if (stored != NETWORK_STORED) {
        const char *message = SettingsEdit_networkMessage(stored);
        m_prompt->MessageBox(message != nullptr ? message : "", "", PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        return;
    }
    done(kConfigDialogOk);
}

void CConfigDialog::reject() { done(kConfigDialogCancel); }

// Returns Cancel without showing anything for a null record or dialog or a failed Setup; any exec
// result other than kConfigDialogOk, such as closing the window, counts as Cancel.
int RunConfigDialog(const char *captionStart, uint32_t bootVersion, int32_t form, const char *clientName,
                    ExtendedBlock *extended, CConfigDialog *dialog, const MainSettingBlock *mainSetting,
                    SettingsRecord *record) {
    if (record == nullptr || dialog == nullptr ||
        !dialog->Setup(captionStart, bootVersion, form, clientName, extended, mainSetting, record)) {
        return kConfigDialogCancel;
    }
    return dialog->exec() == kConfigDialogOk ? kConfigDialogOk : kConfigDialogCancel;
}
