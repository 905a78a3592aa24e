#pragma once

#include "ControlClient.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// The session this client keeps with one server from one command to the next, so that a key
// that one command pressed stays down through the next and a chosen configuration stays chosen.
// Its ID is stored per server beside the device ID; a new session is opened only when there is
// none or the server no longer knows it.
class KeptSession {
public:
    // The server is named by its address (network order) and port.
    KeptSession(ControlClient& client, uint32_t address, int port, std::string deviceName);

    // Runs request with the kept session's ID. When there is none, or the server answers
    // "Invalid session.", opens a new session, keeps its ID and runs request again with it.
    template <typename Request> auto Run(Request request) -> decltype(request(uint32_t{})) {
        if (const uint32_t kept = Load(); kept != 0) {
            try {
                return request(kept);
            } catch (const std::runtime_error& error) {
                if (std::string(error.what()) != InvalidSession) {
                    throw;
                }
            }
        }
        return request(Open());
    }

    // The file that keeps the ID for the server at address and port.
    static std::string Path(uint32_t address, int port);

private:
    static constexpr const char* InvalidSession = "Invalid session.";

    // 0 when no ID is kept.
    uint32_t Load() const;
    // Opens a new session and keeps its ID; throws when it cannot be kept.
    uint32_t Open();

    ControlClient& client;
    std::string path;
    std::string deviceName;
};
