// Test support for the main window: a window wired to the virtual unit over an image file in a private
// folder (plugged in by moving an image into place, unplugged by removing it, as a user of the tool does),
// the platform's own discovery, device monitor and port opener over that file, a scripted prompt, a
// removable storage double, and helpers that wait on the window with a bound.
#pragma once

#include "app/TextProgressCtrl.h"
#include "app/TorvaneDlg.h"
#include "base/Bytes.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/KV_Usb.h"
#include "common_k27/UnitRecords.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/VirtualWindowServices.h"
#include "tools/dkvpack/DemoPackage.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Date word of a unit's gps data in the dated image: 2024-03-05 00:00:00.
inline constexpr uint32_t kDatedUnitGpsWord = 1709596800u;
// Server data area of the dated image.
inline constexpr uint32_t kDatedUnitServerAddress = 0x19000;
inline constexpr uint32_t kDatedUnitServerSize = 0x2000;

// A blank unit: 8 MiB of erased flash.
inline std::vector<uint8_t> BlankUnitImage() {
    return std::vector<uint8_t>(0x800000, 0xFF);
}

// A classic unit of board K27A with a main-setting block, the client "TQA unit" and gps data dated
// 2024-03-05.
inline std::vector<uint8_t> DatedUnitImage() {
    std::vector<uint8_t> flash = BlankUnitImage();
    MainSettingBlock block{};
    std::memset(block.bytes, 0, sizeof block.bytes);
    const auto word = [&block](MainSettingWord field, uint32_t value) {
        MainSettingBlock_setWord(&block, field, value);
    };
    word(MAIN_SETTING_VERSION, 2);
    word(MAIN_SETTING_BOARD_NAME, Bytes_u32(reinterpret_cast<const uint8_t *>("K27A"), 4, 0));
    word(MAIN_SETTING_PROGRAM_VERSION, 300);
    word(MAIN_SETTING_VOICE_ADDRESS, 0x1B000);
    word(MAIN_SETTING_VOICE_SIZE, 0x13000);
    word(MAIN_SETTING_RADAR_MUTE_ADDRESS, 0x2E000);
    word(MAIN_SETTING_RADAR_MUTE_SIZE, 0x1000);
    word(MAIN_SETTING_GPS_ADDRESS, 0x2F000);
    word(MAIN_SETTING_GPS_SIZE, 0x10000);
    word(MAIN_SETTING_SERVER_ADDRESS, kDatedUnitServerAddress);
    word(MAIN_SETTING_SERVER_SIZE, kDatedUnitServerSize);
    word(MAIN_SETTING_TRACK_ADDRESS, 0x3F000);
    word(MAIN_SETTING_TRACK_SIZE, 0x1000);
    word(MAIN_SETTING_MARKER, kRecordMarker);
    MainSettingBlock_store(&block, flash.data() + kMainSettingAddressClassic, 256);
    const char client[] = "TQA unit";
    std::memcpy(flash.data() + kClientAddressClassic, client, sizeof client);
    Bytes_writeU32(flash.data(), flash.size(), 0x2F000, kDatedUnitGpsWord);
    for (uint32_t i = 0; i < kDatedUnitServerSize; ++i) {
        flash[kDatedUnitServerAddress + i] = uint8_t(i * 31 + 7);
    }
    return flash;
}

// Removable storage with one volume whose disk says "velqorn" when switching is set: the disk-mode unit.
class FakeDiskUnitStorage final : public RemovableStorage {
public:
    explicit FakeDiskUnitStorage(std::string root) : root_(std::move(root)) {}
    bool present = false;  // a unit in disk mode is mounted
    int ejects = 0;
    std::vector<StorageVolume> volumes() override {
        return present ? std::vector<StorageVolume>{{root_, "/dev/sdz1"}} : std::vector<StorageVolume>{};
    }
    bool isRemovable(const StorageVolume &) override { return true; }
    bool queryDescriptor(const StorageVolume &, uint8_t *descriptor, size_t size) override {
        const char vendor[] = "VELQORN ";
        Bytes_writeU32(descriptor, size, kStorageDescriptorVendorOffsetField, 64);
        std::memcpy(descriptor + 64, vendor, sizeof vendor);
        return true;
    }
    void eject(const StorageVolume &) override {
        ++ejects;
        present = false;
    }
    void syncFile(const char *) override {}

private:
    std::string root_;
};

// The province prompt of the window under test: what the test's province answer says.
inline std::function<int32_t(QWidget *, Prompt *, int32_t *, int32_t *)> &ProvinceAnswer() {
    static std::function<int32_t(QWidget *, Prompt *, int32_t *, int32_t *)> answer;
    return answer;
}
inline int32_t ScriptedProvincePrompt(QWidget *owner, Prompt *prompt, const QPixmap &, int32_t *mode,
                                      int32_t selection[kProvinceCount]) {
    return ProvinceAnswer() ? ProvinceAnswer()(owner, prompt, mode, selection) : (*mode = 0, 0);
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        image_ = path("unit.img");
        std::ofstream(path("mounts")).close();
        storage_ = std::make_shared<FakeDiskUnitStorage>(path("disk") + "/");
        QDir().mkpath(QString::fromStdString(path("disk")));
        ProvinceAnswer() = nullptr;
        // Each test's windows remember their package folder in a config folder of the test's own.
        const char *config = getenv("XDG_CONFIG_HOME");
        savedConfigHome_ = config != nullptr ? std::optional<std::string>(config) : std::nullopt;
        setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    }
    void TearDown() override {
        window_.reset();
        ProvinceAnswer() = nullptr;
        if (savedConfigHome_.has_value()) {
            setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    std::string path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }

    TorvaneDlgServices services() {
        const std::string temp = path("tmp") + "/";
        QDir().mkpath(QString::fromStdString(temp));
        TorvaneDlgServices s = VirtualWindowServices(&prompt_, image_, path("mounts"), temp);
        s.storage = storage_;
        s.versionUrl = [this] { return versionUrl_; };
        s.provincePrompt = &ScriptedProvincePrompt;
        s.discoveryDelayMs = discoveryDelayMs_;
        return s;
    }

    // Makes the window and runs its start-up; it is shown as a user sees it.
    void start() { start(services()); }

    // The same with services other than the fixture's own.
    void start(const TorvaneDlgServices &s) {
        window_ = std::make_unique<CTorvaneDlg>(s);
        ASSERT_TRUE(window_->OnInitDialog());
        window_->show();
    }

    // Plugs the virtual unit in: a complete image moved into place (at image, by default the fixture's own).
    void plug(const std::vector<uint8_t> &flash) { plug(flash, image_); }
    void plug(const std::vector<uint8_t> &flash, const std::string &image) {
        const std::string incoming = path("incoming.img");
        {
            std::ofstream out(incoming, std::ios::binary);
            out.write(reinterpret_cast<const char *>(flash.data()), std::streamsize(flash.size()));
        }
        ASSERT_EQ(std::rename(incoming.c_str(), image.c_str()), 0);
    }
    void unplug() { unplug(image_); }
    void unplug(const std::string &image) { ASSERT_EQ(std::remove(image.c_str()), 0); }

    // The flash the virtual unit wrote back to its image.
    std::vector<uint8_t> imageBytes() const {
        const std::string bytes = ProgramRun_readText(image_);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // A demo package for one board (it carries province data) at name.
    std::string demoPackage(const char *name = "demo.dkv") {
        const std::string file = path(name);
        EXPECT_EQ(DemoPackage_writeFile(file.c_str(), "K27A"), 1);
        return file;
    }

    template <typename T = QPushButton>
    T *child(const char *name) const {
        T *found = window_->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton *button(const char *name) const { return child<QPushButton>(name); }
    CTextProgressCtrl *bar() const { return child<CTextProgressCtrl>("progress"); }
    std::string title() const { return window_->windowTitle().toStdString(); }
    // The status line's text; for a chosen package the whole path, which the line shows elided when long.
    std::string status() const {
        const QLabel *line = child<QLabel>("statusLine");
        return (line->toolTip().isEmpty() ? line->text() : line->toolTip()).toStdString();
    }

    // Processes events until done holds; false when it still does not after boundMs.
    static bool waitFor(const std::function<bool()> &done, int boundMs = 30000) {
        return QTest::qWaitFor(done, boundMs);
    }
    bool waitForTitle(const std::string &expected) {
        const bool reached = waitFor([&] { return title() == expected; });
        EXPECT_EQ(title(), expected);
        return reached;
    }
    // Clicks Update and waits for the job to end: a whole update, with whatever the test does while the job
    // waits for it, within a bound that holds under the sanitizers on a busy machine.
    bool runUpdate() {
        QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
        return waitFor([this] { return !window_->IsJobRunning(); }, 120000);
    }

    QTemporaryDir dir_;
    std::string image_;
    ScriptedPrompt prompt_;
    std::shared_ptr<FakeDiskUnitStorage> storage_;
    std::string versionUrl_;
    uint32_t discoveryDelayMs_ = 2000;
    std::unique_ptr<CTorvaneDlg> window_;
    std::optional<std::string> savedConfigHome_;  // XDG_CONFIG_HOME before the test, when it was set
};

inline constexpr char kTitleNoHardware[] = "Update Tool   No hardware connected!";
inline constexpr char kTitleConnecting[] = "Update Tool   GPS Connecting...";
inline constexpr char kTitleBlank[] = "Update Tool   GPS Connected   V:";
inline constexpr char kTitleDated[] = "Update Tool   GPS Connected   V:20240305";
inline constexpr char kTitleDemo[] = "Update Tool   GPS Connected   V:20261120";
