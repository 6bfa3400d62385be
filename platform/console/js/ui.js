// Page helpers shared by the views: elements built from text (never from
// markup), busy buttons, field errors tied to their inputs, the
// confirmation dialog, and the one message beside the action that caused
// it (a Messages object, which the shell makes).

export const $ = (id) => document.getElementById(id);

// An element with attributes and text content; children may follow.
export function el(tag, attributes = {}, text = null, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (v === null || v === undefined || v === false) continue;
    if (k === "className") e.className = v;
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  if (text !== null) e.textContent = text;
  for (const c of children) if (c) e.appendChild(c);
  return e;
}

export function cell(row, text, className) {
  const td = document.createElement("td");
  if (text instanceof Node) td.appendChild(text);
  else td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

// Gives each cell its column's heading, which narrow screens show beside
// the value instead of the table's head.
export function labelled(row, table = row.closest("table")) {
  const heads = table.tHead.rows[0].cells;
  Array.from(row.cells).forEach((td, i) => {
    if (heads[i]) td.dataset.label = heads[i].textContent;
  });
}

// Runs handler() instead of sending the form formId.
export function onSubmit(formId, handler) {
  $(formId).addEventListener("submit", (event) => {
    event.preventDefault();
    handler();
  });
}

export function button(label, onClick, extra = {}) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  if (extra.className) b.className = extra.className;
  if (extra.ariaLabel) b.setAttribute("aria-label", extra.ariaLabel);
  b.addEventListener("click", onClick);
  return b;
}

// A path that may wrap after each "/" but never inside a name.
export function pathText(path) {
  const span = el("span", { className: "path" });
  const parts = String(path).split(/(?<=\/)/);
  parts.forEach((part, i) => {
    if (i > 0) span.appendChild(document.createElement("wbr"));
    span.appendChild(document.createTextNode(part));
  });
  return span;
}

// A hex digest in groups of eight, which may wrap between groups.
export function digestText(hex) {
  return el("code", { className: "digest" }, String(hex).replace(/(.{8})(?=.)/g, "$1 "));
}

export function errorText(error) {
  return error ? (error.reason || error.message || String(error)) : "";
}

// ---- field errors -------------------------------------------------------

// Each input INPUT has its message span INPUT-error; the input names it in
// aria-describedby and carries aria-invalid while the message stands. The
// spans announce themselves when a message appears (announceFieldErrors,
// once when the page starts).
export function announceFieldErrors() {
  for (const span of document.querySelectorAll(".field-error")) span.setAttribute("role", "alert");
}

export function fieldError(inputId, message) {
  const input = $(inputId);
  const span = $(inputId + "-error");
  span.textContent = message || "";
  if (message) input.setAttribute("aria-invalid", "true");
  else input.removeAttribute("aria-invalid");
}

export function clearFieldErrors(inputIds) {
  for (const id of inputIds) fieldError(id, "");
}

// Shows every { inputId: message } and puts the focus on the first field.
export function showFieldErrors(problems) {
  const ids = Object.keys(problems);
  for (const id of ids) fieldError(id, problems[id]);
  if (ids.length) $(ids[0]).focus();
  return ids.length > 0;
}

// ---- busy state ---------------------------------------------------------

// Runs work with the button disabled and labelled busyLabel until it ends.
export async function busy(btn, busyLabel, work) {
  if (btn.disabled) return undefined;
  const label = btn.textContent;
  btn.disabled = true;
  btn.setAttribute("aria-busy", "true");
  btn.textContent = busyLabel;
  try {
    return await work();
  } finally {
    btn.disabled = false;
    btn.removeAttribute("aria-busy");
    btn.textContent = label;
  }
}

// ---- confirmation -------------------------------------------------------

// Asks in the page's dialog. options: title, text, ok (the confirming
// button's label), danger (styles it as destructive), details (a node shown
// under the text). Resolves true when confirmed.
export function confirmAction({ title, text, ok, danger = true, details = null }) {
  const dialog = $("confirm-dialog");
  $("confirm-title").textContent = title;
  $("confirm-text").textContent = text;
  $("confirm-details").replaceChildren();
  if (details) $("confirm-details").appendChild(details);
  $("confirm-details").hidden = !details;
  const okButton = $("confirm-ok");
  okButton.textContent = ok;
  okButton.className = danger ? "danger" : "";
  dialog.returnValue = "";
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => {
      $("confirm-details").replaceChildren();
      resolve(dialog.returnValue === "ok");
    }, { once: true });
    dialog.showModal();
    $("confirm-cancel").focus();
  });
}

export function closeDialogs() {
  for (const d of document.querySelectorAll("dialog[open]")) d.close("cancel");
}

// ---- messages and the request guard ----------------------------------

// The page's one message: each new one, success or error, replaces the one
// before wherever that stood. onRefused is what to do when the controller
// refuses the session (401).
export class Messages {
  #shown = null;
  #onRefused;

  constructor(onRefused) {
    this.#onRefused = onRefused;
  }

  clear() {
    if (this.#shown) {
      this.#shown.replaceChildren();
      this.#shown.classList.remove("ok", "error");
    }
    this.#shown = null;
  }

  // Writes text (and an optional action button) into the message area id,
  // beside the control that caused it. kind: "ok" or "error".
  note(id, text, kind = "ok", action = null) {
    this.clear();
    const area = $(id);
    area.setAttribute("aria-live", kind === "error" ? "assertive" : "polite");
    area.classList.add(kind);
    area.appendChild(el("span", {}, text));
    if (action) area.appendChild(action);
    this.#shown = area;
  }

  // The controller refused the session.
  refused() {
    this.#onRefused();
  }

  // Runs work; a failure becomes the message in noteId, a refused session
  // the log-in screen, and an answer that arrives after log-out nothing.
  async guarded(noteId, work) {
    try {
      return await work();
    } catch (e) {
      if (e.stale) return undefined;
      if (e.status === 401) {
        this.refused();
        return undefined;
      }
      this.note(noteId, errorText(e), "error");
      return undefined;
    }
  }
}
