#include "RunProgram.h"

#include "MainWindow.h"
#include "PlainMessage.h"

#include "Server.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace {

int quitPipe[2] = {-1, -1};

void AskToQuit(int) {
    const char byte = 0;
    // Nothing more can be done in a signal handler when the pipe is full: a quit is pending.
    [[maybe_unused]] const ssize_t written = write(quitPipe[1], &byte, 1);
}

// Ctrl-C in a terminal and the end of the desktop session (SIGTERM) end the window's loop, so
// that the server stops as when the window closes: what clients hold is let go and the virtual
// devices are removed, instead of dying with keys down.
void QuitOnSignals() {
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = AskToQuit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int RunProgram(const std::function<std::unique_ptr<Server>()>& makeServer) {
    try {
        const std::unique_ptr<Server> server = makeServer();
        // Also for whoever started the program from a terminal or reads its log.
        for (const std::string& line : {server->GetInputLine(), server->GetPadLine()}) {
            if (!line.empty()) {
                std::cerr << "joyvane-server: " << line << "\n";
            }
        }
        server->Start();
        QuitOnSignals();
        MainWindow window(server.get());
        window.show();
        return QApplication::exec();
    } catch (const std::runtime_error& error) {
        PlainMessage::Critical(nullptr, QCoreApplication::translate("main", "Error"),
                               QString::fromLatin1(error.what()));
        return -1;
    }
}
