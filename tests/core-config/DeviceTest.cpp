/*
 * Checks a device record that starts with a name, an ID and a session number and later takes a
 * gamepad and a configuration. The first two tests read values back through the getters, before
 * and after the setters run. The last shares one device between a writer thread and the test's own
 * loop without taking a lock, so the device's methods alone must keep the sharing sound.
 */
#include "Device.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using Joyvane::Configuration;
using Joyvane::Device;
using Joyvane::DeviceID;
using Joyvane::GamePad;

const DeviceID deviceID = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(Device, StartsWithoutGamePadOrConfiguration) {
    const Device device("Phone", deviceID, 42);
    EXPECT_EQ(device.GetName(), "Phone");
    EXPECT_EQ(device.GetID(), deviceID);
    EXPECT_EQ(device.GetSessionID(), 42u);
    EXPECT_EQ(device.GetGamePad(), nullptr);
    EXPECT_EQ(device.GetConfiguration(), nullptr);
}

TEST(Device, HoldsWhatItIsGiven) {
    Device device("Phone", deviceID, 42);
    device.SetSessionID(7);
    EXPECT_EQ(device.GetSessionID(), 7u);

    const auto gamePad = std::make_shared<GamePad>("Pad");
    device.SetGamePad(gamePad);
    EXPECT_EQ(device.GetGamePad(), gamePad);

    const auto configuration = std::make_shared<Configuration>("Custom");
    device.SetConfiguration(configuration);
    EXPECT_EQ(device.GetConfiguration(), configuration);
    // An empty configuration means the gamepad's own keys again.
    device.SetConfiguration(nullptr);
    EXPECT_EQ(device.GetConfiguration(), nullptr);
}

// The input loop reads while a session thread replaces; run under ThreadSanitizer.
TEST(Device, SharedBetweenThreads) {
    Device device("Phone", deviceID, 1);
    const auto first = std::make_shared<Configuration>("First");
    const auto second = std::make_shared<Configuration>("Second");
    constexpr int rounds = 2000;

    std::thread writer([&] {
        for (int i = 0; i < rounds; ++i) {
            device.SetConfiguration(i % 2 == 0 ? first : second);
            device.SetSessionID(static_cast<uint32_t>(i));
        }
    });
    for (int i = 0; i < rounds; ++i) {
        const auto configuration = device.GetConfiguration();
        // Null is allowed, since this loop may run before the writer's first store.
        if (configuration != nullptr) {
            EXPECT_TRUE(configuration == first || configuration == second);
        }
        // The number starts at 1 and the writer stores 0 to 1999, so 2000 or more would be a value
        // nobody set.
        EXPECT_LT(device.GetSessionID(), static_cast<uint32_t>(rounds));
    }
    writer.join();
    // The join makes the last round visible: i was 1999, which is odd, so second and 1999 must
    // remain.
    EXPECT_EQ(device.GetConfiguration(), second);
    EXPECT_EQ(device.GetSessionID(), static_cast<uint32_t>(rounds - 1));
}

} // namespace
