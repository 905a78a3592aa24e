/*
 * Counts raw key and button events from the X server on a thread of its own. The constructor
 * finishes all X set-up before starting Watch, which then reads the connection until the
 * destructor sends it a message and joins it. Watch publishes through the atomics last and count
 * and, under arrivalLock, through events; WaitBeyond sleeps on arrived until count passes what its
 * caller has already seen.
 */
#include "RawInputRecorder.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace JoyvaneTest {

RawInputRecorder::RawInputRecorder(bool keepEvents)
    : display(XOpenDisplay(nullptr)), keepEvents(keepEvents) {
    int event, error;
    int major = 2, minor = 2;
    // Returning early leaves watching false and no thread to join, so the destructor only closes
    // the display, if one was opened.
    if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease}) {
        XISetMask(bits, type);
    }
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    wakeWindow = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, 0, nullptr);
    // Waits until the server has handled the event selection and the window, so input made right
    // after construction is not missed.
    XSync(display, False);
    watching = true;
    thread = std::thread([this] { Watch(); });
}

RawInputRecorder::~RawInputRecorder() {
    if (thread.joinable()) {
        // A message from another connection ends the blocking wait for events.
        Display* waker = XOpenDisplay(nullptr);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = wakeWindow;
        message.xclient.format = 32;
        // With an empty event mask the server delivers the message to the client that created
        // wakeWindow, which is the connection Watch reads.
        XSendEvent(waker, wakeWindow, False, 0, &message);
        XCloseDisplay(waker);
        thread.join();
    }
    if (display) {
        XCloseDisplay(display);
    }
}

bool RawInputRecorder::WaitBeyond(long seen, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(arrivalLock);
    return arrived.wait_until(lock, deadline, [&] { return Count() > seen; });
}

std::vector<RawInputRecorder::Event> RawInputRecorder::GetEvents() const {
    std::lock_guard<std::mutex> lock(arrivalLock);
    return events;
}

void RawInputRecorder::Watch() {
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage) {
            return;
        }
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != opcode) {
            continue;
        }
        const Clock::time_point now = Clock::now();
        last.store(now.time_since_epoch().count());
        {
            std::lock_guard<std::mutex> lock(arrivalLock);
            if (keepEvents && XGetEventData(display, &cookie)) {
                // XI_RawKeyPress is 13 and XI_RawButtonPress 15, so a button press gives 2,
                // ButtonDown.
                auto kind = static_cast<Event::Kind>(cookie.evtype - XI_RawKeyPress);
                events.push_back({kind, static_cast<XIRawEvent*>(cookie.data)->detail, now});
                XFreeEventData(display, &cookie);
            }
            // Raised under arrivalLock, so a waiter cannot test the old count and then sleep
            // through the notification.
            count.fetch_add(1, std::memory_order_release);
        }
        arrived.notify_one();
    }
}

} // namespace JoyvaneTest
