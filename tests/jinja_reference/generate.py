#!/usr/bin/env python3
"""Renders every case of cases.py with the reference engine, configured as chat-template
renderers configure it, and writes the expected outputs to cases.json.

The C++ tests read cases.json, so they run without Python; run this script again after
changing cases.py:  .venv/bin/python tests/jinja_reference/generate.py
"""
import datetime
import json
import pathlib
import sys

import jinja2
import jinja2.ext
import jinja2.sandbox

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from cases import CASES, FIXED_NOW  # noqa: E402


def make_environment(options):
    env = jinja2.sandbox.ImmutableSandboxedEnvironment(
        trim_blocks=options.get("trim_blocks", True),
        lstrip_blocks=options.get("lstrip_blocks", True),
        keep_trailing_newline=options.get("keep_trailing_newline", False),
        extensions=[jinja2.ext.loopcontrols],
    )

    # The binding chat-template renderers install, argument order included: a positional
    # argument is ensure_ascii, and the result is a plain string (never marked safe).
    def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
        return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent,
                          separators=separators, sort_keys=sort_keys)

    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    def strftime_now(fmt):
        return FIXED_NOW.strftime(fmt)

    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = strftime_now
    return env


def main():
    out = []
    names = set()
    for case in CASES:
        key = (case["group"], case["name"])
        if key in names:
            raise SystemExit(f"duplicate case {key}")
        names.add(key)
        options = case.get("options", {})
        env = make_environment(options)
        record = dict(case)
        try:
            record["expected"] = env.from_string(case["template"]).render(**case.get("vars", {}))
            if "error_contains" in case:
                raise SystemExit(f"case {key} was expected to fail but rendered")
        except SystemExit:
            raise
        except Exception as e:  # the reference's failure is the expected outcome
            record["error"] = f"{type(e).__name__}: {e}"
        out.append(record)
    path = pathlib.Path(__file__).parent / "cases.json"
    path.write_text(json.dumps({"fixed_now": FIXED_NOW.strftime("%Y-%m-%dT%H:%M:%S"), "cases": out},
                               ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    print(f"{len(out)} cases written to {path}")


if __name__ == "__main__":
    main()
