// The Web servers view: each web server with its recorded setting and
// whether it runs, a switch for the application servers, and the
// configuration of the one chosen (ServerConfigView).

import { $, el, cell, labelled, button, busy } from "../ui.js";
import { ServerConfigView } from "./serverconfig.js";

// Journal records read for an application server's recorded setting.
const SETTING_RECORDS = "50";

export class ServersView {
  #api;
  #messages;
  // What this console last switched each application server to; the
  // controller answers only whether it runs.
  #switched = new Map();

  constructor(context) {
    this.#api = context.api;
    this.#messages = context.messages;
    this.config = new ServerConfigView(context);
  }

  // The recorded setting of an application server: the newest switch in the
  // change journal, else what this console last set, else unknown (null).
  async #recordedSetting(name) {
    try {
      const page = await this.#api.json("GetChangeHistory", { ServerName: name, Offset: "0", Limit: SETTING_RECORDS });
      for (const r of Array.isArray(page.records) ? page.records : []) {
        if (r.kind === "appserver") {
          const text = (r.summary || "").toLowerCase();
          if (/\b(off|disabled?|false)\b/.test(text)) return false;
          if (/\b(on|enabled?|true)\b/.test(text)) return true;
        }
      }
    } catch (e) {
      if (e.stale || e.status === 401) throw e;
    }
    return this.#switched.has(name) ? this.#switched.get(name) : null;
  }

  async load() {
    await this.#messages.guarded("servers-note", async () => {
      const list = await this.#api.text("GetAllWebServers");
      const names = list.split(/\r?\n/).map((s) => s.trim().replace(/\+$/, "")).filter(Boolean);
      const states = await Promise.all(names.map(async (name) => {
        const [running, setting] = await Promise.all([
          this.#api.text("GetWebServerResource", { ServerName: name, Resource: "IsEnabled" }).then((t) => t.trim() === "true"),
          name === "System" ? Promise.resolve(true) : this.#recordedSetting(name),
        ]);
        return { name, running, setting };
      }));
      this.#render(states);
      if (!this.config.server() && names.length) await this.config.open("System");
    });
  }

  #render(states) {
    const body = $("servers-table").tBodies[0];
    const focused = document.activeElement && body.contains(document.activeElement)
      ? document.activeElement.getAttribute("aria-label") : null;
    body.replaceChildren();
    for (const { name, running, setting } of states) {
      const row = document.createElement("tr");
      row.dataset.server = name;
      cell(row, name);
      cell(row, name === "System" ? "always on" : setting === null ? "not known" : setting ? "switched on" : "switched off");
      cell(row, running ? "running" : "not running");
      const buttons = el("div", { className: "buttons" });
      buttons.appendChild(button("Configure", (event) => busy(event.currentTarget, "Loading…", () => this.config.open(name)),
        { ariaLabel: "Configure " + name }));
      if (name !== "System") {
        // The action that changes the setting; when the setting is not
        // known, the one that changes what is seen.
        const on = setting === null ? !running : !setting;
        buttons.appendChild(button(on ? "Switch on" : "Switch off",
          (event) => busy(event.currentTarget, on ? "Switching on…" : "Switching off…", () => this.#switch(name, on)),
          { className: "secondary", ariaLabel: (on ? "Switch on " : "Switch off ") + name }));
      }
      cell(row, buttons, "actions");
      body.appendChild(row);
      labelled(row);
    }
    if (focused) {
      const again = body.querySelector("button[aria-label='" + CSS.escape(focused) + "']") ||
        body.querySelector("tr[data-server] button[aria-label^='Switch']");
      if (again) again.focus();
    }
  }

  async #switch(name, enable) {
    await this.#messages.guarded("servers-note", async () => {
      await this.#api.text("SetWebServerResource", { ServerName: name, Resource: "IsEnabled" },
        { method: "POST", body: enable ? "true" : "false", type: "text/plain" });
      this.#switched.set(name, enable);
      await this.load();
      this.#messages.note("servers-note", name + (enable ? " is switched on." : " is switched off."));
    });
  }

  hide() {}

  // Forgets what was shown (log-out).
  reset() {
    $("servers-table").tBodies[0].replaceChildren();
    this.config.reset();
  }
}
