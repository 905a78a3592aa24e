// What a secure page (https) unlocks, and the way there from the plain one: the screen kept on
// while playing, and the menu's offer of the same page over https on the same port.

// The screen stays on while the page plays, where the browser offers the Screen Wake Lock
// (secure pages only). The browser lets go of it when the page is hidden, and so does the page;
// it is taken again when the page shows while still playing. element.dataset.wakeLock says
// "held", "released", "refused" or "unavailable".
export class ScreenKeeper {
    constructor(element) {
        this.element = element;
        this.playing = false;
        this.lock = null;
        this.asking = false;
        this.Show(navigator.wakeLock ? "released" : "unavailable");
        document.addEventListener("visibilitychange", () => {
            if (document.visibilityState === "visible") {
                this.Take();
            } else {
                this.LetGo();
            }
        });
    }

    Play(playing) {
        this.playing = playing;
        if (playing) {
            this.Take();
        } else {
            this.LetGo();
        }
    }

    async Take() {
        if (!navigator.wakeLock || !this.playing || this.lock || this.asking ||
            document.visibilityState !== "visible") {
            return;
        }
        this.asking = true;
        try {
            const lock = await navigator.wakeLock.request("screen");
            lock.addEventListener("release", () => {
                if (this.lock === lock) {
                    this.lock = null;
                }
                this.Show("released");
            });
            this.lock = lock;
            this.Show("held");
            // Stopped playing or hidden while the browser was asked.
            if (!this.playing || document.visibilityState !== "visible") {
                this.LetGo();
            }
        } catch {
            // Refused: low battery, a policy, or a page the browser does not think visible.
            this.Show("refused");
        } finally {
            this.asking = false;
        }
    }

    LetGo() {
        const lock = this.lock;
        this.lock = null;
        lock?.release().catch(() => {});
    }

    Show(state) {
        this.element.dataset.wakeLock = state;
    }
}

// The menu's lines: on the plain page, the secure page's address with the secret; on the secure
// page, the desktop's authority to install so that the phone stops warning.
export function ShowSecureChoices(secret) {
    const secure = window.location.protocol === "https:";
    const offer = document.getElementById("textSecure");
    offer.hidden = secure || window.isSecureContext;
    if (!offer.hidden) {
        const address = new URL(window.location.href);
        address.protocol = "https:";
        address.search = secret ? `?k=${encodeURIComponent(secret)}` : "";
        document.getElementById("linkSecure").href = address.href;
    }
    document.getElementById("textAuthority").hidden = !secure;
}
