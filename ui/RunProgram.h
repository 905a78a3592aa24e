#pragma once

#include <functional>
#include <memory>

class Server;

// Starts the server that makeServer builds, shows the main window around it and runs the
// event loop of the existing QApplication. A start-up error is shown in the "Error" box and
// gives -1; otherwise the event loop's result.
int RunProgram(const std::function<std::unique_ptr<Server>()>& makeServer);
