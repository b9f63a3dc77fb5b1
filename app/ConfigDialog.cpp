/*
 * Builds and runs the settings dialog on a SettingsEdit filled from the caller's record and
 * extended block. Setup opens the edit, writes the caption, picks the font, then creates every
 * control from kPlaces, fills the carrier list, adds one check box per band, shows or hides
 * controls by the edit's flags and chains the tab order. Controls are found again by the object
 * name "ctl<id>". accept works on a copy of edit_ and writes into record_ and extended_ only
 * through SettingsEdit_store, once every typed value has passed its check. RunConfigDialog joins
 * Setup and exec and reduces the result to Ok or Cancel.
 */
#include "app/ConfigDialog.h"

#include "TorvaneConfig.h"
#include "app/ui/DialogUnits.h"
#include "app/ui/QtText.h"
#include "app/ui/WindowText.h"
#include "base/GbkText.h"
#include "common_k27/ShownText.h"
#include "settings/CarrierTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace {

// Where each control sits, in dialog units (x, y, width, height) of the dialog's font.
struct ControlPlace {
    // The control's id; 1 and 2 are the OK and Cancel buttons, which have no IDC_ name.
    int id;
    int x, y, width, height;
};

// The dialog's size in dialog units; the height is only a minimum, since CreateBandCheckBoxes may
// make the dialog taller.
constexpr int kDialogWidth = 420;
constexpr int kDialogHeight = 252;
// Dialog units kept free below the lowest band check box when the dialog grows for many bands.
constexpr int kBandBottomMargin = 10;

// Searched by id, so the order of entries does not matter. The heights of the zone and company
// lists (120, 150) are open-list heights, which place() replaces with 12.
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

// Linear search; an id missing from kPlaces gets the first entry's place, so a new control must be
// added here or it lands on the first band column.
const ControlPlace &placeOf(int id) {
    for (const ControlPlace &place : kPlaces) {
        if (place.id == id) {
            return place;
        }
    }
    // Only reached for an id that kPlaces lacks.
    return kPlaces[0];
}

// For example, 1055 gives "ctl1055". Control() finds controls by this name, so a control is only
// found by its id if place() or CreateBandCheckBoxes named it.
QString controlName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

// Label and edit ids of the network fields, indexed by NetworkField.
constexpr int kNetworkLabelIds[kNetworkFieldCount] = {IDC_APN_LABEL, IDC_USER_LABEL, IDC_PASSWORD_LABEL,
                                                      IDC_SERVER_LABEL, IDC_PORT_LABEL};
// Indexed by NetworkField like kNetworkLabelIds, so all three arrays must keep the order APN,
// User, Psw, Server, Port.
constexpr int kNetworkEditIds[kNetworkFieldCount] = {IDC_APN_EDIT, IDC_USER_EDIT, IDC_PASSWORD_EDIT, IDC_SERVER_EDIT,
                                                     IDC_PORT_EDIT};
constexpr const char *kNetworkLabels[kNetworkFieldCount] = {
    QT_TRANSLATE_NOOP("CConfigDialog", "APN"), QT_TRANSLATE_NOOP("CConfigDialog", "User"),
    QT_TRANSLATE_NOOP("CConfigDialog", "Psw"), QT_TRANSLATE_NOOP("CConfigDialog", "Server"),
    QT_TRANSLATE_NOOP("CConfigDialog", "Port")};

// The message an edit exchanged as a number gives when its text is not one.
constexpr char kEnterInteger[] = QT_TRANSLATE_NOOP("CConfigDialog", "Please enter an integer.");
// Its text names the range -12 to 13, while TakeZone checks kTimeZoneLowest and kTimeZoneHighest,
// so the text and those constants have to agree.
constexpr char kEnterZone[] = QT_TRANSLATE_NOOP("CConfigDialog", "Please enter a GPS zone from -12 to 13.");
// Shown by TakeHour for a number outside 0..kLastHour; text that is no number gets kEnterInteger
// instead.
constexpr char kEnterHour[] = QT_TRANSLATE_NOOP("CConfigDialog", "Please enter an hour from 0 to 23.");
// The dialog's caption after its start: the board name, the boot version and the program version.
//: The settings dialog's caption: %1 "Setting", %2 the unit's board name, %3 its boot version, %4 its program
//: version.
constexpr char kCaptionFormat[] = QT_TRANSLATE_NOOP("CConfigDialog",
                                                    "%1              %2    Boot:%3     Program Version:%4");
// The screen start hours are hours of the day. The unit keeps each in a signed byte, where a negative value
// means it has no such setting: any other number would be no hour, or would make the setting vanish.
constexpr int kLastHour = 23;

}  // namespace

// Only keeps the prompt; no control exists until Setup, so Control() returns null before it.
CConfigDialog::CConfigDialog(QWidget *parent, Prompt *prompt) : QDialog(parent), prompt_(prompt) {
    setModal(true);
}

// Converts with the dialog's current font on each call, so rectangles made after DialogUnits_place
// changes the font follow the new font.
QRect CConfigDialog::DialogRect(int x, int y, int width, int height) const {
    return DialogUnits_rect(DialogUnits_ofFont(font()), x, y, width, height);
}

QWidget *CConfigDialog::Control(int id) const {
    return findChild<QWidget *>(controlName(id));
}

// Creates every control, including those the form hides; FillNetworkGroup and ShowByForm hide them
// later, and Setup sets most texts afterwards.
void CConfigDialog::CreateControls() {
    auto place = [this](QWidget *widget, int id) {
        const ControlPlace &p = placeOf(id);
        widget->setObjectName(controlName(id));
        // Drop-down lists are placed by their closed height; the height in the table is the open list's.
        const bool list = qobject_cast<QComboBox *>(widget) != nullptr;
        QRect rect = DialogRect(p.x, p.y, p.width, list ? 12 : p.height);
        widget->setGeometry(rect);
    };
    // The two template boxes only lend their places to the band columns; CreateBandCheckBoxes
    // reads their geometry and hides them, so their texts never show.
    template1_ = new QCheckBox(QStringLiteral("X频段"), this);
    place(template1_, IDC_BAND_TEMPLATE_1);
    template2_ = new QCheckBox(QStringLiteral("K1"), this);
    place(template2_, IDC_BAND_TEMPLATE_2);

    zoneLabel_ = new QLabel(this);
    place(zoneLabel_, IDC_ZONE_LABEL);
    zoneList_ = new QComboBox(this);
    zoneList_->setEditable(true);
    // What the user types is the zone: no completion to another item ("-1" would become "-12").
    zoneList_->setCompleter(nullptr);
    // One item per whole zone from kTimeZoneLowest to kTimeZoneHighest inclusive.
    for (int zone = kTimeZoneLowest; zone <= kTimeZoneHighest; ++zone) {
        zoneList_->addItem(QString::number(zone));
    }
    place(zoneList_, IDC_ZONE_LIST);

    // An optional minus and at most nine digits, so a typed value stays within int (999999999 at
    // most) and toInt cannot overflow. Empty text passes the validator and fails toInt, which
    // gives kEnterInteger. One validator, owned by the dialog, serves both hour edits.
    const auto integerOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,9}")), this);
    dayLabel_ = new QLabel(this);
    place(dayLabel_, IDC_DAY_LABEL);
    dayEdit_ = new QLineEdit(this);
    dayEdit_->setValidator(integerOnly);
    place(dayEdit_, IDC_DAY_EDIT);
    nightLabel_ = new QLabel(this);
    place(nightLabel_, IDC_NIGHT_LABEL);
    nightEdit_ = new QLineEdit(this);
    nightEdit_->setValidator(integerOnly);
    place(nightEdit_, IDC_NIGHT_EDIT);

    twelveHour_ = new QCheckBox(this);
    place(twelveHour_, IDC_TWELVE_HOUR);
    frequency_ = new QCheckBox(this);
    place(frequency_, IDC_FREQUENCY_DISPLAY);
    miles_ = new QCheckBox(this);
    place(miles_, IDC_MILES);

    auto companyLabel = new QLabel(tr("Company"), this);
    place(companyLabel, IDC_COMPANY_LABEL);
    companyList_ = new QComboBox(this);
    place(companyList_, IDC_COMPANY_LIST);
    // The labels are not kept in members; when the network group is hidden, FillNetworkGroup finds
    // them through Control(id).
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        auto label = new QLabel(tr(kNetworkLabels[field]), this);
        place(label, kNetworkLabelIds[field]);
        networkEdits_[field] = new QLineEdit(this);
        place(networkEdits_[field], kNetworkEditIds[field]);
    }
    networkEdits_[NETWORK_PASSWORD]->setEchoMode(QLineEdit::Password);
    // Digits only, with no sign; an empty port is still accepted here.
    networkEdits_[NETWORK_PORT]->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));

    ok_ = new QPushButton(this);
    place(ok_, 1);
    ok_->setDefault(true);
    cancel_ = new QPushButton(this);
    place(cancel_, 2);
    // These go to the overridden accept and reject, so the checks and the result codes apply.
    connect(ok_, &QPushButton::clicked, this, &CConfigDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &CConfigDialog::reject);
}

// The signal is connected only at the end, so the index changes made while inserting rows and
// selecting carrierRow fire no slot; OnCompanyChanged is instead called once by hand for the
// stored row.
void CConfigDialog::FillNetworkGroup() {
    for (int32_t row = 0; row < kCarrierRowCount; ++row) {
        // Operators' names are names; the last row ("Others") is a word.
        companyList_->insertItem(row, WindowText_engineGbk(CarrierTable[row].name));
    }
    if (edit_.networkShown) {
        companyList_->setCurrentIndex(edit_.carrierRow);
        OnCompanyChanged(edit_.carrierRow);
        // Server and port come from edit_ directly; choosing a carrier refreshes only APN, user
        // and password.
        networkEdits_[NETWORK_SERVER]->setText(QtText_shown(edit_.network[NETWORK_SERVER]));
        networkEdits_[NETWORK_PORT]->setText(QtText_shown(edit_.network[NETWORK_PORT]));
    } else {
        // The hidden edits still exist, so SetTabOrder can chain them; accept skips them because
        // networkShown is false.
        for (int id : {IDC_COMPANY_LABEL, IDC_COMPANY_LIST, IDC_APN_LABEL, IDC_APN_EDIT, IDC_USER_LABEL, IDC_USER_EDIT,
                       IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT, IDC_SERVER_LABEL, IDC_SERVER_EDIT, IDC_PORT_LABEL,
                       IDC_PORT_EDIT}) {
            Control(id)->hide();
        }
    }
    connect(companyList_, &QComboBox::currentIndexChanged, this, &CConfigDialog::OnCompanyChanged);
}

// Row -1 arrives when the list has no current item and is ignored. This changes edit_ itself, but
// the record still changes only when accept calls SettingsEdit_store.
void CConfigDialog::OnCompanyChanged(int row) {
    if (row < 0) {
        return;
    }
    SettingsEdit_selectCarrier(&edit_, row);
    const bool editable = SettingsEdit_carrierEditable(&edit_);
    for (int field : {NETWORK_APN, NETWORK_USER, NETWORK_PASSWORD}) {
        networkEdits_[field]->setText(QtText_shown(edit_.network[field]));
        networkEdits_[field]->setEnabled(editable);
    }
}

// The first box of each column takes its template's rectangle. Each later box sits below the
// previous one by that box's height plus kBandGapPixels: a box at top 20 with height 17 puts the
// next one at 20 + 17 + 15 = 52.
void CConfigDialog::CreateBandCheckBoxes() {
    const QRect columns[2] = {template1_->geometry(), template2_->geometry()};
    template1_->hide();
    template2_->hide();
    // Forms 1 and 2 list six fixed bands per column; the counted bands of forms 3..5 fill seven first.
    const int32_t secondColumnStart = edit_.form <= 2 ? 6 : 7;
    QRect previous;
    int lowest = 0;
    for (int32_t i = 0; i < edit_.bands.count; ++i) {
        auto box = new QCheckBox(WindowText_band(GbkText_shown(edit_.bands.bands[i].label)), this);
        // Band i is named from 100 + i, so Control(IDC_FIRST_BAND + i) finds it.
        box->setObjectName(controlName(IDC_FIRST_BAND + i));
        box->setFont(font());
        QRect rect;
        // With only two columns, a form 3 unit with 14 bands puts boxes 7 to 13 in the second
        // column, and extra bands lengthen that column downwards.
        if (i == 0 || i == secondColumnStart) {
            rect = columns[i == 0 ? 0 : 1];
        } else {
            rect = QRect(previous.left(), previous.top() + previous.height() + kBandGapPixels, previous.width(),
                         columns[0].height());
        }
        box->setGeometry(rect);
        // bandChecks_ and bandEnabled share the index i, which accept relies on when it reads the
        // boxes back.
        box->setChecked(edit_.bandEnabled[i]);
        box->show();
        bandChecks_.push_back(box);
        previous = rect;
        lowest = std::max(lowest, rect.top() + rect.height());
    }
    // A unit with many bands gets a taller dialog rather than check boxes below its edge.
    const QRect dialog = DialogRect(0, 0, kDialogWidth, kDialogHeight);
    const int margin = DialogRect(0, 0, 0, kBandBottomMargin).height();
    // Only the height can grow; the width stays at kDialogWidth. For example, with a base height
    // of 410 pixels, a lowest box ending at 430 and a 16-pixel margin, the dialog becomes 446
    // pixels high.
    setFixedSize(dialog.width(), std::max(dialog.height(), lowest + margin));
}

// The hour edits are filled even when hidden, because TakeHour skips hidden edits. The zone text
// is set only when the zone is shown.
void CConfigDialog::ShowByForm() {
    twelveHour_->setChecked(edit_.twelveHour);
    twelveHour_->setVisible(edit_.twelveHourShown);
    frequency_->setChecked(edit_.frequency);
    frequency_->setVisible(edit_.frequencyShown);
    miles_->setChecked(edit_.miles);
    miles_->setVisible(edit_.milesShown);
    zoneLabel_->setVisible(edit_.zoneShown);
    zoneList_->setVisible(edit_.zoneShown);
    if (edit_.zoneShown) {
        // "%d" gives text such as "-5", the same as that zone's item in the list.
        zoneList_->setEditText(QString::asprintf("%d", edit_.zone));
    }
    dayLabel_->setVisible(edit_.dayShown);
    dayEdit_->setVisible(edit_.dayShown);
    dayEdit_->setText(QString::number(edit_.dayHour));
    nightLabel_->setVisible(edit_.nightShown);
    nightEdit_->setVisible(edit_.nightShown);
    nightEdit_->setText(QString::number(edit_.nightHour));
}

// Each setTabOrder(a, b) puts b right after a, so n widgets need n - 1 calls. Band boxes come
// first, so this must run after CreateBandCheckBoxes.
void CConfigDialog::SetTabOrder() {
    // Tab goes through the bands, then the display settings, then the network, then OK and Cancel.
    std::vector<QWidget *> order(bandChecks_.begin(), bandChecks_.end());
    for (QWidget *control : std::initializer_list<QWidget *>{zoneList_, dayEdit_, nightEdit_, twelveHour_, frequency_,
                                                             miles_, companyList_}) {
        order.push_back(control);
    }
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        order.push_back(networkEdits_[field]);
    }
    order.push_back(ok_);
    order.push_back(cancel_);
    for (size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

bool CConfigDialog::Setup(const char *captionStart, uint32_t bootVersion, int32_t form, const char *clientName,
                          ExtendedBlock *extended, const MainSettingBlock *mainSetting, SettingsRecord *record) {
    // When the edit cannot be opened, nothing is built and no member changes, so record_ stays
    // null.
    if (!SettingsEdit_open(&edit_, record, extended, form, TorvaneConfig::kBuildBrand)) {
        return false;
    }
    record_ = record;
    extended_ = extended;
    bootVersion_ = bootVersion;
    clientName_ = clientName != nullptr ? clientName : "";

    // The board name is read into this 8-byte buffer, whose size the call is given.
    char board[8] = "";
    MainSettingBlock_boardNameText(mainSetting, board, sizeof board);
    const int32_t programVersion = int32_t(MainSettingBlock_word(mainSetting, MAIN_SETTING_PROGRAM_VERSION));
    // The board name is the unit's own text: its control characters are written out, not put into the title bar.
    setWindowTitle(
        tr(kCaptionFormat)
            .arg(tr(captionStart != nullptr ? captionStart : ""), QString::fromStdString(ShownText_fromGbk(board)))
            .arg(int32_t(bootVersion))
            .arg(programVersion));

    // On a screen too small for the dialog at its font, a smaller font shrinks it with all its controls.
    DialogUnits_place(this, font(), kDialogWidth, kDialogHeight);
    // The order matters: DialogUnits_place fixes the font before any control is placed,
    // CreateBandCheckBoxes reads the template boxes made by CreateControls, and SetTabOrder needs
    // the band boxes.
    CreateControls();
    FillNetworkGroup();
    CreateBandCheckBoxes();
    DialogUnits_shrinkMarks(this);
    ShowByForm();
    SetTabOrder();

    WindowText_setButton(ok_, tr("OK"), QLatin1Char('O'));
    WindowText_setButton(cancel_, tr("Cancel"), QLatin1Char('C'));
    zoneLabel_->setText(tr("GPS zone"));
    dayLabel_->setText(tr("Daytime screen start time(3~10)"));
    nightLabel_->setText(tr("Nighttime screen start time(15~23)"));
    twelveHour_->setText(tr("12 hours to make"));
    frequency_->setText(tr("Radar Frequency display"));
    miles_->setText(tr("Miles Per Hour"));
    // Screen readers name each edit and list by the label beside it.
    zoneList_->setAccessibleName(zoneLabel_->text());
    dayEdit_->setAccessibleName(dayLabel_->text());
    nightEdit_->setAccessibleName(nightLabel_->text());
    companyList_->setAccessibleName(tr("Company"));
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        networkEdits_[field]->setAccessibleName(tr(kNetworkLabels[field]));
    }
    return true;
}

// A hidden edit leaves *hour unchanged. For example, "24" is a number above kLastHour and gives
// kEnterHour, while "" is no number and gives kEnterInteger. On failure, focus returns to the edit
// with its text selected so the user can type again.
bool CConfigDialog::TakeHour(QLineEdit *edit, bool shown, int32_t *hour) {
    if (!shown) {
        return true;
    }
    bool number = false;
    const int value = edit->text().toInt(&number);
    if (!number || value < 0 || value > kLastHour) {
        prompt_->MessageBox(tr(number ? kEnterHour : kEnterInteger).toStdString(), "", PROMPT_ICON_NONE,
                            PROMPT_BUTTONS_OK);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    *hour = value;
    return true;
}

bool CConfigDialog::TakeZone(int32_t *zone) {
    bool number = false;
    // Trimmed and read in base 10: " -5 " gives -5, while "14" is out of range and gives
    // kEnterZone.
    const int value = zoneList_->currentText().trimmed().toInt(&number, 10);
    if (!number || value < kTimeZoneLowest || value > kTimeZoneHighest) {
        prompt_->MessageBox(tr(kEnterZone).toStdString(), "", PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        zoneList_->setFocus();
        zoneList_->lineEdit()->selectAll();
        return false;
    }
    *zone = value;
    return true;
}

void CConfigDialog::accept() {
    // With no record, Setup never succeeded; OK then does nothing and the dialog stays open.
    if (record_ == nullptr) {
        return;
    }
    // A copy, so a failed check or a refused store leaves edit_ as it was. Checks run in this
    // order: day hour, night hour, zone, then the store.
    SettingsEdit edit = edit_;
    if (!TakeHour(dayEdit_, edit.dayShown, &edit.dayHour) || !TakeHour(nightEdit_, edit.nightShown, &edit.nightHour)) {
        return;
    }
    if (edit.networkShown) {
        for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
            SettingsEdit_setNetworkUtf8(&edit, NetworkField(field), networkEdits_[field]->text().toStdString());
        }
    }
    for (size_t i = 0; i < bandChecks_.size(); ++i) {
        // bandChecks_ has one box per band, in the order of edit.bands.
        edit.bandEnabled[i] = bandChecks_[i]->isChecked();
    }
    edit.twelveHour = twelveHour_->isChecked();
    edit.frequency = frequency_->isChecked();
    edit.miles = miles_->isChecked();
    if (edit.zoneShown && !TakeZone(&edit.zone)) {
        return;
    }

    const int stored = SettingsEdit_store(&edit, record_, extended_, true);
    if (stored != NETWORK_STORED) {
        // A null message is shown as empty text.
        const char *message = SettingsEdit_networkMessage(stored);
        prompt_->MessageBox(WindowText_engine(message != nullptr ? message : "").toStdString(), "", PROMPT_ICON_NONE,
                            PROMPT_BUTTONS_OK);
        return;
    }
    // exec then returns kConfigDialogOk, which RunConfigDialog passes on.
    done(kConfigDialogOk);
}

// Closing the window also ends here, so the record is never stored on that path.
void CConfigDialog::reject() {
    done(kConfigDialogCancel);
}

int RunConfigDialog(const char *captionStart, uint32_t bootVersion, int32_t form, const char *clientName,
                    ExtendedBlock *extended, CConfigDialog *dialog, const MainSettingBlock *mainSetting,
                    SettingsRecord *record) {
    // The dialog is shown only after Setup succeeds; every refusal returns Cancel without showing
    // anything.
    if (record == nullptr || dialog == nullptr ||
        !dialog->Setup(captionStart, bootVersion, form, clientName, extended, mainSetting, record)) {
        return kConfigDialogCancel;
    }
    // Any exec result other than kConfigDialogOk is reported as Cancel.
    return dialog->exec() == kConfigDialogOk ? kConfigDialogOk : kConfigDialogCancel;
}
