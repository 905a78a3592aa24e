#pragma once

#include <cstdint>
#include <string>

// Where synthetic input goes: the X display or the virtual keyboard and mouse in the program,
// a recording in tests. Events may wait in the injector until Flush, so that a burst of them
// reaches the display in one write.
class Injector {
public:
    virtual ~Injector() = default;

    // Presses the key of an X11 keysym when value > 0, releases it otherwise.
    virtual void SendKeyEvent(int32_t keysym, int32_t value) = 0;
    // Presses (value != 0) or releases button 0 left, 1 right, 2 middle (others: none),
    // then moves the pointer by (dx, dy).
    virtual void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) = 0;
    // Hands every event sent so far to the display, and reads whatever the display's answers
    // this brought in.
    virtual void Flush() = 0;
    // A descriptor that turns readable when the display has sent something (keyboard map
    // changes), -1 when there is none; the input loop watches it when it polls.
    virtual int GetEventDescriptor() const { return -1; }
    // Reads what the display sent, without waiting. The input loop calls it before every batch
    // that its receive alone waited for, so it must be cheap when nothing came.
    virtual void ReadEvents() {}
    // False when a key event for the keysym would send nothing, because the keyboard layout
    // has no key for it. Safe from any thread.
    virtual bool CanType(int32_t /*keysym*/) const { return true; }
    // The keyboard layout that CanType answers for, for messages.
    virtual std::string GetLayoutDescription() const { return ""; }
};
