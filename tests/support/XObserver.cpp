/*
 * Asks the X server afresh on every query, so the answers include what other clients have done.
 * Warp and MapKey end with XSync, so the server has carried out the change when they return. Apart
 * from the destructor, the methods use the display unchecked, so callers make sure that Get() is
 * not null first.
 */
#include "XObserver.h"

#include <X11/Xlib.h>

namespace JoyvaneTest {

XObserver::XObserver() : display(XOpenDisplay(nullptr)) {}

XObserver::~XObserver() {
    if (display) {
        XCloseDisplay(display);
    }
}

unsigned char XObserver::Code(unsigned long keysym) const {
    return XKeysymToKeycode(display, keysym);
}

bool XObserver::IsDown(unsigned char keycode) const {
    char keys[32];
    XQueryKeymap(display, keys);
    // The server sends one bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

unsigned char XObserver::UnusedCode() const {
    int minCode, maxCode;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                      &perCode);
    int unused = 0;
    for (int code = maxCode; code >= minCode && !unused; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i) {
            // The map holds perCode keysyms in a row for each keycode, starting at minCode. One
            // symbol in any column makes the keycode used.
            empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
        }
        unused = empty ? code : 0;
    }
    XFree(map);
    return static_cast<unsigned char>(unused);
}

void XObserver::MapKey(unsigned char keycode, unsigned long keysym) const {
    KeySym symbols[] = {keysym};
    XChangeKeyboardMapping(display, keycode, 1, symbols, 1);
    XSync(display, False);
}

int XObserver::DownCount() const {
    char keys[32];
    XQueryKeymap(display, keys);
    int count = 0;
    for (char byte : keys) {
        // Without the cast a negative char would be sign-extended: 0x80 would count as 25 keys
        // instead of one.
        count += __builtin_popcount(static_cast<unsigned char>(byte));
    }
    return count;
}

void XObserver::Pointer(int& x, int& y, unsigned int& mask) const {
    Window root, child;
    int windowX, windowY;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                  &mask);
}

unsigned int XObserver::Buttons() const {
    int x, y;
    unsigned int mask;
    Pointer(x, y, mask);
    // The mask also carries modifiers such as Shift and Caps Lock, which are cut away here.
    return mask & (Button1Mask | Button2Mask | Button3Mask);
}

void XObserver::Warp(int x, int y) const {
    // With the root window as destination and no source window, x and y are absolute positions.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
}

std::pair<int, int> XObserver::PointerPosition() const {
    int x, y;
    unsigned int mask;
    Pointer(x, y, mask);
    return {x, y};
}

bool XObserver::PointerAt(int x, int y) const {
    return PointerPosition() == std::make_pair(x, y);
}

} // namespace JoyvaneTest
