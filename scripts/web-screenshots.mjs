// Photographs the web gamepad page at a phone's size from the real server: the pad held
// sideways with two fingers down, its menu, and the pad held upright with the hint to turn the
// phone. Run by scripts/web-screenshots under a private Xvfb.

import path from "node:path";
import { LaunchBrowser, OpenPad, StartServer, phone } from "../tests/browser/support.mjs";

const folder = process.argv[2] ?? "docs";
const server = await StartServer({ Racing: "" });
const browser = await LaunchBrowser();
try {
    // One image pixel to a CSS pixel: the images are 844 by 390, and 390 by 844 upright.
    const sideways = { ...phone, deviceScaleFactor: 1 };
    const pad = await OpenPad(browser, server.url(), { viewport: sideways });
    // Up on the d-pad and A.
    await pad.Down({ 1: await pad.Centre(0), 2: await pad.Centre(8) });
    await pad.page.screenshot({ path: path.join(folder, "web-page.png") });
    await pad.Up(1);
    await pad.Up(2);
    await pad.page.click("#buttonMenu");
    await pad.page.waitForFunction(() => document.getElementById("selectConfiguration").options.length > 1);
    await pad.page.screenshot({ path: path.join(folder, "web-page-menu.png") });
    await pad.page.click("#buttonMenuCancel");
    await pad.page.setViewport({ ...sideways, width: phone.height, height: phone.width, isLandscape: false });
    await pad.page.screenshot({ path: path.join(folder, "web-page-upright.png") });
    await pad.Close();
    console.log(`web-screenshots: wrote web-page.png, web-page-menu.png and web-page-upright.png in ${folder}`);
} finally {
    await browser.close();
    await server.Stop();
}
