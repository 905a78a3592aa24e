// Draws the main window as a new user sees it, the built-in gamepad's keys captioned under the
// default configuration, after naming the server and turning on "Show tap zones", and saves it
// as a PNG: the picture in the documentation. With a second file name, also the Devices window
// with a few devices playing (one on a controller), one waiting to be allowed, a page that left
// and one blocked, and the web gamepad's link for a desktop at 192.168.1.20. With a third, the
// main window after "Play with a controller", its keys captioned with the controller outputs.

#include "DevicesWindow.h"
#include "MainWindow.h"

#include "RecordingInjector.h"
#include "RecordingPads.h"
#include "Server.h"
#include "WebListener.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

Joyvane::DeviceID MakeDeviceID(unsigned char seed) {
    Joyvane::DeviceID deviceID{};
    deviceID.fill(seed);
    deviceID[0] = 0x5c;
    return deviceID;
}

// 192.168.1.n in host byte order.
uint32_t Neighbour(unsigned char n) {
    return 0xc0a80100u | n;
}

// With securePath, also the phone section offering the secure link.
int DrawDevices(Server& server, const char* path, const char* securePath) {
    DeviceAccess& access = server.GetDeviceAccess();
    access.Block(MakeDeviceID(9), "Unknown tablet");
    access.Allow(MakeDeviceID(1), "Ann's phone");
    access.Allow(MakeDeviceID(2), "Living room TV");
    access.Allow(Neighbour(42), "DS2Key");
    access.SetAskFirst(true);

    const uint32_t ann = server.OpenSession(MakeDeviceID(1), "Ann's phone",
                                            Joyvane::DeviceKind::App, Neighbour(23), nullptr);
    auto annDevice = server.GetDeviceBySession(ann);
    annDevice->SetGamePad(
        server.LoadGamePad(Joyvane::ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E")));
    annDevice->SetConfiguration(std::make_shared<Joyvane::Configuration>("Controller"));
    annDevice->RecordInput();
    // Ann pressed a controller output: her controller is there. No input thread runs yet.
    server.GetPads().Set({ann, 0}, Joyvane::PadOutput::A, true);
    // A page's session has its connection to close, while the page is here.
    const uint32_t browser = server.OpenSession(MakeDeviceID(2), "Living room TV",
                                                Joyvane::DeviceKind::Web, Neighbour(31), [] {});
    server.GetDeviceBySession(browser)->SetGamePad(annDevice->GetGamePad());
    server.RecordDS2KeyInput(Neighbour(42));
    server.OpenSession(MakeDeviceID(3), "Ben's phone", Joyvane::DeviceKind::App, Neighbour(57),
                       nullptr);
    // A page that was closed.
    server.ConnectionClosed(server.OpenSession(MakeDeviceID(4), "Pixel 7", Joyvane::DeviceKind::Web,
                                               Neighbour(64), [] {}));

    WebListener* web = server.GetWebListener();
    web->Start();
    if (!web->IsListening()) {
        std::fprintf(stderr, "the web gamepad is off: %s\n", web->GetProblem().c_str());
    }
    DevicesWindow devices(&server, [] { return std::vector<uint32_t>{Neighbour(20)}; });
    devices.show();
    if (!QTest::qWaitForWindowExposed(&devices)) {
        std::fprintf(stderr, "the Devices window was not shown\n");
        return 1;
    }
    devices.findChild<QTableWidget*>("tableWidgetSessions")->selectRow(1);
    if (!devices.grab().save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", path);
        return 1;
    }
    if (securePath == nullptr) {
        return 0;
    }
    auto* secure = devices.findChild<QCheckBox*>("checkBoxSecureLink");
    QTest::mouseClick(secure, Qt::LeftButton, {}, QPoint(4, secure->height() / 2));
    // The section is laid out again around the fingerprint first.
    QApplication::processEvents();
    if (!devices.findChild<QWidget*>("groupBoxPhone")
             ->grab()
             .save(QString::fromLocal8Bit(securePath), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", securePath);
        return 1;
    }
    return 0;
}

int DrawController(MainWindow& window, const char* path) {
    // The button's message box is closed as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    closer.start(50);
    QTest::mouseClick(window.findChild<QCheckBox*>("bShowTapZones"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>("pushButtonController"), Qt::LeftButton);
    closer.stop();
    window.findChild<QLineEdit*>("lineEdit_2")->setFocus();
    if (!window.grab().save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", path);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr,
                     "usage: %s output.png [devices.png [controller.png [devices-secure.png]]]\n",
                     argv[0]);
        return 2;
    }
    QTemporaryDir folder;
    // As on a desktop where players get their controllers; made before the server, which uses it.
    RecordingPads pads;
    QDir(folder.path()).mkpath("share");
    QFile::copy(JOYVANE_BUILT_IN_GAMEPAD, folder.filePath("share/Default.gamepad"));
    const std::string userFolder = folder.filePath("user").toStdString();
    // On the program's own ports, so that the Devices window shows them, unless taken.
    std::unique_ptr<Server> made;
    for (int port : {8989, 0}) {
        try {
            made = std::make_unique<Server>(
                "127.0.0.1", port, userFolder, folder.filePath("share").toStdString(),
                std::make_unique<RecordingInjector>(), Server::WebPort, pads.Maker());
            break;
        } catch (const std::runtime_error&) {
        }
    }
    if (!made) {
        std::fprintf(stderr, "no port to listen on\n");
        return 1;
    }
    Server& server = *made;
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
    if (argc >= 3 && DrawDevices(server, argv[2], argc == 5 ? argv[4] : nullptr) != 0) {
        return 1;
    }
    return argc >= 4 ? DrawController(window, argv[3]) : 0;
}
