#include "RunProgram.h"

#include "MainWindow.h"
#include "PlainMessage.h"
#include "SingleInstance.h"

#include "FileUtilities.h"
#include "Server.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace {

int signalPipe[2] = {-1, -1};

void PassOn(int signal) {
    const auto byte = static_cast<char>(signal);
    // Nothing more can be done in a signal handler when the pipe is full: a quit is pending.
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

// Ctrl-C in a terminal and the end of the desktop session (SIGTERM) end the window's loop, so
// that the server stops as when the window closes: what clients hold is let go and the virtual
// devices are removed, instead of dying with keys down. SIGUSR1, from a second start, calls
// bringForward. Handled from the server's start on, while context lives.
void HandleSignals(QObject& context, std::function<void()> bringForward) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context,
                     [bringForward = std::move(bringForward)] {
                         char received[16];
                         const ssize_t count = read(signalPipe[0], received, sizeof received);
                         for (ssize_t i = 0; i < count; ++i) {
                             if (received[i] != SIGUSR1) {
                                 QCoreApplication::quit();
                                 return;
                             }
                             bringForward();
                         }
                     });
    struct sigaction action = {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) {
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

int RunProgram(const std::function<std::unique_ptr<Server>()>& makeServer) {
    try {
        SingleInstance instance(Joyvane::UserFolderPath());
        if (!instance.IsFirst()) {
            const QString running = QCoreApplication::translate("main", AlreadyRunning);
            std::cerr << "joyvane-server: " << AlreadyRunning << "\n";
            // The running one's window coming forward says it best; a box when it cannot.
            if (!instance.BringForward()) {
                PlainMessage::Information(
                    nullptr, QCoreApplication::translate("main", "Joyvane Server"), running);
            }
            return AlreadyRunningStatus;
        }
        const std::unique_ptr<Server> server = makeServer();
        // Also for whoever started the program from a terminal or reads its log.
        for (const std::string& line : {server->GetInputLine(), server->GetPadLine()}) {
            if (!line.empty()) {
                std::cerr << "joyvane-server: " << line << "\n";
            }
        }
        server->Start();
        QObject signalContext;
        QWidget* shown = nullptr;
        HandleSignals(signalContext, [&shown] {
            if (shown != nullptr) {
                shown->showNormal();
                shown->raise();
                shown->activateWindow();
            }
        });
        MainWindow window(server.get());
        window.show();
        shown = &window;
        instance.Announce();
        return QApplication::exec();
    } catch (const std::runtime_error& error) {
        std::cerr << "joyvane-server: " << error.what() << "\n";
        PlainMessage::Critical(nullptr, QCoreApplication::translate("main", "Error"),
                               QString::fromLatin1(error.what()));
        return -1;
    }
}
