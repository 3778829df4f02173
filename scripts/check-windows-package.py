#!/usr/bin/env python3
"""Checks a Windows ZIP package of the plugin: under its one top folder it
holds the DLL, the install text, the licence text of everything linked
into the DLL and SOURCES/versions, which names the version and the SHA-256
of each file of every source package built in; and the DLL, stripped, keeps its import and export tables
(check-windows-dll.py). Exits 1 when anything is amiss.

usage: check-windows-package.py OBJDUMP ZIP
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

NEEDED = ["KelvaneWado.dll", "INSTALL.txt", "SOURCES/versions"] + ["licences/" + licence for licence in (
    "libpng.txt", "libjpeg-turbo.md", "libjpeg-turbo-ijg.txt", "jsoncpp.txt", "zlib.txt", "cimg.txt",
    "dcmtk.txt", "openjpeg.txt", "giflib.txt", "mingw-w64-runtime.txt", "gcc-runtime-libraries.txt")]

SOURCE_PACKAGES = ["libpng1.6", "libjpeg-turbo", "libjsoncpp", "googletest", "dcmtk", "openjpeg2", "giflib"]
SOURCE_LINE = re.compile(r"source (\S+) (\S+) [0-9a-f]{64} \S+")


def record_problems(text):
    """What the record lacks: a well-formed line for every file, and a .dsc
    of one version for each source package."""
    problems = []
    versions = {}
    for line in text.splitlines():
        if not line.startswith("source "):
            continue
        match = SOURCE_LINE.fullmatch(line)
        if not match:
            problems.append(f"malformed line {line!r}")
            continue
        versions.setdefault(match.group(1), set()).add(match.group(2))
        if line.endswith(".dsc"):
            versions.setdefault(match.group(1) + ".dsc", set()).add(match.group(2))
    for name in SOURCE_PACKAGES:
        if len(versions.get(name, ())) != 1 or name + ".dsc" not in versions:
            problems.append(f"no one version with its .dsc of {name}")
    return problems


def main():
    objdump, package = sys.argv[1], sys.argv[2]
    archive = zipfile.ZipFile(package)
    files = [name for name in archive.namelist() if not name.endswith("/")]
    tops = {name.split("/", 1)[0] for name in archive.namelist()}
    inside = sorted(name.split("/", 1)[1] for name in files if "/" in name)
    print(f"{package}: " + ", ".join(inside))
    if len(tops) != 1:
        sys.exit(f"check-windows-package: {package} has not one top folder but {sorted(tops)}")
    missing = [name for name in NEEDED if name not in inside]
    if missing:
        sys.exit(f"check-windows-package: {package} lacks " + ", ".join(missing))
    top = next(iter(tops))
    problems = record_problems(archive.read(top + "/SOURCES/versions").decode())
    if problems:
        sys.exit(f"check-windows-package: {package}'s SOURCES/versions: " + "; ".join(problems))
    with tempfile.TemporaryDirectory() as folder:
        dll = os.path.join(folder, "KelvaneWado.dll")
        with open(dll, "wb") as out:
            out.write(archive.read(tops.pop() + "/KelvaneWado.dll"))
        checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-windows-dll.py")
        result = subprocess.run([sys.executable, checker, objdump, dll], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(result.stdout + result.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
