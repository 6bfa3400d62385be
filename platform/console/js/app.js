// The console's shell: it makes the session's objects (the Api holding the
// credentials, the page's one message, the idle clock), one object per
// view, and routes between the views by the address (#/services). Log-out,
// by the button, the idle clock or a refused session, forgets every value
// shown. Every value from the controller or a file reaches the page through
// textContent or an attribute, never as markup.

import { Api } from "./api.js";
import { IdleClock } from "./idle.js";
import { $, announceFieldErrors, closeDialogs, Messages } from "./ui.js";
import { CertsView } from "./views/certs.js";
import { DashboardView } from "./views/dashboard.js";
import { HistoryView } from "./views/history.js";
import { LoginView } from "./views/login.js";
import { ServersView } from "./views/servers.js";
import { ServicesView } from "./views/services.js";
import { SystemView } from "./views/system.js";

const REFUSED = "Your session was refused; please log in again.";
// The views in the order of their tabs.
const TABS = ["servers", "services", "history", "dashboard", "certs", "system"];

function viewFromAddress() {
  const m = /^#\/([a-z]+)$/.exec(location.hash);
  return m && TABS.includes(m[1]) ? m[1] : null;
}

// The first control of a view worth the focus after it opens.
function firstControl(name) {
  const view = $("view-" + name);
  return view.querySelector("tbody button, .entry-toggle, form input, select, button:not([hidden])") || $("tab-" + name);
}

// Empties what the views share: forms, typed and chosen values, field errors.
function clearFields() {
  closeDialogs();
  for (const form of document.querySelectorAll("form")) form.reset();
  for (const input of document.querySelectorAll("input")) {
    if (input.type === "file" || input.type === "password" || input.type === "text" || !input.type) input.value = "";
    input.removeAttribute("aria-invalid");
  }
  for (const span of document.querySelectorAll(".field-error")) span.textContent = "";
}

class Shell {
  #api = new Api();
  #messages = new Messages(() => this.logout(REFUSED));
  #idle = new IdleClock({
    isActive: () => this.#api.isLoggedIn(),
    onExpired: (minutes) => this.logout("You were logged out after " + minutes + " minutes without activity."),
  });
  #login;
  #views;
  #shown = null;

  constructor() {
    const context = { api: this.#api, messages: this.#messages, idle: this.#idle };
    this.#login = new LoginView(context, () => this.#enter());
    const servers = new ServersView(context);
    this.#views = {
      servers,
      services: new ServicesView(context),
      history: new HistoryView(context, (server) => servers.config.changed(server)),
      dashboard: new DashboardView(context),
      certs: new CertsView(context),
      system: new SystemView(context),
    };
    $("logout").addEventListener("click", () => this.logout(""));
    window.addEventListener("hashchange", () => {
      const name = viewFromAddress();
      if (this.#api.isLoggedIn() && name && name !== this.#shown) this.select(name);
    });
    for (const t of TABS) this.#bindTab(t);
  }

  #bindTab(t) {
    $("tab-" + t).addEventListener("click", () => this.select(t));
    $("tab-" + t).addEventListener("keydown", (event) => {
      const i = TABS.indexOf(t);
      let next = null;
      if (event.key === "ArrowRight") next = TABS[(i + 1) % TABS.length];
      if (event.key === "ArrowLeft") next = TABS[(i + TABS.length - 1) % TABS.length];
      if (event.key === "Home") next = TABS[0];
      if (event.key === "End") next = TABS[TABS.length - 1];
      if (next) {
        event.preventDefault();
        $("tab-" + next).focus();
        this.select(next);
      }
    });
  }

  async #enter() {
    this.#login.hide();
    $("app").hidden = false;
    $("who").hidden = false;
    $("who-name").textContent = this.#api.userName();
    this.#idle.touch();
    await this.select(viewFromAddress() || "servers", { focus: true, replace: true });
  }

  async select(name, { focus = false, replace = false } = {}) {
    const address = "#/" + name;
    if (location.hash !== address) {
      if (replace) window.history.replaceState(null, "", address);
      else window.history.pushState(null, "", address);
    }
    for (const t of TABS) {
      const selected = t === name;
      $("tab-" + t).setAttribute("aria-selected", String(selected));
      $("tab-" + t).tabIndex = selected ? 0 : -1;
      $("view-" + t).hidden = !selected;
      if (!selected) this.#views[t].hide();
    }
    if (this.#shown !== name) this.#messages.clear();
    this.#shown = name;
    await this.#views[name].load();
    if (focus && this.#api.isLoggedIn()) firstControl(name).focus();
  }

  // Forgets everything a session showed or typed: tables, documents, keys,
  // chosen files and passwords, object URLs, timers, open dialogs.
  logout(message) {
    this.#api.logout();
    this.#idle.stop();
    for (const view of Object.values(this.#views)) view.reset();
    this.#messages.clear();
    clearFields();
    $("who-name").textContent = "";
    $("app").hidden = true;
    $("who").hidden = true;
    this.#login.show(message);
  }
}

announceFieldErrors();
new Shell().logout("");
