/*
 * Registers a virtual input device with the kernel through uinput ioctls and then feeds it events.
 * The constructor opens the node, declares types, codes and axes, sets the identity and creates
 * the device; Write sends events through that same descriptor, and the destructor waits, destroys
 * and closes. The constructor and CheckNode share OpenNode and UnavailableMessage, so a node that
 * cannot be opened is explained the same way in both.
 */
#include "UinputDevice.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Reads errno, so it must be called straight after the failed ioctl, before another call can
// overwrite it.
std::string KernelError(const char* what) {
    return std::string("The virtual input device cannot be made (") + what +
           "): " + std::strerror(errno);
}

// Read access is needed as well as write, because the kernel's force-feedback requests arrive on
// this descriptor.
int OpenNode(const std::string& node) {
    return open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

UinputDevice::UinputDevice(const Identity& identity, const std::string& node) {
    descriptor = OpenNode(node);
    if (descriptor < 0) {
        throw std::runtime_error(UnavailableMessage(errno, node));
    }
    // A constructor that throws never reaches its destructor, so the descriptor has to be closed
    // here.
    try {
        for (const auto& [type, code] : identity.codes) {
            // Repeating a type is harmless, as its bit is just set again. {EV_KEY, KEY_A} sets the
            // EV_KEY bit, then KEY_A through UI_SET_KEYBIT.
            Control(UI_SET_EVBIT, type, "event type");
            static constexpr struct {
                unsigned int type;
                unsigned long request;
            } codeRequests[] = {{EV_KEY, UI_SET_KEYBIT}, {EV_REL, UI_SET_RELBIT},
                                {EV_FF, UI_SET_FFBIT},   {EV_MSC, UI_SET_MSCBIT},
                                {EV_LED, UI_SET_LEDBIT}, {EV_SW, UI_SET_SWBIT}};
            for (const auto& codeRequest : codeRequests) {
                if (codeRequest.type == type) {
                    Control(codeRequest.request, code, "event code");
                }
            }
        }
        for (const Axis& axis : identity.axes) {
            Control(UI_SET_EVBIT, EV_ABS, "event type");
            Control(UI_SET_ABSBIT, axis.code, "axis");
            uinput_abs_setup setup{};
            setup.code = static_cast<uint16_t>(axis.code);
            setup.absinfo.minimum = axis.minimum;
            setup.absinfo.maximum = axis.maximum;
            setup.absinfo.fuzz = axis.fuzz;
            setup.absinfo.flat = axis.flat;
            Control(UI_ABS_SETUP, reinterpret_cast<unsigned long>(&setup), "axis range");
        }
        uinput_setup setup{};
        setup.id.bustype = identity.bus;
        setup.id.vendor = identity.vendor;
        setup.id.product = identity.product;
        setup.id.version = identity.version;
        // The zeroed setup keeps its last byte zero, so a longer name is cut but still terminated.
        std::strncpy(setup.name, identity.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
        setup.ff_effects_max = identity.effects;
        Control(UI_DEV_SETUP, reinterpret_cast<unsigned long>(&setup), "identity");
        // Must come last: the kernel takes no more capability bits once the device is created.
        Control(UI_DEV_CREATE, 0, "creation");
    } catch (...) {
        close(descriptor);
        throw;
    }
}

UinputDevice::~UinputDevice() {
    // With the last event 30 ms ago this waits another 70 ms.
    std::this_thread::sleep_until(lastWrite + Linger);
    ioctl(descriptor, UI_DEV_DESTROY);
    close(descriptor);
}

void UinputDevice::Write(unsigned int type, unsigned int code, int value) {
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    // Taken before the write, so the destructor's wait counts from the attempt, even a failed one.
    lastWrite = std::chrono::steady_clock::now();
    // The kernel takes a whole event or none; a failure here (the device is gone) has no remedy
    // that the next event would not also try.
    while (write(descriptor, &event, sizeof event) < 0 && errno == EINTR) {
    }
}

void UinputDevice::Sync() {
    Write(EV_SYN, SYN_REPORT, 0);
}

std::string UinputDevice::UnavailableMessage(int error, const std::string& node,
                                             const std::string& module) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return node + " does not exist: the kernel's " + module +
               " module is not loaded. Load it with \"sudo modprobe " + module +
               "\" (the joyvane-server package loads it at every start), then start Joyvane "
               "Server again.";
    case EACCES:
    case EPERM:
        return "This user may not open " + node +
               ", which belongs to root. Install the joyvane-server package, or its udev rule "
               "(KERNEL==\"" +
               module +
               "\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=" + module +
               "\") in /etc/udev/rules.d, then log out and in again.";
    default:
        return node + " cannot be opened: " + std::strerror(error) + ". Load the " + module +
               " module (\"sudo modprobe " + module +
               "\") and install the joyvane-server package or its udev rule.";
    }
}

// Only opens and closes the node; no device appears for readers.
std::string UinputDevice::CheckNode(const std::string& node, const std::string& module) {
    const int opened = OpenNode(node);
    if (opened < 0) {
        return UnavailableMessage(errno, node, module);
    }
    close(opened);
    return {};
}

// The argument is a plain number or the address of a setup structure, depending on the request.
void UinputDevice::Control(unsigned long request, unsigned long argument, const char* what) {
    if (ioctl(descriptor, request, argument) < 0) {
        throw std::runtime_error(KernelError(what));
    }
}
