// The console's steps from the log-in to the dashboard: the page and
// log-in, the web servers and their hosts, the services, the view in the
// address, the history and the dashboard.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  BASE, USER, PASSWORD, ROOT, SYSTEM_INI, page, dialogs, shot, axe, tab, confirm, login, hold, waitUntil,
  direct,
} from "./harness.mjs";

// ---- the page and log-in ----------------------------------------------------

test("serves the page and its icon without credentials, with a strict content policy", async () => {
  const response = await fetch(BASE + "/");
  assert.equal(response.status, 200);
  assert.match(response.headers.get("content-security-policy"), /default-src 'self'/);
  assert.equal(response.headers.get("x-content-type-options"), "nosniff");
  const icon = await fetch(BASE + "/console/favicon.svg");
  assert.equal(icon.status, 200);
  assert.match(icon.headers.get("content-type"), /svg/);
  assert.equal(await page.locator("link[rel=icon]").getAttribute("href"), "/console/favicon.svg");
  const api = await fetch(BASE + "/SysAdmin/GetServerTime");
  assert.equal(api.status, 401);
});

test("the log-in screen shows nobody as logged in", async () => {
  assert.ok(await page.locator("#who").isHidden());
  assert.ok(await page.locator("#app").isHidden());
  await axe("login");
  await shot("login");
});

test("an empty or wrong password is refused on the form", async () => {
  await page.click("#login-submit");
  assert.equal(await page.locator("#login-user").getAttribute("aria-invalid"), "true");
  assert.equal(await page.locator("#login-user").getAttribute("aria-describedby"), "login-user-error");
  assert.match(await page.locator("#login-user-error").textContent(), /user name/);
  await login(USER, PASSWORD + "-wrong");
  await page.locator("#login-note", { hasText: "wrong user name or password" }).waitFor();
  assert.ok(await page.locator("#app").isHidden());
  assert.ok(await page.locator("#who").isHidden());
});

test("logs in with a busy button, then puts the focus on the first control", async () => {
  await page.fill("#login-user", "");
  await page.fill("#login-password", "");
  await page.focus("#login-user");
  const gate = await hold("**/login");
  await login(USER, PASSWORD);
  await waitUntil(() => gate.held.length === 1, "the log-in request");
  assert.ok(await page.locator("#login-submit").isDisabled());
  assert.equal(await page.locator("#login-submit").textContent(), "Logging in…");
  await gate.release();
  await page.locator("#servers-table tr[data-server='Application64']").waitFor();
  assert.equal(await page.locator("#login-submit").textContent(), "Log in");
  const names = await page.locator("#servers-table tbody tr td:first-child").allTextContents();
  assert.deepEqual(names, ["System", "Application64"]);
  assert.equal(await page.locator("#who-name").textContent(), USER);
  await page.locator("button[aria-label='Configure System']:focus").waitFor();
  assert.equal(await page.evaluate(() => location.hash), "#/servers");
});

test("asks for the web servers' states in parallel", async () => {
  await page.locator("#hosts-table tr[data-host='controller-ssl']").waitFor();
  const gate = await hold("**/GetWebServerResource?*Resource=IsEnabled*");
  await page.click("#tab-services");
  await page.click("#tab-servers");
  // Both questions are out before either has an answer.
  await waitUntil(() => gate.held.length === 2, "both state requests at once");
  await gate.release();
  await page.locator("#servers-table tr[data-server='Application64'] td", { hasText: "not running" }).waitFor();
});

// ---- web servers --------------------------------------------------------------

test("shows the document diff before a post, and a cancel posts nothing", async () => {
  const before = fs.readFileSync(SYSTEM_INI);
  await page.fill("#host-name", "console-test");
  await page.fill("#host-ip", "127.0.0.1");
  await page.fill("#host-port", "9123");
  await page.click("#host-submit");
  await page.locator("#confirm-dialog[open]").waitFor();
  assert.equal(await page.locator("#confirm-title").textContent(), "Add host console-test?");
  const added = await page.locator("#confirm-details pre.diff span.add").allTextContents();
  assert.ok(added.some((l) => l.includes('<VirtualHost HostIP="127.0.0.1" HostPort="9123" HostName="console-test">')), added.join(""));
  assert.equal(await page.locator("#confirm-details pre.diff span.del").count(), 0);
  await axe("the diff before a post");
  await shot("servers-diff");
  await page.click("#confirm-cancel");
  assert.deepEqual(fs.readFileSync(SYSTEM_INI), before);
  assert.equal(await page.locator("#host-submit").textContent(), "Add host");
  assert.ok(await page.locator("#host-submit").isEnabled());
});

test("adds a virtual host with the version it was based on", async () => {
  const read = await direct("GetWebServerResource", { ServerName: "System", Resource: "Config" });
  const posted = page.waitForRequest((r) => r.url().includes("SetWebServerResource") && r.method() === "POST");
  await page.click("#host-submit");
  assert.equal(await confirm(), "Add host console-test?");
  const url = new URL((await posted).url());
  assert.equal(url.searchParams.get("Version"), read.etag.replace(/"/g, ""));
  await page.locator("#hosts-table tr[data-host='console-test']").waitFor();
  await page.locator("#hosts-note", { hasText: "Added host console-test." }).waitFor();
  assert.match(await page.locator("#config-xml").textContent(), /HostName="console-test"/);
  assert.match(fs.readFileSync(SYSTEM_INI, "utf8"), /= "console-test"/);
});

test("a change made elsewhere since loading is refused in plain words, with a reload", async () => {
  const read = await direct("GetWebServerResource", { ServerName: "System", Resource: "Config" });
  // Another administrator adds a host after the console loaded the file.
  const other = await direct("SetWebServerResource",
    { ServerName: "System", Resource: "Config", Version: read.etag.replace(/"/g, "") },
    { method: "POST", type: "text/xml",
      body: '<WebServerConfig><VirtualHost HostName="elsewhere" HostIP="" HostPort="9200"><SSL Enabled="false"></SSL></VirtualHost></WebServerConfig>' });
  assert.equal(other.status, 200);
  const before = fs.readFileSync(SYSTEM_INI);
  await page.click("#hosts-table button[aria-label='Edit console-test']");
  await page.fill("#host-port", "9124");
  await page.click("#host-submit");
  await confirm();
  const text = await page.locator("#host-note", { hasText: "Nothing was saved" }).textContent();
  assert.match(text, new RegExp(USER + " changed the configuration of System at \\d{4}-\\d\\d-\\d\\d"));
  assert.deepEqual(fs.readFileSync(SYSTEM_INI), before);
  await shot("servers-conflict");
  await page.click("#host-note button", { hasText: "Reload the configuration" });
  await page.locator("#hosts-table tr[data-host='elsewhere']").waitFor();
  await page.click("#host-cancel");
});

test("checks a host against the configuration and ties the error to its field", async () => {
  await page.fill("#host-name", "clash");
  await page.fill("#host-port", "9123");
  await page.click("#host-submit");
  const port = page.locator("#host-port");
  await page.locator("#host-port-error", { hasText: "console-test" }).waitFor();
  assert.equal(await port.getAttribute("aria-invalid"), "true");
  assert.equal(await port.getAttribute("aria-describedby"), "host-port-error");
  await page.locator("#host-port:focus").waitFor();
  await axe("servers with a field error");
  await page.fill("#host-name", "");
  await page.fill("#host-port", "");
});

test("shows a hostile host name as text", async () => {
  const hostile = "<img src=x onerror=alert(1)>";
  await page.fill("#host-name", hostile);
  await page.fill("#host-port", "9125");
  await page.click("#host-submit");
  await confirm();
  const row = page.locator("#hosts-table tbody tr").filter({ hasText: hostile });
  await row.waitFor();
  assert.equal(await row.locator("td").first().textContent(), hostile);
  assert.equal(await page.locator("#hosts-table img").count(), 0);
  assert.deepEqual(dialogs, []);
});

test("removes virtual hosts after a titled confirmation that shows the diff", async () => {
  for (const name of ["elsewhere", "<img src=x onerror=alert(1)>"]) {
    await page.click(`#hosts-table button[aria-label="Remove ${name}"]`);
    await page.locator("#confirm-dialog[open]").waitFor();
    const removed = await page.locator("#confirm-details pre.diff span.del").allTextContents();
    assert.ok(removed.some((l) => l.includes('HostName="' + name.replace(/</g, "&lt;").replace(/>/g, "&gt;") + '"')), removed.join(""));
    assert.equal(await confirm(), "Remove host " + name + "?");
    await page.locator("#hosts-note", { hasText: "Removed host " + name }).waitFor();
    await page.locator("#hosts-table tbody tr").filter({ hasText: name }).waitFor({ state: "detached" });
  }
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /elsewhere|onerror/);
  await page.click("summary");
  await axe("servers");
  await shot("servers");
});

test("offers the switch that changes the application server's setting", async () => {
  const recorded = () => {
    const file = path.join(ROOT, "etc/pellar/zorvrt.ini");
    const text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
    const found = [...text.matchAll(/^WebAppServer\.Enabled = "(True|False)"$/gm)];
    return found.length ? found[found.length - 1][1] : null;
  };
  const row = page.locator("#servers-table tr[data-server='Application64']");
  const offered = async () => (await row.locator("td.actions button").allTextContents()).filter((t) => t !== "Configure");
  assert.deepEqual(await offered(), ["Switch on"]);
  await page.click('#servers-table button[aria-label="Switch on Application64"]');
  await page.locator("#servers-note", { hasText: "Application64 is switched on." }).waitFor();
  assert.equal(recorded(), "True");
  assert.equal(await row.locator("td").nth(1).textContent(), "switched on");
  assert.equal(await row.locator("td").nth(2).textContent(), "not running");
  assert.deepEqual(await offered(), ["Switch off"]);
  await page.click('#servers-table button[aria-label="Switch off Application64"]');
  await page.locator("#servers-note", { hasText: "Application64 is switched off." }).waitFor();
  assert.equal(recorded(), "False");
  assert.deepEqual(await offered(), ["Switch on"]);
});

// ---- services -------------------------------------------------------------------

test("services: one request per refresh, rows updated in place, the focus kept", async () => {
  const served = [];
  const count = (r) => served.push(r.url());
  await tab("services");
  const row = page.locator("#services-table tr[data-service='DataLogger']");
  await row.locator("td", { hasText: "1207" }).waitFor();
  await page.focus('#services-table button[aria-label="Reset DataLogger"]');
  await row.evaluate((r) => { r.dataset.marked = "kept"; });
  page.on("request", count);
  const lists = () => served.filter((u) => u.includes("GetAllUserServices")).length;
  await waitUntil(() => lists() >= 2, "two refreshes");
  await page.waitForResponse((r) => r.url().includes("GetAllUserServices"));
  page.off("request", count);
  const asked = served.filter((u) => u.includes("/SysAdmin/")).map((u) => new URL(u).pathname);
  assert.deepEqual([...new Set(asked)], ["/SysAdmin/GetAllUserServices"]);
  assert.equal(await row.getAttribute("data-marked"), "kept");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Reset DataLogger");
});

test("offers pause for a running service and resume for a paused one", async () => {
  const row = page.locator("#services-table tr[data-service='DataLogger']");
  const offered = () => row.locator("td.actions button").allTextContents();
  assert.deepEqual(await offered(), ["Pause", "Reset", "Delete"]);
  assert.deepEqual(await page.locator("#services-table tr[data-service='Diagnostics'] td.actions button").allTextContents(),
    ["Resume", "Reset", "Delete"]);
  await axe("services");
  await shot("services");
  await page.click('#services-table button[aria-label="Pause DataLogger"]');
  await row.locator("td", { hasText: "Paused" }).waitFor();
  await page.locator("#services-note", { hasText: "Paused DataLogger." }).waitFor();
  assert.deepEqual(await offered(), ["Resume", "Reset", "Delete"]);
  await page.click('#services-table button[aria-label="Resume DataLogger"]');
  await row.locator("td", { hasText: "Running" }).waitFor();
  // The status shows once the list is read, while the process ids are still
  // asked for and the button is busy; the action's message comes after both.
  await page.locator("#services-note", { hasText: "Resumed DataLogger." }).waitFor();
  assert.deepEqual(await offered(), ["Pause", "Reset", "Delete"]);
});

test("asks before it deletes a service, with a destructive button, and a cancel keeps it", async () => {
  await page.click('#services-table button[aria-label="Delete Diagnostics"]');
  await page.locator("#confirm-dialog[open]").waitFor();
  assert.equal(await page.locator("#confirm-title").textContent(), "Delete Diagnostics?");
  assert.equal(await page.locator("#confirm-ok").getAttribute("class"), "danger");
  assert.equal(await page.locator("#confirm-cancel").getAttribute("class"), "secondary");
  assert.equal(await page.evaluate(() => document.activeElement.id), "confirm-cancel");
  await axe("the confirmation dialog");
  await shot("confirm-dialog");
  await page.click("#confirm-cancel");
  assert.equal(await page.locator("#services-table tr[data-service='Diagnostics']").count(), 1);
  await page.click('#services-table button[aria-label="Delete Diagnostics"]');
  await confirm();
  await page.locator("#services-note", { hasText: "Deleted Diagnostics." }).waitFor();
  await page.locator("#services-table tr[data-service='Diagnostics']").waitFor({ state: "detached" });
});

// ---- the view in the address --------------------------------------------------------

test("keeps the view in the address: Back returns to the last view", async () => {
  assert.equal(await page.evaluate(() => location.hash), "#/services");
  await tab("system");
  assert.equal(await page.evaluate(() => location.hash), "#/system");
  await page.goBack();
  await page.locator("#view-services:not([hidden])").waitFor();
  assert.equal(await page.getAttribute("#tab-services", "aria-selected"), "true");
});

// ---- history ---------------------------------------------------------------------------

test("the history lists the changes newest first and filters them", async () => {
  await tab("history");
  await page.locator("#history-list li.entry").first().waitFor();
  const seqs = await page.locator("#history-list li.entry").evaluateAll((all) => all.map((e) => Number(e.dataset.seq)));
  assert.deepEqual(seqs, [...seqs].sort((a, b) => b - a));
  const summaries = await page.locator("#history-list .summary").allTextContents();
  assert.ok(summaries.some((s) => /Deleted service Diagnostics|Diagnostics/.test(s)), summaries.join("\n"));
  await page.selectOption("#history-filter", "server:System");
  await waitUntil(async () => (await page.locator("#history-list .target").allTextContents()).every((t) => t === "System") &&
    (await page.locator("#history-list li.entry").count()) > 0, "the System records alone");
  await axe("history");
});

test("a history entry opens to its diff, and restoring shows the diff it applies", async () => {
  // The record that added console-test; a later one changed it elsewhere.
  const entry = page.locator("#history-list li.entry").filter({ hasText: "Posted configuration" }).last();
  const seq = await entry.getAttribute("data-seq");
  await entry.locator(".entry-toggle").click();
  assert.equal(await entry.locator(".entry-toggle").getAttribute("aria-expanded"), "true");
  const added = entry.locator("pre.diff span.add");
  await added.first().waitFor();
  assert.ok((await added.allTextContents()).some((l) => l.includes('HostName="console-test"')));
  await axe("history with an entry open");
  await shot("history");
  // Undo the addition: the dialog shows console-test leaving the current document.
  await entry.locator("button", { hasText: "Restore the version before this change" }).click();
  await page.locator("#confirm-dialog[open]").waitFor();
  const removed = await page.locator("#confirm-details pre.diff span.del").allTextContents();
  assert.ok(removed.some((l) => l.includes('HostName="console-test"')), removed.join(""));
  assert.equal(await page.locator("#confirm-details p.warning").count(), 0);
  await shot("history-restore");
  await confirm();
  await page.locator("#history-note", { hasText: "Restored System to the version before change #" + seq }).waitFor();
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /console-test/);
  await page.locator("#history-list li.entry .summary", { hasText: "Restored System" }).first().waitFor();
});

test("a restore based on an outdated version is refused in plain words", async () => {
  const gate = await hold("**/RestoreWebServerConfig*");
  const entry = page.locator("#history-list li.entry").filter({ hasText: "Posted configuration" }).last();
  if ((await entry.locator(".entry-toggle").getAttribute("aria-expanded")) !== "true") await entry.locator(".entry-toggle").click();
  await entry.locator("button", { hasText: "Restore the version after this change" }).click();
  await page.locator("#confirm-dialog[open]").waitFor();
  const back = await page.locator("#confirm-details pre.diff span.add").allTextContents();
  assert.ok(back.some((l) => l.includes('HostName="console-test"')), back.join(""));
  await page.click("#confirm-ok");
  await waitUntil(() => gate.held.length === 1, "the restore request");
  // Someone changes the file while the restore is on its way.
  const other = await direct("SetWebServerResource", { ServerName: "System", Resource: "Config" },
    { method: "POST", type: "text/xml",
      body: '<WebServerConfig><GlobalDirectives><Ports><Listen Enabled="true">80</Listen></Ports></GlobalDirectives><VirtualHost HostName="raced" HostIP="" HostPort="9300"><SSL Enabled="false"></SSL></VirtualHost></WebServerConfig>' });
  assert.equal(other.status, 200);
  await gate.release();
  const text = await page.locator("#history-note", { hasText: "Nothing was saved" }).textContent();
  assert.match(text, new RegExp(USER + " changed the configuration of System at "));
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /console-test/);
  await page.click("#history-note button", { hasText: "Reload the history" });
  await page.locator("#history-list li.entry").first().waitFor();
});

// ---- dashboard -------------------------------------------------------------------------

test("the dashboard plots the host's figures and updates them in place", async () => {
  await tab("dashboard");
  const plots = page.locator("#dashboard-plots figure.plot");
  await waitUntil(async () => (await plots.count()) === 4, "four plots");
  const drawn = page.locator("#dashboard-plots figure.plot").first().locator("path.line");
  await waitUntil(async () => (await drawn.count()) > 0 && /M[\d.]+ [\d.]+L/.test((await drawn.first().getAttribute("d")) || "")
    , "a drawn line of requests");
  const legend = await page.locator("#dashboard-plots figure.plot").first().locator("ul.legend li").allTextContents();
  assert.ok(legend.some((t) => t.startsWith("GetAllUserServices") || t.startsWith("GetWebServerResource") || t.startsWith("Service")), legend.join(", "));
  const captions = await page.locator("#dashboard-plots figcaption").allTextContents();
  assert.deepEqual(captions, ["Requests per second by command (per s)", "Latency percentiles (ms)",
    "Failed logins and refusals for too many requests (per min)", "Open connections (connections)"]);
  await page.locator("#dashboard-plots svg").first().evaluate((s) => { s.dataset.marked = "kept"; });
  const updated = await page.locator("#dashboard-updated").textContent();
  const before = await drawn.first().getAttribute("d");
  await waitUntil(async () => (await drawn.first().getAttribute("d")) !== before, "the next reading");
  assert.equal(await page.locator("#dashboard-plots svg").first().getAttribute("data-marked"), "kept");
  assert.notEqual(await page.locator("#dashboard-updated").textContent(), updated);
  await axe("dashboard");
  await shot("dashboard");
});
