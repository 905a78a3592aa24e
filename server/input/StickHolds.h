#pragma once

#include "Holds.h"
#include "PadMapping.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// What the holders' sticks hold beyond the keys, which Holds keeps: which directions are
// pressed as keys, how far they push the controller's sticks, and how fast they move the
// pointer. A stick is listed while it holds something.
class StickHolds {
public:
    struct Stick {
        Holds::Holder holder;
        uint8_t index = 0;
        // The page's last deflection, -WebStickRange to WebStickRange, right and down positive.
        int16_t x = 0;
        int16_t y = 0;
        // The directions pressed as keys, in the order up, down, left, right.
        std::array<bool, 4> pressed{};
        PadDeflection deflection{};
        // The pointer's speed in parts of the top speed, right and down positive.
        float pointerX = 0.0f;
        float pointerY = 0.0f;
    };

    // The holder's stick of that index, centred when it held nothing.
    Stick& Get(const Holds::Holder& holder, uint8_t index);
    // Unlists the stick when it holds nothing any more.
    void Settle(const Holds::Holder& holder, uint8_t index);
    // How far the holder's sticks push its controller's sticks, added up.
    PadDeflection DeflectionOf(const Holds::Holder& holder) const;
    // The indices of the holder's listed sticks.
    std::vector<uint8_t> SticksOf(const Holds::Holder& holder) const;
    void Forget(const Holds::Holder& holder);
    void Clear();

    bool MovesPointer() const;
    // The pointer's motion for one step of the held-pointer clock at that top speed (pixels a
    // step): every stick's speed added up, at most the top speed each way, with the fractions
    // kept for the next step.
    std::pair<int32_t, int32_t> Step(float topSpeed);

private:
    std::vector<Stick> sticks;
    float restX = 0.0f;
    float restY = 0.0f;
};
