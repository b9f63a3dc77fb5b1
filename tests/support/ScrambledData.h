// Test support for scrambled data as the unit holds it: an area decoded in one run.
#pragma once

#include "package/Scramble.h"

#include <cstdint>
#include <vector>

// A scrambled area as the unit stores it: decoded in one run from a reset rolling state.
inline std::vector<uint8_t> decoded(std::vector<uint8_t> bytes) {
    ScrambleState state;
    Scramble_reset(&state);
    Scramble_decode(&state, uint32_t(bytes.size()), bytes.data());
    return bytes;
}
