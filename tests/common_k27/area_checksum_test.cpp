// Area writes larger than the scratch piece the checksum is decoded in: the checksum the unit verifies
// must equal the sum over one decode of the whole area, whatever the length and its tail, and the unit
// stores that one decode.
#include "common_k27/KV_Machine.h"
#include "package/PackageWriter.h"
#include "tests/support/ScrambledData.h"
#include "tests/support/UnitFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AreaChecksum, LargeAreasMatchOneWholeDecode) {
    struct Case {
        uint32_t length;
        uint32_t scrambled;
    };
    const Case cases[] = {
        {16 * 1024, 1},             // exactly one piece
        {16 * 1024 + 1, 1},         // one byte into a second piece
        {3 * 16 * 1024 + 1003, 1},  // several pieces and a tail of 3 bytes the scrambler leaves alone
        {200 * 1024 + 6, 1},
        {3 * 16 * 1024 + 1003, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.scrambled != 0 ? " scrambled" : " plain"));
        UnitFixture f;
        ASSERT_TRUE(f.connect());
        f.put(0x40000, std::vector<uint8_t>(256 * 1024, 0x00));
        std::vector<uint8_t> data = PackageWriter_datedSection(0, 0, c.length, c.length);
        if (c.scrambled != 0) {
            PackageWriter_scramble(&data);
        }
        ASSERT_TRUE(KV_Machine_writeArea(f.device, 0x40000, data.data(), c.length, c.scrambled, 1));

        const uint32_t padded = (c.length + 255) / 256 * 256;
        std::vector<uint8_t> expected = c.scrambled != 0 ? decoded(data) : data;
        const uint32_t sum = Bytes_sum(expected.data(), expected.size());
        EXPECT_EQ(f.commands(CMD_WRITE).back().param4, sum + (padded - c.length) * 255);
        expected.resize(padded, 0xFF);
        EXPECT_EQ(f.flashAt(0x40000, padded), expected);
    }
}

}  // namespace
