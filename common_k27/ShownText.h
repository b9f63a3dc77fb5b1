// Texts that come from a package, a unit or the system (client names, board names, province names, network
// settings, serial numbers, file names) shown on a terminal, written to the log or put into JSON output. One
// rule for all of them: every control character (C0, DEL, C1), every bidirectional control (U+202A..U+202E,
// U+2066..U+2069) and every byte that is not part of a valid UTF-8 character is written out as an escape, so
// such a text can neither move the cursor, change colours, reorder what follows it, start a forged line or
// record, nor make JSON output invalid. The text and the JSON form of an output carry the same escaped text.
#pragma once

#include <cstddef>
#include <string>

// text (meant as UTF-8) with each C0 control and DEL as "\xNN", each C1 control and bidirectional control as
// "\uNNNN", and each byte that is not part of a valid UTF-8 character (a stray or cut-off byte, an overlong
// form, a surrogate, a code point past U+10FFFF) as "\xNN"; lower-case hex digits. Every other character stays
// as it is, so a text without any of them comes back unchanged. The result is valid UTF-8 without any of
// them; escaping it again changes nothing.
std::string ShownText_escaped(const std::string &text);

// The GBK text (up to its first NUL or length bytes) as shown: converted to UTF-8, each byte that is not part
// of a GBK character as "\xNN" (nothing is dropped), then escaped as ShownText_escaped does.
std::string ShownText_fromGbk(const char *text, size_t length);

// The same for a NUL-terminated GBK text (null gives "").
std::string ShownText_fromGbk(const char *text);

// True when utf8 holds a C0 control, DEL, a C1 control or a bidirectional control (invalid bytes are not
// counted: GbkText_fromUtf8 refuses them).
bool ShownText_hasControl(const std::string &utf8);
