/*
 * Reads and edits a settings record according to its form. layoutOf maps forms 1..5 to one of
 * three offset tables, and flagPlace adds the bit for each display flag. Every getter and setter
 * goes through these tables and the Bytes helpers on the 256-byte array. All the edited offsets
 * lie inside the checksummed body, so a setter leaves bytes 0..3 out of date until
 * SettingsRecord_updateChecksum recomputes the sum.
 */
#include "common_k27/SettingsRecord.h"

#include "base/Bytes.h"

namespace {

// Where a form keeps each setting; -1 where it has none.
struct FormLayout {
    int32_t flags;      // 12-hour, frequency display (and in forms 3..5 frequency offered)
    int32_t milesByte;  // form 3 only
    int32_t timeZone;
    int32_t dayHour;
    int32_t nightHour;
    int32_t radarType;
};

// Fields are flags, milesByte, timeZone, dayHour, nightHour, radarType. A -1 means the form has no
// such setting, so forms 1 and 2 have no miles byte and no radar byte.
constexpr FormLayout kClassicLayout = {8, -1, 10, 24, 25, -1};     // forms 1, 2
constexpr FormLayout kBandCountLayout = {16, 17, 18, 50, 51, 52};  // form 3
constexpr FormLayout kNoMilesLayout = {16, -1, 18, 50, 51, 52};    // forms 4, 5

const FormLayout *layoutOf(int32_t form) {
    switch (form) {
    case 1:
    case 2:
        return &kClassicLayout;
    case 3:
        return &kBandCountLayout;
    case 4:
    case 5:
        return &kNoMilesLayout;
    default:
        return nullptr;
    }
}

constexpr uint8_t kTwelveHourBit = 0x20;
constexpr uint8_t kFrequencyDisplayBit = 0x40;
constexpr uint8_t kHighBit = 0x80;
constexpr uint8_t kFiveBitZoneMask = 0x1F;

// Byte offset and bit of a flag in a form, or false when the form lacks it.
bool flagPlace(int32_t form, SettingsFlag flag, int32_t *offset, uint8_t *bit) {
    const FormLayout *layout = layoutOf(form);
    if (layout == nullptr) {
        return false;
    }
    switch (flag) {
    case SETTINGS_FLAG_TWELVE_HOUR:
        *offset = layout->flags;
        *bit = kTwelveHourBit;
        return true;
    case SETTINGS_FLAG_FREQUENCY_DISPLAY:
        *offset = layout->flags;
        *bit = kFrequencyDisplayBit;
        return true;
    case SETTINGS_FLAG_FREQUENCY_OFFERED:
        *offset = layout->radarType >= 0 ? layout->flags : -1;
        *bit = kHighBit;
        return *offset >= 0;
    case SETTINGS_FLAG_MILES:
        *offset = layout->milesByte;
        *bit = kHighBit;
        return *offset >= 0;
    }
    // Reached only for a flag value outside the enum.
    return false;
}

uint8_t byteAt(const SettingsRecord *record, int32_t offset) {
    uint8_t value = 0;
    Bytes_readU8(record->bytes, kSettingsRecordSize, size_t(offset), &value);
    return value;
}

int32_t signedByteAt(const SettingsRecord *record, int32_t offset) {
    // The byte is read as signed, so 0xFF becomes -1; screenHour and radarType rely on this to
    // mark an absent setting.
    return int8_t(byteAt(record, offset));
}

bool storeByte(SettingsRecord *record, int32_t offset, uint8_t value) {
    return Bytes_writeU8(record->bytes, kSettingsRecordSize, size_t(offset), value);
}

}  // namespace

uint32_t SettingsRecord_checksumLength(int32_t form) {
    // Indexed by form - 1: form 3 gives kLengths[2] = 170 body bytes, which are record bytes
    // 4..173.
    static constexpr uint32_t kLengths[] = {24, 72, 170, 64, 111};
    return form >= 1 && form <= 5 ? kLengths[form - 1] : 0;
}

uint32_t SettingsRecord_markerOffset(int32_t form) {
    // The marker closes the checksummed body of the forms that carry one.
    return form >= 3 && form <= 5 ? SettingsRecord_checksumLength(form) : 0;
}

int32_t SettingsRecord_detectForm(const SettingsRecord *record) {
    if (record == nullptr) {
        return -1;
    }
    // The stored sum sits in record bytes 0..3.
    const uint32_t stored = Bytes_u32(record->bytes, kSettingsRecordSize, 0);
    // Forms are tried from 5 down to 1. If one stored sum fits the lengths of several forms, the
    // highest such form whose marker also checks out wins.
    for (int32_t form = 5; form >= 1; --form) {
        const uint32_t length = SettingsRecord_checksumLength(form);
        if (Bytes_sum(record->bytes + kSettingsBodyOffset, length) != stored) {
            continue;
        }
        const uint32_t marker = SettingsRecord_markerOffset(form);
        // A marker offset of 0 (forms 1, 2) skips the marker check, so the sum alone decides those
        // forms.
        if (marker == 0 || Bytes_u32(record->bytes, kSettingsRecordSize, marker) == kRecordMarker) {
            return form;
        }
    }
    return -1;
}

bool SettingsRecord_updateChecksum(SettingsRecord *record, int32_t form) {
    const uint32_t length = SettingsRecord_checksumLength(form);
    if (record == nullptr || length == 0) {
        return false;
    }
    return Bytes_writeU32(record->bytes, kSettingsRecordSize, 0,
                          Bytes_sum(record->bytes + kSettingsBodyOffset, length));
}

bool SettingsRecord_identity(const SettingsRecord *record, int32_t form, uint32_t *boardName,
                             uint32_t *programVersion) {
    size_t offset = 0;
    // Forms 3..5 keep the identity at the start of the body, record offset 4. Form 2 keeps it 24
    // bytes further in, at 28.
    if (form >= 3 && form <= 5) {
        offset = kSettingsBodyOffset;
    } else if (form == 2) {
        offset = kSettingsBodyOffset + 24;
    } else {
        // The form is checked before the null pointers, so form 1 is refused even with valid
        // outputs.
        return false;
    }
    if (record == nullptr || boardName == nullptr || programVersion == nullptr) {
        return false;
    }
    *boardName = Bytes_u32(record->bytes, kSettingsRecordSize, offset);
    *programVersion = Bytes_u32(record->bytes, kSettingsRecordSize, offset + 4);
    return true;
}

int SettingsRecord_flag(const SettingsRecord *record, int32_t form, SettingsFlag flag) {
    int32_t offset = 0;
    uint8_t bit = 0;
    if (record == nullptr || !flagPlace(form, flag, &offset, &bit)) {
        return -1;
    }
    return (byteAt(record, offset) & bit) ? 1 : 0;
}

bool SettingsRecord_setFlag(SettingsRecord *record, int32_t form, SettingsFlag flag, bool on) {
    int32_t offset = 0;
    uint8_t bit = 0;
    if (record == nullptr || !flagPlace(form, flag, &offset, &bit)) {
        return false;
    }
    const uint8_t old = byteAt(record, offset);
    return storeByte(record, offset, on ? uint8_t(old | bit) : uint8_t(old & ~bit));
}

bool SettingsRecord_timeZone(const SettingsRecord *record, int32_t form, int32_t *zone) {
    const FormLayout *layout = layoutOf(form);
    if (record == nullptr || zone == nullptr || layout == nullptr) {
        return false;
    }
    // For forms 1..4 the byte is a plain signed number, e.g. 0xF4 is -12.
    int32_t value = signedByteAt(record, layout->timeZone);
    if (form == 5) {
        // Bits 0..4 as a signed 5-bit number: 0x1F is -1, 0x0D is 13.
        value &= kFiveBitZoneMask;
        // Form 5 example: 0xF4 masks to 0x14, which has bit 4 set, so 20 - 32 gives -12.
        if (value & 0x10) {
            value -= 0x20;
        }
    }
    // A value outside -12..13 counts as no time zone, and *zone keeps its old value.
    if (value < kTimeZoneLowest || value > kTimeZoneHighest) {
        return false;
    }
    *zone = value;
    return true;
}

bool SettingsRecord_setTimeZone(SettingsRecord *record, int32_t form, int32_t zone) {
    const FormLayout *layout = layoutOf(form);
    if (record == nullptr || layout == nullptr) {
        return false;
    }
    // The zone is truncated to its low byte, so -12 becomes 0xF4.
    uint8_t value = uint8_t(zone);
    if (form == 5) {
        // Bits 5..7 belong to the unit and stay as they are.
        value = uint8_t((byteAt(record, layout->timeZone) & ~kFiveBitZoneMask) | (value & kFiveBitZoneMask));
    }
    return storeByte(record, layout->timeZone, value);
}

bool SettingsRecord_screenHour(const SettingsRecord *record, int32_t form, ScreenHour which, int32_t *hour) {
    const FormLayout *layout = layoutOf(form);
    if (record == nullptr || hour == nullptr || layout == nullptr) {
        return false;
    }
    // Any value of which other than SCREEN_HOUR_DAYTIME selects the nighttime offset.
    const int32_t value = signedByteAt(record, which == SCREEN_HOUR_DAYTIME ? layout->dayHour : layout->nightHour);
    if (value < 0) {
        return false;
    }
    *hour = value;
    return true;
}

bool SettingsRecord_setScreenHour(SettingsRecord *record, int32_t form, ScreenHour which, int32_t typed) {
    const FormLayout *layout = layoutOf(form);
    if (record == nullptr || layout == nullptr) {
        return false;
    }
    // Only the low byte is kept, so a typed 300 is stored as 44, and -1 as 0xFF, which reads back
    // as no setting.
    return storeByte(record, which == SCREEN_HOUR_DAYTIME ? layout->dayHour : layout->nightHour, uint8_t(typed));
}

bool SettingsRecord_radarType(const SettingsRecord *record, int32_t form, int32_t *type) {
    const FormLayout *layout = layoutOf(form);
    // Only forms 3..5 have a radar byte. For them any signed value is returned, including negative
    // ones.
    if (record == nullptr || type == nullptr || layout == nullptr || layout->radarType < 0) {
        return false;
    }
    *type = signedByteAt(record, layout->radarType);
    return true;
}
