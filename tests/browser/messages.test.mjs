// The page's pure parts without a browser: its WebSocket encoder and decoder against the
// message layouts, the phone's motion in the controller's frame, and the default player names
// from user agents.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
    DecodeServerMessage, EncodeButton, FinalCodes, EncodeHeartbeat, EncodeHello, EncodeMotion, EncodeSensors,
    EncodeStick, EncodeTouch, UuidBytes, UuidText,
} from "../../web/connection.js";
import { AimRates, ControllerReading, ScreenAngle, SensorsBytes } from "../../web/motion.js";
import { DefaultName } from "../../web/settings.js";

const builtIn = "16F628FA-215C-49D8-B651-E3DB524E3A3E";

function Hex(bytes) {
    return Buffer.from(bytes).toString("hex");
}

test("the page's messages have their documented bytes", () => {
    const deviceID = Uint8Array.from({ length: 16 }, (_, i) => i);
    const cases = [
        [EncodeHello({ deviceID, gamePad: UuidBytes(builtIn), configuration: "Racing", name: "Sofa" }),
         "0101" + "000102030405060708090a0b0c0d0e0f" + "16f628fa215c49d8b651e3db524e3a3e" +
         "06" + Hex(Buffer.from("Racing")) + "04" + Hex(Buffer.from("Sofa"))],
        // No gamepad chosen: all zero; the default configuration: no bytes.
        [EncodeHello({ deviceID, gamePad: UuidBytes(""), configuration: "", name: "é" }),
         "0101" + "000102030405060708090a0b0c0d0e0f" + "00".repeat(16) + "00" + "02c3a9"],
        [EncodeButton(16, true), "021001"],
        [EncodeButton(0, false), "020000"],
        [EncodeMotion(-2, 300), "03feff2c01"],
        [EncodeMotion(-32768, 32767), "030080ff7f"],
        [EncodeHeartbeat(), "04"],
        [EncodeStick(1, 32767, -32767), "0501ff7f0180"],
        [EncodeStick(0, 0, 16384), "0500" + "0000" + "0040"],
        [EncodeSensors([900, -1, 0], [981, -32768, 32767]), "06" + "8403ffff0000" + "d5030080ff7f"],
        [EncodeTouch([{ down: true, x: 65535, y: 256 }, { down: false, x: 1, y: 0 }]),
         "07" + "01" + "ffff0001" + "01000000"],
        [EncodeTouch([{ down: false, x: 0, y: 0 }, { down: true, x: 32768, y: 65535 }]),
         "07" + "02" + "00000000" + "0080ffff"],
    ];
    for (const [bytes, expected] of cases) {
        assert.equal(Hex(bytes), expected);
    }
});

test("text longer than 255 bytes is cut whole characters first", () => {
    // 127 two-byte characters and one more: byte 255 would split the last one.
    const configuration = "é".repeat(128);
    const hello = EncodeHello({ deviceID: new Uint8Array(16), gamePad: new Uint8Array(16),
                                configuration, name: "x".repeat(300) });
    assert.equal(hello[34], 254);
    const cut = new TextDecoder("utf-8", { fatal: true }).decode(hello.subarray(35, 35 + 254));
    assert.equal(cut, "é".repeat(127));
    assert.equal(hello[35 + 254], 255);
    assert.equal(hello.length, 36 + 254 + 255);
});

test("the server's messages decode, and anything malformed is refused", () => {
    const ready = (version, session, configuration, declared = configuration.length) =>
        Uint8Array.from([0x81, version, ...new Uint8Array(new Uint32Array([session]).buffer),
                         ...UuidBytes(builtIn), declared, ...Buffer.from(configuration)]).buffer;
    const cases = [
        ["ready", ready(1, 0x01020304, "Racing"),
         { type: "ready", session: 0x01020304, gamePad: UuidBytes(builtIn), configuration: "Racing" }],
        ["ready, default configuration", ready(1, 7, ""),
         { type: "ready", session: 7, gamePad: UuidBytes(builtIn), configuration: "" }],
        ["ready of another version", ready(2, 7, ""), null],
        ["ready longer than declared", ready(1, 7, "Racing", 5), null],
        ["ready shorter than declared", ready(1, 7, "Racing", 7), null],
        ["ready cut short", ready(1, 7, "").slice(0, 20), null],
        ["playing", Uint8Array.of(0x82, 0).buffer, { type: "status", waiting: false }],
        ["waiting", Uint8Array.of(0x82, 1).buffer, { type: "status", waiting: true }],
        ["status without a state", Uint8Array.of(0x82).buffer, null],
        ["heartbeat reply", Uint8Array.of(0x84).buffer, { type: "heartbeat" }],
        ["heartbeat reply with more", Uint8Array.of(0x84, 0).buffer, null],
        ["vibrate", Uint8Array.of(0x83, 0xf4, 0x01).buffer, { type: "vibrate", milliseconds: 500 }],
        ["vibrate stop", Uint8Array.of(0x83, 0, 0).buffer, { type: "vibrate", milliseconds: 0 }],
        ["vibrate cut short", Uint8Array.of(0x83, 0xf4).buffer, null],
        ["vibrate with more", Uint8Array.of(0x83, 0, 0, 0).buffer, null],
        ["takes sticks", Uint8Array.of(0x85, 1, 0x05).buffer, { type: "takes", types: [0x05] }],
        ["takes nothing more", Uint8Array.of(0x85, 0).buffer, { type: "takes", types: [] }],
        ["takes cut short", Uint8Array.of(0x85, 2, 0x05).buffer, null],
        ["takes with more", Uint8Array.of(0x85, 0, 0x05).buffer, null],
        ["lights", Uint8Array.of(0x86, 255, 64, 0, 2).buffer,
         { type: "lights", red: 255, green: 64, blue: 0, player: 2 }],
        ["lights cut short", Uint8Array.of(0x86, 255, 64, 0).buffer, null],
        ["lights with more", Uint8Array.of(0x86, 255, 64, 0, 2, 0).buffer, null],
        ["a page's message", Uint8Array.of(0x04).buffer, null],
        ["nothing", new ArrayBuffer(0), null],
    ];
    for (const [what, buffer, expected] of cases) {
        assert.deepEqual(DecodeServerMessage(buffer), expected, what);
    }
});

test("the page retries after a lost link, never after the desktop's own decisions", () => {
    // Replaced, disconnected, blocked, new link: reconnecting would undo what the user did.
    for (const code of [4000, 4001, 4002, 4003]) {
        assert.ok(FinalCodes.has(code), `${code} ends the page`);
    }
    // Gone away, silent, malformed, too large, no session, no room, a dropped TCP link.
    for (const code of [1001, 1006, 1008, 1009, 1011, 1013]) {
        assert.ok(!FinalCodes.has(code), `${code} is retried`);
    }
});

test("the phone's motion reaches the controller's frame whichever way the screen is turned", () => {
    // The device turning about its x, y and z at 90, 45 and -30 degrees a second (Chromium's
    // alpha, beta and gamma), pushed along them by 1.5, -2.5 and 9.5 m/s^2.
    const rates = { alpha: 90, beta: 45, gamma: -30 };
    const forces = { x: 1.5, y: -2.5, z: 9.5 };
    // Controller x is the screen's right, y out of the screen and z toward its bottom.
    const cases = [
        [0, [90, -30, -45], [1.5, 9.5, 2.5]],
        // The phone's top to the left: its x is the screen's up and its y the screen's left.
        [90, [-45, -30, -90], [2.5, 9.5, -1.5]],
        [180, [-90, -30, 45], [-1.5, 9.5, -2.5]],
        // The top to the right.
        [270, [45, -30, 90], [-2.5, 9.5, 1.5]],
    ];
    for (const [angle, gyro, accel] of cases) {
        assert.deepEqual(ControllerReading(rates, forces, angle), { gyro, accel }, `angle ${angle}`);
    }
    // A browser without the sensors fires one event with nothing in it; one of them missing
    // reads as 0.
    assert.equal(ControllerReading(null, { x: null, y: null, z: null }, 90), null);
    assert.equal(Hex(SensorsBytes(ControllerReading(null, { x: 0, y: 0, z: 9.81 }, 90))),
                 "06" + "000000000000" + "0000d5030000");
});

test("the screen's angle comes from either API, in whole quarters", () => {
    const cases = [
        [{ angle: 90 }, undefined, 90], [{ angle: 270 }, 0, 270], [undefined, -90, 270],
        [undefined, 90, 90], [undefined, undefined, 0], [{ angle: 359 }, undefined, 0],
        [{ angle: 180 }, 90, 180],
    ];
    for (const [orientation, legacy, expected] of cases) {
        assert.equal(ScreenAngle(orientation, legacy), expected, JSON.stringify([orientation, legacy]));
    }
});

test("a reading's Sensors message rounds to its units and stays within 16 bits", () => {
    const cases = [
        [{ gyro: [90, -0.04, 0.05], accel: [0, 9.81, -9.806] }, [900, 0, 1, 0, 981, -981]],
        [{ gyro: [5000, -5000, 3276.7], accel: [400, -400, 0] }, [32767, -32768, 32767, 32767, -32768, 0]],
    ];
    for (const [reading, expected] of cases) {
        const bytes = SensorsBytes(reading);
        const view = new DataView(bytes.buffer);
        assert.equal(bytes[0], 0x06);
        assert.deepEqual(Array.from({ length: 6 }, (_, i) => view.getInt16(1 + 2 * i, true)), expected);
    }
});

test("the aim's yaw is about gravity's axis however the phone is held", () => {
    const cases = [
        // Flat, face up: a turn to the left is about the controller's y.
        [{ gyro: [0, 30, 0], accel: [0, 9.81, 0] }, { yaw: 30, pitch: 0 }],
        // Upright, the screen toward the player: gravity runs along -z, which a turn about
        // the world's vertical also turns about.
        [{ gyro: [0, 0, -30], accel: [0, 0, -9.81] }, { yaw: 30, pitch: 0 }],
        [{ gyro: [20, 0, 0], accel: [0, 9.81, 0] }, { yaw: 0, pitch: 20 }],
        // Free fall gives no vertical: the controller's y stands in.
        [{ gyro: [0, 12, 0], accel: [0, 0, 0] }, { yaw: 12, pitch: 0 }],
    ];
    for (const [reading, expected] of cases) {
        assert.deepEqual(AimRates(reading), expected, JSON.stringify(reading));
    }
});

test("UUIDs travel in the order of their text", () => {
    assert.equal(UuidText(UuidBytes(builtIn)), builtIn);
    assert.equal(UuidText(UuidBytes(builtIn.toLowerCase())), builtIn);
    for (const text of ["", "16F628FA", `${builtIn}0`, builtIn.replace("F", "G")]) {
        assert.deepEqual(UuidBytes(text), new Uint8Array(16), text);
    }
});

test("the default player name is a short name for the device", () => {
    const cases = [
        ["Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) " +
         "Chrome/125.0.0.0 Mobile Safari/537.36", 5, "Pixel 7"],
        ["Mozilla/5.0 (Linux; Android 9; SM-G960F Build/PPR1.180610.011; wv) AppleWebKit/537.36 " +
         "(KHTML, like Gecko) Version/4.0 Chrome/74.0.3729.157 Mobile Safari/537.36", 5, "SM-G960F"],
        ["Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) " +
         "Chrome/125.0.0.0 Mobile Safari/537.36", 5, "Android phone"],
        ["Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) " +
         "Chrome/125.0.0.0 Safari/537.36", 5, "Android tablet"],
        ["Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0", 5, "Android phone"],
        ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 " +
         "(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1", 5, "iPhone"],
        // An iPad asks for desktop pages; only its touch points tell it from a Mac.
        ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) " +
         "Version/17.4 Safari/605.1.15", 5, "iPad"],
        ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) " +
         "Version/17.4 Safari/605.1.15", 0, "Safari on Mac"],
        ["Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", 0, "Firefox on Linux"],
        ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) " +
         "Chrome/125.0.0.0 Safari/537.36 Edg/125.0.0.0", 0, "Edge on Windows"],
        ["", 0, "Browser"],
    ];
    for (const [userAgent, touchPoints, expected] of cases) {
        assert.equal(DefaultName(userAgent, touchPoints), expected, userAgent);
    }
});
