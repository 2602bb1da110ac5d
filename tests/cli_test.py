#!/usr/bin/env python3
"""Drives the brisalun host through its subcommands and checks standard
output, standard error and the exit status of each call.

  cli_test.py BRISALUN EXAMPLES_DIR [--foreign-library FILE] [--emulator PROGRAM [ARG...]]

A Windows host (BRISALUN ends in .exe) writes CR LF line ends, which are
compared as LF, and shows its popups as message boxes rather than on
standard error.
"""
import argparse
import os
import subprocess
import sys
import tempfile

STATION_SENSORS = [
    "temperature  degC  -40  60",
    "humidity     %RH     0  100",
    "pressure     hPa   800  1100",
    "wind_speed   m/s     0  75",
    "temperature offset +0.12",
    "humidity    offset -1.5",
    "pressure    offset +0.3",
]


def lines(*values):
    return "".join(v + "\n" for v in values)


def cases(station, scratch, foreign_library, windows):
    keyed = os.path.join(scratch, "keyed.txt")
    with open(keyed, "wb") as f:
        f.write(b"EMPTY=\nNAME=x\nNAME=y\nCR=v\r\n")
    missing = os.path.join(scratch, "does-not-exist")
    # (arguments, expected exit status, expected stdout or None, expected stderr or None)
    table = [
        # keyed lookups
        (["get", station, "STATION="], 0, lines("North Ridge Weather Station"), ""),
        (["get", "--all", station, "SENSOR="], 0, lines(*STATION_SENSORS), ""),
        (["get", "--from", "448", station, "SENSOR="], 0, lines("temperature offset +0.12"), ""),
        (["get", "--from", "448", "--all", station, "SENSOR="], 0, lines(*STATION_SENSORS[4:]), ""),
        (["get", station, "MISSING="], 1, "", ""),
        (["get", keyed, "EMPTY="], 0, lines(""), ""),  # found, empty: not a missing key
        (["get", "--all", keyed, "NAME="], 0, lines("x", "y"), ""),
        (["get", keyed, "CR="], 0, "v\r\n", ""),
        # pattern seek
        (["seek", station, "[CALIBRATION]"], 0, lines("447"), ""),
        (["seek", station, "[CALIBRATION]\n"], 0, lines("448"), ""),
        (["seek", "--all", keyed, "NAME="], 0, lines("12", "19"), ""),
        (["seek", "--from", "13", keyed, "NAME="], 0, lines("19"), ""),
        (["seek", station, "[NOWHERE]"], 1, "", ""),
        (["seek", station, "x" * 257], 1, "", ""),
        # strings
        (["trim", "  a b  "], 0, lines("a b"), ""),
        (["trim", "--all", "  a b  "], 0, lines("ab"), ""),
        (["trim", "--left", "  a b  "], 0, lines("a b  "), ""),
        (["trim", "--right", "  a b  "], 0, lines("  a b"), ""),
        (["count", "  12  3.5\t-7 "], 0, lines("3"), ""),
        (["count", ""], 0, lines("0"), ""),
        # paths and size
        (["filename", "C:\\data\\run.log"], 0, lines("run.log"), ""),
        (["ext", "C:\\data\\run.log"], 0, lines(".log"), ""),
        (["ext", "C:\\data.d\\run"], 0, lines(""), ""),
        (["chext", "C:\\data\\run.log", ".bak"], 0, lines("C:\\data\\run.bak"), ""),
        (["chext", "C:\\dir.d\\", ".bak"], 0, lines("C:\\dir.bak\\"), ""),
        (["size", station], 0, lines(str(os.path.getsize(station))), ""),
        (["size", missing], 1, "", None),
        (["size", scratch], 1, "", None),
        # numbers
        (["hms", "12.345"], 0, lines("12 20 42"), ""),
        (["hms", "-1.5"], 0, lines("-1 -30 0"), ""),
        (["hms", "0.01"], 0, lines("0 0 36"), ""),
        (["maxmin", "--type", "int8", "5", "-5", "127"], 0, lines("max 127", "min -5"), ""),
        (["maxmin", "--type", "int32", "--max", "0", "--min", "0", "--", "-3", "-10", "-7"], 0,
         lines("max 0", "min -10"), ""),
        (["maxmin", "--type", "float", "0.1"], 0, lines("max 0.10000000149011612", "min 0.10000000149011612"), ""),
        (["maxmin", "1.5", "-2.25", "8"], 0, lines("max 8", "min -2.25"), ""),
        (["maxmin", "--type", "double", "5", "nan", "7", "6"], 0, lines("max 7", "min 6"), ""),
        # popups (standard error on this system)
        (["popup", "Station", "Serial", "NRW-0042"], 0, "", None if windows else "[Station]\nSerial\nNRW-0042\n"),
        (["popup", "--number", "Reading", "Voltage", "3.3"], 0, "", None if windows else "[Reading]\nVoltage\n3.3\n"),
        (["popup", "Reading", "Voltage", "1.5e7", "--number"], 0, "", None if windows else "[Reading]\nVoltage\n1.5e+07\n"),
        # help and version
        (["--version"], 0, lines("brisalun 1.0.0"), ""),
        # bad input: one line on standard error, status 2
        ([], 2, "", None),
        (["frobnicate"], 2, "", None),
        (["get", station], 2, "", None),
        (["get", missing, "KEY="], 2, "", None),
        (["get", "--from", "-5", station, "KEY="], 2, "", None),
        (["get", "--from", "12abc", station, "KEY="], 2, "", None),
        (["seek", "--from", "x", station, "P"], 2, "", None),
        (["hms", "abc"], 2, "", None),
        (["hms", "1e999"], 2, "", None),
        (["hms", ""], 2, "", None),
        (["maxmin", "--type", "int16", "1"], 2, "", None),
        (["maxmin", "--type", "int8", "200"], 2, "", None),
        (["maxmin", "--type", "int32", "2147483648"], 2, "", None),
        (["maxmin", "--type", "float", "1e40"], 2, "", None),
        (["maxmin", "--max", "high", "1"], 2, "", None),
        (["maxmin"], 2, "", None),
        (["trim", "--all", "--left", "x"], 2, "", None),
        (["popup", "--number", "T", "L", "volts"], 2, "", None),
        # the library
        (["--library", missing, "hms", "1"], 3, "", None),
    ]
    if foreign_library:
        table.append((["--library", foreign_library, "hms", "1"], 3, "", "has no export named GetStringItem"))
    return table


def run_once(command, emulator):
    done = subprocess.run((emulator or []) + command, capture_output=True, timeout=120)
    out, err = (done.stdout.decode("latin-1"), done.stderr.decode("latin-1"))
    if command[0].lower().endswith(".exe"):
        out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
    return (done.returncode, out, err)


def run(command, emulator, expected_status=0):
    # Every run counts: Wine's "status 1 without a byte of output" on a
    # loaded machine was its own failure to map the page it shares with its
    # server, which cmake/wine-run's fixed layout (setarch -R) ended, so no
    # command runs a second time.
    return run_once(command, emulator)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("brisalun")
    parser.add_argument("examples")
    parser.add_argument("--emulator", nargs="+")
    parser.add_argument("--foreign-library")
    args = parser.parse_args()
    station = os.path.join(args.examples, "station.cfg")
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        windows = args.brisalun.lower().endswith(".exe")
        table = cases(station, scratch, args.foreign_library, windows)
        for arguments, status, out, err in table:
            got_status, got_out, got_err = run([args.brisalun] + arguments, args.emulator, status)
            problems = []
            if got_status != status:
                problems.append(f"status {got_status}, expected {status} (stderr {got_err!r})")
            if out is not None and got_out != out:
                problems.append(f"stdout {got_out!r}, expected {out!r}")
            if status == 2 or status == 3:
                # one clear line, never a crash or a trace
                if got_err.count("\n") != 1 or not got_err.startswith("brisalun: "):
                    problems.append(f"stderr should be one 'brisalun: ...' line: {got_err!r}")
            if err is not None and err not in got_err and not (err == "" and got_err == ""):
                problems.append(f"stderr {got_err!r}, expected {err!r}")
            if err == "" and got_err != "":
                problems.append(f"unexpected stderr {got_err!r}")
            label = " ".join(repr(a) if (" " in a or not a) else a for a in arguments) or "(no arguments)"
            if problems:
                failures += 1
                print(f"FAIL brisalun {label}: " + "; ".join(problems))
            else:
                print(f"ok   brisalun {label}")

        # --help for the tool and every subcommand
        for sub in ["", "get", "seek", "trim", "count", "filename", "ext", "chext", "size", "hms",
                    "maxmin", "popup", "demo", "check"]:
            command = [args.brisalun] + ([sub] if sub else []) + ["--help"]
            got_status, got_out, _ = run(command, args.emulator)
            if got_status != 0 or "Usage" not in got_out and "usage" not in got_out.lower():
                failures += 1
                print(f"FAIL brisalun {sub} --help: status {got_status}")
            else:
                print(f"ok   brisalun {sub} --help")

        got_status, got_out, _ = run([args.brisalun, "demo"], args.emulator)
        if got_status != 0 or "Keyed lookups" not in got_out or "Popups" not in got_out:
            failures += 1
            print(f"FAIL brisalun demo: status {got_status}")
        else:
            print("ok   brisalun demo")

    print(f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
