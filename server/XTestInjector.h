#pragma once

#include "Injector.h"

// Xlib's own name for a connection; its header's macros stay out of the includers.
typedef struct _XDisplay Display;

// Synthetic input through the XTest extension. Keeps one display connection, opened on
// first use, flushed after each event and reopened after the display fails; it belongs to
// the thread that injects. With no display nothing happens.
class XTestInjector : public Injector {
public:
    XTestInjector() = default;
    ~XTestInjector() override;
    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    void SendKeyEvent(int32_t keysym, int32_t value) override;
    void SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) override;

private:
    // The open connection with its keyboard map brought up to date, or null without a display.
    Display* Connect();
    void Flush();
    void Disconnect();
    static void MarkFailed(Display* failedDisplay, void* injector);

    Display* display = nullptr;
    bool failed = false;
};
