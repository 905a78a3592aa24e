// A device made through the real /dev/uinput, read back through evdev as a desktop or a game
// reads it: the identity of its table, its events, and its end.

#include "EvdevReader.h"

#include "UinputDevice.h"

#include <libevdev/libevdev.h>

#include <gtest/gtest.h>

#include <linux/input.h>
#include <sys/ioctl.h>

#include <chrono>

namespace {

using JoyvaneTest::EvdevReader;
using namespace std::chrono_literals;

// The tests make a device from this table, or from a changed copy, and look it up again by name
// among the evdev devices, where libevdev and the event stream show what the kernel made of it.
// The name is the only link between the two sides, so the refused device gets one of its own and
// cannot be confused with a sample. A device is meant to end with its object, which lets two tests
// use the same name one after the other.
const UinputDevice::Identity Sample = {
    "Joyvane Sample Device",
    BUS_USB,
    0x1234,
    0x5678,
    0x0102,
    {{EV_KEY, KEY_A}, {EV_KEY, BTN_LEFT}, {EV_REL, REL_X}, {EV_FF, FF_RUMBLE}},
    {{ABS_X, -32768, 32767, 16, 128}, {ABS_HAT0X, -1, 1, 0, 0}},
    16,
};

TEST(UinputDeviceTest, ReadersSeeTheIdentityOfItsTable) {
    UinputDevice device(Sample);
    const auto reader = EvdevReader::Find(Sample.name, 10s);
    ASSERT_TRUE(reader);
    libevdev* seen = reader->Get();
    EXPECT_EQ(libevdev_get_id_bustype(seen), BUS_USB);
    EXPECT_EQ(libevdev_get_id_vendor(seen), 0x1234);
    EXPECT_EQ(libevdev_get_id_product(seen), 0x5678);
    EXPECT_EQ(libevdev_get_id_version(seen), 0x0102);
    for (const auto& [type, code] : Sample.codes) {
        EXPECT_TRUE(libevdev_has_event_code(seen, type, code)) << type << " " << code;
    }
    // These two share their event types with codes in the table, so they show that single codes
    // were enabled and not whole types.
    EXPECT_FALSE(libevdev_has_event_code(seen, EV_KEY, KEY_B));
    EXPECT_FALSE(libevdev_has_event_code(seen, EV_REL, REL_Y));
    for (const auto& axis : Sample.axes) {
        const input_absinfo* info = libevdev_get_abs_info(seen, axis.code);
        ASSERT_NE(info, nullptr) << axis.code;
        EXPECT_EQ(info->minimum, axis.minimum);
        EXPECT_EQ(info->maximum, axis.maximum);
        EXPECT_EQ(info->fuzz, axis.fuzz);
        EXPECT_EQ(info->flat, axis.flat);
    }
    int effects = 0;
    // EVIOCGEFFECTS asks how many force feedback effects the device can hold at once; the 16 is
    // the last field of Sample.
    ASSERT_EQ(ioctl(libevdev_get_fd(seen), EVIOCGEFFECTS, &effects), 0);
    EXPECT_EQ(effects, 16);
}

TEST(UinputDeviceTest, EventsReachReadersInGroupsAndTheDeviceGoesWithTheObject) {
    auto device = std::make_unique<UinputDevice>(Sample);
    // The reader has to be open before the first Write, because evdev hands events only to readers
    // that have the device open when they arrive.
    const auto reader = EvdevReader::Find(Sample.name, 10s);
    ASSERT_TRUE(reader);
    device->Write(EV_KEY, KEY_A, 1);
    device->Write(EV_REL, REL_X, -7);
    device->Sync();
    device->Write(EV_KEY, KEY_A, 0);
    device->Sync();
    const std::vector<std::tuple<int, int, int>> expected = {{EV_KEY, KEY_A, 1},
                                                             {EV_REL, REL_X, -7},
                                                             {EV_SYN, SYN_REPORT, 0},
                                                             {EV_KEY, KEY_A, 0},
                                                             {EV_SYN, SYN_REPORT, 0}};
    std::vector<std::tuple<int, int, int>> read;
    for (const input_event& event : reader->ReadUntilQuiet(500ms, 10s)) {
        // The timestamps are left out, as they differ from run to run.
        read.emplace_back(event.type, event.code, event.value);
    }
    EXPECT_EQ(read, expected);

    // Exists is asked once, with no wait, so the device has to be gone by the time the destructor
    // returns.
    device.reset();
    EXPECT_FALSE(EvdevReader::Exists(Sample.name));
}

TEST(UinputDeviceTest, AnIdentityTheKernelRefusesThrowsAndLeavesNoDevice) {
    UinputDevice::Identity refused = Sample;
    refused.name = "Joyvane Refused Device";
    // ABS_CNT is one past the highest axis code, so this axis cannot exist; its range of 0 to 1 is
    // ordinary, which leaves the code as the ground for refusal.
    refused.axes = {{ABS_CNT + 5, 0, 1, 0, 0}};
    // No destructor runs for an object whose constructor throws, so the constructor itself has to
    // clear away what it had begun.
    EXPECT_THROW(UinputDevice device(refused), std::runtime_error);
    EXPECT_FALSE(EvdevReader::Exists(refused.name));
}

} // namespace
