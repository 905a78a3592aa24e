// The web gamepad page in a real browser against the real joyvane-server: opening, the menu,
// the session's life (replaced, reconnecting) and the secret.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { describe, test } from "node:test";
import {
    OpenPad, OpenPage, PadState, Request, ShareDesktop, StartServer, Upgrade, WaitFor, WaitReady, host,
    phone, webPort,
} from "./support.mjs";

describe("the web gamepad page", () => {
    const desktop = ShareDesktop({ configurations: { Racing: "" }, events: false });

    // Opens the menu and reads what it shows once its lists are there.
    async function ReadMenu(page) {
        await page.click("#buttonMenu");
        await WaitFor(() => page.$eval("#selectConfiguration", (select) => select.options.length > 1),
                      "the menu's lists");
        return page.evaluate(() => ({
            gamePad: document.getElementById("selectGamePad").selectedOptions[0].text,
            configuration: document.getElementById("selectConfiguration").selectedOptions[0].text,
            name: document.getElementById("inputName").value,
        }));
    }

    test("opens the first gamepad at once, as large as the screen allows, on plain HTTP", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const secure = await pad.page.evaluate(() => window.isSecureContext);
        assert.equal(secure, false);
        assert.deepEqual(await ReadMenu(pad.page),
                         { gamePad: "Default Gamepad", configuration: "<Default configuration>",
                           name: "Chrome on Linux" });
        await pad.page.click("#buttonMenuCancel");
        // 480 x 320 scaled to the largest box that fits, centred; the hint to turn the phone
        // only while it is upright.
        const cases = [
            [phone, [(phone.width - 585) / 2, 0, 585, 390], false],
            [{ ...phone, width: 390, height: 844, isLandscape: false }, [0, (844 - 260) / 2, 390, 260], true],
            [{ ...phone, width: 1000, height: 800 }, [0, (800 - 2000 / 3) / 2, 1000, 2000 / 3], false],
        ];
        for (const [viewport, box, hint] of cases) {
            await pad.page.setViewport(viewport);
            const seen = await WaitFor(() => pad.page.evaluate((expected) => {
                const rect = document.getElementById("pad").getBoundingClientRect();
                const shown = [rect.left, rect.top, rect.width, rect.height];
                // The pad's size is whole CSS pixels.
                return shown.every((value, i) => Math.abs(value - expected[i]) <= 1) && {
                    hint: getComputedStyle(document.getElementById("textRotate")).display !== "none",
                    state: document.getElementById("pad").dataset.state,
                };
            }, box), `the pad at ${box} in ${viewport.width} x ${viewport.height}`);
            assert.deepEqual(seen, { hint, state: "ready" }, `${viewport.width} x ${viewport.height}`);
        }
        await pad.Close();
    });

    test("pressed buttons light up and go dark again, as a whole redraw would draw them", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        // The canvas's pixels once the next frame is drawn, kept in the page; returns their index.
        const Snapshot = () => pad.page.evaluate(() => new Promise((resolve) => {
            requestAnimationFrame(() => requestAnimationFrame(() => {
                const canvas = document.getElementById("pad");
                window.snapshots ??= [];
                window.snapshots.push(canvas.getContext("2d")
                    .getImageData(0, 0, canvas.width, canvas.height).data);
                resolve(window.snapshots.length - 1);
            }));
        }));
        // A resize draws the whole pad again.
        const Redrawn = async () => {
            await pad.page.evaluate(() => window.dispatchEvent(new Event("resize")));
            return Snapshot();
        };
        // Pixels that differ visibly: drawing the scaled picture under a clip may move a
        // channel by a few steps, a lit button's fill and outline move it by far more.
        const Differing = (a, b) => pad.page.evaluate((a, b) => {
            const [first, second] = [window.snapshots[a], window.snapshots[b]];
            let count = 0;
            for (let i = 0; i < first.length; i += 4) {
                count += [0, 1, 2, 3].some((c) => Math.abs(first[i + c] - second[i + c]) > 16) ? 1 : 0;
            }
            return count;
        }, a, b);

        // A and B: the corners of their outlines meet.
        const [A, B] = [8, 9];
        const idle = await Snapshot();
        await pad.Down({ 1: await pad.Centre(A), 2: await pad.Centre(B) });
        const both = await Snapshot();
        assert.ok(await Differing(idle, both) > 1000, "A and B light up");
        assert.equal(await Differing(both, await Redrawn()), 0, "A and B as drawn whole");
        await pad.Up(1);
        const onlyB = await Snapshot();
        assert.ok(await Differing(idle, onlyB) > 500, "B stays lit");
        assert.equal(await Differing(onlyB, await Redrawn()), 0, "B alone as drawn whole");
        await pad.Up(2);
        assert.equal(await Differing(idle, await Snapshot()), 0, "nothing left lit");
        await pad.Close();
    });

    test("the menu's choices are sent, confirmed by the server, and remembered", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        await ReadMenu(pad.page);
        await pad.page.select("#selectConfiguration", "Racing");
        await pad.page.$eval("#inputName", (input) => { input.value = "Sofa"; });
        await pad.page.click("#buttonMenuPlay");
        await WaitReady(pad.page);
        const chosen = { gamePad: "Default Gamepad", configuration: "Racing", name: "Sofa" };
        assert.deepEqual(await ReadMenu(pad.page), chosen);
        const deviceID = () => pad.page.evaluate(() => localStorage.getItem("joyvane.device"));
        const before = await deviceID();
        assert.match(before, /^[0-9a-f]{32}$/);
        await pad.page.reload();
        await WaitReady(pad.page);
        assert.deepEqual(await ReadMenu(pad.page), chosen);
        assert.equal(await deviceID(), before);
        await pad.Close();
    });

    test("a second page with the same device ID replaces the first, and Reconnect takes it back", async () => {
        const deviceID = crypto.randomBytes(16).toString("hex");
        const first = await OpenPad(desktop.browser, desktop.server.url(), { deviceID });
        const second = await OpenPad(desktop.browser, desktop.server.url(), { deviceID });
        await WaitFor(async () => (await PadState(first.page)) === "closed", "the first page to close");
        const notice = await first.page.evaluate(() => ({
            text: document.getElementById("textNotice").textContent,
            shown: !document.getElementById("notice").hidden,
            reconnect: !document.getElementById("buttonReconnect").hidden,
        }));
        assert.deepEqual(notice, { text: notice.text, shown: true, reconnect: true });
        assert.match(notice.text, /another page/);
        assert.equal(await PadState(second.page), "ready");

        await first.page.click("#buttonReconnect");
        await WaitReady(first.page);
        await WaitFor(async () => (await PadState(second.page)) === "closed", "the second page to close");
        await first.Close();
        await second.Close();
    });

    test("the page reconnects by itself when the server comes back", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const home = desktop.server.home;
        await desktop.server.Stop({ keepHome: true });
        await WaitFor(async () => (await PadState(pad.page)) === "connecting", "the page to notice");
        const status = await pad.page.$eval("#textStatus", (text) => text.textContent);
        assert.match(status, /Reconnecting/);
        desktop.server = await StartServer({}, home);
        await WaitReady(pad.page);
        await pad.Close();
    });

    test("heartbeats keep a quiet page's session open past the server's silence limit", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        const session = await pad.page.$eval("#pad", (element) => element.dataset.session);
        const cdp = await pad.Session();
        let heartbeats = 0;
        let sockets = 0;
        cdp.on("Network.webSocketFrameSent", ({ response }) => {
            // A heartbeat is the single byte 0x04.
            heartbeats += response.opcode === 2 && response.payloadData === "BA==" ? 1 : 0;
        });
        cdp.on("Network.webSocketCreated", () => ++sockets);
        await cdp.send("Network.enable");
        // Six heartbeats span more than the 2 s after which the server ends a silent page.
        await WaitFor(() => heartbeats >= 6, "six heartbeats", 10000);
        assert.equal(sockets, 0);
        assert.equal(await PadState(pad.page), "ready");
        assert.equal(await pad.page.$eval("#pad", (element) => element.dataset.session), session);
        await pad.Close();
    });

    test("a link that stops answering is noticed and the page reconnects once it answers", async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.url());
        desktop.server.Pause();
        try {
            await WaitFor(async () => (await PadState(pad.page)) === "connecting", "the page to notice");
            assert.match(await pad.page.$eval("#textStatus", (text) => text.textContent),
                         /No connection to the desktop\. Reconnecting/);
        } finally {
            desktop.server.Resume();
        }
        await WaitReady(pad.page);
        await pad.Close();
    });

    test("a blocked device is told so and stays closed; a new one waits while the desktop asks first", async () => {
        const blocked = crypto.randomBytes(16).toString("hex");
        const home = desktop.server.home;
        await desktop.server.Stop({ keepHome: true });
        fs.writeFileSync(path.join(home, ".JoyvaneServer", "BlockedDevices.txt"), `${blocked} Old phone\n`);
        fs.writeFileSync(path.join(home, ".JoyvaneServer", "AskBeforePlaying.txt"), "on\n");
        desktop.server = await StartServer({}, home);

        const { page, context, errors } = await OpenPage(desktop.browser, desktop.server.url(),
                                                         { deviceID: blocked });
        await WaitFor(async () => (await PadState(page)) === "closed", "the blocked page to close");
        const notice = await page.evaluate(() => ({
            shown: !document.getElementById("notice").hidden,
            reconnect: !document.getElementById("buttonReconnect").hidden,
            text: document.getElementById("textNotice").textContent,
        }));
        assert.deepEqual(notice, { shown: true, reconnect: false, text: notice.text });
        assert.match(notice.text, /blocked/);
        await context.close();
        assert.deepEqual(errors, []);

        const pad = await OpenPad(desktop.browser, desktop.server.url());
        await WaitFor(async () => (await pad.page.$eval("#textStatus", (text) => text.textContent)) ===
                      "Waiting for the desktop to allow this device.", "the page to say that it waits");
        assert.equal(await PadState(pad.page), "ready");
        await pad.Close();
    });

    test("a newcomer with the link loads the page and plays while idle and half-sent connections keep coming", async () => {
        // 40 idle connections from one address and 256 heads never finished from as many
        // others; each connects again a moment after the server closes it, for as long as
        // the page loads.
        const attackers = new Set();
        let stopped = false;
        let connected = 0;
        let closed = 0;
        const half = `GET /api/gamepads?k=${desktop.server.secret} HTTP/1.1\r\nHost: x\r\n`;
        function Attack(localAddress, bytes) {
            const socket = net.connect({ host: "127.0.0.1", port: webPort, localAddress });
            attackers.add(socket);
            socket.on("connect", () => {
                ++connected;
                socket.write(bytes);
            });
            socket.on("error", () => {});
            socket.on("close", () => {
                attackers.delete(socket);
                ++closed;
                if (!stopped) {
                    setTimeout(() => stopped || Attack(localAddress, bytes), 100);
                }
            });
        }
        for (let i = 0; i < 40; ++i) {
            Attack("127.0.0.2", "");
        }
        for (let i = 0; i < 256; ++i) {
            Attack(`127.1.${Math.floor(i / 250)}.${1 + (i % 250)}`, half);
        }
        try {
            await WaitFor(() => connected >= 296, "the attack's connections");
            const pad = await OpenPad(desktop.browser, desktop.server.url());
            assert.equal(await PadState(pad.page), "ready");
            await pad.Close();
            // None outlives its unfinished head.
            await WaitFor(() => closed >= 296, "the server to close the attack's connections");
        } finally {
            stopped = true;
            for (const socket of attackers) {
                socket.destroy();
            }
        }
    });

    describe("the secret", () => {
        // A wrong secret of the right length, and the right one's first half.
        const wrong = () => [...desktop.server.secret].reverse().join("");
        const half = () => desktop.server.secret.slice(0, desktop.server.secret.length / 2);

        test("every request about the desktop and every upgrade without the right secret gets 403 and nothing else", async () => {
            const cases = [
                ["the gamepad list without a secret", () => Request("/api/gamepads")],
                ["the gamepad list with a wrong secret", () => Request(`/api/gamepads?k=${wrong()}`)],
                ["the gamepad list with half the secret", () => Request(`/api/gamepads?k=${half()}`)],
                ["the gamepad list with the secret in a cookie",
                 () => Request("/api/gamepads", { Cookie: `joyvane-k=${desktop.server.secret}` })],
                ["the upgrade without a secret", () => Upgrade("/ws")],
                ["the upgrade with a wrong secret", () => Upgrade(`/ws?k=${wrong()}`)],
                ["the upgrade with half the secret", () => Upgrade(`/ws?k=${half()}`)],
                ["the upgrade from another port's page",
                 () => Upgrade(`/ws?k=${desktop.server.secret}`,
                               { Origin: `http://${host}:9000`, Host: `${host}:${webPort}` })],
            ];
            for (const [what, send] of cases) {
                const answer = await send();
                assert.equal(answer.status, 403, what);
                assert.equal(answer.upgraded, false, what);
                assert.doesNotMatch(answer.body.toString(), /pad|uuid|import/i, what);
            }
            // The page's own files are the same for everyone; the rest needs the secret.
            for (const file of ["/", "/main.js"]) {
                const answer = await Request(file);
                assert.equal(answer.status, 200, file);
                assert.equal(answer.headers["set-cookie"], undefined, file);
                assert.match(answer.headers["content-security-policy"], /^default-src 'self';/, file);
            }
            assert.equal((await Request(`/api/gamepads?k=${desktop.server.secret}`)).status, 200);
            assert.equal((await Upgrade(`/ws?k=${desktop.server.secret}`)).upgraded, true);
        });

        test("a browser without the secret is told so and opens no WebSocket", async () => {
            for (const query of ["", `k=${wrong()}`]) {
                const { page, context, response, errors } =
                    await OpenPage(desktop.browser, desktop.server.url(query));
                if (query === "") {
                    await WaitFor(async () => (await PadState(page)) === "closed", "the page to give up");
                    assert.match(await page.$eval("#textNotice", (text) => text.textContent), /secret/);
                } else {
                    assert.equal(response.status(), 403, query);
                    assert.equal(await page.$("#pad"), null, query);
                    assert.equal(await page.$eval("body", (body) => body.innerText.trim()),
                                 "This link is out of date or incomplete. Scan the code in the Devices " +
                                 "window on the desktop again.", query);
                }
                const outcome = await page.evaluate((url) => new Promise((resolve) => {
                    const socket = new WebSocket(url);
                    socket.onopen = () => resolve("open");
                    socket.onclose = () => resolve("closed");
                }), `ws://${host}:${webPort}/ws?${query}`);
                assert.equal(outcome, "closed", query);
                assert.deepEqual(errors, [], query);
                await context.close();
            }
        });

        test("the secret leaves the address bar, a reload still plays, and a page of another port gets nothing", async () => {
            const seen = [];
            const other = http.createServer((request, response) => {
                seen.push(request.headers);
                response.writeHead(200, { "Content-Type": "text/html" });
                response.end("<!DOCTYPE html><title>Another page</title>");
            });
            await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
            const otherUrl = `http://${host}:${other.address().port}/`;
            try {
                const pad = await OpenPad(desktop.browser, desktop.server.url());
                assert.equal(new URL(pad.page.url()).search, "");
                await pad.page.reload();
                await WaitReady(pad.page);
                assert.equal(await PadState(pad.page), "ready");

                // The same browser, as a tab would, opens a page of another port of this host.
                const page = await pad.context.newPage();
                await page.goto(otherUrl);
                // Its script finds no secret in its storage nor in the pad's, and gets no
                // WebSocket without it, nor with it: the WebSocket's Origin is another port's.
                const outcome = await page.evaluate(async (url, padUrl, secretKey, secret) => {
                    const stored = localStorage.getItem(secretKey);
                    const Open = (target) => new Promise((resolve) => {
                        const attempt = new WebSocket(target);
                        attempt.onopen = () => resolve("open");
                        attempt.onclose = () => resolve("closed");
                    });
                    // The pad in a window of this page's own, read once it has left about:blank.
                    const opened = window.open(padUrl);
                    let padStorage = "never left about:blank";
                    for (let i = 0; i < 200; ++i) {
                        try {
                            if (opened.location.href !== "about:blank") {
                                padStorage = opened.localStorage.getItem(secretKey);
                                break;
                            }
                        } catch (error) {
                            padStorage = error.name;
                            break;
                        }
                        await new Promise((resolve) => setTimeout(resolve, 50));
                    }
                    opened.close();
                    return { stored, padStorage, socket: await Open(url),
                             socketWithSecret: await Open(`${url}?k=${secret}`),
                             cookies: document.cookie };
                }, `ws://${host}:${webPort}/ws`, desktop.server.url(""), "joyvane.secret",
                desktop.server.secret);
                assert.deepEqual(outcome, { stored: null, padStorage: "SecurityError", socket: "closed",
                                            socketWithSecret: "closed", cookies: "" });
                assert.ok(seen.length > 0);
                for (const headers of seen) {
                    assert.doesNotMatch(headers.cookie ?? "", new RegExp(desktop.server.secret));
                }
                await page.close();
                await pad.Close();
            } finally {
                other.close();
            }
        });
    });});
