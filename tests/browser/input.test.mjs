// Touches on the web gamepad page, dispatched as a phone's touch screen, against the real
// joyvane-server: the keys and the pointer they move on the desktop, seen by a second X client.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import { describe, test } from "node:test";
import { OpenPad, ShareDesktop, WaitFor, WaitReady, engine, phone } from "./support.mjs";

// The built-in gamepad: its buttons and the keys they send by default.
const Up = 0;
const Right = 2;
const A = 8; // z
const B = 9; // x
const Y = 11; // s
const Trackpad = 16;

// Button A sends "m" under this configuration.
const racing = "16f628fa-215c-49d8-b651-e3db524e3a3e:8:109,-1,-1\n";

describe("touches on the web gamepad page", () => {
    const desktop = ShareDesktop({ configurations: { Racing: racing } });

    // Waits for each event in turn, then checks that exactly these came since mark.
    async function ExpectEvents(mark, expected) {
        for (const line of expected) {
            const [kind, name] = line.split(" ");
            await desktop.events.Next(mark, kind, name);
        }
        assert.deepEqual(desktop.events.Since(mark), expected);
    }

    test("a tap presses the button's key and lifting releases it", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await pad.Centre(A) });
        await desktop.events.Next(mark, "key-press", "z");
        assert.deepEqual(await desktop.events.KeysDown(), ["z"]);
        await pad.Up(1);
        await ExpectEvents(mark, ["key-press z", "key-release z"]);
        assert.deepEqual(await desktop.events.KeysDown(), []);
        await pad.Close();
    });

    test("fingers are pointers of their own: two at once, and two on one button", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        let mark = desktop.events.Mark();
        await pad.Down({ 1: await pad.Centre(A), 2: await pad.Centre(Up) });
        await desktop.events.Next(mark, "key-press", "z");
        await desktop.events.Next(mark, "key-press", "Up");
        assert.deepEqual(await desktop.events.KeysDown(), ["Up", "z"]);
        await pad.Up(1);
        await desktop.events.Next(mark, "key-release", "z");
        assert.deepEqual(await desktop.events.KeysDown(), ["Up"]);
        await pad.Up(2);
        await desktop.events.Next(mark, "key-release", "Up");
        assert.deepEqual(await desktop.events.KeysDown(), []);

        // The button stays pressed until the last finger on it lifts.
        mark = desktop.events.Mark();
        const centre = await pad.Centre(B);
        await pad.Down({ 1: centre });
        await pad.Down({ 2: { x: centre.x + 5, y: centre.y + 5 } });
        await pad.Up(1);
        await pad.Down({ 3: await pad.Centre(Y) });
        await desktop.events.Next(mark, "key-press", "s");
        assert.deepEqual(await desktop.events.KeysDown(), ["s", "x"]);
        await pad.Up(2);
        await pad.Up(3);
        await ExpectEvents(mark, ["key-press x", "key-press s", "key-release x", "key-release s"]);
        await pad.Close();
    });

    test("a finger sliding across buttons releases each before pressing the next", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await pad.Centre(Up) });
        await pad.Move(1, await pad.Centre(Right));
        await pad.Move(1, await pad.Centre(A));
        // Off every button: nothing held.
        await pad.Move(1, await pad.At(240, 300));
        await pad.Move(1, await pad.Centre(B));
        await pad.Up(1);
        await ExpectEvents(mark, [
            "key-press Up", "key-release Up", "key-press Right", "key-release Right",
            "key-press z", "key-release z", "key-press x", "key-release x",
        ]);
        await pad.Close();
    });

    // WebDriver has no way to cancel a touch.
    test("a touch the system cancels releases its button",
         { skip: engine !== "chromium" && "no cancelled touches over WebDriver" }, async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await pad.Centre(A), 2: await pad.Centre(B) });
        await desktop.events.Next(mark, "key-press", "x");
        await pad.Cancel();
        await desktop.events.Next(mark, "key-release", "z");
        await desktop.events.Next(mark, "key-release", "x");
        assert.deepEqual(await desktop.events.KeysDown(), []);
        await pad.Close();
    });

    test("a trackpad drag moves the pointer by its relative motion, scaled as datagrams are", async () => {
        // Four CSS pixels to a layout pixel, so that every touch point lands on a quarter pixel
        // of the layout (WebDriver rounds touch points to whole CSS pixels).
        const pad = await OpenPad(desktop.browser, desktop.server.url(), {
            viewport: { ...phone, width: 1920, height: 1280, deviceScaleFactor: 1 } });
        const start = { x: 640, y: 512 };
        await desktop.events.Warp(start.x, start.y);
        const mark = desktop.events.Mark();
        // The middle of the trackpad zone, on a whole pixel.
        const { layout } = await pad.Geometry();
        const trackpad = layout.buttons[Trackpad];
        assert.equal(trackpad.trackpad, true);
        const zone = { x: Math.round(trackpad.x + trackpad.width / 2),
                       y: Math.round(trackpad.y + trackpad.height / 2) };
        await pad.Down({ 1: await pad.At(zone.x, zone.y) });
        // Each step waits for the pointer, so the browser cannot merge two moves into one. The
        // amounts keep the fractions left over a quarter pixel away from whole ones, clear of
        // the rounding of touch coordinates.
        const steps = [
            // [layout dx, dy, where the pointer ends up relative to the start]
            [1.25, 0, 1, 0], [1.25, 0, 2, 0],
            // Fractions add up: a quarter and two halves make one pixel.
            [0, 0.25, 2, 0], [0, 0.5, 2, 0], [0, 0.5, 2, 1],
            // Larger amounts are accelerated: -4 becomes 5 * -4 * (1 - 1/4) = -15 at the
            // default speed (0.5 left over from before, less 4.75).
            [-4.75, 0, -13, 1],
        ];
        for (const [dx, dy, endX, endY] of steps) {
            zone.x += dx;
            zone.y += dy;
            await pad.Move(1, await pad.At(zone.x, zone.y));
            const expected = { x: start.x + endX, y: start.y + endY };
            await WaitFor(async () => {
                const at = await desktop.events.Pointer();
                return at.x === expected.x && at.y === expected.y;
            }, `the pointer at ${expected.x},${expected.y}`);
        }
        await pad.Up(1);
        assert.deepEqual(desktop.events.Since(mark), []);
        await pad.Close();
    });

    test("closing the page while a button is held releases it on the desktop", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await pad.Centre(A) });
        await desktop.events.Next(mark, "key-press", "z");
        await pad.page.close();
        await desktop.events.Next(mark, "key-release", "z");
        assert.deepEqual(await desktop.events.KeysDown(), []);
        await pad.Close();
    });

    test("the configuration chosen in the menu gives the keys, also after a reload", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        await pad.page.click("#buttonMenu");
        await WaitFor(() => pad.page.$eval("#selectConfiguration",
                                           (select) => select.options.length === 2),
                      "the configuration list");
        await pad.page.select("#selectConfiguration", "Racing");
        await pad.page.click("#buttonMenuPlay");
        await WaitReady(pad.page);

        const tap = async () => {
            const mark = desktop.events.Mark();
            await pad.Down({ 1: await pad.Centre(A) });
            await pad.Up(1);
            await ExpectEvents(mark, ["key-press m", "key-release m"]);
        };
        await tap();
        await pad.page.reload();
        await WaitReady(pad.page);
        await tap();
        await pad.Close();
    });

    test("a page replaced by another of the same device lets go of what it held", async () => {
        const deviceID = crypto.randomBytes(16).toString("hex");
        const first = await OpenPad(desktop.browser, desktop.server.url(), { deviceID });
        let mark = desktop.events.Mark();
        await first.Down({ 1: await first.Centre(A) });
        await desktop.events.Next(mark, "key-press", "z");
        const second = await OpenPad(desktop.browser, desktop.server.url(), { deviceID });
        await desktop.events.Next(mark, "key-release", "z");
        assert.deepEqual(await desktop.events.KeysDown(), []);

        mark = desktop.events.Mark();
        await second.Down({ 1: await second.Centre(B) });
        await second.Up(1);
        await ExpectEvents(mark, ["key-press x", "key-release x"]);
        await first.Close();
        await second.Close();
    });
});
