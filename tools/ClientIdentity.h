#pragma once

#include "Device.h"

#include <string>

// The device ID that the client keeps in the user's data folder: 16 random bytes made on
// first use, so the server sees the same device on every run. Throws when it cannot be kept.
Joyvane::DeviceID LoadDeviceID();

// The path of that file.
std::string DeviceIDPath();

// The device name a session announces unless told otherwise: this host's name.
std::string DefaultDeviceName();
