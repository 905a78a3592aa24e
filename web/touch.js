// Touch tracking with Pointer Events, every finger its own pointer. What the fingers hold is a
// map from pointer ID to a hold, so that a press, a slide, a lift and a cancel are one function
// each and the page can always say what it holds. A button is pressed while at least one
// finger is on it.

const MinMotion = -32768;
const MaxMotion = 32767;

export class TouchTracker {
    // pad: the Pad that maps points; sink: { Press(index), Release(index), Move(dx, dy),
    // Changed(held) } with held the buttons and trackpads under a finger.
    constructor(pad, sink) {
        this.pad = pad;
        this.sink = sink;
        // pointerId -> { button: index or -1, trackpad, x, y, restX, restY }
        this.holds = new Map();
    }

    Attach(element) {
        element.addEventListener("pointerdown", (event) => this.Down(event));
        element.addEventListener("pointermove", (event) => this.Move(event));
        for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
            element.addEventListener(type, (event) => this.Lift(event.pointerId));
        }
        // A long press would open the browser's menu and cancel the pointer.
        element.addEventListener("contextmenu", (event) => event.preventDefault());
    }

    // The buttons (trackpads included) that fingers are on.
    Held() {
        return new Set(Array.from(this.holds.values(), (hold) => hold.button).filter((b) => b >= 0));
    }

    // Not preventDefault: Firefox then drops the other fingers that landed in the same touch.
    // The pad's touch-action and user-select already keep the browser's gestures away.
    Down(event) {
        if (!this.pad.layout || this.holds.has(event.pointerId)) {
            return;
        }
        // Moves keep coming to this element when the finger leaves it.
        event.target.setPointerCapture?.(event.pointerId);
        const point = this.pad.ToLayout(event.clientX, event.clientY);
        const button = this.pad.ButtonAt(point);
        if (button?.trackpad) {
            this.holds.set(event.pointerId,
                           { button: button.index, trackpad: true, x: point.x, y: point.y,
                             restX: 0, restY: 0 });
            this.sink.Changed(this.Held());
            return;
        }
        this.holds.set(event.pointerId, { button: -1, trackpad: false });
        this.Hold(event.pointerId, button ? button.index : -1);
    }

    Move(event) {
        const hold = this.holds.get(event.pointerId);
        if (!hold) {
            return;
        }
        const point = this.pad.ToLayout(event.clientX, event.clientY);
        if (hold.trackpad) {
            this.Drag(hold, point);
            return;
        }
        // Sliding onto a trackpad lets go of the button without moving the pointer.
        const button = this.pad.ButtonAt(point);
        this.Hold(event.pointerId, button && !button.trackpad ? button.index : -1);
    }

    Lift(pointerId) {
        const hold = this.holds.get(pointerId);
        if (!hold) {
            return;
        }
        if (!hold.trackpad) {
            this.Hold(pointerId, -1);
        }
        this.holds.delete(pointerId);
        this.sink.Changed(this.Held());
    }

    // Forgets every finger without sending releases: for when the session has ended and the
    // server has already released what it held.
    Forget() {
        this.holds.clear();
        this.sink.Changed(this.Held());
    }

    // Moves a finger's hold onto button (-1: none), pressing and releasing as fingers arrive
    // on a button and the last one leaves it.
    Hold(pointerId, button) {
        const hold = this.holds.get(pointerId);
        const previous = hold.button;
        if (previous === button) {
            return;
        }
        hold.button = button;
        const held = this.Held();
        if (previous >= 0 && !held.has(previous)) {
            this.sink.Release(previous);
        }
        if (button >= 0 && this.FingersOn(button) === 1) {
            this.sink.Press(button);
        }
        this.sink.Changed(held);
    }

    FingersOn(button) {
        let count = 0;
        for (const hold of this.holds.values()) {
            count += hold.button === button ? 1 : 0;
        }
        return count;
    }

    // Relative motion in the layout's pixels; the fraction left over is kept for the next move.
    Drag(hold, point) {
        hold.restX += point.x - hold.x;
        hold.restY += point.y - hold.y;
        hold.x = point.x;
        hold.y = point.y;
        const dx = Math.max(MinMotion, Math.min(MaxMotion, Math.trunc(hold.restX)));
        const dy = Math.max(MinMotion, Math.min(MaxMotion, Math.trunc(hold.restY)));
        hold.restX -= dx;
        hold.restY -= dy;
        if (dx !== 0 || dy !== 0) {
            this.sink.Move(dx, dy);
        }
    }
}
