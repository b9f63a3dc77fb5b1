// What torvane-cli prints about a port, a unit and its settings, and the messages of configure's keys, built
// without a unit: every text from outside shown escaped, the text lines and the JSON alike.
#include "tools/cli/CliFacts.h"
#include "tools/cli/ConfigureKeys.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "settings/CarrierTable.h"
#include "sim/FactoryUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using nlohmann::ordered_json;

// A port's node, USB port path and serial number are the system's and the unit's texts (the serial comes from
// the unit's USB descriptor), as are a disk-mode unit's device and mount point: each is escaped, in the JSON
// facts and on the line alike.
TEST(CliFacts, PortTextsAreShownEscaped) {
    const UnitPort hostile{"/dev/hidraw1?vid_0416&pid_b500", "/dev/hidraw1\n", "1-2\x1b[2J", "SN\xe2\x80\xae\xff"};
    const ordered_json facts = CliFacts_port(hostile);
    EXPECT_EQ(facts["path"], "/dev/hidraw1\\x0a");
    EXPECT_EQ(facts["port"], "1-2\\x1b[2J");
    EXPECT_EQ(facts["serial"], "SN\\u202e\\xff");
    EXPECT_EQ(CliFacts_portLine(hostile), "/dev/hidraw1\\x0a  port 1-2\\x1b[2J  serial SN\\u202e\\xff");
    EXPECT_EQ(CliFacts_json(facts),
              "{\n  \"schema\": 1,\n  \"path\": \"/dev/hidraw1\\\\x0a\",\n  \"port\": \"1-2\\\\x1b[2J\",\n"
              "  \"serial\": \"SN\\\\u202e\\\\xff\"\n}\n");

    const ordered_json disk = CliFacts_diskUnit(StorageVolume{"/media/u\nnit/", "/dev/sdb1\x1b[2J"});
    EXPECT_EQ(disk["path"], "/dev/sdb1\\x1b[2J");
    EXPECT_EQ(disk["mountPoint"], "/media/u\\x0anit/");
    EXPECT_EQ(disk["mode"], "disk mode");

    const UnitPort bare{"/tmp/a.img", "/tmp/a.img", "", ""};
    EXPECT_TRUE(CliFacts_port(bare)["port"].is_null());
    EXPECT_TRUE(CliFacts_port(bare)["serial"].is_null());
    EXPECT_EQ(CliFacts_portLine(bare), "/tmp/a.img  port -  serial -");
}

// A typed value that no unit takes is echoed in its message escaped: a control character on the command line
// reaches the terminal no more than one from a unit.
TEST(ConfigureKeys, TypedTextsAreEchoedEscaped) {
    struct Case {
        std::string argument;
        std::string problem;
    };
    const Case cases[] = {
        {"zone=\x1b[2J", "zone: '\\x1b[2J' is not a whole number from -12 to 13"},
        {"miles=\xc2\x9b", "miles: '\\u009b' is not on or off"},
        {"carrier=\xe2\x80\xaeX", "carrier: '\\u202eX' is not an operator of the list (see --help)"},
        {"k\ney=1", "unknown key 'k\\x0aey' (see configure --help)"},
        {"\x7f", "'\\x7f' is not KEY=VALUE (see configure --help)"},
        {"server=a\xe2\x81\xa6", "server: control characters are not allowed"},
        {"zone=8", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConfigureKeys_usageProblem(c.argument), c.problem) << c.problem;
    }
}

// The settings of a unit whose APN is no operator's name the operator "Others", as the settings dialog opens
// on it, in the JSON facts and on the text line.
TEST(CliFacts, AnApnOfNoOperatorIsShownUnderOthers) {
    FactoryUnit unit;
    ASSERT_TRUE(FactoryUnit_make(8u << 20, 4, TorvaneConfig::kBuildBrand, true, &unit));
    SettingsEdit edit;
    ASSERT_TRUE(SettingsEdit_open(&edit, &unit.settings, &unit.extended, 4, TorvaneConfig::kBuildBrand));
    edit.stored[NETWORK_APN] = "my.own.apn\x1b";
    SettingsEdit_selectCarrier(&edit, kCarrierRowCount - 1);
    const ordered_json facts = CliFacts_settings(edit);
    EXPECT_EQ(facts["network"]["carrier"], "Others");
    EXPECT_EQ(facts["network"]["apn"], "my.own.apn\\x1b");
    const std::string text = CliFacts_settingsText(facts);
    EXPECT_NE(text.find("\nCarrier            Others\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nAPN                my.own.apn\\x1b\n"), std::string::npos) << text;
}

// The operator shown is the one the settings dialog opens on: the operator whose APN is stored (the first and
// the last of the list included), "Others" for an APN of no operator's or none.
TEST(CliFacts, TheOperatorIsTheOneTheStoredApnSelects) {
    struct Case {
        const char *apn;
        const char *carrier;
    };
    const Case cases[] = {{"airtelnet.es", "Vodafone"},
                          {"orangeworld", "Orange"},
                          {"freedompop.es", "Freedompop"},
                          {"internet.mundo-r.com", "Móbil R"},
                          {"", "Others"},
                          {"my.own.apn", "Others"}};
    for (const Case &c : cases) {
        FactoryUnit unit;
        ASSERT_TRUE(FactoryUnit_make(8u << 20, 4, TorvaneConfig::kBuildBrand, true, &unit));
        Bytes_writeText(unit.extended.bytes, kExtendedBlockSize, 0, 50, c.apn, strlen(c.apn));
        SettingsEdit edit;
        ASSERT_TRUE(SettingsEdit_open(&edit, &unit.settings, &unit.extended, 4, TorvaneConfig::kBuildBrand));
        EXPECT_EQ(CliFacts_settings(edit)["network"]["carrier"], c.carrier) << c.apn;
    }
}

}  // namespace
