#include "XTestInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

namespace {

// Xlib's default handlers print and end the process. Errors on the injectors' own
// connections are swallowed here (a vanished X server must not kill the server); errors on
// any other connection go on to whatever handler was installed before.
std::mutex ownLock;
std::multiset<Display*> ownDisplays;
XIOErrorHandler previousIOErrorHandler = nullptr;
XErrorHandler previousErrorHandler = nullptr;
std::once_flag handlersInstalled;

bool IsOwn(Display* display) {
    std::lock_guard<std::mutex> guard(ownLock);
    return ownDisplays.count(display) > 0;
}

int QuietIOError(Display* display) {
    if (IsOwn(display) || !previousIOErrorHandler) {
        return 0;
    }
    return previousIOErrorHandler(display);
}

int QuietError(Display* display, XErrorEvent* event) {
    if (IsOwn(display) || !previousErrorHandler) {
        return 0;
    }
    return previousErrorHandler(display, event);
}

// Far more keysyms than any set of configurations binds; stored configurations are outside
// input, so the cache must not grow with them without end.
constexpr std::size_t maxKeycodes = 1024;

// The wire carries relative motion in 16 bits; larger amounts would wrap around.
int ClampMotion(int32_t amount) {
    return std::clamp<int32_t>(amount, INT16_MIN, INT16_MAX);
}

// Whether the connection has bytes that Xlib has not read, or an end or error that Xlib has
// yet to find: one peek, where Xlib's own check costs several reads.
bool HasUnread(int descriptor) {
    char byte = 0;
    return recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || errno != EAGAIN;
}

} // namespace

XTestInjector::~XTestInjector() {
    Disconnect();
}

void XTestInjector::SendKeyEvent(int32_t keysym, int32_t value) {
    Display* connection = Connect();
    if (!connection) {
        return;
    }
    KeyCode keycode = Keycode(keysym);
    if (keycode != 0) {
        XTestFakeKeyEvent(connection, keycode, value > 0 ? True : False, CurrentTime);
    }
}

void XTestInjector::SendMouseEvent(int32_t button, int32_t value, int32_t dx, int32_t dy) {
    Display* connection = Connect();
    if (!connection) {
        return;
    }
    static constexpr unsigned int coreButtons[] = {1, 3, 2};
    if (button >= 0 && button <= 2) {
        XTestFakeButtonEvent(connection, coreButtons[button], value != 0 ? True : False,
                             CurrentTime);
    }
    if (dx != 0 || dy != 0) {
        XTestFakeRelativeMotionEvent(connection, ClampMotion(dx), ClampMotion(dy), CurrentTime);
    }
}

void XTestInjector::Flush() {
    if (!display) {
        return;
    }
    if (askedForMap) {
        ReportHandledRequests();
    }
    XFlush(display);
    // A flush may read what waits on the connection into Xlib's queue, where the descriptor
    // no longer shows it; what is still on the connection wakes the input loop by itself.
    if (failed || XEventsQueued(display, QueuedAlready) > 0) {
        ReadEvents();
    }
}

void XTestInjector::ReportHandledRequests() {
    // Xlib keeps asking for the reply of its last round trip (one more read in every flush)
    // until something comes back after it; XTest requests have no answer. An event sent to the
    // connection's own window comes back at once, once after each lookup in the map.
    askedForMap = false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ownWindow;
    event.xclient.format = 32;
    XSendEvent(display, ownWindow, False, NoEventMask, &event);
}

int XTestInjector::GetEventDescriptor() const {
    return display ? ConnectionNumber(display) : -1;
}

void XTestInjector::ReadEvents() {
    if (!display || (!failed && XEventsQueued(display, QueuedAlready) == 0 &&
                     !HasUnread(ConnectionNumber(display)))) {
        return;
    }
    // Only keyboard map changes and ReportHandledRequests's events arrive on this connection,
    // so any other event means that the keycodes found so far may be stale.
    while (!failed && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.window == ownWindow) {
            continue;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
        keycodes.clear();
    }
    if (failed) {
        Disconnect();
    }
}

Display* XTestInjector::Connect() {
    if (display && failed) {
        Disconnect();
    }
    if (!display) {
        std::call_once(handlersInstalled, [] {
            previousIOErrorHandler = XSetIOErrorHandler(QuietIOError);
            previousErrorHandler = XSetErrorHandler(QuietError);
        });
        display = XOpenDisplay(nullptr);
        if (!display) {
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> guard(ownLock);
            ownDisplays.insert(display);
        }
        failed = false;
        XSetIOErrorExitHandler(display, MarkFailed, this);
        ownWindow = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                  CopyFromParent, 0, nullptr);
    }
    return display;
}

KeyCode XTestInjector::Keycode(int32_t keysym) {
    auto found = keycodes.find(keysym);
    if (found != keycodes.end()) {
        return found->second;
    }
    // Sign-extended, so -1 and other negative codes match no keysym. NoSymbol is no key, but
    // the lookup would find a keycode that has no symbols.
    const unsigned long before = NextRequest(display);
    KeyCode keycode =
        keysym == NoSymbol
            ? 0
            : XKeysymToKeycode(display, static_cast<KeySym>(static_cast<long>(keysym)));
    askedForMap = askedForMap || NextRequest(display) != before;
    if (keycodes.size() >= maxKeycodes) {
        keycodes.clear();
    }
    keycodes.emplace(keysym, keycode);
    return keycode;
}

void XTestInjector::Disconnect() {
    if (!display) {
        return;
    }
    XCloseDisplay(display);
    {
        std::lock_guard<std::mutex> guard(ownLock);
        ownDisplays.erase(ownDisplays.find(display));
    }
    display = nullptr;
    failed = false;
    ownWindow = 0;
    askedForMap = false;
    keycodes.clear();
}

void XTestInjector::MarkFailed(Display*, void* injector) {
    static_cast<XTestInjector*>(injector)->failed = true;
}
