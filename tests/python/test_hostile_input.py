"""Hostile and careless input: memory that runs out, threads with small stacks, and containers
large enough to expose work that is not linear. Each case either gives the right answer or a
clear error, and the process goes on."""

import re
import subprocess
import sys
import textwrap
import threading

import pytest

import vantel_parlan as vp

USER = [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]


def run_isolated(code, address_space_bytes):
    """Runs `code` in a fresh interpreter whose address space is capped; returns (status, output)."""
    script = textwrap.dedent(
        f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, ({address_space_bytes}, {address_space_bytes}))
        """
    ) + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


# Each renders once within the cap, then asks for more than the cap leaves: a MemoryError, or
# the clear error of the limit it reaches first, then the same process renders again. The
# config is built up front so that the failure comes from the library, not from building the
# argument.
OUT_OF_MEMORY_CASES = {
    "template output": (
        """
        config = {"messages": USER, "use_jinja": True, "template_jinja": "{% for i in range(64) %}{{ big }}{% endfor %}",
                  "additional_template_fields": {"big": "x" * (20 * 1024 * 1024)}}
        """,
        ("ValueError Render error: Template parsing error: output too large",),
    ),
    "a large message": (
        """
        config = {"messages": [{"role": "user", "content": [{"type": "text", "text": "x" * (300 * 1024 * 1024)}]}]}
        """,
        # The Liquid engine's own allocation limit may come first, now that the text is not copied
        # on its way to the template.
        ("MemoryError", "ValueError Render error: Template parsing error: output too large",
         r"ValueError Render error: Template parsing error: Liquid error \(line \d+\): allocation limit exceeded"),
    ),
    "many strings in the fields": (
        """
        config = {"messages": USER, "additional_template_fields": {"items": ["x" * 8] * 20_000_000}}
        """,
        ("MemoryError",),
    ),
    "an iterator that never ends": (
        """
        import itertools
        class Endless(collections.abc.Sequence):
            def __len__(self): return 1
            def __getitem__(self, i): raise IndexError
            def __iter__(self): return itertools.repeat("x" * 64)
        config = {"messages": USER, "additional_template_fields": {"items": Endless()}}
        """,
        ("MemoryError",),
    ),
}


@pytest.mark.parametrize("name", sorted(OUT_OF_MEMORY_CASES))
def test_running_out_of_memory_raises_memory_error_and_the_process_goes_on(name):
    setup, outcomes = OUT_OF_MEMORY_CASES[name]
    code = (
        "import collections.abc\nimport vantel_parlan as vp\nUSER = "
        + repr(USER)
        + "\n"
        + textwrap.dedent(setup)
        + textwrap.dedent(
            """
            before = vp.render_vrk4({"messages": USER})
            try:
                vp.render_vrk4(config)
                print("rendered")
            except MemoryError:
                print("MemoryError")
            except ValueError as error:
                print("ValueError", str(error)[:200])
            assert vp.render_vrk4({"messages": USER}) == before
            print("still working")
            """
        )
    )
    status, output = run_isolated(code, 1536 * 1024 * 1024)
    assert status == 0, output
    lines = output.splitlines()
    assert lines[-1] == "still working", output
    assert any(re.match(outcome, lines[-2]) for outcome in outcomes), output


def deep_list(depth):
    value = "leaf"
    for _ in range(depth):
        value = [value]
    return value


def on_small_thread(function, stack_bytes=128 * 1024):
    outcome = {}

    def body():
        try:
            outcome["value"] = function()
        except Exception as error:  # noqa: BLE001 - the test inspects what was raised
            outcome["error"] = error

    previous = threading.stack_size(stack_bytes)
    try:
        thread = threading.Thread(target=body)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    return outcome


# The config dict and the fields dict are two of the levels: 256 containers in all is the limit.
@pytest.mark.parametrize("depth", [256, 257])
def test_deep_values_on_a_small_thread_stack_convert_or_fail_cleanly(depth):
    config = {"messages": USER, "additional_template_fields": {"deep": deep_list(depth - 2)}}
    outcome = on_small_thread(lambda: vp.render_vrk4(config))
    if "value" in outcome:
        assert depth <= 256
        return
    error = outcome["error"]
    assert isinstance(error, ValueError), error
    message = str(error)
    assert "stack of this thread" in message or "nested deeper than" in message or "nested" in message, message


@pytest.mark.parametrize("field", ["documents", "additional_template_fields", "tool_properties"])
def test_wide_dicts_convert_in_one_pass(field):
    keys = {f"k{i}": i for i in range(160_000)}
    if field == "documents":
        config = {"messages": USER, "documents": [dict(keys, id="d", text="t")]}
    elif field == "additional_template_fields":
        config = {"messages": USER, "additional_template_fields": {"wide": keys}}
    else:
        schema = {"type": "object", "properties": {k: {"type": "integer"} for k in keys}}
        config = {"messages": USER, "available_tools": [{"name": "t", "description": "d", "parameters": schema}]}
    # Correctness only: the time goes to the benchmark. The prompt carries the last key.
    prompt = vp.render_vrk4(config)
    if field != "additional_template_fields":
        assert "k159999" in prompt
