// The console's steps from the certificates to the end of the session:
// backups, the system view, the layout at two widths and in the dark, a
// cross-site request, log-out, reload and the idle timeout.

import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  BASE, USER, PASSWORD, ROOT, WORK, SYSTEM_INI, STORE, WIDE, NARROW, context, page, pageErrors, dialogs,
  responses, watch, shot, axe, brokenWords, tab, sha256, confirm, login, download, hold, waitUntil, note,
} from "./harness.mjs";

// ---- certificates ----------------------------------------------------------------------

const backups = {};

async function backup(password) {
  await tab("certs");
  await page.locator("#ssl-installed", { hasText: "yes" }).waitFor();
  await page.fill("#backup-password", password);
  const file = await download(() => page.click("#backup-submit"));
  await page.locator("#backup-note", { hasText: "Backup downloaded" }).waitFor();
  return file;
}

async function inspect(file, password) {
  await page.setInputFiles("#inspect-file", file);
  await page.fill("#inspect-password", password);
  await page.click("#inspect-submit");
}

test("backs up the certificates and inspects the backup in the browser", async () => {
  backups.plain = await backup("");
  backups.keyed = await backup("bundle-secret");
  for (const [file, password] of [[backups.plain, ""], [backups.keyed, "bundle-secret"]]) {
    await inspect(file, password);
    const cer = page.locator("#inspect-table tbody tr").filter({ hasText: "server.cer" });
    await cer.waitFor();
    assert.equal((await cer.locator("td.digest").textContent()).replace(/\s/g, ""), sha256(path.join(STORE, "server.cer")));
    assert.equal(await page.locator("#inspect-auth").textContent(), "absent");
  }
  await axe("certificates");
  await shot("certificates");
});

test("a wrong bundle password fails the inspection", async () => {
  await inspect(backups.keyed, "not-the-password");
  await page.locator("#inspect-note", { hasText: "Cannot open" }).waitFor();
  assert.ok(await page.locator("#inspect-result").isHidden());
});

test("a restore is checked in the browser first and nothing unfit is sent", async () => {
  const garbage = path.join(WORK, "garbage.bundle");
  fs.writeFileSync(garbage, "this is no backup\n");
  const huge = path.join(WORK, "random.bundle");
  fs.writeFileSync(huge, randomBytes(20 * 1024 * 1024));
  const sent = [];
  const count = (r) => { if (r.url().includes("SetZorvWebCer")) sent.push(r.url()); };
  page.on("request", count);
  const cases = [
    { why: "a wrong bundle password", file: backups.keyed, password: "wrong", field: "restore-password", says: /bundle password is wrong/ },
    { why: "a keyed backup without its password", file: backups.keyed, password: "", field: "restore-password", says: /has a bundle password/ },
    { why: "a file that is no backup", file: garbage, password: "", field: "restore-file", says: /no backup/ },
    { why: "a file over the limit", file: huge, password: "", field: "restore-file", says: /more than a backup can be/ },
  ];
  for (const c of cases) {
    await page.setInputFiles("#restore-file", c.file);
    await page.fill("#restore-password", c.password);
    await page.click("#restore-submit");
    const error = page.locator("#" + c.field + "-error");
    await waitUntil(async () => c.says.test(await error.textContent()), c.why + " refused in words");
    assert.equal(await page.locator("#" + c.field).getAttribute("aria-invalid"), "true", c.why);
    assert.ok(await page.locator("#confirm-dialog[open]").count() === 0, c.why + ": no confirmation");
  }
  page.off("request", count);
  assert.deepEqual(sent, []);
});

test("the restore's confirmation lists what it restores; the upload shows progress and can be cancelled", async () => {
  const cer = path.join(STORE, "server.cer");
  const original = fs.readFileSync(cer);
  await page.setInputFiles("#restore-file", backups.plain);
  await page.fill("#restore-password", "");
  await page.click("#restore-submit");
  await page.locator("#confirm-dialog[open]").waitFor();
  const listed = await page.locator("#confirm-details li").allTextContents();
  assert.ok(listed.some((t) => /^server\.cer \(\d+ bytes\)$/.test(t)), listed.join(", "));
  const gate = await hold("**/SetZorvWebCer");
  await page.click("#confirm-ok");
  await waitUntil(() => gate.held.length === 1, "the upload");
  assert.ok(await page.locator("#restore-submit").isDisabled());
  assert.equal(await page.locator("#restore-submit").textContent(), "Restoring…");
  assert.match(await page.locator("#restore-progress-label").textContent(), /^Uploading: \d+ %$/);
  // Leaving the page now asks first; staying keeps the upload.
  await page.close({ runBeforeUnload: true });
  await waitUntil(() => dialogs.some((d) => d.startsWith("beforeunload")), "the question before leaving");
  dialogs.length = 0;
  assert.ok(!page.isClosed());
  await shot("certificates-upload");
  await page.click("#restore-cancel");
  await page.locator("#restore-note", { hasText: "Upload cancelled; nothing was restored." }).waitFor();
  await gate.release();
  assert.deepEqual(fs.readFileSync(cer), original);
  assert.ok(await page.locator("#restore-upload").isHidden());
});

test("restores both backups", async () => {
  const cer = path.join(STORE, "server.cer");
  const original = fs.readFileSync(cer);
  for (const [file, password] of [[backups.plain, ""], [backups.keyed, "bundle-secret"]]) {
    fs.writeFileSync(cer, "replaced\n");
    await page.setInputFiles("#restore-file", file);
    await page.fill("#restore-password", password);
    await page.click("#restore-submit");
    await confirm();
    await page.locator("#restore-note", { hasText: "restored" }).waitFor();
    assert.deepEqual(fs.readFileSync(cer), original);
  }
});

// ---- system ---------------------------------------------------------------------------------

test("sets the API key and reveals it; each message stands beside its action and replaces the last", async () => {
  await tab("system");
  await page.locator("#server-time", { hasText: "T" }).waitFor();
  const offset = await page.locator("#time-offset").textContent();
  assert.match(offset, /^[+-]?\d+ s$/);
  assert.ok(Math.abs(parseInt(offset, 10)) < 120, offset);
  await page.fill("#apikey-new", "first-part:second-part:42");
  await page.click("#apikey-submit");
  await page.locator("#apikey-note", { hasText: "API key set." }).waitFor();
  assert.equal(await page.locator("#apikey-note").evaluate((n) => n.closest("form").id), "apikey-form");
  assert.equal(await note("restore-note"), "");
  assert.equal((await page.locator("#apikey-value").textContent()).includes("first-part"), false);
  await page.click("#apikey-reveal");
  await page.locator("#apikey-value", { hasText: "first-part:second-part:42" }).waitFor();
  assert.equal(fs.readFileSync(path.join(ROOT, "etc/pellar/ws_apikey"), "utf8").trim(),
    "first-part:second-part:42");
  await page.fill("#idle-minutes", "30");
  await page.click("#idle-submit");
  await page.locator("#idle-note", { hasText: "after 30 minutes" }).waitFor();
  assert.equal(await note("apikey-note"), "");
  await page.fill("#idle-minutes", "15");
  await page.click("#idle-submit");
  await axe("system");
  await shot("system");
});

// ---- layout ------------------------------------------------------------------------------

test("no word or number breaks, and nothing overflows, at 1366 and 360 pixels", async () => {
  // Content in every view: a host with long paths, an open history entry, an inspected backup.
  for (const size of [WIDE, NARROW]) {
    await page.setViewportSize(size);
    for (const name of ["servers", "services", "history", "dashboard", "certs", "system"]) {
      await tab(name);
      if (name === "servers") await page.locator("#hosts-table tr[data-host='controller-ssl']").waitFor();
      if (name === "dashboard") await page.locator("#dashboard-plots figure.plot").first().waitFor();
      if (name === "history") {
        await page.locator("#history-list li.entry .entry-toggle").first().click();
        await page.locator("#history-list li.entry .entry-body pre.diff").first().waitFor();
      }
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= size.width, name + " is " + wide + " px wide at " + size.width);
      assert.deepEqual(await brokenWords(), [], name + " at " + size.width + " px");
      // Each control inside its card, entry, plot or row, and that inside the page.
      const outside = await page.evaluate(() => Array.from(document.querySelectorAll("button, input, select, td, li"))
        .filter((e) => {
          if (!e.getClientRects().length) return false;
          const box = e.parentElement.closest(".card, li.entry, figure, tr") || document.documentElement;
          return e.getBoundingClientRect().right > Math.min(box.getBoundingClientRect().right, document.documentElement.clientWidth) + 0.5;
        })
        .map((e) => e.tagName + " " + (e.getAttribute("aria-label") || e.id || e.textContent.slice(0, 30))));
      assert.deepEqual(outside, [], name + " at " + size.width + " px: controls past the edge");
      if (size === NARROW) {
        await axe(name + " at 360 px");
        await shot("narrow-" + name);
      }
    }
  }
  await page.setViewportSize(WIDE);
  await tab("servers");
});

test("follows the system's dark setting", async () => {
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: "light" });
  const light = await background();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await background();
  for (const name of ["servers", "history", "dashboard"]) {
    await tab(name);
    await axe(name + " in the dark");
    await shot(name + "-dark");
  }
  await page.emulateMedia({ colorScheme: "light" });
  const brightness = (rgb) => rgb.match(/\d+/g).slice(0, 3).reduce((a, b) => a + Number(b), 0);
  assert.ok(brightness(dark) < 150 && brightness(light) > 600, light + " / " + dark);
});

test("a cross-site request is refused", async () => {
  // A page of another origin that posts a configuration document.
  const evil = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!doctype html><p>evil</p>");
  });
  await new Promise((resolve) => evil.listen(0, "127.0.0.1", resolve));
  const other = await context.newPage();
  try {
    await other.goto("http://127.0.0.1:" + evil.address().port + "/");
    const target = BASE + "/SysAdmin/SetWebServerResource?ServerName=System&Resource=Config";
    const [response] = await Promise.all([
      other.waitForResponse((r) => r.url() === target),
      other.evaluate((url) => fetch(url, {
        method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" },
        body: '<WebServerConfig><VirtualHost HostName="evil" HostPort="6666"/></WebServerConfig>',
      }).catch(() => null), target),
    ]);
    assert.equal(response.status(), 403);
  } finally {
    await other.close();
    evil.close();
  }
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /evil/);
});

// ---- log-out ----------------------------------------------------------------------------

test("log-out clears every view, field, object URL and the credentials", async () => {
  // Fill what a session can show: a revealed key, an inspected backup,
  // chosen files and a typed bundle password.
  await tab("system");
  await page.click("#apikey-reveal");
  await page.locator("#apikey-value", { hasText: "first-part" }).waitFor();
  await tab("certs");
  await inspect(backups.keyed, "bundle-secret");
  await page.locator("#inspect-result:not([hidden])").waitFor();
  await page.setInputFiles("#restore-file", backups.plain);
  await page.fill("#restore-password", "typed-secret");
  await page.fill("#backup-password", "typed-secret");
  assert.match(await page.locator("#backup-link").getAttribute("href"), /^blob:/);
  await page.click("#logout");
  await page.locator("#login-view:not([hidden])").waitFor();
  assert.ok(await page.locator("#app").isHidden());
  assert.ok(await page.locator("#who").isHidden());
  assert.equal(await page.evaluate(() => document.activeElement.id), "login-user");
  const left = await page.evaluate(() => ({
    html: document.documentElement.outerHTML,
    values: Array.from(document.querySelectorAll("input")).filter((i) => i.type !== "checkbox")
      .map((i) => i.id + "=" + i.value + (i.files ? "#" + i.files.length : "")),
    rows: document.querySelectorAll("tbody tr, #history-list li").length,
  }));
  assert.equal(await page.locator("#who-name").textContent(), "");
  for (const secret of ["first-part", "typed-secret", "controller-ssl", "DataLogger", "server.cer", "blob:", "HostName"]) {
    assert.equal(left.html.includes(secret), false, "the page still holds " + secret);
  }
  assert.equal(left.rows, 0);
  for (const v of left.values) assert.match(v, /^[a-z-]+=(15)?(#0)?$/, v);
  // The page asks nothing of the controller any more: no credentials are left.
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.url().includes("/login")),
    login(USER, "x"),
  ]);
  assert.equal(request.headers().authorization, "Basic " + Buffer.from(USER + ":x").toString("base64"));
  await page.locator("#login-note", { hasText: "wrong user name or password" }).waitFor();
});

test("a reload returns to the view in the address after log-in", async () => {
  await page.evaluate(() => { location.hash = "#/history"; });
  await page.reload();
  await page.locator("#login-user:focus").waitFor();
  await login(USER, PASSWORD);
  await page.locator("#view-history:not([hidden])").waitFor();
  assert.equal(await page.getAttribute("#tab-history", "aria-selected"), "true");
  await page.click("#logout");
});

test("an idle session is warned a minute ahead, then logged out and cleared", async () => {
  const idle = await context.newPage();
  watch(idle);
  await idle.clock.install();
  await idle.goto(BASE + "/#/services");
  await login(USER, PASSWORD, idle);
  await idle.locator("#services-table tr[data-service='DataLogger']").waitFor();
  await idle.clock.fastForward("14:01");
  await idle.locator("#idle-warning:not([hidden])").waitFor();
  assert.match(await idle.locator("#idle-text").textContent(), /logged out in \d+ s/);
  await axe("the idle warning", idle);
  await shot("idle-warning", idle);
  await idle.clock.fastForward("01:00");
  await idle.locator("#login-note", { hasText: "after 15 minutes without activity" }).waitFor();
  assert.ok(await idle.locator("#app").isHidden());
  assert.equal(await idle.locator("#services-table tbody tr").count(), 0);
  await idle.close();
});

test("no console errors, no request refused for lack of credentials but the wrong passwords", async () => {
  assert.deepEqual(pageErrors, []);
  const refused = responses.filter((r) => r.status === 401 && !r.url.endsWith("/login"));
  assert.deepEqual(refused, []);
  assert.deepEqual(responses.filter((r) => r.url.includes("favicon.ico")), []);
  assert.deepEqual(dialogs, []);
});
