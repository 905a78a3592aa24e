#include "RunProgram.h"
#include "Server.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    return RunProgram([] { return std::make_unique<Server>("0.0.0.0", 8989); });
}
