// Button A of the built-in gamepad tapped in two ways, one after the other in one run: a touch
// dispatched in the browser's page, and the same press and release sent as UDP button-event
// datagrams for an app's session of the same gamepad. Each figure runs to the moment another X
// client sees the key event. The web path starts when the browser dispatches the touch to the
// page (its pointer handler runs), the datagram path when the datagram is handed to the socket;
// a third line adds the time the DevTools protocol and the browser's input pipeline take to turn
// the bench's touch into that dispatch. A fourth path sends the page's own WebSocket messages
// from the bench, without a browser, which tells the server's share of the web path from the
// browser's. A fifth pushes the built-in Controller's left stick to the right and back from the
// bench's own WebSocket, with that direction on the key "z", to the key event, beside the
// button's messages of the fourth. The page's touch and the bench's messages are measured over
// TLS too, beside plain HTTP: the page from the desktop's NAME.local in a browser that trusts
// the desktop's authority, the messages from the bench's own client with TLS as the only
// difference. Started by bench/run-web-bench under a private Xvfb.

import crypto from "node:crypto";
import dgram from "node:dgram";
import fs from "node:fs";
import net from "node:net";
import tls from "node:tls";
import { LaunchBrowser, OpenPad, StartServer, XEvents, inputPort, webPort } from "../tests/browser/support.mjs";
import { DecodeServerMessage, EncodeButton, EncodeHeartbeat, EncodeHello, EncodeStick, UuidBytes } from
    "../web/connection.js";

const taps = Number(process.argv[2] ?? 2000);
const A = 8;
const limit = 1000;
const controller = "4FBB50D4-F805-4DBA-A2F2-5FCE521D5475";
// The Controller's left stick pushed right (its button 3) presses "z".
const benchSticks = `${controller.toLowerCase()}:3:122,-1,-1\n`;

function Percentile(sorted, fraction) {
    return sorted[Math.floor(fraction * (sorted.length - 1))];
}

// A control request or binary datagram: the 16-byte header (type, body length, timestamp),
// then the body, big-endian.
function Message(type, body) {
    const header = Buffer.alloc(16);
    header.writeUInt32BE(type, 0);
    header.writeUInt32BE(body.length, 4);
    header.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 1000)), 8);
    return Buffer.concat([header, body]);
}

// The button-event datagram (type 6): the session, the button and the state.
function ButtonEvent(session, button, pressed) {
    const body = Buffer.alloc(12);
    body.writeUInt32BE(session, 0);
    body.writeInt32BE(button, 4);
    body.writeInt32BE(pressed ? 1 : 0, 8);
    return Message(6, body);
}

// The app and the bench's own WebSockets each have an address of their own, as players on a
// LAN would: the server keeps at most four sessions, and four WebSockets, per address.
const appAddress = "127.0.0.2";
const ownAddress = "127.0.0.3";

// An app's session, as a phone app opens one over the control port, that has fetched the
// built-in gamepad (the first listed), so that its button-event datagrams count. Datagrams never
// count for a page's session: its input comes through its WebSocket.
async function OpenAppSession() {
    const connection = net.connect({ host: "127.0.0.1", port: inputPort, localAddress: appAddress });
    await new Promise((resolve, reject) => connection.once("connect", resolve).once("error", reject));
    let received = Buffer.alloc(0);
    const waiting = [];
    // Hands the bytes received to the reads in order, each once all it asked for has come.
    const serve = () => {
        while (waiting.length > 0 && received.length >= waiting[0].size) {
            const { size, resolve } = waiting.shift();
            resolve(received.subarray(0, size));
            received = received.subarray(size);
        }
    };
    connection.on("data", (data) => {
        received = Buffer.concat([received, data]);
        serve();
    });
    connection.once("close", () => {
        for (const { reject } of waiting.splice(0)) {
            reject(new Error("the control connection closed"));
        }
    });
    const read = (size) => new Promise((resolve, reject) => {
        waiting.push({ size, resolve, reject });
        serve();
    });
    const body = Buffer.alloc(48);
    crypto.randomBytes(16).copy(body, 0);
    body.write("bench app", 16);
    connection.write(Message(1, body));
    const session = (await read(20)).readUInt32BE(16);
    const sessionBytes = Buffer.alloc(4);
    sessionBytes.writeUInt32BE(session);
    connection.write(Message(2, sessionBytes));
    const count = (await read(20)).readUInt32BE(16);
    const builtIn = (await read(48 * count)).subarray(0, 16);
    connection.write(Message(3, Buffer.concat([sessionBytes, builtIn])));
    const reply = await read(20);
    if (reply.readUInt32BE(0) !== 12) {
        throw new Error(`the built-in gamepad was not sent: reply type ${reply.readUInt32BE(0)}`);
    }
    await read(reply.readUInt32BE(16));
    return { session, Close: () => connection.destroy() };
}

// The page's clock (milliseconds since the epoch, as performance.timeOrigin + now()) against
// this process's CLOCK_MONOTONIC nanoseconds: the offset seen over the shortest of many round
// trips, so that it is off by at most half of that trip.
async function ClockOffset(page) {
    let best = { trip: Infinity, offset: 0 };
    for (let i = 0; i < 200; ++i) {
        const before = process.hrtime.bigint();
        const pageTime = await page.evaluate(() => performance.timeOrigin + performance.now());
        const after = process.hrtime.bigint();
        const trip = Number(after - before);
        if (trip < best.trip) {
            best = { trip, offset: pageTime * 1e6 - Number(before + (after - before) / 2n) };
        }
    }
    return best;
}

// The bench's own WebSocket client, the same over TCP and over TLS so that the two differ by
// the encryption alone: binary messages of fewer than 126 bytes each way, as the page's are.
function ConnectWebSocket(secret, authority) {
    const address = { host: "127.0.0.1", port: webPort, localAddress: ownAddress };
    const stream = authority ? tls.connect({ ...address, ca: fs.readFileSync(authority) }) : net.connect(address);
    stream.setNoDelay(true);
    stream.once(authority ? "secureConnect" : "connect", () => stream.write(
        `GET /ws?k=${secret} HTTP/1.1\r\nHost: 127.0.0.1:${webPort}\r\nConnection: Upgrade\r\n` +
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" +
        `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString("base64")}\r\n\r\n`));
    const socket = {
        onmessage: null,
        send(payload) {
            const mask = crypto.randomBytes(4);
            const frame = Buffer.alloc(6 + payload.length);
            frame[0] = 0x82;
            frame[1] = 0x80 | payload.length;
            mask.copy(frame, 2);
            payload.forEach((byte, i) => { frame[6 + i] = byte ^ mask[i % 4]; });
            stream.write(frame);
        },
        close: () => stream.destroy(),
    };
    let received = Buffer.alloc(0);
    let upgraded = false;
    stream.on("data", (data) => {
        received = Buffer.concat([received, data]);
        if (!upgraded) {
            const end = received.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            upgraded = received.subarray(0, 12).toString() === "HTTP/1.1 101";
            received = received.subarray(end + 4);
            if (!upgraded) {
                stream.destroy(new Error("the WebSocket upgrade was refused"));
                return;
            }
            socket.onopen();
        }
        while (received.length >= 2 && received.length >= 2 + (received[1] & 0x7f)) {
            const length = received[1] & 0x7f;
            const payload = received.subarray(2, 2 + length);
            received = received.subarray(2 + length);
            socket.onmessage?.(payload.buffer.slice(payload.byteOffset, payload.byteOffset + length));
        }
    });
    return { socket, stream };
}

// A session of the bench's own over the page's WebSocket, plain or over TLS, with its
// heartbeat, of the first gamepad or another; resolves once the server has opened it.
function OpenWebSocket(secret, { gamePad = "", configuration = "", authority = null } = {}) {
    const { socket, stream } = ConnectWebSocket(secret, authority);
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("the WebSocket's session did not open")), 10000);
        socket.onopen = () => socket.send(EncodeHello({
            deviceID: crypto.randomBytes(16), gamePad: UuidBytes(gamePad), configuration, name: "bench",
        }));
        socket.onmessage = (message) => {
            if (DecodeServerMessage(message)?.type === "ready") {
                clearTimeout(timer);
                socket.onmessage = null;
                const heartbeat = setInterval(() => socket.send(EncodeHeartbeat()), 500);
                resolve({ socket, Close: () => { clearInterval(heartbeat); socket.close(); } });
            }
        };
        stream.once("error", reject);
        stream.once("close", () => reject(new Error("the WebSocket closed")));
    });
}

function Percentiles(latencies) {
    const sorted = [...latencies].sort((a, b) => a - b);
    return { p50: Percentile(sorted, 0.5), p99: Percentile(sorted, 0.99) };
}

function Report(name, latencies, lost) {
    if (latencies.length === 0) {
        console.log(`${name.padEnd(44)} every event lost (${lost})`);
        return Infinity;
    }
    const sorted = latencies.map((nanoseconds) => nanoseconds / 1000).sort((a, b) => a - b);
    const figure = (value) => value.toFixed(0).padStart(6);
    console.log(`${name.padEnd(44)} p50 ${figure(Percentile(sorted, 0.5))} us   p99 ` +
                `${figure(Percentile(sorted, 0.99))} us   max ${figure(sorted[sorted.length - 1])} us` +
                `   lost ${lost}`);
    return Percentile(sorted, 0.99);
}

const server = await StartServer({ BenchSticks: benchSticks });
const events = await XEvents.Start();
const browser = await LaunchBrowser({ authorityFile: server.authority });
const socket = dgram.createSocket("udp4");
let direct = null;
let secureDirect = null;
let sticks = null;
let app = null;
try {
    direct = await OpenWebSocket(server.secret);
    secureDirect = await OpenWebSocket(server.secret, { authority: server.authority });
    sticks = await OpenWebSocket(server.secret, { gamePad: controller, configuration: "BenchSticks" });
    const pad = await OpenPad(browser, server.url());
    const securePad = await OpenPad(browser, server.secureUrl());
    app = await OpenAppSession();
    await new Promise((resolve) => socket.bind({ address: appAddress }, resolve));
    const toucher = async (opened) => {
        const point = await opened.Centre(A);
        const cdp = await opened.Session();
        return (type) => cdp.send("Input.dispatchTouchEvent",
                                  { type, touchPoints: type === "touchEnd" ? [] : [{ id: 1, ...point }] });
    };
    const touch = await toucher(pad);
    const secureTouch = await toucher(securePad);
    const message = (opened) => async (pressed) => opened.socket.send(EncodeButton(A, pressed));
    const push = async (pushed) => sticks.socket.send(EncodeStick(0, pushed ? 32767 : 0, 0));
    const datagram = (pressed) => new Promise((resolve, reject) => socket.send(
        ButtonEvent(app.session, A, pressed), inputPort, "127.0.0.1", (error) => (error ? reject(error) : resolve())));
    // Each page notes when the browser hands it each touch, before its own handlers run.
    for (const opened of [pad, securePad]) {
        await opened.page.evaluate(() => {
            window.dispatched = [];
            for (const type of ["pointerdown", "pointerup"]) {
                document.addEventListener(type, () => {
                    window.dispatched.push(performance.timeOrigin + performance.now());
                }, true);
            }
        });
    }
    const clockBefore = await ClockOffset(pad.page);
    const secureClockBefore = await ClockOffset(securePad.page);

    // Each entry: [handed over (monotonic ns), key event seen (ns) or null when lost].
    const web = [];
    const secure = [];
    const udp = [];
    const own = [];
    const secureOwn = [];
    const stick = [];
    const measure = async (into, kind, send) => {
        const mark = events.Mark();
        const sent = process.hrtime.bigint();
        await send();
        const event = await events.Next(mark, kind, "z", limit).catch(() => null);
        into.push([sent, event?.time ?? null]);
    };
    for (let i = 0; i < taps; ++i) {
        await measure(web, "key-press", () => touch("touchStart"));
        await measure(web, "key-release", () => touch("touchEnd"));
        await measure(secure, "key-press", () => secureTouch("touchStart"));
        await measure(secure, "key-release", () => secureTouch("touchEnd"));
        await measure(udp, "key-press", () => datagram(true));
        await measure(udp, "key-release", () => datagram(false));
        await measure(own, "key-press", () => message(direct)(true));
        await measure(own, "key-release", () => message(direct)(false));
        await measure(secureOwn, "key-press", () => message(secureDirect)(true));
        await measure(secureOwn, "key-release", () => message(secureDirect)(false));
        await measure(stick, "key-press", () => push(true));
        await measure(stick, "key-release", () => push(false));
    }
    const clockAfter = await ClockOffset(pad.page);
    const secureClockAfter = await ClockOffset(securePad.page);
    const seen = (entries) => entries.filter(([, event]) => event !== null);
    const lost = (entries) => entries.length - seen(entries).length;
    const latencies = (entries) => seen(entries).map(([start, event]) => Number(event - start));
    // The entries from the moment the page was handed each touch, on this process's clock.
    const fromDispatch = async (opened, entries, before, after) => {
        const dispatched = await opened.page.evaluate(() => window.dispatched);
        if (dispatched.length !== entries.length) {
            throw new Error(`the page saw ${dispatched.length} touches of ${entries.length}`);
        }
        const offset = (before.offset + after.offset) / 2;
        return entries.map(([, event], i) => [BigInt(Math.round(dispatched[i] * 1e6 - offset)), event]);
    };
    const handled = await fromDispatch(pad, web, clockBefore, clockAfter);
    const secureHandled = await fromDispatch(securePad, secure, secureClockBefore, secureClockAfter);

    console.log(`${taps} taps on each path, press and release each measured (${2 * taps} events)`);
    console.log(`page clock against this one: off by at most ${(clockBefore.trip / 2000).toFixed(0)} us ` +
                `at the start, drifted ${((clockAfter.offset - clockBefore.offset) / 1000).toFixed(0)} us by the end`);
    const webP99 = Report("web: the page's touch to the key event", latencies(handled), lost(web));
    Report("secure web: the same over TLS", latencies(secureHandled), lost(secure));
    const udpP99 = Report("datagram: sent to the key event", latencies(udp), lost(udp));
    Report("web with the bench's touch reaching the page", latencies(web), lost(web));
    Report("web messages from the bench's own WebSocket", latencies(own), lost(own));
    Report("secure web: the same over TLS", latencies(secureOwn), lost(secureOwn));
    Report("stick messages from the bench's WebSocket", latencies(stick), lost(stick));
    const gap = (webP99 - udpP99) / 1000;
    console.log(`web p99 - datagram p99: ${gap.toFixed(2)} ms (target: at most 2 ms) ${gap <= 2 ? "met" : "MISSED"}`);
    const compare = (name, plain, secure) => {
        const plainFigures = Percentiles(plain);
        const secureFigures = Percentiles(secure);
        for (const figure of ["p50", "p99"]) {
            const difference = (secureFigures[figure] - plainFigures[figure]) / 1e6;
            console.log(`${name}: secure ${figure} - plain ${figure}: ${difference.toFixed(3)} ms ` +
                        `(goal: within 0.2 ms) ${Math.abs(difference) <= 0.2 ? "met" : "MISSED"}`);
        }
    };
    compare("the page's touch", latencies(handled), latencies(secureHandled));
    compare("the bench's messages", latencies(own), latencies(secureOwn));
} finally {
    direct?.Close();
    secureDirect?.Close();
    sticks?.Close();
    app?.Close();
    socket.close();
    await browser.close();
    await events.Stop();
    await server.Stop();
}
