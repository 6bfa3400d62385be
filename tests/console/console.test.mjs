// The web console in headless Chromium against a running wshost, started by
// tests/e2e/test_console.py (harness.mjs names what it provides). The steps
// share one page and run in order, first those of steps-views.mjs, then
// those of steps-session.mjs: each builds on the state the one before left.
// Every view is checked with axe-core (no violation, nothing left for
// review) and photographed.

import "./harness.mjs";
import "./steps-views.mjs";
import "./steps-session.mjs";
