// Line diffs: the comparison of two texts (longest common subsequence),
// unified diffs read and applied in reverse, and either shown as a block of
// lines marked "+", "-" or " ".

// Texts longer than this many lines each are not compared line by line
// (the table grows with the product of both lengths).
export const MAX_LINES = 3000;

function lines(text) {
  const all = String(text).split("\n");
  if (all.length && all[all.length - 1] === "") all.pop();
  return all;
}

// [{ op: " " | "-" | "+", text }] turning before into after; null when
// either text is over MAX_LINES lines.
export function compare(before, after) {
  const a = lines(before);
  const b = lines(after);
  if (a.length > MAX_LINES || b.length > MAX_LINES) return null;
  // Common head and tail first: most edits touch a few lines.
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head &&
         a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const x = a.slice(head, a.length - tail);
  const y = b.slice(head, b.length - tail);
  const width = y.length + 1;
  const table = new Uint32Array((x.length + 1) * width);
  for (let i = x.length - 1; i >= 0; i--) {
    for (let j = y.length - 1; j >= 0; j--) {
      table[i * width + j] = x[i] === y[j]
        ? table[(i + 1) * width + j + 1] + 1
        : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const ops = a.slice(0, head).map((text) => ({ op: " ", text }));
  let i = 0;
  let j = 0;
  while (i < x.length && j < y.length) {
    if (x[i] === y[j]) {
      ops.push({ op: " ", text: x[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      ops.push({ op: "-", text: x[i++] });
    } else {
      ops.push({ op: "+", text: y[j++] });
    }
  }
  while (i < x.length) ops.push({ op: "-", text: x[i++] });
  while (j < y.length) ops.push({ op: "+", text: y[j++] });
  for (const text of a.slice(a.length - tail)) ops.push({ op: " ", text });
  return ops;
}

export function changed(ops) {
  return ops.some((o) => o.op !== " ");
}

// The lines of ops with at most context unchanged lines around each change,
// gaps marked by { op: "@", text: "…" }.
export function trimmed(ops, context = 3) {
  const keep = ops.map(() => false);
  ops.forEach((o, i) => {
    if (o.op === " ") return;
    for (let k = Math.max(0, i - context); k <= Math.min(ops.length - 1, i + context); k++) keep[k] = true;
  });
  const out = [];
  let gap = false;
  ops.forEach((o, i) => {
    if (keep[i]) {
      if (gap) out.push({ op: "@", text: "…" });
      gap = false;
      out.push(o);
    } else {
      gap = true;
    }
  });
  if (gap) out.push({ op: "@", text: "…" });
  return out;
}

// Reads a unified diff into hunks: [{ oldStart, lines: [{ op, text }] }].
// File headers ("---", "+++") and "\ No newline" lines are skipped; a
// damaged hunk header or a line of no known kind throws.
export function parseUnified(text) {
  const hunks = [];
  let hunk = null;
  for (const line of lines(text)) {
    if (!hunk && (line.startsWith("--- ") || line.startsWith("+++ "))) continue;
    if (line.startsWith("@@")) {
      const m = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/.exec(line);
      if (!m) throw new Error("bad hunk header in the diff");
      hunk = { oldStart: Number(m[1]), oldCount: m[2] === undefined ? 1 : Number(m[2]),
               newStart: Number(m[3]), newCount: m[4] === undefined ? 1 : Number(m[4]), lines: [] };
      hunks.push(hunk);
      continue;
    }
    if (line.startsWith("\\")) continue;
    if (!hunk) {
      if (line.startsWith("--- ") || line.startsWith("+++ ") || line === "") continue;
      throw new Error("the diff has text before its first hunk");
    }
    const op = line === "" ? " " : line[0];
    if (op !== " " && op !== "-" && op !== "+") throw new Error("bad line in the diff");
    hunk.lines.push({ op, text: line.slice(1) });
  }
  return hunks;
}

// The text before a unified diff, given the text after it; null when the
// diff does not fit the text (its lines are not where it says).
export function unapply(afterText, hunks) {
  const after = lines(afterText);
  const out = [];
  let at = 0;  // next line of after not yet copied
  for (const h of hunks) {
    const start = h.newCount === 0 ? h.newStart : h.newStart - 1;
    if (start < at || start > after.length) return null;
    out.push(...after.slice(at, start));
    at = start;
    for (const l of h.lines) {
      if (l.op === "-") {
        out.push(l.text);
        continue;
      }
      if (after[at] !== l.text) return null;
      if (l.op === " ") out.push(l.text);
      at++;
    }
  }
  out.push(...after.slice(at));
  return out.length ? out.join("\n") + "\n" : "";
}

// The operations of a unified diff in the order they stand, hunk headers as
// { op: "@" }.
export function unifiedOps(hunks) {
  const ops = [];
  for (const h of hunks) {
    ops.push({ op: "@", text: "@@ -" + h.oldStart + "," + h.oldCount + " +" + h.newStart + "," + h.newCount + " @@" });
    ops.push(...h.lines);
  }
  return ops;
}

// A <pre> of the operations, each line a span marked by its sign and class.
export function render(ops, label) {
  const pre = document.createElement("pre");
  pre.className = "diff";
  pre.tabIndex = 0;
  pre.setAttribute("role", "region");
  pre.setAttribute("aria-label", label);
  const kinds = { "+": "add", "-": "del", " ": "same", "@": "gap" };
  for (const o of ops) {
    const span = document.createElement("span");
    span.className = kinds[o.op];
    span.textContent = (o.op === "@" ? o.text : o.op + " " + o.text) + "\n";
    pre.appendChild(span);
  }
  return pre;
}
