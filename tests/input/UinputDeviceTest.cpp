// What a user reads when the uinput node cannot be used; making devices is tested in the
// virtual machine, where the kernel has uinput.

#include "UinputDevice.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace {

// One identity serves all the attempts below, so the node path is the one thing that differs
// between them.
const UinputDevice::Identity Keyboard = {"Joyvane Test",    BUS_VIRTUAL, 1, 2, 3,
                                         {{EV_KEY, KEY_A}}, {},          0};

// Gives back the text of the exception that the constructor throws for the node. If a device is
// made after all, it is destroyed at the end of the try block, the test is marked as failed, and
// the empty string makes the caller's text checks fail too instead of stopping the run.
std::string Failure(const std::string& node) {
    try {
        UinputDevice device(Keyboard, node);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << node << " made a device";
    return "";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UinputDeviceTest, AMissingNodeAsksToLoadTheModule) {
    const std::string message = Failure("/nonexistent/uinput");
    // Ties the constructor to UnavailableMessage, so the wording tested for each error further
    // down is also what a failed open throws.
    EXPECT_EQ(message, UinputDevice::UnavailableMessage(ENOENT, "/nonexistent/uinput"));
    EXPECT_TRUE(Contains(message, "/nonexistent/uinput does not exist")) << message;
    EXPECT_TRUE(Contains(message, "modprobe uinput")) << message;
}

TEST(UinputDeviceTest, ANodeThatIsNotUinputSaysTheDeviceCannotBeMade) {
    // /dev/null exists and can be opened, so making the device has to fail at a later step than
    // the open, with a text of its own.
    const std::string message = Failure("/dev/null");
    EXPECT_TRUE(Contains(message, "cannot be made")) << message;
}

// Each reason names what to do about it.
TEST(UinputDeviceTest, EveryReasonSaysWhatToDo) {
    // Each error code stands with the pieces its message must hold. EBUSY is expected to carry
    // both the module and the udev advice.
    const struct {
        int error;
        std::vector<std::string> parts;
    } cases[] = {
        {ENOENT, {"not loaded", "modprobe uinput", "package loads it"}},
        {ENODEV, {"not loaded", "modprobe uinput"}},
        {EACCES,
         {"may not open /dev/uinput", "belongs to root", "joyvane-server package",
          "TAG+=\"uaccess\"", "log out and in"}},
        {EPERM, {"may not open /dev/uinput", "udev rule"}},
        {EBUSY, {"cannot be opened", "modprobe uinput", "udev rule"}},
    };
    for (const auto& reason : cases) {
        // No node is passed, so the /dev/uinput in the expected pieces comes from the default.
        const std::string message = UinputDevice::UnavailableMessage(reason.error);
        for (const std::string& part : reason.parts) {
            EXPECT_TRUE(Contains(message, part)) << reason.error << ": " << message;
        }
    }
}

} // namespace
