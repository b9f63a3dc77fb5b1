// Texts that come from a package or a unit (client names, board names, province names, network settings)
// shown on a terminal or written to the log: their control characters (C0, DEL and C1) are written out as
// escapes, so such a text can neither move the cursor, change colours, nor start a forged line or record.
#pragma once

#include <cstddef>
#include <string>

// utf8 with each C0 control and DEL as "\xNN" and each C1 control (U+0080..U+009F) as "\u00NN"; every other
// byte as it is. Nothing else changes, so a text without control characters comes back unchanged.
std::string ShownText_escaped(const std::string &utf8);

// The GBK text (up to its first NUL or length bytes) as UTF-8 (GbkText_shown) with its control characters
// escaped as ShownText_escaped does.
std::string ShownText_fromGbk(const char *text, size_t length);

// The same for a NUL-terminated GBK text (null gives "").
std::string ShownText_fromGbk(const char *text);

// True when utf8 holds a C0 control, DEL or a C1 control.
bool ShownText_hasControl(const std::string &utf8);
