#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<harness>/ from the test fixtures.

Each seed is laid out as its harness reads fuzzer data (see the harness sources): filter seeds
start with three configuration bytes and cut their text into tokens at NUL bytes; template seeds
start with a flags byte, then the template, a NUL, an optional partial and a NUL, then JSON
variables; render-configuration seeds start with the format byte. Run it from anywhere; it
replaces the corpora it writes.
"""
import hashlib
import json
import pathlib
import shutil

FUZZ = pathlib.Path(__file__).resolve().parent
ROOT = FUZZ.parent
TESTS = ROOT / "tests"
GOLDEN_LIQUID = TESTS / "data" / "golden_liquid" / "golden_liquid.json"
MAX_SEED = 4096


def every_nth(items, count):
    if len(items) <= count:
        return list(items)
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


def write(harness, seeds):
    folder = FUZZ / "corpus" / harness
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for seed in seeds:
        if len(seed) > MAX_SEED:
            continue
        (folder / hashlib.sha1(seed).hexdigest()[:16]).write_bytes(seed)


# Presets by the filter harness's first byte: 0 none, 1 vrk3, 2 vrk4, 3 vrk5, 4 rag,
# 5 multi-hop, 6 search queries, 7 vrk4 starting in the answer, 8 vrk5 without tools.
MODEL_OUTPUTS = [
    (2, "<|START_THINKING|>I will cite <co>the docs</co: 0:[0]>.<|END_THINKING|><|START_TEXT|>Hello "
        "<co>world</co: 0:[1,2],1:[0]> and <co>moon \u00e9</co: 1:[0]>.<|END_TEXT|>"),
    (2, "<|START_TEXT|><co>abc< b>def</co: 0:[1]> tail"),
    (2, "<|START_TEXT|>a < b <c <co>x<y</co: 0:[1]> if a<b and c<d <"),
    (2, "<|START_TEXT|>h\u00e9llo w\u00f6rld <co>\u65e5\u672c\u8a9e</co: 0:[0]> \U0001F389 end"),
    (2, "<|START_THINKING|>\n  plan \n<|END_THINKING|>\n<|START_RESPONSE|> answer  \u3000 text \n<|END_RESPONSE|>\n"),
    (2, "<|END_THINKING|>a<|END_TEXT|>ignored <co> text<|START_TEXT|>b"),
    (2, "<|START_THINKING|>I will search.<|END_THINKING|><|START_ACTION|>[\n    {\"tool_call_id\": \"0\", "
        "\"tool_name\": \"search\", \"parameters\": {\"query\": \"rain\", \"n\": [1, {\"a\": null}]}}\n]<|END_ACTION|>"),
    (2, "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": {\"x\": 1}}]<|END_ACTION|>"
        "<|START_ACTION|>[{\"tool_call_id\": \"1\", \"tool_name\": \"b\", \"parameters\": {\"y\": \"\\u00e9\\n\"}}]<|END_ACTION|>"),
    (1, "Answer <co>text</co: 0:[0]><|START_THINKING|>think<|END_THINKING|>more"),
    (1, "<|START_ACTION|>[{\"tool_name\": \"search\", \"parameters\": {\"q\": \"x\"}}]<|END_ACTION|>"),
    (7, "The answer <co: 1,2>is here</co: 1,2>. And <co: 0>more</co: 0>"),
    (4, "Question. Grounded answer: The Answer: is <co: 1>42</co: 1>. "),
    (5, "Plan: first step\nReflection: hmm\nRelevant Documents: 0,1\nCited Documents: 1\n"
        "Grounded answer: done <co: 1>x</co: 1>"),
    (5, "Plan: search\nAction: ```json\n[{\"tool_name\": \"internet_search\", \"parameters\": {\"query\": \"a\"}}]\n```"),
    (6, "Search: first query|||second one\nthird"),
    (0, "  lead and trail \t "),
    (3, "<|START_THINKING|>plan<|END_THINKING|><cofl:tool_calls>\n<cofl:tool_call id=\"c0\" name=\"search\">\n"
        "<cofl:value name=\"query\" type=\"raw\">a < b & \"c\"</cofl:value>\n"
        "<cofl:value name=\"opts\" type=\"dict\"><cofl:value name=\"n\" type=\"json\">3</cofl:value>"
        "<cofl:value name=\"tags\" type=\"list\"><cofl:value type=\"raw\">x</cofl:value></cofl:value></cofl:value>\n"
        "</cofl:tool_call>\n<cofl:tool_call id=\"c1\" name=\"noop\"></cofl:tool_call>\n</cofl:tool_calls>"),
    (3, "<cofl:tool_calls><cofl:tool_call id=\"c0\" name=\"calc\"><cofl:tool_param name=\"expr\" string=\"true\">"
        "1 &lt; 2 &amp;&amp; x</cofl:tool_param><cofl:tool_param name=\"n\" string=\"false\">[1, 2]"
        "</cofl:tool_param></cofl:tool_call></cofl:tool_calls>"),
    (3, "<|START_TEXT|>Done <co>cited</co: 0:[0]>.<|END_TEXT|>"),
    (8, "<|START_RESPONSE|>No tools \xf0\x9f\x8e here.<|END_RESPONSE|>"),
]


def cut_after_tokens(text):
    """Cuts after every '|>' and '>' so the seeds start with several writes."""
    return text.replace("|>", "|>\0").replace("</co: 0:[0]>", "</co: 0:[0]>\0")


def filter_seeds():
    seeds = []
    for preset, text in MODEL_OUTPUTS:
        body = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text
        seeds.append(bytes([preset, 0x00, 0x00]) + body)
        seeds.append(bytes([preset, 0x18, 0x00]) + cut_after_tokens(text).encode())
        seeds.append(bytes([preset, 0x83, 0x06]) + body[: len(body) // 2] + b"\0" + body[len(body) // 2:])
    return seeds


def vision_seeds():
    texts = [
        "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi",
        "[visual_element]\ntype: a\n[/visual_element]\n\n[visual_element]\ntype: b\n[/visual_element]\n",
        "[visual_element]\ntype: outer\n[visual_element]\n[/visual_element]\nafter",
        "[visual_element]\nhtml: <table>\n  <tr><td>1</td></tr>\n</table>\n[/visual_element]\n",
        "[visual_element]\nhtml: h\ntitle: t\ndescription: d\nbbox: 1,2,3,4\ntype: x\n[/visual_element]\n",
        "[visual_element]\nbbox: -2147483648, 2147483647, 0, 0\n[/visual_element]",
        "[visual_element]\nbbox: 1,2,3,2147483648\n[/visual_element]",
        "before\r\n[visual_element]\r\ntype: chart\r\ndescription: two\r\n  lines\r\n[/visual_element]\r\nafter",
        "[visual_element]\ntype: t\n",
    ]
    return [t.encode() for t in texts]


def template_seed(flags, template, variables, partial=""):
    return bytes([flags]) + template.encode() + b"\0" + partial.encode() + b"\0" + json.dumps(variables).encode()


def jinja_seeds():
    cases = json.loads((TESTS / "jinja_reference" / "cases.json").read_text())["cases"]
    seeds = [template_seed(0x80, c["template"], c.get("vars", {})) for c in every_nth(cases, 150)]
    for path in sorted((TESTS / "jinja_reference").glob("*.jinja")):
        seeds.append(bytes([0x03]) + path.read_bytes())
    return seeds


def liquid_seeds():
    seeds = []
    cases = json.loads(GOLDEN_LIQUID.read_text())["tests"]
    for c in every_nth(cases, 200):
        partials = c.get("templates", {})
        partial = next(iter(partials.values()), "")
        seeds.append(template_seed(0x80, c["template"], c.get("data", {}), partial))
    seeds.append(template_seed(0x80, "{% render 'p', x: 1 %}{% include 'self' %}", {}, "{{ x }}"))
    for path in sorted((TESTS / "jinja_reference").glob("*.liquid")):
        seeds.append(bytes([0x00]) + path.read_bytes())
    return seeds


def render_config_seeds():
    cases = json.loads((TESTS / "golden" / "cases.json").read_text())
    seeds = []
    for config in cases["vrk3"].values():
        seeds.append(b"\x00" + json.dumps(config).encode())
    for config in cases["vrk4"].values():
        seeds.append(b"\x01" + json.dumps(config).encode())
        seeds.append(b"\x02" + json.dumps(config).encode())
    return seeds


def main():
    filters = filter_seeds()
    write("filter", filters)
    write("process_full_text", [s.replace(b"\0", b"") for s in filters])
    write("c_interface", [bytes([s[0], s[1]]) + s[3:] for s in filters] + [b"\x00\x00" + v for v in vision_seeds()])
    write("vision", vision_seeds())
    write("jinja", jinja_seeds())
    write("liquid", liquid_seeds())
    write("render_config", render_config_seeds())


if __name__ == "__main__":
    main()
