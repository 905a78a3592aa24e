#pragma once

#include "PadBank.h"
#include "PadDevice.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Controller devices that record what they are sent instead of reaching the kernel, for tests
// and fuzzers: every device made, in order, with its reports and answers. Requests that a test
// queues for a device wake whoever watches its descriptor. Safe to use from other threads than
// the one that drives the devices.
class RecordingPads {
public:
    struct Pad {
        std::string name;
        // Made with a motion controller's identity.
        bool motion = false;
        std::vector<std::vector<PadEvent>> reports;
        std::vector<PadMotion> motions;
        std::vector<std::pair<PadRequest, int32_t>> answers;
        bool destroyed = false;
    };

    RecordingPads();
    ~RecordingPads();
    RecordingPads(const RecordingPads&) = delete;
    RecordingPads& operator=(const RecordingPads&) = delete;

    // Makes recording devices; fails with the given message from now on once set, for every
    // controller or for motion controllers only.
    PadBank::DeviceMaker Maker();
    void FailWith(const std::string& message);
    void FailMotionWith(const std::string& message);

    std::vector<Pad> GetPads() const;
    // Queues a game's request for the index-th device made.
    void Request(std::size_t index, const PadRequest& request);
    // True once the pads satisfy the condition, false when timeoutMs passed first.
    bool WaitFor(const std::function<bool(const std::vector<Pad>&)>& condition,
                 int timeoutMs) const;

private:
    class Device;
    struct Entry {
        Pad pad;
        std::deque<PadRequest> requests;
        // Readable while requests wait.
        int wake = -1;
    };

    // lock is held.
    std::vector<Pad> Snapshot() const;

    std::vector<std::shared_ptr<Entry>> entries;
    std::string failure;
    std::string motionFailure;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
};
