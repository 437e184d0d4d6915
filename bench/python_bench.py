#!/usr/bin/env python3
"""Per-call cost of the Python module, side by side with its peers. Prints figures; asserts
nothing about time.

- write_decoded with 4-byte tokens over a realistic Vornak 4 generation, against a minimal
  binding-layer function that takes a str and returns a small object (the floor: what any call
  through the binding layer costs). The floor module is compiled on first use into
  build/python-bench-floor (it needs cmake, a C++ compiler and nanobind in this interpreter).
- render_vrk4 of a 20-message conversation, end to end from the dict, against Python's Jinja2
  rendering the same template text with the same variables from a compiled (cached) template.

    .venv/bin/python bench/python_bench.py
"""
import importlib
import json
import pathlib
import re
import subprocess
import sys
import timeit

import vantel_parlan as vp

ROOT = pathlib.Path(__file__).resolve().parent.parent
FLOOR_DIR = ROOT / "build" / "python-bench-floor"

FLOOR_SOURCE = r"""
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/optional.h>
#include <optional>
#include <string>

namespace nb = nanobind;

struct Small {
    std::optional<std::string> content;
};

NB_MODULE(parlan_bench_floor, m) {
    nb::class_<Small>(m, "Small").def_ro("content", &Small::content);
    m.def("echo", [](const std::string& token) { return Small{token}; });
}
"""

FLOOR_CMAKE = """
cmake_minimum_required(VERSION 3.18)
project(parlan_bench_floor LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Python 3.9 COMPONENTS Interpreter Development.Module REQUIRED)
find_package(nanobind CONFIG REQUIRED)
nanobind_add_module(parlan_bench_floor NB_STATIC floor.cpp)
"""


def floor_module():
    sys.path.insert(0, str(FLOOR_DIR / "build"))
    try:
        import parlan_bench_floor

        return parlan_bench_floor
    except ImportError:
        pass
    try:
        import nanobind
    except ImportError:
        print("floor: nanobind is not installed in this interpreter; skipping the floor")
        return None
    FLOOR_DIR.mkdir(parents=True, exist_ok=True)
    (FLOOR_DIR / "floor.cpp").write_text(FLOOR_SOURCE)
    (FLOOR_DIR / "CMakeLists.txt").write_text(FLOOR_CMAKE)
    subprocess.run(
        ["cmake", "-S", str(FLOOR_DIR), "-B", str(FLOOR_DIR / "build"), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-Dnanobind_DIR={nanobind.cmake_dir()}", f"-DPython_EXECUTABLE={sys.executable}"],
        check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(FLOOR_DIR / "build")], check=True, capture_output=True)
    sys.path_importer_cache.pop(str(FLOOR_DIR / "build"), None)
    importlib.invalidate_caches()
    import parlan_bench_floor

    return parlan_bench_floor


def vrk4_generation():
    thinking = (
        "The user asks about quarterly revenue. I will search the finance reports first, then "
        "compare the figures with <co>last year's summary</co: 0:[0]> before answering. "
    ) * 3
    answer = (
        "Revenue grew by 12% in the third quarter, driven by <co>strong subscription sales</co: 1:[0,1]> "
        "and a recovery in hardware. Operating costs stayed flat, so the margin improved to "
        "<co>24 percent</co: 1:[2]>. The outlook for the fourth quarter remains cautious. "
    ) * 4
    action = (
        '[{"tool_call_id": "0", "tool_name": "search_reports", "parameters": '
        '{"query": "quarterly revenue Q3", "limit": 5, "filters": {"year": 2026, "region": ["EU", "US"]}}}]'
    )
    return (
        f"<|START_THINKING|>{thinking}<|END_THINKING|><|START_ACTION|>{action}<|END_ACTION|>"
        f"<|START_RESPONSE|>{answer}<|END_RESPONSE|>"
    )


def four_byte_tokens(text):
    data, tokens, start = text.encode(), [], 0
    while start < len(data):
        end = min(start + 4, len(data))
        while end < len(data) and (data[end] & 0xC0) == 0x80:
            end += 1
        tokens.append(data[start:end].decode())
        start = end
    return tokens


def best_per_call(function, calls_per_run, runs=5):
    return min(timeit.repeat(function, number=1, repeat=runs)) / calls_per_run


def bench_write_decoded():
    tokens = four_byte_tokens(vrk4_generation())
    generations = 20

    def stream():
        for _ in range(generations):
            write = vp.PyFilter.vrk4().write_decoded
            for token in tokens:
                write(token)

    calls = generations * len(tokens)
    per_write = best_per_call(stream, calls)
    print(f"generation: {len(tokens)} tokens of 4 bytes, {generations} generations per run")
    print(f"write_decoded            {per_write * 1e9:8.0f} ns/call")
    floor = floor_module()
    if floor is not None:
        def echo_all():
            for _ in range(generations):
                echo = floor.echo
                for token in tokens:
                    echo(token)

        per_echo = best_per_call(echo_all, calls)
        print(f"floor (str -> object)    {per_echo * 1e9:8.0f} ns/call   write_decoded / floor = {per_write / per_echo:.2f}x")

    def loop_only():
        for _ in range(generations):
            for token in tokens:
                pass

    print(f"bare Python loop         {best_per_call(loop_only, calls) * 1e9:8.0f} ns/iteration (included in both)")


# ---- render ------------------------------------------------------------------------------------

TEMPLATES = ROOT / "src" / "templating" / "templates"
# Variables the format-4 Jinja path sets (the optional ones only when present).
VRK4_VARIABLES = [
    "developer_instruction", "platform_instruction_override", "messages", "documents", "available_tools",
    "grounding", "response_prefix", "json_schema", "json_mode", "add_generation_prompt", "bos_token",
    "regen_tool_call_ids", "convert_first_system_msg", "tools", "reasoning", "response_format",
    "developer_preamble", "enable_citations",
]


def template_text(path):
    """A template or piece file's text: its final line feed is not part of it."""
    text = path.read_text(encoding="utf-8")
    return text[:-1] if text.endswith("\n") else text


def expand_pieces(text, depth=0):
    """The built-in template as the library assembles it: @@piece@@ markers replaced by the
    pieces' text, recursively."""
    if depth > 10:
        raise RuntimeError("template pieces nest too deeply")
    return re.sub(
        r"@@([A-Za-z0-9_.\-]+)@@",
        lambda m: expand_pieces(template_text(TEMPLATES / "pieces" / m.group(1)), depth + 1),
        text,
    )


def conversation(messages=20):
    turns = []
    for i in range(messages // 2):
        turns.append({"role": "user", "content": [{"type": "text", "text": f"Question {i}: how did revenue change in quarter {i % 4 + 1}?"}]})
        turns.append({
            "role": "chatbot",
            "content": [{"type": "text", "text": f"Answer {i}: revenue grew by {i + 3}% compared with the previous quarter, mostly from subscriptions."}],
        })
    return {
        "messages": turns,
        "available_tools": [{
            "name": "search_reports",
            "description": "Search the finance reports.",
            "parameters": {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]},
        }],
        "documents": [{"id": "doc-1", "title": "Q3 report", "text": "Revenue grew by 12%."}],
        "use_jinja": True,
    }


def reference_environment():
    import jinja2
    import jinja2.ext
    import jinja2.sandbox

    env = jinja2.sandbox.ImmutableSandboxedEnvironment(
        trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])
    env.filters["tojson"] = lambda value, **_: json.dumps(value, ensure_ascii=False)

    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = lambda fmt: __import__("datetime").datetime.now().strftime(fmt)
    return env


def template_variables(config):
    """The variables render_vrk4 hands its template, read back through a template that writes
    them out as JSON."""
    parts = []
    for name in VRK4_VARIABLES:
        parts.append(f'{{% if {name} is defined %}}"{name}": {{{{ {name}|tojson }}}}, {{% endif %}}')
    dump = "{\n" + "".join(parts) + '"_": null}'
    text = vp.render_vrk4({**config, "template_jinja": dump})
    variables = json.loads(text)
    variables.pop("_")
    return variables


def bench_render():
    if not hasattr(vp, "render_vrk4"):
        print("render_vrk4: not in this build of the module; skipped")
        return
    config = conversation()
    per_render = best_per_call(lambda: [vp.render_vrk4(config) for _ in range(50)], 50)
    print(f"render_vrk4 (20 messages, end to end)   {per_render * 1e6:8.1f} us/call")
    try:
        import jinja2  # noqa: F401
    except ImportError:
        print("reference: Jinja2 not installed; skipped")
        return
    source = expand_pieces(template_text(TEMPLATES / "vrk4-v1.jinja"))
    variables = template_variables(config)
    compiled = reference_environment().from_string(source)
    same = compiled.render(**variables) == vp.render_vrk4(config)
    per_reference = best_per_call(lambda: [compiled.render(**variables) for _ in range(50)], 50)
    print(f"Jinja2 cached render, same template     {per_reference * 1e6:8.1f} us/call   "
          f"reference / render_vrk4 = {per_reference / per_render:.1f}x   (outputs identical: {same})")


def main():
    bench_write_decoded()
    bench_render()


if __name__ == "__main__":
    main()
