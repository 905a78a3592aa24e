/*
 * Turns a player's held outputs into device events, and the games' requests into vibration lengths
 * and lights. Set and ReleaseAll go through Apply, which sends only the difference from the last
 * state. HandleRequests empties the device's queue and returns lengths in milliseconds, 0 meaning
 * stop, while changed lights wait for TakeLights. Rumble comes either as uploaded effects,
 * followed by playing, or as output reports, followed by motorsOn.
 */
#include "PadController.h"

#include <linux/input.h>

#include <cerrno>

namespace {

// An effect without an end vibrates for as long as one message can say.
constexpr uint16_t longestVibration = 0xFFFF;

} // namespace

// The state starts as that of nothing held, so the first press sends only what differs from rest.
PadController::PadController(std::unique_ptr<PadDevice> device, const PadIdentity& identity,
                             int player)
    : device(std::move(device)), identity(identity), player(player), state(PadState(identity, 0)),
      effects(identity.device.effects) {}

// Members outlive the destructor's body, so the device is still there to take the releases.
PadController::~PadController() {
    ReleaseAll();
}

// Settings apply in order and the last one for an output wins; a press and release in one call can
// cancel out and send nothing.
void PadController::Set(const std::vector<PadSetting>& settings) {
    PadOutputs next = held;
    for (const auto& [output, pressed] : settings) {
        next = pressed ? next | PadOutputBit(output) : next & ~PadOutputBit(output);
    }
    Apply(next);
}

void PadController::ReleaseAll() {
    Apply(0);
}

void PadController::Apply(PadOutputs next) {
    held = next;
    std::vector<PadEvent> nextState = PadState(identity, held);
    std::vector<PadEvent> changes = PadChanges(state, nextState);
    state = std::move(nextState);
    // The check matters because a MotionPadDevice writes a whole report for every Send, even an
    // empty one.
    if (!changes.empty()) {
        device->Send(changes);
    }
}

void PadController::SetMotion(const PadMotion& next) {
    motion = next;
    device->SendMotion(motion);
}

// Several changes between two calls come out as one, with the latest values.
std::optional<PadLights> PadController::TakeLights() {
    if (!lightsChanged) {
        return std::nullopt;
    }
    lightsChanged = false;
    return lights;
}

// Uploads and erases are answered, as the game waits for the result; plays and outputs are not.
// Lengths keep the order of the requests.
std::vector<uint16_t> PadController::HandleRequests() {
    std::vector<uint16_t> vibrations;
    while (std::optional<PadRequest> request = device->NextRequest()) {
        switch (request->kind) {
        case PadRequest::Kind::Upload:
            device->Answer(*request, Upload(*request));
            break;
        case PadRequest::Kind::Erase:
            device->Answer(*request, Erase(*request, vibrations));
            break;
        case PadRequest::Kind::Play:
            Play(*request, vibrations);
            break;
        case PadRequest::Kind::Output:
            Output(*request, vibrations);
            break;
        }
    }
    return vibrations;
}

// Also refuses -1, the value playing has after a stop, so a bad number never matches it.
bool PadController::IsEffect(int16_t effect) const {
    return effect >= 0 && static_cast<std::size_t>(effect) < effects.size();
}

int32_t PadController::Upload(const PadRequest& request) {
    if (!IsEffect(request.effect) || request.type != FF_RUMBLE) {
        return -EINVAL;
    }
    // Storing starts nothing: a new upload over a playing effect counts from its next play.
    effects[request.effect] = {true, request.length,
                               request.strongMagnitude == 0 && request.weakMagnitude == 0};
    return 0;
}

int32_t PadController::Erase(const PadRequest& request, std::vector<uint16_t>& vibrations) {
    if (!IsEffect(request.effect)) {
        return -EINVAL;
    }
    effects[request.effect] = {};
    // Erasing an effect that is not playing leaves the current vibration alone.
    if (playing == request.effect) {
        playing = -1;
        vibrations.push_back(0);
    }
    return 0;
}

// Only the effect started last is followed: after effect 0 and then effect 1 start, stopping 0
// does nothing. The count tells only start from stop.
void PadController::Play(const PadRequest& request, std::vector<uint16_t>& vibrations) {
    if (!IsEffect(request.effect) || !effects[request.effect].uploaded) {
        return;
    }
    const Effect& effect = effects[request.effect];
    if (request.count > 0 && !effect.silent) {
        playing = request.effect;
        vibrations.push_back(effect.length == 0 ? longestVibration : effect.length);
    } else if (request.count > 0 || playing == request.effect) {
        // A silent effect started, or the playing one stopped: the motors are still.
        playing = -1;
        vibrations.push_back(0);
    }
}

void PadController::Output(const PadRequest& request, std::vector<uint16_t>& vibrations) {
    if (request.setsMotors) {
        const bool on = request.strongMagnitude != 0 || request.weakMagnitude != 0;
        // Only a change between still and moving is passed on: strengths 0, 5000, 9000, 0 give one
        // longest vibration and then one stop.
        if (on != motorsOn) {
            motorsOn = on;
            vibrations.push_back(on ? longestVibration : 0);
        }
    }
    // Starts from the current lights, so whatever the request leaves out keeps its value.
    PadLights next = lights;
    if (request.colour) {
        next.colour = *request.colour;
    }
    if (request.player) {
        next.player = *request.player;
    }
    if (next != lights) {
        lights = next;
        lightsChanged = true;
    }
}
