#!/usr/bin/python3
"""Checks the README and the pages of docs/ against the source tree.

  check_docs.py SOURCE_DIR

  - Links: every relative link of README.md and docs/**/*.md (inline links
    and images, reference definitions, href and src of HTML tags) leads to a
    file or folder of the source tree that git does not ignore (a build tree
    is no part of the repository), and every #anchor, in the same page or
    another .md page, to a heading of that page, named as GitHub names it:
    the heading's text lowercased, every character but letters, digits,
    spaces, hyphens and underscores dropped, each space made a hyphen, and a
    name already taken followed by -1, -2 ...  Links to http(s) and mailto
    are not followed; links in fenced code blocks and code spans are no
    links.
  - Every page of docs/ can be reached from the README by such links.
  - The README's quick start: the first code block under the heading that
    begins with "Quick start" names programs of the source root ("./NAME"),
    each an executable file; the one whose name holds "test" is among the
    programs that .ci/run runs, and .ci/run runs no program of the source
    root that the quick start does not show.

Prints what it checked and one line per problem, and exits 1 if there is
any.
"""
import html
import os
import re
import shlex
import subprocess
import sys
import unicodedata
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
CODE_SPAN = re.compile(r"(`+)((?:(?!\n[ \t]*\n).)+?)(?<!`)\1(?!`)", re.S)
INLINE_LINK = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s)]*)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[([^\]]+)\]:[ \t]*(<[^>]*>|\S+)", re.M)
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*[\"']([^\"']*)[\"']", re.I)
HTML_ANCHOR = re.compile(r"<[a-z][^>]*?\b(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", re.I)
HTML_TAG = re.compile(r"<[^>]+>")
SCHEME = re.compile(r"^([a-zA-Z][a-zA-Z0-9+.-]*):")
LINE_ANCHOR = re.compile(r"^L\d+(-L\d+)?$")


def blank_fences(text):
    """The text with every fenced code block's lines emptied, line numbers
    kept."""
    lines = text.split("\n")
    fence = None
    for number, line in enumerate(lines):
        opening = FENCE.match(line)
        if fence is None:
            if opening:
                fence = opening.group(1)
                lines[number] = ""
        else:
            if re.match(r"^ {0,3}" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}[ \t]*$", line):
                fence = None
            lines[number] = ""
    return "\n".join(lines)


def blank_code(text):
    """The text with every fenced code block's lines emptied and every code
    span blanked, line numbers and offsets kept."""
    return CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), blank_fences(text))


def heading_text(markdown):
    """The text GitHub shows for a heading's markdown."""
    parts = []
    last = 0
    for span in CODE_SPAN.finditer(markdown):
        parts.append((markdown[last:span.start()], False))
        parts.append((span.group(2).strip(), True))
        last = span.end()
    parts.append((markdown[last:], False))
    shown = []
    for part, is_code in parts:
        if not is_code:
            part = INLINE_LINK.sub(lambda m: m.group(2), part)
            part = HTML_TAG.sub("", part)
            part = re.sub(r"\*+|~~", "", part)
            part = re.sub(r"(?<![0-9A-Za-z])_+|_+(?![0-9A-Za-z])", "", part)
            part = html.unescape(part)
        shown.append(part)
    return "".join(shown).strip()


def slug(text):
    kept = "".join(c for c in text.lower()
                   if c in " -" or unicodedata.category(c)[0] in "LMN" or unicodedata.category(c) == "Pc")
    return kept.replace(" ", "-")


def anchors(text):
    """The anchors of a page: its headings' names as GitHub makes them,
    in order, and the ids of its HTML anchors."""
    names = set()
    taken = {}
    lines = blank_fences(text).split("\n")
    for number, line in enumerate(lines):
        heading = None
        match = ATX_HEADING.match(line)
        if match:
            heading = match.group(2) or ""
        elif (SETEXT_UNDERLINE.match(line) and number > 0 and lines[number - 1].strip()
              and not re.match(r"^\s*([-*+>|#]|\d+[.)])", lines[number - 1])):
            heading = lines[number - 1]
        if heading is None:
            continue
        base = slug(heading_text(heading))
        name = base
        while name in taken:
            taken[base] += 1
            name = "%s-%d" % (base, taken[base])
        taken[name] = 0
        names.add(name)
    names.update(HTML_ANCHOR.findall(blank_code(text)))
    return names


def links(text):
    """(line number, target) of every link of a page outside code."""
    visible = blank_code(text)
    found = []
    for pattern, group in ((INLINE_LINK, 3), (REFERENCE_DEFINITION, 2), (HTML_LINK, 1)):
        for match in pattern.finditer(visible):
            target = match.group(group).strip()
            if target.startswith("<") and target.endswith(">"):
                target = target[1:-1]
            found.append((visible.count("\n", 0, match.start()) + 1, target))
    return sorted(found)


class Checker:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.problems = []
        self.anchor_cache = {}
        self.ignored = self.paths_ignored_by_git()

    def paths_ignored_by_git(self):
        """The files and folders of the source tree that git ignores (a
        folder ends with /), or an empty set where git or the repository is
        missing, as in an unpacked source archive."""
        try:
            done = subprocess.run(["git", "-C", self.root, "ls-files", "--others", "--ignored",
                                   "--exclude-standard", "--directory", "-z"],
                                  capture_output=True, text=True)
        except OSError:
            return set()
        if done.returncode != 0:
            return set()
        return set(name for name in done.stdout.split("\0") if name)

    def ignored_by_git(self, path):
        relative = self.relative(path).replace(os.sep, "/")
        parts = relative.split("/")
        return relative in self.ignored or any(
            "/".join(parts[:n]) + "/" in self.ignored for n in range(1, len(parts) + 1))

    def relative(self, path):
        return os.path.relpath(path, self.root)

    def problem(self, page, line, message):
        self.problems.append("%s:%d: %s" % (self.relative(page), line, message))
        print("BROKEN: %s:%d: %s" % (self.relative(page), line, message))

    def page_anchors(self, page):
        if page not in self.anchor_cache:
            with open(page, encoding="utf-8") as f:
                self.anchor_cache[page] = anchors(f.read())
        return self.anchor_cache[page]

    def check_page(self, page):
        """Checks every link of `page`; returns the .md pages it links to."""
        with open(page, encoding="utf-8") as f:
            text = f.read()
        counts = {"files": 0, "headings": 0, "external": 0}
        linked_pages = set()
        for line, target in links(text):
            shown = "'%s'" % target
            if not target:
                self.problem(page, line, "empty link")
                continue
            scheme = SCHEME.match(target)
            if scheme or target.startswith("//"):
                if scheme and scheme.group(1).lower() not in ("http", "https", "mailto"):
                    self.problem(page, line, "link %s: only http, https and mailto links may leave the "
                                             "repository" % shown)
                else:
                    counts["external"] += 1
                continue
            path, _, fragment = target.partition("#")
            path = urllib.parse.unquote(path)
            fragment = urllib.parse.unquote(fragment)
            if path.startswith("/"):
                self.problem(page, line, "link %s: absolute path; link relative to the page" % shown)
                continue
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if os.path.commonpath([resolved, self.root]) != self.root:
                self.problem(page, line, "link %s leads out of the source tree" % shown)
                continue
            if not os.path.exists(resolved):
                self.problem(page, line, "link %s: no file or folder %s" % (shown, self.relative(resolved)))
                continue
            if self.ignored_by_git(resolved):
                self.problem(page, line, "link %s: %s is ignored by git, no part of the repository"
                             % (shown, self.relative(resolved)))
                continue
            if path:
                counts["files"] += 1
            if resolved.endswith(".md") and os.path.isfile(resolved):
                linked_pages.add(resolved)
            if not fragment:
                continue
            counts["headings"] += 1
            if resolved.endswith(".md") and os.path.isfile(resolved):
                names = self.page_anchors(resolved)
                if fragment not in names:
                    near = sorted(n for n in names if n.lower() == fragment.lower()
                                  or fragment in n or n in fragment)
                    hint = " (near: %s)" % ", ".join(near) if near else ""
                    self.problem(page, line, "link %s: no heading #%s in %s%s"
                                 % (shown, fragment, self.relative(resolved), hint))
            elif not (os.path.isfile(resolved) and LINE_ANCHOR.match(fragment)):
                self.problem(page, line, "link %s: #%s names no heading (%s is not a .md page)"
                             % (shown, fragment, self.relative(resolved)))
        print("%s: %d links to files, %d to headings, %d external not followed"
              % (self.relative(page), counts["files"], counts["headings"], counts["external"]))
        return linked_pages

    def check_pages(self):
        readme = os.path.join(self.root, "README.md")
        docs = []
        for folder, _, files in os.walk(os.path.join(self.root, "docs")):
            docs += [os.path.join(folder, name) for name in files if name.endswith(".md")]
        pages = [readme] + sorted(docs)
        linked = {page: self.check_page(page) for page in pages}
        reached, todo = {readme}, [readme]
        while todo:
            for target in linked.get(todo.pop(), ()):
                if target not in reached:
                    reached.add(target)
                    todo.append(target)
        for page in docs:
            if page not in reached:
                self.problem(page, 1, "no link from README.md leads to this page")
        print("pages reached from README.md: %s" % ", ".join(self.relative(p) for p in sorted(reached)))

    def quick_start_commands(self):
        readme = os.path.join(self.root, "README.md")
        with open(readme, encoding="utf-8") as f:
            lines = f.read().split("\n")
        start = None
        for number, line in enumerate(lines):
            match = ATX_HEADING.match(line)
            if match and (match.group(2) or "").lower().startswith("quick start"):
                start = number
                break
        if start is None:
            self.problem(readme, 1, "no heading that begins with 'Quick start'")
            return None
        block = None
        for number in range(start + 1, len(lines)):
            if ATX_HEADING.match(lines[number]):
                break
            if FENCE.match(lines[number]):
                block = number
                break
        if block is None:
            self.problem(readme, start + 1, "the quick start has no code block")
            return None
        commands = []
        for number in range(block + 1, len(lines)):
            line = lines[number]
            if FENCE.match(line):
                break
            words = shlex.split(line, comments=True)
            if not words:
                continue
            command = words[0]
            if not re.match(r"^\./[^/]+$", command):
                self.problem(readme, number + 1, "quick start command '%s' is not a program of the "
                                                 "source root (./NAME)" % command)
                continue
            program = os.path.join(self.root, command[2:])
            if not (os.path.isfile(program) and os.access(program, os.X_OK)):
                self.problem(readme, number + 1, "quick start command '%s': %s is not an executable "
                                                 "file" % (command, self.relative(program)))
            commands.append((number + 1, command))
        return commands

    def ci_commands(self):
        """The programs of the source root (./NAME) that .ci/run runs."""
        script = os.path.join(self.root, ".ci", "run")
        if not os.path.isfile(script):
            self.problem(script, 1, "no such file")
            return set()
        run = set()
        with open(script, encoding="utf-8") as f:
            for line in f:
                lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
                lexer.whitespace_split = True
                lexer.commenters = "#"
                try:
                    words = list(lexer)
                except ValueError:
                    words = line.split("#")[0].split()
                first = True
                for word in words:
                    if word and set(word) <= set(";&|()"):
                        first = True
                    elif first and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word)
                                    or word in ("if", "then", "else", "elif", "do", "while", "until",
                                                "!", "{", "exec", "time", "command", "sudo")):
                        continue
                    elif first:
                        if re.match(r"^\./[^/]+$", word):
                            run.add(word)
                        first = False
        return run

    def check_quick_start(self):
        commands = self.quick_start_commands()
        if commands is None:
            return
        readme = os.path.join(self.root, "README.md")
        names = [command for _, command in commands]
        print("quick start: %s" % " ".join(names))
        ci = self.ci_commands()
        print(".ci/run runs: %s" % (" ".join(sorted(ci)) or "no program of the source root"))
        tests = [(line, command) for line, command in commands if "test" in command[2:]]
        if not tests:
            self.problem(readme, 1, "the quick start names no test command (a program whose name "
                                    "holds 'test')")
        for line, command in tests:
            if command not in ci:
                self.problem(readme, line, "quick start test command '%s' is not among what .ci/run "
                                           "runs (%s)" % (command, " ".join(sorted(ci)) or "nothing"))
        for command in sorted(ci):
            if command not in names:
                self.problem(os.path.join(self.root, ".ci", "run"), 1,
                             "runs '%s', which the README's quick start does not show" % command)


def main():
    if len(sys.argv) != 2:
        print("usage: check_docs.py SOURCE_DIR", file=sys.stderr)
        return 2
    checker = Checker(sys.argv[1])
    checker.check_pages()
    checker.check_quick_start()
    if checker.problems:
        print("FAIL: %d problem(s) in the README and docs/" % len(checker.problems))
        return 1
    print("OK: every link leads somewhere, and the quick start is what CI runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
