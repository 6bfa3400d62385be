// The System view: the controller's clock against this browser's, the
// web-services API key (revealed on demand, set sealed under the user's
// secret), and the idle timeout of this browser.

import * as apikey from "../apikey.js";
import * as base64 from "../base64.js";
import { idleMinutes, saveIdleMinutes, validIdleMinutes, IDLE_MIN_MINUTES, IDLE_MAX_MINUTES } from "../idle.js";
import { $, onSubmit, busy, clearFieldErrors, showFieldErrors } from "../ui.js";

const UNIX_2038_WINDOW = 2 ** 32;
const HIDDEN_KEY = "••••••••";

// The key shown as dots, with the button that reveals it.
function hideKey() {
  $("apikey-value").textContent = HIDDEN_KEY;
  $("apikey-reveal").setAttribute("aria-pressed", "false");
  $("apikey-reveal").textContent = "Reveal";
}

export class SystemView {
  #api;
  #messages;
  #idle;

  // idle: the session's IdleClock, restarted when its minutes change.
  constructor({ api, messages, idle }) {
    this.#api = api;
    this.#messages = messages;
    this.#idle = idle;
    $("time-refresh").addEventListener("click", (event) => busy(event.currentTarget, "Refreshing…", () => this.#refreshTime()));
    $("apikey-reveal").addEventListener("click", (event) => this.#toggleKey(event.currentTarget));
    onSubmit("apikey-form", () => this.#setKey());
    onSubmit("idle-form", () => this.#setIdle());
  }

  async load() {
    hideKey();
    $("idle-minutes").value = String(idleMinutes());
    await this.#refreshTime();
  }

  hide() {}

  async #refreshTime() {
    await this.#messages.guarded("time-note", async () => {
      const before = Date.now();
      const out = await this.#api.json("GetServerTime");
      const local = (before + Date.now()) / 2000;
      // The controller sends the low 32 bits of its Unix time: take the value
      // of that residue nearest to this browser's clock.
      const low = Number(out.ServerTime) >>> 0;
      const server = low + Math.round((local - low) / UNIX_2038_WINDOW) * UNIX_2038_WINDOW;
      $("server-time").textContent = new Date(server * 1000).toISOString().replace(".000Z", "Z");
      const offset = Math.round(server - local);
      $("time-offset").textContent = (offset > 0 ? "+" : "") + offset + " s";
    });
  }

  async #toggleKey(btn) {
    if ($("apikey-reveal").getAttribute("aria-pressed") === "true") {
      hideKey();
      return;
    }
    await busy(btn, "Revealing…", () => this.#messages.guarded("apikey-note", async () => {
      const sealed = await this.#api.bytes("GetWSAPIKey");
      const plain = await apikey.decryptForUser(sealed, this.#api.secret());
      $("apikey-value").textContent = new TextDecoder().decode(plain);
    }));
    if ($("apikey-value").textContent !== HIDDEN_KEY) {
      $("apikey-reveal").setAttribute("aria-pressed", "true");
      $("apikey-reveal").textContent = "Hide";
    }
  }

  async #setKey() {
    this.#messages.clear();
    clearFieldErrors(["apikey-new"]);
    const text = $("apikey-new").value.trim();
    const problem = apikey.checkKeyText(text);
    if (showFieldErrors(problem ? { "apikey-new": problem } : {})) return;
    await busy($("apikey-submit"), "Setting…", () => this.#messages.guarded("apikey-note", async () => {
      const sealed = await apikey.encryptForUser(new TextEncoder().encode(text), this.#api.secret());
      await this.#api.text("SetWSAPIKey", { _d: base64.encode(sealed, true) }, { method: "POST" });
      $("apikey-new").value = "";
      hideKey();
      this.#messages.note("apikey-note", "API key set.");
    }));
  }

  #setIdle() {
    clearFieldErrors(["idle-minutes"]);
    const n = Number($("idle-minutes").value.trim());
    if (!validIdleMinutes(n)) {
      showFieldErrors({ "idle-minutes": "a whole number of minutes from " + IDLE_MIN_MINUTES + " to " + IDLE_MAX_MINUTES });
      return;
    }
    saveIdleMinutes(n);
    this.#idle.touch();
    this.#messages.note("idle-note", "You will be logged out after " + n + " minutes without activity.");
  }

  // Forgets what was shown (log-out).
  reset() {
    hideKey();
    $("server-time").textContent = "…";
    $("time-offset").textContent = "…";
  }
}
