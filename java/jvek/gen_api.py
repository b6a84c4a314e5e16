#!/usr/bin/env python3
"""Writes com/kolv/vek/client/API.java from natives.txt: one static native int per line that
is not marked pending, its parameters as the line gives them."""
import pathlib
import re
import sys

JAVA_TYPES = {"list": "java.util.List<Object>"}
TYPE = re.compile(r"^(boolean|short|int|long|float|double|byte|String|Object|list)(\[\]){0,2}$")
NAME = re.compile(r"^[a-z][A-Za-z0-9]*$")


def natives(path):
    out = []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pending = line.startswith("-")
        name, _, rest = line.lstrip("-").partition(" ")
        if not NAME.match(name):
            sys.exit(f"{path}:{number}: bad native name {name!r}")
        params = []
        for p in (x.strip() for x in rest.split(",")) if rest.strip() else []:
            kind, _, pname = p.rpartition(" ")
            base = kind.removesuffix("[]")
            if not TYPE.match(kind) or not NAME.match(pname):
                sys.exit(f"{path}:{number}: bad parameter {p!r}")
            params.append(JAVA_TYPES.get(base, base) + kind[len(base):] + " " + pname)
        out.append((name, params, pending))
    return out


def main():
    table, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    lines = [
        "// Written by java/jvek/gen_api.py from java/jvek/natives.txt; edit those instead.",
        "package com.kolv.vek.client;",
        "",
        "/** The client library's calls for Java: every method is a native of libjvek. */",
        "public final class API {",
        "  static {",
        "    System.loadLibrary(\"jvek\");",
        "  }",
        "",
        "  private API() {}",
        "",
    ]
    seen = set()
    for name, params, pending in natives(table):
        if name in seen:
            sys.exit(f"{table}: {name} twice")
        seen.add(name)
        if not pending:
            lines.append(f"  public static native int {name}({', '.join(params)});")
    lines.append("}")
    text = "\n".join(lines) + "\n"
    target.parent.mkdir(parents=True, exist_ok=True)
    if not target.exists() or target.read_text() != text:
        target.write_text(text)


if __name__ == "__main__":
    main()
