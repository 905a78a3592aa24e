#pragma once

#include "Injector.h"

#include <cstdint>
#include <unordered_map>

// Xlib's own name for a connection; its header's macros stay out of the includers.
typedef struct _XDisplay Display;

// Synthetic input through the XTest extension. Keeps one display connection, opened on
// first use, flushed by Flush and reopened after the display fails; it belongs to the thread
// that injects. Keyboard map changes are read by ReadEvents, which looks at the connection
// first and costs one system call when nothing came, and after a flush that took some into
// Xlib's queue; a flush itself asks the display for nothing more, and reads it once. With no
// display nothing happens.
class XTestInjector : public Injector {
public:
    XTestInjector() = default;
    ~XTestInjector() override;
    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    void SendKeyEvent(int32_t keysym, int32_t value) override;
    void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) override;
    void Flush() override;
    int GetEventDescriptor() const override;
    void ReadEvents() override;

private:
    // The open connection, or null without a display.
    Display* Connect();
    // The keycode of a keysym under the current map, 0 when no key has it.
    unsigned char Keycode(int32_t keysym);
    void Disconnect();
    static void MarkFailed(Display* failedDisplay, void* injector);

    // Sends an event to this connection that reports the requests handled so far; see Flush.
    void ReportHandledRequests();

    Display* display = nullptr;
    bool failed = false;
    // An unmapped window of this connection's own, the address of ReportHandledRequests.
    unsigned long ownWindow = 0;
    // Whether a keycode lookup asked the display for the keyboard map since the last flush.
    bool askedForMap = false;
    // Keycodes found so far under the current map; the search through the map is the
    // costliest step of a key event.
    std::unordered_map<int32_t, unsigned char> keycodes;
};
