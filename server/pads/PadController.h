#pragma once

#include "PadDevice.h"
#include "PadIdentity.h"
#include "PadMapping.h"

#include "KeyNames.h"

#include <cstdint>
#include <memory>
#include <vector>

struct PadSetting {
    Joyvane::PadOutput output;
    bool held = false;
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
    int GetDescriptor() const { return device->GetDescriptor(); }

    // Holds or lets go of each output, then sends what changed as one report, so that a
    // button that pushes a stick two ways makes a diagonal at once.
    void Set(const std::vector<PadSetting>& settings);
    void Set(Joyvane::PadOutput output, bool held) { Set({{output, held}}); }
    void ReleaseAll();
    // Answers every waiting request at once; gives the vibrations the played effects ask for,
    // in order: how long in milliseconds, 0 to stop.
    std::vector<uint16_t> HandleRequests();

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
    bool IsEffect(int16_t effect) const;

    std::unique_ptr<PadDevice> device;
    const PadIdentity& identity;
    int player;
    PadOutputs held = 0;
    std::vector<PadEvent> state;
    std::vector<Effect> effects;
    // The effect last started and not stopped since; -1 for none.
    int16_t playing = -1;
};
