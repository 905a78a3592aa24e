/*
 * Runs the whole program start through RunProgram() and checks its exit status together with the
 * boxes it showed. A test first arranges the surroundings, such as HOME, the port, the lock or the
 * shared gamepad, then queues a press of OK, because RunProgram() returns only after the box is
 * answered. It hands over a function that makes the server, so construction happens inside the
 * call. The last test has no box to answer and closes the main window from a timer instead.
 */
#include "MainWindow.h"
#include "RunProgram.h"
#include "SingleInstance.h"

#include "ModalBoxes.h"
#include "SavedHome.h"
#include "UiSupport.h"

#include "RecordingInjector.h"
#include "Server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Box = ModalBoxes::Box;
using Boxes = std::vector<Box>;

// Each test gets a fresh temporary folder that serves as HOME and holds the user and share
// folders, so no test sees another's lock or settings. The share folder starts empty; tests that
// need the server to come up call ShareBuiltInGamepad() first.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(folder.isValid());
        userFolder = folder.filePath("user").toStdString();
        shareFolder = folder.filePath("share").toStdString();
        QDir().mkpath(QString::fromStdString(shareFolder));
        // The program keeps its one-per-user lock in HOME's folder.
        setenv("HOME", folder.path().toLocal8Bit().constData(), 1);
    }
    // An answer still queued means that a box the test counted on never opened.
    void TearDown() override { EXPECT_EQ(boxes.Pending(), 0u); }

    void ShareBuiltInGamepad() {
        ASSERT_TRUE(QFile::copy(JOYVANE_BUILT_IN_GAMEPAD,
                                QString::fromStdString(shareFolder + "/Default.gamepad")));
    }
    // Returns a function and not a server, so a failing constructor fails inside RunProgram(),
    // where it becomes a box and a status. The function captures this and must not outlive the
    // fixture.
    std::function<std::unique_ptr<Server>()> MakeServer(int port) {
        return [this, port] {
            return std::make_unique<Server>("127.0.0.1", port, userFolder, shareFolder,
                                            std::make_unique<RecordingInjector>());
        };
    }

    // Declared first, so it is built before SetUp() changes HOME and destroyed after the other
    // members.
    const JoyvaneTest::SavedHome savedHome;
    QTemporaryDir folder;
    std::string userFolder;
    std::string shareFolder;
    ModalBoxes boxes;
};

TEST_F(StartUpTest, MissingHomeIsShownAndGivesMinusOne) {
    const JoyvaneTest::SavedHome savedHome;
    unsetenv("HOME");
    boxes.ThenPress(QMessageBox::Ok);
    const int result = RunProgram([] { return std::make_unique<Server>("127.0.0.1", 0); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(boxes.Seen(), Boxes({ModalBoxes::Critical(
                                "Error", "Could not determine user's HOME directory.", false)}));
}

TEST_F(StartUpTest, TakenPortIsShownAndGivesMinusOne) {
    ShareBuiltInGamepad();
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is still 0, so the system picks a free one, and getsockname() below
    // reads back which. If it picks 40001, the message must name 40001 both after "Port" and in
    // the grep command.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    boxes.ThenPress(QMessageBox::Ok);
    EXPECT_EQ(RunProgram(MakeServer(ntohs(address.sin_port))), -1);
    // The socket stays open until RunProgram() has returned; closed earlier, it would free the
    // port and the server could start.
    close(taken);
    const QString port = QString::number(ntohs(address.sin_port));
    EXPECT_EQ(boxes.Seen(),
              Boxes({ModalBoxes::Critical(
                  "Error",
                  "Port " + port +
                      " is already in use by another program, such as a Joyvane Server of "
                      "another user. Stop that program, then start Joyvane Server again (\"ss "
                      "-tulpn | grep " +
                      port + "\" names it).",
                  false)}));
}

// A second start of the same user makes no server. The first here has not announced itself
// (as while it starts), so the second cannot bring its window forward and says so in a box.
TEST_F(StartUpTest, ASecondStartSaysTheServerIsAlreadyRunning) {
    ShareBuiltInGamepad();
    // The lock path has to be the one the program derives from HOME, which SetUp() set to this
    // same folder. first holds it until the test ends.
    const SingleInstance first(folder.filePath(".JoyvaneServer").toStdString());
    ASSERT_TRUE(first.IsFirst());
    bool made = false;
    boxes.ThenPress(QMessageBox::Ok);
    EXPECT_EQ(RunProgram([&] {
                  // Set only if RunProgram() calls the function, which shows that the lock is
                  // checked before a server is made.
                  made = true;
                  return MakeServer(0)();
              }),
              AlreadyRunningStatus);
    EXPECT_FALSE(made);
    EXPECT_EQ(boxes.Seen(), Boxes({ModalBoxes::Information(
                                "Joyvane Server", "Joyvane Server is already running.", false)}));
}

// ShareBuiltInGamepad() is left out on purpose: the share folder exists but has no
// Default.gamepad. The comparison is exact, down to the newline that ends the message.
TEST_F(StartUpTest, MissingBuiltInGamepadIsShownAndGivesMinusOne) {
    boxes.ThenPress(QMessageBox::Ok);
    EXPECT_EQ(RunProgram(MakeServer(0)), -1);
    EXPECT_EQ(
        boxes.Seen(),
        Boxes({ModalBoxes::Critical(
            "Error",
            QString::fromStdString("Could not open file " + shareFolder + "/Default.gamepad.\n"),
            false)}));
}

TEST_F(StartUpTest, WindowRunsUntilTheUserClosesIt) {
    ShareBuiltInGamepad();
    QString shownTitle;
    QTimer poll;
    // Has to be running before RunProgram(), which blocks until the window closes. Ticks that find
    // no visible main window do nothing, so the time the start takes does not matter.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<MainWindow*>(widget) != nullptr && widget->isVisible()) {
                shownTitle = widget->windowTitle();
                widget->close();
            }
        }
    });
    poll.start(10);
    EXPECT_EQ(RunProgram(MakeServer(0)), 0);
    EXPECT_EQ(shownTitle, "Joyvane Server");
    EXPECT_TRUE(boxes.Seen().empty());
}

} // namespace
