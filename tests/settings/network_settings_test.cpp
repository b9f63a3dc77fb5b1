/*
 * Checks how network texts (APN, user, password, server, port) are checked, laid out and read back
 * in the form-3 settings record and in the marked extended block, and how the carrier table is
 * ordered and searched. Both store functions check every text against its field before writing
 * anything. They report the first text that is too long, in the order APN, user, password, server,
 * port, and leave the bytes untouched when they refuse. The networkText readers give back the
 * stored texts, and the block's port comes back as decimal text of its 32-bit number. The carrier
 * table ends with an editable last row whose APN is empty, and rowForApn maps each listed APN back
 * to its own row.
 */
#include "settings/CarrierTable.h"
#include "settings/NetworkSettings.h"

#include "base/Bytes.h"
#include "base/GbkText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string textOf(size_t length, char fill) {
    return std::string(length, fill);
}

std::string recordText(const SettingsRecord &record, NetworkField field) {
    char text[64];
    EXPECT_TRUE(SettingsRecord_networkText(&record, 3, field, text, sizeof text));
    return text;
}

std::string blockText(const ExtendedBlock &block, NetworkField field) {
    char text[64];
    EXPECT_TRUE(ExtendedBlock_networkText(&block, field, text, sizeof text));
    return text;
}

// A zeroed block with kRecordMarker written as a 32-bit value at kExtendedMarkerOffset;
// ExtendedBlock_storeNetwork refuses an unmarked block (see the last network test), so every
// extended case starts from this.
ExtendedBlock markedBlock() {
    ExtendedBlock block{};
    Bytes_writeU32(block.bytes, kExtendedBlockSize, kExtendedMarkerOffset, kRecordMarker);
    return block;
}

TEST(NetworkSettings, Form3RecordKeepsTextsInTheirFields) {
    SettingsRecord record;
    // 0xAA marks every byte the store should leave alone, so both the zero padding it writes and
    // any stray write show up.
    memset(record.bytes, 0xAA, sizeof record.bytes);
    const NetworkTexts texts = {"airtelnet.es", "vodafone", "secret", "gps.example.com", "12345"};
    ASSERT_EQ(SettingsRecord_storeNetwork(&record, 3, &texts), NETWORK_STORED);

    // The fields are contiguous: 53 + 28 = 81, 81 + 20 = 101, 101 + 7 = 108, 108 + 28 = 136, 136 +
    // 28 = 164, so bytes 52 and 164 are the first ones outside them.
    struct Field {
        NetworkField field;
        size_t offset, width;
        const char *text;
    } fields[] = {{NETWORK_APN, 53, 28, "airtelnet.es"},
                  {NETWORK_SERVER, 81, 20, "gps.example.com"},
                  {NETWORK_PORT, 101, 7, "12345"},
                  {NETWORK_USER, 108, 28, "vodafone"},
                  {NETWORK_PASSWORD, 136, 28, "secret"}};
    for (const Field &f : fields) {
        EXPECT_EQ(memcmp(record.bytes + f.offset, f.text, strlen(f.text)), 0) << f.text;
        // Each field is zero-filled after its text to its full width; for example "12345" fills
        // bytes 101..105, and bytes 106 and 107 become zero.
        for (size_t i = strlen(f.text); i < f.width; ++i) {
            EXPECT_EQ(record.bytes[f.offset + i], 0) << f.text << " byte " << i;
        }
        EXPECT_EQ(recordText(record, f.field), f.text);
    }
    // Bytes around the network fields are not touched.
    EXPECT_EQ(record.bytes[52], 0xAA);
    EXPECT_EQ(record.bytes[164], 0xAA);
}

// Each text needs room for a terminating NUL, so form 3 takes at most 27, 19 and 6 bytes. The
// extended block takes 49 for APN, user and password but keeps 19 for the server and 6 for the
// port text, although it stores the port as a number. Cases with several long texts fix the order
// in which the fields are checked.
TEST(NetworkSettings, TooLongTextsAreReportedInOrderAndNothingIsStored) {
    const std::string apn28 = textOf(28, 'a'), apn27 = textOf(27, 'a');
    const std::string server20 = textOf(20, 's'), server19 = textOf(19, 's');
    const std::string apn50 = textOf(50, 'a'), apn49 = textOf(49, 'a');
    struct Case {
        bool extended;
        NetworkTexts texts;
        int result;
    } cases[] = {
        {false, {apn27.c_str(), apn27.c_str(), apn27.c_str(), server19.c_str(), "123456"}, NETWORK_STORED},
        {false, {apn28.c_str(), apn28.c_str(), "", "", "1234567"}, NETWORK_APN_TOO_LONG},
        {false, {"", apn28.c_str(), apn28.c_str(), server20.c_str(), ""}, NETWORK_USER_TOO_LONG},
        {false, {"", "", apn28.c_str(), server20.c_str(), "1234567"}, NETWORK_PASSWORD_TOO_LONG},
        {false, {"", "", "", server20.c_str(), "1234567"}, NETWORK_SERVER_TOO_LONG},
        {false, {"", "", "", "", "1234567"}, NETWORK_PORT_TOO_LONG},
        {true, {apn28.c_str(), apn49.c_str(), apn49.c_str(), server19.c_str(), "123456"}, NETWORK_STORED},
        {true, {apn50.c_str(), "", "", server20.c_str(), ""}, NETWORK_APN_TOO_LONG},
        {true, {"", apn50.c_str(), "", "", ""}, NETWORK_USER_TOO_LONG},
        {true, {"", "", apn50.c_str(), "", ""}, NETWORK_PASSWORD_TOO_LONG},
        {true, {apn49.c_str(), "", "", server20.c_str(), "1234567"}, NETWORK_SERVER_TOO_LONG},
        {true, {"", "", "", "", "1234567"}, NETWORK_PORT_TOO_LONG},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index++);
        if (c.extended) {
            ExtendedBlock block = markedBlock();
            const ExtendedBlock before = block;
            EXPECT_EQ(ExtendedBlock_storeNetwork(&block, &c.texts), c.result);
            // The block equals its copy exactly when the store is refused: a refusal writes
            // nothing, and each accepted case has a text that changes some byte.
            EXPECT_EQ(memcmp(block.bytes, before.bytes, kExtendedBlockSize) == 0, c.result != NETWORK_STORED);
        } else {
            SettingsRecord record{};
            EXPECT_EQ(SettingsRecord_storeNetwork(&record, 3, &c.texts), c.result);
            const SettingsRecord empty{};
            EXPECT_EQ(memcmp(record.bytes, empty.bytes, kSettingsRecordSize) == 0, c.result != NETWORK_STORED);
        }
    }
}

TEST(NetworkSettings, ExtendedBlockStoresThePortAsANumber) {
    ExtendedBlock block = markedBlock();
    const NetworkTexts texts = {"internet", nullptr, nullptr, "10.0.0.1", "8080"};
    ASSERT_EQ(ExtendedBlock_storeNetwork(&block, &texts), NETWORK_STORED);
    // The port text 8080 is stored as a 32-bit number at offset 70, right after the 20-byte server
    // field at 50.
    EXPECT_EQ(Bytes_u32(block.bytes, kExtendedBlockSize, 70), 8080u);
    EXPECT_EQ(memcmp(block.bytes + 50, "10.0.0.1", 9), 0);
    EXPECT_EQ(blockText(block, NETWORK_APN), "internet");
    EXPECT_EQ(blockText(block, NETWORK_USER), "");
    EXPECT_EQ(blockText(block, NETWORK_SERVER), "10.0.0.1");
    EXPECT_EQ(blockText(block, NETWORK_PORT), "8080");
    EXPECT_TRUE(ExtendedBlock_hasMarker(&block));

    // The port is shown with "%d", so values above 2^31 - 1 come out negative.
    Bytes_writeU32(block.bytes, kExtendedBlockSize, 70, 0xFFFFFFFF);
    EXPECT_EQ(blockText(block, NETWORK_PORT), "-1");
    // A field the unit filled to its last byte is read within the field.
    memset(block.bytes + 50, 'x', 20);
    // With no NUL in bytes 50..69, the reader stops at the field's end instead of running into the
    // port bytes at 70.
    EXPECT_EQ(blockText(block, NETWORK_SERVER), textOf(20, 'x'));
}

TEST(NetworkSettings, NotHeldWhereTheUnitKeepsNoNetworkSettings) {
    const NetworkTexts texts = {"internet", "", "", "", ""};
    // Forms -1, 1, 2, 4 and 5 keep no network texts in the record; form 3, in the first test,
    // does.
    for (int32_t form : {-1, 1, 2, 4, 5}) {
        SettingsRecord record{};
        EXPECT_EQ(SettingsRecord_storeNetwork(&record, form, &texts), NETWORK_NOT_HELD) << form;
        // The buffer starts as "x", so the check shows that a refused read still clears it to an
        // empty string.
        char text[8] = "x";
        EXPECT_FALSE(SettingsRecord_networkText(&record, form, NETWORK_APN, text, sizeof text));
        EXPECT_STREQ(text, "");
    }
    ExtendedBlock unmarked{};
    EXPECT_EQ(ExtendedBlock_storeNetwork(&unmarked, &texts), NETWORK_NOT_HELD);
    // Byte 0, where the block keeps its APN, stays zero, so nothing was written.
    EXPECT_EQ(unmarked.bytes[0], 0);
}

TEST(CarrierTable, OperatorsInListOrderWithOthersLast) {
    // Row 6's name is GBK bytes; the literal is split so the hex escape ends before 'b', which
    // would otherwise be read as one more hex digit.
    const char *names[] = {"Vodafone",
                           "Orange",
                           "Yoigo",
                           "Movistar",
                           "Euskaltel",
                           "TeleCable",
                           "M\xA8\xAE"
                           "bil R",
                           "ONO",
                           "Simyo",
                           "Jazztel",
                           "DigiMobil",
                           "Eroski",
                           "LycaMobile",
                           "Pepephone",
                           "Carrefour",
                           "Tuenti Movil",
                           "Lebara",
                           "Llamaya",
                           "Happy Movil",
                           "YouMobile",
                           "Lowi",
                           "Freedompop",
                           "Others"};
    static_assert(sizeof names / sizeof names[0] == kCarrierRowCount);
    for (int32_t row = 0; row < kCarrierRowCount; ++row) {
        const CarrierRow &r = CarrierTable[row];
        EXPECT_STREQ(r.name, names[row]);
        const bool others = row == kCarrierRowCount - 1;
        EXPECT_EQ(r.editable, others ? 1u : 0u) << r.name;
        EXPECT_EQ(r.apn[0] == '\0', others) << r.name;
        // Every operator's texts fit the narrowest network fields of the unit (form 3: 27 characters).
        for (const char *text : {r.apn, r.user, r.password}) {
            // strnlen stops at kCarrierTextSize, so an entry without a NUL cannot be read past its
            // array; 27 is the form-3 field width of 28 less its NUL.
            EXPECT_LE(strnlen(text, kCarrierTextSize), 27u) << r.name;
        }
        // Every APN, including the last row's empty one, maps back to its own row, so no two rows
        // share an APN.
        EXPECT_EQ(CarrierTable_rowForApn(r.apn), row) << r.name;
    }
    EXPECT_STREQ(CarrierTable[kCarrierRowCount - 1].user, "");
    EXPECT_STREQ(CarrierTable[kCarrierRowCount - 1].password, "");

    std::string shown;
    EXPECT_EQ(GbkText_toUtf8(CarrierTable[6].name, kCarrierTextSize, &shown), 1);
    EXPECT_EQ(shown,
              "M\xC3\xB3"
              "bil R");
}

TEST(CarrierTable, UnknownApnSelectsTheFirstOperator) {
    // An APN no row holds, a null pointer and this upper-case text all give row 0; a listed APN
    // gives its own row.
    EXPECT_EQ(CarrierTable_rowForApn("my.private.apn"), 0);
    EXPECT_EQ(CarrierTable_rowForApn(nullptr), 0);
    EXPECT_EQ(CarrierTable_rowForApn("AIRTELNET.ES"), 0);
    EXPECT_EQ(CarrierTable_rowForApn("internet"), 2);
}

}  // namespace
