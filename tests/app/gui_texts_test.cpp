// The main window as its user reads it and as it lives with its dialogs: the fixed texts of its widgets and
// of the version check, the Open button across a re-plugged unit, the national package chosen through the
// province prompt, and the province and settings dialogs held open while the unit comes and goes and the
// version check ends.
#include "app/ConfigDialog.h"
#include "app/ConfigureUnit.h"
#include "app/ProvincePrompt.h"
#include "job/ServiceCommands.h"
#include "tests/support/SettingsUnit.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr char kSearching[] = "Searching the database version now,please wait\xE2\x80\xA6";
constexpr char kAccessFailed[] = "Access database failed,please updated by local file!";

// Runs act once on the first modal dialog of class className that opens while the runner lives.
class WhenModal {
public:
    WhenModal(const char *className, std::function<void(QDialog *)> act) : className_(className), act_(std::move(act)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (seen || dialog == nullptr || className_ != dialog->metaObject()->className()) {
                return;
            }
            seen = true;
            poll_.stop();
            act_(dialog);
        });
        poll_.start(10);
    }
    bool seen = false;

private:
    std::string className_;
    std::function<void(QDialog *)> act_;
    QTimer poll_;
};

// A classic unit with settings of form 3 (Vodafone's network settings) and the client "TQA unit".
std::vector<uint8_t> SettingsUnitImage() {
    std::shared_ptr<SimUnit> unit = SimUnit_create();
    PutSettingsUnit(unit.get(), MakeUnitSettings(3), nullptr, 420);
    const char client[] = "TQA unit";
    std::copy(client, client + sizeof client, unit->flash.begin() + kClientAddressClassic);
    return std::vector<uint8_t>(unit->flash.begin(), unit->flash.end());
}

}  // namespace

class WindowLife : public WindowTest {
protected:
    // Starts the window with the real province prompt and settings command.
    void startWithDialogs() {
        TorvaneDlgServices s = services();
        s.provincePrompt = &ProvincePrompt_run;
        s.configureUnit = &ConfigureUnit;
        window_ = std::make_unique<CTorvaneDlg>(s);
        ASSERT_TRUE(window_->OnInitDialog());
        window_->show();
    }
    void openPackage(const std::string &file) {
        prompt_.paths.push_back(file);
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    }
    // Processes events for ms milliseconds: the window's timers and device events run meanwhile.
    static void hold(int ms) { QTest::qWait(ms); }
};

// Every fixed text of the window's widgets, literally.
TEST_F(WindowLife, FixedTextsOfTheWidgets) {
    start();
    const struct {
        const char *widget;
        std::string text;
    } cases[] = {
        {"buttonOpen", "&Open"},
        {"buttonSetting", "&Setting"},
        {"buttonUpdate", "&Update"},
        {"buttonClose", "&Close"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(button(c.widget)->text().toStdString(), c.text);
    }
    EXPECT_EQ(child<QGroupBox>("groupFile")->title().toStdString(), "Update the File");
    EXPECT_EQ(child<QGroupBox>("groupProgress")->title().toStdString(), "Progress");
    EXPECT_EQ(title(), "Update Tool   No hardware connected!");
}

// The version check's texts on the status line, literally, and the Open button it disables while it runs
// and gives back at its end, also after the unit was unplugged and plugged in again.
TEST_F(WindowLife, VersionCheckTextsAndTheOpenButtonAcrossAReplug) {
    TestHttpServer server;
    server.Add("/version.txt", "20240305\r\nhttp://127.0.0.1:9/pkg.dkv\r\n");
    server.Add("/page.txt", "<html><body>login</body></html>\r\n");
    server.Add("/huge.txt", "20240305\r\n" + std::string(9000, 'x') + "\r\n");
    TestResource slow;
    slow.body = std::make_shared<const std::string>("20240306\r\nhttp://127.0.0.1:9/pkg.dkv\r\n");
    slow.throttleBytes = 4;
    slow.throttleMs = 100;
    server.Add("/slow.txt", slow);
    struct Case {
        const char *path;
        std::string status;
        bool update;  // Update enabled at the end
    };
    const Case cases[] = {
        {"/version.txt", "Internet vesion:20240305", true},
        {"/slow.txt", "Internet vesion:20240306", true},
        {"/missing.txt", kAccessFailed, false},
        {"/page.txt", kAccessFailed, false},
        {"/huge.txt", kAccessFailed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        versionUrl_ = server.Url(c.path);
        plug(DatedUnitImage());
        start();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "plugged in at start" : "plugged in again");
            if (std::string(c.path) == "/slow.txt") {
                EXPECT_EQ(status(), kSearching);
                EXPECT_FALSE(button("buttonOpen")->isEnabled());
            }
            ASSERT_TRUE(waitFor([&] { return status() == c.status; })) << status();
            EXPECT_TRUE(waitFor([&] { return button("buttonOpen")->isEnabled(); }));
            EXPECT_EQ(button("buttonUpdate")->isEnabled(), c.update);
            if (round == 0) {
                unplug();
                ASSERT_TRUE(waitForTitle(kTitleNoHardware));
                plug(DatedUnitImage());
                ASSERT_TRUE(waitForTitle(kTitleDated));
            }
        }
        window_.reset();
        unplug();
    }
}

// The national package ticked in the province dialog writes what the answer No writes: the national data,
// not a per-province block with no province in it.
TEST_F(WindowLife, TheNationalBoxOfTheProvinceDialogWritesTheNationalData) {
    const std::string package = demoPackage();
    // The answer No, as the reference.
    plug(BlankUnitImage());
    startWithDialogs();
    openPackage(package);
    prompt_.answers = {PROMPT_ANSWER_NO};
    ASSERT_TRUE(runUpdate());
    ASSERT_EQ(prompt_.messages().back(), "Update Successfully!");
    EXPECT_EQ(title(), kTitleDemo);
    window_.reset();
    const std::vector<uint8_t> national = imageBytes();
    unplug();

    plug(BlankUnitImage());
    startWithDialogs();
    openPackage(package);
    prompt_.asked.clear();
    prompt_.answers = {PROMPT_ANSWER_YES};
    WhenModal dialog("CDialogProvince", [](QDialog *province) {
        // Two provinces first: the national box takes their place.
        for (int i = 0; i < 2; ++i) {
            const QString box = QStringLiteral("checkbox%1").arg(2000 + kDemoProvinces[i].provinceIndex);
            QTest::mouseClick(province->findChild<QAbstractButton *>(box), Qt::LeftButton);
        }
        QTest::mouseClick(province->findChild<QAbstractButton *>(QStringLiteral("checkbox1042")), Qt::LeftButton);
        QTest::mouseClick(province->findChild<QAbstractButton *>(QStringLiteral("button1")), Qt::LeftButton);
    });
    ASSERT_TRUE(runUpdate());
    EXPECT_TRUE(dialog.seen);
    EXPECT_EQ(prompt_.messages(),
              (std::vector<std::string>{"进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速"
                                        "照相类精简包(无生活安全提示数据类)请选择‘否’，建议选择‘是’！",
                                        "Update Successfully!"}));
    EXPECT_EQ(prompt_.asked[0].caption, "Update Tool");
    EXPECT_EQ(prompt_.asked[1].caption, "Update Tool");
    EXPECT_EQ(window_->ProvinceMode(), 0);
    EXPECT_EQ(title(), kTitleDemo);
    window_.reset();
    EXPECT_TRUE(imageBytes() == national) << "the unit differs from the one the answer No made";
}

// The province dialog stays open while the unit is unplugged and another one plugged in, past the window's
// timers: OK then ends the job with one error box, nothing reaches the unit plugged in meanwhile, and the
// window finds that unit once the job has ended.
TEST_F(WindowLife, TheProvinceDialogHeldOpenWhileTheUnitIsSwapped) {
    plug(BlankUnitImage());
    startWithDialogs();
    openPackage(demoPackage());
    prompt_.asked.clear();
    prompt_.answers = {PROMPT_ANSWER_YES};
    bool swapped = false;
    WhenModal dialog("CDialogProvince", [&](QDialog *province) {
        unplug();
        EXPECT_TRUE(waitFor([&] { return title() == kTitleNoHardware; }));
        plug(DatedUnitImage());
        hold(2500);  // the swap's device events are handled meanwhile; any report under way would time out
        swapped = true;
        QTest::mouseClick(province->findChild<QAbstractButton *>(QStringLiteral("checkbox1042")), Qt::LeftButton);
        QTest::mouseClick(province->findChild<QAbstractButton *>(QStringLiteral("button1")), Qt::LeftButton);
    });
    ASSERT_TRUE(runUpdate());
    ASSERT_TRUE(dialog.seen);
    ASSERT_TRUE(swapped);
    const std::vector<std::string> messages = prompt_.messages();
    ASSERT_EQ(messages.size(), 2u);
    // The job finds the unit gone when it lays the update out; the box says what that means.
    EXPECT_EQ(messages[1],
              "Open update file failed!  5\nThe unit's setting block could not be written: check the "
              "cable and power, then update again.");
    EXPECT_EQ(prompt_.asked[1].icon, PROMPT_ICON_ERROR);
    EXPECT_TRUE(waitForTitle(kTitleDated));
    EXPECT_TRUE(button("buttonUpdate")->isEnabled());
    EXPECT_TRUE(imageBytes() == DatedUnitImage()) << "the unit plugged in meanwhile was written to";
}

// The settings dialog stays open while the version check ends and while the unit is unplugged (and,
// in the second case, another one is plugged in): OK then writes nothing and says that no unit is connected.
TEST_F(WindowLife, TheSettingsDialogHeldOpenWhileTheUnitGoes) {
    TestHttpServer server;
    TestResource slow;
    slow.body = std::make_shared<const std::string>("20240306\r\nhttp://127.0.0.1:9/pkg.dkv\r\n");
    slow.throttleBytes = 8;
    slow.throttleMs = 100;
    server.Add("/slow.txt", slow);
    struct Case {
        const char *name;
        bool plugAnother;
    };
    const Case cases[] = {{"unplugged", false}, {"another unit plugged in", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        versionUrl_ = server.Url("/slow.txt");
        plug(SettingsUnitImage());
        startWithDialogs();
        ASSERT_TRUE(waitFor([this] { return button("buttonSetting")->isEnabled(); }));
        prompt_.asked.clear();
        WhenModal dialog("CConfigDialog", [&](QDialog *settings) {
            EXPECT_TRUE(waitFor([this] { return status() == "Internet vesion:20240306"; })) << status();
            unplug();
            EXPECT_TRUE(waitFor([&] { return title() == kTitleNoHardware; }));
            if (c.plugAnother) {
                plug(DatedUnitImage());
                hold(1500);
            }
            auto *config = static_cast<CConfigDialog *>(settings);
            qobject_cast<QCheckBox *>(config->Control(IDC_FIRST_BAND))->click();
            QTest::mouseClick(qobject_cast<QPushButton *>(config->Control(1)), Qt::LeftButton);
        });
        QTest::mouseClick(button("buttonSetting"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return dialog.seen && QApplication::activeModalWidget() == nullptr; }));
        EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"   No hardware connected!"});
        if (c.plugAnother) {
            EXPECT_TRUE(waitForTitle(kTitleDated));
            window_.reset();
            EXPECT_TRUE(imageBytes() == DatedUnitImage()) << "the settings went to the unit plugged in meanwhile";
        } else {
            EXPECT_EQ(title(), kTitleNoHardware);
            window_.reset();
            continue;
        }
        unplug();
    }
}

// A dropped package path of 1023 bytes is taken; one of 1024 bytes, which the tool's path buffers cannot
// hold, is not.
TEST_F(WindowLife, DroppedPathLength) {
    plug(DatedUnitImage());
    start();
    for (size_t length : {size_t(1023), size_t(1024)}) {
        SCOPED_TRACE(length);
        // The file is there (the window takes only a file that is), in folders short enough for the file system.
        std::string folder = path(length == 1023 ? "a" : "b") + "/";
        while (length - folder.size() > 200) {
            folder += std::string(150, 'f') + "/";
        }
        std::filesystem::create_directories(folder);
        const std::string file = folder + std::string(length - folder.size() - 4, 'p') + ".dkv";
        ASSERT_EQ(file.size(), length);
        std::ofstream(file).close();
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &event);
        EXPECT_EQ(status() == file, length == 1023) << status().size();
    }
}

// The about box that an outside sender's system commands 16..31 open, with its texts.
TEST_F(WindowLife, AboutBoxTexts) {
    start();
    for (uint32_t id : {SERVICE_ID_ABOUT_FIRST, SERVICE_ID_ABOUT_FIRST + 15}) {
        SCOPED_TRACE(id);
        std::vector<std::string> texts;
        WhenModal about("CAboutDlg", [&texts](QDialog *dialog) {
            texts.push_back(dialog->windowTitle().toStdString());
            for (const char *name : {"aboutFirstLine", "aboutSecondLine", "aboutOk"}) {
                QWidget *widget = dialog->findChild<QWidget *>(QString::fromLatin1(name));
                auto *label = qobject_cast<QLabel *>(widget);
                auto *button = qobject_cast<QPushButton *>(widget);
                texts.push_back(label != nullptr    ? label->text().toStdString()
                                : button != nullptr ? button->text().toStdString()
                                                    : "");
            }
            dialog->accept();
        });
        window_->OnServiceCommand(SERVICE_SYSTEM_COMMAND, id);
        ASSERT_TRUE(about.seen);
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[0], "About Update Tool");
        EXPECT_EQ(texts[1].rfind("Update Tool TQAVersion420 (", 0), 0u) << texts[1];
        EXPECT_EQ(texts[1].back(), ')');
        EXPECT_EQ(texts[2], "Updates and configures the K27 GPS radar unit over USB");
        EXPECT_EQ(texts[3], "OK");
    }
}
