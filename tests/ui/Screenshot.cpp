// Draws the main window as a new user sees it, the built-in gamepad's keys captioned under the
// default configuration, after naming the server and turning on "Show tap zones", and saves it
// as a PNG: the picture in the documentation.

#include "MainWindow.h"

#include "RecordingInjector.h"
#include "Server.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }
    QTemporaryDir folder;
    QDir(folder.path()).mkpath("share");
    QFile::copy(JOYVANE_BUILT_IN_GAMEPAD, folder.filePath("share/Default.gamepad"));
    const std::string userFolder = folder.filePath("user").toStdString();
    Server server("127.0.0.1", 0, userFolder, folder.filePath("share").toStdString(),
                  std::make_unique<RecordingInjector>());
    MainWindow window(&server);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    QTest::keyClicks(window.findChild<QLineEdit*>("leServerName"), "Living room");
    QTest::mouseClick(window.findChild<QCheckBox*>("bShowTapZones"), Qt::LeftButton);
    window.findChild<QLineEdit*>("lineEdit_2")->setFocus();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
