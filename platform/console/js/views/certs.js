// The Certificates view: whether the SSL administration service is
// installed, and backups: downloaded, restored (opened in the browser and
// confirmed first, with upload progress and a cancel) and inspected without
// the controller.

import * as base64 from "../base64.js";
import * as bundle from "../bundle.js";
import * as backupfile from "../backupfile.js";
import {
  $, onSubmit, el, cell, labelled, digestText, errorText, fieldError, clearFieldErrors, busy, confirmAction,
} from "../ui.js";

// The options field of a backup: what it holds.
const CERTIFICATES = 1;
const AUTH_DATA = 2;

function options(certs, auth) {
  return (certs ? CERTIFICATES : 0) | (auth ? AUTH_DATA : 0);
}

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

function contentsList(contents, opts) {
  const list = el("ul");
  if (opts & CERTIFICATES) {
    for (const f of contents.files) list.appendChild(el("li", {}, f.name + " (" + f.size + " bytes)"));
    if (!contents.files.length) list.appendChild(el("li", {}, "no certificate files"));
  }
  if (opts & AUTH_DATA) list.appendChild(el("li", {}, contents.authData ? "the authentication data (users, groups, permissions)" : "no authentication data: the backup holds none"));
  return list;
}

export class CertsView {
  #api;
  #messages;
  // The restore's upload in progress ({ done, cancel }), or null: leaving
  // the page would cut it off.
  #upload = null;

  constructor({ api, messages }) {
    this.#api = api;
    this.#messages = messages;
    window.addEventListener("beforeunload", (event) => {
      if (this.#upload) {
        event.preventDefault();
        event.returnValue = "";
      }
    });
    onSubmit("backup-form", () => this.#backup());
    onSubmit("restore-form", () => this.#restore());
    $("restore-cancel").addEventListener("click", () => {
      if (this.#upload) this.#upload.cancel();
    });
    onSubmit("inspect-form", () => this.#inspect());
  }

  async load() {
    await this.#messages.guarded("certs-note", async () => {
      $("ssl-installed").textContent = (await this.#api.text("SSLInstalled")).trim() === "true" ? "yes" : "no";
    });
  }

  hide() {}

  // A bundle password travels encrypted under the user's own secret ("k");
  // its salt ("s") is random and kept in the backup file's header so the file
  // can be restored after the login password changes.
  async #bundlePasswordFields(password, salt) {
    const k = await bundle.encryptEnvelope(new TextEncoder().encode(password), this.#api.secret(), this.#api.hashSalt());
    return { k: base64.encode(k, true), s: base64.encode(salt, true) };
  }

  async #backup() {
    const opts = options($("backup-certs").checked, $("backup-auth").checked);
    if (!opts) return this.#messages.note("backup-note", "Choose certificates, authentication data or both.", "error");
    await busy($("backup-submit"), "Preparing the backup…", () => this.#messages.guarded("backup-note", async () => {
      const fields = { options: String(opts) };
      const password = $("backup-password").value;
      let salt = null;
      if (password) {
        salt = crypto.getRandomValues(new Uint8Array(16));
        Object.assign(fields, await this.#bundlePasswordFields(password, salt));
      }
      const envelope = await this.#api.bytes("GetZorvWebCer", null, {
        method: "POST", body: new URLSearchParams(fields).toString(), type: "application/x-www-form-urlencoded",
      });
      const file = backupfile.writeBackup({
        key: salt ? "bundle-password" : "login-password", user: this.#api.userName(),
        salt: salt || this.#api.hashSalt(), options: opts, envelope,
      });
      const link = $("backup-link");
      if (link.href) URL.revokeObjectURL(link.href);
      link.href = URL.createObjectURL(new Blob([file], { type: "application/octet-stream" }));
      link.download = "sysadmin-backup-" + new Date().toISOString().replace(/[:.]/g, "-") + ".bundle";
      link.click();
      this.#messages.note("backup-note", "Backup downloaded (" + file.length + " bytes).");
    }));
  }

  // Opens a backup file in the browser: the right password, a readable
  // bundle. Returns { file, backup, keyed, contents }; throws in words with
  // the field to blame.
  async #open(fileId, password, passwordId) {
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
        : await bundle.inspectBundle(backup.envelope, this.#api.secret(), backup.salt || this.#api.hashSalt());
    } catch (e) {
      const blame = keyed ? "the bundle password is wrong, or the file is damaged"
        : backup.key ? "it was made with another login password, or the file is damaged"
          : "it is no backup, or one made with another login password";
      throw Object.assign(new Error("Cannot open " + file.name + ": " + blame + "."), { field: keyed ? passwordId : fileId });
    }
    return { file, backup, keyed, contents };
  }

  #showProblem(e, noteId) {
    if (e.field && $(e.field + "-error")) {
      fieldError(e.field, e.message);
      $(e.field).focus();
    } else {
      this.#messages.note(noteId, errorText(e), "error");
    }
  }

  async #restore() {
    this.#messages.clear();
    clearFieldErrors(["restore-file", "restore-password"]);
    const opts = options($("restore-certs").checked, $("restore-auth").checked);
    if (!opts) return this.#messages.note("restore-note", "Choose certificates, authentication data or both.", "error");
    await busy($("restore-submit"), "Restoring…", async () => {
      let opened;
      try {
        opened = await this.#open("restore-file", $("restore-password").value, "restore-password");
      } catch (e) {
        if (e.stale) return;
        return this.#showProblem(e, "restore-note");
      }
      const ok = await confirmAction({
        title: "Restore " + opened.file.name + "?",
        text: "These replace the files of the same name on the controller:",
        ok: "Restore", details: contentsList(opened.contents, opts),
      });
      if (!ok) return;
      await this.#messages.guarded("restore-note", () => this.#send(opened, opts));
    });
  }

  // Uploads an opened backup with its progress shown.
  async #send(opened, opts) {
    const fields = { options: String(opts), zipped: base64.encode(opened.backup.envelope, true) };
    if (opened.keyed) Object.assign(fields, await this.#bundlePasswordFields($("restore-password").value, opened.backup.salt));
    const progress = $("restore-progress");
    const label = $("restore-progress-label");
    progress.value = 0;
    label.textContent = "Uploading: 0 %";
    $("restore-upload").hidden = false;
    this.#upload = this.#api.postFormWithProgress("SetZorvWebCer", fields, (sent, total) => {
      const percent = total ? Math.floor((sent / total) * 100) : 0;
      progress.value = percent;
      label.textContent = "Uploading: " + percent + " %";
    });
    try {
      await this.#upload.done;
      this.#messages.note("restore-note", "Backup " + opened.file.name + " restored.");
    } catch (e) {
      if (e.cancelled && !e.stale) this.#messages.note("restore-note", "Upload cancelled; nothing was restored.", "error");
      else throw e;
    } finally {
      this.#upload = null;
      $("restore-upload").hidden = true;
    }
  }

  async #inspect() {
    this.#messages.clear();
    clearFieldErrors(["inspect-file"]);
    $("inspect-result").hidden = true;
    await busy($("inspect-submit"), "Inspecting…", async () => {
      let opened;
      try {
        opened = await this.#open("inspect-file", $("inspect-password").value, null);
      } catch (e) {
        if (e.stale) return;
        return this.#messages.note("inspect-note", errorText(e), "error");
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
  }

  // Forgets what was shown: the upload, the inspected backup, the
  // downloaded file's address (log-out).
  reset() {
    if (this.#upload) this.#upload.cancel();
    this.#upload = null;
    $("inspect-table").tBodies[0].replaceChildren();
    $("inspect-result").hidden = true;
    $("inspect-name").textContent = "";
    $("inspect-auth").textContent = "";
    const link = $("backup-link");
    if (link.href) URL.revokeObjectURL(link.href);
    link.removeAttribute("href");
    link.removeAttribute("download");
    $("ssl-installed").textContent = "…";
  }
}
