/*
 * Tests the fixed-size client name table and the two functions built on it: LookupClient, which
 * finds the row whose name starts the given text, and IsClientAcceptedForBrand, which decides
 * whether a build of a given brand serves a unit of a given client. The lookup tests first check
 * that the table keeps the rules lookup depends on: each row is zero-padded up to kClientNameSize,
 * and no row is the start of another. The acceptance tests then cover the TQA brand, the blank
 * brand and one other brand.
 */
#include "online/ClientTable.h"

#include "TorvaneConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copying into std::string makes EXPECT_EQ compare the row's text, not its pointer.
std::string rowName(int row) {
    return ClientTable[row];
}

TEST(ClientTable, RowsHaveTheLengthsTheRulesCompareOver) {
    // The blank row is 21 spaces, so the test at the end shows that 20 spaces do not count as
    // blank.
    EXPECT_EQ(rowName(kClientRowBlank), std::string(21, ' '));
    EXPECT_EQ(rowName(kClientRowOwnBrand), "TQA");
    EXPECT_EQ(strlen(ClientTable[kClientRowDorvani]), 11u);
    EXPECT_EQ(strlen(ClientTable[kClientRowFendrolux]), 8u);
    EXPECT_EQ(strlen(ClientTable[kClientRowCaskerimo]), 10u);
    EXPECT_EQ(strlen(ClientTable[kClientRowPartnerLong]), 28u);
    EXPECT_EQ(strlen(ClientTable[kClientRowPartnerShort]), 6u);
}

TEST(ClientTable, EveryNameIsReachableByLookup) {
    bool sawChinese = false;
    for (int row = 0; row < kClientTableRows; ++row) {
        const size_t length = strlen(ClientTable[row]);
        EXPECT_GE(length, 3u) << row;
        EXPECT_LE(length, 28u) << row;
        // Rows are zero-filled past their terminator up to kClientNameSize, so each row holds no
        // stray bytes after its name.
        for (size_t i = length; i < kClientNameSize; ++i) {
            ASSERT_EQ(ClientTable[row][i], '\0') << "row " << row << " byte " << i;
        }
        sawChinese = sawChinese || uint8_t(ClientTable[row][0]) >= 0x81;
        // No other name may be the start of this one, or the lookup would stop at the other row.
        for (int other = 0; other < kClientTableRows; ++other) {
            if (other != row) {
                // A zero from strncmp over the other row's length means the other row's name is
                // the start of this one.
                EXPECT_NE(strncmp(ClientTable[row], ClientTable[other], strlen(ClientTable[other])), 0)
                    << "row " << other << " is a prefix of row " << row;
            }
        }
        EXPECT_EQ(LookupClient(ClientTable[row]), row);
    }
    EXPECT_TRUE(sawChinese);
    EXPECT_EQ(LookupClient("Tessaly"), -1);
}

TEST(ClientTable, LookupComparesOverTheRowNameOnly) {
    // Only the row's own 3 bytes are compared, so trailing text still matches the "TQA" row, while
    // the 2-byte "TQ" matches nothing.
    EXPECT_EQ(LookupClient("TQA7 extra text"), kClientRowOwnBrand);
    EXPECT_EQ(LookupClient("TQ"), -1);
    EXPECT_EQ(LookupClient("No such maker"), -1);
    EXPECT_EQ(LookupClient(""), -1);
    EXPECT_EQ(LookupClient(nullptr), -1);
    // A client area that failed to read is all 0xFF and carries no terminator within the compared bytes.
    char unread[256];
    memset(unread, 0xFF, sizeof unread);
    // The terminator at byte 255 keeps strlen and the lookup inside the buffer.
    unread[255] = '\0';
    EXPECT_EQ(LookupClient(unread), -1);
}

TEST(ClientTable, BrandedBuildServesOwnPartnersAndUnknownClientsOnly) {
    for (int row = 0; row < kClientTableRows; ++row) {
        // Under the TQA brand, the only known rows accepted are the own brand and the two partner
        // rows.
        const int expected = (row == kClientRowOwnBrand || row == kClientRowPartnerLong ||
                              row == kClientRowPartnerShort)
                                 ? 1
                                 : 0;
        EXPECT_EQ(IsClientAcceptedForBrand("TQA", ClientTable[row]), expected) << "row " << row;
        // A null brand must give the same answer as the build's configured brand.
        EXPECT_EQ(IsClientAccepted(nullptr, ClientTable[row]),
                  IsClientAcceptedForBrand(TorvaneConfig::kBuildBrand, ClientTable[row]))
            << "row " << row;
    }
    // A partner name with extra text still resolves to the partner row and is accepted, while
    // "Marvolt Pro" resolves to a refused row.
    const std::string partnerWithSuffix = rowName(kClientRowPartnerShort) + "-K27";
    struct Case {
        const char *client;
        int accepted;
    } cases[] = {
        {"TQA-K27 unit", 1},   // begins with the brand
        {"Unknown maker", 1},  // not in the table
        {"", 1},
        {nullptr, 1},
        {partnerWithSuffix.c_str(), 1},
        {"Marvolt Pro", 0},  // a known other client with more text
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsClientAcceptedForBrand("TQA", c.client), c.accepted) << (c.client ? c.client : "(null)");
    }
}

TEST(ClientTable, BlankBrandServesEveryUnitAndOtherBrandsFollowTheirName) {
    // Extra text after the blank brand still counts as blank, so every row is accepted.
    const std::string blankWithSuffix = std::string(kBlankBrand) + "x";
    for (const char *brand : {kBlankBrand, blankWithSuffix.c_str()}) {
        for (int row = 0; row < kClientTableRows; ++row) {
            EXPECT_EQ(IsClientAcceptedForBrand(brand, ClientTable[row]), 1) << "row " << row;
        }
    }
    // A build for another client serves that client's units and refuses TQA's.
    EXPECT_EQ(IsClientAcceptedForBrand(ClientTable[3], ClientTable[3]), 1);
    EXPECT_EQ(IsClientAcceptedForBrand(ClientTable[3], "TQA"), 0);
    // Twenty spaces are not the blank brand.
    EXPECT_EQ(IsClientAcceptedForBrand(std::string(20, ' ').c_str(), "TQA"), 0);
}

}  // namespace
