// The idle timeout: after a number of minutes without a key or a pointer
// the session ends; a warning with a button that keeps it shows a minute
// before. The number of minutes is a setting of this browser.

import { $ } from "./ui.js";

export const IDLE_DEFAULT_MINUTES = 15;
export const IDLE_MIN_MINUTES = 1;
export const IDLE_MAX_MINUTES = 720;
const IDLE_WARNING_MS = 60000;
const IDLE_KEY = "sysadmin-console-idle-minutes";
// Activity restarts the clock at most this often.
const TOUCH_EVERY_MS = 1000;

export function validIdleMinutes(n) {
  return Number.isInteger(n) && n >= IDLE_MIN_MINUTES && n <= IDLE_MAX_MINUTES;
}

export function idleMinutes() {
  const n = Number(localStorage.getItem(IDLE_KEY));
  return validIdleMinutes(n) ? n : IDLE_DEFAULT_MINUTES;
}

export function saveIdleMinutes(n) {
  localStorage.setItem(IDLE_KEY, String(n));
}

// isActive(): whether a session runs; onExpired(minutes): the clock ran out.
export class IdleClock {
  #isActive;
  #onExpired;
  #warnTimer = null;
  #endTimer = null;
  #tick = null;
  #lastTouch = 0;

  constructor({ isActive, onExpired }) {
    this.#isActive = isActive;
    this.#onExpired = onExpired;
    for (const type of ["pointerdown", "keydown"]) {
      document.addEventListener(type, () => {
        // The warning stays until its button is used or the clock ends.
        if (!$("idle-warning").hidden) return;
        const now = Date.now();
        if (now - this.#lastTouch < TOUCH_EVERY_MS) return;
        this.#lastTouch = now;
        this.touch();
      }, true);
    }
    $("idle-stay").addEventListener("click", () => {
      $("idle-warning").hidden = true;
      this.touch();
    });
  }

  stop() {
    clearTimeout(this.#warnTimer);
    clearTimeout(this.#endTimer);
    clearInterval(this.#tick);
    this.#warnTimer = this.#endTimer = this.#tick = null;
    $("idle-warning").hidden = true;
  }

  // (Re)starts the clock; the warning shows a minute before the end.
  touch() {
    if (!this.#isActive()) return;
    this.stop();
    const minutes = idleMinutes();
    const total = minutes * 60000;
    const warnAt = Math.max(total - IDLE_WARNING_MS, 0);
    this.#warnTimer = setTimeout(() => {
      const end = Date.now() + (total - warnAt);
      const show = () => {
        const left = Math.max(Math.ceil((end - Date.now()) / 1000), 0);
        $("idle-text").textContent = "No activity for a while: you will be logged out in " + left + " s.";
      };
      show();
      $("idle-warning").hidden = false;
      this.#tick = setInterval(show, 1000);
    }, warnAt);
    this.#endTimer = setTimeout(() => this.#onExpired(minutes), total);
  }
}
