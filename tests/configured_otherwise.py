#!/usr/bin/env python3
"""How a build folder was configured otherwise than its preset configures it
(tests/run-all.sh asks before each leg's workflow).

usage: configured_otherwise.py PRESET CACHE SOURCE

PRESET is a configure preset of CMakePresets.json (read from the current
folder), CACHE the CMakeCache.txt of its build folder, SOURCE the source
tree's real path. It prints one line: "stop ..." for what a configure cannot
change (another checkout, generator or toolchain), "note ..." for a
test-free configure, which the preset's sets right (every preset sets
CELDUMP_TESTS); nothing when the folder agrees.
"""

import json
import os
import sys


def usage():
    return "usage: configured_otherwise.py PRESET CACHE SOURCE"


def parents(preset):
    inherits = preset.get("inherits", [])
    return [inherits] if isinstance(inherits, str) else inherits


def field(presets, preset, key):
    """The preset's own value of key, or the first of its parents'."""
    if key in preset:
        return preset[key]
    for parent in parents(preset):
        value = field(presets, presets[parent], key)
        if value is not None:
            return value
    return None


def variables(presets, preset):
    """The cache variables the preset sets, its parents' first."""
    merged = {}
    for parent in reversed(parents(preset)):
        merged.update(variables(presets, presets[parent]))
    merged.update(preset.get("cacheVariables", {}))
    return merged


def read_cache(path):
    cache = {}
    with open(path, errors="replace") as lines:
        for line in lines:
            if ":" in line and "=" in line and not line.startswith(("#", "//")):
                key, value = line.rstrip("\n").split("=", 1)
                cache[key.split(":", 1)[0]] = value
    return cache


def real(path):
    return os.path.realpath(path) if path else ""


def verdict(name, presets, cache, source):
    preset = presets[name]
    toolchain = (field(presets, preset, "toolchainFile") or "").replace("${sourceDir}", source)
    found = []
    if real(cache.get("CMAKE_HOME_DIRECTORY", "")) != real(source):
        found.append(f"for the sources in {cache.get('CMAKE_HOME_DIRECTORY')}")
    if cache.get("CMAKE_GENERATOR") != field(presets, preset, "generator"):
        found.append(f"with the generator {cache.get('CMAKE_GENERATOR')}")
    if real(cache.get("CMAKE_TOOLCHAIN_FILE", "")) != real(toolchain):
        found.append(f"with the toolchain file {cache.get('CMAKE_TOOLCHAIN_FILE') or '(none)'}")
    if found:
        return "stop " + ", ".join(found)
    if cache.get("CELDUMP_TESTS") == "OFF" and variables(presets, preset).get("CELDUMP_TESTS") == "ON":
        return (f"note it was configured without the tests (CELDUMP_TESTS=OFF); preset {name} "
                "configures it with them again")
    return ""


def main(argv):
    if argv[1:] in (["--help"], ["-h"]):
        print(usage())
        return 0
    if len(argv) != 4:
        print(usage(), file=sys.stderr)
        return 2
    name, cache_file, source = argv[1:]
    with open("CMakePresets.json") as presets_file:
        presets = {p["name"]: p for p in json.load(presets_file)["configurePresets"]}
    line = verdict(name, presets, read_cache(cache_file), source)
    if line:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
