#!/usr/bin/env python3
"""One table of side-by-side speed ratios against peer engines and parsers, measured in one run.

Workloads (same text and same variables on both sides of every row, outputs compared):
- Jinja: the 6 KB chat template bench/jinja_chat_template.jinja with jinja_chat_data.json. Ours is
  the C++ engine through the jinja_bench program (template parsed once, render timed); the peers
  are Python's Jinja2 (compiled once, rendered many times; sandboxed as chat-template renderers
  set it up, and plain) and the minijinja package.
- Liquid: the shared benchmark fixtures. Ours is the C++ engine through the liquid_bench program;
  the peers are python-liquid and the Ruby engine (a Ruby script timing its own loop).
- Prompt render: render_vrk3, render_vrk4 and render_vrk5 from the Python module, end to end from
  a dict (2, 20 and 200 messages), against Jinja2 (sandboxed) and minijinja rendering the same
  built-in template text on the same variables, compiled once, variables prepared.
- Model chat templates: ChatTemplate from the Python module (parsed once; render timed from the
  dicts, and the parse itself) against Jinja2 with the same template compiled once (render) and
  compiled again (from_string), on the bench's chat template and a published model template.
- Filter: PyFilter.write_decoded over a Vornak 4 generation (reasoning with a citation, a JSON
  tool call, a cited answer) streamed as 1,000, 10,000 and 100,000 tokens, against
  bench/naive_parser.py, which parses the whole accumulated text again on every token.

Every figure is CPU time (the machines this runs on are shared, and wall time would charge each
side for the other processes' work), the best of several runs. Ratio = peer time / our time.

Run through scripts/bench.sh, which installs the peers and builds what this needs; or by hand:

    .venv/bin/python bench/compare.py [--build-dir build/bench] [--max-tokens 100000]
"""
import argparse
import datetime
import importlib.metadata
import json
import os
import pathlib
import platform
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import liquid_compare  # noqa: E402
from naive_parser import NaiveVrk4Parser  # noqa: E402

TIME_SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


# ---- measuring ---------------------------------------------------------------------------------

def best_cpu_seconds(function, number, repeat):
    """The fastest of `repeat` runs of `number` calls, in CPU seconds per call."""
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        for _ in range(number):
            function()
        best = min(best, time.process_time() - start)
    return best / number


def calls_for(function, budget=0.2):
    """How many calls fill about `budget` CPU seconds, so that one timed run is long enough to
    trust and short enough to repeat."""
    start = time.process_time()
    function()
    once = max(time.process_time() - start, 1e-6)
    return max(1, int(budget / once))


def cpu_per_call(function, repeat=5):
    """CPU seconds per call of `function`: the best of `repeat` runs, each about calls_for's budget."""
    return best_cpu_seconds(function, calls_for(function), repeat)


def google_benchmark(binary, name_filter, repetitions=3, min_time=0.3, env=None):
    """Best CPU seconds per iteration of each benchmark the filter selects."""
    run = subprocess.run(
        [str(binary), f"--benchmark_filter={name_filter}", "--benchmark_format=json",
         f"--benchmark_min_time={min_time}", f"--benchmark_repetitions={repetitions}"],
        check=True, capture_output=True, text=True, env={**os.environ, **(env or {})})
    best = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
        seconds = b["cpu_time"] * TIME_SCALE[b["time_unit"]]
        best[b["run_name"]] = min(best.get(b["run_name"], seconds), seconds)
    return best


def version(distribution):
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return None


def show_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}" if seconds / scale < 100 else f"{seconds / scale:.0f} {unit}"
    return f"{seconds * 1e9:.0f} ns"


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []
        self.failures = []

    def add(self, workload, ours, ours_seconds, peer, peer_seconds, output, tokens=None):
        def shown(seconds):
            return show_time(seconds) + (f" ({show_time(seconds / tokens)}/token)" if tokens else "")

        self.rows.append((workload, f"{ours}: {shown(ours_seconds)}", f"{peer}: {shown(peer_seconds)}",
                          f"{peer_seconds / ours_seconds:.1f}×", output))

    def missing(self, workload, ours, ours_seconds, peer, reason):
        self.rows.append((workload, f"{ours}: {show_time(ours_seconds)}", f"{peer}: not measured ({reason})", "-", "-"))

    def markdown(self):
        lines = ["| Workload | Ours | Peer | Ratio (peer / ours) | Output |", "|---|---|---|---|---|"]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def machine_line():
    cpu = {}
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            key, _, value = line.partition(":")
            cpu.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    model = cpu.get("model name", "unknown CPU")
    if cpu.get("cpu MHz"):
        model += f" at {float(cpu['cpu MHz']) / 1000:.2f} GHz"
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f"Machine: {model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}; "
            f"Python {platform.python_version()}; {now}; load average at start {load}. "
            f"CPU time, best of several runs.")


# ---- Jinja: the chat template ------------------------------------------------------------------

def chat_tojson(value, indent=None, separators=None, sort_keys=False, ensure_ascii=False):
    return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def chat_wordwrap(text, width=79, break_long_words=True, wrapstring=None, break_on_hyphens=True):
    """Jinja2's wordwrap: each line of the input wrapped on its own, lines joined by wrapstring."""
    wrapstring = wrapstring or "\n"
    return wrapstring.join(
        wrapstring.join(textwrap.wrap(line, width=width, expand_tabs=False, replace_whitespace=False,
                                      break_long_words=break_long_words, break_on_hyphens=break_on_hyphens))
        for line in text.splitlines())


def jinja2_chat_renderer(source, sandboxed):
    import jinja2
    import jinja2.ext
    import jinja2.sandbox

    kind = jinja2.sandbox.ImmutableSandboxedEnvironment if sandboxed else jinja2.Environment
    env = kind(trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])
    env.filters["tojson"] = chat_tojson
    return env.from_string(source).render


def minijinja_chat_renderer(source):
    import minijinja

    # minijinja's own wordwrap takes no width; this one behaves as Jinja2's does.
    env = minijinja.Environment(trim_blocks=True, lstrip_blocks=True, filters={"wordwrap": chat_wordwrap})
    env.add_template("chat", source)
    return lambda **variables: env.render_template("chat", **variables)


def compare_outputs(ours, peer):
    if ours == peer:
        return "identical"
    at = next((i for i, (a, b) in enumerate(zip(ours, peer)) if a != b), min(len(ours), len(peer)))
    return f"DIFFERS at character {at}: ours {ours[at:at + 30]!r}, peer {peer[at:at + 30]!r}"


def bench_jinja(table, bench_dir):
    source = (HERE / "jinja_chat_template.jinja").read_text(encoding="utf-8")
    data = json.loads((HERE / "jinja_chat_data.json").read_text(encoding="utf-8"))
    workload = (f"Jinja chat template ({len(source.encode()) / 1024:.1f} KB, {len(data['messages'])} messages, "
                f"{len(data['tools'])} tools), render")
    ours_label = "C++ engine (jinja_bench), parsed once"
    with tempfile.TemporaryDirectory() as folder:
        dump = pathlib.Path(folder, "jinja_output.txt")
        times = google_benchmark(bench_dir / "jinja_bench", "^BM_JinjaRender$", env={"JINJA_BENCH_DUMP": str(dump)})
        ours_output = dump.read_text(encoding="utf-8")
    ours = times["BM_JinjaRender"]

    peers = [
        (f"Jinja2 {version('Jinja2')}, sandboxed, compiled once", lambda: jinja2_chat_renderer(source, True)),
        (f"Jinja2 {version('Jinja2')}, plain environment, compiled once", lambda: jinja2_chat_renderer(source, False)),
        (f"minijinja {version('minijinja')}, added once", lambda: minijinja_chat_renderer(source)),
    ]
    for label, make in peers:
        try:
            render = make()
            output = render(**data)
        except Exception as e:  # a missing or failing peer is reported in its row
            table.missing(workload, ours_label, ours, label.split(",")[0], f"{type(e).__name__}: {e}")
            continue
        seconds = cpu_per_call(lambda: render(**data))
        check = compare_outputs(ours_output, output)
        table.add(workload, ours_label, ours, label, seconds, check)
        if check != "identical" and label.startswith("Jinja2"):
            table.failures.append(f"Jinja chat template: our output differs from {label}")
    table.notes.append(
        "The Jinja and Liquid rows time the C++ engines through the bench programs, on variables already in "
        "memory; the prompt and chat-template rows go through the Python module, conversion from the dicts "
        "included.")
    table.notes.append(
        "Jinja peers: the `tojson` filter is `json.dumps(ensure_ascii=False)` in Jinja2 as chat-template "
        "renderers set it up; minijinja's `wordwrap` takes no width, so it gets a Python `wordwrap` that "
        "behaves as Jinja2's (one call per tool per render).")


# ---- Liquid: the shared fixtures ---------------------------------------------------------------

def best_per_fixture(runs):
    best = {}
    for run in runs:
        for name, result in run.items():
            if result.get("ns") is None:
                best.setdefault(name, result)
            elif name not in best or best[name].get("ns") is None or result["ns"] < best[name]["ns"]:
                best[name] = result
    return best


def liquid_output_check(result, expected):
    """Whether an output is the fixture's expected_result.txt; † marks a match once the current
    year and a missing final line break are put back as the file has them."""
    if result["output"] == expected:
        return True, ""
    if liquid_compare.normalise(result["output"], expected) == expected:
        return True, "†"
    return False, ""


def liquid_output_cell(ours, peer):
    (ours_same, ours_mark), (peer_same, peer_mark) = ours, peer
    if ours_same and peer_same:
        return "both match expected" + (ours_mark or peer_mark)
    if ours_same:
        return f"ours matches expected{ours_mark}; peer DIFFERS"
    return f"ours DIFFERS from expected; peer {'matches' if peer_same else 'differs'}"


def ruby_liquid_version():
    try:
        run = subprocess.run(["ruby", "-e", "require 'liquid'; print Liquid::VERSION"],
                             capture_output=True, text=True, timeout=60)
        return run.stdout.strip() if run.returncode == 0 else None
    except (OSError, subprocess.TimeoutExpired):
        return None


def bench_liquid(table, bench_dir, repeat=3, min_time=0.3):
    fixtures = liquid_compare.load_fixtures()
    ours = best_per_fixture(liquid_compare.run_ours(bench_dir / "liquid_bench", min_time) for _ in range(repeat))
    peers = []
    for label, run in (
            (f"python-liquid {version('python-liquid')}", lambda: liquid_compare.run_python(fixtures, min_time)),
            (f"Ruby Liquid {ruby_liquid_version()}", lambda: liquid_compare.run_ruby(min_time))):
        try:
            peers.append((label, best_per_fixture(run() for _ in range(repeat)), None))
        except Exception as e:  # a missing peer is reported in its rows
            peers.append((label, {}, f"{type(e).__name__}: {str(e)[:80]}"))
    for name, fixture in fixtures.items():
        files = len(fixture["templates"])
        workload = f"Liquid fixture {name} ({files} template{'s' if files > 1 else ''}), render"
        mine = ours.get(name)
        if mine is None or mine.get("ns") is None:
            table.rows.append((workload, f"C++ engine: failed ({mine and mine.get('error')})", "-", "-", "-"))
            continue
        ours_seconds = mine["ns"] * 1e-9
        ours_check = liquid_output_check(mine, fixture["expected"])
        if not ours_check[0]:
            table.failures.append(f"Liquid fixture {name}: our output differs from the expected file")
        for label, results, problem in peers:
            result = results.get(name)
            if problem or result is None or result.get("ns") is None:
                table.missing(workload, "C++ engine (liquid_bench), parsed once", ours_seconds, label,
                              problem or "failed on this fixture")
                continue
            table.add(workload, "C++ engine (liquid_bench), parsed once", ours_seconds,
                      f"{label}, parsed once", result["ns"] * 1e-9,
                      liquid_output_cell(ours_check, liquid_output_check(result, fixture["expected"])))
    table.notes.append(
        "Liquid output: every engine's render is compared with the fixture's expected_result.txt; † means "
        "identical once the current year printed by `\"now\" | date: \"%Y\"` and a final line break are put "
        "back as the expected file has them (it was written in an earlier year). python-liquid leaves out "
        "whitespace-only output that the expected files (and Ruby Liquid) keep: the captured line break of "
        "`{% capture newline %}` in 004, the indentation before `{% break %}` and `{% continue %}` in 006.")


# ---- Prompt render: the built-in templates against Jinja2 and minijinja -------------------------

def builtin_conversation(messages, tools=4, documents=2):
    """A conversation of `messages` turns in cycles of four: a question, a plan with a tool call,
    the tool's result as a document, a cited answer; with tools and top-level documents."""
    tool_list = [{
        "name": f"tool_{t}",
        "description": f"Searches source {t} for reports, figures and notes.",
        "parameters": {"type": "object", "properties": {
            "query": {"type": "string", "description": "What to look for"},
            "limit": {"type": "integer", "description": "Most results to return"}},
            "required": ["query"]},
    } for t in range(tools)]
    turns = []
    for i in range(messages):
        cycle, step = divmod(i, 4)
        if step == 0:
            turns.append({"role": "user", "content": [
                {"type": "text", "text": f"Question {cycle}: how did revenue change in quarter {cycle % 4 + 1}?"}]})
        elif step == 1:
            turns.append({"role": "chatbot",
                          "content": [{"type": "thinking", "thinking": f"I will search the reports for quarter {cycle % 4 + 1}."}],
                          "tool_calls": [{"id": f"call_{cycle}", "name": f"tool_{cycle % tools}",
                                          "parameters": f'{{"query": "revenue quarter {cycle % 4 + 1}", "limit": 3}}'}]})
        elif step == 2:
            turns.append({"role": "tool", "tool_call_id": f"call_{cycle}", "content": [
                {"type": "document", "document": {"id": f"result-{cycle}", "title": f"Quarter {cycle % 4 + 1} report",
                                                   "text": f"Revenue grew by {cycle + 3}% over the previous quarter."}}]})
        else:
            turns.append({"role": "chatbot", "content": [
                {"type": "text", "text": f"Revenue grew by {cycle + 3}% in quarter {cycle % 4 + 1}, mostly from subscriptions."}]})
    return {
        "messages": turns,
        "available_tools": tool_list,
        "documents": [{"id": f"doc-{d}", "title": f"Annual report {2020 + d}", "text": f"Revenue grew by {10 + d}% over the year."}
                      for d in range(documents)],
    }


# Every variable a built-in Jinja template of any format may be handed (the optional ones only
# when the options ask for them).
BUILTIN_VARIABLES = [
    "preamble", "developer_instruction", "platform_instruction_override", "messages", "documents",
    "available_tools", "citation_mode", "safety_mode", "reasoning_options", "skip_preamble", "skip_thinking",
    "grounding", "response_prefix", "json_schema", "json_mode", "add_generation_prompt", "bos_token",
    "regen_tool_call_ids", "convert_first_system_msg", "tools", "reasoning", "response_format",
    "developer_preamble", "enable_citations",
]

BUILTIN_FORMATS = (("vrk3", "vrk3-v1.jinja"), ("vrk4", "vrk4-v1.jinja"), ("vrk5", "vrk5.jinja"))


def builtin_variables(render, config):
    """The variables our render hands its built-in template, read back through a caller template
    that writes them out as JSON (so both peers get exactly what our engine sees)."""
    parts = [f'{{% if {name} is defined %}}"{name}": {{{{ {name}|tojson }}}}, {{% endif %}}'
             for name in BUILTIN_VARIABLES]
    variables = json.loads(render({**config, "template_jinja": "{\n" + "".join(parts) + '"_": null}'}))
    variables.pop("_")
    return variables


def minijinja_prompt_renderer(source):
    import minijinja

    # The built-in templates' `tojson` is json.dumps with its default separators; minijinja's own
    # escapes HTML characters, so it gets the Python one, as Jinja2 does.
    env = minijinja.Environment(trim_blocks=True, lstrip_blocks=True,
                                filters={"tojson": lambda value, **_: json.dumps(value, ensure_ascii=False)})
    env.add_template("prompt", source)
    return lambda variables: env.render_template("prompt", **variables)


def bench_prompt_render(table, message_counts=(2, 20, 200)):
    import python_bench
    import vantel_parlan as vp

    jinja2_label = f"Jinja2 {version('Jinja2')}, sandboxed, compiled once, variables prepared"
    minijinja_label = f"minijinja {version('minijinja')}, added once, variables prepared"
    for name, template_file in BUILTIN_FORMATS:
        render = getattr(vp, f"render_{name}")
        source = python_bench.expand_pieces(python_bench.template_text(python_bench.TEMPLATES / template_file))
        peers = []
        try:
            compiled = python_bench.reference_environment().from_string(source)
            peers.append((jinja2_label, lambda variables: compiled.render(**variables)))
        except Exception as e:  # a missing peer is reported in its rows
            peers.append((jinja2_label.split(",")[0], e))
        try:
            peers.append((minijinja_label, minijinja_prompt_renderer(source)))
        except Exception as e:
            peers.append((minijinja_label.split(",")[0], e))
        for count in message_counts:
            config = {**builtin_conversation(count), "use_jinja": True}
            workload = (f"`render_{name}`, {count} messages, 4 tools, 2 documents "
                        f"(built-in Jinja template {template_file.removesuffix('.jinja')})")
            ours_label = f"`render_{name}` from the Python module, end to end from the dict"
            ours = cpu_per_call(lambda: render(config))
            prompt = render(config)
            variables = builtin_variables(render, config)
            for label, peer in peers:
                if isinstance(peer, Exception):
                    table.missing(workload, ours_label, ours, label, f"{type(peer).__name__}: {peer}")
                    continue
                try:
                    output = peer(variables)
                except Exception as e:
                    table.missing(workload, ours_label, ours, label.split(",")[0], f"{type(e).__name__}: {e}")
                    continue
                seconds = cpu_per_call(lambda: peer(variables))
                check = compare_outputs(prompt, output)
                table.add(workload, ours_label, ours, label, seconds, check)
                if check != "identical":
                    table.failures.append(f"{workload}: our prompt differs from {label}")
    table.notes.append(
        "Prompt rows: each peer renders the same built-in template text (pieces expanded) on the variables our "
        "render hands its template, read back once before timing; our side is timed end to end from the "
        "configuration dict (conversion, validation, variables, render). `tojson` is `json.dumps(ensure_ascii="
        "False)` on both peers.")


def liquid_path_variables(dump_program, name, config):
    """The built-in Liquid template of the format and the variables a Liquid-path render of the
    configuration hands it, from the template_variables_dump program of the bench build."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8", delete=False) as f:
        json.dump(config, f)
    try:
        done = subprocess.run([str(dump_program), name.removeprefix("vrk"), f.name],
                              capture_output=True, text=True, encoding="utf-8", check=True)
    finally:
        os.unlink(f.name)
    dumped = json.loads(done.stdout)
    return dumped["template"], dumped["variables"]


def bench_prompt_render_liquid(table, bench_dir, message_counts=(2, 20, 200)):
    import liquid
    import vantel_parlan as vp

    label = f"python-liquid {version('python-liquid')}, parsed once, variables prepared"
    dump_program = bench_dir / "template_variables_dump"
    for name in ("vrk3", "vrk4"):
        render = getattr(vp, f"render_{name}")
        for count in message_counts:
            config = builtin_conversation(count)
            workload = (f"`render_{name}`, {count} messages, 4 tools, 2 documents "
                        f"(built-in Liquid template {name})")
            ours_label = f"`render_{name}` from the Python module, end to end from the dict"
            ours = cpu_per_call(lambda: render(config))
            if not dump_program.exists():
                table.missing(workload, ours_label, ours, label.split(",")[0],
                              f"{dump_program} not built")
                continue
            source, variables = liquid_path_variables(dump_program, name, config)
            template = liquid.Environment().from_string(source)
            seconds = cpu_per_call(lambda: template.render(**variables))
            check = compare_outputs(render(config), template.render(**variables))
            table.add(workload, ours_label, ours, label, seconds, check)
            if check != "identical":
                table.failures.append(f"{workload}: our prompt differs from {label}")
    table.notes.append(
        "Liquid prompt rows: python-liquid renders the format's built-in Liquid template on the variables our "
        "Liquid-path render hands it (printed by the bench build's template_variables_dump); our side is timed "
        "end to end from the configuration dict.")


# ---- Model chat templates: ChatTemplate against Jinja2 on the same template --------------------

def chat_template_workloads():
    """(label, template text, keyword arguments of a render): the bench's own chat template on
    its data, and a published model template on a conversation with tools, calls and results."""
    data = json.loads((HERE / "jinja_chat_data.json").read_text(encoding="utf-8"))
    bench_source = (HERE / "jinja_chat_template.jinja").read_text(encoding="utf-8")
    model_source = (ROOT / "tests" / "data" / "chat_templates" / "qwen3.jinja").read_text(encoding="utf-8")
    weather = {"type": "function", "function": {
        "name": "get_weather", "description": "Current weather in a city",
        "parameters": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}}
    turns = []
    for i in range(5):
        turns += [
            {"role": "user", "content": f"What is the weather in city {i}?"},
            {"role": "assistant", "content": "", "tool_calls": [
                {"id": f"call_{i}", "type": "function",
                 "function": {"name": "get_weather", "arguments": {"city": f"city {i}"}}}]},
            {"role": "tool", "tool_call_id": f"call_{i}", "content": '{"sky": "clear", "temperature": 21}'},
            {"role": "assistant", "content": f"It is clear and 21 degrees in city {i}."},
        ]
    model_call = {"messages": [{"role": "system", "content": "You are a helpful assistant."}] + turns,
                  "tools": [weather], "add_generation_prompt": True}
    return [
        (f"bench chat template ({len(bench_source.encode()) / 1024:.1f} KB, {len(data['messages'])} messages, "
         f"{len(data['tools'])} tools)", bench_source, data),
        (f"Qwen3 chat template ({len(model_source.encode()) / 1024:.1f} KB, {len(model_call['messages'])} messages, "
         "1 tool, 5 tool calls)", model_source, model_call),
    ]


def bench_chat_template(table):
    import vantel_parlan as vp

    for label, source, call in chat_template_workloads():
        compiled = vp.ChatTemplate(source)
        ours_render = cpu_per_call(lambda: compiled.render(**call))
        ours_parse = cpu_per_call(lambda: vp.ChatTemplate(source))
        render_label = "`ChatTemplate.render` from Python, parsed once, dicts converted on every call"
        parse_label = "`ChatTemplate(template)`"
        peer = f"Jinja2 {version('Jinja2')}, sandboxed as chat templates are rendered"
        try:
            environment = jinja2_chat_environment()
            template = environment.from_string(source)
            arguments = {"tools": None, "documents": None, "add_generation_prompt": False, **call}
            expected = template.render(**arguments)
        except Exception as e:  # a missing peer is reported in its row
            table.missing(f"{label}, render", render_label, ours_render, "Jinja2", f"{type(e).__name__}: {e}")
            continue
        peer_render = cpu_per_call(lambda: template.render(**arguments))
        peer_parse = cpu_per_call(lambda: environment.from_string(source))
        check = compare_outputs(compiled.render(**call), expected)
        table.add(f"{label}, render", render_label, ours_render, f"{peer}, compiled once", peer_render, check)
        table.add(f"{label}, parse", parse_label, ours_parse, f"{peer}, `from_string`", peer_parse, "-")
        if check != "identical":
            table.failures.append(f"{label}: ChatTemplate differs from Jinja2")
        bench_chat_template_minijinja(table, label, source, arguments, expected, render_label, ours_render,
                                      parse_label, ours_parse)
    table.notes.append(
        "Chat-template rows: the Jinja2 side is set up as model chat templates are rendered (immutable sandbox, "
        "trim_blocks, lstrip_blocks, loop controls, `tojson` as `json.dumps` with its keyword arguments, "
        "raise_exception, strftime_now); tools, documents and add_generation_prompt are passed as None, None "
        "and False when the call leaves them out, as ChatTemplate does.")


def bench_chat_template_minijinja(table, label, source, arguments, expected, render_label, ours_render,
                                  parse_label, ours_parse):
    """minijinja beside ChatTemplate on the same template and dicts: render (added once) and parse
    (added again). Its output is compared with Jinja2's, which ours matches."""
    peer = f"minijinja {version('minijinja')}"
    try:
        import minijinja

        def environment():
            env = minijinja.Environment(trim_blocks=True, lstrip_blocks=True,
                                        filters={"tojson": chat_tojson, "wordwrap": chat_wordwrap},
                                        globals={"raise_exception": minijinja_raise_exception})
            env.add_template("chat", source)
            return env

        env = environment()
        output = env.render_template("chat", **arguments)
    except Exception as e:  # a missing or failing peer is reported in its row
        table.missing(f"{label}, render", render_label, ours_render, peer, f"{type(e).__name__}: {e}")
        return
    check = compare_outputs(expected, output)
    if check != "identical":
        table.missing(f"{label}, render", render_label, ours_render, peer, f"its output differs: {check}")
        return
    peer_render = cpu_per_call(lambda: env.render_template("chat", **arguments))
    peer_parse = cpu_per_call(environment)
    table.add(f"{label}, render", render_label, ours_render, f"{peer}, added once", peer_render, check)
    table.add(f"{label}, parse", parse_label, ours_parse, f"{peer}, `add_template` in a new environment",
              peer_parse, "-")


def minijinja_raise_exception(message):
    raise RuntimeError(message)


def jinja2_chat_environment():
    import datetime

    import jinja2
    import jinja2.ext
    import jinja2.sandbox

    env = jinja2.sandbox.ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True,
                                                       extensions=[jinja2.ext.loopcontrols])
    env.filters["tojson"] = chat_tojson

    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = lambda fmt: datetime.datetime.now().strftime(fmt)
    return env


# ---- Filter: streamed generation against re-parsing on every token -----------------------------

SPECIAL_TOKENS = ("<|START_THINKING|>", "<|END_THINKING|>", "<|START_ACTION|>", "<|END_ACTION|>",
                  "<|START_RESPONSE|>", "<|END_RESPONSE|>")
THINKING = ("The user asks about quarterly revenue. I will search the finance reports first, then compare the "
            "figures with <co>last year's summary</co: 0:[0]> before answering.")
ACTION = ('[{"tool_call_id": "0", "tool_name": "search_reports", "parameters": '
          '{"query": "quarterly revenue Q3", "limit": 5, "filters": {"year": 2026, "region": ["EU", "US"]}}}]')
ANSWER_PARAGRAPH = ("Revenue grew by 12% in the third quarter, driven by <co>strong subscription sales</co: 1:[0,1]> "
                    "and a recovery in hardware. Operating costs stayed flat, so the margin improved to "
                    "<co>24 percent</co: 1:[2]>. The outlook for the fourth quarter remains cautious. ")
PADDING = " Figures are in euros."


def tokens_of(text):
    """Cuts a generation as a tokenizer would hand it out: special tokens whole, other text in
    pieces of about four bytes that never split a character."""
    data, tokens, at = text.encode(), [], 0
    specials = [s.encode() for s in SPECIAL_TOKENS]
    while at < len(data):
        special = next((s for s in specials if data.startswith(s, at)), None)
        if special:
            tokens.append(special.decode())
            at += len(special)
            continue
        end = min(at + 4, len(data))
        while end < len(data) and (data[end] & 0xC0) == 0x80:
            end += 1
        marker = data.find(b"<|", at + 1, end)
        end = marker if marker > 0 else end
        tokens.append(data[at:end].decode())
        at = end
    return tokens


def generation_tokens(count):
    """A Vornak 4 generation of exactly `count` tokens: reasoning with a citation, one JSON tool
    call, then an answer of cited paragraphs as long as the count asks."""
    head = tokens_of(f"<|START_THINKING|>{THINKING}<|END_THINKING|><|START_ACTION|>{ACTION}<|END_ACTION|>"
                     "<|START_RESPONSE|>")
    paragraph, padding = tokens_of(ANSWER_PARAGRAPH), tokens_of(PADDING)
    body = []
    while len(head) + len(body) + len(paragraph) + len(padding) + 1 <= count:
        body += paragraph
    gap = max(0, count - len(head) - len(body) - 1)
    body += (padding * (gap // len(padding) + 1))[:gap]
    return head + body + ["<|END_RESPONSE|>"]


def collect(write, flush, tokens):
    content, reasoning, citations, tool_calls = [], [], [], []

    def take(result):
        if result.content:
            content.append(result.content)
        if result.reasoning:
            reasoning.append(result.reasoning)
        if result.citations:
            citations.extend(result.citations)
        if result.tool_calls:
            tool_calls.extend(result.tool_calls)

    for token in tokens:
        take(write(token))
    take(flush())
    return "".join(content), "".join(reasoning), citations, tool_calls


def stream_ours(tokens):
    import vantel_parlan as vp

    stream = vp.PyFilter.vrk4()
    return collect(stream.write_decoded, stream.flush_partials, tokens)


def stream_naive(tokens):
    parser = NaiveVrk4Parser()
    return collect(parser.write, parser.flush, tokens)


def merged_tool_calls(calls):
    """Tool calls from streamed deltas: the id and name once, the arguments as concatenated text."""
    merged = {}
    for call in calls:
        entry = merged.setdefault(getattr(call, "index", 0), {"id": "", "name": "", "arguments": ""})
        entry["id"] += call.id
        entry["name"] += call.name
        entry["arguments"] += call.arguments
    return [(c["id"], c["name"], json.loads(c["arguments"])) for _, c in sorted(merged.items())]


def same_results(ours, naive):
    problems = []
    for label, a, b in (("answer", ours[0], naive[0]), ("reasoning", ours[1], naive[1])):
        if a != b:
            problems.append(f"{label} {compare_outputs(a, b)}")
    ours_citations = [(c.start_index, c.end_index, c.text, [(s.tool_call_index, list(s.tool_result_indices))
                                                            for s in c.sources], c.is_thinking) for c in ours[2]]
    naive_citations = [(c.start_index, c.end_index, c.text, c.sources, c.is_thinking) for c in naive[2]]
    if ours_citations != naive_citations:
        problems.append("citations differ")
    if merged_tool_calls(ours[3]) != [(c.id, c.name, json.loads(c.arguments)) for c in naive[3]]:
        problems.append("tool calls differ")
    if problems:
        return "; ".join(problems)
    return f"same answer, reasoning, {len(ours[2])} citations and tool call"


def bench_filter(table, token_counts):
    for count in token_counts:
        tokens = generation_tokens(count)
        ours_result, naive_result = stream_ours(tokens), stream_naive(tokens)
        check = same_results(ours_result, naive_result)
        if not check.startswith("same"):
            table.failures.append(f"Filter, {len(tokens)} tokens: {check}")
        # Short streams are run many times over so that a timed run is long enough to trust. The
        # naive side grows with the square of the length: one run of the longest stream takes a
        # minute, so the repeat count falls as the stream grows.
        ours = cpu_per_call(lambda: stream_ours(tokens))
        naive_repeat = 5 if count <= 1000 else 3 if count <= 10000 else 1
        naive = cpu_per_call(lambda: stream_naive(tokens), naive_repeat)
        table.add(f"Filter, Vornak 4 generation streamed as {len(tokens):,} tokens "
                  f"({sum(len(t.encode()) for t in tokens) / 1024:.0f} KB)",
                  "`PyFilter.write_decoded`, whole stream", ours,
                  f"Python re-parse of the whole text on every token, whole stream{'' if naive_repeat > 1 else ' (one run)'}",
                  naive, check, len(tokens))
    table.notes.append(
        "Filter peer: bench/naive_parser.py appends each token to the text so far, finds the sections with "
        "`str.find`, strips and collects citation tags with regular expressions over the whole section, sends "
        "the difference from what it sent before, and tries `json.loads` on the tool-call section until it "
        "parses (it sends the call whole, where ours streams its arguments). Both sides include the Python "
        "loop over the tokens.")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "bench"),
                        help="a build with -DVANTEL_PARLAN_BUILD_BENCH=ON (jinja_bench, liquid_bench and template_variables_dump built)")
    parser.add_argument("--max-tokens", type=int, default=100_000,
                        help="longest filter stream (1,000, 10,000 and 100,000 tokens up to this)")
    parser.add_argument("--only", choices=("jinja", "liquid", "render", "chat", "filter"), action="append",
                        help="run only these workloads (repeatable)")
    args = parser.parse_args()
    bench_dir = pathlib.Path(args.build_dir) / "bench"
    chosen = set(args.only or ("jinja", "liquid", "render", "chat", "filter"))

    print(machine_line(), flush=True)
    table = Table()
    started = time.monotonic()
    steps = (("jinja", lambda: bench_jinja(table, bench_dir)),
             ("liquid", lambda: bench_liquid(table, bench_dir)),
             ("render", lambda: (bench_prompt_render(table), bench_prompt_render_liquid(table, bench_dir))),
             ("chat", lambda: bench_chat_template(table)),
             ("filter", lambda: bench_filter(table, [n for n in (1_000, 10_000, 100_000) if n <= args.max_tokens])))
    for name, step in steps:
        if name in chosen:
            print(f"measuring {name} ...", file=sys.stderr, flush=True)
            step()
    print()
    print(table.markdown())
    print()
    for note in table.notes:
        print(f"- {note}")
    print(f"\n(measured in {time.monotonic() - started:.0f} s)", file=sys.stderr)
    for failure in table.failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if table.failures else 0


if __name__ == "__main__":
    sys.exit(main())
