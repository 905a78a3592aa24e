#pragma once

#include "Injector.h"

#include <atomic>
#include <cstdint>

// Counts what the input loop injects, so that lost datagrams can be told exactly.
class CountingInjector : public Injector {
public:
    void SendKeyEvent(int32_t keysym, int32_t value) override;
    void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) override;
    void Flush() override {}

    uint64_t GetKeyEvents() const { return keyEvents; }

private:
    std::atomic<uint64_t> keyEvents{0};
    std::atomic<uint64_t> mouseEvents{0};
};
