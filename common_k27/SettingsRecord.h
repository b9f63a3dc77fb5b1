// The unit's settings record (radar bands, time zone, screen hours, display flags and, in form 3, the
// network settings): 256 bytes, a u32 byte sum followed by the body. Its layout depends on its form
// (settingsVersion 1..5). All offsets here are record offsets (body offset + 4).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSettingsRecordSize = 256;
inline constexpr size_t kSettingsBodyOffset = 4;

// The record as the unit stores it; read and written only through the functions below and Bytes.h.
struct SettingsRecord {
    uint8_t bytes[kSettingsRecordSize];
};

// Body bytes covered by the checksum: 24, 72, 170, 64, 111 for forms 1..5; 0 for any other form.
uint32_t SettingsRecord_checksumLength(int32_t form);

// Record offset of the record marker: 170, 64, 111 for forms 3, 4, 5; 0 for forms without a marker.
// The band frequency ranges of forms 3..5 begin right after it.
uint32_t SettingsRecord_markerOffset(int32_t form);

// The form of a record read from the unit: the first of 5, 4, 3, 2, 1 whose checksum length gives the
// stored sum (forms 3..5 also need their marker); -1 when none does.
int32_t SettingsRecord_detectForm(const SettingsRecord *record);

// Stores the byte sum of the form's checksum length in bytes 0..3. False (nothing changed) for a form
// outside 1..5.
bool SettingsRecord_updateChecksum(SettingsRecord *record, int32_t form);

// Board name (its 4 bytes as one u32) and program version the record carries: record bytes 4..11 in
// forms 3..5, 28..35 in form 2. False for form 1 and other forms (outputs unchanged).
[[nodiscard]] bool SettingsRecord_identity(const SettingsRecord *record, int32_t form, uint32_t *boardName,
                                           uint32_t *programVersion);

// Display flag bits of the record.
enum SettingsFlag : int {
    SETTINGS_FLAG_TWELVE_HOUR,        // bit 5 of offset 8 (forms 1, 2) or 16 (forms 3..5)
    SETTINGS_FLAG_FREQUENCY_DISPLAY,  // bit 6 of offset 8 or 16
    SETTINGS_FLAG_FREQUENCY_OFFERED,  // bit 7 of offset 16: the unit offers the frequency display (forms 3..5)
    SETTINGS_FLAG_MILES,              // bit 7 of offset 17: speeds in miles (form 3 only)
};

// 1 when the flag is set, 0 when clear, -1 when the form has no such flag.
int SettingsRecord_flag(const SettingsRecord *record, int32_t form, SettingsFlag flag);

// Replaces the flag bit; the other bits of its byte stay. False (nothing changed) when the form has no
// such flag.
bool SettingsRecord_setFlag(SettingsRecord *record, int32_t form, SettingsFlag flag, bool on);

// Time zones the unit knows; any other stored value means the unit has none.
inline constexpr int32_t kTimeZoneLowest = -12;
inline constexpr int32_t kTimeZoneHighest = 13;

// The stored time zone (offset 10 in forms 1, 2; offset 18 in forms 3..5, in form 5 the signed 5-bit
// number of bits 0..4). True and *zone set only when it is a time zone (-12..13).
[[nodiscard]] bool SettingsRecord_timeZone(const SettingsRecord *record, int32_t form, int32_t *zone);

// Stores zone in the time-zone byte (form 5: its low 5 bits in bits 0..4, bits 5..7 kept). The value is
// not range-checked. False (nothing changed) for a form outside 1..5.
bool SettingsRecord_setTimeZone(SettingsRecord *record, int32_t form, int32_t zone);

enum ScreenHour : int {
    SCREEN_HOUR_DAYTIME,    // daytime screen start hour (3..10 on the unit's labels): offset 24 or 50
    SCREEN_HOUR_NIGHTTIME,  // nighttime screen start hour (15..23): offset 25 or 51
};

// The stored start hour as a signed byte. True and *hour set only when the unit has the setting (the
// value is not negative) and the form is 1..5.
[[nodiscard]] bool SettingsRecord_screenHour(const SettingsRecord *record, int32_t form, ScreenHour which,
                                             int32_t *hour);

// Stores the low byte of the typed number; the label ranges are not enforced. False for a form outside 1..5.
bool SettingsRecord_setScreenHour(SettingsRecord *record, int32_t form, ScreenHour which, int32_t typed);

// The radar type byte of forms 3..5 (offset 52, signed): negative = not identified, 0 = the frequency
// display is not offered. False for other forms.
bool SettingsRecord_radarType(const SettingsRecord *record, int32_t form, int32_t *type);
