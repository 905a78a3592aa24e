#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// What each holder's buttons hold down: keys, mouse buttons, pointer directions and controller
// outputs, remembered per button as its press injected them, so that its release lets go of
// exactly those, whatever the binding says by then. A button holds a thing or it does not: a
// repeated press changes nothing. The desktop has a key, mouse button or direction down while
// any button of any holder holds it; a holder's controller has an output down while any button
// of that holder holds it.
class Holds {
public:
    enum class Kind { Key, MouseButton, Direction, PadOutput };

    // A session, or a DS2Key sender (which has none) by its address.
    struct Holder {
        uint32_t sessionID = 0;
        uint32_t ds2KeySender = 0;

        bool operator==(const Holder&) const = default;
    };
    // What can be held: a keysym, a mouse button index, a direction's key code, or a
    // controller output.
    struct Held {
        Kind kind = Kind::Key;
        int32_t code = 0;

        bool operator==(const Held&) const = default;
    };

    void Press(const Holder& holder, int32_t button, const Held& held);
    // Takes the button's hold out; true when the thing is let go now.
    bool Release(const Holder& holder, int32_t button, const Held& held);
    // What the button holds, in the order of pressing.
    std::vector<Held> HeldBy(const Holder& holder, int32_t button) const;
    // The buttons of the holder that hold anything, each once.
    std::vector<int32_t> ButtonsOf(const Holder& holder) const;
    // Takes out everything the holder holds; gives what is let go now, in the order of first
    // press.
    std::vector<Held> ReleaseAll(const Holder& holder);
    // Takes out every hold; gives each thing once, in the order of first press.
    std::vector<Held> Clear();

    // Whether anything holds the thing (a controller output: anything of the holder).
    bool IsHeld(const Holder& holder, const Held& held) const;
    bool HoldsAnything(const Holder& holder) const;
    bool HoldsAnyDirection() const { return !directions.empty(); }
    // Calls move(code) for each direction held, in the order of first press, once for each
    // button that holds it: two players holding one direction move the pointer twice.
    template <typename Move> void ForEachDirection(Move move) const {
        for (const auto& [code, buttons] : directions) {
            for (std::size_t i = 0; i < buttons; ++i) {
                move(code);
            }
        }
    }

private:
    struct Entry {
        Holder holder;
        int32_t button = 0;
        Held held;
    };

    // Counts a direction's buttons up or down.
    void CountDirection(const Held& held, bool more);
    // Drops the entries that match, counting directions down; gives what is let go now.
    template <typename Match> std::vector<Held> Take(Match match);

    // In the order of pressing.
    std::vector<Entry> entries;
    // Each held direction with its number of holding buttons, in the order of first press: the
    // loop moves the pointer by them every millisecond, whatever the number of entries.
    std::vector<std::pair<int32_t, std::size_t>> directions;
};
