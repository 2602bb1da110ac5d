#!/usr/bin/env python3
"""Runs a GoogleTest program and judges it by its own account, not by its
exit status alone.

  gtest_verdict.py -- [EMULATOR...] PROGRAM [ARGUMENT...]

The program passes only if it exits with status 0 and its XML report, which
GoogleTest writes once every test has ended, holds every test it was to run
(all of its tests, as the report holds every test that no filter leaves
out, run or not; or each name that --gtest_filter gives), each of them run
to completion, with no failure and no error.  A program that crashes, or
ends part-way, writes no report: under Wine a program that the crash
debugger ends from outside exits with status 0 (docs/building-and-testing.md,
"How a test program is judged").

The last line of output gives the verdict, and the exit status says it:
  0   passed: every test ran and passed;
  77  skipped: none failed, but some were skipped (GTEST_SKIP) or disabled;
      they are named with their reasons, and ctest counts the program as
      skipped (SKIP_RETURN_CODE), never as passed;
  1   FAILED, with the reasons.
Under Wine (cmake/wine-run), a program that Wine ended by SIGSEGV once
its report was whole and every test in it passed or was skipped runs once
more, said on a line of its own (which run-tests puts on the leg's line),
and the second run is judged as any: Wine 8.0 itself crashes now and then
so when a process ends while a thread of it is still starting, as
GoogleTest's watcher thread can be on a loaded machine (18 runs in 6,018
of a 32-bit program, 24 at once beside builds).  A fault in the program's own code under Wine ends it with
the exception's code instead (cmake/wine-run runs it without the crash
debugger), and a program that crashed before its report was whole fails
at once, as does one that Wine ended by any other signal.
A listing (--gtest_list_tests, as gtest_discover_tests asks for) runs
unjudged.  The program runs without the caller's GTEST_* variables, so that
none of them selects fewer tests; the report goes to gtest-reports/ in the
working folder (a relative path: a Windows program under Wine reads it as
its own), and is removed once read.
"""
import os
import re
import signal
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED_STATUS = 77
REPORT_FOLDER = "gtest-reports"
RUN_LINE = re.compile(rb"^\[ RUN      \] (\S+)")
END_LINE = re.compile(rb"^\[ *(OK|FAILED|SKIPPED) *\] (\S+)")


def run_passing_output_through(command, environment):
    """Runs COMMAND with its output and error output passed on as they come;
    returns its exit status and the last test that it started and did not
    end, if any."""
    child = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    unfinished = None
    line = b"\n"
    for line in child.stdout:
        sys.stdout.buffer.write(line)
        sys.stdout.buffer.flush()
        started = RUN_LINE.match(line)
        if started:
            unfinished = started.group(1).decode(errors="replace")
        elif END_LINE.match(line):
            unfinished = None
    if not line.endswith(b"\n"):  # cut short: the verdict gets a line of its own
        sys.stdout.buffer.write(b"\n")
        sys.stdout.buffer.flush()
    return child.wait(), unfinished


def tests(count):
    return f"{count} test" if count == 1 else f"{count} tests"


def describe_status(status):
    if status < 0:
        try:
            return f"ended by signal {signal.Signals(-status).name}"
        except ValueError:
            return f"ended by signal {-status}"
    return f"exited with status {status}"


def filter_names(arguments):
    """The test names that a --gtest_filter of plain names asks for, or None
    for no filter (every test) or a filter with patterns."""
    names = None
    for argument in arguments:
        if argument.startswith("--gtest_filter="):
            value = argument.split("=", 1)[1]
            names = None if re.search(r"[*?-]", value) else set(value.split(":"))
    return names


def judge(report_file, status, unfinished, asked_for):
    """(verdict, reasons, skipped tests, tests in the report) for one run."""
    problems = []
    if status != 0:
        problems.append(describe_status(status))
    try:
        with open(report_file, "rb") as report:
            # GoogleTest writes the values of parameterized tests byte for
            # byte, which need not be UTF-8.
            root = ElementTree.fromstring(report.read().decode("utf-8", errors="replace"))
    except FileNotFoundError:
        reason = "wrote no test report: it did not run to its end"
        if unfinished:
            reason += f" (the test it was running: {unfinished})"
        return "FAILED", problems + [reason], [], 0
    except ElementTree.ParseError as error:
        return "FAILED", problems + [f"its test report cannot be read ({error})"], [], 0

    cases = root.findall("./testsuite/testcase")
    declared = int(root.get("tests", "-1"))
    if declared != len(cases):
        problems.append(f"its report counts {declared} tests but holds {len(cases)}")
    if not cases:
        problems.append("it ran no test")
    ran = {f"{t.get('classname')}.{t.get('name')}": t for t in cases}
    if asked_for is not None:
        for name in sorted(asked_for - ran.keys()):
            problems.append(f"it has no test {name}")
    failed, skipped = [], []
    for name, test in ran.items():
        if test.find("failure") is not None or test.find("error") is not None:
            failed.append(name)
        elif test.get("result") == "skipped":
            note = test.find("skipped")
            message = note.get("message", "") if note is not None else ""
            # "FILE:LINE", the message, then any "Google Test trace:".
            lines = message.split("\n")[1:]
            if "Google Test trace:" in lines:
                lines = lines[:lines.index("Google Test trace:")]
            message = " ".join(line.strip() for line in lines).strip() or "no reason given"
            skipped.append(f"{name} ({message})")
        elif test.get("status") != "run" or test.get("result", "completed") != "completed":
            skipped.append(f"{name} (not run: {test.get('result') or test.get('status')})")
    if failed:
        problems.append(f"{len(failed)} of its {len(cases)} tests failed: {', '.join(failed)}")
    if int(root.get("failures", "0")) and not failed:
        problems.append(f"its report counts {root.get('failures')} failures")
    if int(root.get("errors", "0")):
        problems.append(f"its report counts {root.get('errors')} errors")
    if problems:
        return "FAILED", problems, skipped, len(cases)
    return ("skipped" if skipped else "passed"), [], skipped, len(cases)


def main():
    arguments = sys.argv[1:]
    if not arguments or arguments[0] != "--" or len(arguments) < 2:
        print("usage: gtest_verdict.py -- [EMULATOR...] PROGRAM [ARGUMENT...]", file=sys.stderr)
        return 2
    command = arguments[1:]
    if "--gtest_list_tests" in command:
        os.execvp(command[0], command)
    if any(a.startswith("--gtest_output") for a in command):
        print("gtest_verdict.py: the report is the verdict's own: no --gtest_output", file=sys.stderr)
        return 2

    # The program: the last argument that names a file (an emulator comes
    # before it).
    files = [a for a in command if not a.startswith("-") and os.path.isfile(a)]
    program_name = os.path.basename(files[-1] if files else command[0])
    os.makedirs(REPORT_FOLDER, exist_ok=True)
    report_file = os.path.join(REPORT_FOLDER, f"{os.path.splitext(program_name)[0]}-{os.getpid()}.xml")
    if os.path.exists(report_file):
        os.remove(report_file)
    environment = {k: v for k, v in os.environ.items() if not k.startswith("GTEST_")}

    program_at = command.index(files[-1]) if files else 0
    under_wine = program_at > 0 and os.path.basename(command[0]) == "wine-run"
    for attempt in (1, 2):
        status, unfinished = run_passing_output_through(
            command + [f"--gtest_output=xml:{report_file}"], environment)
        try:
            verdict, problems, skipped, count = judge(report_file, status, unfinished, filter_names(command))
            whole = judge(report_file, 0, unfinished, filter_names(command))[0] != "FAILED"
        finally:
            if os.path.exists(report_file):
                os.remove(report_file)
        # Only the crash measured (SIGSEGV), only after a whole report in
        # which nothing failed, and only once.
        if not (attempt == 1 and under_wine and status == -signal.SIGSEGV and whole):
            break
        print(f"gtest_verdict.py: note: {program_name}: Wine {describe_status(status)} once its report was "
              f"whole and passing: a crash of Wine's own, run once more", flush=True)

    if verdict == "FAILED":
        print(f"gtest verdict: FAILED: {program_name}: {'; '.join(problems)}", flush=True)
        return 1
    if verdict == "skipped":
        if len(skipped) == count:
            account = "; ".join(skipped)
        else:
            account = (f"{len(skipped)} of its {tests(count)} did not run here: {'; '.join(skipped)}; "
                       f"the other {count - len(skipped)} passed")
        print(f"gtest verdict: skipped: {program_name}: {account}", flush=True)
        return SKIPPED_STATUS
    print(f"gtest verdict: passed: {program_name}: {tests(count)} ran and passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
