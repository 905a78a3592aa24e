// The web gamepad page in WebKitGTK, Safari's engine, driven over the W3C WebDriver protocol
// against the real joyvane-server: it loads at a phone's size as an insecure page, gets ready,
// a tap (WebKitWebDriver has a mouse pointer only) reaches the desktop, and the menu's lists
// are readable; the secure page loads over https from the desktop's NAME.local and plays.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { StartServer, WaitFor, XEvents, host, secureHost, webPort } from "./support.mjs";
import { WebKit } from "./webdriver.mjs";

// Button A of the built-in gamepad, which sends "z".
const A = 8;

// The contrast ratio of two relative luminances (0 to 1), as readability guidelines count it.
function Contrast(a, b) {
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

function Luminance(r, g, b) {
    const linear = (c) => {
        const s = c / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The contrast between the darkest and the lightest tenth of a picture's pixels: its text
// against its field.
function PictureContrast({ pixels }) {
    const values = [];
    for (let i = 0; i < pixels.length; i += 4) {
        values.push(Luminance(pixels[i], pixels[i + 1], pixels[i + 2]));
    }
    values.sort((a, b) => a - b);
    const tenth = Math.max(1, Math.floor(values.length / 10));
    const mean = (part) => part.reduce((sum, value) => sum + value, 0) / part.length;
    return Contrast(mean(values.slice(0, tenth)), mean(values.slice(-tenth)));
}

describe("the web gamepad page in WebKit", () => {
    let server;
    let events;
    let webKit;

    before(async () => {
        server = await StartServer({ Racing: "" });
        events = await XEvents.Start();
        webKit = await WebKit.Start({ certificate: server.certificate });
    });

    after(async () => {
        await webKit?.Stop();
        await events?.Stop();
        await server?.Stop();
    });

    // Opens the page at url, waits until it is ready, and says where it is.
    async function OpenReady(url) {
        await webKit.Open(url);
        await WaitFor(() => webKit.Run(() => document.getElementById("pad").dataset.state === "ready"),
                      "the page to be ready");
        return webKit.Run(() => ({ protocol: location.protocol, host: location.host,
                                   secure: window.isSecureContext }));
    }

    // Taps button A, which the desktop sees as "z" pressed and released.
    async function TapA() {
        const centre = await webKit.Run(async (index) => {
            const k = localStorage.getItem("joyvane.secret");
            const gamePads = await (await fetch(`/api/gamepads?k=${k}`)).json();
            const layout = await (await fetch(`/api/gamepads/${gamePads[0].uuid}?k=${k}`)).json();
            const box = document.getElementById("pad").getBoundingClientRect();
            const button = layout.buttons[index];
            return { x: box.left + ((button.x + button.width / 2) * box.width) / layout.width,
                     y: box.top + ((button.y + button.height / 2) * box.height) / layout.height };
        }, A);
        const mark = events.Mark();
        await webKit.Click(centre.x, centre.y);
        await events.Next(mark, "key-press", "z");
        await events.Next(mark, "key-release", "z");
        assert.deepEqual(events.Since(mark), ["key-press z", "key-release z"]);
    }

    test("loads at a phone's size on plain HTTP, gets ready, and a tap reaches the desktop", async () => {
        assert.deepEqual(await webKit.SetViewport(844, 390), [844, 390]);
        assert.deepEqual(await OpenReady(server.url()),
                         { protocol: "http:", host: `${host}:${webPort}`, secure: false });
        await TapA();
    });

    test("the menu's lists are readable: light text on a dark field", async () => {
        await webKit.Run(() => document.getElementById("buttonMenu").click());
        await WaitFor(() => webKit.Run(() => document.getElementById("selectConfiguration").options.length > 1),
                      "the menu's lists");
        for (const list of ["#selectGamePad", "#selectConfiguration"]) {
            // The opened menu may reach the screen a few frames later; light text on a light
            // field never gets there.
            let contrast = 0;
            await WaitFor(async () => {
                contrast = PictureContrast(await webKit.Screenshot(list));
                return contrast >= 4.5;
            }, `${list} to be painted`, 5000).catch(() => {});
            assert.ok(contrast >= 4.5, `${list}: contrast ${contrast.toFixed(2)}`);
        }
    });

    test("the secure page loads over https from NAME.local as a secure context, and a tap reaches the desktop",
         async () => {
        assert.deepEqual(await OpenReady(server.secureUrl()),
                         { protocol: "https:", host: `${secureHost}:${webPort}`, secure: true });
        await TapA();
    });
});
