// Padded bulk write: the caller's bytes followed by erased-flash filler up to the sent length, checked
// by the simulated unit's checksum and by what lands in its flash.
#include "common_k27/HidTransport.h"
#include "sim/SimUnit.h"

#include "base/Bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

struct PaddedCase {
    uint32_t sourceLength;
    uint32_t length;
};

class HidWritePadded : public ::testing::TestWithParam<PaddedCase> {};

TEST_P(HidWritePadded, SendsSourceThenFiller) {
    const PaddedCase c = GetParam();
    std::shared_ptr<SimUnit> unit = SimUnit_create(0x10000, kSimDefaultBootVersion);
    HidTransport *transport = HidTransport_create();
    KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
    transport->bootVersion = kSimDefaultBootVersion;
    // Zeroed flash, so filler that never arrived would show.
    std::fill(unit->flash.begin(), unit->flash.end(), uint8_t(0));

    std::vector<uint8_t> source(c.sourceLength);
    std::iota(source.begin(), source.end(), uint8_t(7));
    const uint32_t sum = Bytes_sum(source.data(), source.size()) + (c.length - c.sourceLength) * 0xFFu;
    EXPECT_EQ(KV_Hid_writePadded(transport, 0x1000, c.sourceLength > 0 ? source.data() : nullptr, c.sourceLength,
                                 c.length, 0, 1, sum),
              HID_OK);

    std::vector<uint8_t> expected(source);
    expected.resize(c.length, 0xFF);
    const std::vector<uint8_t> written(unit->flash.begin() + 0x1000, unit->flash.begin() + 0x1000 + c.length);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(unit->flash[0x1000 + c.length], 0) << "nothing past the sent length";
    HidTransport_free(transport);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HidWritePadded,
                         ::testing::Values(PaddedCase{256, 256},  // nothing to pad
                                           PaddedCase{1, 256},    // one byte, the rest filler
                                           PaddedCase{63, 256},   // filler starts inside the first report
                                           PaddedCase{300, 512},  // filler starts in a later report
                                           PaddedCase{320, 512},  // filler starts on a report boundary
                                           PaddedCase{0, 256}));  // filler only, no source

TEST(HidWritePaddedArguments, SourceLongerThanLengthSendsNothing) {
    std::shared_ptr<SimUnit> unit = SimUnit_create(0x10000, kSimDefaultBootVersion);
    HidTransport *transport = HidTransport_create();
    KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
    std::vector<uint8_t> source(512, 0x11);
    EXPECT_EQ(KV_Hid_writePadded(transport, 0, source.data(), 257, 256, 0, 1, 0), HID_BAD_LENGTH);
    EXPECT_EQ(KV_Hid_writePadded(transport, 0, source.data(), 100, 300, 0, 1, 0), HID_BAD_LENGTH);
    EXPECT_EQ(KV_Hid_writePadded(transport, 0x80, source.data(), 100, 256, 0, 1, 0), HID_BAD_ADDRESS);
    EXPECT_EQ(unit->reportsMoved, 0u);
    HidTransport_free(transport);
}

}  // namespace
