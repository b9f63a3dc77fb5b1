/*
 * Checks the rolling scrambler against a plain word-by-word reference, and that decode from a
 * reset state undoes encode. The tests cover the state after a reset, the key switching to the sum
 * of a period's plain words, tail bytes left untouched, split calls matching one call, and the
 * repeating package-key XOR. Each test resets the state before every encode or decode, because
 * key, offset and sum carry over between calls.
 */
#include "package/Scramble.h"

#include "TorvaneConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles the little-endian word at index word; data must hold at least word * 4 + 4 bytes.
uint32_t wordAt(const Bytes &data, size_t word) {
    const uint8_t *p = data.data() + word * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The rolling scrambler written out plainly, word by word, from a reset state.
Bytes referenceEncode(Bytes data) {
    // The key starts at the seed, and sum collects the plain words since the last key change.
    uint32_t key = TorvaneConfig::kRollingSeed, sum = 0;
    int offset = 0;
    // The loop stops before a tail shorter than 4 bytes, so those bytes stay as they are.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        const uint32_t plain = wordAt(data, i / 4);
        sum += plain;
        uint8_t w[4];
        for (int b = 0; b < 4; ++b) {
            w[b] = uint8_t((plain ^ key) >> (8 * b));
        }
        // The high half is folded with the low half. For example, plain ^ key = 0x44332211 gives
        // bytes 11 22 33 44, and after folding they are 11 22 22 66.
        w[2] ^= w[0];
        w[3] ^= w[1];
        memcpy(data.data() + i, w, 4);
        offset += 4;
        // Every 256 bytes (64 words), the next key becomes the sum of that period's plain words.
        if (offset >= 256) {
            key = sum;
            sum = 0;
            offset = 0;
        }
    }
    return data;
}

Bytes randomBytes(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(length);
    for (uint8_t &byte : data) {
        byte = uint8_t(random());
    }
    return data;
}

ScrambleState resetState() {
    // The fields are nonzero so the checks show that the reset overwrites each of them.
    ScrambleState state{1, 2, 3};
    Scramble_reset(&state);
    return state;
}

TEST(Scramble, ResetLoadsTheRollingSeed) {
    const ScrambleState state = resetState();
    EXPECT_EQ(state.key, TorvaneConfig::kRollingSeed);
    EXPECT_EQ(state.offset, 0);
    EXPECT_EQ(state.sum, 0u);
}

TEST(Scramble, EncodeFollowsTheRollingKeyAndDecodeUndoesIt) {
    // The lengths sit around the 256-byte period and include sizes that are not multiples of 4;
    // seeding by length gives each its own fixed data.
    for (size_t length : {0u, 4u, 10u, 252u, 256u, 260u, 1000u, 4096u, 5003u}) {
        SCOPED_TRACE(length);
        const Bytes plain = randomBytes(length, uint32_t(length));
        Bytes data = plain;
        ScrambleState state = resetState();
        Scramble_encode(&state, uint32_t(data.size()), data.data());
        EXPECT_EQ(data, referenceEncode(plain));
        state = resetState();
        Scramble_decode(&state, uint32_t(data.size()), data.data());
        EXPECT_EQ(data, plain);
    }
}

TEST(Scramble, KeyChangesToThePlainSumOfEachPeriod) {
    const Bytes plain = randomBytes(260, 7);
    Bytes data = plain;
    ScrambleState state = resetState();
    Scramble_encode(&state, 260, data.data());
    uint32_t periodSum = 0;
    for (size_t word = 0; word < 64; ++word) {
        periodSum += wordAt(plain, word);
    }
    EXPECT_EQ(state.key, periodSum);
    // 260 bytes are 65 words: the key changes after word 63, leaving offset 4 and only word 64 in
    // sum.
    EXPECT_EQ(state.offset, 4);
    EXPECT_EQ(state.sum, wordAt(plain, 64));
    // Word 64, unfolded, is the plain word XOR the sum of words 0..63.
    uint32_t w = wordAt(data, 64);
    // The low half is never changed by the fold, so XOR-ing it into the high half again restores
    // plain ^ key.
    w ^= (w & 0xFFFFu) << 16;
    EXPECT_EQ(w ^ periodSum, wordAt(plain, 64));

    state = resetState();
    Scramble_decode(&state, 260, data.data());
    EXPECT_EQ(state.key, periodSum);
    EXPECT_EQ(state.offset, 4);
    EXPECT_EQ(data, plain);
}

TEST(Scramble, TailBytesAndShortBuffersStayUntouched) {
    for (void (*run)(ScrambleState *, uint32_t, uint8_t *) : {Scramble_encode, Scramble_decode}) {
        const Bytes ten = randomBytes(10, 1);
        Bytes data = ten;
        ScrambleState state = resetState();
        run(&state, 10, data.data());
        // Offset 8 shows that only the two whole words were counted, not the 2 tail bytes.
        EXPECT_NE(Bytes(data.begin(), data.begin() + 8), Bytes(ten.begin(), ten.begin() + 8));
        EXPECT_EQ(data[8], ten[8]);
        EXPECT_EQ(data[9], ten[9]);
        EXPECT_EQ(state.offset, 8);

        const Bytes three = {1, 2, 3};
        data = three;
        // With fewer than 4 bytes, no word is processed, so every field must keep its value.
        state = {0x11111111u, 12, 0x22222222u};
        run(&state, 3, data.data());
        EXPECT_EQ(data, three);
        EXPECT_EQ(state.key, 0x11111111u);
        EXPECT_EQ(state.offset, 12);
        EXPECT_EQ(state.sum, 0x22222222u);
    }
}

TEST(Scramble, SplitCallsGiveTheSameBytesAsOneCall) {
    // 2060 bytes are 8 full periods plus 12 bytes, and every piece below is a multiple of 4.
    const Bytes plain = randomBytes(2048 + 12, 99);
    Bytes encoded = plain;
    ScrambleState state = resetState();
    Scramble_encode(&state, uint32_t(encoded.size()), encoded.data());

    // Pieces that start inside a key period, span whole periods and end inside one again.
    const std::vector<std::vector<size_t>> splits = {
        {256, 256, 1548}, {4, 252, 1804}, {12, 1000, 4, 1044}, {2060}, {8, 8, 8, 2036}, {1024, 1036},
    };
    for (const auto &pieces : splits) {
        Bytes data = plain;
        state = resetState();
        size_t at = 0;
        for (size_t piece : pieces) {
            Scramble_encode(&state, uint32_t(piece), data.data() + at);
            at += piece;
        }
        ASSERT_EQ(at, data.size());
        EXPECT_EQ(data, encoded);

        state = resetState();
        at = 0;
        for (size_t piece : pieces) {
            Scramble_decode(&state, uint32_t(piece), data.data() + at);
            at += piece;
        }
        EXPECT_EQ(data, plain) << "pieces starting with " << pieces[0];
    }
}

TEST(Scramble, XorKeyRepeatsThePackageKey) {
    const Bytes plain = randomBytes(11, 5);
    Bytes data = plain;
    Scramble_xorKey(11, data.data());
    for (size_t p = 0; p < 11; ++p) {
        // The 8-byte key repeats, so byte 8 uses key byte 0; a second XOR restores the data, and
        // length 0 changes nothing.
        EXPECT_EQ(data[p], uint8_t(plain[p] ^ uint8_t(TorvaneConfig::kPackageKey[p % 8]))) << p;
    }
    Scramble_xorKey(11, data.data());
    EXPECT_EQ(data, plain);
    Scramble_xorKey(0, data.data());
    EXPECT_EQ(data, plain);
}

}  // namespace
