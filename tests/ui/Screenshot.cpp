// Draws the main window as a user sees it after choosing a configuration and turning on
// "Show tap zones", and saves it as a PNG: the picture in the documentation.

#include "MainWindow.h"

#include "RecordingInjector.h"
#include "Server.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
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
    QDir(folder.path()).mkpath("user/Configurations");
    // Racing: the d-pad arms on the arrow keys and its diagonals unbound, the face buttons on
    // Ctrl, Space, Shift+Z and E.
    std::ofstream(userFolder + "/Configurations/Racing.config")
        << "16f628fa-215c-49d8-b651-e3db524e3a3e:0:65362,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:1:-1,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:2:65363,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:3:-1,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:4:65364,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:5:-1,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:6:65361,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:7:-1,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:8:65507,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:9:32,-1,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:10:65505,122,-1\n"
           "16f628fa-215c-49d8-b651-e3db524e3a3e:11:101,-1,-1\n";

    Server server("127.0.0.1", 0, userFolder, folder.filePath("share").toStdString(),
                  std::make_unique<RecordingInjector>());
    MainWindow window(&server);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    QTest::keyClicks(window.findChild<QLineEdit*>("leServerName"), "Living room");
    auto* configurations = window.findChild<QComboBox*>("cbConfiguration");
    configurations->setFocus();
    QTest::keyClick(configurations, Qt::Key_Down);
    QTest::mouseClick(window.findChild<QCheckBox*>("bShowTapZones"), Qt::LeftButton);
    window.findChild<QLineEdit*>("lineEdit_2")->setFocus();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
