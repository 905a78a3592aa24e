// The Controller's sticks on the web gamepad page, dispatched as a phone's touch screen,
// against the real joyvane-server: what the page sends (its Stick messages, recorded as they
// leave) and the keys a configuration binds to the sticks' directions on the desktop, seen by
// a second X client.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { OpenPad, ShareDesktop, WaitFor, controllerUUID, engine } from "./support.mjs";

const A = 16;
const X = 18;
const Back = 24;
// The left stick's directions on w, s, a, d, the right stick's on the arrow keys, A on z, X on
// x and Back on b.
const keys = [[0, 119], [1, 115], [2, 97], [3, 100], [4, 65362], [5, 65364], [6, 65361],
              [7, 65363], [A, 122], [X, 120], [Back, 98]];
// What the page sends for a push of that part of the radius: past its dead zone of 0.08, from 0.
function Deflection(part) {
    return Math.round(((part - 0.08) / 0.92) * 32767);
}
const sticks = keys.map(([button, key]) => `${controllerUUID.toLowerCase()}:${button}:${key},-1,-1\n`)
    .join("");

describe(`the Controller's sticks in ${engine}`, () => {
    const desktop = ShareDesktop({ configurations: { Sticks: sticks } });

    // The Controller under the Sticks configuration, every Stick message it sends recorded.
    async function Open() {
        const pad = await OpenPad(desktop.browser, desktop.server.url(), { gamePad: controllerUUID,
                                                         configuration: "Sticks",
                                                         record: true });
        const geometry = await pad.Geometry();
        assert.equal(geometry.layout.sticks.length, 2);
        pad.geometry = geometry;
        return pad;
    }

    // A point of a stick, in parts of its radius from its centre.
    function StickPoint(pad, index, x, y) {
        const stick = pad.geometry.layout.sticks[index];
        return pad.At(stick.x + x * stick.radius, stick.y + y * stick.radius);
    }

    // The Stick messages sent so far: [stick, x, y].
    function Sent(pad) {
        return pad.page.evaluate(() => window.sentSticks);
    }

    async function LastSent(pad, index, x, y) {
        return WaitFor(async () => {
            const last = (await Sent(pad)).filter((message) => message[0] === index).at(-1);
            return last && Math.abs(last[1] - x) <= 400 && Math.abs(last[2] - y) <= 400 && last;
        }, `stick ${index} at ${x}, ${y}`);
    }

    test("a drag from the centre to the rim and back pushes the stick all the way, then centres it",
         async () => {
             const pad = await Open();
             const mark = desktop.events.Mark();
             await pad.Down({ 1: await StickPoint(pad, 0, 0, 0) });
             for (const x of [0.25, 0.5, 0.75, 1]) {
                 await pad.Move(1, await StickPoint(pad, 0, x, 0));
             }
             await LastSent(pad, 0, 32767, 0);
             await desktop.events.Next(mark, "key-press", "d");
             for (const x of [0.5, 0.02]) {
                 await pad.Move(1, await StickPoint(pad, 0, x, 0));
             }
             await LastSent(pad, 0, 0, 0);
             await desktop.events.Next(mark, "key-release", "d");
             await pad.Up(1);
             // Half the way gave about half the range on the way out.
             const sent = await Sent(pad);
             assert.ok(sent.some(([, x]) => x > 12000 && x < 20000), JSON.stringify(sent));
             assert.deepEqual(sent.at(-1), [0, 0, 0]);
             assert.deepEqual(desktop.events.Since(mark), ["key-press d", "key-release d"]);
             await pad.Close();
         });

    test("two fingers move both sticks while a third presses A", async () => {
        const pad = await Open();
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await StickPoint(pad, 0, 0, 0), 2: await StickPoint(pad, 1, 0, 0) });
        await pad.Move(1, await StickPoint(pad, 0, -0.9, 0));
        await pad.Move(2, await StickPoint(pad, 1, 0, -0.9));
        await pad.Down({ 3: await pad.Centre(A) });
        await desktop.events.Next(mark, "key-press", "a");
        await desktop.events.Next(mark, "key-press", "Up");
        await desktop.events.Next(mark, "key-press", "z");
        assert.deepEqual(await desktop.events.KeysDown(), ["Up", "a", "z"]);
        await LastSent(pad, 0, -Deflection(0.9), 0);
        await LastSent(pad, 1, 0, -Deflection(0.9));
        for (const finger of [1, 2, 3]) {
            await pad.Up(finger);
        }
        await desktop.events.Next(mark, "key-release", "a");
        await desktop.events.Next(mark, "key-release", "Up");
        await desktop.events.Next(mark, "key-release", "z");
        await LastSent(pad, 0, 0, 0);
        await LastSent(pad, 1, 0, 0);
        await pad.Close();
    });

    test("a finger that slides out of the stick's area keeps it, over other buttons", async () => {
        const pad = await Open();
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await StickPoint(pad, 0, 0, 0) });
        await pad.Move(1, await StickPoint(pad, 0, 1.5, 0));
        // Onto the X button, straight right of the stick, and the Back button: they stay
        // unpressed.
        await pad.Move(1, await pad.Centre(X));
        await LastSent(pad, 0, 32767, 0);
        await pad.Move(1, await pad.Centre(Back));
        await desktop.events.Next(mark, "key-press", "d");
        // The Back button lies up and right of the stick: the stick follows.
        await WaitFor(async () => {
            const [, x, y] = (await Sent(pad)).at(-1);
            return x > 28000 && y < -8000;
        }, "the stick pushed up and right");
        assert.deepEqual(await desktop.events.KeysDown(), ["d"]);
        await pad.Up(1);
        await desktop.events.Next(mark, "key-release", "d");
        await LastSent(pad, 0, 0, 0);
        assert.deepEqual(desktop.events.Since(mark), ["key-press d", "key-release d"]);
        await pad.Close();
    });

    test("a page that closes mid-push centres the stick", async () => {
        const pad = await Open();
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await StickPoint(pad, 0, 0, 0) });
        await pad.Move(1, await StickPoint(pad, 0, 0, 1));
        await desktop.events.Next(mark, "key-press", "s");
        await pad.Close();
        await desktop.events.Next(mark, "key-release", "s");
        assert.deepEqual(await desktop.events.KeysDown(), []);
    });
});
