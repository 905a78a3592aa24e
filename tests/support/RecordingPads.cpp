/*
 * Replaces real controller devices with ones that write into shared records. The function from
 * Maker creates an Entry for each device, keeps it in entries and hands out a Device that shares
 * it, so the record outlives the device. Request queues work and raises the entry's eventfd,
 * NextRequest takes it off again, and WaitFor sleeps on changed until the records fit. One mutex
 * guards all of it.
 */
#include "RecordingPads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

// Holds a plain reference to its RecordingPads and uses its lock even while being destroyed, so
// the RecordingPads must outlive its devices.
class RecordingPads::Device : public PadDevice {
public:
    Device(RecordingPads& pads, std::shared_ptr<Entry> entry)
        : pads(pads), entry(std::move(entry)) {}

    // Only marks the record; the entry stays in place, so the indexes of other devices do not
    // shift.
    ~Device() override {
        Change([](Entry& entry) { entry.pad.destroyed = true; });
    }

    void Send(const std::vector<PadEvent>& events) override {
        Change([&](Entry& entry) { entry.pad.reports.push_back(events); });
    }

    void SendMotion(const PadMotion& motion) override {
        Change([&](Entry& entry) { entry.pad.motions.push_back(motion); });
    }

    int GetDescriptor() const override { return entry->wake; }

    std::optional<PadRequest> NextRequest() override {
        std::lock_guard guard(pads.lock);
        if (entry->requests.empty()) {
            return std::nullopt;
        }
        PadRequest request = entry->requests.front();
        entry->requests.pop_front();
        if (entry->requests.empty()) {
            // Reading an eventfd returns its whole sum and resets it to 0. After two requests it
            // holds 2: the first call leaves it readable, the second empties the queue and drains
            // it.
            uint64_t count = 0;
            (void)!read(entry->wake, &count, sizeof count);
        }
        return request;
    }

    void Answer(const PadRequest& request, int32_t result) override {
        Change([&](Entry& entry) { entry.pad.answers.emplace_back(request, result); });
    }

private:
    template <typename Edit> void Change(Edit change) {
        {
            std::lock_guard guard(pads.lock);
            change(*entry);
        }
        pads.changed.notify_all();
    }

    RecordingPads& pads;
    std::shared_ptr<Entry> entry;
};

RecordingPads::RecordingPads() = default;

RecordingPads::~RecordingPads() {
    for (const auto& entry : entries) {
        // Closed here and not by the Device, so Request can still write to the descriptor of a
        // destroyed device.
        close(entry->wake);
    }
}

PadBank::DeviceMaker RecordingPads::Maker() {
    return
        [this](const PadIdentity& identity, const std::string& name) -> std::unique_ptr<PadDevice> {
            std::lock_guard guard(lock);
            // Both checks come before the entry is made, so a refused device takes up no index.
            if (!failure.empty()) {
                throw std::runtime_error(failure);
            }
            if (identity.hid && !motionFailure.empty()) {
                throw std::runtime_error(motionFailure);
            }
            auto entry = std::make_shared<Entry>();
            entry->pad.name = name;
            entry->pad.motion = identity.hid.has_value();
            entry->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            entries.push_back(entry);
            changed.notify_all();
            return std::make_unique<Device>(*this, entry);
        };
}

void RecordingPads::FailWith(const std::string& message) {
    std::lock_guard guard(lock);
    failure = message;
}

void RecordingPads::FailMotionWith(const std::string& message) {
    std::lock_guard guard(lock);
    motionFailure = message;
}

std::vector<RecordingPads::Pad> RecordingPads::GetPads() const {
    std::lock_guard guard(lock);
    return Snapshot();
}

std::vector<RecordingPads::Pad> RecordingPads::Snapshot() const {
    std::vector<Pad> pads;
    for (const auto& entry : entries) {
        pads.push_back(entry->pad);
    }
    return pads;
}

void RecordingPads::Request(std::size_t index, const PadRequest& request) {
    std::lock_guard guard(lock);
    // Throws std::out_of_range when no device with that index was made.
    Entry& entry = *entries.at(index);
    entry.requests.push_back(request);
    const uint64_t one = 1;
    (void)!write(entry.wake, &one, sizeof one);
}

bool RecordingPads::WaitFor(const std::function<bool(const std::vector<Pad>&)>& condition,
                            int timeoutMs) const {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return condition(Snapshot()); });
}
