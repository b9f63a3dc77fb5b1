// The network settings the unit uses to reach its server: kept in the settings record in form 3 and in
// the extended block in the other forms. Texts are 8-bit and NUL-terminated inside their fixed fields.
#pragma once

#include "common_k27/SettingsRecord.h"
#include "common_k27/UnitRecords.h"

#include <cstddef>
#include <cstdint>

enum NetworkField : int {
    NETWORK_APN,
    NETWORK_USER,
    NETWORK_PASSWORD,
    NETWORK_SERVER,
    NETWORK_PORT,  // decimal text in the form 3 record, a u32 in the extended block
};

// The five texts as the settings dialog holds them; a null text counts as empty.
struct NetworkTexts {
    const char *apn;
    const char *user;
    const char *password;
    const char *server;
    const char *port;
};

// Results of storing the network settings, checked in this order; nothing is stored unless all pass.
enum NetworkStoreResult : int {
    NETWORK_STORED = 0,
    NETWORK_APN_TOO_LONG = 1,
    NETWORK_USER_TOO_LONG = 2,
    NETWORK_PASSWORD_TOO_LONG = 3,
    NETWORK_SERVER_TOO_LONG = 4,
    NETWORK_PORT_TOO_LONG = 5,
    NETWORK_NOT_HELD = 6,  // the record is not form 3, or the extended block has no record marker
};

// Most bytes a network text may hold where the form keeps it: in a form 3 record APN, user and password 27,
// server 19, port text 6; in the extended block (every other form) APN, user and password 49, server 19,
// port text 6. 0 for a field outside NetworkField.
size_t NetworkSettings_limit(int32_t form, NetworkField field);

// Copies one network text of a form 3 record into destination (cut to capacity - 1, NUL-terminated):
// APN at 53 (28 bytes), server at 81 (20), port text at 101 (7), user at 108 (28), password at 136 (28).
// False (destination empty) for other forms.
bool SettingsRecord_networkText(const SettingsRecord *record, int32_t form, NetworkField field, char *destination,
                                size_t capacity);

// Stores the five texts in a form 3 record: APN, user and password at most 27 characters, server at
// most 19, port text at most 6; each field's unused bytes become zero.
[[nodiscard]] int SettingsRecord_storeNetwork(SettingsRecord *record, int32_t form, const NetworkTexts *texts);

// Copies one network text of the extended block: APN at 0 (50 bytes), server at 50 (20), user at 74
// (50), password at 124 (50); the port (u32 at 70) is printed with "%d". The marker is not consulted.
bool ExtendedBlock_networkText(const ExtendedBlock *block, NetworkField field, char *destination, size_t capacity);

// Stores the five texts in an extended block that holds the record marker: APN, user and password at
// most 49 characters, server at most 19, port text at most 6 characters, stored as the number parsed
// from it (Text_parseInt).
[[nodiscard]] int ExtendedBlock_storeNetwork(ExtendedBlock *block, const NetworkTexts *texts);
