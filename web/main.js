// Puts the page together: the session, the pad, the fingers, the menu and the messages.

import { Bar } from "./bar.js";
import { CloseCode, Connection, EncodeButton, EncodeMotion, EncodeTouch, FetchJson, SensorsType,
    SetSecret, StickType, TouchType, UuidBytes, UuidText } from "./connection.js";
import { Menu } from "./menu.js";
import { GyroAim, MotionReader, SensorsSender } from "./motion.js";
import { Pad } from "./pad.js";
import { ScreenKeeper, ShowSecureChoices } from "./secure.js";
import { AimChoice, Choices, DeviceID, SaveAimChoice, SaveChoices, TakeSecret } from "./settings.js";
import { StickSender } from "./sticks.js";
import { TouchTracker } from "./touch.js";

const canvas = document.getElementById("pad");
const textStatus = document.getElementById("textStatus");
const notice = document.getElementById("notice");
const textNotice = document.getElementById("textNotice");
const buttonReconnect = document.getElementById("buttonReconnect");
const textPlayer = document.getElementById("textPlayer");

const secret = TakeSecret();
SetSecret(secret);
ShowSecureChoices(secret);
const deviceID = DeviceID();
let choices = Choices();
let waiting = false;

const pad = new Pad(canvas);
const keeper = new ScreenKeeper(canvas);
const connection = new Connection();
const bar = new Bar(document.getElementById("bar"), textStatus);
pad.onFit = () => bar.Place(canvas.parentElement.getBoundingClientRect(), pad.ButtonBoxes());
// Safari zooms on a pinch whatever the viewport says; its gesture events can be refused.
document.addEventListener("gesturestart", (event) => event.preventDefault());

// A tap's short buzz, or a game's rumble for its length (0 stops it), where the browser offers
// vibration (not on an iPhone).
function Vibrate(milliseconds = 12) {
    try {
        navigator.vibrate?.(milliseconds);
    } catch {
        // Some browsers refuse without saying so; others throw.
    }
}

const sticks = new StickSender((bytes) => connection.Send(bytes));

const tracker = new TouchTracker(pad, {
    Press(index) {
        connection.Send(EncodeButton(index, true));
        Vibrate();
    },
    Release(index) {
        connection.Send(EncodeButton(index, false));
    },
    Move(dx, dy) {
        connection.Send(EncodeMotion(dx, dy));
    },
    Changed(held) {
        pad.SetPressed(held);
    },
    TakesSticks() {
        return connection.Takes(StickType);
    },
    Stick(index, x, y, knob) {
        pad.SetStick(index, knob);
        sticks.Set(index, x, y);
    },
    TakesTouch() {
        return connection.Takes(TouchType);
    },
    Touch(fingers) {
        connection.Send(EncodeTouch(fingers));
    },
});
tracker.Attach(canvas);

// Only to a server that takes them: an older one closes the page for a type it does not know.
const sensors = new SensorsSender(
    (bytes) => connection.Takes(SensorsType) && connection.SendNewest(bytes),
    (bytes) => connection.Takes(SensorsType) && connection.Send(bytes));
// The gyroscope pushes the layout's last stick (the right one) unless a finger holds it.
const aim = new GyroAim((x, y) => {
    const index = (pad.layout?.sticks?.length ?? 0) - 1;
    if (index < 0 || !connection.Takes(StickType) || tracker.StickHeld(index)) {
        return false;
    }
    pad.SetStick(index, x === 0 && y === 0 ? null : { x, y });
    sticks.Set(index, x, y);
    return true;
}, (bytes) => connection.Send(bytes));
aim.Choose(AimChoice());
const motion = new MotionReader(canvas, (reading, milliseconds) => {
    sensors.Send(reading);
    aim.Aim(reading, milliseconds);
}, () => {
    sensors.Rest();
    aim.Rest();
});

// state: "connecting", "ready" (session open and layout drawn) or "closed" (no retry).
function SetState(state, message) {
    canvas.dataset.state = state;
    textStatus.textContent = message;
}

function ShowStatus() {
    SetState("ready", waiting ? "Waiting for the desktop to allow this device." : "");
}

function Hello() {
    return {
        deviceID,
        gamePad: UuidBytes(choices.gamePad),
        configuration: choices.configuration,
        name: choices.name,
    };
}

// A game's light colour becomes the page's accent, with text dark or light to stay readable on
// it; a light that is off (black) leaves the page's own. The player number shows in the bar.
function ShowLights({ red, green, blue, player }) {
    const style = document.documentElement.style;
    if (red || green || blue) {
        style.setProperty("--accent", `rgb(${red}, ${green}, ${blue})`);
        const luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
        style.setProperty("--accent-text", luma > 140 ? "#111418" : "#ffffff");
    } else {
        style.removeProperty("--accent");
        style.removeProperty("--accent-text");
    }
    const shown = player !== 0;
    const changed = textPlayer.hidden === shown;
    textPlayer.hidden = !shown;
    textPlayer.textContent = `P${player}`;
    textPlayer.title = `Player ${player}`;
    // The bar grew or shrank: it must still cover no button.
    if (changed && pad.layout) {
        pad.onFit();
    }
}

// Lets go of every finger without a word to the server, which has released them; the
// controller whose lights the page showed is gone.
function Forget() {
    tracker.Forget();
    sticks.Forget();
    ShowLights({ red: 0, green: 0, blue: 0, player: 0 });
}

function Play() {
    Forget();
    notice.hidden = true;
    waiting = false;
    SetState("connecting", "Connecting to the desktop…");
    connection.Open(Hello());
}

const menu = new Menu((chosen) => {
    choices = chosen;
    SaveChoices(choices);
    menu.SetCurrent(choices);
    Play();
}, () => {
    if (motion.IsOn()) {
        motion.Stop();
    } else {
        motion.Start();
    }
}, (chosen) => {
    SaveAimChoice(chosen);
    aim.Choose(chosen);
});
menu.SetCurrent(choices);
menu.ShowAim(AimChoice());
motion.onState = (state) => menu.ShowMotion(state);

connection.onReady = async (ready) => {
    const uuid = UuidText(ready.gamePad);
    // The session this page plays in, by the server's own number.
    canvas.dataset.session = String(ready.session);
    // What is in use, which differs from the choices when the chosen ones are gone.
    menu.SetCurrent({ ...choices, gamePad: uuid, configuration: ready.configuration });
    if (pad.layout?.uuid.toUpperCase() !== uuid) {
        try {
            await pad.Show(await FetchJson(`/api/gamepads/${uuid}`));
        } catch {
            SetState("connecting", "The gamepad could not be loaded. Reload the page to try again.");
            return;
        }
    }
    if (connection.IsReady()) {
        ShowStatus();
        keeper.Play(true);
    }
};

connection.onStatus = (isWaiting) => {
    waiting = isWaiting;
    if (canvas.dataset.state === "ready") {
        ShowStatus();
    }
};

connection.onVibrate = Vibrate;
connection.onLights = ShowLights;

const finalMessages = {
    [CloseCode.Replaced]:
        "This gamepad was opened in another page of this device. Press Reconnect to play here.",
    [CloseCode.Disconnected]:
        "Disconnected from the desktop. Press Reconnect to play again.",
    [CloseCode.Blocked]:
        "This device is blocked on the desktop. It can be unblocked in the desktop's Devices window.",
    [CloseCode.LinkChanged]:
        "The link has changed. Open the new link or scan the new QR code in the desktop's Devices window.",
};

connection.onClose = ({ code, final }) => {
    Forget();
    keeper.Play(false);
    Vibrate(0);
    if (final) {
        ShowNotice(finalMessages[code], code === CloseCode.Replaced || code === CloseCode.Disconnected);
        return;
    }
    SetState("connecting", "No connection to the desktop. Reconnecting…");
};

buttonReconnect.addEventListener("click", Play);

function ShowNotice(message, reconnect) {
    SetState("closed", "");
    textNotice.textContent = message;
    buttonReconnect.hidden = !reconnect;
    notice.hidden = false;
}

// Full screen only where the browser offers it (not on an iPhone); the button hides otherwise.
const buttonFullScreen = document.getElementById("buttonFullScreen");
const root = document.documentElement;
const enterFullScreen = root.requestFullscreen ?? root.webkitRequestFullscreen;
const exitFullScreen = document.exitFullscreen ?? document.webkitExitFullscreen;
if (enterFullScreen && (document.fullscreenEnabled || document.webkitFullscreenEnabled)) {
    buttonFullScreen.hidden = false;
    buttonFullScreen.addEventListener("click", async () => {
        try {
            if (document.fullscreenElement ?? document.webkitFullscreenElement) {
                await exitFullScreen.call(document);
            } else {
                await enterFullScreen.call(root);
                await screen.orientation?.lock?.("landscape");
            }
        } catch {
            // Refused or not supported here: the page plays as it is.
        }
    });
}

if (secret) {
    Play();
} else {
    ShowNotice("This address lacks the desktop's secret. Open the link shown in the desktop's " +
               "Devices window, or scan its QR code.", false);
}
