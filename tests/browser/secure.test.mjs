// The secure page, in a browser given the desktop's authority as a person who installed it,
// against the real joyvane-server: it loads over https from the desktop's NAME.local on the web
// port, is a secure context, plays, and keeps the screen on while playing where the engine
// offers the Screen Wake Lock; the plain page's menu leads there, and the secure one to the
// authority.

import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, test } from "node:test";
import { OpenPad, OpenPage, ShareDesktop, WaitFor, host, secureHost, webPort } from "./support.mjs";

// Button A of the built-in gamepad, which sends "z".
const A = 8;

describe("the secure page", () => {
    const desktop = ShareDesktop({ trusting: true });

    test("loads over https as a secure context, plays, and holds the screen on while playing",
         async () => {
        const pad = await OpenPad(desktop.browser, desktop.server.secureUrl(), { wakeLock: true });
        const where = await pad.page.evaluate(() => ({
            secure: window.isSecureContext, protocol: location.protocol, host: location.host,
            offered: "wakeLock" in navigator,
            // The secret is kept in this origin's own storage, out of the address bar.
            stored: localStorage.getItem("joyvane.secret"), search: location.search,
        }));
        assert.deepEqual(where, { secure: true, protocol: "https:", host: `${secureHost}:${webPort}`,
                                  offered: where.offered, stored: desktop.server.secret, search: "" });
        const mark = desktop.events.Mark();
        await pad.Down({ 1: await pad.Centre(A) });
        await desktop.events.Next(mark, "key-press", "z");
        await pad.Up(1);
        await desktop.events.Next(mark, "key-release", "z");
        assert.deepEqual(desktop.events.Since(mark), ["key-press z", "key-release z"]);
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
            const { page, context } = await OpenPage(desktop.browser, url);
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
        assert.deepEqual(await choices(desktop.server.url()), {
            secure: `https://${host}:${webPort}/?k=${desktop.server.secret}`, authority: null,
        });
        assert.deepEqual(await choices(desktop.server.secureUrl()),
                         { secure: null, authority: `https://${secureHost}:${webPort}/joyvane-authority.crt` });
    });

    test("the authority the secure page offers is the desktop's own", async () => {
        const { page, context } = await OpenPage(desktop.browser, desktop.server.secureUrl());
        const bytes = await page.evaluate(async () =>
            Array.from(new Uint8Array(await (await fetch("/joyvane-authority.crt")).arrayBuffer())));
        await context.close();
        const pem = fs.readFileSync(desktop.server.authority, "utf8");
        const der = Buffer.from(pem.replace(/-----[^-]+-----|\s/g, ""), "base64");
        assert.deepEqual(Buffer.from(bytes), der);
    });
});
