// Payload scramblers: the package-key XOR of a database header and the rolling word scrambler of
// section payloads, province records and the data the unit unscrambles itself.
#pragma once

#include <cstdint>

// Running state of the rolling scrambler. Each user owns its record and resets it right before each
// independent piece of data; calls on one piece may be split as long as every call but the last covers
// a multiple of 4 bytes.
struct ScrambleState {
    uint32_t key;    // word currently XORed into the data
    int32_t offset;  // bytes processed since the key last changed (0..252 between calls)
    uint32_t sum;    // sum of the plain words since the key last changed
};

// Loads the build's rolling seed into the key and clears offset and sum.
void Scramble_reset(ScrambleState *state);

// XORs every byte p with package key byte p mod 8, in place. Self-inverse; no state.
void Scramble_xorKey(uint32_t length, uint8_t *data);

// Scrambles length / 4 whole little-endian words in place; the last length mod 4 bytes stay as they are.
// A length below 4 leaves data and state alone.
void Scramble_encode(ScrambleState *state, uint32_t length, uint8_t *data);

// Inverse of Scramble_encode, with the same word and tail rule.
void Scramble_decode(ScrambleState *state, uint32_t length, uint8_t *data);
