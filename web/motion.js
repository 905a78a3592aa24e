// The phone's motion: the browser's DeviceMotionEvent turned into a controller's frame and sent
// as Sensors, one message per reading, and the gyroscope's aim on the right stick or the
// pointer for games without motion support.

import { EncodeMotion, EncodeSensors } from "./connection.js";

const Int16Min = -32768;
const Int16Max = 32767;
// At most this often (100 a second), however fast a browser fires its events.
const MinInterval = 9;
// What a hand at rest or the sensor's noise turns at most, in degrees per second: aiming starts
// past it, from 0.
const AimDeadZone = 1.5;
// At sensitivity 1 the stick is at its rim at this rate, in degrees per second.
const StickFullRate = 180;
// At sensitivity 1 the pointer moves this many of the layout's pixels per degree turned.
const PointerPerDegree = 8;
// A gap between readings longer than this (the page was hidden) moves the pointer no further.
const LongestStep = 50;

function Wire(value, scale) {
    return Math.max(Int16Min, Math.min(Int16Max, Math.round(value * scale)));
}

// A vector of the device's frame (x to the right, y to the top, z out of the screen, as the
// phone stands upright) in the screen's (x to its right, y to its top, z out of it) for a
// screen turned by angle degrees, as screen.orientation.angle says.
function ScreenAxes([x, y, z], angle) {
    switch (angle) {
    case 90:
        return [-y, x, z];
    case 180:
        return [-x, -y, z];
    case 270:
        return [y, -x, z];
    default:
        return [x, y, z];
    }
}

// The screen's turn in whole quarters, from screen.orientation or, in older Safari,
// window.orientation (-90 for 270).
export function ScreenAngle(orientation = globalThis.screen?.orientation,
                            legacy = globalThis.orientation) {
    const angle = orientation?.angle ?? legacy ?? 0;
    return ((Math.round(angle / 90) * 90) % 360 + 360) % 360;
}

// A device vector in the controller's frame, the screen being the controller's face: x to the
// screen's right, y out of the screen, z toward the screen's bottom (the player, when the phone
// is held as a controller).
export function ControllerAxes(vector, angle) {
    const [x, y, z] = ScreenAxes(vector, angle);
    return [x, z, -y];
}

// The controller's { gyro: [x, y, z] in degrees per second, accel: [x, y, z] in m/s^2 } from a
// devicemotion event's readings, or null when it has none (a browser without the sensors fires
// one such event). Chromium gives the rates about the device's x, y and z as alpha, beta and
// gamma; a missing reading counts as 0.
export function ControllerReading(rotationRate, acceleration, angle) {
    const rates = [rotationRate?.alpha, rotationRate?.beta, rotationRate?.gamma];
    const forces = [acceleration?.x, acceleration?.y, acceleration?.z];
    if (![...rates, ...forces].some((value) => typeof value === "number")) {
        return null;
    }
    const known = (values) => values.map((value) => (typeof value === "number" ? value : 0));
    return { gyro: ControllerAxes(known(rates), angle), accel: ControllerAxes(known(forces), angle) };
}

// The Sensors message of a reading.
export function SensorsBytes(reading) {
    return EncodeSensors(reading.gyro.map((rate) => Wire(rate, 10)),
                         reading.accel.map((force) => Wire(force, 100)));
}

// How fast the player aims, in degrees per second: { yaw } to the left and { pitch } upward.
// Yaw is about the world's vertical, which gravity gives, so that it is the same turn whether
// the phone is held flat or upright; pitch is about the controller's x, which stays level.
export function AimRates(reading) {
    const [gx, gy, gz] = reading.accel;
    const length = Math.hypot(gx, gy, gz);
    const [rx, ry, rz] = reading.gyro;
    const yaw = length > 0 ? (rx * gx + ry * gy + rz * gz) / length : ry;
    return { yaw, pitch: rx };
}

function PastDeadZone(rate) {
    return Math.sign(rate) * Math.max(0, Math.abs(rate) - AimDeadZone);
}

// Reads the sensors while on and hands each reading to the page. element.dataset.motion says
// "off", "asking", "on", "refused", "unavailable" (no readings) or "insecure" (a plain page:
// browsers give sensors to secure pages only).
export class MotionReader {
    // onReading(reading, milliseconds since the last one), onRest() when readings stop.
    constructor(element, onReading, onRest) {
        this.element = element;
        this.onReading = onReading;
        this.onRest = onRest;
        this.on = false;
        this.last = null;
        // (state) whenever it changes.
        this.onState = () => {};
        this.listener = (event) => this.Read(event);
        this.Show("off");
        document.addEventListener("visibilitychange", () => {
            if (document.hidden) {
                this.Rest();
            }
        });
    }

    IsOn() {
        return this.on;
    }

    // Called from the tap itself: Safari asks the player only during one.
    async Start() {
        if (!window.isSecureContext) {
            this.Show("insecure");
            return;
        }
        if (typeof DeviceMotionEvent === "undefined") {
            this.Show("unavailable");
            return;
        }
        if (typeof DeviceMotionEvent.requestPermission === "function") {
            this.Show("asking");
            const answer = await DeviceMotionEvent.requestPermission().catch(() => "denied");
            if (answer !== "granted") {
                this.Show("refused");
                return;
            }
        }
        this.on = true;
        this.Show("on");
        window.addEventListener("devicemotion", this.listener);
    }

    Stop() {
        window.removeEventListener("devicemotion", this.listener);
        this.on = false;
        this.Show("off");
        this.Rest();
    }

    Read(event) {
        const reading = ControllerReading(event.rotationRate, event.accelerationIncludingGravity,
                                          ScreenAngle());
        if (!reading) {
            window.removeEventListener("devicemotion", this.listener);
            this.on = false;
            this.Show("unavailable");
            return;
        }
        const now = event.timeStamp;
        const step = this.last === null ? event.interval : now - this.last;
        if (this.last !== null && step < MinInterval) {
            return;
        }
        this.last = now;
        this.onReading(reading, Math.min(step, LongestStep));
    }

    // Readings stop (turned off, or the page hidden): the controller must not keep turning.
    Rest() {
        this.last = null;
        this.onRest();
    }

    Show(state) {
        this.element.dataset.motion = state;
        this.onState(state);
    }
}

// Sends the readings as Sensors, and once at rest when they stop: the gyroscope at 0 and the
// last gravity, so that a game sees the controller still, lying as it was.
export class SensorsSender {
    // sendNewest(bytes) sends unless older messages still wait; send(bytes) always sends.
    constructor(sendNewest, send) {
        this.sendNewest = sendNewest;
        this.send = send;
        this.accel = null;
    }

    Send(reading) {
        this.accel = reading.accel;
        this.sendNewest(SensorsBytes(reading));
    }

    Rest() {
        if (this.accel) {
            this.send(SensorsBytes({ gyro: [0, 0, 0], accel: this.accel }));
            this.accel = null;
        }
    }
}

// The gyroscope's aim, for games that take no motion: { target: "" (none), "stick" or
// "pointer", sensitivity }.
export class GyroAim {
    // stick(x, y) pushes the right stick (-1 to 1, right and down positive) and says whether it
    // could (no finger holds it); move(bytes) sends pointer motion.
    constructor(stick, move) {
        this.stick = stick;
        this.move = move;
        this.choice = { target: "", sensitivity: 1 };
        this.restX = 0;
        this.restY = 0;
        this.pushed = false;
    }

    Choose(choice) {
        this.Rest();
        this.choice = choice;
    }

    Aim(reading, milliseconds) {
        const { yaw, pitch } = AimRates(reading);
        const x = -PastDeadZone(yaw) * this.choice.sensitivity;
        const y = -PastDeadZone(pitch) * this.choice.sensitivity;
        if (this.choice.target === "stick") {
            const clamp = (value) => Math.max(-1, Math.min(1, value / StickFullRate));
            this.pushed = this.stick(clamp(x), clamp(y));
        } else if (this.choice.target === "pointer") {
            const scale = (PointerPerDegree * milliseconds) / 1000;
            this.restX += x * scale;
            this.restY += y * scale;
            const dx = Math.trunc(this.restX);
            const dy = Math.trunc(this.restY);
            this.restX -= dx;
            this.restY -= dy;
            if (dx !== 0 || dy !== 0) {
                this.move(EncodeMotion(dx, dy));
            }
        }
    }

    // Centres a stick the gyroscope pushed.
    Rest() {
        if (this.pushed) {
            this.stick(0, 0);
            this.pushed = false;
        }
        this.restX = 0;
        this.restY = 0;
    }
}
