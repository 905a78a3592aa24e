// Sends the sticks' deflections: each stick at most once per frame, and only when it changed,
// however often the finger moves. The last value always goes, so that a let-go stick is centred
// on the desktop.

import { EncodeStick, StickRange } from "./connection.js";

function Wire(value) {
    return Math.max(-StickRange, Math.min(StickRange, Math.round(value * StickRange)));
}

export class StickSender {
    // send(bytes): the link's Send.
    constructor(send) {
        this.send = send;
        // Stick index -> { x, y } waiting for the next frame, and what went last.
        this.pending = new Map();
        this.sent = new Map();
        this.frame = 0;
        // A hidden page gets no frames: what waits goes at once.
        document.addEventListener("visibilitychange", () => {
            if (document.hidden) {
                this.Flush();
            }
        });
    }

    // x, y from -1 to 1, right and down positive.
    Set(index, x, y) {
        this.pending.set(index, { x: Wire(x), y: Wire(y) });
        if (this.frame === 0) {
            this.frame = requestAnimationFrame(() => this.Flush());
        }
    }

    Flush() {
        cancelAnimationFrame(this.frame);
        this.frame = 0;
        for (const [index, value] of this.pending) {
            const last = this.sent.get(index) ?? { x: 0, y: 0 };
            if (value.x !== last.x || value.y !== last.y) {
                this.send(EncodeStick(index, value.x, value.y));
                this.sent.set(index, value);
            }
        }
        this.pending.clear();
    }

    // Drops what waits: the session ended, and the server centred every stick.
    Forget() {
        cancelAnimationFrame(this.frame);
        this.frame = 0;
        this.pending.clear();
        this.sent.clear();
    }
}
