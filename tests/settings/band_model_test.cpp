/*
 * Tests how BandModel turns a SettingsRecord and a form number into band labels and enable-byte
 * offsets. Forms 1 and 2 give a fixed table of twelve bands. Forms 3 to 5 take per-group counts
 * and per-band ranges from the record. BandModel_enabled and BandModel_setEnabled then read and
 * write each band's own byte through the offsets the build stored, so a model must be built from a
 * record before either call.
 */
#include "settings/BandModel.h"

#include "base/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Signed so that negative counts can be stored; countedRecord keeps their two's-complement byte.
struct Counts {
    int8_t x, ku, k, ka, laser, mtr;
};

// Counts sit at bytes 19 to 23 in X, Ku, K, Ka, Laser order, and the Mtr count sits apart at byte
// 46.
SettingsRecord countedRecord(const Counts &counts) {
    SettingsRecord record{};
    record.bytes[19] = uint8_t(counts.x);
    record.bytes[20] = uint8_t(counts.ku);
    record.bytes[21] = uint8_t(counts.k);
    record.bytes[22] = uint8_t(counts.ka);
    record.bytes[23] = uint8_t(counts.laser);
    record.bytes[46] = uint8_t(counts.mtr);
    return record;
}

// Each band has a 4-byte slot after the form's marker plus 4, holding the low edge and then the
// high edge. The slot index is the band's position in the built model.
void setRange(SettingsRecord *record, int32_t form, int32_t band, uint16_t low, uint16_t high) {
    const size_t offset = SettingsRecord_markerOffset(form) + 4 + 4 * size_t(band);
    Bytes_writeU16(record->bytes, kSettingsRecordSize, offset, low);
    Bytes_writeU16(record->bytes, kSettingsRecordSize, offset + 2, high);
}

std::vector<std::string> labels(const BandModel &model) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < model.count; ++i) {
        out.push_back(model.bands[i].label);
    }
    return out;
}

// A zeroed record proves the fixed forms ignore counts and ranges; even the Laser entry prints its
// own 0.000~0.000.
TEST(BandModel, FixedTableOfForms1And2) {
    SettingsRecord record{};
    for (int32_t form : {1, 2}) {
        BandModel model;
        ASSERT_TRUE(BandModel_build(&model, &record, form));
        ASSERT_EQ(model.count, 12);
        EXPECT_STREQ(model.bands[0].label, "X Band(10.480~10.720)");
        EXPECT_STREQ(model.bands[2].label, "MTR Band(22.700~23.660)");
        EXPECT_STREQ(model.bands[10].label, "KA5 Band(35.950~36.300)");
        EXPECT_STREQ(model.bands[11].label, "Laser Band(0.000~0.000)");
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(model.bands[i].enableOffset, 11u + uint32_t(i));
        }
    }
}

TEST(BandModel, KGroupWithoutMtrBandsNamesTheFirstMtr) {
    // With an Mtr count of 0, the first of the three K bands is labelled MTR Band and the rest
    // stay unnumbered.
    SettingsRecord record = countedRecord({1, 1, 3, 5, 1, 0});
    const uint16_t kaEdges[5][2] = {{33700, 34200}, {34200, 34600}, {34600, 35450}, {35450, 35950}, {35950, 36300}};
    for (int32_t i = 0; i < 5; ++i) {
        setRange(&record, 3, 5 + i, kaEdges[i][0], kaEdges[i][1]);
    }
    // Ranges stored for bands whose label carries none are not shown.
    setRange(&record, 3, 0, 10480, 10720);
    setRange(&record, 3, 3, 24000, 24200);

    BandModel model;
    ASSERT_TRUE(BandModel_build(&model, &record, 3));
    const std::vector<std::string> expected = {
        "X Band",
        "Ku Band",
        "MTR Band",
        "K Band",
        "K Band",
        "Ka1 Band(33.700~34.200)",
        "Ka2 Band(34.200~34.600)",
        "Ka3 Band(34.600~35.450)",
        "Ka4 Band(35.450~35.950)",
        "Ka5 Band(35.950~36.300)",
        "Laser Band",
    };
    EXPECT_EQ(labels(model), expected);
    for (int32_t i = 0; i < model.count; ++i) {
        // Form 3 enable bytes start at 24, so the eleven bands use bytes 24 to 34.
        EXPECT_EQ(model.bands[i].enableOffset, 24u + uint32_t(i));
    }
}

TEST(BandModel, NumberedGroupsShowARangeOnlyFromTwoMegahertz) {
    // Form 5 keeps its ranges from offset 115, form 4 from 68.
    for (int32_t form : {4, 5}) {
        // Edges print divided by 1000 with three decimals: slot 0 holding 10500 and 10550 shows as
        // 10.500~10.550. Slot 3 is left at zero and gets no range.
        SettingsRecord record = countedRecord({2, 0, 2, 0, 2, 1});
        setRange(&record, form, 0, 10500, 10550);
        setRange(&record, form, 1, 1, 10600);  // low edge below 2: no range
        setRange(&record, form, 2, 24050, 24250);
        setRange(&record, form, 4, 2, 3);
        setRange(&record, form, 6, 22000, 23000);
        BandModel model;
        ASSERT_TRUE(BandModel_build(&model, &record, form));
        // The Mtr band added by a count of 1 comes last and shows no range, although slot 6 holds
        // 22000~23000.
        const std::vector<std::string> expected = {
            "X1 Band(10.500~10.550)",
            "X2 Band",
            "K1 Band(24.050~24.250)",
            "K2 Band",
            "Laser1 Band(0.002~0.003)",
            "Laser2 Band",
            "Mtr Band",
        };
        EXPECT_EQ(labels(model), expected) << "form " << form;
    }
}

TEST(BandModel, OnlyAnMtrCountOfOneAddsTheMtrBand) {
    struct Case {
        int8_t mtr;
        int32_t bands;
        const char *kLabel;
    } cases[] = {{0, 3, "MTR Band"}, {1, 4, "K1 Band"}, {2, 3, "MTR Band"}, {-1, 3, "MTR Band"}};
    for (const Case &c : cases) {
        const SettingsRecord record = countedRecord({0, 0, 3, 0, 0, c.mtr});
        BandModel model;
        ASSERT_TRUE(BandModel_build(&model, &record, 5));
        EXPECT_EQ(model.count, c.bands) << int(c.mtr);
        EXPECT_STREQ(model.bands[0].label, c.kLabel) << int(c.mtr);
    }
}

TEST(BandModel, CountsBeyondTheRecordAreCutAndNegativeCountsAreEmpty) {
    // X is -3, so the list starts at Ku1. Ku1 to Ku20 fill positions 0 to 19, and K1 and K2 fill
    // 20 and 21 before the cut.
    SettingsRecord record = countedRecord({-3, 20, 20, 20, 20, 1});
    BandModel model;
    ASSERT_TRUE(BandModel_build(&model, &record, 3));
    ASSERT_EQ(model.count, kMaxBands);
    EXPECT_STREQ(model.bands[0].label, "Ku1 Band");
    EXPECT_STREQ(model.bands[21].label, "K2 Band");
    // 24 + 21 = 45, the last byte before the Mtr count at 46, so no enable write can reach it.
    EXPECT_EQ(model.bands[21].enableOffset, 45u);
    // Enabling every band leaves the Mtr count and the later settings alone.
    for (int32_t i = 0; i < model.count; ++i) {
        ASSERT_TRUE(BandModel_setEnabled(&model, &record, i, true));
    }
    EXPECT_EQ(record.bytes[46], 1);
    EXPECT_EQ(record.bytes[47], 0);
}

TEST(BandModel, EnablesReadAndWriteTheirOwnByte) {
    SettingsRecord record = countedRecord({1, 1, 1, 1, 1, 0});
    record.bytes[25] = 1;
    record.bytes[27] = 2;  // any non-zero byte reads as enabled
    BandModel model;
    ASSERT_TRUE(BandModel_build(&model, &record, 4));
    ASSERT_EQ(model.count, 5);
    const int expected[] = {0, 1, 0, 1, 0};
    for (int32_t i = 0; i < 5; ++i) {
        // The result is an int: 0 or 1 for a band in the model, -1 for an index outside it.
        EXPECT_EQ(BandModel_enabled(&model, &record, i), expected[i]) << i;
    }
    ASSERT_TRUE(BandModel_setEnabled(&model, &record, 3, false));
    ASSERT_TRUE(BandModel_setEnabled(&model, &record, 4, true));
    EXPECT_EQ(record.bytes[27], 0);
    EXPECT_EQ(record.bytes[28], 1);
    EXPECT_EQ(BandModel_enabled(&model, &record, 5), -1);
    EXPECT_EQ(BandModel_enabled(&model, &record, -1), -1);
    EXPECT_FALSE(BandModel_setEnabled(&model, &record, 5, true));
    // Byte 29 would be band 5's enable byte; the refused write leaves it at 0.
    EXPECT_EQ(record.bytes[29], 0);

    SettingsRecord fixed{};
    ASSERT_TRUE(BandModel_build(&model, &fixed, 1));
    // Fixed forms place their enable bytes from 11, so band 11 is byte 22.
    ASSERT_TRUE(BandModel_setEnabled(&model, &fixed, 11, true));
    EXPECT_EQ(fixed.bytes[22], 1);
}

TEST(BandModel, UnknownFormHasNoBands) {
    SettingsRecord record = countedRecord({1, 1, 1, 1, 1, 1});
    BandModel model;
    // A failed build still leaves count at 0, so the model shows no stale bands.
    EXPECT_FALSE(BandModel_build(&model, &record, -1));
    EXPECT_EQ(model.count, 0);
    EXPECT_FALSE(BandModel_build(&model, &record, 6));
    EXPECT_EQ(model.count, 0);
}

}  // namespace
