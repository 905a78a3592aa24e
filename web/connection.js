// The link to the server: the resources of the page's address, the WebSocket messages (one
// encoder for the page's, one decoder for the server's), the heartbeat, and reconnecting.

const Version = 1;
const HelloType = 0x01;
const ButtonType = 0x02;
const MotionType = 0x03;
const HeartbeatType = 0x04;
export const StickType = 0x05;
export const SensorsType = 0x06;
export const TouchType = 0x07;
const ReadyType = 0x81;
const StatusType = 0x82;
const VibrateType = 0x83;
const HeartbeatReplyType = 0x84;
const TakesType = 0x85;
const LightsType = 0x86;
// A stick's deflection at its rim, either way.
export const StickRange = 32767;

const HeartbeatInterval = 500;
// Nothing heard for this long (heartbeat replies included) means the link is dead.
const SilenceLimit = 2000;
// A WebSocket still opening is given longer: on a busy network a retry would only start over.
const OpenLimit = 10000;
const RetryDelays = [250, 500, 1000, 2000, 4000];
const MaxTextBytes = 255;

export const CloseCode = {
    Replaced: 4000,
    Disconnected: 4001,
    Blocked: 4002,
    LinkChanged: 4003,
};
// After these the page stays closed: reconnecting would only repeat them, or undo what the
// desktop's user did.
export const FinalCodes = new Set([
    CloseCode.Replaced,
    CloseCode.Disconnected,
    CloseCode.Blocked,
    CloseCode.LinkChanged,
]);

let secret = "";

// The desktop's secret, which every request about the desktop carries.
export function SetSecret(value) {
    secret = value;
}

export function ResourceUrl(path) {
    if (!secret) {
        return path;
    }
    return `${path}${path.includes("?") ? "&" : "?"}k=${encodeURIComponent(secret)}`;
}

export async function FetchJson(path) {
    const response = await fetch(ResourceUrl(path), { cache: "no-store" });
    if (!response.ok) {
        throw new Error(`${path}: ${response.status}`);
    }
    return response.json();
}

function SocketUrl() {
    const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
    return `${scheme}//${window.location.host}${ResourceUrl("/ws")}`;
}

// UTF-8 of text cut at a character boundary, so that it stays valid UTF-8.
function TextBytes(text) {
    const bytes = new TextEncoder().encode(text);
    if (bytes.length <= MaxTextBytes) {
        return bytes;
    }
    let end = MaxTextBytes;
    while (end > 0 && (bytes[end] & 0xc0) === 0x80) {
        --end;
    }
    return bytes.subarray(0, end);
}

// hello: { deviceID: 16 bytes, gamePad: 16 bytes (zeros: the first), configuration, name }.
export function EncodeHello(hello) {
    const configuration = TextBytes(hello.configuration);
    const name = TextBytes(hello.name);
    const bytes = new Uint8Array(36 + configuration.length + name.length);
    bytes[0] = HelloType;
    bytes[1] = Version;
    bytes.set(hello.deviceID, 2);
    bytes.set(hello.gamePad, 18);
    bytes[34] = configuration.length;
    bytes.set(configuration, 35);
    bytes[35 + configuration.length] = name.length;
    bytes.set(name, 36 + configuration.length);
    return bytes;
}

export function EncodeButton(index, pressed) {
    return Uint8Array.of(ButtonType, index, pressed ? 1 : 0);
}

export function EncodeMotion(dx, dy) {
    const bytes = new Uint8Array(5);
    const view = new DataView(bytes.buffer);
    bytes[0] = MotionType;
    view.setInt16(1, dx, true);
    view.setInt16(3, dy, true);
    return bytes;
}

// x and y from -StickRange to StickRange, right and down positive.
export function EncodeStick(index, x, y) {
    const bytes = new Uint8Array(6);
    const view = new DataView(bytes.buffer);
    bytes[0] = StickType;
    bytes[1] = index;
    view.setInt16(2, x, true);
    view.setInt16(4, y, true);
    return bytes;
}

// gyro: rotation rates about x, y, z in tenths of a degree per second; accel: accelerations
// along them in hundredths of m/s^2; the controller's axes, whole numbers within 16 bits.
export function EncodeSensors(gyro, accel) {
    const bytes = new Uint8Array(13);
    const view = new DataView(bytes.buffer);
    bytes[0] = SensorsType;
    [...gyro, ...accel].forEach((value, i) => view.setInt16(1 + 2 * i, value, true));
    return bytes;
}

// fingers: the touchpad's two places, each { down, x, y } with x and y from 0 to 65535.
export function EncodeTouch(fingers) {
    const bytes = new Uint8Array(10);
    const view = new DataView(bytes.buffer);
    bytes[0] = TouchType;
    fingers.forEach((finger, i) => {
        bytes[1] |= finger.down ? 1 << i : 0;
        view.setUint16(2 + 4 * i, finger.x, true);
        view.setUint16(4 + 4 * i, finger.y, true);
    });
    return bytes;
}

export function EncodeHeartbeat() {
    return Uint8Array.of(HeartbeatType);
}

// { type: "ready", session, gamePad, configuration }, { type: "status", waiting },
// { type: "vibrate", milliseconds }, { type: "heartbeat" }, { type: "takes", types } (the
// message types beyond the first four that the server takes), { type: "lights", red, green,
// blue, player } (0: no player number), or null for anything else: a type
// this page does not know is left alone, so a newer server's messages never break it.
export function DecodeServerMessage(buffer) {
    const bytes = new Uint8Array(buffer);
    switch (bytes[0]) {
    case ReadyType: {
        if (bytes.length < 23 || bytes[1] !== Version || bytes.length !== 23 + bytes[22]) {
            return null;
        }
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        return {
            type: "ready",
            session: view.getUint32(2, true),
            gamePad: bytes.slice(6, 22),
            configuration: new TextDecoder().decode(bytes.subarray(23)),
        };
    }
    case StatusType:
        return bytes.length === 2 ? { type: "status", waiting: bytes[1] === 1 } : null;
    case VibrateType:
        return bytes.length === 3
            ? { type: "vibrate", milliseconds: bytes[1] | (bytes[2] << 8) }
            : null;
    case HeartbeatReplyType:
        return bytes.length === 1 ? { type: "heartbeat" } : null;
    case TakesType:
        return bytes.length >= 2 && bytes.length === 2 + bytes[1]
            ? { type: "takes", types: Array.from(bytes.subarray(2)) }
            : null;
    case LightsType:
        return bytes.length === 5
            ? { type: "lights", red: bytes[1], green: bytes[2], blue: bytes[3], player: bytes[4] }
            : null;
    default:
        return null;
    }
}

// One session at a time over a WebSocket. It says hello, keeps the link alive, and opens a
// new one with a growing delay when the link ends, unless the server said not to.
export class Connection {
    constructor() {
        this.socket = null;
        this.hello = null;
        this.ready = false;
        // The message types beyond the first four that this link's server takes.
        this.takes = new Set();
        this.retries = 0;
        this.heartbeatTimer = 0;
        this.retryTimer = 0;
        this.lastHeard = 0;
        // ({ session, gamePad, configuration }) once the server has opened the session.
        this.onReady = () => {};
        // (waiting): whether the desktop still has to allow this device.
        this.onStatus = () => {};
        // (milliseconds): a game rumbles this player's controller; 0 stops.
        this.onVibrate = () => {};
        // ({ red, green, blue, player }): what a game set on this player's lights.
        this.onLights = () => {};
        // ({ code, reason, final, delay }) when a link ends; final means no retry follows.
        this.onClose = () => {};
    }

    // Opens a session with this hello, ending any current one.
    Open(hello) {
        this.hello = hello;
        this.retries = 0;
        this.Connect();
    }

    IsReady() {
        return this.ready;
    }

    // Whether the server takes messages of this type: an older one closes a page that sends
    // a type it does not know.
    Takes(type) {
        return this.ready && this.takes.has(type);
    }

    // Dropped when no session is open: the server releases everything when a link ends.
    Send(bytes) {
        if (this.ready && this.socket.readyState === WebSocket.OPEN) {
            this.socket.send(bytes);
        }
    }

    // For a message that the next one replaces: dropped while earlier ones still wait to leave,
    // so that a slow link carries the newest rather than a queue of old ones.
    SendNewest(bytes) {
        if (this.ready && this.socket.readyState === WebSocket.OPEN && this.socket.bufferedAmount === 0) {
            this.socket.send(bytes);
        }
    }

    Connect() {
        this.Drop();
        const socket = new WebSocket(SocketUrl());
        socket.binaryType = "arraybuffer";
        socket.onopen = () => {
            this.lastHeard = performance.now();
            socket.send(EncodeHello(this.hello));
        };
        socket.onmessage = (event) => this.Receive(event.data);
        socket.onclose = (event) => this.Closed(event.code, event.reason);
        this.socket = socket;
        this.lastHeard = performance.now();
        this.heartbeatTimer = setInterval(() => this.Beat(), HeartbeatInterval);
    }

    Receive(data) {
        this.lastHeard = performance.now();
        const message = data instanceof ArrayBuffer ? DecodeServerMessage(data) : null;
        if (message?.type === "ready") {
            this.ready = true;
            this.retries = 0;
            this.onReady(message);
        } else if (message?.type === "status") {
            this.onStatus(message.waiting);
        } else if (message?.type === "vibrate") {
            this.onVibrate(message.milliseconds);
        } else if (message?.type === "lights") {
            this.onLights(message);
        } else if (message?.type === "takes") {
            this.takes = new Set(message.types);
        }
    }

    // Also covers a connection attempt that never completes.
    Beat() {
        const limit = this.socket.readyState === WebSocket.CONNECTING ? OpenLimit : SilenceLimit;
        if (performance.now() - this.lastHeard > limit) {
            this.Closed(1006, "");
            return;
        }
        if (this.socket.readyState === WebSocket.OPEN) {
            this.socket.send(EncodeHeartbeat());
        }
    }

    Closed(code, reason) {
        this.Drop();
        const final = FinalCodes.has(code);
        const delay = final ? 0 : RetryDelays[Math.min(this.retries, RetryDelays.length - 1)];
        if (!final) {
            ++this.retries;
            this.retryTimer = setTimeout(() => this.Connect(), delay);
        }
        this.onClose({ code, reason, final, delay });
    }

    Drop() {
        clearInterval(this.heartbeatTimer);
        clearTimeout(this.retryTimer);
        this.ready = false;
        this.takes = new Set();
        if (this.socket) {
            const socket = this.socket;
            socket.onopen = socket.onmessage = socket.onclose = null;
            if (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN) {
                socket.close();
            }
            this.socket = null;
        }
    }
}

// UUID bytes in the order of their text form, and back.
export function UuidText(bytes) {
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
    return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)]
        .join("-")
        .toUpperCase();
}

export function UuidBytes(text) {
    const hex = (text || "").replace(/-/g, "");
    const bytes = new Uint8Array(16);
    if (/^[0-9a-fA-F]{32}$/.test(hex)) {
        for (let i = 0; i < 16; ++i) {
            bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
        }
    }
    return bytes;
}
