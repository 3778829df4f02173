#!/usr/bin/env python3
"""Checks a KelvaneWado.dll's import and export tables, as objdump -p shows
them: it may import only from Windows' own DLLs, and it exports exactly the
four entry points by their plain names and the handler by its decorated one.
Prints both tables in short; exits 1 when either is not as it must be.

usage: check-windows-dll.py OBJDUMP DLL
"""
import re
import subprocess
import sys

# Windows' own DLLs. bcrypt.dll hashes the derived UIDs of de-identified
# copies. DCMTK's linked-in code asks for the last four: its
# logger's event-log and socket appenders (ADVAPI32, WS2_32), and the host
# name and network adapter that its UID generator and ofstd read (WS2_32,
# IPHLPAPI, NETAPI32).
ALLOWED_IMPORTS = {"KERNEL32.dll", "msvcrt.dll", "RPCRT4.dll", "SHELL32.dll", "bcrypt.dll",
                   "ADVAPI32.dll", "WS2_32.dll", "IPHLPAPI.DLL", "NETAPI32.dll"}
EXPORTS = {
    "KelvanePluginInitialize",
    "KelvanePluginFinalize",
    "KelvanePluginGetName",
    "KelvanePluginGetVersion",
    "_Z4WadoP26_KelvanePluginRestOutput_tPKcPK24KelvanePluginHttpRequest",
}


def tables(listing):
    imports = {}  # DLL name -> imported function names
    exports = []
    current = None
    in_names = False
    for line in listing.splitlines():
        dll = re.match(r"\s+DLL Name: (\S+)", line)
        if dll:
            current = imports.setdefault(dll.group(1), [])
            continue
        if current is not None:
            entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)", line)
            if entry:
                current.append(entry.group(1))
            elif not line.strip():
                current = None
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            name = re.match(r"\s+\[\s*\d+\] (\S+)", line)
            if name:
                exports.append(name.group(1))
            else:
                in_names = False
    return imports, exports


def main():
    objdump, dll = sys.argv[1], sys.argv[2]
    listing = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    imports, exports = tables(listing)
    print(f"check-windows-dll: {dll}")
    for name, functions in imports.items():
        print(f"  imports {len(functions):3d} functions from {name}")
    for name in exports:
        print(f"  exports {name}")
    faults = []
    unexpected = set(imports) - ALLOWED_IMPORTS
    if unexpected:
        faults.append("imports from DLLs that are not Windows' own: " + ", ".join(sorted(unexpected)))
    if sorted(exports) != sorted(EXPORTS):
        differing = sorted(set(exports) ^ EXPORTS)
        faults.append(f"exports {len(exports)} names, not the five expected; differing: "
                      + ", ".join(differing[:10]) + (" ..." if len(differing) > 10 else ""))
    for fault in faults:
        print(f"check-windows-dll: {dll} {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
