// The console's views. Every value from the controller or a file reaches
// the page through textContent or an attribute, never as markup.

import * as api from "./api.js";
import * as base64 from "./base64.js";
import * as bundle from "./bundle.js";
import * as apikey from "./apikey.js";
import * as webconfig from "./webconfig.js";
import * as backupfile from "./backupfile.js";

const $ = (id) => document.getElementById(id);
const REFRESH_MS = 5000;
const UNIX_2038_WINDOW = 2 ** 32;

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

// Gives each cell its column's heading, which narrow screens show beside
// the value instead of the table's head.
function labelled(row) {
  const heads = row.closest("table").tHead.rows[0].cells;
  Array.from(row.cells).forEach((td, i) => {
    if (heads[i]) td.dataset.label = heads[i].textContent;
  });
}

function button(label, onClick, extra = {}) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  if (extra.className) b.className = extra.className;
  if (extra.ariaLabel) b.setAttribute("aria-label", extra.ariaLabel);
  b.addEventListener("click", onClick);
  return b;
}

function say(text) {
  $("status").textContent = text;
}

function showError(id, error) {
  $(id).textContent = error ? (error.reason || error.message || String(error)) : "";
}

function clearFieldErrors(prefix, fields) {
  for (const f of fields) $(prefix + "-" + f + "-error").textContent = "";
}

function confirmAction(text, okLabel) {
  const dialog = $("confirm-dialog");
  $("confirm-text").textContent = text;
  $("confirm-ok").textContent = okLabel;
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true });
    dialog.showModal();
    $("confirm-cancel").focus();
  });
}

async function guarded(errorId, work) {
  showError(errorId, null);
  try {
    await work();
  } catch (e) {
    if (e.status === 401) {
      logout("Your session was refused; please log in again.");
      return;
    }
    showError(errorId, e);
  }
}

// ---- log-in -------------------------------------------------------------

function logout(message) {
  api.logout();
  stopServiceRefresh();
  $("app").hidden = true;
  $("who").hidden = true;
  $("login-view").hidden = false;
  $("login-password").value = "";
  $("login-error").textContent = message || "";
  $("login-user").focus();
}

$("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  $("login-error").textContent = "";
  try {
    await api.login($("login-user").value, $("login-password").value);
  } catch (e) {
    $("login-error").textContent = e.reason || e.message;
    return;
  }
  $("login-password").value = "";
  $("login-view").hidden = true;
  $("app").hidden = false;
  $("who").hidden = false;
  $("who-name").textContent = api.userName();
  selectTab("servers");
});

$("logout").addEventListener("click", () => logout(""));

// ---- tabs ---------------------------------------------------------------

const TABS = ["servers", "services", "certs", "system"];
const loaders = {
  servers: loadServers,
  services: () => { loadServices(); startServiceRefresh(); },
  certs: loadCertificates,
  system: loadSystem,
};

function selectTab(name) {
  for (const t of TABS) {
    const selected = t === name;
    $("tab-" + t).setAttribute("aria-selected", String(selected));
    $("tab-" + t).tabIndex = selected ? 0 : -1;
    $("view-" + t).hidden = !selected;
  }
  if (name !== "services") stopServiceRefresh();
  say("");
  loaders[name]();
}

for (const t of TABS) {
  $("tab-" + t).addEventListener("click", () => selectTab(t));
  $("tab-" + t).addEventListener("keydown", (event) => {
    const i = TABS.indexOf(t);
    let next = null;
    if (event.key === "ArrowRight") next = TABS[(i + 1) % TABS.length];
    if (event.key === "ArrowLeft") next = TABS[(i + TABS.length - 1) % TABS.length];
    if (next) {
      event.preventDefault();
      selectTab(next);
      $("tab-" + next).focus();
    }
  });
}

// ---- web servers --------------------------------------------------------

let currentServer = null;
let currentConfig = null;
let editingHost = null;

async function loadServers() {
  await guarded("servers-error", async () => {
    const list = await api.text("GetAllWebServers");
    const names = list.split(/\r?\n/).map((s) => s.trim()).filter(Boolean);
    const body = $("servers-table").tBodies[0];
    body.replaceChildren();
    for (const entry of names) {
      const name = entry.replace(/\+$/, "");
      // "IsEnabled" answers whether the server runs; what the switch
      // records cannot be read back, so both directions are offered.
      const running = (await api.text("GetWebServerResource", { ServerName: name, Resource: "IsEnabled" })).trim() === "true";
      const row = document.createElement("tr");
      row.dataset.server = name;
      cell(row, name);
      cell(row, running ? "running" : "not running");
      const actions = cell(row, "", "actions");
      actions.appendChild(button("Configure", () => openServer(name), { ariaLabel: "Configure " + name }));
      if (name !== "System") {
        actions.appendChild(button("Enable", () => switchServer(name, true),
          { className: "secondary", ariaLabel: "Enable " + name }));
        actions.appendChild(button("Disable", () => switchServer(name, false),
          { className: "secondary", ariaLabel: "Disable " + name }));
      }
      body.appendChild(row);
      labelled(row);
    }
    if (!currentServer && names.length) await openServer("System");
  });
}

async function switchServer(name, enable) {
  await guarded("servers-error", async () => {
    await api.text("SetWebServerResource", { ServerName: name, Resource: "IsEnabled" },
      { method: "POST", body: enable ? "true" : "false", type: "text/plain" });
    say(name + (enable ? " is switched on." : " is switched off."));
    await loadServers();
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
  await guarded("host-error", async () => {
    const xml = await api.text("GetWebServerResource", { ServerName: currentServer, Resource: "Config" });
    $("config-xml").textContent = xml;
    currentConfig = webconfig.parseConfig(xml);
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
    cell(row, host.ip || "any");
    cell(row, String(host.port));
    cell(row, host.ssl ? "yes" : "no");
    cell(row, host.cert);
    cell(row, host.key);
    const actions = cell(row, "", "actions");
    actions.appendChild(button("Edit", () => editHost(host), { ariaLabel: "Edit " + host.name }));
    actions.appendChild(button("Remove", () => removeHost(host.name),
      { className: "secondary", ariaLabel: "Remove " + host.name }));
    body.appendChild(row);
    labelled(row);
  }
}

const HOST_FIELDS = ["name", "ip", "port", "cert", "key"];

function resetHostForm() {
  editingHost = null;
  $("host-form").reset();
  $("host-name").readOnly = false;
  $("host-form-title").textContent = "Add a virtual host";
  $("host-submit").textContent = "Add host";
  $("host-cancel").hidden = true;
  clearFieldErrors("host", HOST_FIELDS);
  showError("host-error", null);
}

function editHost(host) {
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

// Shows a controller's refusal beside the field it names, else on the form.
function placeReason(prefix, fields, error, fallbackId) {
  const reason = error.reason || error.message || "";
  const lower = reason.toLowerCase();
  const guesses = { port: /port/, ip: /address|hostip/, cert: /certificate/, key: /key/, name: /name|host/ };
  for (const f of fields) {
    if (guesses[f] && guesses[f].test(lower)) {
      $(prefix + "-" + f + "-error").textContent = reason;
      return;
    }
  }
  showError(fallbackId, error);
}

async function postConfig(documentText) {
  await api.text("SetWebServerResource", { ServerName: currentServer, Resource: "Config" },
    { method: "POST", body: documentText, type: "text/xml" });
}

$("host-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearFieldErrors("host", HOST_FIELDS);
  showError("host-error", null);
  const host = {
    name: $("host-name").value.trim(),
    ip: $("host-ip").value.trim(),
    port: Number($("host-port").value.trim()),
    ssl: $("host-ssl").checked,
    cert: $("host-cert").value.trim(),
    key: $("host-key").value.trim(),
  };
  const problems = webconfig.checkHost(host, currentConfig, editingHost !== null);
  if (Object.keys(problems).length) {
    for (const [field, message] of Object.entries(problems)) $("host-" + field + "-error").textContent = message;
    return;
  }
  try {
    await postConfig(webconfig.hostDocument(host));
  } catch (e) {
    if (e.status === 401) return logout("Your session was refused; please log in again.");
    placeReason("host", HOST_FIELDS, e, "host-error");
    return;
  }
  say((editingHost ? "Saved host " : "Added host ") + host.name + ".");
  resetHostForm();
  await refreshConfig();
});

async function removeHost(name) {
  if (!(await confirmAction("Remove the virtual host " + name + " from " + currentServer + "?", "Remove"))) return;
  await guarded("host-error", async () => {
    await postConfig(webconfig.removeHostDocument(name));
    say("Removed host " + name + ".");
    if (editingHost === name) resetHostForm();
    await refreshConfig();
  });
}

$("listener-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  clearFieldErrors("listener", ["port"]);
  showError("listener-error", null);
  const port = Number($("listener-port").value.trim());
  const problems = webconfig.checkListener(port);
  if (problems.port) {
    $("listener-port-error").textContent = problems.port;
    return;
  }
  try {
    await postConfig(webconfig.listenerDocument(port, $("listener-enabled").checked));
  } catch (e) {
    if (e.status === 401) return logout("Your session was refused; please log in again.");
    placeReason("listener", ["port"], e, "listener-error");
    return;
  }
  say("Saved the default listener.");
  await refreshConfig();
});

// ---- services -----------------------------------------------------------

let serviceTimer = null;

function startServiceRefresh() {
  stopServiceRefresh();
  serviceTimer = setInterval(loadServices, REFRESH_MS);
}

function stopServiceRefresh() {
  if (serviceTimer) clearInterval(serviceTimer);
  serviceTimer = null;
}

async function loadServices() {
  await guarded("services-error", async () => {
    const xml = await api.text("GetAllUserServices");
    const doc = new DOMParser().parseFromString(xml, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) throw new Error("the service list is not well-formed XML");
    const services = Array.from(doc.getElementsByTagName("Service"), (s) => ({
      name: s.getAttribute("Name") || "", status: s.getAttribute("Status") || "",
    }));
    const pids = await Promise.all(services.map((s) =>
      api.json("Service", { Command: "14", Command_Data: s.name }).then((o) => o.PID ?? "", () => "")));
    const body = $("services-table").tBodies[0];
    body.replaceChildren();
    services.forEach((s, i) => {
      const row = document.createElement("tr");
      row.dataset.service = s.name;
      cell(row, s.name);
      cell(row, s.status);
      cell(row, String(pids[i]));
      const actions = cell(row, "", "actions");
      const act = (label, command) => actions.appendChild(
        button(label, () => serviceCommand(s.name, command, label), { ariaLabel: label + " " + s.name }));
      act("Pause", 3);
      act("Resume", 5);
      act("Reset", 7);
      actions.appendChild(button("Delete", async () => {
        if (await confirmAction("Delete the service " + s.name + "? This cannot be undone.", "Delete")) {
          await serviceCommand(s.name, 2, "Delete");
        }
      }, { className: "secondary", ariaLabel: "Delete " + s.name }));
      body.appendChild(row);
      labelled(row);
    });
  });
}

async function serviceCommand(name, command, label) {
  await guarded("services-error", async () => {
    await api.json("Service", { Command: String(command), Command_Data: name }, { method: "POST" });
    say(label + ": " + name + " done.");
    await loadServices();
  });
}

// ---- certificates -------------------------------------------------------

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
  await guarded("backup-error", async () => {
    $("ssl-installed").textContent = (await api.text("SSLInstalled")).trim() === "true" ? "yes" : "no";
  });
}

$("backup-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const opts = options($("backup-certs").checked, $("backup-auth").checked);
  if (!opts) return showError("backup-error", new Error("choose certificates, authentication data or both"));
  await guarded("backup-error", async () => {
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
    say("Backup downloaded (" + file.length + " bytes).");
  });
});

async function readFile(input) {
  const f = input.files[0];
  if (!f) throw new Error("choose a file");
  return { name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) };
}

$("restore-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const opts = options($("restore-certs").checked, $("restore-auth").checked);
  if (!opts) return showError("restore-error", new Error("choose certificates, authentication data or both"));
  if (!(await confirmAction("Restore this backup onto the controller? Files of the same name are replaced.", "Restore"))) return;
  const progress = $("restore-progress");
  await guarded("restore-error", async () => {
    const file = await readFile($("restore-file"));
    const backup = backupfile.readBackup(file.bytes);
    const fields = { options: String(opts), zipped: base64.encode(backup.envelope, true) };
    const password = $("restore-password").value;
    const keyed = backup.key === "bundle-password";
    if (keyed && !password) throw new Error("this backup has a bundle password: enter it");
    if (password && !keyed) throw new Error("this backup has no bundle password: leave the field empty");
    if (keyed) Object.assign(fields, await bundlePasswordFields(password, backup.salt));
    progress.hidden = false;
    progress.value = 0;
    try {
      await api.postFormWithProgress("SetZorvWebCer", fields, (sent, total) => {
        progress.max = total;
        progress.value = sent;
      });
    } finally {
      progress.hidden = true;
    }
    say("Backup " + file.name + " restored.");
  });
});

$("inspect-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  $("inspect-result").hidden = true;
  await guarded("inspect-error", async () => {
    const file = await readFile($("inspect-file"));
    const backup = backupfile.readBackup(file.bytes);
    const password = $("inspect-password").value;
    const keyed = backup.key === "bundle-password";
    if (keyed && !password) throw new Error("this backup has a bundle password: enter it");
    const result = keyed
      ? await bundle.inspectBundle(backup.envelope, new TextEncoder().encode(password), backup.salt)
      : await bundle.inspectBundle(backup.envelope, api.secret(), backup.salt || api.hashSalt());
    $("inspect-name").textContent = file.name;
    $("inspect-auth").textContent = result.authData ? "present" : "absent";
    const body = $("inspect-table").tBodies[0];
    body.replaceChildren();
    for (const f of result.files) {
      const row = document.createElement("tr");
      cell(row, f.name);
      cell(row, String(f.size));
      cell(row, f.modified ? f.modified.toISOString() : "unknown");
      cell(row, f.sha256, "digest");
      body.appendChild(row);
      labelled(row);
    }
    $("inspect-result").hidden = false;
  });
});

// ---- system -------------------------------------------------------------

async function loadSystem() {
  await refreshTime();
  $("apikey-value").textContent = "••••••••";
  $("apikey-reveal").setAttribute("aria-pressed", "false");
  $("apikey-reveal").textContent = "Reveal";
}

async function refreshTime() {
  await guarded("time-error", async () => {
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

$("time-refresh").addEventListener("click", refreshTime);

$("apikey-reveal").addEventListener("click", async () => {
  const shown = $("apikey-reveal").getAttribute("aria-pressed") === "true";
  if (shown) {
    $("apikey-value").textContent = "••••••••";
    $("apikey-reveal").setAttribute("aria-pressed", "false");
    $("apikey-reveal").textContent = "Reveal";
    return;
  }
  await guarded("apikey-error", async () => {
    const sealed = await api.bytes("GetWSAPIKey");
    const plain = await apikey.decryptForUser(sealed, api.secret());
    $("apikey-value").textContent = new TextDecoder().decode(plain);
    $("apikey-reveal").setAttribute("aria-pressed", "true");
    $("apikey-reveal").textContent = "Hide";
  });
});

$("apikey-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  $("apikey-new-error").textContent = "";
  const text = $("apikey-new").value.trim();
  const problem = apikey.checkKeyText(text);
  if (problem) {
    $("apikey-new-error").textContent = problem;
    return;
  }
  await guarded("apikey-error", async () => {
    const sealed = await apikey.encryptForUser(new TextEncoder().encode(text), api.secret());
    await api.text("SetWSAPIKey", { _d: base64.encode(sealed, true) }, { method: "POST" });
    $("apikey-new").value = "";
    say("API key set.");
    await loadSystem();
  });
});

logout("");
