// The manifest dkvpack builds a database file from: a JSON file naming the header form, the client
// text, the section files, the program entries and the province regions. Relative paths are taken
// from the manifest's own folder.
//
//   {
//     "headerForm": 520,                 520 (default), 320 or 304
//     "formatVersion": 5,                520-byte form only (default 5)
//     "client": "TQA ...",               UTF-8, stored as GBK in the 256-byte client block
//     "sections": {                      any of boot, programTable, radarMute, gpsMain, voiceStd0,
//       "gpsMain": {"plainFile": "gps.bin"},   voiceStd1, updateTool, oled, provinceGps, voiceProv0,
//       "voiceStd0": {"file": "voice.bin"}     voiceProv1, voiceAlt0, voiceAlt1, gpsAlt; "file": stored
//     },                                       as it is, "plainFile": scrambled on the way in
//     "programTableForm": "current",     or "old" (entry count and 16-byte entries)
//     "programs": [{"board": "K27A", "payloadFile" or "plainPayloadFile": "prog.bin", "serverSize": 0,
//                   "voiceVariant": 0, "version": 0, "layout502": 0, "altVoice": 0, "altGps": 0,
//                   "fixedLayout": 0, "trackSize": 0, "extBlock": 0, "oled": 0}],
//     "provinces": {"date": 1795132800, "regions": [{"name": "北京", "recordsFile": "bj.bin"},
//                                                   {"name": "上海", "records": [[1, 2, 3]]}]}
//   }
//
// Program and province entries build the program table and province gps sections; giving those
// sections as files as well is an error. Record files hold plain 12-byte point records.
#pragma once

#include "package/PackageWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the manifest at path and fills writer (reset first). 1 on success; 0 with *error describing
// the first problem (unreadable or malformed manifest, unknown key, missing or unreadable file, a value
// out of range, a text GBK cannot hold, an older header form with too few section bytes to make a readable package).
int DkvManifest_fill(const char *path, PackageWriter *writer, std::string *error);

// The same for a manifest's text (size bytes, at most 32 MiB) whose relative file names are taken from folder.
int DkvManifest_fillFromText(const uint8_t *text, size_t size, const char *folder, PackageWriter *writer,
                             std::string *error);
