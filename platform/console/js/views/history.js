// The History view: the controller's change journal, newest first, filtered
// by web server or service; each entry opens to its diffs, and a recorded
// configuration can be restored after the diff that restoring applies was
// shown.

import { unquoteTag } from "../api.js";
import * as diff from "../diff.js";
import { $, el, button, busy, confirmAction, digestText } from "../ui.js";

export const PAGE = 25;
// Records read to reconstruct an older version: the journal keeps at most
// this many.
const MAX_RECORDS = 200;
const FILE_COLUMNS = ["File", "Size before", "SHA-256 before", "Size after", "SHA-256 after"];

function filterQuery() {
  const value = $("history-filter").value;
  if (value.startsWith("server:")) return { ServerName: value.slice(7) };
  if (value.startsWith("service:")) return { ServiceName: value.slice(8) };
  return {};
}

export function shownTime(time) {
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return String(time);
  return d.toISOString().replace("T", " ").replace(/\.\d+Z$|Z$/, " UTC");
}

// The 412 answer in plain words: who changed the configuration, and when.
export function conflictText(error, server) {
  const m = /changed by (.*?) at (.*?)\.\s*Result/i.exec(error.reason || "");
  const who = m ? m[1] + " changed the configuration of " + server + " at " + m[2] : "The configuration of " + server + " was changed by someone else";
  return who + ", after you loaded it. Nothing was saved: reload to see the current version, then make your change again.";
}

function unifiedBlock(text, label) {
  if (!text.trim()) return el("p", { className: "hint" }, "No difference.");
  try {
    return diff.render(diff.unifiedOps(diff.parseUnified(text)), label);
  } catch (e) {
    return el("pre", { className: "diff", tabindex: "0", role: "region", "aria-label": label }, text);
  }
}

function filesTable(files) {
  const table = el("table", { className: "list files" });
  const head = el("tr");
  for (const h of FILE_COLUMNS) head.appendChild(el("th", { scope: "col" }, h));
  table.appendChild(el("thead", {}, null, head));
  const tbody = el("tbody");
  for (const f of files) {
    const tr = el("tr");
    const cells = [
      document.createTextNode(f.name || ""),
      document.createTextNode(f.sizeBefore === null || f.sizeBefore === undefined ? "none" : String(f.sizeBefore)),
      f.sha256Before ? digestText(f.sha256Before) : document.createTextNode("none"),
      document.createTextNode(f.sizeAfter === null || f.sizeAfter === undefined ? "none" : String(f.sizeAfter)),
      f.sha256After ? digestText(f.sha256After) : document.createTextNode("none"),
    ];
    FILE_COLUMNS.forEach((h, i) => {
      const td = el("td", { "data-label": h });
      td.appendChild(cells[i]);
      tr.appendChild(td);
    });
    tbody.appendChild(tr);
  }
  table.appendChild(tbody);
  return el("div", { className: "scroll" }, null, table);
}

function sameVersion(a, b) {
  return a && b && unquoteTag(a).toLowerCase() === unquoteTag(b).toLowerCase();
}

export class HistoryView {
  #api;
  #messages;
  #onRestored;
  #loaded = [];
  #total = 0;

  // onRestored(server): a restore changed server's configuration.
  constructor({ api, messages }, onRestored) {
    this.#api = api;
    this.#messages = messages;
    this.#onRestored = onRestored;
    $("history-filter").addEventListener("change", () => this.reload());
    $("history-more").addEventListener("click", (event) =>
      busy(event.currentTarget, "Loading…", () => this.#messages.guarded("history-note", () => this.#more())));
    $("history-refresh").addEventListener("click", (event) =>
      busy(event.currentTarget, "Refreshing…", () => this.reload()));
  }

  // Fills the filter with the web servers and services, keeping the choice.
  async #loadFilter() {
    const [servers, services] = await Promise.all([
      this.#api.text("GetAllWebServers"),
      this.#api.text("GetAllUserServices"),
    ]);
    const select = $("history-filter");
    const keep = select.value;
    const options = [el("option", { value: "" }, "All changes")];
    for (const name of servers.split(/\r?\n/).map((s) => s.trim().replace(/\+$/, "")).filter(Boolean)) {
      options.push(el("option", { value: "server:" + name }, "Web server " + name));
    }
    const doc = new DOMParser().parseFromString(services, "application/xml");
    for (const s of doc.getElementsByTagName("Service")) {
      const name = s.getAttribute("Name") || "";
      if (name) options.push(el("option", { value: "service:" + name }, "Service " + name));
    }
    select.replaceChildren(...options);
    select.value = options.some((o) => o.value === keep) ? keep : "";
  }

  async load() {
    await this.#messages.guarded("history-note", async () => {
      await this.#loadFilter();
      await this.reload();
    });
  }

  async reload() {
    await this.#messages.guarded("history-note", async () => {
      this.#loaded = [];
      this.#total = 0;
      $("history-list").replaceChildren();
      await this.#more();
    });
  }

  async #more() {
    const page = await this.#api.json("GetChangeHistory",
      { ...filterQuery(), Offset: String(this.#loaded.length), Limit: String(PAGE) });
    const records = Array.isArray(page.records) ? page.records : [];
    this.#total = Number(page.total) || 0;
    const list = $("history-list");
    for (const r of records) {
      this.#loaded.push(r);
      list.appendChild(this.#entry(r));
    }
    $("history-count").textContent = this.#total
      ? "Showing " + this.#loaded.length + " of " + this.#total + " changes."
      : "No changes recorded" + ($("history-filter").value ? " for this choice." : " yet.");
    $("history-more").hidden = this.#loaded.length >= this.#total || records.length === 0;
  }

  #entry(r) {
    const bodyId = "history-entry-" + r.seq;
    const li = el("li", { className: "entry", "data-seq": r.seq });
    const toggle = el("button", { type: "button", className: "entry-toggle", "aria-expanded": "false",
                                  "aria-controls": bodyId });
    toggle.append(
      el("span", { className: "seq" }, "#" + r.seq),
      el("time", { datetime: String(r.time) }, shownTime(r.time)),
      el("span", { className: "user" }, r.user || "(no user)"),
      el("span", { className: "target" }, r.target || ""),
      el("span", { className: "summary" }, r.summary || r.command || ""));
    const body = el("div", { id: bodyId, className: "entry-body" });
    body.hidden = true;
    toggle.addEventListener("click", () => {
      const open = toggle.getAttribute("aria-expanded") !== "true";
      toggle.setAttribute("aria-expanded", String(open));
      body.hidden = !open;
      if (open && !body.dataset.loaded) {
        body.dataset.loaded = "1";
        body.replaceChildren(el("p", { className: "hint" }, "Loading…"));
        this.#messages.guarded("history-note", async () => {
          try {
            this.#fillBody(body, await this.#api.json("GetChangeRecord", { Sequence: String(r.seq) }));
          } catch (e) {
            delete body.dataset.loaded;
            body.replaceChildren();
            throw e;
          }
        });
      }
    });
    li.append(toggle, body);
    return li;
  }

  #fillBody(body, record) {
    const parts = [el("p", {}, "Command " + (record.command || "?") + (record.kind ? " (" + record.kind + ")" : "") + ".")];
    if (typeof record.documentDiff === "string") {
      parts.push(el("h3", {}, "Configuration document"));
      parts.push(unifiedBlock(record.documentDiff, "Change of the configuration document of #" + record.seq));
    }
    if (typeof record.iniDiff === "string") {
      parts.push(el("h3", {}, "INI file"));
      parts.push(unifiedBlock(record.iniDiff, "Change of the INI file of #" + record.seq));
    }
    if (Array.isArray(record.files)) parts.push(filesTable(record.files));
    if (record.restorable) {
      const row = el("div", { className: "buttons" });
      for (const [side, label] of [["before", "Restore the version before this change"],
                                   ["after", "Restore the version after this change"]]) {
        const b = button(label, (event) => busy(event.currentTarget, "Preparing…", () => this.#restore(record, side)),
          { className: "secondary", ariaLabel: label + " (#" + record.seq + ")" });
        row.appendChild(b);
      }
      parts.push(row);
    }
    body.replaceChildren(...parts);
  }

  // The configuration document that restoring record's side would write,
  // rebuilt from the current document by undoing every later change of the
  // same server; null when the journal does not reach back that far intact.
  async #rebuild(record, side, current) {
    const page = await this.#api.json("GetChangeHistory",
      { ServerName: record.target, Offset: "0", Limit: String(MAX_RECORDS) });
    const later = (Array.isArray(page.records) ? page.records : []).filter((r) => r.seq > record.seq);
    const details = await Promise.all(later.map((r) => this.#api.json("GetChangeRecord", { Sequence: String(r.seq) })));
    const chain = details.filter((d) => typeof d.documentDiff === "string").sort((a, b) => b.seq - a.seq);
    if (side === "before") chain.push(record);
    let text = current.text;
    let version = current.version;
    for (const d of chain) {
      if (d.afterVersion && version && !sameVersion(d.afterVersion, version)) return null;
      const earlier = diff.unapply(text, diff.parseUnified(d.documentDiff));
      if (earlier === null) return null;
      text = earlier;
      version = d.beforeVersion || "";
    }
    return text;
  }

  // What restoring shows before it asks: the diff it applies to the current
  // document, or record's own change when the journal does not reach back.
  #restoreDetails(record, side, current, target) {
    const server = record.target;
    if (target !== null) {
      const ops = diff.compare(current.text, target);
      if (ops && !diff.changed(ops)) return null;
      return ops
        ? el("div", {}, null, el("p", {}, "Restoring applies this change to the current document:"),
          diff.render(diff.trimmed(ops), "What restoring changes in the configuration of " + server))
        : el("p", {}, "The documents are too long to compare here.");
    }
    // Shown the other way round when the version before is wanted.
    const own = diff.unifiedOps(diff.parseUnified(record.documentDiff || ""));
    const ops = side === "before" ? own.map((o) => ({ op: o.op === "+" ? "-" : o.op === "-" ? "+" : o.op, text: o.text })) : own;
    return el("div", {}, null,
      el("p", { className: "warning" }, "The journal does not reach back intact from the current configuration " +
        "to this version, so the change restoring makes cannot be shown in full. This was the change of #" + record.seq + ":"),
      diff.render(ops, "The change of #" + record.seq));
  }

  async #restore(record, side) {
    const server = record.target;
    const current = await this.#api.versioned("GetWebServerResource", { ServerName: server, Resource: "Config" });
    let target = null;
    try {
      target = await this.#rebuild(record, side, current);
    } catch (e) {
      if (e.status === 401 || e.stale) throw e;
      target = null;
    }
    const when = shownTime(record.time);
    const what = side === "before" ? "the version before change #" + record.seq : "the version of change #" + record.seq;
    const details = this.#restoreDetails(record, side, current, target);
    if (details === null) {
      this.#messages.note("history-note", "The configuration of " + server + " is already " + what + "; nothing to restore.");
      return;
    }
    const ok = await confirmAction({
      title: "Restore " + server + "?",
      text: "Replace the configuration of " + server + " with " + what + " (" + (record.user || "no user") + ", " + when + ")?",
      ok: "Restore", details,
    });
    if (!ok) return;
    try {
      await this.#api.text("RestoreWebServerConfig",
        { ServerName: server, Sequence: String(record.seq), Side: side, Version: current.version },
        { method: "POST" });
    } catch (e) {
      if (e.status === 412) {
        this.#messages.note("history-note", conflictText(e, server), "error",
          button("Reload the history", () => this.reload(), { className: "secondary" }));
        return;
      }
      throw e;
    }
    this.#messages.note("history-note", "Restored " + server + " to " + what + ".");
    this.#onRestored(server);
    await this.reload();
  }

  hide() {}

  // Forgets what was shown (log-out).
  reset() {
    this.#loaded = [];
    this.#total = 0;
    $("history-list").replaceChildren();
    $("history-count").textContent = "";
    $("history-more").hidden = true;
    $("history-filter").replaceChildren(el("option", { value: "" }, "All changes"));
  }
}
