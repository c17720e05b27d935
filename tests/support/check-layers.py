#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder it may not reach.

The folders form layers with one-way doors: a file includes its own folder and the
folders listed for it below, nothing else. When a lower folder needs something of a
higher one, the piece belongs lower (or is handed in as a parameter or a callback).
A new folder under src/ needs its line here before anything may include it."""

import pathlib
import re
import sys

# folder: the other folders it may include.
ALLOWED = {
    "util":     "",
    "launch":   "",
    "platform": "util launch",
    "crypto":   "util",
    "config":   "util platform crypto",
    "backup":   "util platform crypto config",
    "mail":     "util platform crypto config",
    "run":      "util platform crypto launch config backup mail schedule",
    "schedule": "util platform crypto launch config backup mail run",
    "ui":       "util platform crypto launch config backup mail run schedule app",
    "app":      "util platform crypto launch config backup mail run schedule ui",
}

# Includes that still run the wrong way, each with the move that ends it. Keep short.
KNOWN: set[tuple[str, str]] = set()

# A subsystem keeps its dialogs in its own folder (schedule/TaskScheduleDlg), but they
# are forms, linked into the GUI library: they stand on the ui layer.
def layer_of(rel: pathlib.PurePath) -> str:
    return "ui" if rel.stem.endswith("Dlg") else rel.parts[0]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/([^"]+)"')


def main(src: pathlib.Path) -> int:
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src)
        if len(rel.parts) < 2:
            continue
        folder = layer_of(rel)
        if folder not in ALLOWED:
            faults.append(f"{rel}: folder '{folder}' has no line in the layer table")
            continue
        allowed = set(ALLOWED[folder].split()) | {folder}
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) in allowed:
                continue
            target = f"{match.group(1)}/{match.group(2)}"
            if (rel.as_posix(), target) in KNOWN:
                continue
            faults.append(f"{rel}:{number}: '{folder}' may not include \"{target}\"")
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"includes under {src} follow the layer order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")))
