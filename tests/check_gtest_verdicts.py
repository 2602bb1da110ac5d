#!/usr/bin/env python3
"""Proves the test verdicts: runs the proof program (verdict_proof_test.cpp)
exactly as the build runs every GoogleTest program, through RUNNER (the
verdict script, and the emulator where there is one), and checks the
verdict of each way a program can fail to account for its tests.

  check_gtest_verdicts.py PROOF_PROGRAM -- RUNNER...

Passes when every run got the verdict it should: the proof's own failures
are what this test expects, so a leg stays green while proving them.

Then the same runs with a stand-in for Wine in front of the emulator (a
script named wine-run that runs the rest and then ends itself by SIGSEGV
as often as it is told): a program that Wine ended so once its report was
whole runs once more and passes, twice fails, a program that crashed
before its report was whole fails at once, and so does one that Wine ended
by another signal (SIGABRT) after a whole report.
"""
import os
import re
import subprocess
import sys
import tempfile

ALSO_DISABLED = "--gtest_also_run_disabled_tests"
FAULT = r"did not run to its end \(the test it was running: VerdictProof\.ReadsAnUnreadablePage\)"

# (what, arguments, extra environment, exit status, the verdict line)
CASES = [
    ("the whole program, whose last test reads an unreadable page", [], {}, 1,
     r"FAILED: .*" + FAULT),
    ("that test alone, as each test runs where tests are discovered",
     ["--gtest_filter=VerdictProof.ReadsAnUnreadablePage", ALSO_DISABLED], {}, 1,
     r"FAILED: .*" + FAULT),
    ("a test that ends the program with status 0",
     ["--gtest_filter=VerdictProof.DISABLED_EndsTheProgramWithStatusZero", ALSO_DISABLED], {}, 1,
     r"FAILED: [^:]+: wrote no test report: it did not run to its end "
     r"\(the test it was running: VerdictProof\.DISABLED_EndsTheProgramWithStatusZero\)"),
    ("a filter in the caller's environment that would leave the fault out",
     [], {"GTEST_FILTER": "VerdictProof.Passes"}, 1,
     r"FAILED: .*" + FAULT),
    ("a passing and a skipped test",
     ["--gtest_filter=VerdictProof.Passes:VerdictProof.IsSkipped"], {}, 77,
     r"skipped: [^:]+: 1 of its 2 tests did not run here: VerdictProof\.IsSkipped \(skipped on purpose\); "
     r"the other 1 passed"),
    ("a name that filters every test away",
     ["--gtest_filter=VerdictProof.NoSuchTest", ALSO_DISABLED], {}, 1,
     r"FAILED: [^:]+: it ran no test; it has no test VerdictProof\.NoSuchTest"),
    ("one passing test",
     ["--gtest_filter=VerdictProof.Passes", ALSO_DISABLED], {}, 0,
     r"passed: [^:]+: 1 test ran and passed"),
]

# (what, arguments, how many runs Wine's stand-in crashes after, exit
# status, the verdict line, whether the program runs once more)
WINE_CRASH_CASES = [
    ("Wine crashing once the report is whole, once",
     ["--gtest_filter=VerdictProof.Passes", ALSO_DISABLED], 1, 0,
     r"passed: [^:]+: 1 test ran and passed", True),
    ("Wine crashing once the report is whole, twice",
     ["--gtest_filter=VerdictProof.Passes", ALSO_DISABLED], 2, 1,
     r"FAILED: [^:]+: ended by signal SIGSEGV", True),
    ("Wine crashing after a program that crashed itself",
     ["--gtest_filter=VerdictProof.ReadsAnUnreadablePage", ALSO_DISABLED], 1, 1,
     r"FAILED: .*" + FAULT, False),
    ("Wine ending by another signal once the report is whole",
     ["--gtest_filter=VerdictProof.Passes", ALSO_DISABLED], "1 SIGABRT", 1,
     r"FAILED: [^:]+: ended by signal SIGABRT", False),
]
# Wine's stand-in: runs its command, then ends itself by a signal (SIGSEGV,
# or the one named after the count) while the count in its file is above
# 0, counting down.
STAND_IN = """import os, resource, signal, subprocess, sys
count_file, command = sys.argv[1], sys.argv[2:]
status = subprocess.call(command)
with open(count_file) as f:
    count, *name = f.read().split()
count = int(count)
if count > 0:
    with open(count_file, "w") as f:
        f.write(" ".join([str(count - 1)] + name))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(signal.SIGABRT, signal.SIG_DFL)
    os.kill(os.getpid(), getattr(signal, name[0] if name else "SIGSEGV"))
sys.exit(status)
"""


def verdict_of(output):
    verdicts = re.findall(r"^gtest verdict: .*$", output, re.MULTILINE)
    return verdicts[-1].rstrip("\r") if verdicts else "(no verdict)"


def check_wine_crashes(program, runner):
    """Runs WINE_CRASH_CASES; returns the number that failed."""
    failures = 0
    split = runner.index("--") + 1
    with tempfile.TemporaryDirectory() as scratch:
        stand_in = os.path.join(scratch, "wine-run")
        with open(stand_in, "w") as f:
            f.write(f"#!{sys.executable}\n" + STAND_IN)
        os.chmod(stand_in, 0o755)
        count_file = os.path.join(scratch, "crashes")
        for what, arguments, crashes, expected_status, expected_verdict, rerun in WINE_CRASH_CASES:
            with open(count_file, "w") as f:
                f.write(str(crashes) if isinstance(crashes, int) else crashes)
            command = runner[:split] + [stand_in, count_file] + runner[split:] + [program] + arguments
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = run.stdout.decode(errors="replace")
            verdict = verdict_of(output)
            noted = "run once more" in output
            if (run.returncode == expected_status and noted == rerun
                    and re.fullmatch("gtest verdict: " + expected_verdict, verdict)):
                print(f"ok: {what}: {verdict}{' (run once more)' if noted else ''}")
                continue
            failures += 1
            print(f"FAIL {what}: status {run.returncode} (expected {expected_status}), {verdict}, "
                  f"{'run' if noted else 'not run'} once more (expected {'run' if rerun else 'not run'})\n"
                  f"  expected: gtest verdict: {expected_verdict}\n"
                  f"---- its output\n{output}----")
    return failures


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print("usage: check_gtest_verdicts.py PROOF_PROGRAM -- RUNNER...", file=sys.stderr)
        return 2
    program, runner = sys.argv[1], sys.argv[3:]
    failures = 0
    for what, arguments, extra_environment, expected_status, expected_verdict in CASES:
        run = subprocess.run(runner + [program] + arguments, env={**os.environ, **extra_environment},
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = run.stdout.decode(errors="replace")
        verdict = verdict_of(output)
        if run.returncode == expected_status and re.fullmatch("gtest verdict: " + expected_verdict, verdict):
            print(f"ok: {what}: {verdict}")
            continue
        failures += 1
        print(f"FAIL {what}: status {run.returncode} (expected {expected_status}), {verdict}\n"
              f"  expected: gtest verdict: {expected_verdict}\n"
              f"---- its output\n{output}----")
    failures += check_wine_crashes(program, runner)
    cases = len(CASES) + len(WINE_CRASH_CASES)
    print(f"{cases - failures} of {cases} verdicts as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
