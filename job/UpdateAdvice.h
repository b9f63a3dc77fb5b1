// What a failed update's code means to a user, in plain words, and what to do about it: one line shown below
// the job's own message ("Update Failed!  -6"). The user guide's table of codes says the same.
#pragma once

#include <cstdint>

// The advice for the code at the end of a final message of the update job (its text followed by two blanks
// and the code, e.g. "Update Failed!  -6"); nullptr for a message without a code or a code without advice.
const char *UpdateAdvice_forMessage(const char *message);

// The advice for a result code of the write or of the setting check; nullptr for a code without advice.
const char *UpdateAdvice_forCode(int32_t code);
