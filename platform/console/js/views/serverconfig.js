// The configuration of one web server, under the Web servers view: its
// default listener, its virtual hosts (added, edited and removed) and its
// document. Every post shows its diff first and carries the version it was
// based on.

import * as diff from "../diff.js";
import * as webconfig from "../webconfig.js";
import {
  $, onSubmit, el, cell, labelled, button, pathText, errorText, fieldError, clearFieldErrors, showFieldErrors, busy,
  confirmAction,
} from "../ui.js";
import { conflictText } from "./history.js";

const HOST_FIELDS = ["host-name", "host-ip", "host-port", "host-cert", "host-key"];
const LISTENER_FIELDS = ["listener-port"];
// Which field a controller's refusal names, by its words.
const REASON_FIELDS = {
  "host-port": /port/, "listener-port": /port/, "host-ip": /address|hostip/,
  "host-cert": /certificate/, "host-key": /key/, "host-name": /name|host/,
};

export class ServerConfigView {
  #api;
  #messages;
  // The server shown, its document as read, its model and version, and the
  // host the form edits (null: the form adds one).
  #server = null;
  #xml = "";
  #config = null;
  #version = "";
  #editing = null;

  constructor({ api, messages }) {
    this.#api = api;
    this.#messages = messages;
    $("host-cancel").addEventListener("click", () => this.#resetHostForm());
    onSubmit("host-form", () => this.#submitHost());
    onSubmit("listener-form", () => this.#submitListener());
  }

  // The name of the server shown, or null.
  server() {
    return this.#server;
  }

  async open(name) {
    this.#server = name;
    $("config-server").textContent = name;
    $("server-config").hidden = false;
    this.#resetHostForm();
    await this.refresh();
  }

  async refresh() {
    await this.#messages.guarded("config-note", async () => {
      const got = await this.#api.versioned("GetWebServerResource", { ServerName: this.#server, Resource: "Config" });
      this.#config = webconfig.parseConfig(got.text);
      this.#xml = got.text;
      this.#version = got.version;
      $("config-xml").textContent = got.text;
      this.#render();
    });
  }

  // Another view changed server's configuration.
  changed(server) {
    if (this.#server === server) this.refresh();
  }

  #render() {
    if (this.#config.listener) {
      $("listener-port").value = String(this.#config.listener.port);
      $("listener-enabled").checked = this.#config.listener.enabled;
    }
    const body = $("hosts-table").tBodies[0];
    body.replaceChildren();
    for (const host of this.#config.hosts) {
      const row = document.createElement("tr");
      row.dataset.host = host.name;
      cell(row, host.name);
      cell(row, host.ip || "any", "number");
      cell(row, String(host.port), "number");
      cell(row, host.ssl ? "yes" : "no");
      cell(row, pathText(host.cert));
      cell(row, pathText(host.key));
      const buttons = el("div", { className: "buttons" });
      buttons.appendChild(button("Edit", () => this.#editHost(host), { ariaLabel: "Edit " + host.name }));
      buttons.appendChild(button("Remove", (event) => this.#removeHost(host.name, event.currentTarget),
        { className: "secondary", ariaLabel: "Remove " + host.name }));
      cell(row, buttons, "actions");
      body.appendChild(row);
      labelled(row);
    }
  }

  #resetHostForm() {
    this.#editing = null;
    $("host-form").reset();
    $("host-name").readOnly = false;
    $("host-form-title").textContent = "Add a virtual host";
    $("host-submit").textContent = "Add host";
    $("host-cancel").hidden = true;
    clearFieldErrors(HOST_FIELDS);
  }

  #editHost(host) {
    this.#resetHostForm();
    this.#editing = host.name;
    $("host-name").value = host.name;
    $("host-name").readOnly = true;
    $("host-ip").value = host.ip;
    $("host-port").value = String(host.port);
    $("host-ssl").checked = host.ssl;
    $("host-cert").value = host.cert;
    $("host-key").value = host.key;
    $("host-form-title").textContent = "Edit host " + host.name;
    $("host-submit").textContent = "Save host";
    $("host-cancel").hidden = false;
    $("host-ip").focus();
  }

  // Shows a controller's refusal beside the field it names, else in noteId.
  #placeReason(fields, error, noteId) {
    const reason = errorText(error);
    const lower = reason.toLowerCase();
    for (const f of fields) {
      if (REASON_FIELDS[f] && REASON_FIELDS[f].test(lower)) {
        fieldError(f, reason);
        $(f).focus();
        return;
      }
    }
    this.#messages.note(noteId, reason, "error");
  }

  // Shows what the change does to the document, asks, and posts it with the
  // version it was based on. Returns "done", "cancelled" or "conflict" (a
  // version conflict, answered in noteId), or throws the controller's
  // refusal.
  async #post(documentText, change, noteId, title, btn) {
    let details;
    try {
      const ops = diff.compare(webconfig.canonical(this.#xml), webconfig.afterChange(this.#xml, change));
      details = ops ? diff.render(diff.trimmed(ops), "What changes in the configuration document")
        : el("p", {}, "The document is too long to compare here.");
    } catch (e) {
      details = el("p", {}, "The change cannot be shown: " + e.message + ".");
    }
    const server = this.#server;
    const ok = await confirmAction({
      title, text: "This changes the configuration of " + server + " as shown (− removed, + added):",
      ok: "Apply", danger: false, details,
    });
    if (!ok) return "cancelled";
    try {
      await busy(btn, "Saving…", () => this.#api.text("SetWebServerResource",
        { ServerName: server, Resource: "Config", ...(this.#version ? { Version: this.#version } : {}) },
        { method: "POST", body: documentText, type: "text/xml" }));
    } catch (e) {
      if (e.status === 412) {
        this.#messages.note(noteId, conflictText(e, server), "error",
          button("Reload the configuration", () => this.refresh(), { className: "secondary" }));
        return "conflict";
      }
      throw e;
    }
    return "done";
  }

  // #post with the refusal placed beside its field; returns whether the
  // change was saved.
  async #postForm(fields, noteId, ...post) {
    try {
      return (await this.#post(...post)) === "done";
    } catch (e) {
      if (e.stale) return false;
      if (e.status === 401) {
        this.#messages.refused();
        return false;
      }
      this.#placeReason(fields, e, noteId);
      return false;
    }
  }

  async #submitHost() {
    this.#messages.clear();
    clearFieldErrors(HOST_FIELDS);
    const host = {
      name: $("host-name").value.trim(),
      ip: $("host-ip").value.trim(),
      port: Number($("host-port").value.trim()),
      ssl: $("host-ssl").checked,
      cert: $("host-cert").value.trim(),
      key: $("host-key").value.trim(),
    };
    const editing = this.#editing !== null;
    const problems = webconfig.checkHost(host, this.#config, editing);
    if (showFieldErrors(Object.fromEntries(Object.entries(problems).map(([f, m]) => ["host-" + f, m])))) return;
    const saved = await this.#postForm(HOST_FIELDS, "host-note", webconfig.hostDocument(host), { host }, "host-note",
      (editing ? "Save host " : "Add host ") + host.name + "?", $("host-submit"));
    if (!saved) return;
    this.#resetHostForm();
    await this.refresh();
    this.#messages.note("hosts-note", (editing ? "Saved host " : "Added host ") + host.name + ".");
  }

  async #removeHost(name, btn) {
    await this.#messages.guarded("hosts-note", async () => {
      const outcome = await this.#post(webconfig.removeHostDocument(name), { remove: name }, "hosts-note",
        "Remove host " + name + "?", btn);
      if (outcome !== "done") return;
      if (this.#editing === name) this.#resetHostForm();
      await this.refresh();
      this.#messages.note("hosts-note", "Removed host " + name + ".");
    });
  }

  async #submitListener() {
    this.#messages.clear();
    clearFieldErrors(LISTENER_FIELDS);
    const port = Number($("listener-port").value.trim());
    const problems = webconfig.checkListener(port);
    if (showFieldErrors(problems.port ? { "listener-port": problems.port } : {})) return;
    const enabled = $("listener-enabled").checked;
    const saved = await this.#postForm(LISTENER_FIELDS, "listener-note", webconfig.listenerDocument(port, enabled),
      { listener: { port, enabled } }, "listener-note", "Save the default listener?", $("listener-submit"));
    if (!saved) return;
    await this.refresh();
    this.#messages.note("listener-note", "Saved the default listener.");
  }

  // Forgets what was shown (log-out).
  reset() {
    this.#server = null;
    this.#xml = "";
    this.#config = null;
    this.#version = "";
    this.#editing = null;
    $("hosts-table").tBodies[0].replaceChildren();
    $("config-xml").textContent = "";
    $("config-server").textContent = "";
    $("config-document").open = false;
    $("server-config").hidden = true;
  }
}
