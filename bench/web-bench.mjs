// Button A of the built-in gamepad tapped in two ways, one after the other in one run: a touch
// dispatched in the browser's page, and the same press and release sent as UDP button-event
// datagrams for the page's own session. Each figure runs to the moment another X client sees
// the key event. The web path starts when the browser dispatches the touch to the page (its
// pointer handler runs), the datagram path when the datagram is handed to the socket; a third
// line adds the time the DevTools protocol and the browser's input pipeline take to turn the
// bench's touch into that dispatch. A fourth path sends the page's own WebSocket messages from
// the bench, without a browser, which tells the server's share of the web path from the
// browser's. The page's touch is measured on the secure page too, over TLS from the desktop's
// NAME.local in a browser that trusts the desktop's authority, beside the plain page. Started by
// bench/run-web-bench under a private Xvfb.

import crypto from "node:crypto";
import dgram from "node:dgram";
import { LaunchBrowser, OpenPad, StartServer, XEvents, inputPort, webPort } from "../tests/browser/support.mjs";
import { DecodeServerMessage, EncodeButton, EncodeHeartbeat, EncodeHello } from "../web/connection.js";

const taps = Number(process.argv[2] ?? 2000);
const A = 8;
const limit = 1000;

function Percentile(sorted, fraction) {
    return sorted[Math.floor(fraction * (sorted.length - 1))];
}

// The button-event datagram: a 16-byte header (type 6, length 12, timestamp), the session,
// the button and the state, big-endian.
function ButtonEvent(session, button, pressed) {
    const bytes = Buffer.alloc(28);
    bytes.writeUInt32BE(6, 0);
    bytes.writeUInt32BE(12, 4);
    bytes.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 1000)), 8);
    bytes.writeUInt32BE(session, 16);
    bytes.writeInt32BE(button, 20);
    bytes.writeInt32BE(pressed ? 1 : 0, 24);
    return bytes;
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

// A session of the bench's own over the page's WebSocket, with its heartbeat; resolves once
// the server has opened it.
function OpenWebSocket(secret) {
    const socket = new WebSocket(`ws://127.0.0.1:${webPort}/ws?k=${secret}`);
    socket.binaryType = "arraybuffer";
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("the WebSocket's session did not open")), 10000);
        socket.onopen = () => socket.send(EncodeHello({
            deviceID: crypto.randomBytes(16), gamePad: new Uint8Array(16), configuration: "", name: "bench",
        }));
        socket.onmessage = (event) => {
            if (DecodeServerMessage(event.data)?.type === "ready") {
                clearTimeout(timer);
                const heartbeat = setInterval(() => socket.send(EncodeHeartbeat()), 500);
                resolve({ socket, Close: () => { clearInterval(heartbeat); socket.close(); } });
            }
        };
        socket.onclose = (event) => reject(new Error(`the WebSocket closed: ${event.code} ${event.reason}`));
    });
}

function Percentiles(latencies) {
    const sorted = [...latencies].sort((a, b) => a - b);
    return { p50: Percentile(sorted, 0.5), p99: Percentile(sorted, 0.99) };
}

function Report(name, latencies, lost) {
    const sorted = latencies.map((nanoseconds) => nanoseconds / 1000).sort((a, b) => a - b);
    const figure = (value) => value.toFixed(0).padStart(6);
    console.log(`${name.padEnd(44)} p50 ${figure(Percentile(sorted, 0.5))} us   p99 ` +
                `${figure(Percentile(sorted, 0.99))} us   max ${figure(sorted[sorted.length - 1])} us` +
                `   lost ${lost}`);
    return Percentile(sorted, 0.99);
}

const server = await StartServer();
const events = await XEvents.Start();
const browser = await LaunchBrowser({ authorityFile: server.authority });
const socket = dgram.createSocket("udp4");
let direct = null;
try {
    direct = await OpenWebSocket(server.secret);
    const pad = await OpenPad(browser, server.url());
    const securePad = await OpenPad(browser, server.secureUrl());
    const session = Number(await pad.page.$eval("#pad", (element) => element.dataset.session));
    const toucher = async (opened) => {
        const point = await opened.Centre(A);
        const cdp = await opened.Session();
        return (type) => cdp.send("Input.dispatchTouchEvent",
                                  { type, touchPoints: type === "touchEnd" ? [] : [{ id: 1, ...point }] });
    };
    const touch = await toucher(pad);
    const secureTouch = await toucher(securePad);
    const message = async (pressed) => direct.socket.send(EncodeButton(A, pressed));
    const datagram = (pressed) => new Promise((resolve, reject) => socket.send(
        ButtonEvent(session, A, pressed), inputPort, "127.0.0.1", (error) => (error ? reject(error) : resolve())));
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
        await measure(own, "key-press", () => message(true));
        await measure(own, "key-release", () => message(false));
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
    const gap = (webP99 - udpP99) / 1000;
    console.log(`web p99 - datagram p99: ${gap.toFixed(2)} ms (target: at most 2 ms) ${gap <= 2 ? "met" : "MISSED"}`);
    const plainFigures = Percentiles(latencies(handled));
    const secureFigures = Percentiles(latencies(secureHandled));
    for (const figure of ["p50", "p99"]) {
        const difference = (secureFigures[figure] - plainFigures[figure]) / 1e6;
        console.log(`secure ${figure} - plain ${figure}: ${difference.toFixed(3)} ms (goal: within 0.2 ms) ` +
                    `${Math.abs(difference) <= 0.2 ? "met" : "MISSED"}`);
    }
} finally {
    direct?.Close();
    socket.close();
    await browser.close();
    await events.Stop();
    await server.Stop();
}
