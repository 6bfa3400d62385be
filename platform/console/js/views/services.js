// The Services view: the deployed services with their status and process
// id, refreshed in place every few seconds while the view is shown, and
// pause, resume, reset and delete for each.

import { CommandCode } from "../commands.js";
import { $, el, cell, labelled, button, busy, confirmAction } from "../ui.js";

export const REFRESH_MS = 5000;

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export class ServicesView {
  #api;
  #messages;
  #timer = null;
  #rows = new Map();  // name -> { row, status, pid, toggle }
  #pidsFor = "";  // the names (and statuses) whose PIDs are shown

  constructor({ api, messages }) {
    this.#api = api;
    this.#messages = messages;
  }

  async load() {
    await this.#refresh();
    this.hide();
    // Left or logged out during the first read: no refresh.
    if (!this.#api.isLoggedIn() || $("view-services").hidden) return;
    this.#timer = setInterval(() => this.#refresh(), REFRESH_MS);
  }

  // Stops the refresh.
  hide() {
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
  }

  #row(name) {
    const row = document.createElement("tr");
    row.dataset.service = name;
    cell(row, name);
    const status = cell(row, "");
    const pid = cell(row, "", "number");
    const buttons = el("div", { className: "buttons" });
    const toggle = button("Pause", async () => {
      const pausing = toggle.dataset.action === "pause";
      await busy(toggle, pausing ? "Pausing…" : "Resuming…", () => pausing
        ? this.#command(name, CommandCode.PauseService, "Paused ")
        : this.#command(name, CommandCode.ResumeService, "Resumed "));
      // The refresh during the request could not relabel the busy button.
      setText(toggle, toggle.dataset.action === "pause" ? "Pause" : "Resume");
    }, { className: "secondary" });
    buttons.appendChild(toggle);
    buttons.appendChild(button("Reset", (event) => busy(event.currentTarget, "Resetting…",
      () => this.#command(name, CommandCode.ResetService, "Reset ")), { className: "secondary", ariaLabel: "Reset " + name }));
    buttons.appendChild(button("Delete", async (event) => {
      const btn = event.currentTarget;
      const ok = await confirmAction({
        title: "Delete " + name + "?",
        text: "Delete the service " + name + "? This cannot be undone.", ok: "Delete",
      });
      if (ok) await busy(btn, "Deleting…", () => this.#command(name, CommandCode.DeleteService, "Deleted "));
    }, { className: "danger", ariaLabel: "Delete " + name }));
    cell(row, buttons, "actions");
    labelled(row, $("services-table"));
    return { row, status, pid, toggle };
  }

  // Updates the rows in place, so that the focus and the reader's place stay.
  async #refresh() {
    await this.#messages.guarded("services-note", async () => {
      const xml = await this.#api.text("GetAllUserServices");
      const doc = new DOMParser().parseFromString(xml, "application/xml");
      if (doc.getElementsByTagName("parsererror").length) throw new Error("the service list is not well-formed XML");
      const services = Array.from(doc.getElementsByTagName("Service"), (s) => ({
        name: s.getAttribute("Name") || "", status: s.getAttribute("Status") || "",
      }));
      this.#place(services);
      // The process ids cost a request each: they are read again only when
      // the services or their states change.
      const key = services.map((s) => s.name + "=" + s.status).join("\n");
      if (key !== this.#pidsFor) {
        this.#pidsFor = key;
        const pids = await Promise.all(services.map((s) =>
          this.#api.json("Service", { Command: String(CommandCode.GetServicePID), Command_Data: s.name })
            .then((o) => o.PID ?? "", (e) => {
              if (e.stale) throw e;
              return "";
            })));
        services.forEach((s, i) => {
          const entry = this.#rows.get(s.name);
          if (entry) setText(entry.pid, String(pids[i]));
        });
      }
    });
  }

  // The rows of services, in their order, made or moved as needed.
  #place(services) {
    const body = $("services-table").tBodies[0];
    const names = new Set(services.map((s) => s.name));
    for (const [name, entry] of this.#rows) {
      if (!names.has(name)) {
        entry.row.remove();
        this.#rows.delete(name);
      }
    }
    let previous = null;
    for (const s of services) {
      let entry = this.#rows.get(s.name);
      if (!entry) {
        entry = this.#row(s.name);
        this.#rows.set(s.name, entry);
      }
      const expected = previous ? previous.nextSibling : body.firstChild;
      if (expected !== entry.row) body.insertBefore(entry.row, expected);
      previous = entry.row;
      setText(entry.status, s.status);
      const pause = s.status !== "Paused";
      entry.toggle.dataset.action = pause ? "pause" : "resume";
      if (!entry.toggle.disabled) setText(entry.toggle, pause ? "Pause" : "Resume");
      entry.toggle.setAttribute("aria-label", (pause ? "Pause " : "Resume ") + s.name);
    }
  }

  async #command(name, command, done) {
    await this.#messages.guarded("services-note", async () => {
      await this.#api.json("Service", { Command: String(command), Command_Data: name }, { method: "POST" });
      await this.#refresh();
      this.#messages.note("services-note", done + name + ".");
    });
  }

  // Forgets what was shown (log-out).
  reset() {
    this.hide();
    this.#rows.clear();
    this.#pidsFor = "";
    $("services-table").tBodies[0].replaceChildren();
  }
}
