// Photographs the web gamepad page from the real server: on a large phone held sideways with
// two fingers down, its menu, on a small phone held sideways, and held upright with the hint to
// turn it; then the Controller with both sticks pushed and A pressed, on a phone held sideways
// (844x390) and on a small one (568x320). Run by scripts/web-screenshots under a private Xvfb.

import path from "node:path";
import { LaunchBrowser, OpenPad, StartServer, controllerUUID, phone } from "../tests/browser/support.mjs";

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

    const controller = await OpenPad(browser, server.url(), {
        viewport: { ...phone, deviceScaleFactor: 1 }, gamePad: controllerUUID });
    const { sticks } = (await controller.Geometry()).layout;
    const pushed = (stick, x, y) => controller.At(stick.x + x * stick.radius, stick.y + y * stick.radius);
    await controller.Down({ 1: await pushed(sticks[0], 0, 0), 2: await pushed(sticks[1], 0, 0) });
    await controller.Move(1, await pushed(sticks[0], 0.6, -0.6));
    await controller.Move(2, await pushed(sticks[1], -0.9, 0.2));
    await controller.Down({ 3: await controller.Centre(16) });
    for (const [name, width, height] of [["web-page-controller.png", 844, 390],
                                         ["web-page-controller-small.png", 568, 320]]) {
        await controller.page.setViewport({ ...phone, deviceScaleFactor: 1, width, height });
        await controller.page.waitForFunction((width) =>
            Math.abs(document.getElementById("pad").getBoundingClientRect().width - width) < 1,
        {}, Math.min(width, height * 1.5));
        // The touches stay where they were on the screen: put them back on the sticks.
        controller.geometry = await controller.Geometry();
        await controller.Move(1, await pushed(sticks[0], 0.6, -0.6));
        await controller.Move(2, await pushed(sticks[1], -0.9, 0.2));
        await controller.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        await controller.page.screenshot({ path: path.join(folder, name) });
    }
    await controller.Close();
    console.log(`web-screenshots: wrote web-page.png, web-page-menu.png, web-page-small.png, ` +
                `web-page-upright.png, web-page-controller.png and web-page-controller-small.png ` +
                `in ${folder}`);
} finally {
    await browser.close();
    await server.Stop();
}
