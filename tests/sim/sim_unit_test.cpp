// Simulated unit: flash behaviour, the write checksum check, reject lockout, guard words, faults,
// vanishing and reconnection, and the flash image file, driven through the HID transport.
#include "sim/SimUnit.h"

#include "TorvaneConfig.h"
#include "base/Bytes.h"
#include "common_k27/HidTransport.h"

#include "tests/support/ProgramRun.h"
#include "tests/support/ScrambledData.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/UnitHold.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// A unit at boot 1046 with 1 MiB of flash, connected to a transport that honours its status.
struct Bench {
    std::shared_ptr<SimUnit> unit;
    HidTransport *transport = HidTransport_create();

    explicit Bench(uint32_t bootVersion = 1046) : unit(SimUnit_create(0x100000, bootVersion)) {
        reconnect();
        transport->bootVersion = bootVersion;
    }
    ~Bench() { HidTransport_free(transport); }

    void reconnect() { KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit))); }

    // Writes data padded with 0xFF to 256 bytes, with the checksum the unit expects (or a wrong one).
    int32_t writeArea(uint32_t address, const std::vector<uint8_t> &data, bool scrambled, bool wrongSum = false) {
        std::vector<uint8_t> padded(data);
        padded.resize((data.size() + 255) / 256 * 256, 0xFF);
        uint32_t sum;
        if (scrambled) {
            const std::vector<uint8_t> plain = decoded(data);
            sum = Bytes_sum(plain.data(), plain.size()) + uint32_t(padded.size() - data.size()) * 255;
        } else {
            sum = Bytes_sum(padded.data(), padded.size());
        }
        return KV_Hid_write(transport, address, padded.data(), uint32_t(padded.size()),
                            scrambled ? uint32_t(data.size()) : 0, 1, wrongSum ? sum + 1 : sum);
    }

    std::vector<uint8_t> flash(uint32_t address, uint32_t length) const {
        return {unit->flash.begin() + address, unit->flash.begin() + address + length};
    }
};

// Status of the reply to one erase, read raw from a transport that does not judge it.
uint32_t eraseStatus(Bench &bench, uint32_t address, uint32_t length) {
    const uint32_t stored = bench.transport->bootVersion;
    bench.transport->bootVersion = 0;
    EXPECT_TRUE(KV_Hid_sendCommand(bench.transport, CMD_ERASE, address / 4096, length / 4096, 0, 0, 0));
    CommandBlock reply{};
    EXPECT_TRUE(KV_Hid_readReply(bench.transport, &reply));
    bench.transport->bootVersion = stored;
    return reply.param1;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = uint8_t(seed + i * 7);
    }
    return data;
}

// A private folder for the image files of one test, removed with everything in it.
class ImageFolder {
public:
    ImageFolder() : path_(ScratchFolder_make("sim")) {}
    ~ImageFolder() {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    ImageFolder(const ImageFolder &) = delete;
    ImageFolder &operator=(const ImageFolder &) = delete;

    std::string file(const char *name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::directory_iterator(path_)) {
            out.push_back(entry.path().filename().string());
        }
        return out;
    }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> fileBytes(const std::string &path) {
    const std::string bytes = ProgramRun_readText(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

TEST(SimUnit, AnswersIdentityAndReadsErasedFlash) {
    Bench bench(1045);
    EXPECT_EQ(KV_Hid_getBootVersion(bench.transport), 1045u);
    EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0x100000u);
    EXPECT_TRUE(KV_Hid_finish(bench.transport));

    std::vector<uint8_t> buffer(512, 0);
    EXPECT_EQ(KV_Hid_read(bench.transport, 0xFFE00, buffer.data(), 512, 0), HID_OK);
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xFF));
    ASSERT_EQ(bench.unit->commands.size(), 4u);
    EXPECT_EQ(bench.unit->commands[3].code, CMD_READ);
}

TEST(SimUnit, EraseWriteReadRoundTrip) {
    Bench bench;
    const std::vector<uint8_t> data = pattern(300, 3);
    ASSERT_EQ(bench.writeArea(0x20000, data, false), HID_OK);
    EXPECT_EQ(bench.flash(0x20000, 300), data);
    EXPECT_EQ(bench.flash(0x20000 + 300, 212), std::vector<uint8_t>(212, 0xFF));

    std::vector<uint8_t> back(512);
    ASSERT_EQ(KV_Hid_read(bench.transport, 0x20000, back.data(), 512, 0), HID_OK);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 300), data);

    // Erasing the sector wipes it and nothing around it.
    ASSERT_EQ(bench.writeArea(0x21000, data, false), HID_OK);
    ASSERT_EQ(KV_Hid_erase(bench.transport, 0x20000, 4096), HID_OK);
    EXPECT_EQ(bench.flash(0x20000, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(bench.flash(0x21000, 300), data);
}

TEST(SimUnit, WriteIsStoredOnlyWithTheMatchingChecksum) {
    struct Case {
        size_t size;
        bool scrambled;
    };
    // 6 scrambled bytes: one decoded word, two plain bytes, 250 filler bytes; longer areas span key periods
    // and many reports. The scrambled area is stored decoded, the filler as sent.
    const Case cases[] = {{6, true}, {300, true}, {4096 + 13, true}, {256, false}, {1000, false}};
    for (const Case &c : cases) {
        Bench bench;
        const std::vector<uint8_t> data = pattern(c.size, uint8_t(c.size));
        EXPECT_EQ(bench.writeArea(0x40000, data, c.scrambled, true), HID_REPLY_FAILED) << c.size;
        EXPECT_EQ(bench.flash(0x40000, uint32_t(c.size)), std::vector<uint8_t>(c.size, 0xFF)) << c.size;
        EXPECT_EQ(bench.writeArea(0x40000, data, c.scrambled), HID_OK) << c.size;
        std::vector<uint8_t> stored = c.scrambled ? decoded(data) : data;
        stored.resize((c.size + 255) / 256 * 256, 0xFF);
        EXPECT_EQ(bench.flash(0x40000, uint32_t(stored.size())), stored) << c.size;
        const CommandBlock &write = bench.unit->commands.back();
        EXPECT_EQ(write.param3, c.scrambled ? c.size : 0u);
        EXPECT_EQ(write.mode, 1u);
    }
}

TEST(SimUnit, ChecksumMismatchIsRefusedEvenWhenTheHostIgnoresStatus) {
    // A boot-1045 host does not look at the status, but the unit still keeps its flash.
    Bench bench(1045);
    const std::vector<uint8_t> data = pattern(256, 9);
    EXPECT_EQ(bench.writeArea(0, data, false, true), HID_OK);
    EXPECT_EQ(bench.flash(0, 256), std::vector<uint8_t>(256, 0xFF));
}

TEST(SimUnit, OutOfRangeRequestsChangeNothing) {
    Bench bench;
    const std::vector<uint8_t> data = pattern(4096, 5);
    ASSERT_EQ(bench.writeArea(0xFF000, data, false), HID_OK);

    EXPECT_EQ(eraseStatus(bench, 0xFF000, 0x2000), SIM_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(eraseStatus(bench, 0x100000, 0x1000), SIM_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(KV_Hid_erase(bench.transport, 0xFF000, 0x2000), HID_DATA_FAILED);
    EXPECT_EQ(bench.flash(0xFF000, 4096), data);

    EXPECT_EQ(bench.writeArea(0xFFF00, pattern(512, 1), false), HID_REPLY_FAILED);
    EXPECT_EQ(bench.flash(0xFF000, 4096), data);

    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(KV_Hid_read(bench.transport, 0xFFF00, buffer.data(), 512, 0), HID_DATA_FAILED);
}

TEST(SimUnit, RejectLocksOutChangesUntilReconnected) {
    Bench bench;
    const std::vector<uint8_t> data = pattern(256, 4);
    ASSERT_EQ(bench.writeArea(0x30000, data, false), HID_OK);
    ASSERT_TRUE(KV_Hid_reject(bench.transport));

    EXPECT_EQ(eraseStatus(bench, 0x30000, 4096), SIM_STATUS_REJECTED);
    EXPECT_EQ(KV_Hid_erase(bench.transport, 0x30000, 4096), HID_DATA_FAILED);
    EXPECT_EQ(bench.writeArea(0x30000, pattern(256, 8), false), HID_REPLY_FAILED);
    EXPECT_EQ(bench.flash(0x30000, 256), data);
    std::vector<uint8_t> back(256);
    EXPECT_EQ(KV_Hid_read(bench.transport, 0x30000, back.data(), 256, 0), HID_OK) << "reads still served";
    EXPECT_EQ(back, data);

    // A new connection ends the lockout; the old channel is dead.
    std::unique_ptr<ReportChannel> old = SimUnit_connect(bench.unit);
    bench.reconnect();
    EXPECT_EQ(KV_Hid_erase(bench.transport, 0x30000, 4096), HID_OK);
    EXPECT_EQ(bench.flash(0x30000, 256), std::vector<uint8_t>(256, 0xFF));
    uint8_t report[kHidReportSize] = {};
    size_t moved = 0;
    EXPECT_EQ(old->writeReport(report, &moved), REPORT_GONE);
    EXPECT_EQ(old->readReport(report, &moved), REPORT_GONE);
}

TEST(SimUnit, IgnoresWhatItDoesNotAccept) {
    Bench bench;
    // Fixed-argument commands without the guard words get no answer at all.
    ASSERT_TRUE(KV_Hid_sendCommand(bench.transport, CMD_BOOT_VERSION, TorvaneConfig::kGuardWord1, 0, 0, 0, 0));
    EXPECT_FALSE(KV_Hid_readReply(bench.transport, nullptr));
    ASSERT_TRUE(KV_Hid_sendCommand(bench.transport, CMD_REJECT, TorvaneConfig::kGuardWord2, TorvaneConfig::kGuardWord1,
                                   0, 0, 0));
    EXPECT_FALSE(KV_Hid_readReply(bench.transport, nullptr));
    // Unknown codes and damaged blocks neither.
    ASSERT_TRUE(KV_Hid_sendCommand(bench.transport, 0xF5, 0, 0, 0, 0, 0));
    EXPECT_FALSE(KV_Hid_readReply(bench.transport, nullptr));
    CommandBlock erase;
    CommandBlock_fill(&erase, CMD_ERASE, 0, 1, 0, 0, 0);
    bench.transport->report[0] = 0;
    CommandBlock_encode(&erase, bench.transport->report + 1);
    bench.transport->report[3] ^= 1;  // param 1 changes, the checksum no longer fits
    uint32_t moved = 0;
    ASSERT_TRUE(KV_Hid_writeReport(bench.transport, &moved));
    EXPECT_FALSE(KV_Hid_readReply(bench.transport, nullptr));
    ASSERT_TRUE(KV_Hid_sendCommand(bench.transport, CMD_ERASE, 0, 1, 0, 0, 0));
    EXPECT_TRUE(KV_Hid_readReply(bench.transport, nullptr));

    ASSERT_EQ(bench.unit->commands.size(), 1u) << "only the well-made erase was acted on";
    EXPECT_EQ(bench.unit->commands[0].code, CMD_ERASE);
    EXPECT_FALSE(bench.unit->rejected);
    EXPECT_EQ(KV_Hid_getBootVersion(bench.transport), 1046u) << "the unit is still in step";
}

TEST(SimUnit, FaultsHitTheChosenReplyOnce) {
    Bench bench;
    const std::vector<uint8_t> data = pattern(256, 2);
    SimUnit_injectFault(bench.unit.get(), SimFault{SIM_FAULT_DROP_REPLY, CMD_WRITE, 1, 0});
    EXPECT_TRUE(KV_Hid_finish(bench.transport)) << "other commands pass";
    EXPECT_EQ(bench.writeArea(0x1000, data, false), HID_OK) << "the first write is skipped";
    EXPECT_EQ(bench.writeArea(0x2000, data, false), HID_REPLY_FAILED);
    EXPECT_EQ(bench.writeArea(0x3000, data, false), HID_OK) << "the fault is spent";
    EXPECT_EQ(bench.flash(0x2000, 256), data) << "a dropped reply does not undo the write";
}

TEST(SimUnit, VanishesAndComesBackWhenReconnected) {
    Bench bench;
    SimUnit_vanishAfter(bench.unit.get(), 2);
    EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0x100000u);
    EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0u);
    EXPECT_EQ(bench.unit->reportsMoved, 2u);

    bench.reconnect();
    EXPECT_EQ(KV_Hid_getBootVersion(bench.transport), 1046u);
}

// The fault switches a test sets: a unit that stops answering after N reports (for good, or held until the
// test lets it go), a byte that every write stores inverted, a unit that vanishes after N writes.
TEST(SimUnit, FaultSwitchesStopCorruptAndVanish) {
    const std::vector<uint8_t> data = pattern(256, 5);
    {
        Bench bench;
        const uint64_t before = bench.unit->reportsMoved;
        SimUnit_stopAfterReports(bench.unit.get(), 2);
        EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0x100000u) << "command and reply: two reports";
        EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0u) << "silent from then on";
        EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0u);
        EXPECT_EQ(bench.unit->reportsMoved, before + 2);
    }
    {
        Bench bench;
        SimUnit_corruptByte(bench.unit.get(), 0x1005);
        EXPECT_EQ(bench.writeArea(0x1000, data, false), HID_OK) << "the write is acknowledged";
        std::vector<uint8_t> expected = data;
        expected[5] ^= 0xFF;
        EXPECT_EQ(bench.flash(0x1000, 256), expected);
        EXPECT_EQ(bench.writeArea(0x2000, data, false), HID_OK);
        EXPECT_EQ(bench.flash(0x2000, 256), data) << "a write elsewhere is stored as sent";
    }
    {
        Bench bench;
        SimUnit_vanishAfterWrites(bench.unit.get(), 2);
        EXPECT_EQ(bench.writeArea(0x1000, data, false), HID_OK);
        EXPECT_EQ(KV_Hid_erase(bench.transport, 0x3000, 0x1000), HID_OK) << "erases do not count";
        EXPECT_EQ(bench.writeArea(0x2000, data, false), HID_OK) << "the second write is stored and answered";
        EXPECT_EQ(bench.flash(0x2000, 256), data);
        EXPECT_FALSE(bench.unit->present);
        EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0u);
    }
}

// A held unit blocks the job that drives it at the report where it stopped, tells the test, and goes on
// where it was once released; a hold nobody listens for ends the unit with a message.
TEST(SimUnit, AHeldUnitWaitsForTheTestThenAnswersAgain) {
    ImageFolder folder;
    const std::string socket = folder.file("unit.hold");
    Bench bench;
    const std::vector<uint8_t> data = pattern(4096, 9);
    {
        UnitHold hold(socket);
        SimUnit_stopAfterReports(bench.unit.get(), 10, socket);
        int32_t result = -100;
        std::thread job([&] { result = bench.writeArea(0x4000, data, false); });
        ASSERT_TRUE(hold.waitHeld());
        hold.release();
        job.join();
        EXPECT_EQ(result, HID_OK);
        EXPECT_EQ(bench.flash(0x4000, 4096), data);
    }
    SimUnit_stopAfterReports(bench.unit.get(), 0, socket);
    EXPECT_EQ(KV_Hid_getFlashSize(bench.transport), 0u);
    EXPECT_FALSE(bench.unit->present);
    EXPECT_NE(bench.unit->imageFault.find("nobody holds the unit at " + socket), std::string::npos)
        << bench.unit->imageFault;
}

// TORVANE_TEST_UNIT_FAULTS: the switches of the image it names (by file, whatever the path's spelling), nothing
// for another image, and an entry it cannot read refuses the unit rather than run it without its faults.
TEST(SimUnitImage, TheTestFaultsVariableSetsTheSwitchesOfTheImageItNames) {
    ImageFolder folder;
    const std::string path = folder.file("unit.img");
    const std::string other = folder.file("other.img");
    ASSERT_TRUE(SimUnit_createImage(path.c_str(), 0x100000));
    ASSERT_TRUE(SimUnit_createImage(other.c_str(), 0x100000));
    const std::string spelled = std::filesystem::path(path).parent_path().string() + "/./unit.img";
    struct Case {
        std::string value;
        bool opens;
        int64_t stopAfter;
        int64_t corrupt;
        int64_t vanish;
        std::string hold;
    };
    const Case cases[] = {
        {spelled + "?stop-after-reports=12,hold,corrupt-byte=0x1234,vanish-after-writes=3", true, 12, 0x1234, 3,
         spelled + ".hold"},
        {other + "?stop-after-reports=12:" + path + "?corrupt-byte=7", true, -1, 7, -1, ""},
        {other + "?stop-after-reports=12", true, -1, -1, -1, ""},
        {"", true, -1, -1, -1, ""},
        {path + "?stop-after=12", false, -1, -1, -1, ""},
        {path + "?corrupt-byte=0x100000", false, -1, -1, -1, ""},
        {path + "?vanish-after-writes=-1", false, -1, -1, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setenv(kSimTestFaultsVariable, c.value.c_str(), 1);
        std::string failure;
        std::shared_ptr<SimUnit> unit = SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_REFUSE, &failure);
        unsetenv(kSimTestFaultsVariable);
        ASSERT_EQ(unit != nullptr, c.opens) << failure;
        if (unit == nullptr) {
            EXPECT_NE(failure.find(kSimTestFaultsVariable), std::string::npos) << failure;
            continue;
        }
        EXPECT_EQ(unit->stopAfterReports, c.stopAfter);
        EXPECT_EQ(unit->corruptOffset, c.corrupt);
        EXPECT_EQ(unit->vanishAfterWrites, c.vanish);
        EXPECT_EQ(unit->holdSocket, c.hold);
    }
    std::shared_ptr<SimUnit> plain = SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_REFUSE);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->stopAfterReports, -1) << "nothing is set without the variable";
    EXPECT_EQ(plain->corruptOffset, -1);
}

TEST(SimUnit, ImageFileIsTheFlashAndHoldsEveryAcknowledgedWriteAtOnce) {
    ImageFolder folder;
    const std::string path = folder.file("unit.img");

    // A missing image becomes 8 MiB of erased flash, and nothing else is left in the folder.
    std::string failure;
    std::shared_ptr<SimUnit> unit = SimUnit_openImage(path.c_str(), 1045, SIM_IMAGE_CREATE, &failure);
    ASSERT_NE(unit, nullptr) << failure;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"unit.img"});
    EXPECT_EQ(std::filesystem::file_size(path), kSimDefaultFlashSize);
    EXPECT_EQ(unit->bootVersion, 1045u);
    EXPECT_EQ(fileBytes(path), std::vector<uint8_t>(kSimDefaultFlashSize, 0xFF));

    // What the unit acknowledged is in the file before anything is closed.
    HidTransport *transport = HidTransport_create();
    KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
    const std::vector<uint8_t> data = pattern(512, 77);
    const uint32_t sum = Bytes_sum(data.data(), data.size());
    ASSERT_EQ(KV_Hid_write(transport, 0x7FFE00, data.data(), 512, 0, 1, sum), HID_OK);
    ASSERT_EQ(KV_Hid_write(transport, 0x2000, data.data(), 512, 0, 1, sum), HID_OK);
    std::vector<uint8_t> expected(kSimDefaultFlashSize, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x7FFE00);
    std::copy(data.begin(), data.end(), expected.begin() + 0x2000);
    EXPECT_TRUE(fileBytes(path) == expected);
    ASSERT_EQ(KV_Hid_erase(transport, 0x2000, 0x1000), HID_OK);
    std::fill_n(expected.begin() + 0x2000, 0x1000, 0xFF);
    EXPECT_TRUE(fileBytes(path) == expected);
    HidTransport_free(transport);
    unit = nullptr;

    std::shared_ptr<SimUnit> again = SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_REFUSE, &failure);
    ASSERT_NE(again, nullptr) << failure;
    EXPECT_TRUE(std::equal(again->flash.begin(), again->flash.end(), expected.begin(), expected.end()));
}

TEST(SimUnit, ImageFilesOfOtherLengthsOrKindsAreRefusedUntouched) {
    struct Case {
        uint64_t length;
        bool accepted;
    };
    const Case cases[] = {
        {0, false},         {0x10000, false}, {0xFF000, false}, {0x100001, false}, {0x100800, false},
        {0x4001000, false}, {0x100000, true}, {0x101000, true}, {0x4000000, true},
    };
    ImageFolder folder;
    const std::string path = folder.file("unit.img");
    for (const Case &c : cases) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << "flash";
        }
        std::filesystem::resize_file(path, c.length);
        std::string failure;
        const bool opened = SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_CREATE, &failure) != nullptr;
        EXPECT_EQ(opened, c.accepted) << c.length;
        EXPECT_EQ(std::filesystem::file_size(path), c.length) << "the tool never changes an image's length";
        if (!c.accepted) {
            EXPECT_EQ(failure, "the unit image " + path + " is " + std::to_string(c.length) +
                                   " bytes long; an image holds whole 4 KiB sectors, from 1 MiB to 64 MiB");
        }
    }

    // Not a file, not there when it must be, a link to nowhere, a folder that is not there.
    std::string failure;
    ASSERT_EQ(::mkfifo(folder.file("pipe.img").c_str(), 0600), 0);
    EXPECT_EQ(SimUnit_openImage(folder.file("pipe.img").c_str(), 1046, SIM_IMAGE_CREATE, &failure), nullptr);
    EXPECT_EQ(failure, "the unit image " + folder.file("pipe.img") + " is not a regular file");
    EXPECT_EQ(SimUnit_openImage(folder.file("").c_str(), 1046, SIM_IMAGE_CREATE, &failure), nullptr);
    EXPECT_EQ(failure, "cannot open the unit image " + folder.file("") + ": Is a directory");
    EXPECT_EQ(SimUnit_openImage(folder.file("gone.img").c_str(), 1046, SIM_IMAGE_REFUSE, &failure), nullptr);
    EXPECT_EQ(failure, "cannot open the unit image " + folder.file("gone.img") + ": No such file or directory");
    std::filesystem::create_symlink(folder.file("target.img"), folder.file("link.img"));
    EXPECT_EQ(SimUnit_openImage(folder.file("link.img").c_str(), 1046, SIM_IMAGE_CREATE, &failure), nullptr);
    EXPECT_NE(failure.find("cannot create the unit image"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(folder.file("target.img"))) << "a link is never followed to create";
    EXPECT_FALSE(SimUnit_createImage(path.c_str(), 0x100000, &failure)) << "an existing image is never replaced";
    EXPECT_FALSE(SimUnit_createImage(folder.file("odd.img").c_str(), 0x100100, &failure));
    EXPECT_EQ(SimUnit_openImage(folder.file("missing/unit.img").c_str(), 1046, SIM_IMAGE_CREATE, &failure), nullptr);
    std::vector<std::string> left = folder.names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link.img", "pipe.img", "unit.img"})) << "no private file is left";
}

namespace {

// An image cut short or copied over while the unit has it: the unit ends (no reply, so the tool sees it gone)
// with a message, and nothing faults the process or writes the image back to its old length.
TEST(SimUnitImage, AnImageCutOrReplacedUnderTheUnitEndsItWithAMessage) {
    ImageFolder folder;
    const std::string path = folder.file("unit.img");
    std::string failure;
    std::shared_ptr<SimUnit> unit = SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_CREATE, &failure);
    ASSERT_NE(unit, nullptr) << failure;
    HidTransport *transport = HidTransport_create();
    KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
    std::vector<uint8_t> data(512);
    ASSERT_EQ(KV_Hid_read(transport, 0x7FF000, data.data(), 512, 0), HID_OK);

    ASSERT_EQ(::truncate(path.c_str(), 0x100000), 0);
    EXPECT_NE(KV_Hid_read(transport, 0x7FF000, data.data(), 512, 0), HID_OK);
    EXPECT_NE(KV_Hid_erase(transport, 0x7FF000, 0x1000), HID_OK);
    EXPECT_EQ(unit->imageFault,
              "the unit image " + path + " changed size under the command (8388608 bytes when opened, now 1048576)");
    EXPECT_EQ(std::filesystem::file_size(path), 0x100000u) << "a cut image is not written again";
    HidTransport_free(transport);
}

// An image removed (the way to unplug a virtual unit) or with another file renamed over it while the unit has
// it: the unit vanishes before its next reply, as an unplugged unit, says why, and writes nothing more into the
// old file, which no name reaches any longer.
TEST(SimUnitImage, AnImageRemovedOrReplacedUnderTheUnitIsAnUnpluggedUnit) {
    ImageFolder folder;
    const std::string path = folder.file("unit.img");
    const std::string other = folder.file("other.img");
    const std::vector<uint8_t> data = pattern(256, 3);
    const auto removed = [&] { return ::unlink(path.c_str()) == 0; };
    const auto replaced = [&] {
        return SimUnit_createImage(other.c_str(), 0x800000) && ::rename(other.c_str(), path.c_str()) == 0;
    };
    const struct {
        const char *name;
        std::function<bool()> unplug;
        const char *why;
    } cases[] = {
        {"removed", removed, " was removed under the command (unplugged)"},
        {"replaced", replaced, " was replaced by another file under the command (unplugged)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        std::string failure;
        std::shared_ptr<SimUnit> unit = SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_CREATE, &failure);
        ASSERT_NE(unit, nullptr) << failure;
        HidTransport *transport = HidTransport_create();
        KV_Hid_attach(transport, KV_Hid_open(SimUnit_connect(unit)));
        ASSERT_EQ(KV_Hid_erase(transport, 0x1000, 0x1000), HID_OK);
        ASSERT_TRUE(c.unplug());
        EXPECT_NE(KV_Hid_write(transport, 0x1000, data.data(), 256, 0, 1, Bytes_sum(data.data(), 256)), HID_OK);
        EXPECT_FALSE(unit->present);
        EXPECT_EQ(unit->imageFault, "the unit image " + path + c.why);
        EXPECT_EQ(unit->flash[0x1000], 0xFF) << "nothing more is stored";
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(fileBytes(path), std::vector<uint8_t>(0x800000, 0xFF)) << "the new file is left alone";
        }
        HidTransport_free(transport);
    }
}

// Creating a missing image that is cut off half-way (here by the file-size limit, whose signal ends the
// process) leaves nothing in the folder: the image has no name until it is whole.
TEST(SimUnitImage, CreatingAnImageCutOffHalfWayLeavesNothingBehind) {
    ImageFolder folder;
    const std::string path = folder.file("unit.img");
    const auto createUnderLimit = [&path] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 0x80000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SimUnit_openImage(path.c_str(), 1046, SIM_IMAGE_CREATE, nullptr);
        std::_Exit(0);
    };
    EXPECT_EXIT(createUnderLimit(), ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

}  // namespace
