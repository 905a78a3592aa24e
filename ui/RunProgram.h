#pragma once

#include <functional>
#include <memory>

class Server;

// What a second start of the same user says, on the terminal and, unless the running server's
// window could be brought forward instead, in a box.
inline constexpr const char* AlreadyRunning = "Joyvane Server is already running.";
// The status a second start exits with.
inline constexpr int AlreadyRunningStatus = 1;

// Starts the server that makeServer builds, shows the main window around it and runs the
// event loop of the existing QApplication. A start-up error is shown in the "Error" box and on
// standard error and gives -1; a second start of the same user (see SingleInstance) gives
// AlreadyRunningStatus; otherwise the event loop's result.
int RunProgram(const std::function<std::unique_ptr<Server>()>& makeServer);
