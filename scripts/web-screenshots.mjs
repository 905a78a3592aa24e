// Photographs the web gamepad page from the real server: on a large phone held sideways with
// two fingers down, its menu, on a small phone held sideways, and held upright with the hint to
// turn it. Run by scripts/web-screenshots under a private Xvfb.

import path from "node:path";
import { LaunchBrowser, OpenPad, StartServer, phone } from "../tests/browser/support.mjs";

const folder = process.argv[2] ?? "docs";
const server = await StartServer({ Racing: "" });
const browser = await LaunchBrowser();
try {
    // One image pixel to a CSS pixel: each image is as large as the phone's page.
    const large = { ...phone, width: 932, height: 430, deviceScaleFactor: 1 };
    const pad = await OpenPad(browser, server.url(), { viewport: large });
    // Up on the d-pad and A.
    await pad.Down({ 1: await pad.Centre(0), 2: await pad.Centre(8) });
    await pad.page.screenshot({ path: path.join(folder, "web-page.png") });
    await pad.Up(1);
    await pad.Up(2);
    await pad.page.click("#buttonMenu");
    await pad.page.waitForFunction(() => document.getElementById("selectConfiguration").options.length > 1);
    await pad.page.screenshot({ path: path.join(folder, "web-page-menu.png") });
    await pad.page.click("#buttonMenuCancel");
    // An iPhone SE held sideways, and a phone held upright.
    for (const [name, width, height] of [["web-page-small.png", 568, 320], ["web-page-upright.png", 390, 844]]) {
        await pad.page.setViewport({ ...large, width, height, isLandscape: width > height });
        await pad.page.waitForFunction((width) =>
            Math.abs(document.getElementById("pad").getBoundingClientRect().width - width) < 1,
        {}, Math.min(width, height * 1.5));
        await pad.page.screenshot({ path: path.join(folder, name) });
    }
    await pad.Close();
    console.log(`web-screenshots: wrote web-page.png, web-page-menu.png, web-page-small.png and ` +
                `web-page-upright.png in ${folder}`);
} finally {
    await browser.close();
    await server.Stop();
}
