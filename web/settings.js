// What the page remembers in localStorage: its device ID and the player's choices. Storage may
// be missing or refuse writes (private browsing); the page then plays with fresh values.

const prefix = "joyvane.";

function Read(name) {
    try {
        return window.localStorage.getItem(prefix + name);
    } catch {
        return null;
    }
}

function Write(name, value) {
    try {
        window.localStorage.setItem(prefix + name, value);
    } catch {
        // Kept for this visit only.
    }
}

// The desktop's secret. One in the page's address is kept and taken out of the address bar and
// the history; without one, the secret this browser was given last, so that a reload or a
// bookmark of the bare address still plays. Storage is this address's own: a page of another
// port cannot read it.
export function TakeSecret() {
    const address = new URL(window.location.href);
    const given = address.searchParams.get("k");
    if (given === null) {
        return Read("secret") ?? "";
    }
    Write("secret", given);
    address.searchParams.delete("k");
    window.history.replaceState(window.history.state, "", address.pathname + address.search + address.hash);
    return given;
}

// 16 random bytes made once. crypto.getRandomValues works outside secure contexts too.
export function DeviceID() {
    const stored = Read("device");
    if (stored && /^[0-9a-f]{32}$/.test(stored)) {
        return Uint8Array.from(stored.match(/../g), (pair) => parseInt(pair, 16));
    }
    const bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    Write("device", Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join(""));
    return bytes;
}

// A short name for this device from its user agent, such as "Pixel 7" or "Firefox on Linux".
export function DefaultName(userAgent = navigator.userAgent, touchPoints = navigator.maxTouchPoints) {
    if (/iPhone/.test(userAgent)) {
        return "iPhone";
    }
    // iPads ask for desktop pages and say Macintosh.
    if (/iPad/.test(userAgent) || (/Macintosh/.test(userAgent) && touchPoints > 1)) {
        return "iPad";
    }
    if (/Android/.test(userAgent)) {
        // The model follows the Android version, unless the browser hides it ("K") or puts
        // other words there.
        const model = /Android[^;)]*;\s*([^;)]+)/.exec(userAgent)?.[1]
            .replace(/\s*Build\/.*$/, "").trim();
        if (model && !/^(K|wv|Mobile|Tablet|rv:.*)$/.test(model)) {
            return model;
        }
        return /Mobile/.test(userAgent) ? "Android phone" : "Android tablet";
    }
    const browsers = [[/Firefox\//, "Firefox"], [/Edg\//, "Edge"], [/Chrom(e|ium)\//, "Chrome"],
                      [/Safari\//, "Safari"]];
    const systems = [[/Windows/, "Windows"], [/CrOS/, "ChromeOS"], [/Mac OS X|Macintosh/, "Mac"],
                     [/Linux|X11/, "Linux"]];
    const browser = browsers.find(([pattern]) => pattern.test(userAgent));
    const system = systems.find(([pattern]) => pattern.test(userAgent));
    if (browser && system) {
        return `${browser[1]} on ${system[1]}`;
    }
    return browser?.[1] ?? system?.[1] ?? "Browser";
}

// { gamePad: UUID text or "" for the first, configuration: name or "" for the default, name }.
export function Choices() {
    return {
        gamePad: Read("gamepad") ?? "",
        configuration: Read("configuration") ?? "",
        name: Read("name") || DefaultName(),
    };
}

export function SaveChoices(choices) {
    Write("gamepad", choices.gamePad);
    Write("configuration", choices.configuration);
    Write("name", choices.name);
}

// What the gyroscope also moves: { target: "" (nothing), "stick" or "pointer", sensitivity:
// 0.25 to 4 }.
export function AimChoice() {
    const target = Read("aim");
    const sensitivity = Number(Read("sensitivity"));
    return {
        target: target === "stick" || target === "pointer" ? target : "",
        sensitivity: sensitivity >= 0.25 && sensitivity <= 4 ? sensitivity : 1,
    };
}

export function SaveAimChoice(choice) {
    Write("aim", choice.target);
    Write("sensitivity", String(choice.sensitivity));
}
