/*
 * Speaks the kernel's uhid protocol, in which each read or write on the descriptor carries one
 * event. Both constructors end in Create, which announces the device; after that Input sends
 * reports while Next fetches what the kernel asks. A GetReport or SetReport from Next is answered
 * with AnswerGet or AnswerSet under the same id, as the kernel keeps the asking side waiting until
 * the answer or a timeout.
 */
#include "UhidDevice.h"

#include "UinputDevice.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* Module = "uhid";

// O_NONBLOCK is what lets Next return at once when nothing waits; O_CLOEXEC keeps the device from
// living on in a child program that inherited the descriptor.
int OpenNode(const std::string& node) {
    return open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Text is deduced as the array type, so sizeof is the whole field. No terminator is written: the
// field must be zeroed beforehand, and its last byte stays zero. In the 64-byte uniq, a text of 70
// characters keeps its first 63.
template <typename Text> void CopyText(Text& field, const std::string& text) {
    const std::size_t size = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), size);
}

} // namespace

UhidDevice::UhidDevice(const Setup& setup, const std::string& node) {
    descriptor = OpenNode(node);
    if (descriptor < 0) {
        throw std::runtime_error(UinputDevice::UnavailableMessage(errno, node, Module));
    }
    Create(setup);
}

UhidDevice::UhidDevice(const Setup& setup, int descriptor) : descriptor(descriptor) {
    Create(setup);
}

void UhidDevice::Create(const Setup& setup) {
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    CopyText(create.name, setup.name);
    CopyText(create.uniq, setup.uniq);
    create.rd_size =
        static_cast<uint16_t>(std::min(setup.descriptor.size(), sizeof create.rd_data));
    std::memcpy(create.rd_data, setup.descriptor.data(), create.rd_size);
    create.bus = setup.bus;
    create.vendor = setup.vendor;
    create.product = setup.product;
    create.version = setup.version;
    // The kernel binds its driver later, on its own thread: the write returns at once.
    if (write(descriptor, &event, offsetof(uhid_event, u.create2.rd_data) + create.rd_size) < 0) {
        // The reason is read before close, which may change errno. The descriptor is closed here
        // because the destructor does not run when a constructor throws.
        const std::string why = std::strerror(errno);
        close(descriptor);
        throw std::runtime_error("The virtual controller cannot be made: " + why);
    }
}

UhidDevice::~UhidDevice() {
    // Blocks the caller for at most Linger: 30 ms after the last report it waits another 70 ms,
    // and after a longer pause not at all.
    std::this_thread::sleep_until(lastInput + Linger);
    uhid_event event{};
    event.type = UHID_DESTROY;
    Write(&event, sizeof event.type);
    close(descriptor);
}

// Only the used part of the event is written: a report of 10 bytes makes 4 for the type, 2 for the
// size and 10 of data, 16 in all. Bytes beyond the kernel's data field are cut off.
void UhidDevice::Input(const std::vector<uint8_t>& report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size =
        static_cast<uint16_t>(std::min(report.size(), sizeof event.u.input2.data));
    std::memcpy(event.u.input2.data, report.data(), event.u.input2.size);
    lastInput = std::chrono::steady_clock::now();
    Write(&event, offsetof(uhid_event, u.input2.data) + event.u.input2.size);
}

// Nothing means that no whole event type could be read, as when the queue is empty. Events that
// need no action come back as Kind::Other, so a caller that reads until nothing is left does not
// stop early at one.
std::optional<UhidDevice::Request> UhidDevice::Next() {
    uhid_event event{};
    ssize_t got = 0;
    while ((got = read(descriptor, &event, sizeof event)) < 0 && errno == EINTR) {
    }
    if (got < static_cast<ssize_t>(sizeof event.type)) {
        return std::nullopt;
    }
    // What the read did not fill stays zero.
    switch (event.type) {
    case UHID_GET_REPORT:
        return Request{
            Request::Kind::GetReport, event.u.get_report.id, event.u.get_report.rnum, {}};
    case UHID_SET_REPORT: {
        const uhid_set_report_req& set = event.u.set_report;
        // The size field is limited to the array, so the copy below cannot run past it.
        const std::size_t size = std::min<std::size_t>(set.size, sizeof set.data);
        return Request{Request::Kind::SetReport, set.id, set.rnum,
                       std::vector<uint8_t>(set.data, set.data + size)};
    }
    case UHID_OUTPUT: {
        const uhid_output_req& output = event.u.output;
        const std::size_t size = std::min<std::size_t>(output.size, sizeof output.data);
        // An output report takes no answer, hence id 0. Its number is the first data byte, or 0
        // when it has no data.
        return Request{Request::Kind::Output, 0, size > 0 ? output.data[0] : uint8_t{0},
                       std::vector<uint8_t>(output.data, output.data + size)};
    }
    default:
        return Request{};
    }
}

void UhidDevice::AnswerGet(uint32_t id, const std::vector<uint8_t>* report) {
    uhid_event event{};
    event.type = UHID_GET_REPORT_REPLY;
    uhid_get_report_reply_req& reply = event.u.get_report_reply;
    reply.id = id;
    reply.err = report ? 0 : EIO;
    if (report) {
        reply.size = static_cast<uint16_t>(std::min(report->size(), sizeof reply.data));
        std::memcpy(reply.data, report->data(), reply.size);
    }
    // Without a report the size is still zero from the initialisation, so the reply ends right
    // after its header and carries just the id and EIO.
    Write(&event, offsetof(uhid_event, u.get_report_reply.data) + reply.size);
}

void UhidDevice::AnswerSet(uint32_t id, bool done) {
    uhid_event event{};
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = id;
    event.u.set_report_reply.err = done ? 0 : EIO;
    Write(&event, offsetof(uhid_event, u.set_report_reply) + sizeof event.u.set_report_reply);
}

void UhidDevice::Write(const void* event, std::size_t size) {
    // The kernel takes a whole event or none; a refused one (a report before the driver is
    // ready, or the device gone) has no remedy that the next report would not also try.
    while (write(descriptor, event, size) < 0 && errno == EINTR) {
    }
}

std::string UhidDevice::CheckNode(const std::string& node) {
    return UinputDevice::CheckNode(node, Module);
}
