#include "RunProgram.h"

#include "MainWindow.h"

#include "Server.h"

#include <QApplication>
#include <QMessageBox>

#include <stdexcept>

int RunProgram(const std::function<std::unique_ptr<Server>()>& makeServer) {
    try {
        const std::unique_ptr<Server> server = makeServer();
        server->Start();
        MainWindow window(server.get());
        window.show();
        return QApplication::exec();
    } catch (const std::runtime_error& error) {
        QMessageBox::critical(nullptr, QCoreApplication::translate("main", "Error"),
                              QString::fromLatin1(error.what()));
        return -1;
    }
}
