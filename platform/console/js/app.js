// The console's views and the session around them: log-in and log-out (which
// forgets every value shown), the view in the address (#/services), the
// idle timeout. Every value from the controller or a file reaches the page
// through textContent or an attribute, never as markup.

import * as api from "./api.js";
import * as base64 from "./base64.js";
import * as bundle from "./bundle.js";
import * as apikey from "./apikey.js";
import * as webconfig from "./webconfig.js";
import * as backupfile from "./backupfile.js";
import * as diff from "./diff.js";
import * as history from "./history.js";
import * as dashboard from "./dashboard.js";
import {
  $, el, cell, labelled, button, pathText, digestText, note, clearNote, errorText, fieldError,
  clearFieldErrors, showFieldErrors, busy, confirmAction, closeDialogs, guarded, setRefusedHandler,
} from "./ui.js";

const REFRESH_MS = 5000;
const UNIX_2038_WINDOW = 2 ** 32;
const REFUSED = "Your session was refused; please log in again.";

// ---- session: log-in, log-out, idle timeout ---------------------------------

export const IDLE_DEFAULT_MINUTES = 15;
const IDLE_WARNING_MS = 60000;
const IDLE_KEY = "sysadmin-console-idle-minutes";

function idleMinutes() {
  const n = Number(localStorage.getItem(IDLE_KEY));
  return Number.isInteger(n) && n >= 1 && n <= 720 ? n : IDLE_DEFAULT_MINUTES;
}

let idleWarnTimer = null;
let idleEndTimer = null;
let idleTick = null;

function stopIdle() {
  clearTimeout(idleWarnTimer);
  clearTimeout(idleEndTimer);
  clearInterval(idleTick);
  idleWarnTimer = idleEndTimer = idleTick = null;
  $("idle-warning").hidden = true;
}

// (Re)starts the idle clock; the warning shows a minute before log-out.
function touchIdle() {
  if (!api.isLoggedIn()) return;
  stopIdle();
  const total = idleMinutes() * 60000;
  const warnAt = Math.max(total - IDLE_WARNING_MS, 0);
  idleWarnTimer = setTimeout(() => {
    const end = Date.now() + (total - warnAt);
    const show = () => {
      const left = Math.max(Math.ceil((end - Date.now()) / 1000), 0);
      $("idle-text").textContent = "No activity for a while: you will be logged out in " + left + " s.";
    };
    show();
    $("idle-warning").hidden = false;
    idleTick = setInterval(show, 1000);
  }, warnAt);
  idleEndTimer = setTimeout(() => {
    logout("You were logged out after " + idleMinutes() + " minutes without activity.");
  }, total);
}

let lastTouch = 0;
for (const type of ["pointerdown", "keydown"]) {
  document.addEventListener(type, () => {
    // The warning stays until its button is used or the clock ends.
    if (!$("idle-warning").hidden) return;
    const now = Date.now();
    if (now - lastTouch < 1000) return;
    lastTouch = now;
    touchIdle();
  }, true);
}

$("idle-stay").addEventListener("click", () => {
  $("idle-warning").hidden = true;
  touchIdle();
});

// An upload in progress: leaving the page would cut it off.
let upload = null;
window.addEventListener("beforeunload", (event) => {
  if (upload) {
    event.preventDefault();
    event.returnValue = "";
  }
});

// Forgets everything a session showed or typed: tables, documents, keys,
// chosen files and passwords, object URLs, timers, open dialogs.
function clearViews() {
  stopServiceRefresh();
  dashboard.reset();
  history.reset();
  if (upload) upload.cancel();
  upload = null;
  closeDialogs();
  clearNote();
  for (const form of document.querySelectorAll("form")) form.reset();
  for (const input of document.querySelectorAll("input")) {
    if (input.type === "file" || input.type === "password" || input.type === "text" || !input.type) input.value = "";
    input.removeAttribute("aria-invalid");
  }
  for (const span of document.querySelectorAll(".field-error")) span.textContent = "";
  for (const id of ["servers-table", "hosts-table", "services-table", "inspect-table"]) {
    $(id).tBodies[0].replaceChildren();
  }
  currentServer = null;
  currentConfig = null;
  currentVersion = "";
  editingHost = null;
  serviceRows.clear();
  pidsFor = "";
  $("config-xml").textContent = "";
  $("config-server").textContent = "";
  $("config-document").open = false;
  $("server-config").hidden = true;
  $("inspect-result").hidden = true;
  $("inspect-name").textContent = "";
  $("inspect-auth").textContent = "";
  const link = $("backup-link");
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute("href");
  link.removeAttribute("download");
  $("apikey-value").textContent = "••••••••";
  $("apikey-reveal").setAttribute("aria-pressed", "false");
  $("apikey-reveal").textContent = "Reveal";
  $("ssl-installed").textContent = "…";
  $("server-time").textContent = "…";
  $("time-offset").textContent = "…";
  $("who-name").textContent = "";
}

function logout(message) {
  api.logout();
  stopIdle();
  clearViews();
  $("app").hidden = true;
  $("who").hidden = true;
  $("login-view").hidden = false;
  if (message) note("login-note", message, "error");
  $("login-user").focus();
}

setRefusedHandler(() => logout(REFUSED));

$("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearNote();
  clearFieldErrors(["login-user", "login-password"]);
  const user = $("login-user").value;
  const password = $("login-password").value;
  const problems = {};
  if (!user) problems["login-user"] = "enter your user name";
  if (!password) problems["login-password"] = "enter your password";
  if (showFieldErrors(problems)) return;
  const ok = await busy($("login-submit"), "Logging in…", async () => {
    try {
      await api.login(user, password);
      return true;
    } catch (e) {
      note("login-note", errorText(e), "error");
      return false;
    }
  });
  if (!ok) return;
  $("login-password").value = "";
  clearNote();
  $("login-view").hidden = true;
  $("app").hidden = false;
  $("who").hidden = false;
  $("who-name").textContent = api.userName();
  touchIdle();
  await selectTab(viewFromAddress() || "servers", { focus: true, replace: true });
});

$("logout").addEventListener("click", () => logout(""));

// ---- views and the address --------------------------------------------------

const TABS = ["servers", "services", "history", "dashboard", "certs", "system"];
const loaders = {
  servers: loadServers,
  services: async () => { await loadServices(); startServiceRefresh(); },
  history: () => history.load(),
  dashboard: () => dashboard.start(),
  certs: loadCertificates,
  system: loadSystem,
};
let shownTab = null;

function viewFromAddress() {
  const m = /^#\/([a-z]+)$/.exec(location.hash);
  return m && TABS.includes(m[1]) ? m[1] : null;
}

// The first control of a view worth the focus after it opens.
function firstControl(name) {
  const view = $("view-" + name);
  return view.querySelector("tbody button, .entry-toggle, form input, select, button:not([hidden])") || $("tab-" + name);
}

async function selectTab(name, { focus = false, replace = false } = {}) {
  const address = "#/" + name;
  if (location.hash !== address) {
    if (replace) history_.replaceState(null, "", address);
    else history_.pushState(null, "", address);
  }
  for (const t of TABS) {
    const selected = t === name;
    $("tab-" + t).setAttribute("aria-selected", String(selected));
    $("tab-" + t).tabIndex = selected ? 0 : -1;
    $("view-" + t).hidden = !selected;
  }
  if (name !== "services") stopServiceRefresh();
  if (name !== "dashboard") dashboard.stop();
  if (shownTab !== name) clearNote();
  shownTab = name;
  await loaders[name]();
  if (focus && api.isLoggedIn()) firstControl(name).focus();
}

// The browser's own history object (the name "history" is the view's).
const history_ = window.history;

window.addEventListener("hashchange", () => {
  const name = viewFromAddress();
  if (api.isLoggedIn() && name && name !== shownTab) selectTab(name);
});

for (const t of TABS) {
  $("tab-" + t).addEventListener("click", () => selectTab(t));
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
      selectTab(next);
    }
  });
}

// ---- web servers ------------------------------------------------------------

let currentServer = null;
let currentConfig = null;
let currentXml = "";
let currentVersion = "";
let editingHost = null;
// What this console last switched each application server to; the
// controller answers only whether it runs.
const switched = new Map();

// The recorded setting of an application server: the newest switch in the
// change journal, else what this console last set, else unknown (null).
async function recordedSetting(name) {
  try {
    const page = await api.json("GetChangeHistory", { ServerName: name, Offset: "0", Limit: "50" });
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
  return switched.has(name) ? switched.get(name) : null;
}

async function loadServers() {
  await guarded("servers-note", async () => {
    const list = await api.text("GetAllWebServers");
    const names = list.split(/\r?\n/).map((s) => s.trim().replace(/\+$/, "")).filter(Boolean);
    const states = await Promise.all(names.map(async (name) => {
      const [running, setting] = await Promise.all([
        api.text("GetWebServerResource", { ServerName: name, Resource: "IsEnabled" }).then((t) => t.trim() === "true"),
        name === "System" ? Promise.resolve(true) : recordedSetting(name),
      ]);
      return { name, running, setting };
    }));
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
      buttons.appendChild(button("Configure", (event) => busy(event.currentTarget, "Loading…", () => openServer(name)),
        { ariaLabel: "Configure " + name }));
      if (name !== "System") {
        // The action that changes the setting; when the setting is not
        // known, the one that changes what is seen.
        const on = setting === null ? !running : !setting;
        buttons.appendChild(button(on ? "Switch on" : "Switch off",
          (event) => busy(event.currentTarget, on ? "Switching on…" : "Switching off…", () => switchServer(name, on)),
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
    if (!currentServer && names.length) await openServer("System");
  });
}

async function switchServer(name, enable) {
  await guarded("servers-note", async () => {
    await api.text("SetWebServerResource", { ServerName: name, Resource: "IsEnabled" },
      { method: "POST", body: enable ? "true" : "false", type: "text/plain" });
    switched.set(name, enable);
    await loadServers();
    note("servers-note", name + (enable ? " is switched on." : " is switched off."));
  });
}

async function openServer(name) {
  currentServer = name;
  $("config-server").textContent = name;
  $("server-config").hidden = false;
  resetHostForm();
  await refreshConfig();
}

async function refreshConfig() {
  await guarded("config-note", async () => {
    const got = await api.versioned("GetWebServerResource", { ServerName: currentServer, Resource: "Config" });
    currentConfig = webconfig.parseConfig(got.text);
    currentXml = got.text;
    currentVersion = got.version;
    $("config-xml").textContent = got.text;
    renderConfig();
  });
}

function renderConfig() {
  if (currentConfig.listener) {
    $("listener-port").value = String(currentConfig.listener.port);
    $("listener-enabled").checked = currentConfig.listener.enabled;
  }
  const body = $("hosts-table").tBodies[0];
  body.replaceChildren();
  for (const host of currentConfig.hosts) {
    const row = document.createElement("tr");
    row.dataset.host = host.name;
    cell(row, host.name);
    cell(row, host.ip || "any", "number");
    cell(row, String(host.port), "number");
    cell(row, host.ssl ? "yes" : "no");
    cell(row, pathText(host.cert));
    cell(row, pathText(host.key));
    const buttons = el("div", { className: "buttons" });
    buttons.appendChild(button("Edit", () => editHost(host), { ariaLabel: "Edit " + host.name }));
    buttons.appendChild(button("Remove", (event) => removeHost(host.name, event.currentTarget),
      { className: "secondary", ariaLabel: "Remove " + host.name }));
    cell(row, buttons, "actions");
    body.appendChild(row);
    labelled(row);
  }
}

const HOST_FIELDS = ["host-name", "host-ip", "host-port", "host-cert", "host-key"];

function resetHostForm() {
  editingHost = null;
  $("host-form").reset();
  $("host-name").readOnly = false;
  $("host-form-title").textContent = "Add a virtual host";
  $("host-submit").textContent = "Add host";
  $("host-cancel").hidden = true;
  clearFieldErrors(HOST_FIELDS);
}

function editHost(host) {
  resetHostForm();
  editingHost = host.name;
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

$("host-cancel").addEventListener("click", resetHostForm);

// Shows a controller's refusal beside the field it names, else in noteId.
function placeReason(fields, error, noteId) {
  const reason = errorText(error);
  const lower = reason.toLowerCase();
  const guesses = { "host-port": /port/, "listener-port": /port/, "host-ip": /address|hostip/,
                    "host-cert": /certificate/, "host-key": /key/, "host-name": /name|host/ };
  for (const f of fields) {
    if (guesses[f] && guesses[f].test(lower)) {
      fieldError(f, reason);
      $(f).focus();
      return;
    }
  }
  note(noteId, reason, "error");
}

// Shows what the change does to the document, asks, and posts it with the
// version it was based on. Returns "done", "cancelled", or throws the
// controller's refusal; a version conflict is answered in noteId.
async function postConfig(documentText, change, noteId, title, btn) {
  let details;
  try {
    const ops = diff.compare(webconfig.canonical(currentXml), webconfig.afterChange(currentXml, change));
    details = ops ? diff.render(diff.trimmed(ops), "What changes in the configuration document")
      : el("p", {}, "The document is too long to compare here.");
  } catch (e) {
    details = el("p", {}, "The change cannot be shown: " + e.message + ".");
  }
  const ok = await confirmAction({
    title, text: "This changes the configuration of " + currentServer + " as shown (− removed, + added):",
    ok: "Apply", danger: false, details,
  });
  if (!ok) return "cancelled";
  try {
    await busy(btn, "Saving…", () => api.text("SetWebServerResource",
      { ServerName: currentServer, Resource: "Config", ...(currentVersion ? { Version: currentVersion } : {}) },
      { method: "POST", body: documentText, type: "text/xml" }));
  } catch (e) {
    if (e.status === 412) {
      note(noteId, history.conflictText(e, currentServer), "error",
        button("Reload the configuration", () => refreshConfig(), { className: "secondary" }));
      return "conflict";
    }
    throw e;
  }
  return "done";
}

$("host-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearNote();
  clearFieldErrors(HOST_FIELDS);
  const host = {
    name: $("host-name").value.trim(),
    ip: $("host-ip").value.trim(),
    port: Number($("host-port").value.trim()),
    ssl: $("host-ssl").checked,
    cert: $("host-cert").value.trim(),
    key: $("host-key").value.trim(),
  };
  const problems = webconfig.checkHost(host, currentConfig, editingHost !== null);
  if (showFieldErrors(Object.fromEntries(Object.entries(problems).map(([f, m]) => ["host-" + f, m])))) return;
  const editing = editingHost !== null;
  let outcome;
  try {
    outcome = await postConfig(webconfig.hostDocument(host), { host }, "host-note",
      (editing ? "Save host " : "Add host ") + host.name + "?", $("host-submit"));
  } catch (e) {
    if (e.stale) return;
    if (e.status === 401) return logout(REFUSED);
    placeReason(HOST_FIELDS, e, "host-note");
    return;
  }
  if (outcome !== "done") return;
  resetHostForm();
  await refreshConfig();
  note("hosts-note", (editing ? "Saved host " : "Added host ") + host.name + ".");
});

async function removeHost(name, btn) {
  await guarded("hosts-note", async () => {
    const outcome = await postConfig(webconfig.removeHostDocument(name), { remove: name }, "hosts-note",
      "Remove host " + name + "?", btn);
    if (outcome !== "done") return;
    if (editingHost === name) resetHostForm();
    await refreshConfig();
    note("hosts-note", "Removed host " + name + ".");
  });
}

$("listener-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearNote();
  clearFieldErrors(["listener-port"]);
  const port = Number($("listener-port").value.trim());
  const problems = webconfig.checkListener(port);
  if (showFieldErrors(problems.port ? { "listener-port": problems.port } : {})) return;
  const enabled = $("listener-enabled").checked;
  let outcome;
  try {
    outcome = await postConfig(webconfig.listenerDocument(port, enabled), { listener: { port, enabled } },
      "listener-note", "Save the default listener?", $("listener-submit"));
  } catch (e) {
    if (e.stale) return;
    if (e.status === 401) return logout(REFUSED);
    placeReason(["listener-port"], e, "listener-note");
    return;
  }
  if (outcome !== "done") return;
  await refreshConfig();
  note("listener-note", "Saved the default listener.");
});

// ---- services ---------------------------------------------------------------

let serviceTimer = null;
const serviceRows = new Map();  // name -> { row, status, pid, toggle }
let pidsFor = "";  // the names (and statuses) whose PIDs are shown

function startServiceRefresh() {
  stopServiceRefresh();
  serviceTimer = setInterval(loadServices, REFRESH_MS);
}

function stopServiceRefresh() {
  if (serviceTimer) clearInterval(serviceTimer);
  serviceTimer = null;
}

function serviceRow(name) {
  const row = document.createElement("tr");
  row.dataset.service = name;
  cell(row, name);
  const status = cell(row, "");
  const pid = cell(row, "", "number");
  const buttons = el("div", { className: "buttons" });
  const toggle = button("Pause", async () => {
    const pausing = toggle.dataset.action === "pause";
    await busy(toggle, pausing ? "Pausing…" : "Resuming…",
      () => serviceCommand(name, pausing ? 3 : 5, pausing ? "Paused " : "Resumed "));
    // The refresh during the request could not relabel the busy button.
    setText(toggle, toggle.dataset.action === "pause" ? "Pause" : "Resume");
  }, { className: "secondary" });
  buttons.appendChild(toggle);
  buttons.appendChild(button("Reset", (event) => busy(event.currentTarget, "Resetting…",
    () => serviceCommand(name, 7, "Reset ")), { className: "secondary", ariaLabel: "Reset " + name }));
  buttons.appendChild(button("Delete", async (event) => {
    const btn = event.currentTarget;
    const ok = await confirmAction({
      title: "Delete " + name + "?",
      text: "Delete the service " + name + "? This cannot be undone.", ok: "Delete",
    });
    if (ok) await busy(btn, "Deleting…", () => serviceCommand(name, 2, "Deleted "));
  }, { className: "danger", ariaLabel: "Delete " + name }));
  cell(row, buttons, "actions");
  labelled(row, $("services-table"));
  return { row, status, pid, toggle };
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Updates the rows in place, so that the focus and the reader's place stay.
async function loadServices() {
  await guarded("services-note", async () => {
    const xml = await api.text("GetAllUserServices");
    const doc = new DOMParser().parseFromString(xml, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) throw new Error("the service list is not well-formed XML");
    const services = Array.from(doc.getElementsByTagName("Service"), (s) => ({
      name: s.getAttribute("Name") || "", status: s.getAttribute("Status") || "",
    }));
    const body = $("services-table").tBodies[0];
    const names = new Set(services.map((s) => s.name));
    for (const [name, entry] of serviceRows) {
      if (!names.has(name)) {
        entry.row.remove();
        serviceRows.delete(name);
      }
    }
    let previous = null;
    for (const s of services) {
      let entry = serviceRows.get(s.name);
      if (!entry) {
        entry = serviceRow(s.name);
        serviceRows.set(s.name, entry);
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
    // The process ids cost a request each: they are read again only when
    // the services or their states change.
    const key = services.map((s) => s.name + "=" + s.status).join("\n");
    if (key !== pidsFor) {
      pidsFor = key;
      const pids = await Promise.all(services.map((s) =>
        api.json("Service", { Command: "14", Command_Data: s.name }).then((o) => o.PID ?? "", (e) => {
          if (e.stale) throw e;
          return "";
        })));
      services.forEach((s, i) => {
        const entry = serviceRows.get(s.name);
        if (entry) setText(entry.pid, String(pids[i]));
      });
    }
  });
}

async function serviceCommand(name, command, done) {
  await guarded("services-note", async () => {
    await api.json("Service", { Command: String(command), Command_Data: name }, { method: "POST" });
    await loadServices();
    note("services-note", done + name + ".");
  });
}

// ---- certificates -----------------------------------------------------------

function options(certs, auth) {
  return (certs ? 1 : 0) | (auth ? 2 : 0);
}

// A bundle password travels encrypted under the user's own secret ("k");
// its salt ("s") is random and kept in the backup file's header so the file
// can be restored after the login password changes.
async function bundlePasswordFields(password, salt) {
  const k = await bundle.encryptEnvelope(new TextEncoder().encode(password), api.secret(), api.hashSalt());
  return { k: base64.encode(k, true), s: base64.encode(salt, true) };
}

async function loadCertificates() {
  await guarded("certs-note", async () => {
    $("ssl-installed").textContent = (await api.text("SSLInstalled")).trim() === "true" ? "yes" : "no";
  });
}

$("backup-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const opts = options($("backup-certs").checked, $("backup-auth").checked);
  if (!opts) return note("backup-note", "Choose certificates, authentication data or both.", "error");
  await busy($("backup-submit"), "Preparing the backup…", () => guarded("backup-note", async () => {
    const fields = { options: String(opts) };
    const password = $("backup-password").value;
    let salt = null;
    if (password) {
      salt = crypto.getRandomValues(new Uint8Array(16));
      Object.assign(fields, await bundlePasswordFields(password, salt));
    }
    const envelope = await api.bytes("GetZorvWebCer", null, {
      method: "POST", body: new URLSearchParams(fields).toString(), type: "application/x-www-form-urlencoded",
    });
    const file = backupfile.writeBackup({
      key: salt ? "bundle-password" : "login-password", user: api.userName(),
      salt: salt || api.hashSalt(), options: opts, envelope,
    });
    const link = $("backup-link");
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([file], { type: "application/octet-stream" }));
    link.download = "sysadmin-backup-" + new Date().toISOString().replace(/[:.]/g, "-") + ".bundle";
    link.click();
    note("backup-note", "Backup downloaded (" + file.length + " bytes).");
  }));
});

// Reads the chosen file; one over limit bytes is refused before it is read.
async function readFile(inputId, limit) {
  const f = $(inputId).files[0];
  if (!f) throw Object.assign(new Error("choose a backup file"), { field: inputId });
  if (f.size > limit) {
    throw Object.assign(new Error(f.name + " is " + f.size + " bytes, more than a backup can be (" + limit +
      " bytes): it is no backup of this controller"), { field: inputId });
  }
  return { name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) };
}

// Opens a backup file in the browser: the right password, a readable
// bundle. Returns { file, backup, contents }; throws in words with the
// field to blame.
async function openBackup(fileId, password, passwordId) {
  const file = await readFile(fileId, backupfile.MAX_FILE);
  let backup;
  try {
    backup = backupfile.readBackup(file.bytes);
  } catch (e) {
    throw Object.assign(new Error(file.name + " is no backup: " + e.message), { field: fileId });
  }
  const keyed = backup.key === "bundle-password";
  if (keyed && !password) throw Object.assign(new Error("this backup has a bundle password: enter it"), { field: passwordId });
  if (!keyed && password && passwordId) {
    throw Object.assign(new Error("this backup has no bundle password: leave the field empty"), { field: passwordId });
  }
  let contents;
  try {
    contents = keyed
      ? await bundle.inspectBundle(backup.envelope, new TextEncoder().encode(password), backup.salt)
      : await bundle.inspectBundle(backup.envelope, api.secret(), backup.salt || api.hashSalt());
  } catch (e) {
    const blame = keyed ? "the bundle password is wrong, or the file is damaged"
      : backup.key ? "it was made with another login password, or the file is damaged"
        : "it is no backup, or one made with another login password";
    throw Object.assign(new Error("Cannot open " + file.name + ": " + blame + "."), { field: keyed ? passwordId : fileId });
  }
  return { file, backup, keyed, contents };
}

function showBackupProblem(e, noteId) {
  if (e.field && $(e.field + "-error")) {
    fieldError(e.field, e.message);
    $(e.field).focus();
  } else {
    note(noteId, errorText(e), "error");
  }
}

function contentsList(contents, opts) {
  const list = el("ul");
  if (opts & 1) {
    for (const f of contents.files) list.appendChild(el("li", {}, f.name + " (" + f.size + " bytes)"));
    if (!contents.files.length) list.appendChild(el("li", {}, "no certificate files"));
  }
  if (opts & 2) list.appendChild(el("li", {}, contents.authData ? "the authentication data (users, groups, permissions)" : "no authentication data: the backup holds none"));
  return list;
}

$("restore-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearNote();
  clearFieldErrors(["restore-file", "restore-password"]);
  const opts = options($("restore-certs").checked, $("restore-auth").checked);
  if (!opts) return note("restore-note", "Choose certificates, authentication data or both.", "error");
  await busy($("restore-submit"), "Restoring…", async () => {
    let opened;
    try {
      opened = await openBackup("restore-file", $("restore-password").value, "restore-password");
    } catch (e) {
      if (e.stale) return;
      return showBackupProblem(e, "restore-note");
    }
    const ok = await confirmAction({
      title: "Restore " + opened.file.name + "?",
      text: "These replace the files of the same name on the controller:",
      ok: "Restore", details: contentsList(opened.contents, opts),
    });
    if (!ok) return;
    await guarded("restore-note", async () => {
      const fields = { options: String(opts), zipped: base64.encode(opened.backup.envelope, true) };
      if (opened.keyed) Object.assign(fields, await bundlePasswordFields($("restore-password").value, opened.backup.salt));
      const progress = $("restore-progress");
      const label = $("restore-progress-label");
      progress.value = 0;
      label.textContent = "Uploading: 0 %";
      $("restore-upload").hidden = false;
      upload = api.postFormWithProgress("SetZorvWebCer", fields, (sent, total) => {
        const percent = total ? Math.floor((sent / total) * 100) : 0;
        progress.value = percent;
        label.textContent = "Uploading: " + percent + " %";
      });
      try {
        await upload.done;
        note("restore-note", "Backup " + opened.file.name + " restored.");
      } catch (e) {
        if (e.cancelled && !e.stale) note("restore-note", "Upload cancelled; nothing was restored.", "error");
        else throw e;
      } finally {
        upload = null;
        $("restore-upload").hidden = true;
      }
    });
  });
});

$("restore-cancel").addEventListener("click", () => {
  if (upload) upload.cancel();
});

$("inspect-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearNote();
  clearFieldErrors(["inspect-file"]);
  $("inspect-result").hidden = true;
  await busy($("inspect-submit"), "Inspecting…", async () => {
    let opened;
    try {
      opened = await openBackup("inspect-file", $("inspect-password").value, null);
    } catch (e) {
      if (e.stale) return;
      return note("inspect-note", errorText(e), "error");
    }
    $("inspect-name").textContent = opened.file.name;
    $("inspect-auth").textContent = opened.contents.authData ? "present" : "absent";
    const body = $("inspect-table").tBodies[0];
    body.replaceChildren();
    for (const f of opened.contents.files) {
      const row = document.createElement("tr");
      cell(row, f.name);
      cell(row, String(f.size), "number");
      cell(row, f.modified ? el("time", { datetime: f.modified.toISOString() }, f.modified.toISOString()) : "unknown");
      cell(row, digestText(f.sha256), "digest");
      body.appendChild(row);
      labelled(row);
    }
    $("inspect-result").hidden = false;
  });
});

// ---- system -----------------------------------------------------------------

async function loadSystem() {
  $("apikey-value").textContent = "••••••••";
  $("apikey-reveal").setAttribute("aria-pressed", "false");
  $("apikey-reveal").textContent = "Reveal";
  $("idle-minutes").value = String(idleMinutes());
  await refreshTime();
}

async function refreshTime() {
  await guarded("time-note", async () => {
    const before = Date.now();
    const out = await api.json("GetServerTime");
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

$("time-refresh").addEventListener("click", (event) => busy(event.currentTarget, "Refreshing…", refreshTime));

$("apikey-reveal").addEventListener("click", async (event) => {
  const shown = $("apikey-reveal").getAttribute("aria-pressed") === "true";
  if (shown) {
    $("apikey-value").textContent = "••••••••";
    $("apikey-reveal").setAttribute("aria-pressed", "false");
    $("apikey-reveal").textContent = "Reveal";
    return;
  }
  await busy(event.currentTarget, "Revealing…", () => guarded("apikey-note", async () => {
    const sealed = await api.bytes("GetWSAPIKey");
    const plain = await apikey.decryptForUser(sealed, api.secret());
    $("apikey-value").textContent = new TextDecoder().decode(plain);
  }));
  if ($("apikey-value").textContent !== "••••••••") {
    $("apikey-reveal").setAttribute("aria-pressed", "true");
    $("apikey-reveal").textContent = "Hide";
  }
});

$("apikey-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearNote();
  clearFieldErrors(["apikey-new"]);
  const text = $("apikey-new").value.trim();
  const problem = apikey.checkKeyText(text);
  if (showFieldErrors(problem ? { "apikey-new": problem } : {})) return;
  await busy($("apikey-submit"), "Setting…", () => guarded("apikey-note", async () => {
    const sealed = await apikey.encryptForUser(new TextEncoder().encode(text), api.secret());
    await api.text("SetWSAPIKey", { _d: base64.encode(sealed, true) }, { method: "POST" });
    $("apikey-new").value = "";
    $("apikey-value").textContent = "••••••••";
    $("apikey-reveal").setAttribute("aria-pressed", "false");
    $("apikey-reveal").textContent = "Reveal";
    note("apikey-note", "API key set.");
  }));
});

$("idle-form").addEventListener("submit", (event) => {
  event.preventDefault();
  clearFieldErrors(["idle-minutes"]);
  const n = Number($("idle-minutes").value.trim());
  if (!Number.isInteger(n) || n < 1 || n > 720) {
    showFieldErrors({ "idle-minutes": "a whole number of minutes from 1 to 720" });
    return;
  }
  localStorage.setItem(IDLE_KEY, String(n));
  touchIdle();
  note("idle-note", "You will be logged out after " + n + " minutes without activity.");
});

// ---- start ------------------------------------------------------------------

history.init({
  onRestored: (server) => {
    if (currentServer === server) refreshConfig();
  },
});
logout("");
