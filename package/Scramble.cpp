#include "package/Scramble.h"

#include "TorvaneConfig.h"

#include <bit>
#include <cstring>

namespace {

constexpr int32_t kKeyPeriodBytes = 256;
constexpr uint32_t kKeyPeriodWords = kKeyPeriodBytes / 4;

// Four words side by side, for the compiler's vector instructions.
using Lanes = uint32_t __attribute__((vector_size(16)));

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
inline uint32_t foldHighBytes(uint32_t w) {
    return w ^ ((w & 0xFFFFu) << 16);
}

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

inline void decodeWord(ScrambleState *state, uint8_t *p) {
    const uint32_t plain = foldHighBytes(loadWord(p)) ^ state->key;
    storeWord(p, plain);
    advance(state, plain);
}

// Decodes four words in place under one key and returns them plain (little-endian hosts only).
inline Lanes decodeLanes(uint8_t *p, Lanes key) {
    Lanes word;
    memcpy(&word, p, sizeof word);
    word = (word ^ (word << 16)) ^ key;
    memcpy(p, &word, sizeof word);
    return word;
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
    uint32_t i = 0;
    // Finish a key period that an earlier call began, word by word.
    for (; i < words && state->offset != 0; ++i) {
        decodeWord(state, data + size_t(i) * 4);
    }
    // Whole periods: one key for 64 words, so the words are independent and go through four lanes at
    // once; the next key, the sum of the period's plain words, is gathered in four separate sums so
    // that the period's adds do not wait on each other.
    if constexpr (std::endian::native == std::endian::little) {
        for (; words - i >= kKeyPeriodWords; i += kKeyPeriodWords) {
            uint8_t *period = data + size_t(i) * 4;
            const Lanes key = {state->key, state->key, state->key, state->key};
            Lanes sum0 = {}, sum1 = {}, sum2 = {}, sum3 = {};
            for (uint32_t at = 0; at < uint32_t(kKeyPeriodBytes); at += 4 * sizeof(Lanes)) {
                sum0 += decodeLanes(period + at, key);
                sum1 += decodeLanes(period + at + sizeof(Lanes), key);
                sum2 += decodeLanes(period + at + 2 * sizeof(Lanes), key);
                sum3 += decodeLanes(period + at + 3 * sizeof(Lanes), key);
            }
            const Lanes sum = (sum0 + sum1) + (sum2 + sum3);
            state->key = state->sum + sum[0] + sum[1] + sum[2] + sum[3];
            state->sum = 0;
        }
    }
    for (; i < words; ++i) {
        decodeWord(state, data + size_t(i) * 4);
    }
}
