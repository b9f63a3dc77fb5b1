// The main window driven through its widgets against the virtual unit: title and button states, plugging
// and unplugging, Open and dropped files, the Update button's question, whole and failing updates, the
// province answers, the disk-mode switch, and what arrives on the window's socket.
#include "app/AboutDlg.h"
#include "app/AppIdentity.h"
#include "app/DialogProvince.h"
#include "app/ProvincePrompt.h"
#include "base/GbkText.h"
#include "base/UnitLock.h"
#include "common_k27/ShownText.h"
#include "job/AbandonedUpdates.h"
#include "job/ServiceCommands.h"
#include "job/UpdateAdvice.h"
#include "job/UpdateJob.h"
#include "online/VersionCheck.h"
#include "package/PackageWriter.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/UnitHold.h"
#include "tests/support/WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

struct ButtonStates {
    bool open, setting, update, close;
    bool operator==(const ButtonStates &) const = default;
};

std::ostream &operator<<(std::ostream &out, const ButtonStates &s) {
    return out << "open " << s.open << " setting " << s.setting << " update " << s.update << " close " << s.close;
}

// Tells when the update job has read its package: the job reads it, then asks its next question of the window.
class PackageReadWatch {
public:
    explicit PackageReadWatch(const std::string &package) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, package.c_str(), IN_CLOSE_NOWRITE), 0);
    }
    ~PackageReadWatch() { close(fd_); }
    PackageReadWatch(const PackageReadWatch &) = delete;
    PackageReadWatch &operator=(const PackageReadWatch &) = delete;
    // True once a reader closed the package (nobody else reads it).
    bool read() {
        alignas(inotify_event) char events[4096];
        while (!read_ && ::read(fd_, events, sizeof events) > 0) {
            read_ = true;
        }
        return read_;
    }

private:
    int fd_ = -1;
    bool read_ = false;
};

// Holds the update job once it has read its package: every call the job queues for the window's thread from then
// on is dropped unanswered, as if the window's event loop had ended. The job waits for its answer until the window
// is gone.
class JobQuestionsAfterTheRead : public QObject {
public:
    JobQuestionsAfterTheRead(QObject *window, const std::string &package) : watch_(package) {
        window->installEventFilter(this);
    }
    // True once a call of the job was dropped.
    bool holding() const { return dropped_ > 0; }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MetaCall && watch_.read()) {
            ++dropped_;
            return true;
        }
        return false;
    }

private:
    PackageReadWatch watch_;
    int dropped_ = 0;
};

constexpr char kCloseQuestion[] =
    "The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated again. "
    "Close anyway?";

}  // namespace

class MainWindow : public WindowTest {
protected:
    ButtonStates buttons() const {
        return {button("buttonOpen")->isEnabled(), button("buttonSetting")->isEnabled(),
                button("buttonUpdate")->isEnabled(), button("buttonClose")->isEnabled()};
    }
    // What the window answered to a drag and its drop.
    struct DropAnswer {
        bool enterAccepted;
        bool dropAccepted;
        Qt::DropAction action;  // the action the drop was accepted with
    };
    // Drops a file (or folder) on the window as the desktop does: the file manager offers actions and
    // proposes one by the modifiers held (Shift: a move).
    DropAnswer drop(const std::string &file, Qt::DropActions offered = Qt::CopyAction,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        QDragEnterEvent enter(QPoint(10, 10), offered, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(window_.get(), &enter);
        QDropEvent event(QPointF(10, 10), offered, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(window_.get(), &event);
        return {enter.isAccepted(), event.isAccepted(), event.dropAction()};
    }
    // A version file server: the newest version 20240305, its package at /pkg/data.dkv (absent unless added).
    void serveVersion(TestHttpServer *server, size_t throttleBytes = 0) {
        TestResource version;
        version.body = std::make_shared<const std::string>("20240305\r\n" + server->Url("/pkg/data.dkv") + "\r\n");
        version.throttleBytes = throttleBytes;
        version.throttleMs = throttleBytes > 0 ? 100 : 0;
        server->Add("/version.txt", version);
        versionUrl_ = server->Url("/version.txt");
    }
    // The folders a version check made under the window's temporary folder and left there.
    std::vector<std::string> checkFolders() const {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(path("tmp"))) {
            if (entry.path().filename().string().rfind("torvane-version-", 0) == 0) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }
};

TEST_F(MainWindow, StartUpStatesByUnit) {
    struct Case {
        const char *name;
        std::vector<uint8_t> image;  // empty: no unit plugged in
        const char *title;
        ButtonStates states;
    };
    const Case cases[] = {
        {"no unit", {}, kTitleNoHardware, {true, false, false, true}},
        // Erased flash carries no date: the title ends with "   V:".
        {"blank unit", BlankUnitImage(), kTitleBlank, {true, true, false, true}},
        {"unit with a gps date", DatedUnitImage(), kTitleDated, {true, true, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.image.empty()) {
            plug(c.image);
        }
        start();
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(buttons(), c.states);
        EXPECT_TRUE(button("buttonUpdate")->hasFocus() || !button("buttonUpdate")->isEnabled());
        EXPECT_EQ(child<QGroupBox>("groupFile")->title().toStdString(), "Update the File");
        EXPECT_EQ(child<QGroupBox>("groupProgress")->title().toStdString(), "Progress");
        EXPECT_EQ(bar()->shownText().toStdString(), "0%");
        window_.reset();
        std::remove(image_.c_str());
    }
    EXPECT_TRUE(prompt_.asked.empty());
}

TEST_F(MainWindow, PlugAndUnplugTheVirtualUnit) {
    start();
    ASSERT_EQ(title(), kTitleNoHardware);
    const std::string package = demoPackage();
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    EXPECT_FALSE(button("buttonUpdate")->isEnabled());  // no unit yet

    plug(DatedUnitImage());
    ASSERT_TRUE(waitForTitle(kTitleDated));
    EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));

    unplug();
    ASSERT_TRUE(waitForTitle(kTitleNoHardware));
    EXPECT_EQ(buttons(), (ButtonStates{true, false, false, true}));
    EXPECT_EQ(status(), package);  // the chosen package stays

    plug(BlankUnitImage());
    ASSERT_TRUE(waitForTitle(kTitleBlank));
}

TEST_F(MainWindow, DiskModeUnitIsSwitchedThenConnected) {
    struct Case {
        const char *name;
        bool atStartUp;
    };
    for (const Case &c : {Case{"at start-up", true}, Case{"on a volume arrival", false}}) {
        SCOPED_TRACE(c.name);
        discoveryDelayMs_ = 50;
        storage_->present = c.atStartUp;
        start();
        if (!c.atStartUp) {
            ASSERT_EQ(title(), kTitleNoHardware);
            storage_->present = true;
            window_->OnDeviceChange(DeviceEvent{DEVICE_ARRIVAL, NOTIFY_CLASS_VOLUME, "/dev/sdz1"});
        }
        EXPECT_EQ(title(), kTitleConnecting);
        EXPECT_EQ(storage_->ejects, 1);
        std::ifstream kick(path("disk") + "/1.txt");
        std::string text;
        std::getline(kick, text);
        EXPECT_EQ(text, TorvaneConfig::kKickText);
        // The unit restarts in HID mode and shows up as the virtual unit.
        plug(DatedUnitImage());
        ASSERT_TRUE(waitForTitle(kTitleDated));
        window_.reset();
        unplug();
        storage_->ejects = 0;
        std::remove((path("disk") + "/1.txt").c_str());
    }
}

TEST_F(MainWindow, OpenAndDroppedFiles) {
    plug(DatedUnitImage());
    start();
    const std::string package = demoPackage("first.dkv");
    prompt_.paths = {"", package};
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);  // cancelled
    EXPECT_FALSE(button("buttonUpdate")->isEnabled());
    EXPECT_EQ(status(), "");
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    EXPECT_EQ(status(), package);
    EXPECT_TRUE(button("buttonUpdate")->isEnabled());
    ASSERT_EQ(prompt_.asked.size(), 2u);
    EXPECT_EQ(prompt_.asked[1].kind, PromptRecord::OPEN_FILE);
    EXPECT_EQ(prompt_.asked[1].text, "Update File(*.dkv)|*.dkv|All File(*.*)|*.*||");
    EXPECT_EQ(prompt_.asked[1].caption, "file");

    std::filesystem::create_directory(path("folder.dkv"));
    struct Case {
        const char *file;
        bool taken;
    };
    const Case cases[] = {{"archive.zip", false}, {"folder.dkv", false}, {"UPPER.DKV", true}, {"noextension", false}};
    std::string expected = package;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(path(c.file)).close();
        drop(path(c.file));
        if (c.taken) {
            expected = path(c.file);
        }
        EXPECT_EQ(status(), expected);
    }
}

TEST_F(MainWindow, WholeUpdateIntoTheVirtualUnit) {
    plug(BlankUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    std::vector<std::string> texts;
    std::vector<std::string> groupTitles;  // the progress group's title at each text
    const auto *group = child<QGroupBox>("groupProgress");
    QObject::connect(bar(), &CTextProgressCtrl::textChanged, [&](const QString &text) {
        texts.push_back(text.toStdString());
        groupTitles.push_back(group->title().toStdString());
    });
    // While the job waits for the province answer, the window stays usable and ignores dropped files.
    std::vector<ButtonStates> duringJob;
    ProvinceAnswer() = [this, &duringJob](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        duringJob.push_back(buttons());
        std::ofstream(path("other.dkv")).close();
        drop(path("other.dkv"));
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());

    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"Update Successfully!"});
    EXPECT_EQ(prompt_.asked.back().caption, "Update Tool");
    EXPECT_EQ(prompt_.asked.back().icon, PROMPT_ICON_INFORMATION);
    ASSERT_EQ(duringJob.size(), 1u);
    EXPECT_EQ(duringJob[0], (ButtonStates{false, false, false, true}));
    EXPECT_NE(status(), path("other.dkv"));
    EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));
    EXPECT_EQ(title(), kTitleDemo);

    // "updating", then only the device texts, which run up to 100 percent.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "updating");
    size_t complete = 0;
    for (size_t i = 1; i < texts.size(); ++i) {
        EXPECT_NE(texts[i].find("Updated "), std::string::npos) << texts[i];
        EXPECT_NE(texts[i].find("%   Time "), std::string::npos) << texts[i];
        complete += texts[i].find("Updated 100.00%") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(texts.size(), 2u);  // positions that come faster than the window turns are shown together
    EXPECT_GT(complete, 0u);
    // The area being written leads the device text ("write gps data: Updated ...").
    size_t named = 0;
    for (const std::string &text : texts) {
        named += text.rfind("write ", 0) == 0 && text.find(" data: Updated ") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(named, 0u);
    // While the unit is written the user is told to keep it connected; at the end that it can be unplugged.
    EXPECT_EQ(groupTitles.front(), "Progress");
    for (size_t i = 1; i < groupTitles.size(); ++i) {
        EXPECT_EQ(groupTitles[i], "Progress \u2013 keep the unit connected") << texts[i];
    }
    EXPECT_EQ(group->title().toStdString(), "Progress \u2013 done, the unit can be unplugged");

    // The unit's flash was written back to the image when the window let go of it.
    window_.reset();
    EXPECT_NE(imageBytes(), BlankUnitImage());
}

TEST_F(MainWindow, FailingUpdatesShowOneBoxAndGiveTheButtonsBack) {
    plug(DatedUnitImage());
    start();
    const std::string damaged = path("damaged.dkv");
    std::ofstream(damaged) << "not a database file";
    const std::string otherBrand = path("other-brand.dkv");
    PackageWriter writer;
    ASSERT_EQ(DemoPackage_fill(&writer, "K27A"), 1);
    PackageWriter_setClient(&writer, "XYZ demo");
    ASSERT_EQ(PackageWriter_writeFile(&writer, otherBrand.c_str()), 1);
    const std::vector<uint8_t> before = DatedUnitImage();
    for (const std::string &package : {damaged, otherBrand}) {
        SCOPED_TRACE(package);
        prompt_.asked.clear();
        prompt_.paths.push_back(package);
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        ASSERT_TRUE(runUpdate());
        EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"Open update file failed!"});
        EXPECT_EQ(prompt_.asked.back().icon, PROMPT_ICON_ERROR);
        EXPECT_EQ(prompt_.asked.back().caption, "");
        EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));
        EXPECT_EQ(bar()->text().toStdString(), "");
    }
    // Nothing was written to the unit.
    window_.reset();
    EXPECT_EQ(imageBytes(), before);
}

TEST_F(MainWindow, UnitUnpluggedDuringTheJob) {
    plug(DatedUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    // The unit goes while the province question is open; the job then fails at its first write.
    ProvinceAnswer() = [this](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        unplug();
        waitFor([this] { return title() == kTitleNoHardware; });
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    ASSERT_EQ(prompt_.messages().size(), 1u);
    EXPECT_EQ(prompt_.asked.back().icon, PROMPT_ICON_ERROR) << prompt_.messages()[0];
    EXPECT_EQ(title(), kTitleNoHardware);
    EXPECT_EQ(buttons(), (ButtonStates{true, false, false, true}));
    EXPECT_FALSE(UnitDevice_isConnected(window_->Device()));
    // Plugged in again, it is found as before.
    plug(DatedUnitImage());
    ASSERT_TRUE(waitForTitle(kTitleDated));
}

// A virtual unit unplugged the README's way while the job writes it (held there by its fault switch): its image
// removed, or another file renamed over it. The unit vanishes at its next reply, as an unplugged unit: the job
// ends with its one error box, and the file now at the path is left as it came.
TEST_F(MainWindow, AnImageRemovedOrReplacedWhileTheJobWritesIsAnUnpluggedUnit) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        plug(BlankUnitImage());
        UnitHold hold(image_ + ".hold");
        setenv("TORVANE_TEST_UNIT_FAULTS", (image_ + "?stop-after-reports=2000,hold").c_str(), 1);
        start();
        unsetenv("TORVANE_TEST_UNIT_FAULTS");
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&hold] { return hold.waitHeld(0); }));
        if (replaced) {
            const std::vector<uint8_t> other = DatedUnitImage();
            std::ofstream(path("other.img"), std::ios::binary)
                .write(reinterpret_cast<const char *>(other.data()), std::streamsize(other.size()));
            ASSERT_EQ(std::rename(path("other.img").c_str(), image_.c_str()), 0);
        } else {
            unplug();
        }
        hold.release();
        ASSERT_TRUE(waitFor([this] { return !window_->IsJobRunning(); }));
        ASSERT_EQ(prompt_.messages().size(), 1u);
        EXPECT_NE(prompt_.messages()[0], "Update Successfully!");
        EXPECT_EQ(prompt_.asked.back().icon, PROMPT_ICON_ERROR);
        if (replaced) {
            EXPECT_TRUE(imageBytes() == DatedUnitImage()) << "the file renamed into place is not written";
            EXPECT_TRUE(waitForTitle(kTitleDated)) << "the unit now there is found as a new one";
        } else {
            EXPECT_TRUE(waitForTitle(kTitleNoHardware));
        }
        window_.reset();
        prompt_.asked.clear();
        std::remove(image_.c_str());
    }
}

TEST_F(MainWindow, ProvinceAnswers) {
    struct Case {
        const char *name;
        int32_t answer;  // of the province prompt
        int32_t mode;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"no: the national package", 0, 0, {"Update Successfully!"}},
        {"yes with two provinces", 0, 1, {"Update Successfully!"}},
        {"dialog left without OK: the job stops quietly", 1, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plug(BlankUnitImage());
        start();
        prompt_.asked.clear();
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        ProvinceAnswer() = [&c](QWidget *owner, Prompt *, int32_t *mode, int32_t *selection) {
            EXPECT_NE(owner, nullptr);
            *mode = c.mode;
            selection[kDemoProvinces[0].provinceIndex] = 1;
            selection[kDemoProvinces[1].provinceIndex] = 1;
            return c.answer;
        };
        ASSERT_TRUE(runUpdate());
        EXPECT_EQ(prompt_.messages(), c.messages);
        EXPECT_EQ(window_->ProvinceMode(), c.answer == 0 ? c.mode : 0);
        EXPECT_TRUE(button("buttonUpdate")->isEnabled());
        window_.reset();
        unplug();
    }
}

TEST_F(MainWindow, TheProvincePromptRunsOnTheWindowWhileTheJobWaits) {
    struct Case {
        const char *name;
        bool ok;  // the dialog ends with OK after two provinces were ticked; otherwise it is closed
        std::vector<std::string> lastMessages;
        int32_t mode;
    };
    const Case cases[] = {
        {"two provinces and OK", true, {"Update Successfully!"}, 1},
        {"dialog closed: the job stops quietly", false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plug(BlankUnitImage());
        TorvaneDlgServices s = services();
        s.provincePrompt = &ProvincePrompt_run;
        ASSERT_NO_FATAL_FAILURE(start(s));
        prompt_.asked.clear();
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        // Yes to the province question, then Yes to going on with fewer than 12 provinces.
        prompt_.answers = {PROMPT_ANSWER_YES, PROMPT_ANSWER_YES};
        bool dialogSeen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || std::string(dialog->metaObject()->className()) != "CDialogProvince") {
                return;
            }
            dialogSeen = true;
            EXPECT_EQ(dialog->parentWidget(), window_.get());
            if (!c.ok) {
                dialog->reject();
                return;
            }
            for (int i = 0; i < 2; ++i) {
                const QString box = QStringLiteral("checkbox%1").arg(2000 + kDemoProvinces[i].provinceIndex);
                QTest::mouseClick(dialog->findChild<QAbstractButton *>(box), Qt::LeftButton);
            }
            QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("button1")), Qt::LeftButton);
        });
        poll.start(10);
        ASSERT_TRUE(runUpdate());
        poll.stop();
        EXPECT_TRUE(dialogSeen);
        const std::vector<std::string> messages = prompt_.messages();
        ASSERT_GE(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("\xE8\xBF\x9B\xE5\x85\xA5", 0), 0u) << messages[0];  // the province question
        EXPECT_EQ(std::vector<std::string>(messages.end() - long(c.lastMessages.size()), messages.end()),
                  c.lastMessages);
        EXPECT_EQ(window_->ProvinceMode(), c.mode);
        EXPECT_TRUE(button("buttonUpdate")->isEnabled());
        window_.reset();
        unplug();
    }
}

TEST_F(MainWindow, UpdateAsksWhenTheUnitHasTheNewestVersion) {
    TestHttpServer server;
    const std::string package = demoPackage();
    const std::string packageBytes = ProgramRun_readText(package);
    server.Add("/pkg/data.dkv", packageBytes);
    server.Add("/version.txt", "20240305\r\n" + server.Url("/pkg/data.dkv") + "\r\n");
    versionUrl_ = server.Url("/version.txt");

    struct Case {
        const char *name;
        std::vector<uint8_t> image;
        bool localPackage;
        std::vector<PromptAnswer> answers;
        std::vector<std::string> messages;
    };
    const std::string question = "Already the newest version,Updated or Not?";
    const Case cases[] = {
        {"same date, No: nothing starts", DatedUnitImage(), false, {PROMPT_ANSWER_NO}, {question}},
        {"same date, Yes: the newest package is downloaded and written",
         DatedUnitImage(),
         false,
         {PROMPT_ANSWER_YES},
         {question, "Update Successfully!"}},
        {"a blank unit has no date: no question", BlankUnitImage(), false, {}, {"Update Successfully!"}},
        {"a local package: no question", DatedUnitImage(), true, {}, {"Update Successfully!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plug(c.image);
        start();
        // The version check starts with the connection and enables Update once its file is read.
        ASSERT_TRUE(waitFor([this] { return button("buttonUpdate")->isEnabled(); }));
        EXPECT_EQ(status(), "Internet vesion:20240305");
        if (c.localPackage) {
            prompt_.paths.push_back(package);
            QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        }
        prompt_.asked.clear();
        prompt_.answers.assign(c.answers.begin(), c.answers.end());
        ASSERT_TRUE(runUpdate());
        EXPECT_EQ(prompt_.messages(), c.messages);
        if (!c.messages.empty() && c.messages[0] == question) {
            EXPECT_EQ(prompt_.asked[0].caption, "Update Tool");
            EXPECT_EQ(prompt_.asked[0].buttons, PROMPT_BUTTONS_YES_NO);
        }
        window_.reset();
        unplug();
    }
}

TEST_F(MainWindow, UpdateWithoutUnitSaysSo) {
    start();
    // Update is disabled without a unit; its handler still refuses when reached another way.
    QMetaObject::invokeMethod(button("buttonUpdate"), "click");
    EXPECT_TRUE(prompt_.asked.empty());
    button("buttonUpdate")->setEnabled(true);
    QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
    ASSERT_EQ(prompt_.messages(), std::vector<std::string>{"   No hardware connected!"});
    EXPECT_EQ(prompt_.asked[0].icon, PROMPT_ICON_ERROR);
    EXPECT_FALSE(window_->IsJobRunning());
}

TEST_F(MainWindow, ClosingDuringAJobLeavesNothingBehind) {
    // The window is closed (Yes to "Close anyway?") while the job waits for the province answer. A closing
    // window answers no more questions: the job stops quietly, no box follows, nothing more is written to the
    // unit, and a province dialog still open ends with the window.
    struct Case {
        const char *name;
        bool realDialog;  // the real province dialog shows; otherwise the answer comes back as "national" right
                          // after the close, as a question box closed with the window would give it
    };
    const std::string closeQuestion =
        "The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated "
        "again. Close anyway?";
    for (const Case c : {Case{"the province dialog shows", true}, Case{"an answer after the close", false}}) {
        SCOPED_TRACE(c.name);
        plug(BlankUnitImage());
        TorvaneDlgServices s = services();
        if (c.realDialog) {
            s.provincePrompt = &ProvincePrompt_run;
        }
        ASSERT_NO_FATAL_FAILURE(start(s));
        prompt_.asked.clear();
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        prompt_.answers = {PROMPT_ANSWER_YES};  // Yes to the province question: the province dialog opens
        struct Seen {
            bool asked = false, windowHidden = false, dialogLeftOpen = false;
            std::vector<uint8_t> unitAtClose;
            std::vector<std::string> messagesAtClose;
        } seen;
        const auto closeWindow = [&] {
            seen.asked = true;
            seen.unitAtClose = imageBytes();
            prompt_.answers = {PROMPT_ANSWER_YES};
            window_->close();
            seen.windowHidden = !window_->isVisible();
            seen.messagesAtClose = prompt_.messages();
        };
        ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
            closeWindow();
            *mode = 0;
            return 0;
        };
        // The dialog runs its own event loop inside the window's, so it is looked for by a timer that fires there.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || std::string(dialog->metaObject()->className()) != "CDialogProvince") {
                return;
            }
            if (!seen.asked) {
                closeWindow();
                return;
            }
            // Still open after the window closed: the user answers it as one that writes the national data.
            seen.dialogLeftOpen = true;
            QTest::mouseClick(
                dialog->findChild<QAbstractButton *>(QStringLiteral("checkbox%1").arg(kProvinceNationalId)),
                Qt::LeftButton);
            QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("button1")), Qt::LeftButton);
        });
        poll.start(10);
        QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
        ASSERT_TRUE(window_->IsJobRunning());
        const bool ended = waitFor([&] { return !window_->IsJobRunning(); }, 60000);
        poll.stop();
        ASSERT_TRUE(seen.asked);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(seen.windowHidden);
        EXPECT_FALSE(seen.dialogLeftOpen);
        ASSERT_FALSE(seen.messagesAtClose.empty());
        EXPECT_EQ(seen.messagesAtClose.back(), closeQuestion);
        window_.reset();
        EXPECT_EQ(prompt_.messages(), seen.messagesAtClose);
        EXPECT_EQ(imageBytes(), seen.unitAtClose);
        EXPECT_FALSE(AbandonedUpdates_isMarked(AbandonedUpdates_path(), JobUnit{"", kVirtualPortPath, image_}));
        unplug();
    }
}

// The window is closed (Yes to "Close anyway?") right after the Update click, before the job has asked which
// provinces to write: the closed window shows no province question and answers "stop", so the job ends quietly
// and the unit is left as it was, whether or not the window has a province prompt.
TEST_F(MainWindow, AWindowClosedBeforeTheJobAsksForProvincesStopsIt) {
    for (const bool withPrompt : {true, false}) {
        SCOPED_TRACE(withPrompt ? "with the province prompt" : "without a province prompt");
        plug(BlankUnitImage());
        TorvaneDlgServices s = services();
        if (!withPrompt) {
            s.provincePrompt = nullptr;  // a window without a prompt answers "the national data"
        }
        ASSERT_NO_FATAL_FAILURE(start(s));
        prompt_.asked.clear();
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        bool provincesAsked = false;
        ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
            provincesAsked = true;
            *mode = 0;
            return 0;
        };
        // No event is handled between the click and the close: each of the job's questions waits for the window's
        // thread, so the job is at most waiting for its first answer when the window closes.
        button("buttonUpdate")->click();
        ASSERT_TRUE(window_->IsJobRunning());
        prompt_.answers = {PROMPT_ANSWER_YES};
        window_->close();
        ASSERT_FALSE(window_->isVisible());
        ASSERT_TRUE(waitFor([this] { return !window_->IsJobRunning(); }));
        EXPECT_FALSE(provincesAsked);
        EXPECT_EQ(prompt_.messages(), std::vector<std::string>{kCloseQuestion});
        window_.reset();
        EXPECT_EQ(imageBytes(), BlankUnitImage());
        // Nothing was written: the unit is not marked as one whose update was abandoned.
        EXPECT_FALSE(AbandonedUpdates_isMarked(AbandonedUpdates_path(), JobUnit{"", kVirtualPortPath, image_}));
        unplug();
    }
}

// The tool ends (Yes to "Close anyway?", then the window goes) after the job read its package and before the
// window answered the job's province question: a window that is gone answers "stop", and the job leaves the
// unit as it was instead of writing the national data into it while the closing tool waits for it.
TEST_F(MainWindow, AWindowGoneBeforeTheJobAsksForProvincesStopsIt) {
    plug(BlankUnitImage());
    start();
    const std::string package = demoPackage();
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    bool provincesAsked = false;
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        provincesAsked = true;
        *mode = 0;
        return 0;
    };
    JobQuestionsAfterTheRead hold(window_.get(), package);
    QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return hold.holding(); }));
    prompt_.answers = {PROMPT_ANSWER_YES};
    window_->close();
    ASSERT_FALSE(window_->isVisible());
    window_.reset();  // gives the job its last moments
    EXPECT_FALSE(provincesAsked);
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{kCloseQuestion});
    EXPECT_EQ(imageBytes(), BlankUnitImage());
    // The job has ended and let the unit go with the window.
    EXPECT_FALSE(UnitLock_isHeld(image_.c_str(), nullptr));
}

// The tool ends while the job downloads a package that holds only a program (so no province question follows):
// the download ends after the window has gone, its end is never handled by a window, and the job takes that as
// a failed download and writes nothing.
TEST_F(MainWindow, AWindowGoneDuringThePackageDownloadWritesNothing) {
    PackageWriter writer;
    PackageWriter_setClient(&writer, "TQA program");
    ProgramTableInput program;
    program.boardId = Bytes_u32(reinterpret_cast<const uint8_t *>("K27A"), 4, 0);
    program.payload = PackageWriter_scrambledSection(0x01020304, 0x1F00, 9);
    program.serverDataSize = 0x2000;
    program.trackSize = 0x1000;
    program.programVersion = 310;
    ASSERT_TRUE(PackageWriter_buildProgramTable({program}, ProgramTableOptions{},
                                                &writer.sections[PACKAGE_SLOT_PROGRAM_TABLE].bytes));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(PackageWriter_build(&writer, &bytes));
    TestHttpServer server;
    server.AddHeld("/pkg/program.dkv", std::string(bytes.begin(), bytes.end()), 16);
    server.Add("/version.txt", "20990101\r\n" + server.Url("/pkg/program.dkv") + "\r\n");
    versionUrl_ = server.Url("/version.txt");
    plug(DatedUnitImage());
    start();
    ASSERT_TRUE(waitFor([this] { return button("buttonUpdate")->isEnabled(); }));
    QTest::mouseClick(button("buttonUpdate"), Qt::LeftButton);
    // Once the package is asked for, the job is in its download: it asks the window nothing more until its end.
    const auto asked = [&server] {
        const std::vector<TestRequest> requests = server.Requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const TestRequest &r) { return r.target == "/pkg/program.dkv"; });
    };
    ASSERT_TRUE(waitFor(asked));
    // No event is handled from here until the window has gone.
    server.ReleaseStalls();
    prompt_.answers = {PROMPT_ANSWER_YES};
    window_->close();
    window_.reset();
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{kCloseQuestion});
    EXPECT_EQ(imageBytes(), DatedUnitImage());
    EXPECT_FALSE(UnitLock_isHeld(image_.c_str(), nullptr));
}

// A job that ends with its unit unplugged gives Open back: a package can be chosen without a unit. Plugged in
// again, the unit is connected with Setting and Update as after any plug-in.
TEST_F(MainWindow, AJobThatEndsWithTheUnitUnpluggedGivesTheCommandsBack) {
    struct Case {
        const char *name;
        const char *unplugAt;  // the job's box during which the unit is unplugged
        PromptIcon icon;       // of that box
    };
    const Case cases[] = {
        {"unplugged while the success is shown", "Update Successfully!", PROMPT_ICON_INFORMATION},
        {"unplugged while the province question is open: the job fails", nullptr, PROMPT_ICON_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plug(DatedUnitImage());
        start();
        prompt_.asked.clear();
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        std::vector<uint8_t> unplugged;  // the unit as it was unplugged
        const auto pull = [&] {
            unplugged = imageBytes();
            unplug();
            waitFor([this] { return title() == kTitleNoHardware; });
        };
        prompt_.onMessage = [&](const PromptRecord &box) {
            if (c.unplugAt != nullptr && box.text == c.unplugAt) {
                pull();
            }
        };
        ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
            if (c.unplugAt == nullptr) {
                pull();
            }
            *mode = 0;
            return 0;
        };
        ASSERT_TRUE(runUpdate());
        prompt_.onMessage = nullptr;
        ASSERT_EQ(prompt_.messages().size(), 1u);
        EXPECT_EQ(prompt_.asked.back().icon, c.icon) << prompt_.messages()[0];
        EXPECT_EQ(title(), kTitleNoHardware);
        EXPECT_EQ(buttons(), (ButtonStates{true, false, false, true}));
        ASSERT_FALSE(unplugged.empty());
        plug(unplugged);
        ASSERT_TRUE(waitForTitle(c.icon == PROMPT_ICON_INFORMATION ? kTitleDemo : kTitleDated));
        EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));
        window_.reset();
        unplug();
    }
}

// Open is off while a version check runs. A package dropped meanwhile is the package of the next update, and a
// unit plugged in again then needs no check: Open is back at once, not when the check ends.
TEST_F(MainWindow, AUnitPluggedInAgainWithAPackageChosenGivesOpenBack) {
    TestHttpServer server;
    server.AddHeld("/version.txt", "20240305\r\n" + server.Url("/pkg/data.dkv") + "\r\n", 0);
    versionUrl_ = server.Url("/version.txt");
    plug(DatedUnitImage());
    start();
    ASSERT_EQ(status(), "Searching the database version now,please wait\xE2\x80\xA6");
    ASSERT_EQ(buttons(), (ButtonStates{false, true, false, true}));
    const std::string package = demoPackage();
    ASSERT_TRUE(drop(package).dropAccepted);
    unplug();
    ASSERT_TRUE(waitForTitle(kTitleNoHardware));
    EXPECT_EQ(buttons(), (ButtonStates{false, false, false, true}));
    plug(DatedUnitImage());
    ASSERT_TRUE(waitForTitle(kTitleDated));
    EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));
    EXPECT_EQ(status(), package);
    // The check then ends as checks do.
    server.ReleaseStalls();
    ASSERT_TRUE(waitFor([this] { return status() == "Internet vesion:20240305"; }));
    EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));
}

// A package whose file name carries control characters (a new line, an escape sequence, a C1 control) is shown
// on the status line with them written out, and it is still the file the update writes.
TEST_F(MainWindow, APackageNameWithControlCharactersIsShownEscaped) {
    plug(BlankUnitImage());
    start();
    // The fixture takes a name as Latin-1: the last control is U+009B.
    const std::string package = demoPackage("two\nlines\x1b[2J\x9b.dkv");
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    const QLabel *line = child<QLabel>("statusLine");
    EXPECT_FALSE(ShownText_hasControl(line->text().toStdString())) << line->text().toStdString();
    EXPECT_EQ(line->toolTip().toStdString(), path("") + "/two\\x0alines\\x1b[2J\\u009b.dkv");
    ASSERT_TRUE(runUpdate());
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"Update Successfully!"});
    EXPECT_NE(imageBytes(), BlankUnitImage());
}

// The unit is driven by one operation at a time: the service commands that read it into a file (device
// information, server data) are refused while an update job has it, and ask for no file.
TEST_F(MainWindow, ServiceFilesAreRefusedWhileAJobHasTheUnit) {
    plug(DatedUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    prompt_.asked.clear();
    std::vector<PromptRecord> askedDuringTheJob;
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        const size_t before = prompt_.asked.size();
        prompt_.paths = {path("info.txt"), path("server.bin")};
        window_->OnServiceCommand(SERVICE_SYSTEM_COMMAND, SERVICE_ID_DEVICE_INFO_FILE);
        window_->OnServiceCommand(SERVICE_SYSTEM_COMMAND, SERVICE_ID_SERVER_DATA_FILE);
        askedDuringTheJob.assign(prompt_.asked.begin() + long(before), prompt_.asked.end());
        prompt_.paths.clear();
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    EXPECT_TRUE(askedDuringTheJob.empty()) << askedDuringTheJob.front().text;
    EXPECT_FALSE(std::filesystem::exists(path("info.txt")));
    EXPECT_FALSE(std::filesystem::exists(path("server.bin")));
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"Update Successfully!"});
}

TEST_F(MainWindow, DropsAreTakenAsACopyAndOnlyWhenTheWindowTakesThem) {
    plug(DatedUnitImage());
    start();
    const std::string package = demoPackage();
    std::ofstream(path("archive.zip")).close();
    std::filesystem::create_directory(path("folder.dkv"));
    struct Case {
        const char *name;
        std::string file;
        Qt::DropActions offered;
        Qt::KeyboardModifiers modifiers;
        bool taken;
        Qt::DropAction action;
    };
    const Case cases[] = {
        {"a copy offered", package, Qt::CopyAction, Qt::NoModifier, true, Qt::CopyAction},
        // Shift makes the file manager propose a move: the window still only copies.
        {"a move proposed with Shift", package, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true,
         Qt::CopyAction},
        {"a link offered", package, Qt::LinkAction, Qt::NoModifier, true, Qt::LinkAction},
        {"only a move offered", package, Qt::MoveAction, Qt::NoModifier, false, Qt::IgnoreAction},
        {"an archive", path("archive.zip"), Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, false,
         Qt::IgnoreAction},
        {"a folder", path("folder.dkv"), Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, false, Qt::IgnoreAction},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DropAnswer answer = drop(c.file, c.offered, c.modifiers);
        EXPECT_EQ(answer.enterAccepted, c.taken);
        EXPECT_EQ(answer.dropAccepted, c.taken);
        if (c.taken) {
            EXPECT_EQ(answer.action, c.action);
        }
    }
    EXPECT_EQ(status(), package);

    // While a job runs, nothing is taken.
    std::vector<DropAnswer> duringJob;
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        duringJob.push_back(drop(package, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier));
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    ASSERT_EQ(duringJob.size(), 1u);
    EXPECT_FALSE(duringJob[0].enterAccepted);
    EXPECT_FALSE(duringJob[0].dropAccepted);
}

TEST_F(MainWindow, UpdateDisablesTheCommandsOnTheClick) {
    plug(BlankUnitImage());
    start();
    const std::string package = demoPackage();
    prompt_.paths.push_back(package);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    std::ofstream(path("other.dkv")).close();
    // No event is handled between the click and the checks: the job's thread may not have begun yet.
    button("buttonUpdate")->click();
    EXPECT_EQ(buttons(), (ButtonStates{false, false, false, true}));
    button("buttonUpdate")->click();
    EXPECT_FALSE(drop(path("other.dkv")).dropAccepted);
    EXPECT_EQ(status(), package);
    ASSERT_TRUE(waitFor([this] { return !window_->IsJobRunning(); }));
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"Update Successfully!"});
    EXPECT_EQ(buttons(), (ButtonStates{true, true, true, true}));
}

TEST_F(MainWindow, EscapeCloseAndTheFrameDoNotEndAJobUnasked) {
    plug(BlankUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    const std::string question =
        "The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated "
        "again. Close anyway?";
    // While the job waits for the province answer: Esc does nothing; Close and the frame's close ask, and No
    // keeps the window.
    struct Seen {
        bool afterEscape, afterCloseNo, afterFrameNo;
        std::vector<std::string> messages;
    } seen{};
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        seen.afterEscape = window_->isVisible();
        prompt_.answers = {PROMPT_ANSWER_NO};
        QTest::mouseClick(button("buttonClose"), Qt::LeftButton);
        seen.afterCloseNo = window_->isVisible();
        prompt_.answers = {PROMPT_ANSWER_NO};
        window_->close();
        seen.afterFrameNo = window_->isVisible();
        seen.messages = prompt_.messages();
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    EXPECT_TRUE(seen.afterEscape);
    EXPECT_TRUE(seen.afterCloseNo);
    EXPECT_TRUE(seen.afterFrameNo);
    EXPECT_EQ(seen.messages, (std::vector<std::string>{question, question}));
    for (const PromptRecord &asked : prompt_.asked) {
        if (asked.text == question) {
            EXPECT_EQ(asked.buttons, PROMPT_BUTTONS_YES_NO_DEFAULT_NO);
            EXPECT_EQ(asked.icon, PROMPT_ICON_WARNING);
            EXPECT_EQ(asked.caption, "Update Tool");
        }
    }
    EXPECT_EQ(prompt_.messages().back(), "Update Successfully!");

    // Yes closes the window; with no job running, Close asks nothing.
    prompt_.asked.clear();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    bool closedOnYes = false;
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        prompt_.answers = {PROMPT_ANSWER_YES};
        QTest::mouseClick(button("buttonClose"), Qt::LeftButton);
        closedOnYes = !window_->isVisible();
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    EXPECT_TRUE(closedOnYes);
    EXPECT_EQ(prompt_.messages().front(), question);

    window_->show();
    prompt_.asked.clear();
    QTest::mouseClick(button("buttonClose"), Qt::LeftButton);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(prompt_.asked.empty());
}

TEST_F(MainWindow, ANewVersionCheckIsNotEndedByTheOneItReplaced) {
    TestHttpServer server;
    serveVersion(&server, 4);  // a few seconds per check
    plug(DatedUnitImage());
    start();
    ASSERT_EQ(status(), "Searching the database version now,please wait\xE2\x80\xA6");
    // A new check replaces the running one; the replaced check's end comes after the new one started.
    window_->RefreshConnectionState();
    ASSERT_TRUE(waitFor([this] { return status() != "Searching the database version now,please wait\xE2\x80\xA6"; }));
    EXPECT_EQ(status(), "Internet vesion:20240305");
    EXPECT_TRUE(checkFolders().empty());
}

TEST_F(MainWindow, UpdateDuringAVersionCheckDownloadsOnItsOwn) {
    TestHttpServer server;
    serveVersion(&server);  // the package it names is absent: its download fails
    plug(BlankUnitImage());
    start();
    ASSERT_TRUE(waitFor([this] { return button("buttonUpdate")->isEnabled(); }));
    serveVersion(&server, 4);
    window_->RefreshConnectionState();
    ASSERT_EQ(status(), "Searching the database version now,please wait\xE2\x80\xA6");
    prompt_.asked.clear();
    ASSERT_TRUE(runUpdate());
    EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"Error! Please update by local file!"});
    // The check that ran meanwhile still ends as a check.
    ASSERT_TRUE(waitFor([this] { return status() != "Searching the database version now,please wait\xE2\x80\xA6"; }));
    EXPECT_EQ(status(), "Internet vesion:20240305");
    EXPECT_EQ(imageBytes(), BlankUnitImage());
}

TEST_F(MainWindow, AVersionCheckCutOffByClosingLeavesNoFolder) {
    TestHttpServer server;
    serveVersion(&server, 1);
    plug(DatedUnitImage());
    start();
    ASSERT_EQ(status(), "Searching the database version now,please wait\xE2\x80\xA6");
    ASSERT_EQ(checkFolders().size(), 1u);
    window_.reset();
    EXPECT_TRUE(checkFolders().empty());
}

TEST_F(MainWindow, VersionLabelInTheWindowMenu) {
    EXPECT_EQ(AppIdentity_versionLabel(), "TQAVersion420");
}

TEST_F(MainWindow, FixedTextsDecodeCleanly) {
    const char *const texts[] = {
        kDlgTitle,
        kDlgNoHardware,
        kDlgConnecting,
        kDlgConnected,
        kDlgVersionPrefix,
        kDlgGroupFile,
        kDlgGroupProgress,
        kDlgOpen,
        kDlgSetting,
        kDlgUpdate,
        kDlgClose,
        kDlgAlreadyNewest,
        kDlgCreateFailed,
        kUpdateOpenFailed,
        kUpdateNoFile,
        kUpdateFailed,
        kUpdateGpsTooLarge,
        kUpdateNoSound,
        kUpdateSucceeded,
        kUpdateCaption,
        kUpdateProgressUpdating,
        kUpdateProgressDecompressing,
        kTextSearchingVersion,
        kTextAccessFailed,
        kTextInternetVersion,
        kTextDownloadError,
        kAboutCaption,
        kAboutSecondLine,
        ServiceCommand_check(nullptr).text,
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        std::string utf8;
        EXPECT_EQ(GbkText_toUtf8(text, std::strlen(text), &utf8), 1);
        EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos);
    }
    std::string shown;
    // The text shown is looked at, not whether something in it was replaced.
    (void)GbkText_toUtf8(kUpdateProgressDecompressing, std::strlen(kUpdateProgressDecompressing), &shown);
    EXPECT_EQ(shown, "Decompressing database\xE2\x80\xA6");
}

// After a job that failed or was abandoned, the bar no longer shows the position it reached (or "100%" from
// an earlier run), which reads as done: it is back at 0 with its text cleared.
TEST_F(MainWindow, AFailedOrAbandonedJobPutsTheBarBackToZero) {
    plug(BlankUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    ASSERT_TRUE(runUpdate());
    ASSERT_EQ(prompt_.messages(), std::vector<std::string>{"Update Successfully!"});
    EXPECT_EQ(bar()->pos(), bar()->upper());  // a finished job keeps its bar full

    const std::string damaged = path("damaged.dkv");
    std::ofstream(damaged) << "not a database file";
    struct Case {
        const char *name;
        std::string package;
        int32_t provinceAnswer;  // 1: the province dialog was left without OK
    };
    const Case cases[] = {{"failed", damaged, 0}, {"abandoned", demoPackage("again.dkv"), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompt_.paths.push_back(demoPackage());
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        ASSERT_TRUE(runUpdate());  // the full bar again
        ASSERT_EQ(bar()->pos(), bar()->upper());
        prompt_.paths.push_back(c.package);
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        ProvinceAnswer() = [&c](QWidget *, Prompt *, int32_t *mode, int32_t *) {
            *mode = 0;
            return c.provinceAnswer;
        };
        ASSERT_TRUE(runUpdate());
        ProvinceAnswer() = nullptr;
        EXPECT_EQ(bar()->pos(), bar()->lower());
        EXPECT_EQ(bar()->text().toStdString(), "");
    }
}

// A failure with a code gets one line in plain words below the job's own text.
TEST_F(MainWindow, AFailureCodeIsExplainedInPlainWords) {
    plug(DatedUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    ProvinceAnswer() = [this](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        unplug();
        waitFor([this] { return title() == kTitleNoHardware; });
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    ASSERT_EQ(prompt_.messages().size(), 1u);
    const std::string message = prompt_.messages()[0];
    const size_t newline = message.find('\n');
    ASSERT_NE(newline, std::string::npos) << message;
    const std::string result = message.substr(0, newline);
    ASSERT_NE(UpdateAdvice_forMessage(result.c_str()), nullptr) << result;
    EXPECT_EQ(message.substr(newline + 1), UpdateAdvice_forMessage(result.c_str()));
}

// Keyboard: Alt mnemonics and Enter on the focused button; a tooltip on each button and a name for screen
// readers on every control.
TEST_F(MainWindow, KeyboardMnemonicsTooltipsAndAccessibleNames) {
    plug(DatedUnitImage());
    start();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    struct Case {
        const char *button;
        const char *shown;
    };
    for (const Case &c : {Case{"buttonOpen", "Open"}, Case{"buttonSetting", "Setting"}, Case{"buttonUpdate", "Update"},
                          Case{"buttonClose", "Close"}}) {
        SCOPED_TRACE(c.button);
        QPushButton *b = button(c.button);
        EXPECT_EQ(b->text().toStdString(), std::string("&") + c.shown);  // shown as the text, first letter underlined
        EXPECT_FALSE(b->toolTip().isEmpty());
        EXPECT_TRUE(b->autoDefault());
    }
    for (QWidget *control : window_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    }
    // The first focus is on Open: Enter straight after start opens a package and the window stays.
    prompt_.paths = {""};
    ASSERT_EQ(QApplication::focusWidget(), button("buttonOpen"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(prompt_.asked.size(), 1u);
    EXPECT_EQ(prompt_.asked[0].kind, PromptRecord::OPEN_FILE);
    EXPECT_TRUE(window_->isVisible());
    // The window's menu comes up from the keyboard with Shift+F10 (the Menu key is the platform's: X11 turns it
    // into the same menu request).
    QString shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            shown = menu->objectName();
            menu->close();
        }
    });
    poll.start();
    QTest::keyClick(window_->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    poll.stop();
    EXPECT_EQ(shown.toStdString(), "versionMenu");
}

// The file dialogs start in the folder of the package chosen last (with Open or by a drop); a long path is
// shown elided in the middle, its file name in view, the whole path as the line's tooltip.
TEST_F(MainWindow, FileDialogsStartWhereThePackageWasAndLongPathsKeepTheirName) {
    plug(DatedUnitImage());
    start();
    const std::string first = demoPackage("first.dkv");
    prompt_.paths = {first, ""};
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    ASSERT_EQ(prompt_.asked.size(), 2u);
    EXPECT_EQ(prompt_.asked[0].folder, "");
    EXPECT_EQ(prompt_.asked[1].folder, QFileInfo(QString::fromStdString(first)).absolutePath().toStdString());

    std::string deep = path("");
    for (int i = 0; i < 8; ++i) {
        deep += "/a-rather-long-folder-name-" + std::to_string(i);
    }
    std::filesystem::create_directories(deep);
    const std::string dropped = deep + "/map-2026-11.dkv";
    std::ofstream(dropped).close();
    drop(dropped);
    const QLabel *line = window_->findChild<QLabel *>(QStringLiteral("statusLine"));
    EXPECT_EQ(line->toolTip().toStdString(), dropped);
    const QString shown = line->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("map-2026-11.dkv"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
    prompt_.paths = {""};
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    EXPECT_EQ(prompt_.asked.back().folder, QFileInfo(QString::fromStdString(dropped)).absolutePath().toStdString());
}

// The Open dialog starts in the folder of the package chosen in an earlier run (the user's config folder keeps
// it); a remembered folder that is gone, or a value that names no folder by an absolute path, is ignored.
TEST_F(MainWindow, OpenStartsWhereThePackageOfAnEarlierRunWas) {
    plug(DatedUnitImage());
    std::filesystem::create_directories(path("maps/2026"));
    const std::string package = path("maps/2026/first.dkv");
    ASSERT_EQ(DemoPackage_writeFile(package.c_str(), "K27A"), 1);
    const auto openInNewWindow = [this] {
        window_.reset();
        start();
        prompt_.paths = {""};
        QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
        return prompt_.asked.back().folder;
    };
    EXPECT_EQ(openInNewWindow(), "");
    prompt_.paths = {package};
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    EXPECT_EQ(openInNewWindow(), path("maps/2026"));

    // A drop is remembered as a chosen package is.
    std::filesystem::create_directory(path("dropped"));
    std::filesystem::copy_file(package, path("dropped/second.dkv"));
    drop(path("dropped/second.dkv"));
    EXPECT_EQ(openInNewWindow(), path("dropped"));

    std::filesystem::remove_all(path("dropped"));
    EXPECT_EQ(openInNewWindow(), "");

    const std::string config = path("config/torvane/torvane.conf");
    struct Case {
        const char *name;
        std::string value;  // the line's value as the file holds it
    };
    const Case cases[] = {
        {"a relative folder", "."},
        {"a file", package},
        {"a list", path("maps") + ", " + path("maps")},
        {"longer than a path", "/" + std::string(1100, 'a')},
        {"a folder below a file", package + "/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(config, std::ios::trunc) << "[window]\npackageFolder=" << c.value << "\n";
        EXPECT_EQ(openInNewWindow(), "");
    }
    // The file as a user might have left it, to show the check reads what the window wrote.
    std::ofstream(config, std::ios::trunc) << "[window]\npackageFolder=" << path("maps") << "\n";
    EXPECT_EQ(openInNewWindow(), path("maps"));
}

// A package named when the tool starts (or by a file manager) is chosen as Open chooses one; a file the window
// does not take is refused in words, and the package chosen before stays.
TEST_F(MainWindow, APackageNamedAtTheStartIsChosen) {
    plug(DatedUnitImage());
    start();
    const std::string package = demoPackage();
    EXPECT_FALSE(button("buttonUpdate")->isEnabled());
    EXPECT_EQ(window_->ChoosePackage(QString::fromStdString(package)).toStdString(), "");
    EXPECT_EQ(status(), package);
    EXPECT_TRUE(button("buttonUpdate")->isEnabled());
    EXPECT_TRUE(prompt_.messages().empty());

    std::ofstream(path("archive.zip")).close();
    std::filesystem::create_directory(path("folder.dkv"));
    ASSERT_EQ(mkfifo(path("pipe.dkv").c_str(), 0600), 0);
    struct Case {
        std::string file;
        const char *reason;
    };
    const Case cases[] = {
        {path("archive.zip"), "it is not a database package (.dkv)"},
        {path("folder.dkv"), "it is a folder"},
        {path("missing.dkv"), "there is no such file"},
        {path("pipe.dkv"), "it is not a plain file"},
        {"/" + std::string(1100, 'a') + ".dkv", "the path is empty or too long"},
        {path("new\nline.dkv"), "there is no such file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        prompt_.asked.clear();
        EXPECT_EQ(window_->ChoosePackage(QString::fromStdString(c.file)).toStdString(), c.reason);
        ASSERT_EQ(prompt_.messages().size(), 1u);
        const std::string shown = ShownText_escaped(c.file);
        EXPECT_EQ(prompt_.messages()[0], shown + " cannot be chosen as the package: " + c.reason + ".");
        EXPECT_EQ(prompt_.asked[0].icon, PROMPT_ICON_WARNING);
        EXPECT_EQ(status(), package);
    }

    // A path relative to the working folder is taken as the whole path.
    const std::string here = QDir::currentPath().toStdString();
    ASSERT_EQ(chdir(path("").c_str()), 0);
    std::filesystem::copy_file(package, path("UPPER.DKV"));
    const QString refusal = window_->ChoosePackage(QStringLiteral("UPPER.DKV"));
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(refusal.toStdString(), "");
    EXPECT_EQ(status(), path("UPPER.DKV"));

    // While a job runs nothing is chosen.
    std::vector<std::string> duringJob;
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        duringJob.push_back(window_->ChoosePackage(QString::fromStdString(package)).toStdString());
        *mode = 0;
        return 0;
    };
    ASSERT_TRUE(runUpdate());
    EXPECT_EQ(duringJob, std::vector<std::string>{"an update is running"});
    EXPECT_EQ(status(), path("UPPER.DKV"));
}

// The job ends while the question whether to close during it is open: the question closes itself, the job's
// message shows, and the window closes as an idle window does, since the user had asked to close.
TEST_F(MainWindow, TheCloseQuestionGoesWithItsJob) {
    plug(BlankUnitImage());
    start();
    prompt_.paths.push_back(demoPackage());
    QTest::mouseClick(button("buttonOpen"), Qt::LeftButton);
    prompt_.asked.clear();
    ProvinceAnswer() = [&](QWidget *, Prompt *, int32_t *mode, int32_t *) {
        // Queued before anything the job sends once it has its answer: Close is pressed while the job runs.
        QTimer::singleShot(0, window_.get(), [this] {
            ASSERT_TRUE(window_->IsJobRunning());
            QTest::mouseClick(button("buttonClose"), Qt::LeftButton);
        });
        *mode = 0;
        return 0;
    };
    prompt_.onMessage = [&](const PromptRecord &box) {
        if (box.text == kCloseQuestion) {
            // The user leaves the question open until the job has ended.
            EXPECT_TRUE(waitFor([this] { return !window_->IsJobRunning(); }, 120000));
        }
    };
    ASSERT_TRUE(runUpdate());
    prompt_.onMessage = nullptr;
    ASSERT_EQ(prompt_.messages(), (std::vector<std::string>{kCloseQuestion, "Update Successfully!"}));
    EXPECT_TRUE(prompt_.asked[0].dismissed);
    EXPECT_FALSE(prompt_.asked[1].dismissed);
    EXPECT_FALSE(window_->isVisible());
}

// Two units: the window says how many are connected and works on the one the user chose, by port and node; it
// never switches on its own while that one is there (another one unplugged, or plugged in sorting first), and
// goes on with the one left when the chosen one is unplugged. The body names the unit and its data date.
TEST_F(MainWindow, TwoUnitsTheUserChoosesTheOneToWorkOn) {
    const std::string first = path("first.img");
    const std::string second = path("second.img");
    TorvaneDlgServices s = services();
    s = VirtualWindowServices(&prompt_, first + ":" + second, path("mounts"), path("tmp") + "/");
    plug(DatedUnitImage(), first);
    plug(BlankUnitImage(), second);
    ASSERT_NO_FATAL_FAILURE(start(s));
    auto *chooser = window_->findChild<QComboBox *>(QStringLiteral("unitChooser"));
    ASSERT_NE(chooser, nullptr);
    const auto line = [this] { return child<QLabel>("unitLine")->toolTip().toStdString(); };
    EXPECT_EQ(title(), kTitleDated);
    EXPECT_TRUE(chooser->isVisible());
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(chooser->currentIndex(), 0);
    EXPECT_EQ(chooser->itemText(1).toStdString(), "Unit 2 of 2: port virtual, second.img");
    EXPECT_EQ(line(), "K27A at port virtual, first.img, data 20240305");

    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down);
    ASSERT_TRUE(waitForTitle(kTitleBlank));
    EXPECT_EQ(line(), "Unit at port virtual, second.img, no data");

    struct Step {
        const char *name;
        std::function<void()> act;
        const char *title;
        int units;  // in the chooser
    };
    const Step steps[] = {
        {"the other unit unplugged", [&] { unplug(first); }, kTitleBlank, 1},
        {"the other unit plugged in again, sorting first", [&] { plug(DatedUnitImage(), first); }, kTitleBlank, 2},
        {"the chosen unit unplugged", [&] { unplug(second); }, kTitleDated, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(waitFor([&] { return chooser->count() == step.units; }));
        EXPECT_EQ(title(), step.title);
        EXPECT_EQ(chooser->isVisible(), step.units >= 2);
        if (step.units >= 2) {
            EXPECT_EQ(chooser->itemText(chooser->currentIndex()).toStdString(),
                      "Unit 2 of 2: port virtual, second.img");
        }
    }
    window_.reset();
    unplug(first);
}

// The time left of a device write, from the time it took so far and the share written.
TEST(ProgressTimeLeft, FromTheShareWrittenAndTheTimeItTook) {
    const struct {
        int64_t elapsedMs;
        uint32_t position, upper;
        const char *shown;
    } cases[] = {
        {10000, 5000, 10000, "about 10 s left"},
        {30000, 2500, 10000, "about 1 min 30 s left"},
        {999, 5000, 10000, ""},    // under a second: no sound estimate yet
        {5000, 0, 10000, ""},      // nothing written yet
        {5000, 10000, 10000, ""},  // done
        {120000, 1, 10000, "about 19998 min 0 s left"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(TorvaneDlg_timeLeftText(c.elapsedMs, c.position, c.upper).toStdString(), c.shown);
    }
}
