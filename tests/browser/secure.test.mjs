// The secure page, in a browser given the desktop's authority as a person who installed it,
// against the real joyvane-server: it loads over https from the desktop's NAME.local on the web
// port, is a secure context, plays, and keeps the screen on while playing where the engine
// offers the Screen Wake Lock; the plain page's menu leads there, and the secure one to the
// authority.

import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { LaunchBrowser, OpenPad, OpenPage, StartServer, WaitFor, XEvents, host, secureHost,
         webPort } from "./support.mjs";

// Button A of the built-in gamepad, which sends "z".
const A = 8;

describe("the secure page", () => {
    let server;
    let events;
    let browser;

    before(async () => {
        server = await StartServer();
        events = await XEvents.Start();
        browser = await LaunchBrowser({ authorityFile: server.authority });
    });

    after(async () => {
        await browser?.close();
        await events?.Stop();
        await server?.Stop();
    });

    test("loads over https as a secure context, plays, and holds the screen on while playing",
         async () => {
        const pad = await OpenPad(browser, server.secureUrl(), { wakeLock: true });
        const where = await pad.page.evaluate(() => ({
            secure: window.isSecureContext, protocol: location.protocol, host: location.host,
            offered: "wakeLock" in navigator,
            // The secret is kept in this origin's own storage, out of the address bar.
            stored: localStorage.getItem("joyvane.secret"), search: location.search,
        }));
        assert.deepEqual(where, { secure: true, protocol: "https:", host: `${secureHost}:${webPort}`,
                                  offered: where.offered, stored: server.secret, search: "" });
        const mark = events.Mark();
        await pad.Down({ 1: await pad.Centre(A) });
        await events.Next(mark, "key-press", "z");
        await pad.Up(1);
        await events.Next(mark, "key-release", "z");
        assert.deepEqual(events.Since(mark), ["key-press z", "key-release z"]);
        if (where.offered) {
            let state;
            await WaitFor(async () => {
                state = await pad.page.$eval("#pad", (canvas) => canvas.dataset.wakeLock);
                return state === "held";
            }, "the wake lock to be held").catch((error) => assert.fail(`${error.message}: ${state}`));
        } else {
            assert.equal(await pad.page.$eval("#pad", (canvas) => canvas.dataset.wakeLock), "unavailable");
        }
        await pad.Close();
    });

    test("the plain page's menu offers the secure page with the secret; the secure page's, the authority",
         async () => {
        const choices = async (url) => {
            const { page, context } = await OpenPage(browser, url);
            await page.click("#buttonMenu");
            const shown = await page.evaluate(() => ({
                secure: document.getElementById("textSecure").hidden ? null
                    : document.getElementById("linkSecure").href,
                authority: document.getElementById("textAuthority").hidden ? null
                    : document.getElementById("linkAuthority").href,
            }));
            await context.close();
            return shown;
        };
        assert.deepEqual(await choices(server.url()),
                         { secure: `https://${host}:${webPort}/?k=${server.secret}`, authority: null });
        assert.deepEqual(await choices(server.secureUrl()),
                         { secure: null, authority: `https://${secureHost}:${webPort}/joyvane-authority.crt` });
    });

    test("the authority the secure page offers is the desktop's own", async () => {
        const { page, context } = await OpenPage(browser, server.secureUrl());
        const bytes = await page.evaluate(async () =>
            Array.from(new Uint8Array(await (await fetch("/joyvane-authority.crt")).arrayBuffer())));
        await context.close();
        const pem = fs.readFileSync(server.authority, "utf8");
        const der = Buffer.from(pem.replace(/-----[^-]+-----|\s/g, ""), "base64");
        assert.deepEqual(Buffer.from(bytes), der);
    });
});
