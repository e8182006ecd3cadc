#!/usr/bin/env python3
"""Fails when a source includes across layers in a way the layer table of
docs/architecture.md does not allow, or names a header other than from the project root
(the public header alone by its installed name)."""
import os
import re
import sys

ROOT = os.path.abspath(
    sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
PUBLIC_NAMES = {"kodr.h", "kodr_results.h"}
SOURCE_ENDINGS = (".c", ".cpp", ".h", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ROW = re.compile(r"^\|(?P<layers>[^|]+)\|(?P<allowed>[^|]+)\|\s*$")
FOLDER = re.compile(r"`([^`/]+)/`")


def read_table():
    """Layer -> the folders it may include from, or None for anything."""
    rules = {}
    in_layers = False
    with open(os.path.join(ROOT, "docs", "architecture.md"), encoding="utf-8") as doc:
        for line in doc:
            if line.startswith("## "):
                in_layers = line.strip() == "## Layers"
            match = ROW.match(line) if in_layers else None
            if not match:
                continue
            layers = FOLDER.findall(match["layers"])
            allowed = match["allowed"].strip()
            for layer in layers:
                rules[layer] = None if allowed.startswith("anything") else set(
                    FOLDER.findall(allowed.split("(")[0]))
    if not rules:
        sys.exit("check-layers: no layer table in docs/architecture.md")
    return rules


def faults_of(path, layer, allowed):
    faults = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match[1]
            where = f"{os.path.relpath(path, ROOT)}:{number}: {name}"
            if name in PUBLIC_NAMES:
                target = "include"
            elif os.path.isfile(os.path.join(ROOT, name)):
                target = name.split("/")[0]
            else:
                faults.append(f"{where}: not named from the project root")
                continue
            if allowed is not None and target != layer and target not in allowed:
                faults.append(f"{where}: {layer}/ may not include from {target}/")
    return faults


def main():
    rules = read_table()
    faults = []
    for layer, allowed in sorted(rules.items()):
        # Tests, benchmarks and fuzz targets name their own support from tests/ and may
        # reach into any layer.
        if allowed is None:
            continue
        for folder, _, files in os.walk(os.path.join(ROOT, layer)):
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    faults += faults_of(os.path.join(folder, name), layer, allowed)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
