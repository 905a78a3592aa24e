#pragma once

#include "PadDevice.h"
#include "PadIdentity.h"
#include "PadMapping.h"

#include "KeyNames.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct PadSetting {
    Joyvane::PadOutput output;
    bool held = false;
};

// What a game shows on a motion controller: its light's colour and the player number its
// player lights say (0: none).
struct PadLights {
    std::array<uint8_t, 3> colour{};
    uint8_t player = 0;

    bool operator==(const PadLights&) const = default;
};

// One player's controller: the outputs it holds, their events, and the rumble effects games
// upload to it. Letting go of everything comes before the device goes.
class PadController {
public:
    PadController(std::unique_ptr<PadDevice> device, const PadIdentity& identity, int player);
    ~PadController();
    PadController(const PadController&) = delete;
    PadController& operator=(const PadController&) = delete;

    int GetPlayer() const { return player; }
    std::string GetName() const { return identity.NameOf(player); }
    int GetDescriptor() const { return device->GetDescriptor(); }
    // Whether the controller has motion sensors (and a touchpad).
    bool HasMotion() const { return identity.hid.has_value(); }
    PadOutputs GetHeld() const { return held; }

    // Holds or lets go of each output, then sends what changed as one report, so that a
    // button that pushes a stick two ways makes a diagonal at once.
    void Set(const std::vector<PadSetting>& settings);
    void Set(Joyvane::PadOutput output, bool held) { Set({{output, held}}); }
    void ReleaseAll();
    // Holds exactly these outputs, as one report.
    void Hold(PadOutputs outputs) { Apply(outputs); }
    // The phone's motion, for a controller that has sensors.
    void SetMotion(const PadMotion& next);
    const PadMotion& GetMotion() const { return motion; }
    // Answers every waiting request at once; gives the vibrations the played effects and
    // output reports ask for, in order: how long in milliseconds, 0 to stop.
    std::vector<uint16_t> HandleRequests();
    // The lights a game set since the last call, once; nothing when they did not change.
    std::optional<PadLights> TakeLights();

private:
    struct Effect {
        bool uploaded = false;
        uint16_t length = 0;
        bool silent = true;
    };

    void Apply(PadOutputs next);
    int32_t Upload(const PadRequest& request);
    int32_t Erase(const PadRequest& request, std::vector<uint16_t>& vibrations);
    void Play(const PadRequest& request, std::vector<uint16_t>& vibrations);
    void Output(const PadRequest& request, std::vector<uint16_t>& vibrations);
    bool IsEffect(int16_t effect) const;

    std::unique_ptr<PadDevice> device;
    const PadIdentity& identity;
    int player;
    PadOutputs held = 0;
    std::vector<PadEvent> state;
    std::vector<Effect> effects;
    // The effect last started and not stopped since; -1 for none.
    int16_t playing = -1;
    PadMotion motion;
    // An output report's motors turn the phone's vibration on until they stop.
    bool motorsOn = false;
    PadLights lights;
    bool lightsChanged = false;
};
