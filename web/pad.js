// Draws the gamepad in the canvas "pad": the layout's picture scaled to the largest box that
// fits the screen with its aspect ratio kept, the pressed buttons and the pushed sticks on top.
// It also maps points of the screen onto the layout and finds the button or stick under them.

import { ResourceUrl } from "./connection.js";

const OutlineWidth = 3;
// A pushed stick's knob, in parts of the stick's radius: its size, and how far its centre goes
// at the rim.
const KnobSize = 0.5;
const KnobTravel = 0.7;
// How long a refit keeps watching the screen after a rotation: some phones report the new size
// late, or in steps.
const SettleTime = 1000;

function LoadImage(path) {
    const image = new Image();
    image.src = ResourceUrl(path);
    return image.decode().then(() => image);
}

export class Pad {
    constructor(canvas) {
        this.canvas = canvas;
        this.context = canvas.getContext("2d");
        this.layout = null;
        this.picture = null;
        this.buttonImages = new Map();
        this.pressed = new Set();
        // Stick index -> where its knob is pushed ({ x, y }, parts of the radius), while held.
        this.pushed = new Map();
        // Layout areas to draw again on the next frame, and that frame's request (0: none).
        this.dirty = [];
        this.frame = 0;
        // Called after each fit, with the pad's new box on the screen.
        this.onFit = () => {};
        window.addEventListener("resize", () => this.Fit());
        window.addEventListener("orientationchange", () => this.FitWhileSettling());
        screen.orientation?.addEventListener?.("change", () => this.FitWhileSettling());
        window.visualViewport?.addEventListener("resize", () => this.FitWhileSettling());
    }

    // Fits again on each frame until the area has kept its size for a while.
    FitWhileSettling() {
        const end = performance.now() + SettleTime;
        let size = "";
        const check = () => {
            const area = this.canvas.parentElement.getBoundingClientRect();
            if (`${area.width}x${area.height}` !== size) {
                size = `${area.width}x${area.height}`;
                this.Fit();
            }
            if (performance.now() < end) {
                requestAnimationFrame(check);
            }
        };
        check();
    }

    // layout: the server's description of a gamepad; resolves once its pictures are drawn.
    async Show(layout) {
        const buttons = layout.buttons.filter((button) => button.image);
        const [picture, ...images] = await Promise.all(
            [LoadImage(layout.image), ...buttons.map((button) => LoadImage(button.image))]);
        this.layout = layout;
        this.picture = picture;
        this.buttonImages = new Map(buttons.map((button, i) => [button.index, images[i]]));
        this.pressed = new Set();
        this.pushed = new Map();
        this.Fit();
    }

    Fit() {
        if (!this.layout) {
            return;
        }
        const area = this.canvas.parentElement.getBoundingClientRect();
        const scale = Math.min(area.width / this.layout.width, area.height / this.layout.height);
        const width = Math.floor(this.layout.width * scale);
        const height = Math.floor(this.layout.height * scale);
        const density = window.devicePixelRatio || 1;
        this.canvas.style.width = `${width}px`;
        this.canvas.style.height = `${height}px`;
        this.canvas.width = Math.round(width * density);
        this.canvas.height = Math.round(height * density);
        this.Draw();
        this.onFit();
    }

    // Every button's zone on the screen, in the page's CSS pixels.
    ButtonBoxes() {
        const box = this.canvas.getBoundingClientRect();
        const scaleX = box.width / this.layout.width;
        const scaleY = box.height / this.layout.height;
        return this.layout.buttons.map((button) => ({
            left: box.left + button.x * scaleX,
            top: box.top + button.y * scaleY,
            right: box.left + (button.x + button.width) * scaleX,
            bottom: box.top + (button.y + button.height) * scaleY,
        }));
    }

    // Buttons with a picture of their own show it while pressed; the others light up. Only the
    // buttons that changed are drawn again, on the next frame: a press must not wait for
    // drawing, and a whole canvas at a phone's pixel density is costly to draw.
    SetPressed(buttons) {
        const next = new Set(buttons);
        for (const index of new Set([...this.pressed, ...next])) {
            if (this.pressed.has(index) !== next.has(index)) {
                this.dirty.push(this.Area(index));
            }
        }
        this.pressed = next;
        if (this.dirty.length > 0 && this.frame === 0) {
            this.frame = requestAnimationFrame(() => this.DrawDirty());
        }
    }

    // Draws the stick's knob where it is pushed (offset: { x, y } in parts of the radius), or
    // as the picture shows it (null), on the next frame.
    SetStick(index, offset) {
        const stick = this.layout?.sticks?.[index];
        if (!stick) {
            return;
        }
        if (offset) {
            this.pushed.set(index, offset);
        } else {
            this.pushed.delete(index);
        }
        const reach = stick.radius * (KnobTravel + KnobSize) + OutlineWidth + 1;
        this.dirty.push(
            { x: stick.x - reach, y: stick.y - reach, width: 2 * reach, height: 2 * reach });
        if (this.frame === 0) {
            this.frame = requestAnimationFrame(() => this.DrawDirty());
        }
    }

    Draw() {
        this.dirty = [];
        if (this.layout) {
            this.Scale();
            this.DrawScene();
        }
    }

    DrawDirty() {
        this.frame = 0;
        const { context, dirty } = this;
        this.dirty = [];
        if (!this.layout) {
            return;
        }
        // The clip takes whole canvas pixels: clearing under a smoothed edge would leave the
        // edge fainter than before.
        const scaleX = this.canvas.width / this.layout.width;
        const scaleY = this.canvas.height / this.layout.height;
        for (const area of dirty) {
            const left = Math.floor(area.x * scaleX);
            const top = Math.floor(area.y * scaleY);
            context.save();
            context.setTransform(1, 0, 0, 1, 0, 0);
            context.beginPath();
            context.rect(left, top, Math.ceil((area.x + area.width) * scaleX) - left,
                         Math.ceil((area.y + area.height) * scaleY) - top);
            context.clip();
            this.Scale();
            this.DrawScene();
            context.restore();
        }
    }

    // Drawing in the layout's coordinates.
    Scale() {
        this.context.setTransform(this.canvas.width / this.layout.width, 0, 0,
                                  this.canvas.height / this.layout.height, 0, 0);
    }

    // The picture and every pressed button.
    DrawScene() {
        const { context, layout } = this;
        context.clearRect(0, 0, layout.width, layout.height);
        context.drawImage(this.picture, 0, 0, layout.width, layout.height);
        for (const index of this.pressed) {
            const button = layout.buttons.find((candidate) => candidate.index === index);
            const image = this.buttonImages.get(index);
            if (image) {
                context.drawImage(image, button.imageX, button.imageY);
                continue;
            }
            context.fillStyle = "rgba(255, 255, 255, 0.45)";
            context.strokeStyle = "rgba(40, 140, 255, 0.9)";
            context.lineWidth = OutlineWidth;
            context.beginPath();
            if (context.roundRect) {
                context.roundRect(button.x, button.y, button.width, button.height, 8);
            } else {
                context.rect(button.x, button.y, button.width, button.height);
            }
            context.fill();
            context.stroke();
        }
        for (const [index, offset] of this.pushed) {
            this.DrawStick(layout.sticks[index], offset);
        }
    }

    // A held stick: its well covers the knob of the picture, and the knob is drawn where the
    // thumb pushes it.
    DrawStick(stick, offset) {
        const { context } = this;
        context.beginPath();
        context.arc(stick.x, stick.y, stick.radius, 0, 2 * Math.PI);
        context.fillStyle = "rgb(40, 44, 54)";
        context.fill();
        context.lineWidth = 1.5;
        context.strokeStyle = "rgba(255, 255, 255, 0.25)";
        context.stroke();
        const x = stick.x + offset.x * stick.radius * KnobTravel;
        const y = stick.y + offset.y * stick.radius * KnobTravel;
        context.beginPath();
        context.arc(x, y, stick.radius * KnobSize, 0, 2 * Math.PI);
        context.fillStyle = "rgba(255, 255, 255, 0.45)";
        context.strokeStyle = "rgba(40, 140, 255, 0.9)";
        context.lineWidth = OutlineWidth;
        context.fill();
        context.stroke();
    }

    // What a button's pressed look covers in the layout: its picture, or its zone with the
    // outline, with a layout pixel more for smoothed edges.
    Area(index) {
        const button = this.layout.buttons.find((candidate) => candidate.index === index);
        const image = this.buttonImages.get(index);
        const box = image ?
            { x: button.imageX, y: button.imageY, width: image.width, height: image.height } :
            { x: button.x - OutlineWidth / 2, y: button.y - OutlineWidth / 2,
              width: button.width + OutlineWidth, height: button.height + OutlineWidth };
        return { x: box.x - 1, y: box.y - 1, width: box.width + 2, height: box.height + 2 };
    }

    // The layout's coordinates of a point given in the page's CSS pixels.
    ToLayout(clientX, clientY) {
        const box = this.canvas.getBoundingClientRect();
        return {
            x: ((clientX - box.left) * this.layout.width) / box.width,
            y: ((clientY - box.top) * this.layout.height) / box.height,
        };
    }

    // The stick whose circle holds the point, edges included, or null.
    StickAt(point) {
        return this.layout?.sticks?.find((stick) =>
            Math.hypot(point.x - stick.x, point.y - stick.y) <= stick.radius) ?? null;
    }

    // The layout's touchpad area ({ x, y, width, height }) when it holds the point, or null.
    TouchpadAt(point) {
        const area = this.layout?.touchpad;
        return area && point.x >= area.x && point.x <= area.x + area.width && point.y >= area.y &&
            point.y <= area.y + area.height ? area : null;
    }

    // The first button whose zone holds the point, edges included, or null.
    ButtonAt(point) {
        if (!this.layout) {
            return null;
        }
        return this.layout.buttons.find((button) =>
            point.x >= button.x && point.x <= button.x + button.width &&
            point.y >= button.y && point.y <= button.y + button.height) ?? null;
    }
}
