#!/usr/bin/env python3
"""Rewrites the golden prompts and checks them against the reference template engines.

Runs the C++ golden test in write mode (it renders every conversation of cases.json with every
built-in template into tests/golden/<template>/<case>.txt and records the variables each
template saw), then renders the same template text with the same variables through Python's
Jinja2 (set up as the library sets up its engine) or python-liquid, and reports every prompt on
which the library and the reference disagree. Review the changed files with git diff.

usage: tests/golden/regenerate.py [build directory, default build/templates]
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]


def reference_jinja(source, variables):
    import jinja2

    def tojson(value):
        return json.dumps(value, ensure_ascii=False, separators=(', ', ': '))

    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=False,
                             extensions=['jinja2.ext.loopcontrols'])
    env.filters['tojson'] = tojson
    return env.from_string(source).render(**variables)


def reference_liquid(source, variables):
    import liquid
    return liquid.Environment().from_string(source).render(**variables)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / 'build' / 'templates')
    program = build / 'tests' / 'test_templating'
    templates = build / 'generated' / 'templates'
    with tempfile.TemporaryDirectory() as records:
        subprocess.run([str(program), '--gtest_filter=RenderGolden.*', '--gtest_brief=1'], check=True,
                       env={**os.environ, 'VANTEL_GOLDEN_WRITE': records})
        checked = disagreements = 0
        for path in sorted(pathlib.Path(records).rglob('*.json')):
            record = json.loads(path.read_text(encoding='utf-8'))
            source = (templates / record['template']).read_text(encoding='utf-8')
            render = reference_liquid if record['template'].endswith('.liquid') else reference_jinja
            expected = render(source, record['variables'])
            actual = pathlib.Path(record['golden']).read_text(encoding='utf-8')
            checked += 1
            if expected != actual:
                disagreements += 1
                at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
                          min(len(expected), len(actual)))
                print(f'{record["golden"]}: differs from the reference at character {at}')
                print(f'  reference: {expected[max(0, at - 60):at + 60]!r}')
                print(f'  library:   {actual[max(0, at - 60):at + 60]!r}')
    print(f'{checked} golden prompts written, {disagreements} differ from the reference engines')
    return 1 if disagreements else 0


if __name__ == '__main__':
    sys.exit(main())
