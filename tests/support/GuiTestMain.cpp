// Entry of the window tests: one QApplication on Qt's offscreen platform (unless the caller chose another,
// for instance xcb under Xvfb) with the tool's resources, then every test of the program. The window's settings
// are kept beside the state folder the test run gives (XDG_STATE_HOME), never in the tester's own.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!qEnvironmentVariableIsEmpty("XDG_STATE_HOME")) {
        qputenv("XDG_CONFIG_HOME", qgetenv("XDG_STATE_HOME") + QByteArray("/config"));
    }
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
