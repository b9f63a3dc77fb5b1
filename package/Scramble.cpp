#include "package/Scramble.h"

#include "TorvaneConfig.h"

#include <cstring>

namespace {

constexpr int32_t kKeyPeriodBytes = 256;

inline uint32_t loadWord(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeWord(uint8_t *p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

// Byte 2 ^= byte 0 and byte 3 ^= byte 1: its own inverse.
inline uint32_t foldHighBytes(uint32_t w) { return w ^ ((w & 0xFFFFu) << 16); }

// Every 64 words the key becomes the sum of the plain words of the period just ended.
inline void advance(ScrambleState *state, uint32_t plain) {
    state->sum += plain;
    state->offset += 4;
    if (state->offset >= kKeyPeriodBytes) {
        state->key = state->sum;
        state->sum = 0;
        state->offset = 0;
    }
}

}  // namespace

void Scramble_reset(ScrambleState *state) {
    state->key = TorvaneConfig::kRollingSeed;
    state->offset = 0;
    state->sum = 0;
}

void Scramble_xorKey(uint32_t length, uint8_t *data) {
    static_assert(sizeof(TorvaneConfig::kPackageKey) == 9, "the package key has 8 characters");
    for (uint32_t p = 0; p < length; ++p) {
        data[p] ^= uint8_t(TorvaneConfig::kPackageKey[p % 8]);
    }
}

void Scramble_encode(ScrambleState *state, uint32_t length, uint8_t *data) {
    const uint32_t words = length / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint8_t *p = data + size_t(i) * 4;
        const uint32_t plain = loadWord(p);
        storeWord(p, foldHighBytes(plain ^ state->key));
        advance(state, plain);
    }
}

void Scramble_decode(ScrambleState *state, uint32_t length, uint8_t *data) {
    const uint32_t words = length / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint8_t *p = data + size_t(i) * 4;
        const uint32_t plain = foldHighBytes(loadWord(p)) ^ state->key;
        storeWord(p, plain);
        advance(state, plain);
    }
}
