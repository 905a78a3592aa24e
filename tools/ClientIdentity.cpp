/*
 * Gives the client a lasting device ID, kept in a file in the user's folder, and a default name
 * taken from the host.
 */
#include "ClientIdentity.h"

#include "FileDataSink.h"
#include "FileDataSource.h"
#include "FileUtilities.h"

#include <unistd.h>

#include <random>
#include <stdexcept>

using namespace Joyvane;

std::string DeviceIDPath() {
    return UserFolderPath() + "/client-device-id";
}

DeviceID LoadDeviceID() {
    const std::string path = DeviceIDPath();
    DeviceID id{};
    if (FileExists(path)) {
        FileDataSource source(path);
        // One byte more than an ID: a longer file is not one.
        unsigned char bytes[sizeof id + 1];
        // A 17-byte file fills the buffer and is refused; a shorter one is refused too, and a new
        // ID then replaces it.
        if (source.Read(bytes, sizeof bytes) == static_cast<int>(sizeof id)) {
            std::copy_n(bytes, sizeof id, id.begin());
            return id;
        }
    }
    std::random_device random;
    for (unsigned char& byte : id) {
        byte = static_cast<unsigned char>(random());
    }
    MakeFolder(UserFolderPath(), 0750);
    FileDataSink sink(path);
    // Close is checked as well, since an ID that was not stored would change on the next run.
    if (sink.Write(id.data(), static_cast<int>(id.size())) != static_cast<int>(id.size()) ||
        !sink.Close()) {
        throw std::runtime_error(path + ": Could not store the device ID.");
    }
    return id;
}

std::string DefaultDeviceName() {
    char name[256] = {};
    // One byte is held back so that a cut-off host name still ends in a NUL.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "joyvane-client";
    }
    return name;
}
