#!/usr/bin/env python3
"""Renders a man page as Markdown, for reading it where `man` is missing.

    scripts/man2md.py [PAGE [OUT]]      default docs/wsadmin.1 docs/wsadmin.md
    scripts/man2md.py --check [PAGE [OUT]]

It knows the man(7) subset the project's pages use: .TH, .SH, .PP, .TP, .TQ,
.B, .I, .BI, .IB, .BR, .RB, .IR, .RI, .nf/.fi and the escapes \\fB \\fI \\fR
\\fP \\- \\e \\\\ \\&. Any other request or escape is an error, so a page that
grows past the subset is noticed instead of rendered wrong. --check exits 1
when OUT differs from what PAGE renders to.
"""
import os
import sys

FONTS = {"B": "B", "I": "I", "R": "R"}
ALTERNATING = {"B": "B", "I": "I", "BI": "BI", "IB": "IB", "BR": "BR", "RB": "RB",
               "IR": "IR", "RI": "RI"}
MARKDOWN_SPECIAL = "\\`*_[]<>|"


class PageError(Exception):
    pass


def split_arguments(text):
    """A request's arguments: blank-separated, "quoted" ones may hold blanks
    and "" stands for one quote."""
    args, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] == '"':
            i += 1
            arg = ""
            while i < len(text):
                if text.startswith('""', i):
                    arg += '"'
                    i += 2
                elif text[i] == '"':
                    i += 1
                    break
                else:
                    arg += text[i]
                    i += 1
            args.append(arg)
        else:
            end = text.find(" ", i)
            end = len(text) if end < 0 else end
            args.append(text[i:end])
            i = end
    return args


class Runs:
    """Text in fonts: a list of [font, text], with the roff font state."""

    def __init__(self):
        self.runs = []
        self.font = "R"
        self.previous = "R"

    def set_font(self, font):
        self.previous, self.font = self.font, font

    def add(self, text, line):
        i = 0
        while i < len(text):
            c = text[i]
            if c != "\\":
                self._append(c)
                i += 1
                continue
            e = text[i + 1:i + 2]
            if e == "f":
                f = text[i + 2:i + 3]
                if f == "P":
                    self.set_font(self.previous)
                elif f in FONTS:
                    self.set_font(FONTS[f])
                else:
                    raise PageError("line %d: unknown font \\f%s" % (line, f))
                i += 3
            elif e == "-":
                self._append("-")
                i += 2
            elif e in ("e", "\\"):
                self._append("\\")
                i += 2
            elif e == "&":
                i += 2
            else:
                raise PageError("line %d: unknown escape \\%s" % (line, e))

    def _append(self, c):
        if self.runs and self.runs[-1][0] == self.font:
            self.runs[-1][1] += c
        else:
            self.runs.append([self.font, c])

    def plain(self):
        return "".join(t for _, t in self.runs)

    def markdown(self):
        merged = []
        for font, text in self.runs:
            if merged and merged[-1][0] == font:
                merged[-1][1] += text
            else:
                merged.append([font, text])
        out = []
        for font, text in merged:
            escaped = "".join("\\" + c if c in MARKDOWN_SPECIAL else c for c in text)
            core = escaped.strip(" ")
            if font == "R" or not core:
                out.append(escaped)
                continue
            mark = "**" if font == "B" else "*"
            lead = escaped[:len(escaped) - len(escaped.lstrip(" "))]
            trail = escaped[len(escaped.rstrip(" ")):]
            out.append(lead + mark + core + mark + trail)
        return "".join(out).strip()


def render_request(name, rest, line):
    """The runs of a font request (.B text, .BI a b ...)."""
    runs = Runs()
    fonts = ALTERNATING[name]
    args = split_arguments(rest) if len(fonts) == 2 else [rest.strip().strip('"')]
    for n, arg in enumerate(args):
        runs.set_font(fonts[n % len(fonts)])
        runs.add(arg, line)
    return runs


def render(page):
    blocks = []          # finished Markdown blocks
    paragraph = Runs()   # running text being filled
    terms = None         # the terms of the current .TP item, or None
    want_term = False
    item = None          # the Markdown of the current item's terms
    literal = None       # lines of a .nf block

    def flush():
        nonlocal paragraph
        text = paragraph.markdown()
        if text:
            blocks.append(("  " + text) if item is not None else text)
        paragraph = Runs()

    def close_item():
        nonlocal item
        flush()
        item = None

    def add_runs(runs):
        nonlocal want_term, item
        if want_term:
            text = runs.markdown()
            if terms:
                blocks[-1] += "<br>\n  " + text
            else:
                blocks.append("- " + text)
            terms.append(text)
            item = blocks[-1]
            want_term = False
            return
        if paragraph.runs:
            paragraph.runs.append(["R", " "])
        paragraph.runs.extend(runs.runs)
        paragraph.font, paragraph.previous = "R", "R"

    title = None
    for number, raw in enumerate(page.splitlines(), 1):
        if literal is not None:
            if raw.startswith(".fi"):
                blocks.append("```\n" + "\n".join(literal) + "\n```")
                literal = None
            else:
                runs = Runs()
                runs.add(raw, number)
                literal.append(runs.plain())
            continue
        if raw.startswith(".") or raw.startswith("'"):
            name, _, rest = raw[1:].partition(" ")
            if name == "TH":
                args = split_arguments(rest)
                title = "%s(%s)" % (args[0].lower(), args[1])
            elif name == "SH":
                close_item()
                heading = Runs()
                heading.add(" ".join(split_arguments(rest)), number)
                blocks.append("## " + heading.plain())
            elif name == "PP":
                close_item()
            elif name in ("TP", "TQ"):
                if name == "TP":
                    close_item()
                    terms = []
                elif terms is None:
                    raise PageError("line %d: .TQ without .TP" % number)
                want_term = True
            elif name == "nf":
                close_item()
                literal = []
            elif name in ALTERNATING:
                add_runs(render_request(name, rest, number))
            elif name.startswith('\\"'):
                pass
            else:
                raise PageError("line %d: unknown request .%s" % (number, name))
            continue
        runs = Runs()
        runs.add(raw, number)
        add_runs(runs)
    if literal is not None:
        raise PageError(".nf without .fi")
    close_item()
    if title is None:
        raise PageError("no .TH line")
    return "\n\n".join(["# " + title] + blocks) + "\n"


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    page = paths[0] if paths else os.path.join(top, "docs", "wsadmin.1")
    out = paths[1] if len(paths) > 1 else os.path.splitext(page)[0] + ".md"
    if len(paths) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(page, encoding="utf-8") as f:
            text = render(f.read())
    except PageError as e:
        print("%s: %s" % (page, e), file=sys.stderr)
        return 1
    header = "<!-- Made from %s by scripts/man2md.py; edit that page, then run the script. -->\n\n" \
        % os.path.basename(page)
    text = header + text
    if check:
        try:
            with open(out, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("%s is not the rendering of %s; run scripts/man2md.py" % (out, page),
                  file=sys.stderr)
            return 1
        return 0
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
