/*
 * Keeps one flat list of holds, each a holder, a button and the thing it keeps down, and works out
 * when that thing is really let go. Removal by holder or button goes through Take, which erases
 * the entries first and then asks IsHeld whether another one still keeps the thing down. Pointer
 * directions are also counted in a short list of their own, so entries and counts have to change
 * together.
 */
#include "Holds.h"

#include <algorithm>

void Holds::Press(const Holder& holder, int32_t button, const Held& held) {
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.holder == holder && entry.button == button && entry.held == held;
    });
    // A second entry for the same press would raise the direction's count, and one button would
    // then move the pointer twice at each step.
    if (!known) {
        entries.push_back({holder, button, held});
        CountDirection(held, true);
    }
}

bool Holds::Release(const Holder& holder, int32_t button, const Held& held) {
    return !Take([&](const Entry& entry) {
                return entry.holder == holder && entry.button == button && entry.held == held;
            }).empty();
}

std::vector<Holds::Held> Holds::HeldBy(const Holder& holder, int32_t button) const {
    std::vector<Held> held;
    for (const Entry& entry : entries) {
        if (entry.holder == holder && entry.button == button) {
            held.push_back(entry.held);
        }
    }
    return held;
}

std::vector<int32_t> Holds::ButtonsOf(const Holder& holder) const {
    std::vector<int32_t> buttons;
    for (const Entry& entry : entries) {
        if (entry.holder == holder &&
            std::find(buttons.begin(), buttons.end(), entry.button) == buttons.end()) {
            buttons.push_back(entry.button);
        }
    }
    return buttons;
}

std::vector<Holds::Held> Holds::ReleaseAll(const Holder& holder) {
    return Take([&](const Entry& entry) { return entry.holder == holder; });
}

std::vector<Holds::Held> Holds::Clear() {
    std::vector<Held> released;
    for (const Entry& entry : entries) {
        if (std::find(released.begin(), released.end(), entry.held) == released.end()) {
            released.push_back(entry.held);
        }
    }
    entries.clear();
    directions.clear();
    return released;
}

template <typename Match> std::vector<Holds::Held> Holds::Take(Match match) {
    auto taken = std::stable_partition(entries.begin(), entries.end(),
                                       [&](const Entry& entry) { return !match(entry); });
    std::vector<Entry> out(taken, entries.end());
    // Erased before IsHeld is asked below, or each entry would find itself and nothing would ever
    // be let go.
    entries.erase(taken, entries.end());
    std::vector<Held> released;
    for (const Entry& entry : out) {
        CountDirection(entry.held, false);
        // With buttons 1 and 2 of one holder on the same key, releasing 1 gives nothing and
        // releasing 2 gives the key; ReleaseAll takes both entries and gives the key once.
        if (!IsHeld(entry.holder, entry.held) &&
            std::find(released.begin(), released.end(), entry.held) == released.end()) {
            released.push_back(entry.held);
        }
    }
    return released;
}

bool Holds::IsHeld(const Holder& holder, const Held& held) const {
    // Each holder plays on a controller of its own; the desktop is one for all.
    const bool own = held.kind == Kind::PadOutput;
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.held == held && (!own || entry.holder == holder);
    });
}

bool Holds::HoldsAnything(const Holder& holder) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& entry) { return entry.holder == holder; });
}

void Holds::CountDirection(const Held& held, bool more) {
    if (held.kind != Kind::Direction) {
        return;
    }
    auto counted = std::find_if(directions.begin(), directions.end(), [&](const auto& direction) {
        return direction.first == held.code;
    });
    if (more) {
        if (counted == directions.end()) {
            directions.emplace_back(held.code, 1);
        } else {
            ++counted->second;
        }
    } else if (--counted->second == 0) {
        // Press counts each entry up once and Take counts it down once, so the direction is found
        // here.
        directions.erase(counted);
    }
}
