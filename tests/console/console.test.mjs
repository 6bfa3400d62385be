// The web console in headless Chromium against a running wshost. Started by
// tests/e2e/test_console.py, which provides the host and these variables:
//   CONSOLE_URL            the host's base URL
//   CONSOLE_USER           a user of the host
//   CONSOLE_PASSWORD_FILE  a file holding that user's password
//   CONSOLE_SYSROOT        the host's system root (files are checked there)
//   CONSOLE_SHOTS          where the screenshots go
// Exits 77 when Chromium cannot start. The steps share one page and run in
// order: each builds on the state the one before left.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { chromium } from "playwright-core";

const BASE = process.env.CONSOLE_URL;
const USER = process.env.CONSOLE_USER;
const PASSWORD = fs.readFileSync(process.env.CONSOLE_PASSWORD_FILE, "utf8").trim();
const ROOT = process.env.CONSOLE_SYSROOT;
const SHOTS = process.env.CONSOLE_SHOTS;
const WORK = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "console-test-"));
const SYSTEM_INI = path.join(ROOT, "etc/pellar/appweb/ZorvSystemWebServer.ini");
const STORE = path.join(ROOT, "var/local/pellar/certstore/server_certs");
const STEP_TIMEOUT = 60000;

let browser;
let page;
const pageErrors = [];
const dialogs = [];

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", "command -v " + name], { encoding: "utf8" }).trim();
    } catch (e) {
      // next name
    }
  }
  return null;
}

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const executablePath = findChromium();
  if (!executablePath) {
    console.log("SKIP: no Chromium on PATH (install Debian's chromium)");
    process.exit(77);
  }
  try {
    // Chromium's sandbox cannot run as root; as any other user it stays on.
    const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
    browser = await chromium.launch({ executablePath, args, timeout: STEP_TIMEOUT });
  } catch (e) {
    console.log("SKIP: Chromium cannot start here: " + e.message.split("\n")[0]);
    process.exit(77);
  }
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(STEP_TIMEOUT);
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await page.goto(BASE + "/");
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(WORK, { recursive: true, force: true });
});

async function shot(name) {
  await page.screenshot({ path: path.join(SHOTS, name + ".png"), fullPage: true });
}

async function status() {
  return (await page.locator("#status").textContent()).trim();
}

async function tab(name) {
  await page.click("#tab-" + name);
}

function sha256(file) {
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

// Clicks the page's own confirmation dialog's OK button.
async function confirm() {
  await page.locator("#confirm-dialog[open]").waitFor();
  await page.click("#confirm-ok");
}

async function login(user, password) {
  // By keyboard alone: the user field has the focus after the page loads.
  await page.locator("#login-user").waitFor();
  await page.keyboard.type(user);
  await page.keyboard.press("Tab");
  await page.keyboard.type(password);
  await page.keyboard.press("Enter");
}

async function download(action) {
  const [file] = await Promise.all([page.waitForEvent("download"), action()]);
  const target = path.join(WORK, file.suggestedFilename());
  await file.saveAs(target);
  return target;
}

test("serves the page without credentials, with a strict content policy", async () => {
  const response = await fetch(BASE + "/");
  assert.equal(response.status, 200);
  assert.match(response.headers.get("content-security-policy"), /default-src 'self'/);
  assert.equal(response.headers.get("x-content-type-options"), "nosniff");
  const api = await fetch(BASE + "/SysAdmin/GetServerTime");
  assert.equal(api.status, 401);
  await shot("login");
});

test("a wrong password is refused on the form", async () => {
  await login(USER, PASSWORD + "-wrong");
  await page.locator("#login-error").filter({ hasText: "wrong user name or password" }).waitFor();
  assert.ok(await page.locator("#app").isHidden());
});

test("logs in and lists the web servers", async () => {
  await page.fill("#login-user", "");
  await page.focus("#login-user");
  await login(USER, PASSWORD);
  await page.locator("#servers-table tr[data-server='Application64']").waitFor();
  const names = await page.locator("#servers-table tbody tr td:first-child").allTextContents();
  assert.deepEqual(names, ["System", "Application64"]);
  assert.equal(await page.locator("#who-name").textContent(), USER);
  await page.locator("#config-xml", { hasText: "controller-ssl" }).waitFor();
  await shot("servers");
});

test("adds a virtual host through the form", async () => {
  await page.fill("#host-name", "console-test");
  await page.fill("#host-ip", "127.0.0.1");
  await page.fill("#host-port", "9123");
  await page.click("#host-submit");
  await page.locator("#hosts-table tr[data-host='console-test']").waitFor();
  assert.match(await page.locator("#config-xml").textContent(), /HostName="console-test"/);
  assert.match(fs.readFileSync(SYSTEM_INI, "utf8"), /= "console-test"/);
});

test("checks a host against the configuration before posting it", async () => {
  await page.fill("#host-name", "clash");
  await page.fill("#host-port", "9123");
  await page.click("#host-submit");
  await page.locator("#host-port-error", { hasText: "console-test" }).waitFor();
  await page.fill("#host-name", "");
  await page.fill("#host-port", "");
});

test("shows a hostile host name as text", async () => {
  const hostile = "<img src=x onerror=alert(1)>";
  await page.fill("#host-name", hostile);
  await page.fill("#host-port", "9124");
  await page.click("#host-submit");
  const row = page.locator("#hosts-table tbody tr").filter({ hasText: hostile });
  await row.waitFor();
  assert.equal(await row.locator("td").first().textContent(), hostile);
  assert.equal(await page.locator("#hosts-table img").count(), 0);
  assert.deepEqual(dialogs, []);
});

test("removes virtual hosts after asking", async () => {
  for (const name of ["console-test", "<img src=x onerror=alert(1)>"]) {
    await page.click(`#hosts-table button[aria-label="Remove ${name}"]`);
    await confirm();
    await page.locator("#status", { hasText: "Removed host " + name }).waitFor();
    await page.locator("#hosts-table tbody tr").filter({ hasText: name }).waitFor({ state: "detached" });
  }
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /console-test|onerror/);
});

test("switches the application web server", async () => {
  const recorded = () => {
    const file = path.join(ROOT, "etc/pellar/zorvrt.ini");
    const text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
    const found = [...text.matchAll(/^WebAppServer\.Enabled = "(True|False)"$/gm)];
    return found.length ? found[found.length - 1][1] : null;
  };
  await page.click('#servers-table button[aria-label="Enable Application64"]');
  await page.locator("#status", { hasText: "Application64 is switched on." }).waitFor();
  assert.equal(recorded(), "True");
  await page.click('#servers-table button[aria-label="Disable Application64"]');
  await page.locator("#status", { hasText: "Application64 is switched off." }).waitFor();
  assert.equal(recorded(), "False");
});

test("pauses and resumes a service", async () => {
  await tab("services");
  const row = page.locator("#services-table tr[data-service='DataLogger']");
  await row.waitFor();
  assert.equal(await row.locator("td").nth(2).textContent(), "1207");
  await shot("services");
  await page.click('#services-table button[aria-label="Pause DataLogger"]');
  await row.locator("td", { hasText: "Paused" }).waitFor();
  await page.click('#services-table button[aria-label="Resume DataLogger"]');
  await row.locator("td", { hasText: "Running" }).waitFor();
});

test("asks before it deletes a service, and a cancel keeps it", async () => {
  await page.click('#services-table button[aria-label="Delete Diagnostics"]');
  await page.locator("#confirm-dialog[open]").waitFor();
  await page.click("#confirm-cancel");
  assert.equal(await page.locator("#services-table tr[data-service='Diagnostics']").count(), 1);
  await page.click('#services-table button[aria-label="Delete Diagnostics"]');
  await confirm();
  await page.locator("#status", { hasText: "Delete: Diagnostics done." }).waitFor();
  await page.locator("#services-table tr[data-service='Diagnostics']").waitFor({ state: "detached" });
});

const backups = {};

async function backup(password) {
  await tab("certs");
  await page.locator("#ssl-installed", { hasText: "yes" }).waitFor();
  await page.fill("#backup-password", password);
  const file = await download(() => page.click("#backup-form button[type=submit]"));
  await page.locator("#status", { hasText: "Backup downloaded" }).waitFor();
  return file;
}

async function inspect(file, password) {
  await page.setInputFiles("#inspect-file", file);
  await page.fill("#inspect-password", password);
  await page.click("#inspect-form button[type=submit]");
}

test("backs up the certificates and inspects the backup in the browser", async () => {
  backups.plain = await backup("");
  backups.keyed = await backup("bundle-secret");
  for (const [file, password] of [[backups.plain, ""], [backups.keyed, "bundle-secret"]]) {
    await inspect(file, password);
    const cer = page.locator("#inspect-table tbody tr").filter({ hasText: "server.cer" });
    await cer.waitFor();
    assert.equal(await cer.locator("td.digest").textContent(), sha256(path.join(STORE, "server.cer")));
    assert.equal(await page.locator("#inspect-auth").textContent(), "absent");
  }
  await shot("certificates");
});

test("a wrong bundle password fails the inspection", async () => {
  await page.locator("#inspect-result").evaluate((e) => { e.hidden = true; });
  await inspect(backups.keyed, "not-the-password");
  await page.locator("#inspect-error", { hasText: "cannot" }).waitFor();
  assert.ok(await page.locator("#inspect-result").isHidden());
});

test("restores both backups", async () => {
  const cer = path.join(STORE, "server.cer");
  const original = fs.readFileSync(cer);
  for (const [file, password] of [[backups.plain, ""], [backups.keyed, "bundle-secret"]]) {
    fs.writeFileSync(cer, "replaced\n");
    await page.setInputFiles("#restore-file", file);
    await page.fill("#restore-password", password);
    await page.click("#restore-form button[type=submit]");
    await confirm();
    await page.locator("#status", { hasText: "restored" }).waitFor();
    assert.deepEqual(fs.readFileSync(cer), original);
    await page.locator("#status").evaluate((e) => { e.textContent = ""; });
  }
});

test("sets the API key and reveals it on demand", async () => {
  await tab("system");
  await page.locator("#server-time", { hasText: "T" }).waitFor();
  const offset = await page.locator("#time-offset").textContent();
  assert.match(offset, /^[+-]?\d+ s$/);
  assert.ok(Math.abs(parseInt(offset, 10)) < 120, offset);
  await page.fill("#apikey-new", "first-part:second-part:42");
  await page.click("#apikey-form button[type=submit]");
  await page.locator("#status", { hasText: "API key set." }).waitFor();
  assert.equal((await page.locator("#apikey-value").textContent()).includes("first-part"), false);
  await page.click("#apikey-reveal");
  await page.locator("#apikey-value", { hasText: "first-part:second-part:42" }).waitFor();
  assert.equal(fs.readFileSync(path.join(ROOT, "etc/pellar/ws_apikey"), "utf8").trim(),
    "first-part:second-part:42");
  await shot("system");
});

test("is usable at 360 pixels", async () => {
  await page.setViewportSize({ width: 360, height: 740 });
  for (const name of ["servers", "services", "certs", "system"]) {
    await tab(name);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 360, name + " is " + wide + " px wide");
    await shot("narrow-" + name);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await tab("servers");
});

test("follows the system's dark setting", async () => {
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: "light" });
  const light = await background();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await background();
  await shot("servers-dark");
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
  const other = await page.context().newPage();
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

test("logs out and forgets the credentials", async () => {
  await page.click("#logout");
  await page.locator("#login-view").waitFor();
  assert.ok(await page.locator("#app").isHidden());
  assert.equal(await page.locator("#login-password").inputValue(), "");
  assert.deepEqual(pageErrors, []);
});
