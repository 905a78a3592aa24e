#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// What each holder holds down: keys, mouse buttons and pointer directions. A holder holds a
// thing or it does not: a repeated press changes nothing and a release always takes it out.
// The desktop has a thing down exactly while some holder holds it.
class Holds {
public:
    enum class Kind { Key, MouseButton, Direction };

    // A session, or a DS2Key sender (which has none) by its address.
    struct Holder {
        uint32_t sessionID = 0;
        uint32_t ds2KeySender = 0;

        bool operator==(const Holder&) const = default;
    };
    // What can be held: a keysym, a mouse button index, or a direction's key code.
    struct Held {
        Kind kind = Kind::Key;
        int32_t code = 0;

        bool operator==(const Held&) const = default;
    };

    void Press(const Holder& holder, const Held& held);
    // Takes the hold out; true when nobody holds the thing now, and the desktop is to let it
    // go.
    bool Release(const Holder& holder, const Held& held);
    // Takes out everything the holder holds; gives what nobody holds now, in the order of
    // first press.
    std::vector<Held> ReleaseAll(const Holder& holder);
    // Takes out every hold; gives each thing once, in the order of first press.
    std::vector<Held> Clear();

    bool IsHeld(const Held& held) const;
    bool IsHeldBy(const Holder& holder, const Held& held) const;
    bool HoldsAnyDirection() const { return !directions.empty(); }
    // Calls move(code) once for each direction some holder holds, in the order of first
    // press, however many hold it: like a key that is down.
    template <typename Move> void ForEachDirection(Move move) const {
        for (const auto& [code, holders] : directions) {
            move(code);
        }
    }

private:
    struct Entry {
        Holder holder;
        Held held;
    };

    // Counts a direction's holders up or down.
    void CountDirection(const Held& held, bool more);

    // In the order of pressing.
    std::vector<Entry> entries;
    // Each held direction with its number of holders, in the order of first press: the loop
    // moves the pointer by them every millisecond, whatever the number of entries.
    std::vector<std::pair<int32_t, std::size_t>> directions;
};
