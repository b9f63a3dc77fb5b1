// Conversion between the 8-bit GBK texts of packages and unit records and UTF-8, for showing and
// printing them and for texts an operator types. Comparisons never go through here: they run on the
// GBK bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Converts the GBK bytes of text up to its first NUL or length bytes, whichever comes first, into
// *utf8 (replaced). A byte sequence that is not GBK becomes U+FFFD and conversion goes on after its
// first byte. Returns 1 when every byte converted, 0 when something was replaced or the converter is
// missing (then ASCII bytes are kept and every other byte becomes U+FFFD). text may be null when length is 0.
[[nodiscard]] int GbkText_toUtf8(const char *text, size_t length, std::string *utf8);

// Converts as GbkText_toUtf8 does, except that each byte that is not part of a GBK character (the first byte
// of a sequence that is not GBK, or of one cut off at the end) is handed to mark, which appends what stands
// for it to *utf8. Returns 1 when every byte converted, 0 otherwise or when utf8 or mark is null.
[[nodiscard]] int GbkText_toUtf8Marking(const char *text, size_t length, void (*mark)(uint8_t byte, std::string *utf8),
                                        std::string *utf8);

// The UTF-8 form of a GBK text (up to its first NUL or length bytes) for showing or printing:
// GbkText_toUtf8's result, whatever it replaced.
std::string GbkText_shown(const char *text, size_t length);

// The same for a NUL-terminated GBK text (null gives "").
std::string GbkText_shown(const char *text);

// Converts UTF-8 text (length bytes) into *gbk (replaced). Returns 1 on success; 0 when the text is not
// UTF-8, holds a character GBK cannot express or the converter is missing (*gbk is then empty).
[[nodiscard]] int GbkText_fromUtf8(const char *text, size_t length, std::string *gbk);
