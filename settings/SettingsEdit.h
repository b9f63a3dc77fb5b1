// The unit's settings as the settings dialog shows and edits them: which settings the unit's record offers,
// their values, the radar bands and the network texts, taken from copies of the settings record and the
// extended block and stored back into those copies. The dialog and the command line both edit this state
// and store it with SettingsEdit_store, so the rules of which setting exists and how a value is stored are
// kept here once. Network texts are GBK bytes; SettingsEdit_setNetworkUtf8 converts what an operator types.
#pragma once

#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitRecords.h"
#include "settings/BandModel.h"
#include "settings/NetworkSettings.h"

#include <cstdint>
#include <string>

inline constexpr int kNetworkFieldCount = NETWORK_PORT + 1;

// A typed text GBK cannot express is refused with the message of its field, in the field's place in
// the check order: the record stores bytes and nothing is cut or replaced.
struct SettingsEdit {
    int32_t form;                 // settingsVersion 1..5
    BandModel bands;              // labels and enable offsets of the unit's bands
    bool bandEnabled[kMaxBands];  // one check box per band
    bool zoneShown;               // the record holds a time zone (-12..13)
    int32_t zone;                 // stored as typed (form 5: its low 5 bits)
    bool dayShown;                // the unit has a daytime screen start hour
    int32_t dayHour;              // stored as its low byte
    bool nightShown;              // the unit has a nighttime screen start hour
    int32_t nightHour;
    bool twelveHourShown;  // hidden for the build brand "TQA" and without a time zone
    bool twelveHour;
    bool frequencyShown;  // forms 1, 2 always; forms 3..5 when the unit offers the display
    bool frequency;
    bool milesShown;  // form 3 only
    bool miles;
    bool networkShown;                        // form 3, or an extended block with its record marker
    int32_t carrierRow;                       // selected row of the carrier table
    std::string network[kNetworkFieldCount];  // GBK texts by NetworkField, as the edits hold them
    bool unstorable[kNetworkFieldCount];      // the typed text could not be converted to GBK
    std::string stored[kNetworkFieldCount];   // GBK texts the unit holds now (port printed with "%d")
    bool storedOwnApn;  // the stored APN is no operator's: "Others" shows the stored APN, user and password
};

// Fills edit with what the dialog shows at start for a record of form (1..5) and its extended block copy
// (may be null: no network settings outside form 3): band check boxes, visible controls and values, the
// carrier row selected by the stored APN (the last row whose APN equals it, row 0 when none does) with
// that row's APN, user and password, and the stored server and port. False for another form or a null
// record (edit then empty, form 0).
[[nodiscard]] bool SettingsEdit_open(SettingsEdit *edit, const SettingsRecord *record, const ExtendedBlock *extended,
                                     int32_t form, const char *buildBrand);

// Selects a carrier row (clamped to the table): APN, user and password take the row's texts; "Others" takes
// the stored ones instead when the unit holds an APN of its user's own (storedOwnApn).
void SettingsEdit_selectCarrier(SettingsEdit *edit, int32_t row);

// True when the selected row lets APN, user and password be typed ("Others").
bool SettingsEdit_carrierEditable(const SettingsEdit *edit);

// Sets one network text from UTF-8. A text equal to the shown form of the current one keeps the current
// bytes. True when stored as GBK; false when GBK cannot express it (the field is then marked unstorable
// and SettingsEdit_store refuses it).
bool SettingsEdit_setNetworkUtf8(SettingsEdit *edit, NetworkField field, const std::string &utf8);

// Stores edit into the copies: first the network settings when shown (form 3 into the record, otherwise
// into the extended block), checked in the order APN, user, password, server, port, each too long or
// unstorable text giving its NetworkStoreResult with nothing stored at all; then every band enable (0 or
// 1), then each shown setting: 12-hour bit, frequency display bit, miles bit, time zone, daytime and
// nighttime hours. storeNetwork false leaves the network fields alone. NETWORK_STORED (0) when stored.
[[nodiscard]] int SettingsEdit_store(const SettingsEdit *edit, SettingsRecord *record, ExtendedBlock *extended,
                                     bool storeNetwork);

// The message of a failed network check (UTF-8): "APN设置出错！", "用户名出错！", "密码出错！", "服务器出错！",
// "端口出错！"; null for any other result.
const char *SettingsEdit_networkMessage(int result);
