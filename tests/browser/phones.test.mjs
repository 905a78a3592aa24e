// The web gamepad page at the sizes of real phones, both ways up: the page's own controls
// cover no button of the built-in gamepad, every button is reachable, the pad keeps inside the
// safe area, and no touch anywhere can zoom the page.

import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { OpenPad, ShareDesktop, WaitFor, engine, phone } from "./support.mjs";

// Sideways; each is tried upright too.
const sizes = [[568, 320], [640, 360], [667, 375], [740, 360], [844, 390], [932, 430]];
// A notch on the left of a phone held sideways, and the home indicator under it.
const notch = { top: 0, right: 0, bottom: 21, left: 47 };

// What the page shows, read in the page: the pad's buttons and the page's controls on the
// screen, which button zones another element covers, and where a touch could zoom.
function Survey(layout) {
    const pad = document.getElementById("pad");
    const box = pad.getBoundingClientRect();
    const buttons = layout.buttons.map((button) => ({
        left: box.left + (button.x * box.width) / layout.width,
        top: box.top + (button.y * box.height) / layout.height,
        right: box.left + ((button.x + button.width) * box.width) / layout.width,
        bottom: box.top + ((button.y + button.height) * box.height) / layout.height,
    }));
    const controls = [...document.querySelectorAll("#bar button")]
        .filter((button) => button.getClientRects().length > 0)
        .map((button) => ({ id: button.id, ...button.getBoundingClientRect().toJSON() }));
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const covered = [];
    const unreachable = [];
    buttons.forEach((button, index) => {
        for (const control of controls.filter((control) => overlaps(control, button))) {
            covered.push(`${control.id} covers button ${index}`);
        }
        // The centre and points just inside each corner.
        const points = [[0.5, 0.5], [0.1, 0.1], [0.9, 0.1], [0.1, 0.9], [0.9, 0.9]];
        for (const [fx, fy] of points) {
            const x = button.left + fx * (button.right - button.left);
            const y = button.top + fy * (button.bottom - button.top);
            if (document.elementFromPoint(x, y) !== pad) {
                unreachable.push(`button ${index} at ${Math.round(x)},${Math.round(y)}`);
            }
        }
    });
    // A touch may zoom unless the element under it or one of its ancestors forbids zooming.
    const zooming = [];
    for (let x = 2; x < innerWidth; x += innerWidth / 12) {
        for (let y = 2; y < innerHeight; y += innerHeight / 8) {
            let element = document.elementFromPoint(x, y);
            let forbidden = false;
            for (; element && !forbidden; element = element.parentElement) {
                const action = getComputedStyle(element).touchAction;
                forbidden = !/auto|manipulation|pinch-zoom/.test(action);
            }
            if (!forbidden) {
                zooming.push(`${Math.round(x)},${Math.round(y)}`);
            }
        }
    }
    return {
        pad: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
        controls: controls.map((control) => control.id),
        covered,
        unreachable,
        zooming,
        hint: getComputedStyle(document.getElementById("textRotate")).display !== "none",
    };
}

describe("the page on phones", () => {
    const desktop = ShareDesktop({ events: false });
    let pad;
    let layout;

    // The browser's end closes the pad too.
    before(async () => {
        pad = await OpenPad(desktop.browser, desktop.server.url());
        ({ layout } = await pad.Geometry());
    });

    // The page at a size, once the pad is fitted to it: the largest box that fits the safe area.
    async function At(width, height, insets) {
        await pad.page.setViewport({ ...phone, width, height, isLandscape: width > height });
        const area = { width: width - insets.left - insets.right, height: height - insets.top - insets.bottom };
        const scale = Math.min(area.width / layout.width, area.height / layout.height);
        const expected = Math.floor(layout.width * scale);
        await WaitFor(() => pad.page.evaluate((expected) =>
            Math.abs(document.getElementById("pad").getBoundingClientRect().width - expected) < 1, expected),
                      `the pad fitted to ${width} x ${height}`);
        return pad.page.evaluate(Survey, layout);
    }

    test("no control covers a button, every button is reachable, nothing zooms", async () => {
        for (const [long, short] of sizes) {
            for (const [width, height] of [[long, short], [short, long]]) {
                const what = `${width} x ${height}`;
                const seen = await At(width, height, { top: 0, right: 0, bottom: 0, left: 0 });
                assert.ok(seen.controls.includes("buttonMenu"), what);
                assert.deepEqual(seen.covered, [], what);
                assert.deepEqual(seen.unreachable, [], what);
                assert.deepEqual(seen.zooming, [], what);
                assert.equal(seen.hint, height > width, what);
            }
        }
    });

    test("the pad and the controls keep inside the safe area", { skip: engine !== "chromium" &&
        "safe areas are emulated through the DevTools protocol" }, async () => {
        const cdp = await pad.Session();
        try {
            for (const [long, short] of sizes) {
                await cdp.send("Emulation.setSafeAreaInsetsOverride", { insets: notch });
                const seen = await At(long, short, notch);
                const what = `${long} x ${short}`;
                assert.ok(seen.pad.left >= notch.left && seen.pad.bottom <= short - notch.bottom, what);
                assert.ok(seen.pad.right <= long && seen.pad.top >= 0, what);
                assert.deepEqual(seen.covered, [], what);
                assert.deepEqual(seen.unreachable, [], what);
                const bar = await pad.page.$eval("#bar", (bar) => bar.getBoundingClientRect().toJSON());
                assert.ok(bar.left >= notch.left && bar.bottom <= short - notch.bottom, what);
            }
        } finally {
            await cdp.send("Emulation.setSafeAreaInsetsOverride", { insets: {} });
        }
    });
});
