// Requests to the SysAdmin service of the host that served this page. The
// credentials live in one Api object (the shell makes one for the tab's
// life) and nowhere else; every request carries them as Basic
// authentication and marks itself as the console's own (X-Requested-With),
// so the host can tell it from a cross-site request.

import * as base64 from "./base64.js";

const SERVICE = "/SysAdmin/";

export class ApiError extends Error {
  constructor(status, reason) {
    super(reason || "HTTP status " + status);
    this.status = status;
    this.reason = reason || "";
    // Set on an answer that arrived after the session it belonged to ended.
    this.stale = false;
  }
}

function staleError() {
  const e = new ApiError(0, "logged out");
  e.stale = true;
  return e;
}

function authorization(user, password) {
  const bytes = new TextEncoder().encode(user + ":" + password);
  return "Basic " + base64.encode(bytes);
}

async function failure(response) {
  let reason = response.headers.get("Reason-Phrase") || "";
  if (!reason) {
    const text = (await response.text()).trim();
    reason = text || response.statusText;
  }
  if (response.status === 401) reason = "wrong user name or password";
  return new ApiError(response.status, reason);
}

export function unquoteTag(tag) {
  return String(tag || "").replace(/^W\//, "").replace(/^"(.*)"$/, "$1");
}

export class Api {
  // null while nobody is logged in: { user, authorization, secret, salt }.
  #session = null;

  #headers(extra) {
    const h = { "X-Requested-With": "XMLHttpRequest", ...extra };
    if (this.#session) h.Authorization = this.#session.authorization;
    return h;
  }

  // fetch with credentials "omit": a 401 never opens the browser's own
  // password dialog; our Authorization header is sent all the same.
  async #call(path, { method = "GET", body, type, query } = {}) {
    let url = path;
    if (query) url += "?" + new URLSearchParams(query).toString();
    const extra = type ? { "Content-Type": type } : {};
    const asked = this.#session;
    let response;
    try {
      response = await fetch(url, { method, body, headers: this.#headers(extra), credentials: "omit", cache: "no-store" });
    } catch (e) {
      if (this.#session !== asked) throw staleError();
      throw new ApiError(0, "cannot reach the controller");
    }
    if (this.#session !== asked) throw staleError();
    if (!response.ok) throw await failure(response);
    return response;
  }

  isLoggedIn() {
    return this.#session !== null;
  }

  userName() {
    return this.#session ? this.#session.user : "";
  }

  // The user's secret (the password's bytes) and hash salt, for the
  // encryption of bundles and of the API key.
  secret() {
    return this.#session.secret;
  }

  hashSalt() {
    return this.#session.salt;
  }

  async login(user, password) {
    const candidate = { user, authorization: authorization(user, password) };
    let response;
    try {
      response = await fetch("/login", {
        headers: { "X-Requested-With": "XMLHttpRequest", Authorization: candidate.authorization },
        credentials: "omit", cache: "no-store",
      });
    } catch (e) {
      throw new ApiError(0, "cannot reach the controller");
    }
    if (!response.ok) throw await failure(response);
    const info = await response.json();
    this.#session = { ...candidate, secret: new TextEncoder().encode(password), salt: base64.decode(info.salt) };
  }

  logout() {
    if (this.#session) this.#session.secret.fill(0);
    this.#session = null;
  }

  async text(method, query, options = {}) {
    const response = await this.#call(SERVICE + method, { ...options, query });
    return response.text();
  }

  // The text and the version (ETag, without quotes) of a resource.
  async versioned(method, query) {
    const response = await this.#call(SERVICE + method, { query });
    const tag = response.headers.get("ETag") || "";
    return { text: await response.text(), version: unquoteTag(tag) };
  }

  // The host's own operating figures (Prometheus text).
  async metrics() {
    const response = await this.#call("/metrics");
    return response.text();
  }

  async json(method, query, options = {}) {
    const response = await this.#call(SERVICE + method, { ...options, query });
    const body = await response.text();
    return body ? JSON.parse(body) : {};
  }

  async bytes(method, query, options = {}) {
    const response = await this.#call(SERVICE + method, { ...options, query });
    return new Uint8Array(await response.arrayBuffer());
  }

  // A form post with upload progress (fetch reports none): onProgress gets
  // (sent, total). Returns { done: Promise, cancel() }; a cancelled upload
  // rejects with an ApiError whose cancelled flag is set.
  postFormWithProgress(method, fields, onProgress) {
    const xhr = new XMLHttpRequest();
    const asked = this.#session;
    const current = () => this.#session === asked;
    const done = new Promise((resolve, reject) => {
      xhr.open("POST", SERVICE + method);
      for (const [k, v] of Object.entries(this.#headers({ "Content-Type": "application/x-www-form-urlencoded" }))) {
        xhr.setRequestHeader(k, v);
      }
      xhr.upload.onprogress = (e) => {
        if (e.lengthComputable) onProgress(e.loaded, e.total);
      };
      xhr.onerror = () => reject(current() ? new ApiError(0, "cannot reach the controller") : staleError());
      xhr.onabort = () => {
        const e = current() ? new ApiError(0, "upload cancelled") : staleError();
        e.cancelled = true;
        reject(e);
      };
      xhr.onload = () => {
        if (!current()) {
          reject(staleError());
          return;
        }
        if (xhr.status >= 200 && xhr.status < 300) {
          resolve();
          return;
        }
        let reason = xhr.getResponseHeader("Reason-Phrase") || (xhr.responseText || "").trim() || xhr.statusText;
        if (xhr.status === 401) reason = "wrong user name or password";
        reject(new ApiError(xhr.status, reason));
      };
      xhr.send(new URLSearchParams(fields).toString());
    });
    return { done, cancel: () => xhr.abort() };
  }
}
