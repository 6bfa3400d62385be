// The log-in view: the user name and password, checked by the controller
// before the console opens. The password field is emptied once it is used.

import { $, onSubmit, busy, clearFieldErrors, errorText, showFieldErrors } from "../ui.js";

const FIELDS = ["login-user", "login-password"];

export class LoginView {
  #api;
  #messages;

  // onLoggedIn(): called after the controller accepted the user.
  constructor({ api, messages }, onLoggedIn) {
    this.#api = api;
    this.#messages = messages;
    onSubmit("login-form", async () => {
      if (await this.#submit()) onLoggedIn();
    });
  }

  async #submit() {
    this.#messages.clear();
    clearFieldErrors(FIELDS);
    const user = $("login-user").value;
    const password = $("login-password").value;
    const problems = {};
    if (!user) problems["login-user"] = "enter your user name";
    if (!password) problems["login-password"] = "enter your password";
    if (showFieldErrors(problems)) return false;
    const ok = await busy($("login-submit"), "Logging in…", async () => {
      try {
        await this.#api.login(user, password);
        return true;
      } catch (e) {
        this.#messages.note("login-note", errorText(e), "error");
        return false;
      }
    });
    if (!ok) return false;
    $("login-password").value = "";
    this.#messages.clear();
    return true;
  }

  // Shows the form with the focus on the user name, and message if any.
  show(message) {
    $("login-view").hidden = false;
    if (message) this.#messages.note("login-note", message, "error");
    $("login-user").focus();
  }

  hide() {
    $("login-view").hidden = true;
  }
}
