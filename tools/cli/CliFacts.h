// What torvane-cli prints about a unit and its settings: the facts as a JSON document and the same facts as
// text lines, built in one place for info, settings and configure. Every text a unit reports (board name,
// client, band labels, network texts) goes in escaped by the one rule of ShownText, so the text lines and the
// JSON document carry the same text, and neither a control character nor a byte that is not UTF-8 gets out.
#pragma once

#include "common_k27/RemovableStorage.h"
#include "common_k27/UnitDevice.h"
#include "platform/UsbDiscovery.h"
#include "settings/SettingsEdit.h"

#include <nlohmann/json.hpp>

#include <string>

// The version of the shape of every JSON output of torvane-cli (documents and JSON Lines events alike): each
// carries it as its "schema" field; it changes when a field is removed or changes its meaning or type.
inline constexpr int kCliJsonSchema = 1;

// A connected unit's port as list prints it: path (its hidraw node or image file), port (its USB port path) and
// serial (its USB serial number), each shown escaped (ShownText_escaped); port and serial null when empty.
nlohmann::ordered_json CliFacts_port(const UnitPort &port);

// A unit in disk mode as list prints it: path (its block device), port and serial null, mode "disk mode" and
// mountPoint, the texts shown escaped.
nlohmann::ordered_json CliFacts_diskUnit(const StorageVolume &volume);

// A port on one line: its node, port path and serial ("-" for none), each shown escaped.
std::string CliFacts_portLine(const UnitPort &port);

// The unit's board name (the main-setting block's four bytes, GBK up to a NUL) as shown (ShownText_fromGbk).
std::string CliFacts_boardName(const UnitDevice *device);

// The unit's facts as info prints them: connected, accepted, serial (its USB serial shown escaped, null when it has
// none), bootVersion, flashSize, layout502, settingsVersion, mainSettingValid, boardName, programVersion, client,
// gpsDate, voiceDate, radarMuteDate (a date "yyyymmdd", or null when the unit carries none). device must not be null.
nlohmann::ordered_json CliFacts_unit(const UnitDevice *device, bool found, bool accepted, const std::string &serial);

// The text lines of info for facts made by CliFacts_unit, each ending with a line end.
std::string CliFacts_unitText(const nlohmann::ordered_json &facts);

// The settings as settings and configure print them, by name: form, bands (index, label, enabled), timeZone,
// daytimeHour, nighttimeHour, twelveHour, frequencyDisplay, miles (null: the unit has not the setting), and
// network (null without network settings): carrier (the operator the settings dialog shows, "Others" for an
// APN of the user's own), apn, user, server, port. The password is never in it.
nlohmann::ordered_json CliFacts_settings(const SettingsEdit &edit);

// The text lines of settings for facts made by CliFacts_settings, each ending with a line end.
std::string CliFacts_settingsText(const nlohmann::ordered_json &facts);

// facts (an object) as the JSON document a command prints, with the "schema" field first: two-space indent,
// UTF-8 as it is, ending with a line end. Texts are escaped before they go in; a byte that would still not be
// UTF-8 is replaced by U+FFFD rather than ending the program.
std::string CliFacts_json(const nlohmann::ordered_json &facts);

// event as one line of JSON Lines (no line end inside it), ending with a line end; bytes that are not UTF-8 are
// replaced as CliFacts_json replaces them.
std::string CliFacts_jsonLine(const nlohmann::ordered_json &event);
