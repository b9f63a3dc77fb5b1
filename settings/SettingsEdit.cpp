/*
 * Holds the settings dialog's editable state and moves it between the unit's records.
 * SettingsEdit_open fills it from a settings record and extended block for forms 1 to 5 and
 * decides which controls are shown. Carrier selection and UTF-8 edits then change the network
 * texts, which are held as GBK bytes beside the stored copy read from the unit. SettingsEdit_store
 * checks and writes the network texts first, then writes back only the settings that open showed.
 */
#include "settings/SettingsEdit.h"

#include "base/GbkText.h"
#include "settings/CarrierTable.h"

#include <cstring>

namespace {

// Larger than the widest network field (50 bytes in the extended block), so a stored text is read
// whole.
constexpr size_t kTextBuffer = 64;

// Both reads empty the text first, so an unreadable field is held as an empty string; form 3 reads
// the record, every other form the extended block.
void readStoredNetwork(SettingsEdit *edit, const SettingsRecord *record, const ExtendedBlock *extended) {
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        char text[kTextBuffer];
        if (edit->form == 3) {
            SettingsRecord_networkText(record, edit->form, NetworkField(field), text, sizeof text);
        } else {
            ExtendedBlock_networkText(extended, NetworkField(field), text, sizeof text);
        }
        edit->stored[field] = text;
    }
}

// The first network text that cannot be stored where the form keeps it, in the order of the checks.
int checkNetwork(const SettingsEdit *edit) {
    static constexpr NetworkStoreResult kFailure[] = {NETWORK_APN_TOO_LONG, NETWORK_USER_TOO_LONG,
                                                      NETWORK_PASSWORD_TOO_LONG, NETWORK_SERVER_TOO_LONG,
                                                      NETWORK_PORT_TOO_LONG};
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        if (edit->unstorable[field] ||
            edit->network[field].size() > NetworkSettings_limit(edit->form, NetworkField(field))) {
            return kFailure[field];
        }
    }
    return NETWORK_STORED;
}

}  // namespace

bool SettingsEdit_open(SettingsEdit *edit, const SettingsRecord *record, const ExtendedBlock *extended, int32_t form,
                       const char *buildBrand) {
    if (edit == nullptr) {
        return false;
    }
    *edit = SettingsEdit{};
    if (record == nullptr || form < 1 || form > 5) {
        return false;
    }
    edit->form = form;

    BandModel_build(&edit->bands, record, form);
    for (int32_t i = 0; i < edit->bands.count; ++i) {
        edit->bandEnabled[i] = BandModel_enabled(&edit->bands, record, i) == 1;
    }

    edit->zoneShown = SettingsRecord_timeZone(record, form, &edit->zone);
    edit->dayShown = SettingsRecord_screenHour(record, form, SCREEN_HOUR_DAYTIME, &edit->dayHour);
    edit->nightShown = SettingsRecord_screenHour(record, form, SCREEN_HOUR_NIGHTTIME, &edit->nightHour);

    // The 12-hour clock is not offered by this brand's units, nor by a unit without a time zone.
    const bool brandHidesClock = buildBrand != nullptr && strcmp(buildBrand, "TQA") == 0;
    edit->twelveHourShown = !brandHidesClock && edit->zoneShown;
    edit->twelveHour = SettingsRecord_flag(record, form, SETTINGS_FLAG_TWELVE_HOUR) == 1;

    // Forms 1 and 2 always offer the frequency display; later forms need at least one band, the
    // offered flag and a nonzero radar type.
    if (form <= 2) {
        edit->frequencyShown = true;
    } else {
        int32_t radarType = 0;
        SettingsRecord_radarType(record, form, &radarType);
        edit->frequencyShown = edit->bands.count > 0 &&
                               SettingsRecord_flag(record, form, SETTINGS_FLAG_FREQUENCY_OFFERED) == 1 &&
                               radarType != 0;
    }
    edit->frequency = SettingsRecord_flag(record, form, SETTINGS_FLAG_FREQUENCY_DISPLAY) == 1;

    edit->milesShown = form == 3;
    edit->miles = SettingsRecord_flag(record, form, SETTINGS_FLAG_MILES) == 1;

    // Network texts exist in a form 3 record, or in an extended block carrying the record marker;
    // otherwise they stay unread and are never stored.
    edit->networkShown = form == 3 || (extended != nullptr && ExtendedBlock_hasMarker(extended));
    if (edit->networkShown) {
        readStoredNetwork(edit, record, extended);
        edit->network[NETWORK_SERVER] = edit->stored[NETWORK_SERVER];
        edit->network[NETWORK_PORT] = edit->stored[NETWORK_PORT];
        // The stored user and password are not shown: the selected operator's are. An APN of no operator's
        // was typed under "Others", which opens again with the stored texts, so that the next OK keeps them.
        const int32_t row = CarrierTable_rowMatchingApn(edit->stored[NETWORK_APN].c_str());
        edit->storedOwnApn = row < 0;
        SettingsEdit_selectCarrier(edit, row < 0 ? kCarrierRowCount - 1 : row);
    }
    return true;
}

void SettingsEdit_selectCarrier(SettingsEdit *edit, int32_t row) {
    if (edit == nullptr) {
        return;
    }
    // Out-of-range rows are clamped: -1 becomes row 0, and kCarrierRowCount becomes the last row.
    row = row < 0 ? 0 : (row >= kCarrierRowCount ? kCarrierRowCount - 1 : row);
    edit->carrierRow = row;
    // Only the last row, opened with a stored APN that matched no operator, takes the stored
    // texts; every other case takes the table's texts.
    const bool own = edit->storedOwnApn && row == kCarrierRowCount - 1;
    for (NetworkField field : {NETWORK_APN, NETWORK_USER, NETWORK_PASSWORD}) {
        const char *rowText = field == NETWORK_APN    ? CarrierTable[row].apn
                              : field == NETWORK_USER ? CarrierTable[row].user
                                                      : CarrierTable[row].password;
        edit->network[field] = own ? edit->stored[field] : rowText;
    }
    // The three texts were just replaced by table or stored bytes, so earlier failed conversions
    // no longer apply; server and port keep their marks.
    edit->unstorable[NETWORK_APN] = edit->unstorable[NETWORK_USER] = edit->unstorable[NETWORK_PASSWORD] = false;
}

bool SettingsEdit_carrierEditable(const SettingsEdit *edit) {
    return edit != nullptr && edit->carrierRow >= 0 && edit->carrierRow < kCarrierRowCount &&
           CarrierTable[edit->carrierRow].editable == 1;
}

bool SettingsEdit_setNetworkUtf8(SettingsEdit *edit, NetworkField field, const std::string &utf8) {
    if (edit == nullptr || field < NETWORK_APN || field > NETWORK_PORT) {
        return false;
    }
    // An untouched text keeps its bytes, even when they were not all GBK and were shown replaced.
    if (utf8 == GbkText_shown(edit->network[field].c_str())) {
        edit->unstorable[field] = false;
        return true;
    }
    std::string gbk;
    // A conversion that does not return 1, or GBK bytes with an embedded NUL the fixed fields
    // would cut, marks the field unstorable and keeps its old bytes, so SettingsEdit_store later
    // refuses it.
    if (GbkText_fromUtf8(utf8.data(), utf8.size(), &gbk) != 1 || gbk.find('\0') != std::string::npos) {
        edit->unstorable[field] = true;
        return false;
    }
    edit->network[field] = gbk;
    edit->unstorable[field] = false;
    return true;
}

int SettingsEdit_store(const SettingsEdit *edit, SettingsRecord *record, ExtendedBlock *extended, bool storeNetwork) {
    if (edit == nullptr || record == nullptr || edit->form < 1 || edit->form > 5) {
        return NETWORK_NOT_HELD;
    }
    const int32_t form = edit->form;
    // Network is handled first, so any network failure returns before bands, flags, zone and hours
    // are written; a null extended block outside form 3 comes back as NETWORK_NOT_HELD.
    if (storeNetwork && edit->networkShown) {
        const int check = checkNetwork(edit);
        if (check != NETWORK_STORED) {
            return check;
        }
        const NetworkTexts texts = {edit->network[NETWORK_APN].c_str(), edit->network[NETWORK_USER].c_str(),
                                    edit->network[NETWORK_PASSWORD].c_str(), edit->network[NETWORK_SERVER].c_str(),
                                    edit->network[NETWORK_PORT].c_str()};
        const int stored = form == 3 ? SettingsRecord_storeNetwork(record, form, &texts)
                                     : ExtendedBlock_storeNetwork(extended, &texts);
        if (stored != NETWORK_STORED) {
            return stored;
        }
    }
    // Each setting goes back only when open showed it, so a value the unit's form does not hold is
    // never written.
    for (int32_t i = 0; i < edit->bands.count; ++i) {
        BandModel_setEnabled(&edit->bands, record, i, edit->bandEnabled[i]);
    }
    if (edit->twelveHourShown) {
        SettingsRecord_setFlag(record, form, SETTINGS_FLAG_TWELVE_HOUR, edit->twelveHour);
    }
    if (edit->frequencyShown) {
        SettingsRecord_setFlag(record, form, SETTINGS_FLAG_FREQUENCY_DISPLAY, edit->frequency);
    }
    if (edit->milesShown) {
        SettingsRecord_setFlag(record, form, SETTINGS_FLAG_MILES, edit->miles);
    }
    if (edit->zoneShown) {
        SettingsRecord_setTimeZone(record, form, edit->zone);
    }
    if (edit->dayShown) {
        SettingsRecord_setScreenHour(record, form, SCREEN_HOUR_DAYTIME, edit->dayHour);
    }
    if (edit->nightShown) {
        SettingsRecord_setScreenHour(record, form, SCREEN_HOUR_NIGHTTIME, edit->nightHour);
    }
    return NETWORK_STORED;
}

// Null for NETWORK_STORED and NETWORK_NOT_HELD, which have no message here.
const char *SettingsEdit_networkMessage(int result) {
    switch (result) {
    case NETWORK_APN_TOO_LONG:
        return "APN设置出错！";
    case NETWORK_USER_TOO_LONG:
        return "用户名出错！";
    case NETWORK_PASSWORD_TOO_LONG:
        return "密码出错！";
    case NETWORK_SERVER_TOO_LONG:
        return "服务器出错！";
    case NETWORK_PORT_TOO_LONG:
        return "端口出错！";
    default:
        return nullptr;
    }
}
