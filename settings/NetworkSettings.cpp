/*
 * Reads and stores the five network texts in fixed byte fields: in the settings record when the
 * form is 3, in the extended block otherwise. Both store paths run checkLengths against
 * NetworkSettings_limit before writing, so either every text fits and all are written, or nothing
 * changes and the first too-long field's result comes back. Reads empty the destination first, so
 * a refused read still leaves an empty string. The extended block keeps the port as a u32, not as
 * text.
 */
#include "settings/NetworkSettings.h"

#include "base/Bytes.h"
#include "base/TextUtil.h"

#include <cstdio>
#include <cstring>

namespace {

// A fixed field: its start in the record or block and its size in bytes, terminator included.
struct TextField {
    size_t offset;
    size_t width;  // the text holds at most width - 1 characters
};

// Form 3 record fields, indexed by NetworkField.
constexpr TextField kRecordFields[] = {{53, 28}, {108, 28}, {136, 28}, {81, 20}, {101, 7}};

// Extended block fields, indexed by NetworkField; the port is a number.
constexpr TextField kExtendedFields[] = {{0, 50}, {74, 50}, {124, 50}, {50, 20}, {0, 0}};
// The extended block keeps the port here as a 4-byte number, outside kExtendedFields, whose port
// entry is all zero.
constexpr size_t kExtendedPortOffset = 70;
// Port limit in every form, used instead of a field width; in form 3 it equals the 7-byte field
// minus its terminator.
constexpr size_t kPortTextLimit = 6;

// A null text reads as empty, so strlen and the writes never see null; the array order matches
// NetworkField, and the caller keeps field in range.
const char *textOf(const NetworkTexts *texts, NetworkField field) {
    const char *const all[] = {texts->apn, texts->user, texts->password, texts->server, texts->port};
    return all[field] != nullptr ? all[field] : "";
}

bool validField(NetworkField field) {
    return field >= NETWORK_APN && field <= NETWORK_PORT;
}

// The first field whose text is too long, in the order the user is told about them.
int checkLengths(const NetworkTexts *texts, int32_t form) {
    static constexpr NetworkStoreResult kTooLong[] = {NETWORK_APN_TOO_LONG, NETWORK_USER_TOO_LONG,
                                                      NETWORK_PASSWORD_TOO_LONG, NETWORK_SERVER_TOO_LONG,
                                                      NETWORK_PORT_TOO_LONG};
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        if (strlen(textOf(texts, NetworkField(field))) > NetworkSettings_limit(form, NetworkField(field))) {
            return kTooLong[field];
        }
    }
    return NETWORK_STORED;
}

void clearText(char *destination, size_t capacity) {
    if (destination != nullptr && capacity > 0) {
        destination[0] = '\0';
    }
}

}  // namespace

// Example: form 3 and NETWORK_SERVER pick kRecordFields[3] = {81, 20}, giving 19; any other form
// picks {50, 20}, also 19, while the APN gives 27 against 49.
size_t NetworkSettings_limit(int32_t form, NetworkField field) {
    if (!validField(field)) {
        return 0;
    }
    if (field == NETWORK_PORT) {
        return kPortTextLimit;
    }
    const TextField *fields = form == 3 ? kRecordFields : kExtendedFields;
    return fields[field].width - 1;
}

bool SettingsRecord_networkText(const SettingsRecord *record, int32_t form, NetworkField field, char *destination,
                                size_t capacity) {
    clearText(destination, capacity);
    // Only form 3 records hold network texts; destination is already empty, so a false return
    // leaves an empty string.
    if (record == nullptr || form != 3 || !validField(field)) {
        return false;
    }
    return Bytes_readText(record->bytes, kSettingsRecordSize, kRecordFields[field].offset, kRecordFields[field].width,
                          destination, capacity);
}

int SettingsRecord_storeNetwork(SettingsRecord *record, int32_t form, const NetworkTexts *texts) {
    if (record == nullptr || texts == nullptr || form != 3) {
        return NETWORK_NOT_HELD;
    }
    // Checked before any write, so a too-long text leaves the whole record unchanged.
    const int check = checkLengths(texts, form);
    if (check != NETWORK_STORED) {
        return check;
    }
    for (int field = NETWORK_APN; field <= NETWORK_PORT; ++field) {
        const char *text = textOf(texts, NetworkField(field));
        Bytes_writeText(record->bytes, kSettingsRecordSize, kRecordFields[field].offset, kRecordFields[field].width,
                        text, strlen(text));
    }
    return NETWORK_STORED;
}

bool ExtendedBlock_networkText(const ExtendedBlock *block, NetworkField field, char *destination, size_t capacity) {
    clearText(destination, capacity);
    if (block == nullptr || !validField(field) || destination == nullptr || capacity == 0) {
        return false;
    }
    if (field == NETWORK_PORT) {
        const int32_t port = int32_t(Bytes_u32(block->bytes, kExtendedBlockSize, kExtendedPortOffset));
        snprintf(destination, capacity, "%d", port);
        return true;
    }
    return Bytes_readText(block->bytes, kExtendedBlockSize, kExtendedFields[field].offset, kExtendedFields[field].width,
                          destination, capacity);
}

int ExtendedBlock_storeNetwork(ExtendedBlock *block, const NetworkTexts *texts) {
    if (block == nullptr || texts == nullptr || !ExtendedBlock_hasMarker(block)) {
        return NETWORK_NOT_HELD;
    }
    const int check = checkLengths(texts, 0);
    if (check != NETWORK_STORED) {
        return check;
    }
    // The loop stops before NETWORK_PORT: the port has no text field here and is stored as a
    // number below.
    for (int field = NETWORK_APN; field <= NETWORK_SERVER; ++field) {
        const char *text = textOf(texts, NetworkField(field));
        Bytes_writeText(block->bytes, kExtendedBlockSize, kExtendedFields[field].offset, kExtendedFields[field].width,
                        text, strlen(text));
    }
    // Text_parseInt's result is stored as its u32 bit pattern, so a negative value wraps.
    Bytes_writeU32(block->bytes, kExtendedBlockSize, kExtendedPortOffset,
                   uint32_t(Text_parseInt(textOf(texts, NETWORK_PORT))));
    return NETWORK_STORED;
}
