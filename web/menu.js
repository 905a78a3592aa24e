// The menu: the gamepad, the configuration and the player's name, which take effect with Play;
// motion and the gyroscope's aim, which take effect at once.

import { FetchJson } from "./connection.js";

function Option(value, text) {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = text;
    return option;
}

const motionTexts = {
    off: "",
    asking: "Waiting for the browser's permission…",
    on: "On: the desktop's controller moves with the phone.",
    refused: "The browser refused the motion sensors. Allow them for this page in its settings, " +
        "then tap Motion again.",
    unavailable: "This browser gives the page no motion readings.",
    insecure: "Motion needs the secure page: follow the link below.",
};

export class Menu {
    // onChoose({ gamePad, configuration, name }) when the player confirms new choices;
    // onMotion() on a tap on Motion; onAim({ target, sensitivity }) when the aim changes.
    constructor(onChoose, onMotion, onAim) {
        this.onChoose = onChoose;
        this.buttonMotion = document.getElementById("buttonMotion");
        this.textMotion = document.getElementById("textMotion");
        this.selectAim = document.getElementById("selectAim");
        this.inputSensitivity = document.getElementById("inputSensitivity");
        this.buttonMotion.addEventListener("click", onMotion);
        const aim = () => onAim({ target: this.selectAim.value,
                                  sensitivity: Number(this.inputSensitivity.value) });
        this.selectAim.addEventListener("change", aim);
        this.inputSensitivity.addEventListener("change", aim);
        this.panel = document.getElementById("menu");
        this.selectGamePad = document.getElementById("selectGamePad");
        this.selectConfiguration = document.getElementById("selectConfiguration");
        this.inputName = document.getElementById("inputName");
        this.textMenuError = document.getElementById("textMenuError");
        document.getElementById("buttonMenu").addEventListener("click", () => this.Open());
        document.getElementById("buttonMenuCancel").addEventListener("click", () => this.Close());
        document.getElementById("formMenu").addEventListener("submit", (event) => {
            event.preventDefault();
            this.Choose();
        });
    }

    // current: the choices in use, shown selected.
    SetCurrent(current) {
        this.current = current;
    }

    // state: a MotionReader's.
    ShowMotion(state) {
        this.buttonMotion.setAttribute("aria-pressed", String(state === "on"));
        this.textMotion.textContent = motionTexts[state];
    }

    ShowAim(choice) {
        this.selectAim.value = choice.target;
        this.inputSensitivity.value = String(choice.sensitivity);
    }

    async Open() {
        const current = this.current;
        this.inputName.value = current.name;
        this.textMenuError.textContent = "";
        // Fresh lists each time: gamepads and configurations come and go on the desktop.
        this.selectGamePad.replaceChildren();
        this.selectConfiguration.replaceChildren();
        this.panel.hidden = false;
        try {
            const [gamePads, configurations] = await Promise.all(
                [FetchJson("/api/gamepads"), FetchJson("/api/configurations")]);
            this.selectGamePad.replaceChildren(
                ...gamePads.map((gamePad) => Option(gamePad.uuid, gamePad.name)));
            this.selectGamePad.value = current.gamePad || gamePads[0]?.uuid || "";
            this.selectConfiguration.replaceChildren(
                Option("", "<Default configuration>"),
                ...configurations.map((name) => Option(name, name)));
            this.selectConfiguration.value = configurations.includes(current.configuration)
                ? current.configuration : "";
        } catch {
            this.textMenuError.textContent =
                "The lists could not be loaded. Check the connection and open the menu again.";
        }
    }

    Close() {
        this.panel.hidden = true;
    }

    // Without the lists (they failed to load) the gamepad and configuration stay as they are.
    Choose() {
        this.Close();
        const loaded = this.selectGamePad.options.length > 0;
        this.onChoose({
            gamePad: loaded ? this.selectGamePad.value : this.current.gamePad,
            configuration: loaded ? this.selectConfiguration.value : this.current.configuration,
            name: this.inputName.value.trim() || this.current.name,
        });
    }
}
