// Touch tracking with Pointer Events, every finger its own pointer. What the fingers hold is a
// map from pointer ID to a hold, so that a press, a slide, a lift and a cancel are one function
// each and the page can always say what it holds. A button is pressed while at least one
// finger is on it. A finger that lands on a stick, or on the touchpad, holds it until it lifts,
// wherever it goes.

const MinMotion = -32768;
const MaxMotion = 32767;
// Within this part of the radius a stick stays centred, so that a resting thumb does not drift.
const DeadZone = 0.08;
// The touchpad's fingers at most, and its far edge on the wire.
const TouchpadFingers = 2;
const TouchpadRange = 65535;

export class TouchTracker {
    // pad: the Pad that maps points; sink: { Press(index), Release(index), Move(dx, dy),
    // Changed(held), TakesSticks(), Stick(index, x, y, knob), TakesTouch(), Touch(fingers) }
    // with held the buttons and trackpads under a finger; without TakesSticks() a stick's zones
    // are plain buttons. Stick gives the deflection (-1 to 1 each way, right and down positive,
    // 0, 0 centred) and where the knob is drawn ({ x, y } in parts of the radius, null when let
    // go). Touch gives the touchpad's places, each { down, x, y } (0 to 65535 across the area);
    // without TakesTouch() the touchpad area is the picture under it.
    constructor(pad, sink) {
        this.pad = pad;
        this.sink = sink;
        // pointerId -> { button: index or -1, trackpad, x, y, restX, restY, stick, place }
        this.holds = new Map();
        this.fingers = Array.from({ length: TouchpadFingers }, () => ({ down: false, x: 0, y: 0 }));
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
        const stick = this.sink.TakesSticks() ? this.pad.StickAt(point) : null;
        if (stick) {
            // A second finger on a held stick does nothing.
            const free = !this.StickHeld(stick.index);
            const hold = { button: -1, trackpad: false, stick: free ? stick : null };
            this.holds.set(event.pointerId, hold);
            if (hold.stick) {
                this.Push(hold, point);
            }
            return;
        }
        const area = this.sink.TakesTouch() ? this.pad.TouchpadAt(point) : null;
        if (area) {
            // A third finger does nothing.
            const place = this.fingers.findIndex((finger) => !finger.down);
            this.holds.set(event.pointerId, { button: -1, trackpad: false, place });
            if (place >= 0) {
                this.Touch(place, true, point);
            }
            return;
        }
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
        if (hold.stick) {
            this.Push(hold, point);
            return;
        }
        if (hold.place !== undefined) {
            if (hold.place >= 0) {
                this.Touch(hold.place, true, point);
            }
            return;
        }
        if (hold.button < 0 && this.sink.TakesSticks() && this.pad.StickAt(point)) {
            // Sliding onto a stick neither takes it nor presses its zones.
            return;
        }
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
        if (hold.stick) {
            this.sink.Stick(hold.stick.index, 0, 0, null);
        } else if (hold.place >= 0) {
            this.Touch(hold.place, false, null);
        } else if (!hold.trackpad && hold.place === undefined) {
            this.Hold(pointerId, -1);
        }
        this.holds.delete(pointerId);
        this.sink.Changed(this.Held());
    }

    // Forgets every finger without sending releases: for when the session has ended and the
    // server has already released what it held.
    Forget() {
        for (const hold of this.holds.values()) {
            if (hold.stick) {
                this.sink.Stick(hold.stick.index, 0, 0, null);
            }
        }
        this.holds.clear();
        for (const finger of this.fingers) {
            finger.down = false;
        }
        this.sink.Changed(this.Held());
    }

    // A touchpad finger comes or moves to point (kept within the area), or goes (down false,
    // keeping its last place).
    Touch(place, down, point) {
        const finger = this.fingers[place];
        finger.down = down;
        if (point) {
            const area = this.pad.layout.touchpad;
            const part = (value, start, length) =>
                Math.round(Math.max(0, Math.min(1, (value - start) / length)) * TouchpadRange);
            finger.x = part(point.x, area.x, area.width);
            finger.y = part(point.y, area.y, area.height);
        }
        this.sink.Touch(this.fingers);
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

    StickHeld(index) {
        return Array.from(this.holds.values()).some((hold) => hold.stick?.index === index);
    }

    // The stick follows the finger up to its rim, in any direction.
    Push(hold, point) {
        const { stick } = hold;
        let x = (point.x - stick.x) / stick.radius;
        let y = (point.y - stick.y) / stick.radius;
        const length = Math.hypot(x, y);
        if (length > 1) {
            x /= length;
            y /= length;
        }
        // Past the dead zone the deflection starts from 0, so that it has no jump.
        const reach = Math.min(length, 1);
        const scale = reach <= DeadZone ? 0 : (reach - DeadZone) / (1 - DeadZone) / reach;
        this.sink.Stick(stick.index, x * scale, y * scale, { x, y });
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
