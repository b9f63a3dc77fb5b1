// The window's mark of units whose update was abandoned: set and cleared per unit (by serial, else by path) in a
// file written whole, and a hostile or damaged file marks nothing and costs nothing.
#include "job/AbandonedUpdates.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class AbandonedUpdatesTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("abandoned");
        ASSERT_FALSE(folder_.empty());
        path_ = (folder_ / "state" / "torvane" / kAbandonedFileName).string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void writeFile(const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }

    std::filesystem::path folder_;
    std::string path_;
};

const JobUnit kSerialUnit{"SN-1", "1-2", "/dev/hidraw3"};
const JobUnit kSameSerialElsewhere{"SN-1", "1-4", "/dev/hidraw5"};
const JobUnit kPathUnit{"", "virtual", "/images/unit.img"};
const JobUnit kOtherUnit{"SN-2", "1-2", "/dev/hidraw3"};

TEST_F(AbandonedUpdatesTest, MarksAreSetAndClearedPerUnit) {
    std::string error;
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, kSerialUnit));
    // Clearing a mark nobody set writes nothing.
    ASSERT_TRUE(AbandonedUpdates_set(path_, kSerialUnit, false, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path_));

    ASSERT_TRUE(AbandonedUpdates_set(path_, kSerialUnit, true, &error)) << error;
    ASSERT_TRUE(AbandonedUpdates_set(path_, kPathUnit, true, &error)) << error;
    // The folders made on the way are private.
    struct stat st {};
    ASSERT_EQ(stat(std::filesystem::path(path_).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ProgramRun_readText(path_), "serial SN-1\npath /images/unit.img\n");

    // A unit is known by its serial wherever it is plugged in, and only then by its path.
    EXPECT_TRUE(AbandonedUpdates_isMarked(path_, kSerialUnit));
    EXPECT_TRUE(AbandonedUpdates_isMarked(path_, kSameSerialElsewhere));
    EXPECT_TRUE(AbandonedUpdates_isMarked(path_, kPathUnit));
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, kOtherUnit));

    ASSERT_TRUE(AbandonedUpdates_set(path_, kSerialUnit, false, &error)) << error;
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, kSerialUnit));
    EXPECT_TRUE(AbandonedUpdates_isMarked(path_, kPathUnit));
    EXPECT_EQ(ProgramRun_readText(path_), "path /images/unit.img\n");

    // A unit with neither serial nor path cannot be marked.
    EXPECT_FALSE(AbandonedUpdates_set(path_, JobUnit{}, true, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(AbandonedUpdatesTest, KeysAreEscapedAndTheOldestMarksGoFirst) {
    std::string error;
    const JobUnit forged{"SN\nserial SN-2", "", ""};
    ASSERT_TRUE(AbandonedUpdates_set(path_, forged, true, &error)) << error;
    EXPECT_TRUE(AbandonedUpdates_isMarked(path_, forged));
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, kOtherUnit)) << "a serial forged a line of its own";
    for (size_t i = 0; i < kAbandonedUnitsKept; ++i) {
        ASSERT_TRUE(AbandonedUpdates_set(path_, JobUnit{"N" + std::to_string(i), "", ""}, true, &error)) << error;
    }
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, forged));
    EXPECT_TRUE(AbandonedUpdates_isMarked(path_, JobUnit{"N0", "", ""}));
    EXPECT_LE(std::filesystem::file_size(path_), kAbandonedFileLimit);
    const JobUnit longPath{"", "", "/" + std::string(kAbandonedKeyLimit, 'a')};
    EXPECT_FALSE(AbandonedUpdates_set(path_, longPath, true, &error));
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, longPath));
}

TEST_F(AbandonedUpdatesTest, AHostileFileMarksNothing) {
    const std::string line = "serial SN-1\n";
    struct Case {
        const char *name;
        std::string text;
        bool marked;  // the file marks kSerialUnit
    };
    const Case cases[] = {
        {"plain", line, true},
        {"among bad lines", "serial\nwhatever\n\x1b[2Jserial SN-1\nserial SN-1 \n" + line, true},
        {"cut short", "serial SN-1", false},
        {"a control character", "serial SN-1\x1b\n", false},
        {"oversized", line + std::string(kAbandonedFileLimit, '#') + "\n", false},
        {"no line ends", std::string(kAbandonedFileLimit - 1, 'x'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.text);
        EXPECT_EQ(AbandonedUpdates_isMarked(path_, kSerialUnit), c.marked);
        // A new mark keeps the good lines and replaces the file whole.
        std::string error;
        ASSERT_TRUE(AbandonedUpdates_set(path_, kOtherUnit, true, &error)) << error;
        EXPECT_EQ(ProgramRun_readText(path_), (c.marked ? line : std::string()) + "serial SN-2\n");
        std::filesystem::remove(path_);
    }

    // What is no regular file of this user's is neither read nor replaced.
    const std::string target = (folder_ / "elsewhere").string();
    std::ofstream(target) << line;
    std::filesystem::create_symlink(target, path_);
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, kSerialUnit));
    std::string error;
    EXPECT_FALSE(AbandonedUpdates_set(path_, kOtherUnit, true, &error));
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(ProgramRun_readText(target), line);
    std::filesystem::remove(path_);
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_FALSE(AbandonedUpdates_isMarked(path_, kSerialUnit));
    EXPECT_FALSE(AbandonedUpdates_set(path_, kOtherUnit, true, &error));
}

}  // namespace
