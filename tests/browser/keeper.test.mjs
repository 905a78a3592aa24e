// The secure page's Screen Wake Lock without a browser: a fake navigator.wakeLock and a document
// whose visibility the test turns, so that every turn of playing and hiding is checked.

import assert from "node:assert/strict";
import { test } from "node:test";
import { ScreenKeeper } from "../../web/secure.js";

// A document whose visibility changes on demand, and a wake lock API that grants or refuses.
function World({ offered = true, grant = true } = {}) {
    const listeners = [];
    const world = {
        requests: 0,
        held: [],
        document: {
            visibilityState: "visible",
            addEventListener: (type, listener) => listeners.push(listener),
        },
        Turn(visibility) {
            world.document.visibilityState = visibility;
            listeners.forEach((listener) => listener());
        },
    };
    const wakeLock = {
        async request(type) {
            assert.equal(type, "screen");
            ++world.requests;
            if (!grant) {
                throw new Error("NotAllowedError");
            }
            const released = [];
            const lock = {
                addEventListener: (kind, listener) => kind === "release" && released.push(listener),
                async release() {
                    world.held = world.held.filter((held) => held !== lock);
                    released.forEach((listener) => listener());
                },
            };
            world.held.push(lock);
            return lock;
        },
    };
    Object.defineProperty(globalThis, "navigator", { value: offered ? { wakeLock } : {},
                                                     configurable: true });
    Object.defineProperty(globalThis, "document", { value: world.document, configurable: true });
    return world;
}

const Settle = () => new Promise((resolve) => setImmediate(resolve));

test("the screen is held while the page plays and shows, and let go otherwise", async () => {
    const world = World();
    const element = { dataset: {} };
    const keeper = new ScreenKeeper(element);
    assert.equal(element.dataset.wakeLock, "released");
    // Each step: what happens, then the locks held, the requests so far and the state shown.
    const steps = [
        [() => keeper.Play(true), 1, 1, "held"],
        [() => keeper.Play(true), 1, 1, "held"],
        [() => world.Turn("hidden"), 0, 1, "released"],
        [() => world.Turn("visible"), 1, 2, "held"],
        [() => keeper.Play(false), 0, 2, "released"],
        [() => world.Turn("hidden"), 0, 2, "released"],
        [() => world.Turn("visible"), 0, 2, "released"],
        // Asked to play while hidden: taken once shown.
        [() => { world.Turn("hidden"); keeper.Play(true); }, 0, 2, "released"],
        [() => world.Turn("visible"), 1, 3, "held"],
    ];
    for (const [index, [step, held, requests, state]] of steps.entries()) {
        step();
        await Settle();
        assert.deepEqual([world.held.length, world.requests, element.dataset.wakeLock],
                         [held, requests, state], `step ${index}`);
    }
});

test("a page that stops playing while the browser is asked lets go at once", async () => {
    const world = World();
    const element = { dataset: {} };
    const keeper = new ScreenKeeper(element);
    keeper.Play(true);
    keeper.Play(false);
    await Settle();
    assert.equal(world.held.length, 0);
    assert.equal(element.dataset.wakeLock, "released");
});

test("without the API, or refused, the page plays on and says so", async () => {
    for (const [options, state] of [[{ offered: false }, "unavailable"], [{ grant: false }, "refused"]]) {
        const world = World(options);
        const element = { dataset: {} };
        const keeper = new ScreenKeeper(element);
        keeper.Play(true);
        await Settle();
        assert.equal(element.dataset.wakeLock, state);
        assert.equal(world.held.length, 0);
    }
});
