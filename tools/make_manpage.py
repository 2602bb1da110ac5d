#!/usr/bin/env python3
"""Writes the manual pages from the sources of truth, so that they cannot
drift from them:

  make_manpage.py brisalun BRISALUN VERSION DATE OUT
      brisalun(1) from the running host's --help and every subcommand's
      --help: usage, options, positionals, exit status.
  make_manpage.py library HEADER VERSION DATE OUT
      brisalun_dll(3) from the public header's own text: the rules for every
      function, each family's notes, and each function's prototype and
      contract with its argument byte count.

An OUT that ends in .gz is compressed as Debian installs manual pages: no
file name and no time stamp in the gzip header, so the same sources give
the same bytes.
"""
import gzip
import os
import re
import subprocess
import sys

EXAMPLES = [
    ("brisalun get station.cfg STATION=", "Print the value of the STATION= line."),
    ("brisalun get --all station.cfg SENSOR=", "Print every SENSOR= value, in file order."),
    ("brisalun seek station.cfg '[CALIBRATION]'", "Print the offset just after the marker."),
    ("brisalun trim --all '  a b  '", "Print ab."),
    ("brisalun chext 'C:\\data\\run.log' .bak", "Print C:\\data\\run.bak."),
    ("brisalun hms 12.345", "Print 12 20 42."),
    ("brisalun maxmin --type int8 5 -5 127", "Print max 127 and min -5."),
    ("brisalun demo", "Take the guided tour of every function on the shipped examples."),
]


def roff(text):
    """Escapes `text` for a roff line: backslashes, hyphens, leading dots."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def help_of(program, *arguments):
    done = subprocess.run([program, *arguments, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def sections(help_text):
    """Splits CLI11's help into its header lines and its titled sections
    (Options, Positionals, Subcommands), each a list of (term, description),
    and its footer."""
    header, titled, footer = [], {}, []
    current = None
    after_blank = False
    for line in help_text.splitlines():
        blank = not line.strip()
        if re.match(r"^[A-Z][a-z]+:$", line):
            current = titled.setdefault(line[:-1], [])
        elif current is None:
            header.append(line)
        elif footer or line.startswith("Exit status:") or (after_blank and not line.startswith(" ")):
            # The footer: the text after the sections, from an unindented
            # line that follows a blank one.
            if not blank:
                footer.append(line)
        elif blank:
            pass
        elif re.match(r"^ {2}\S", line):
            term, _, description = line.strip().partition("  ")
            current.append([term.strip(), description.strip()])
        elif current:
            if current[-1][1]:
                current[-1][1] += " " + line.strip()
            else:
                current[-1][1] = line.strip()
        after_blank = blank
    return header, titled, footer


def option_term(term):
    """"-h,--help" -> "-h, --help" in bold, with the value name in italics."""
    names, _, value = term.partition(" ")
    shown = ", ".join(f"\\fB{roff(name)}\\fR" for name in names.split(","))
    return shown + (f" \\fI{roff(value)}\\fR" if value else "")


def entries(out, items, kind):
    for term, description in items:
        term, _, excludes = term.partition(" Excludes: ")
        if excludes:
            description += f" (not with {', '.join(excludes.split())})"
        out.append(".TP")
        if kind == "Positionals":
            name, _, rest = term.partition(" ")
            out.append(f"\\fI{roff(name)}\\fR" + (f" ({roff(rest.lower())})" if rest else ""))
        else:
            out.append(option_term(term))
        out.append(roff(description))


def brisalun_page(program, version, date):
    header, titled, footer = sections(help_of(program))
    summary = header[0].split(": ", 1)[1].rstrip(".")
    out = [f'.TH BRISALUN 1 "{date}" "brisalun_dll {version}" "User Commands"',
           ".SH NAME", f"brisalun \\- {roff(summary)}",
           ".SH SYNOPSIS", ".B brisalun",
           "[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR [\\fISUBCOMMAND OPTIONS\\fR] [\\fIARGUMENTS\\fR]",
           ".SH DESCRIPTION", roff(" ".join(h for h in header[1:] if not h.startswith("Usage:")))]
    out += [".PP", roff("The library is found beside the program, in the installed library "
                        "directory, or where --library names it.")]
    out.append(".SH OPTIONS")
    entries(out, titled.get("Options", []), "Options")
    out.append(".SH SUBCOMMANDS")
    for name, description in titled.get("Subcommands", []):
        sub_header, sub_titled, sub_footer = sections(help_of(program, name))
        usage = next(line for line in sub_header if line.startswith("Usage:"))
        usage = re.sub(r"^Usage: \S+", "brisalun", usage)
        out += [f".SS {name}", roff(description) + ".", ".PP", f"\\fB{roff(usage)}\\fR"]
        entries(out, sub_titled.get("Positionals", []), "Positionals")
        entries(out, [o for o in sub_titled.get("Options", []) if o[0] != "-h,--help"], "Options")
        if sub_footer:
            out += [".PP", roff(" ".join(line.strip() for line in sub_footer))]
    out.append(".SH EXIT STATUS")
    status = " ".join(footer).replace("Exit status: ", "")
    for item in status.rstrip(".").split("; "):
        code, _, meaning = item.partition(" ")
        out += [".TP", f"\\fB{code}\\fR", roff(meaning[0].upper() + meaning[1:] + ".")]
    out.append(".SH EXAMPLES")
    for command, meaning in EXAMPLES:
        out += [".TP", f"\\fB{roff(command)}\\fR", roff(meaning)]
    out += [".SH SEE ALSO", ".BR brisalun_dll (3)"]
    return "\n".join(out) + "\n"


def comment_text(comment):
    """The text of a /* ... */ block without its stars, as paragraphs."""
    lines = []
    for line in comment.strip()[2:-2].splitlines():
        lines.append(re.sub(r"^\s*\* ?", "", line).rstrip())
    if lines:
        lines[0] = lines[0].strip()
    paragraphs, current = [], []
    for line in lines:
        if not line.strip():
            if current:
                paragraphs.append(current)
            current = []
        else:
            current.append(line)
    if current:
        paragraphs.append(current)
    return paragraphs


def marked(text):
    """roff() of `text`, with the header's `names` in italics."""
    return re.sub(r"`([^`]*)`", r"\\fI\1\\fR", roff(text))


def prose(out, paragraphs):
    """Writes paragraphs; lines that begin with " - " become list items."""
    for paragraph in paragraphs:
        out.append(".PP")
        for line in paragraph:
            item = re.match(r"^ ?- (.*)", line)
            if item:
                out += [".IP \\(bu 2", marked(item.group(1))]
            else:
                out.append(marked(line.strip()))


def library_page(header_path, version, date):
    with open(header_path) as f:
        source = f.read()
    intro = re.match(r"\s*(/\*.*?\*/)", source, re.S).group(1)
    body = source[source.index('extern "C" {'):]
    tokens = re.findall(r"/\*.*?\*/|BRISALUN_API[^;]*;", body, re.S)
    intro_paragraphs = comment_text(intro)
    title_line = intro_paragraphs[0][0]
    out = [f'.TH BRISALUN_DLL 3 "{date}" "brisalun_dll {version}" "Library Functions Manual"',
           ".SH NAME", f"brisalun_dll \\- {roff(title_line.split(' -- ', 1)[1].rstrip('.'))}",
           ".SH SYNOPSIS", ".nf", ".B #include <brisalun_dll.h>", ".PP"]
    prototypes = [" ".join(t.split()).replace("BRISALUN_API ", "").replace("BRISALUN_CALL ", "")
                  .replace("( ", "(") for t in tokens if t.startswith("BRISALUN_API")]
    for prototype in prototypes:
        out.append(f".BI \"{roff(prototype)}\"")
    out += [".fi", ".PP", roff("Link with -lbrisalun_dll (pkg-config brisalun_dll), or in CMake "
                               "with find_package(brisalun_dll) and brisalun_dll::brisalun_dll."),
            ".SH DESCRIPTION"]
    paragraphs = [[" ".join(intro_paragraphs[0][1:])]] + intro_paragraphs[1:]
    prose(out, paragraphs)
    doc = None
    for token in tokens:
        if token.startswith("/*"):
            text = comment_text(token)
            first = text[0][0] if text else ""
            heading = re.match(r"^-+ (.*?) -+$", first)
            if heading:
                out.append(f".SH {roff(heading.group(1).upper())}")
                rest = [text[0][1:]] + text[1:] if len(text[0]) > 1 else text[1:]
                prose(out, [p for p in rest if p])
                doc = None
            else:
                doc = text
            continue
        name = re.search(r"(\w+)\s*\(", token.replace("BRISALUN_CALL", "")).group(1)
        prototype = " ".join(token.split()).replace("BRISALUN_API ", "").replace("BRISALUN_CALL ", "")
        out += [f".SS {name}", ".nf", f".B {roff(prototype.replace('( ', '('))}", ".fi"]
        if doc:
            prose(out, doc)
        doc = None
    out += [".SH SEE ALSO", ".BR brisalun (1)"]
    return "\n".join(out) + "\n"


def main():
    kind, source, version, date, target = sys.argv[1:6]
    page = brisalun_page(source, version, date) if kind == "brisalun" else library_page(source, version, date)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    if target.endswith(".gz"):
        with open(target, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9,
                                                      fileobj=raw, mtime=0) as f:
            f.write(page.encode())
    else:
        with open(target, "w") as f:
            f.write(page)


if __name__ == "__main__":
    main()
