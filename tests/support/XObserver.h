#pragma once

#include <utility>

// Xlib's own name for a connection; its header's macros stay out of the includers.
typedef struct _XDisplay Display;

namespace JoyvaneTest {

// A second X client that watches what an injector did to the keyboard and the pointer.
class XObserver {
public:
    XObserver();
    ~XObserver();
    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;

    // Null when there is no X display.
    Display* Get() const { return display; }
    // Xlib's KeyCode of a KeySym.
    unsigned char Code(unsigned long keysym) const;
    bool IsDown(unsigned char keycode) const;
    // The highest keycode without symbols, 0 when every keycode has some.
    unsigned char UnusedCode() const;
    // Gives the keycode one keysym (NoSymbol: none) and waits until the server has done it.
    void MapKey(unsigned char keycode, unsigned long keysym) const;
    // How many keys are down.
    int DownCount() const;
    // The pressed buttons among the first three.
    unsigned int Buttons() const;
    void Warp(int x, int y) const;
    std::pair<int, int> PointerPosition() const;
    bool PointerAt(int x, int y) const;

private:
    void Pointer(int& x, int& y, unsigned int& mask) const;

    Display* display;
};

} // namespace JoyvaneTest
