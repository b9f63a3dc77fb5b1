// Text utilities on 8-bit NUL-terminated text. A blank is a space, tab, carriage return or line feed.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kTextMaxFields = 20;

// Heap copy of text (free with free()), or null when memory runs out or text is null.
char *Text_duplicate(const char *text);

// Clears all size bytes, then formats at most size - 1 characters. Returns the formatter's result,
// or -1 when the text did not fit (or destination is null or size is 0).
int Text_format(char *destination, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Removes leading blanks in place.
void Text_trimLeft(char *text);

// Replaces trailing blanks by NUL in place.
void Text_trimRight(char *text);

// Skips leading blanks, one optional sign, then decimal digits: the signed value, 0 for null or no digits.
int32_t Text_parseInt(const char *text);

// Splits line (length <= 0: up to its NUL) at commas into at most 20 trimmed fields, each a start
// pointer into the line and a length (not copied, not terminated). Returns the field count, or 0 for
// a null or empty line or a line with 20 or more commas.
int Text_splitFields(const char *starts[kTextMaxFields], int lengths[kTextMaxFields], const char *line, int length);

// Clears destination (size bytes) and copies characters while fewer than size - 1 and fewer than
// limit have been copied and the source character is not NUL. Does nothing when a pointer is null
// or size is 0.
void Text_copyBounded(size_t size, const char *source, char *destination, size_t limit);

// Extension rule of package names: the text after the last dot (a run of dots before it is skipped),
// or the whole name when it has no dot.
const char *Text_extension(const char *name);

// Compares two texts ignoring the case of ASCII letters: true when equal.
bool Text_equalsIgnoreCase(const char *a, const char *b);
