// WebKitGTK (Safari's engine) through WebKitWebDriver and the W3C WebDriver protocol, spoken
// with plain HTTP requests. The browser reaches the test host through a small proxy that sends
// every request and tunnel to the server on 127.0.0.1, so the page's address is a host name
// and the plain page is not a secure context, as on a phone. Given the server's certificate,
// the browser trusts it for the secure page's host, as a phone given the desktop's authority.

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import zlib from "node:zlib";
import { WaitFor, secureHost, webPort } from "./support.mjs";

function FreePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer().listen(0, "127.0.0.1", () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
        probe.on("error", reject);
    });
}

function MiniBrowser() {
    if (process.env.JOYVANE_WEBKIT_BROWSER) {
        return process.env.JOYVANE_WEBKIT_BROWSER;
    }
    const found = fs.readdirSync("/usr/lib").map((folder) =>
        path.join("/usr/lib", folder, "webkit2gtk-4.1", "MiniBrowser")).find((file) => fs.existsSync(file));
    if (!found) {
        throw new Error("no MiniBrowser of webkit2gtk-4.1 under /usr/lib");
    }
    return found;
}

// An HTTP proxy on a free loopback port: requests, WebSocket upgrades and CONNECT tunnels all
// go to the web port on 127.0.0.1, whatever host they name.
async function StartProxy() {
    const proxy = http.createServer((request, response) => {
        const target = new URL(request.url, "http://127.0.0.1");
        const forward = http.request({ host: "127.0.0.1", port: webPort, method: request.method,
                                       path: target.pathname + target.search, headers: request.headers },
                                     (answer) => {
                                         response.writeHead(answer.statusCode, answer.headers);
                                         answer.pipe(response);
                                     });
        forward.on("error", () => response.destroy());
        request.pipe(forward);
    });
    const tunnel = (socket, head, greeting) => {
        const upstream = net.connect(webPort, "127.0.0.1", () => {
            greeting(upstream);
            upstream.write(head);
            upstream.pipe(socket);
            socket.pipe(upstream);
        });
        for (const end of [upstream, socket]) {
            end.on("error", () => { upstream.destroy(); socket.destroy(); });
        }
    };
    proxy.on("connect", (request, socket, head) =>
        tunnel(socket, head, () => socket.write("HTTP/1.1 200 Connection established\r\n\r\n")));
    proxy.on("upgrade", (request, socket, head) => tunnel(socket, head, (upstream) => {
        const target = new URL(request.url, "http://127.0.0.1");
        const lines = [`${request.method} ${target.pathname}${target.search} HTTP/1.1`];
        for (let i = 0; i < request.rawHeaders.length; i += 2) {
            lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
        }
        upstream.write(`${lines.join("\r\n")}\r\n\r\n`);
    }));
    // A tunnel is no longer the server's to close: each connection is kept, to be cut at the end.
    proxy.connections = new Set();
    proxy.on("connection", (socket) => {
        proxy.connections.add(socket);
        socket.on("close", () => proxy.connections.delete(socket));
    });
    await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
    return proxy;
}

export class WebKit {
    static async Start({ certificate } = {}) {
        const webKit = new WebKit();
        webKit.proxy = await StartProxy();
        const port = await FreePort();
        webKit.base = `http://127.0.0.1:${port}`;
        // The proxy is the environment's, as the browser reads it: the driver's proxy capability
        // carries plain HTTP only. The driver reaches the browser on loopback, around it.
        const proxy = `http://127.0.0.1:${webKit.proxy.address().port}`;
        webKit.driver = spawn("WebKitWebDriver", [`--port=${port}`], {
            stdio: ["ignore", "ignore", "inherit"],
            env: { ...process.env, http_proxy: proxy, https_proxy: proxy, no_proxy: "127.0.0.1,localhost" },
        });
        await WaitFor(() => fetch(`${webKit.base}/status`).then((answer) => answer.ok, () => false),
                      "WebKitWebDriver to answer");
        const session = await webKit.Send("POST", "/session", { capabilities: { alwaysMatch: {
            "webkitgtk:browserOptions": {
                binary: MiniBrowser(), args: ["--automation"],
                certificates: certificate ? [{ host: secureHost, certificateFile: certificate }] : [],
            },
        } } });
        webKit.session = `/session/${session.sessionId}`;
        return webKit;
    }

    // One command; resolves to its value, or throws the driver's error.
    async Send(method, command, body) {
        const answer = await fetch(`${this.base}${command}`, {
            method,
            headers: { "Content-Type": "application/json" },
            body: body && JSON.stringify(body),
        });
        const { value } = await answer.json();
        if (!answer.ok) {
            throw new Error(`${method} ${command}: ${value?.error}: ${value?.message}`);
        }
        return value;
    }

    Command(method, command, body) {
        return this.Send(method, `${this.session}${command}`, body);
    }

    // Runs a function's body in the page with the given arguments; resolves to what it returns.
    Run(script, ...args) {
        return this.Command("POST", "/execute/async", {
            script: `const done = arguments[arguments.length - 1];
                     Promise.resolve((${script})(...Array.from(arguments).slice(0, -1))).then(done);`,
            args,
        });
    }

    // Makes the page's viewport the given size: the window's frame is whatever is left over.
    async SetViewport(width, height) {
        await this.Command("POST", "/window/rect", { width, height });
        const inner = await this.Run(() => [innerWidth, innerHeight]);
        await this.Command("POST", "/window/rect", { width: 2 * width - inner[0], height: 2 * height - inner[1] });
        return this.Run(() => [innerWidth, innerHeight]);
    }

    Open(url) {
        return this.Command("POST", "/url", { url });
    }

    // A click of the mouse (WebKitWebDriver's only pointer) at a point of the viewport.
    Click(x, y) {
        return this.Command("POST", "/actions", { actions: [{
            type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
            actions: [{ type: "pointerMove", x: Math.round(x), y: Math.round(y) },
                      { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }],
        }] });
    }

    // The pixels of an element as drawn: { width, height, pixels (RGBA) }, cut from a picture of
    // the whole viewport (WebKitGTK draws single elements blank).
    async Screenshot(selector) {
        const whole = DecodePng(Buffer.from(await this.Command("GET", "/screenshot"), "base64"));
        const box = await this.Run((selector) => {
            const rect = document.querySelector(selector).getBoundingClientRect();
            const scale = devicePixelRatio;
            return [rect.left, rect.top, rect.right, rect.bottom].map((value) => Math.round(value * scale));
        }, selector);
        const [left, top, right, bottom] = box;
        const pixels = Buffer.alloc((right - left) * (bottom - top) * 4);
        for (let y = top; y < bottom; ++y) {
            whole.pixels.copy(pixels, (y - top) * (right - left) * 4, (y * whole.width + left) * 4,
                              (y * whole.width + right) * 4);
        }
        return { width: right - left, height: bottom - top, pixels };
    }

    async Stop() {
        await this.Send("DELETE", this.session).catch(() => {});
        const ended = new Promise((resolve) => this.driver.once("exit", resolve));
        this.driver.kill();
        await ended;
        const closed = new Promise((resolve) => this.proxy.close(resolve));
        for (const socket of this.proxy.connections) {
            socket.destroy();
        }
        await closed;
    }
}

// An 8-bit RGB or RGBA PNG without interlacing, as WebDriver's screenshots are.
export function DecodePng(file) {
    const chunks = [];
    let header;
    for (let offset = 8; offset < file.length;) {
        const length = file.readUInt32BE(offset);
        const type = file.toString("latin1", offset + 4, offset + 8);
        const data = file.subarray(offset + 8, offset + 8 + length);
        if (type === "IHDR") {
            header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8],
                       colour: data[9], interlace: data[12] };
        } else if (type === "IDAT") {
            chunks.push(data);
        }
        offset += 12 + length;
    }
    const channels = { 2: 3, 6: 4 }[header.colour];
    if (header.depth !== 8 || !channels || header.interlace !== 0) {
        throw new Error(`an unexpected PNG: ${JSON.stringify(header)}`);
    }
    const raw = zlib.inflateSync(Buffer.concat(chunks));
    const { width, height } = header;
    const stride = width * channels;
    const rows = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const left = x >= channels ? rows[y * stride + x - channels] : 0;
            const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
            const corner = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
            const paeth = () => {
                const p = left + up - corner;
                const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
                return a <= b && a <= c ? left : b <= c ? up : corner;
            };
            const predicted = [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter];
            rows[y * stride + x] = (line[x] + predicted) & 0xff;
        }
    }
    const pixels = Buffer.alloc(width * height * 4, 255);
    for (let i = 0; i < width * height; ++i) {
        rows.copy(pixels, i * 4, i * channels, i * channels + 3);
    }
    return { width, height, pixels };
}
