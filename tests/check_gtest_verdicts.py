#!/usr/bin/env python3
"""Proves the test verdicts: runs the proof program (verdict_proof_test.cpp)
exactly as the build runs every GoogleTest program, through RUNNER (the
verdict script, and the emulator where there is one), and checks the
verdict of each way a program can fail to account for its tests.

  check_gtest_verdicts.py PROOF_PROGRAM -- RUNNER...

Passes when every run got the verdict it should: the proof's own failures
are what this test expects, so a leg stays green while proving them.
"""
import os
import re
import subprocess
import sys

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
        verdicts = re.findall(r"^gtest verdict: .*$", output, re.MULTILINE)
        verdict = verdicts[-1].rstrip("\r") if verdicts else "(no verdict)"
        if run.returncode == expected_status and re.fullmatch("gtest verdict: " + expected_verdict, verdict):
            print(f"ok: {what}: {verdict}")
            continue
        failures += 1
        print(f"FAIL {what}: status {run.returncode} (expected {expected_status}), {verdict}\n"
              f"  expected: gtest verdict: {expected_verdict}\n"
              f"---- its output\n{output}----")
    print(f"{len(CASES) - failures} of {len(CASES)} verdicts as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
