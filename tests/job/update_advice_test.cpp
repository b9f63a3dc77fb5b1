// The plain-words line below a failed update's code: every code the job reports has one, read from the end
// of the job's own message; messages without a code get none.
#include "job/UpdateAdvice.h"

#include "common_k27/KV_Machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

TEST(UpdateAdvice, EveryReportedCodeHasALine) {
    const int32_t codes[] = {KV_CHECK_TOO_LARGE,
                             KV_CHECK_NO_VOICE,
                             KV_CHECK_NO_GPS,
                             KV_CHECK_NO_OLED,
                             KV_CHECK_MAIN_SETTING_FAILED,
                             KV_CHECK_NO_PROGRAM,
                             KV_CHECK_NO_BOOT,
                             KV_WRITE_BOOT_FAILED,
                             KV_WRITE_PROGRAM_FAILED,
                             KV_WRITE_VOICE_FAILED,
                             KV_WRITE_RADAR_MUTE_FAILED,
                             KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED,
                             KV_WRITE_GPS_FAILED,
                             KV_WRITE_CLIENT_FAILED};
    for (int32_t code : codes) {
        const char *advice = UpdateAdvice_forCode(code);
        ASSERT_NE(advice, nullptr) << code;
        // One line, which says what to do after a colon.
        EXPECT_EQ(std::string(advice).find('\n'), std::string::npos) << code;
        EXPECT_NE(std::string(advice).find(": "), std::string::npos) << code;
    }
    EXPECT_EQ(UpdateAdvice_forCode(0), nullptr);
    EXPECT_EQ(UpdateAdvice_forCode(-1), nullptr);
}

TEST(UpdateAdvice, TheCodeIsReadFromTheEndOfTheMessage) {
    const struct {
        const char *message;
        int32_t code;  // 0: no advice
    } cases[] = {
        {"Update Failed!  -6", KV_WRITE_UPDATE_TOOL_OR_OLED_FAILED},
        {"Error!The gps data is too large!  1", KV_CHECK_TOO_LARGE},
        {"Open update file failed!  3", KV_CHECK_NO_GPS},
        {"Update Failed!", 0},
        {"Open update file failed!", 0},
        {"Update Failed!  ", 0},
        {"Update Failed!  -6x", 0},
        {"Update Failed!  99999999999999999999", 0},
        {"Update Failed!  42", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        const char *advice = UpdateAdvice_forMessage(c.message);
        if (c.code == 0) {
            EXPECT_EQ(advice, nullptr) << c.message;
        } else {
            EXPECT_EQ(advice, UpdateAdvice_forCode(c.code)) << c.message;
        }
    }
    EXPECT_EQ(UpdateAdvice_forMessage(nullptr), nullptr);
}

// The user guide's table of failure codes holds the same line for each code as the window shows.
TEST(UpdateAdvice, TheUserGuideSaysTheSame) {
    std::ifstream guide(TORVANE_SOURCE_DIR "/docs/user-guide.md");
    ASSERT_TRUE(guide.good());
    std::stringstream text;
    text << guide.rdbuf();
    for (int32_t code = -8; code <= 7; ++code) {
        if (const char *advice = UpdateAdvice_forCode(code)) {
            const std::string row = "| `" + std::to_string(code) + "` | " + advice + " |";
            EXPECT_NE(text.str().find(row), std::string::npos) << row;
        }
    }
}
