// Puts the bar of page buttons (Full screen, Menu) where it covers no button of the pad: along
// the top edge of the safe area from the right, else along the bottom edge. On a small phone the
// corners hold shoulder buttons, and a finger meant for R must never reach Full screen.

const Margin = 6;
// Room kept between the bar and a button, for a finger that lands a little off.
const Clearance = 6;
const Step = 4;

function Overlaps(a, b) {
    return a.left < b.right + Clearance && b.left < a.right + Clearance &&
        a.top < b.bottom + Clearance && b.top < a.bottom + Clearance;
}

// The first box of the given size inside area (the safe area) that keeps clear of every
// obstacle, or null.
export function FreeSpot(width, height, area, obstacles) {
    const lowest = area.left + Margin;
    const highest = area.right - Margin - width;
    for (const top of [area.top + Margin, area.bottom - Margin - height]) {
        for (let left = highest; left > lowest - Step; left -= Step) {
            const box = { left: Math.max(left, lowest), top };
            box.right = box.left + width;
            box.bottom = top + height;
            if (!obstacles.some((obstacle) => Overlaps(box, obstacle))) {
                return box;
            }
        }
    }
    return null;
}

export class Bar {
    constructor(element, status) {
        this.element = element;
        this.status = status;
    }

    // area: the safe area's box; buttons: the pad's buttons' boxes, in the page's CSS pixels.
    Place(area, buttons) {
        const { width, height } = this.element.getBoundingClientRect();
        // Nowhere free: the top right corner, where it was before the pad was drawn.
        const box = FreeSpot(width, height, area, buttons) ??
            { left: area.right - Margin - width, top: area.top + Margin };
        this.element.style.left = `${box.left}px`;
        this.element.style.top = `${box.top}px`;
        this.element.style.right = "auto";
        // The status line goes under the bar when the bar is at the top.
        const atTop = box.top < area.top + Margin + 1;
        this.status.style.top = `${atTop ? box.top + height + Margin : area.top + Margin}px`;
    }
}
