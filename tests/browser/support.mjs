// What the browser tests and the web benchmark share: the real joyvane-server in a fresh home
// folder, a second X client that reports input events, and a headless browser (Chromium, or
// Firefox when JOYVANE_ENGINE is "firefox") that opens the page through a host name, with touch
// input dispatched as a phone's.

import { execFileSync, spawn } from "node:child_process";
import dgram from "node:dgram";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before } from "node:test";
import puppeteer from "puppeteer-core";

export const webPort = 8988;
export const inputPort = 8989;
// The desktop's host name, mapped to 127.0.0.1 by the browser: a page from a host name on plain
// HTTP is not a secure context, as on a phone, while 127.0.0.1 would count as one. The port
// answers only names of its own desktop.
export const host = os.hostname().toLowerCase();
// The secure page's host: NAME.local, which the desktop's certificate names, mapped to
// 127.0.0.1 by the browser too.
export const secureHost = `${os.hostname().split(".")[0].toLowerCase()}.local`;
export const engine = process.env.JOYVANE_ENGINE || "chromium";
export const phone = { width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
                       isLandscape: true };

const deadline = 15000;

function Required(name) {
    const value = process.env[name];
    if (!value) {
        throw new Error(`${name} is not set`);
    }
    return value;
}

function Sleep(milliseconds) {
    return new Promise((resolve) => setTimeout(resolve, milliseconds));
}

// Polls until condition() is truthy, then returns its value; throws with what after the limit.
export async function WaitFor(condition, what, limit = deadline) {
    const end = Date.now() + limit;
    for (;;) {
        const value = await condition();
        if (value) {
            return value;
        }
        if (Date.now() > end) {
            throw new Error(`timed out waiting for ${what}`);
        }
        await Sleep(20);
    }
}

// A plain HTTP request to the web port; resolves to { status, body, upgraded }.
export function Request(requestPath, headers = {}) {
    return new Promise((resolve, reject) => {
        const request = http.request({ host: "127.0.0.1", port: webPort, path: requestPath, headers });
        request.on("response", (response) => {
            const chunks = [];
            response.on("data", (chunk) => chunks.push(chunk));
            response.on("end", () => resolve({ status: response.statusCode,
                                               headers: response.headers,
                                               body: Buffer.concat(chunks), upgraded: false }));
        });
        request.on("upgrade", (response, socket) => {
            socket.destroy();
            resolve({ status: response.statusCode, headers: response.headers, body: Buffer.alloc(0),
                      upgraded: true });
        });
        request.on("error", reject);
        request.setTimeout(deadline, () => request.destroy(new Error(`${requestPath}: no answer`)));
        request.end();
    });
}

// A WebSocket upgrade request for requestPath, with any more headers.
export function Upgrade(requestPath, headers = {}) {
    return Request(requestPath, { Connection: "Upgrade", Upgrade: "websocket",
                                  "Sec-WebSocket-Version": "13",
                                  "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", ...headers });
}

function Bindable(listen) {
    return new Promise((resolve) => {
        const socket = listen();
        socket.once("error", () => resolve(false));
        socket.once("listening", () => socket.close(() => resolve(true)));
    });
}

async function PortsFree() {
    return await Bindable(() => net.createServer().listen(webPort, "0.0.0.0")) &&
        await Bindable(() => net.createServer().listen(inputPort, "0.0.0.0")) &&
        await Bindable(() => dgram.createSocket("udp4").bind(inputPort, "0.0.0.0"));
}

// joyvane-server from JOYVANE_SERVER on the display of the environment, with HOME in a fresh
// folder that holds the given configuration files ({ name: text }), or in the home folder of a
// server before; resolves once its web listener serves the page.
export async function StartServer(configurations = {}, home = null) {
    // Another program on these ports (a server left over, or another test run on this
    // machine) would stop it at start.
    await WaitFor(PortsFree, `TCP ports ${webPort} and ${inputPort} and UDP port ${inputPort} to be free`,
                  60000);
    home ??= fs.mkdtempSync(path.join(os.tmpdir(), "joyvane-web-"));
    const folder = path.join(home, ".JoyvaneServer", "Configurations");
    fs.mkdirSync(folder, { recursive: true });
    for (const [name, text] of Object.entries(configurations)) {
        fs.writeFileSync(path.join(folder, `${name}.config`), text);
    }
    const child = spawn(Required("JOYVANE_SERVER"), [], {
        env: { ...process.env, HOME: home },
        stdio: ["ignore", "inherit", "inherit"],
    });
    let exited = null;
    child.on("exit", (code, signal) => { exited = signal ?? code; });
    const secretFile = path.join(home, ".JoyvaneServer", "web-secret");
    const secret = await WaitFor(async () => {
        if (exited !== null) {
            throw new Error(`joyvane-server ended at start: ${exited}`);
        }
        const text = fs.existsSync(secretFile) && fs.readFileSync(secretFile, "utf8").trim();
        const answer = text && await Request(`/?k=${text}`).catch(() => ({}));
        return answer?.status === 200 && text;
    }, "joyvane-server to serve the page with the secret of its file").catch((error) => {
        // A server that never served would hold the ports for whatever runs next.
        child.kill("SIGKILL");
        throw error;
    });
    return {
        secret,
        home,
        url: (query = `k=${secret}`) => `http://${host}:${webPort}/?${query}`,
        secureUrl: (query = `k=${secret}`) => `https://${secureHost}:${webPort}/?${query}`,
        // The desktop's authority and the server's certificate, as the server made them.
        authority: path.join(home, ".JoyvaneServer", "web-authority.crt"),
        certificate: path.join(home, ".JoyvaneServer", "web-server.crt"),
        // Freezes the server and thaws it, as a network that stops carrying anything would.
        Pause() {
            child.kill("SIGSTOP");
        },
        Resume() {
            child.kill("SIGCONT");
        },
        // Ends the server; its home folder goes too unless kept for another start. Fails when
        // the server had ended by itself (a crash, or a sanitizer's report).
        async Stop({ keepHome = false } = {}) {
            const endedBefore = exited;
            if (exited === null) {
                child.kill("SIGCONT");
                const ended = new Promise((resolve) => child.once("exit", resolve));
                child.kill("SIGTERM");
                await ended;
            }
            if (!keepHome) {
                fs.rmSync(home, { recursive: true, force: true });
            }
            if (endedBefore !== null) {
                throw new Error(`joyvane-server had ended by itself: ${endedBefore}`);
            }
        },
    };
}

// The X event reporter from JOYVANE_X_EVENTS: every key and button event as
// { kind: "key-press", name: "z", time: nanoseconds (CLOCK_MONOTONIC, as process.hrtime) }.
export class XEvents {
    static async Start() {
        const events = new XEvents();
        await WaitFor(() => events.started, "the X event reporter");
        return events;
    }

    constructor() {
        this.child = spawn(Required("JOYVANE_X_EVENTS"), [], { stdio: ["pipe", "pipe", "inherit"] });
        this.events = [];
        this.answers = [];
        this.waiting = [];
        this.started = false;
        readline.createInterface({ input: this.child.stdout }).on("line", (line) => this.Line(line));
    }

    Line(line) {
        const words = line.split(" ");
        if (words[0] === "ready") {
            this.started = true;
        } else if (/^(key|button)-(press|release)$/.test(words[0])) {
            this.events.push({ kind: words[0], name: words[1], time: BigInt(words[2]) });
            this.waiting = this.waiting.filter((waiter) => !waiter());
        } else {
            this.answers.shift()?.(words);
        }
    }

    Ask(command) {
        return new Promise((resolve) => {
            this.answers.push(resolve);
            this.child.stdin.write(`${command}\n`);
        });
    }

    async Pointer() {
        const [, x, y] = await this.Ask("pointer");
        return { x: Number(x), y: Number(y) };
    }

    async Warp(x, y) {
        await this.Ask(`warp ${x} ${y}`);
    }

    // The names of the keys down now, sorted.
    async KeysDown() {
        return (await this.Ask("keys")).slice(1).sort();
    }

    // Where the next events will start.
    Mark() {
        return this.events.length;
    }

    // The events since mark as "kind name" strings.
    Since(mark) {
        return this.events.slice(mark).map((event) => `${event.kind} ${event.name}`);
    }

    // Resolves with the first event since mark that matches, or rejects after limit.
    Next(mark, kind, name, limit = deadline) {
        const find = () => this.events.slice(mark).find(
            (event) => event.kind === kind && event.name === name);
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(
                `no ${kind} ${name}; seen since: ${this.Since(mark).join(", ") || "nothing"}`)), limit);
            const check = () => {
                const event = find();
                if (event) {
                    clearTimeout(timer);
                    resolve(event);
                }
                return Boolean(event);
            };
            if (!check()) {
                this.waiting.push(check);
            }
        });
    }

    async Stop() {
        const ended = new Promise((resolve) => this.child.once("exit", resolve));
        this.child.stdin.end();
        await ended;
    }
}

// An NSS certificate database in folder that trusts the authority at authorityFile to name
// servers, as a person who installed it did.
function TrustAuthority(folder, authorityFile) {
    fs.mkdirSync(folder, { recursive: true });
    execFileSync("certutil", ["-d", `sql:${folder}`, "-N", "--empty-password"]);
    execFileSync("certutil", ["-d", `sql:${folder}`, "-A", "-t", "C,,", "-n", "Joyvane Server",
                              "-i", authorityFile]);
}

// Firefox over WebDriver BiDi, with the test hosts resolved to 127.0.0.1 and plain HTTP kept.
function LaunchFirefox(profile) {
    return puppeteer.launch({
        browser: "firefox",
        executablePath: process.env.JOYVANE_FIREFOX || "/usr/bin/firefox-esr",
        headless: true,
        userDataDir: profile,
        extraPrefsFirefox: {
            "network.dns.localDomains": `${host},${secureHost}`,
            "dom.security.https_first": false,
            "dom.security.https_only_mode": false,
        },
    });
}

// A browser; given authorityFile, one that trusts that authority (Chromium reads it from the
// NSS database of its HOME, Firefox from its profile).
export function LaunchBrowser({ authorityFile } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "joyvane-browser-"));
    if (authorityFile) {
        TrustAuthority(engine === "firefox" ? profile : path.join(profile, "home", ".pki", "nssdb"),
                       authorityFile);
    }
    const launched = engine === "firefox" ? LaunchFirefox(profile) : puppeteer.launch({
        executablePath: process.env.JOYVANE_BROWSER || "/usr/bin/chromium-headless-shell",
        headless: "shell",
        userDataDir: path.join(profile, "data"),
        env: authorityFile ? { ...process.env, HOME: path.join(profile, "home") } : process.env,
        args: [
            `--host-resolver-rules=MAP ${host} 127.0.0.1, MAP ${secureHost} 127.0.0.1`,
            "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            // The page must keep its timers and frames going while another page is in front.
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
            "--disable-backgrounding-occluded-windows",
            ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
        ],
    });
    return launched.then((browser) => {
        // Once the browser's processes are gone, so that none still writes there.
        browser.process().once("exit", () => fs.rmSync(profile, { recursive: true, force: true,
                                                                  maxRetries: 5 }));
        return browser;
    });
}

// What the tests of one file share: the server with the given configurations, the X event
// reporter unless events is false, and a browser, one that trusts the desktop's authority when
// trusting is set. Started before the file's tests, in that order, and ended after them in the
// reverse; the fields of what it returns are set from then on.
export function ShareDesktop({ configurations = {}, events = true, trusting = false } = {}) {
    const desktop = { server: null, events: null, browser: null };
    before(async () => {
        desktop.server = await StartServer(configurations);
        desktop.events = events ? await XEvents.Start() : null;
        desktop.browser = await LaunchBrowser(trusting ? { authorityFile: desktop.server.authority } : {});
    });
    after(async () => {
        await desktop.browser?.close();
        await desktop.events?.Stop();
        await desktop.server?.Stop();
    });
    return desktop;
}

// The built-in Controller, whose sticks are buttons 0 to 3 and 4 to 7.
export const controllerUUID = "4FBB50D4-F805-4DBA-A2F2-5FCE521D5475";

// A page at a phone's size in its own browser context (its own storage and cookies), with the
// given device ID (32 hexadecimal digits), gamepad and configuration stored before the page
// runs. With record set, the page keeps every Stick message it sends in window.sentSticks as
// [stick, x, y], every message in window.sentMessages as arrays of bytes, and its WebSocket in
// window.pageSocket. wakeLock grants the Screen Wake Lock to the page's origin first, as a
// phone's Chrome does without asking; headless Chromium otherwise refuses it. sensors grants
// the motion sensors likewise.
export async function OpenPage(browser, url, { deviceID, viewport = phone, gamePad, configuration, record,
                                               wakeLock = false, sensors = false } = {}) {
    const context = await browser.createBrowserContext();
    const grants = [[wakeLock, "screen-wake-lock"], [sensors, "accelerometer"], [sensors, "gyroscope"]]
        .filter(([wanted]) => wanted).map(([, name]) => name);
    if (grants.length > 0 && engine === "chromium") {
        const cdp = await browser.target().createCDPSession();
        for (const name of grants) {
            await cdp.send("Browser.setPermission", { permission: { name }, setting: "granted",
                                                      origin: new URL(url).origin,
                                                      browserContextId: context.id });
        }
        // The grant lasts as long as the session that made it: it stays with the browser.
    }
    const page = await context.newPage();
    // Exceptions nothing caught, unhandled rejections included; a page must never have one.
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.setViewport(viewport);
    if (deviceID) {
        await page.evaluateOnNewDocument((id) => localStorage.setItem("joyvane.device", id), deviceID);
    }
    if (record) {
        await page.evaluateOnNewDocument(() => {
            window.sentSticks = [];
            window.sentMessages = [];
            const send = WebSocket.prototype.send;
            WebSocket.prototype.send = function (bytes) {
                window.pageSocket = this;
                window.sentMessages.push(Array.from(bytes));
                if (bytes instanceof Uint8Array && bytes[0] === 0x05) {
                    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
                    window.sentSticks.push([bytes[1], view.getInt16(2, true), view.getInt16(4, true)]);
                }
                return send.call(this, bytes);
            };
        });
    }
    if (gamePad) {
        await page.evaluateOnNewDocument((uuid, name) => {
            localStorage.setItem("joyvane.gamepad", uuid);
            localStorage.setItem("joyvane.configuration", name);
        }, gamePad, configuration ?? "");
    }
    const response = await page.goto(url);
    return { page, context, response, errors };
}

export async function OpenPad(browser, url, options) {
    const opened = await OpenPage(browser, url, options);
    await WaitReady(opened.page);
    return new Pad(opened.page, opened.context, opened.errors);
}

export async function PadState(page) {
    return page.$eval("#pad", (pad) => pad.dataset.state);
}

export async function WaitReady(page) {
    await page.waitForSelector('#pad[data-state="ready"]', { timeout: deadline });
}

// A page whose pad is drawn, and fingers on it: touches go through the DevTools protocol as a
// touch screen's (Chromium) or as WebDriver BiDi touch pointers (Firefox), so the page sees
// Pointer Events as on a phone.
export class Pad {
    constructor(page, context, errors) {
        this.page = page;
        this.context = context;
        this.errors = errors;
        this.fingers = new Map();
    }

    async Session() {
        this.cdp ??= await this.page.createCDPSession();
        return this.cdp;
    }

    // The server's layout of the gamepad shown (the chosen one, or the first) and the pad's box
    // on the screen.
    async Geometry() {
        return this.page.evaluate(async () => {
            const box = document.getElementById("pad").getBoundingClientRect();
            const k = localStorage.getItem("joyvane.secret");
            const gamePads = await (await fetch(`/api/gamepads?k=${k}`)).json();
            const uuid = localStorage.getItem("joyvane.gamepad") || gamePads[0].uuid;
            const layout = await (await fetch(`/api/gamepads/${uuid}?k=${k}`)).json();
            return { layout, box: { left: box.left, top: box.top, width: box.width, height: box.height } };
        });
    }

    // The screen point of a point of the layout.
    async At(x, y) {
        this.geometry ??= await this.Geometry();
        const { layout, box } = this.geometry;
        return { x: box.left + (x * box.width) / layout.width, y: box.top + (y * box.height) / layout.height };
    }

    async Centre(index) {
        this.geometry ??= await this.Geometry();
        const button = this.geometry.layout.buttons[index];
        return this.At(button.x + button.width / 2, button.y + button.height / 2);
    }

    async Touch(type) {
        const points = Array.from(this.fingers, ([id, point]) => ({ id, x: point.x, y: point.y }));
        await (await this.Session()).send("Input.dispatchTouchEvent", { type, touchPoints: points });
    }

    // One tick of WebDriver BiDi actions: { finger id: [actions] }, each finger a touch pointer.
    async Act(fingers) {
        await this.page.mainFrame().browsingContext.performActions(
            Object.entries(fingers).map(([id, actions]) => (
                { type: "pointer", id: `finger${id}`, parameters: { pointerType: "touch" }, actions })));
    }

    // Puts fingers down at once: { finger id: screen point }.
    async Down(fingers) {
        for (const [id, point] of Object.entries(fingers)) {
            this.fingers.set(Number(id), point);
        }
        if (engine === "firefox") {
            await this.Act(Object.fromEntries(Object.entries(fingers).map(([id, point]) =>
                [id, [{ type: "pointerMove", ...point }, { type: "pointerDown", button: 0 }]])));
            return;
        }
        await this.Touch("touchStart");
    }

    async Move(finger, point) {
        this.fingers.set(finger, point);
        if (engine === "firefox") {
            await this.Act({ [finger]: [{ type: "pointerMove", ...point }] });
            return;
        }
        await this.Touch("touchMove");
    }

    // Lifts one finger; the others stay. The protocol lifts the fingers that an end event
    // lists, or all of them when it lists none.
    async Up(finger) {
        const point = this.fingers.get(finger);
        this.fingers.delete(finger);
        if (engine === "firefox") {
            await this.Act({ [finger]: [{ type: "pointerUp", button: 0 }] });
            return;
        }
        await (await this.Session()).send("Input.dispatchTouchEvent",
                                          { type: "touchEnd", touchPoints: [{ id: finger, ...point }] });
    }

    // The system takes the touches away, as when a call comes in (the DevTools protocol only).
    async Cancel() {
        this.fingers.clear();
        await this.Touch("touchCancel");
    }

    // Closes the page and fails on any exception it did not catch.
    async Close() {
        await this.context.close();
        if (this.errors.length > 0) {
            throw new Error(`the page threw: ${this.errors.join("; ")}`);
        }
    }
}
