// Entry of the window tests: one QApplication on Qt's offscreen platform (unless the caller chose another,
// for instance xcb under Xvfb) with the tool's resources, then every test of the program.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(torvane);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
