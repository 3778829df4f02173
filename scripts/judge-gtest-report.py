#!/usr/bin/env python3
"""Judges one run of a GoogleTest program by its XML report, not by its exit
code (wine gives 0 even when the program crashed): the report must exist,
name every test that the native build of the same program lists, and show
no failure; a test may be skipped only with a message that says why.
Prints what ran and each skip's reason; exits 1 on any fault.

usage: judge-gtest-report.py LABEL LINUX_LIST REPORT
  LINUX_LIST  what the native program printed for --gtest_list_tests
"""
import sys
import xml.etree.ElementTree as ElementTree


def listed_tests(path):
    names = []
    suite = None
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            line = line.split("#", 1)[0].rstrip()
            if not line:
                continue
            if not line.startswith(" "):
                suite = line.strip()
            else:
                names.append(suite + line.strip())
    return names


def reported_tests(path):
    tests = {}
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("classname") + "." + case.get("name")
        failures = [f.get("message", "") for f in case if f.tag in ("failure", "error")]
        skipped = case.find("skipped")
        skip_message = None
        if skipped is not None or case.get("result") == "skipped":
            # GoogleTest puts the place of the skip first, its message after.
            text = (skipped.get("message", "") if skipped is not None else "").strip()
            skip_message = text.split("\n", 1)[1].strip() if "\n" in text else ""
        tests[name] = (case.get("status"), failures, skip_message)
    return tests


def main():
    label, linux_list, report = sys.argv[1:4]
    expected = listed_tests(linux_list)
    try:
        tests = reported_tests(report)
    except (OSError, ElementTree.ParseError) as error:
        print(f"judge: {label}: no usable report ({error}): the program did not finish", file=sys.stderr)
        return 1

    faults = []
    missing = [name for name in expected if name not in tests]
    if missing:
        faults.append(f"{len(missing)} of the {len(expected)} tests of the native build are missing: "
                      + ", ".join(missing[:10]))
    extra = sorted(set(tests) - set(expected))
    skips = {}
    passed = 0
    for name, (status, failures, skip_message) in tests.items():
        if failures:
            faults.append(f"{name} failed: " + failures[0].splitlines()[0])
        elif skip_message is not None:
            if skip_message:
                skips.setdefault(skip_message, []).append(name)
            else:
                faults.append(f"{name} was skipped without saying why")
        elif status == "run":
            passed += 1
        elif not name.split(".", 1)[1].startswith("DISABLED_"):
            faults.append(f"{name} did not run ({status})")

    skipped = sum(len(names) for names in skips.values())
    if not missing and passed < len(expected) - skipped:
        faults.append(f"only {passed} tests passed of the {len(expected)} less {skipped} skipped")
    print(f"judge: {label}: {passed} passed, {skipped} skipped, {len(expected)} in the native build"
          + (f", {len(extra)} more here: " + ", ".join(extra) if extra else ""))
    for reason, names in skips.items():
        print(f"  skipped ({reason}): " + ", ".join(names))
    for fault in faults:
        print(f"judge: {label}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
