// The phone's motion on the secure page in Chromium, its sensors and the screen's orientation
// emulated through the DevTools protocol, against the real joyvane-server: the Sensors messages
// the page sends (recorded as they leave) for either landscape orientation, the rest that
// follows when motion stops, the gyroscope's aim on the right stick and the pointer as the
// desktop sees them, the touchpad's fingers, and a game's lights on the page.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { OpenPad, OpenPage, ShareDesktop, WaitFor, controllerUUID, phone } from "./support.mjs";

// The right stick's directions (buttons 4 to 7 of the Controller) on the arrow keys.
const arrows = [[4, 65362], [5, 65364], [6, 65361], [7, 65363]]
    .map(([button, key]) => `${controllerUUID.toLowerCase()}:${button}:${key},-1,-1\n`).join("");
const orientations = {
    0: { type: "portraitPrimary", width: phone.height, height: phone.width },
    90: { type: "landscapePrimary", width: phone.width, height: phone.height },
    270: { type: "landscapeSecondary", width: phone.width, height: phone.height },
};

describe("motion on the secure page in chromium", () => {
    const desktop = ShareDesktop({ configurations: { Arrows: arrows }, trusting: true });

    // The screen turned by angle, as screen.orientation reports it.
    async function Turn(pad, angle) {
        const { type, width, height } = orientations[angle];
        await (await pad.Session()).send("Emulation.setDeviceMetricsOverride", {
            width, height, deviceScaleFactor: phone.deviceScaleFactor, mobile: true,
            screenOrientation: { type, angle },
        });
        await WaitFor(() => pad.page.evaluate((turned) => screen.orientation.angle === turned, angle),
                      `the screen at ${angle}`);
    }

    // The device's sensors read gyro (degrees a second about its x, y, z) and accel (m/s^2).
    async function Sense(pad, gyro, accel) {
        const cdp = await pad.Session();
        const radians = gyro.map((rate) => (rate * Math.PI) / 180);
        for (const [type, [x, y, z]] of [["gyroscope", radians], ["accelerometer", accel]]) {
            await cdp.send("Emulation.setSensorOverrideReadings", { type, reading: { xyz: { x, y, z } } });
        }
    }

    async function Open({ angle = 90, gamePad, configuration } = {}) {
        const pad = await OpenPad(desktop.browser, desktop.server.secureUrl(),
                                  { record: true, sensors: true, gamePad, configuration });
        const cdp = await pad.Session();
        for (const type of ["gyroscope", "accelerometer"]) {
            await cdp.send("Emulation.setSensorOverrideEnabled", { enabled: true, type });
        }
        await Sense(pad, [0, 0, 0], [0, 0, 9.8]);
        await Turn(pad, angle);
        return pad;
    }

    // A tap on Motion in the menu; state is what the page then says.
    async function TapMotion(pad, state) {
        await pad.page.click("#buttonMenu");
        await pad.page.click("#buttonMotion");
        await WaitFor(() => pad.page.$eval("#pad", (canvas, wanted) => canvas.dataset.motion === wanted, state),
                      `motion ${state}`);
        const shown = await pad.page.$eval("#textMotion", (text) => text.textContent);
        await pad.page.click("#buttonMenuCancel");
        return shown;
    }

    // The Sensors messages sent so far: [gyro x, y, z, accel x, y, z].
    async function Sent(pad) {
        const messages = await pad.page.evaluate(() => window.sentMessages.filter((bytes) => bytes[0] === 0x06));
        return messages.map((bytes) => {
            const view = new DataView(Uint8Array.from(bytes).buffer);
            return Array.from({ length: 6 }, (_, i) => view.getInt16(1 + 2 * i, true));
        });
    }

    async function LastSent(pad, expected) {
        let last;
        await WaitFor(async () => {
            last = (await Sent(pad)).at(-1);
            return JSON.stringify(last) === JSON.stringify(expected);
        }, `Sensors ${expected}`).catch((error) => assert.fail(`${error.message}; last ${last}`));
    }

    test("a rotation reaches the server in the controller's frame for either landscape orientation",
         async () => {
             const pad = await Open();
             await TapMotion(pad, "on");
             // Turning about the device's x, y and z at 90, 45 and -30 degrees a second, pushed
             // along them by 1.5, -2.5 and 9.5 m/s^2. The controller's x is the screen's right,
             // y out of the screen, z toward the screen's bottom.
             const cases = [
                 // The phone's top to the left: its x is the screen's up, its y the screen's left.
                 [90, [-450, -300, -900], [250, 950, -150]],
                 // The top to the right.
                 [270, [450, -300, 900], [-250, 950, 150]],
                 // Upright.
                 [0, [900, -300, -450], [150, 950, 250]],
             ];
             for (const [angle, gyro, accel] of cases) {
                 await Turn(pad, angle);
                 await Sense(pad, [90, 45, -30], [1.5, -2.5, 9.5]);
                 await LastSent(pad, [...gyro, ...accel]);
                 // Still again, for the next case to be told from this one.
                 await Sense(pad, [0, 0, 0], [0, 0, 9.8]);
                 await LastSent(pad, [0, 0, 0, 0, 980, 0]);
             }
             await pad.Close();
         });

    test("one message per reading, and one at rest when motion is turned off", async () => {
        const pad = await Open();
        await pad.page.evaluate(() => {
            window.readings = 0;
            window.addEventListener("devicemotion", () => ++window.readings);
        });
        await TapMotion(pad, "on");
        await Sense(pad, [10, 0, 0], [0, 0, 9.8]);
        await LastSent(pad, [0, 0, -100, 0, 980, 0]);
        const before = { sent: (await Sent(pad)).length, read: await pad.page.evaluate(() => window.readings) };
        await WaitFor(async () => (await pad.page.evaluate(() => window.readings)) >= before.read + 60,
                      "60 more readings");
        const during = { sent: (await Sent(pad)).length - before.sent,
                         read: (await pad.page.evaluate(() => window.readings)) - before.read };
        // Never more messages than readings; fewer only by the few that met a busy link.
        assert.ok(during.sent <= during.read + 1 && during.sent >= during.read * 0.8, JSON.stringify(during));
        await Sense(pad, [10, 0, 0], [3, 0, 9]);
        await LastSent(pad, [0, 0, -100, 0, 900, -300]);
        await TapMotion(pad, "off");
        // The gyroscope at rest, the last gravity kept; nothing after it.
        await LastSent(pad, [0, 0, 0, 0, 900, -300]);
        const count = (await Sent(pad)).length;
        await WaitFor(async () => (await pad.page.evaluate(() => window.readings)) >= during.read + before.read + 30,
                      "30 more readings");
        assert.equal((await Sent(pad)).length, count);
        await pad.Close();
    });

    test("a page that is hidden sends one at rest", async () => {
        const pad = await Open();
        await TapMotion(pad, "on");
        await Sense(pad, [10, 0, 0], [0, 0, 9.8]);
        await LastSent(pad, [0, 0, -100, 0, 980, 0]);
        const mark = (await Sent(pad)).length;
        // The browser hides the page (a headless one never does by itself).
        await pad.page.evaluate(() => {
            Object.defineProperty(document, "hidden", { value: true, configurable: true });
            document.dispatchEvent(new Event("visibilitychange"));
        });
        await WaitFor(async () => (await Sent(pad)).slice(mark).some(
            (message) => JSON.stringify(message) === JSON.stringify([0, 0, 0, 0, 980, 0])), "Sensors at rest");
        await pad.Close();
    });

    test("the gyroscope pushes the right stick, a choice the device keeps", async () => {
        const pad = await Open({ gamePad: controllerUUID, configuration: "Arrows" });
        await pad.page.click("#buttonMenu");
        await pad.page.select("#selectAim", "stick");
        await pad.page.click("#buttonMenuCancel");
        await TapMotion(pad, "on");
        const mark = desktop.events.Mark();
        // Flat, face up, turned to the left at 90 degrees a second and its far edge up at 20:
        // about the device's z, and its -y, which is the screen's right in landscape.
        await Sense(pad, [0, -20, 90], [0, 0, 9.8]);
        await desktop.events.Next(mark, "key-press", "Left");
        const sticks = () => pad.page.evaluate(() => window.sentSticks.filter(([index]) => index === 1));
        // Past the dead zone of 1.5 degrees a second, at 180 for the rim.
        const [, x, y] = (await sticks()).at(-1);
        assert.ok(Math.abs(x - Math.round((-88.5 / 180) * 32767)) <= 200, `x ${x}`);
        assert.ok(Math.abs(y - Math.round((-18.5 / 180) * 32767)) <= 200, `y ${y}`);
        await Sense(pad, [0, 0, 0], [0, 0, 9.8]);
        await desktop.events.Next(mark, "key-release", "Left");
        assert.deepEqual((await sticks()).at(-1), [1, 0, 0]);
        assert.deepEqual(desktop.events.Since(mark), ["key-press Left", "key-release Left"]);
        const kept = await pad.page.evaluate(() => ({ aim: localStorage.getItem("joyvane.aim"),
                                                      sensitivity: localStorage.getItem("joyvane.sensitivity") }));
        assert.deepEqual(kept, { aim: "stick", sensitivity: "1" });
        await pad.page.reload();
        assert.equal(await pad.page.$eval("#selectAim", (select) => select.value), "stick");
        await pad.Close();
    });

    test("the gyroscope moves the pointer, at the chosen sensitivity", async () => {
        const pad = await Open();
        await pad.page.click("#buttonMenu");
        await pad.page.select("#selectAim", "pointer");
        await pad.page.$eval("#inputSensitivity", (input) => {
            input.value = "2";
            input.dispatchEvent(new Event("change"));
        });
        await pad.page.click("#buttonMenuCancel");
        await desktop.events.Warp(400, 300);
        await TapMotion(pad, "on");
        // Turning to the right and tipping the far edge down.
        await Sense(pad, [0, 30, -60], [0, 0, 9.8]);
        const moved = await WaitFor(async () => {
            const pointer = await desktop.events.Pointer();
            return pointer.x > 450 && pointer.y > 320 && pointer;
        }, "the pointer to go right and down");
        await TapMotion(pad, "off");
        const motions = await pad.page.evaluate(() => window.sentMessages.filter((bytes) => bytes[0] === 0x03));
        assert.ok(motions.length > 0);
        assert.equal(await pad.page.evaluate(() => localStorage.getItem("joyvane.sensitivity")), "2");
        // At rest the pointer stays.
        const still = await desktop.events.Pointer();
        await Sense(pad, [0, 30, -60], [0, 0, 9.8]);
        await pad.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
        assert.deepEqual(await desktop.events.Pointer(), still, JSON.stringify(moved));
        await pad.Close();
    });

    test("the Controller's touchpad sends one and two fingers, each keeping its place", async () => {
        const pad = await Open({ gamePad: controllerUUID });
        const { touchpad } = (await pad.Geometry()).layout;
        assert.ok(touchpad, "the Controller marks a touchpad");
        // A point of the area, in parts of its width and height.
        const at = (x, y) => pad.At(touchpad.x + x * touchpad.width, touchpad.y + y * touchpad.height);
        // The Touch messages sent so far: [fingers down, x1, y1, x2, y2].
        const sent = async () => (await pad.page.evaluate(
            () => window.sentMessages.filter((bytes) => bytes[0] === 0x07))).map((bytes) => {
            const view = new DataView(Uint8Array.from(bytes).buffer);
            return [bytes[1], ...Array.from({ length: 4 }, (_, i) => view.getUint16(2 + 2 * i, true))];
        });
        const near = (value, part) => Math.abs(value - part * 65535) <= 700;
        const last = (what, check) => WaitFor(async () => {
            const message = (await sent()).at(-1);
            return message && check(message) && message;
        }, what);
        await pad.Down({ 1: await at(0.25, 0.25) });
        await last("the first finger", ([down, x, y]) => down === 1 && near(x, 0.25) && near(y, 0.25));
        await pad.Down({ 2: await at(0.75, 0.5) });
        await last("both fingers", ([down, , , x, y]) => down === 3 && near(x, 0.75) && near(y, 0.5));
        // A third finger does nothing; one that slides past the edge stays on it.
        const count = (await sent()).length;
        await pad.Down({ 3: await at(0.5, 0.9) });
        await pad.Move(1, await pad.At(touchpad.x - 40, touchpad.y + touchpad.height / 2));
        await last("the first finger at the left edge", ([down, x, y]) => down === 3 && x === 0 && near(y, 0.5));
        assert.equal((await sent()).length, count + 1);
        await pad.Up(3);
        await pad.Up(1);
        // The second keeps its place.
        await last("the second finger alone", ([down, , , x]) => down === 2 && near(x, 0.75));
        await pad.Up(2);
        await last("no finger", ([down]) => down === 0);
        // No button went down meanwhile.
        assert.ok(!(await pad.page.evaluate(() => window.sentMessages.some((bytes) => bytes[0] === 0x02))));
        await pad.Close();
    });

    test("a game's lights tint the accent and show the player number", async () => {
        const pad = await Open();
        const receive = (bytes) => pad.page.evaluate((message) => {
            window.pageSocket.onmessage({ data: Uint8Array.from(message).buffer });
        }, bytes);
        const look = () => pad.page.evaluate(() => {
            const player = document.getElementById("textPlayer");
            return { accent: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
                     player: player.hidden ? null : player.textContent,
                     background: getComputedStyle(player).backgroundColor };
        });
        await receive([0x86, 255, 64, 0, 2]);
        assert.deepEqual(await look(), { accent: "rgb(255, 64, 0)", player: "P2",
                                         background: "rgb(255, 64, 0)" });
        const shot = path.join(os.tmpdir(), "joyvane-lights.png");
        await pad.page.screenshot({ path: shot });
        assert.ok(fs.statSync(shot).size > 0);
        // A light turned off leaves the page's own accent; player 0 hides the number.
        await receive([0x86, 0, 0, 0, 0]);
        assert.deepEqual(await look(), { accent: "#2f6fd0", player: null,
                                         background: "rgb(47, 111, 208)" });
        await pad.Close();
    });

    test("the plain page's Motion says that motion needs the secure page", async () => {
        const { page, context } = await OpenPage(desktop.browser, desktop.server.url());
        await page.click("#buttonMenu");
        await page.click("#buttonMotion");
        const shown = await page.evaluate(() => ({
            state: document.getElementById("pad").dataset.motion,
            text: document.getElementById("textMotion").textContent,
            offer: !document.getElementById("textSecure").hidden,
        }));
        assert.deepEqual(shown, { state: "insecure", text: "Motion needs the secure page: follow the link below.",
                                  offer: true });
        await context.close();
    });
});
