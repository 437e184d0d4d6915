"""ChatTemplate and render_chat_template against Jinja2 set up as model chat templates are
rendered: published model templates over a table of conversations, a few constructs of that
environment, errors, arguments, and one parsed template shared by threads."""

import concurrent.futures
import datetime
import json
import pathlib

import jinja2
import jinja2.ext
import jinja2.nodes
import jinja2.sandbox
import pytest

import vantel_parlan as vp

TEMPLATES = pathlib.Path(__file__).resolve().parents[1] / "data" / "chat_templates"


# ---- the reference: Jinja2 configured as chat-template renderers configure it ----------------


class GenerationBlock(jinja2.ext.Extension):
    """`{% generation %}...{% endgeneration %}` marks the assistant's text and renders its body."""

    tags = {"generation"}

    def parse(self, parser):
        lineno = next(parser.stream).lineno
        body = parser.parse_statements(("name:endgeneration",), drop_needle=True)
        return jinja2.nodes.CallBlock(self.call_method("_render"), [], [], body).set_lineno(lineno)

    def _render(self, caller):
        return caller()


def reference_environment():
    env = jinja2.sandbox.ImmutableSandboxedEnvironment(
        trim_blocks=True, lstrip_blocks=True, extensions=[GenerationBlock, jinja2.ext.loopcontrols]
    )

    def tojson(value, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
        return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)

    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    def strftime_now(fmt):
        return datetime.datetime.now().strftime(fmt)

    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = strftime_now
    return env


REFERENCE = reference_environment()


def reference_render(template, messages, tools=None, documents=None, add_generation_prompt=False, **variables):
    """The prompt, or the exception the reference raised."""
    try:
        compiled = REFERENCE.from_string(template)
        return compiled.render(
            messages=messages, tools=tools, documents=documents, add_generation_prompt=add_generation_prompt, **variables
        )
    except Exception as error:  # the reference's failure is the expected outcome
        return error


def assert_same_outcome(template, call):
    expected = reference_render(template, **call)
    if isinstance(expected, Exception):
        with pytest.raises(ValueError, match="^Render error: ") as raised:
            vp.render_chat_template(template, **call)
        if type(expected) is jinja2.exceptions.TemplateError:
            assert str(raised.value).startswith("Render error: Template parsing error: " + str(expected))
        return
    assert vp.render_chat_template(template, **call) == expected
    assert vp.ChatTemplate(template).render(**call) == expected


# ---- conversations -----------------------------------------------------------------------------

WEATHER_TOOL = {
    "type": "function",
    "function": {
        "name": "get_weather",
        "description": "Current weather in a city",
        "parameters": {
            "type": "object",
            "properties": {
                "city": {"type": "string", "description": "City name, e.g. \"Lyon\""},
                "unit": {"type": "string", "enum": ["celsius", "fahrenheit"]},
            },
            "required": ["city"],
        },
    },
}
TIME_TOOL = {
    "type": "function",
    "function": {"name": "get_time", "description": "Local time <24h>", "parameters": {"type": "object", "properties": {}}},
}


def call(call_id, name, arguments):
    return {"id": call_id, "type": "function", "function": {"name": name, "arguments": arguments}}


def conversation_with_calls(arguments_as_text):
    def args(value):
        return json.dumps(value) if arguments_as_text else value

    return [
        {"role": "system", "content": "You help with the weather."},
        {"role": "user", "content": "Weather in Lyon & Nice?"},
        {
            "role": "assistant",
            "content": "",
            "tool_calls": [call("call00001", "get_weather", args({"city": "Lyon", "unit": "celsius"}))],
        },
        {"role": "tool", "tool_call_id": "call00001", "content": '{"rain": true, "temperature": 11.5}'},
        {"role": "assistant", "content": "It rains in Lyon (11.5 °C)."},
    ]


PARALLEL = [
    {"role": "user", "content": "Time and weather in Zürich?"},
    {
        "role": "assistant",
        "content": None,
        "tool_calls": [
            call("call00002", "get_time", "{}"),
            call("call00003", "get_weather", '{"city": "Zürich"}'),
        ],
    },
    {"role": "tool", "tool_call_id": "call00002", "content": "09:15"},
    {"role": "tool", "tool_call_id": "call00003", "content": '{"sky": "clear <5%> clouds"}'},
]

CONVERSATIONS = {
    "one_user_message": {"messages": [{"role": "user", "content": "Hi"}], "add_generation_prompt": True},
    "multi_turn_with_system": {
        "messages": [
            {"role": "system", "content": "Answer briefly."},
            {"role": "user", "content": "What is 2+2?"},
            {"role": "assistant", "content": "4"},
            {"role": "user", "content": "And <b>3+3</b> & \"quotes\"?"},
        ],
        "add_generation_prompt": True,
    },
    "no_generation_prompt": {
        "messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello! 👋"}],
    },
    "tool_call_arguments_object": {
        "messages": conversation_with_calls(False),
        "tools": [WEATHER_TOOL, TIME_TOOL],
        "add_generation_prompt": False,
    },
    "tool_call_arguments_json_text": {
        "messages": conversation_with_calls(True),
        "tools": [WEATHER_TOOL],
        "add_generation_prompt": False,
    },
    "parallel_calls_and_results": {"messages": PARALLEL, "tools": [TIME_TOOL, WEATHER_TOOL], "add_generation_prompt": True},
    "reasoning": {
        "messages": [
            {"role": "user", "content": "Is 91 prime?"},
            {"role": "assistant", "content": "No: 91 = 7 × 13.", "reasoning_content": "Try 7: 7 × 13 = 91."},
            {"role": "user", "content": "And 97?"},
            {"role": "assistant", "content": "<think>\nCheck primes up to 9.\n</think>\n\nYes, 97 is prime."},
        ],
    },
    "content_as_parts": {
        "messages": [
            {"role": "system", "content": [{"type": "text", "text": "Describe images."}]},
            {"role": "user", "content": [{"type": "image"}, {"type": "text", "text": "What is this?"}]},
        ],
        "add_generation_prompt": True,
    },
    "documents": {
        "messages": [{"role": "user", "content": "What grew last quarter?"}],
        "documents": [
            {"doc_id": 1, "title": "Q3", "text": "Revenue grew by 12%."},
            {"doc_id": "q4", "title": "Q4", "text": "Costs <fell> & margins rose."},
        ],
        "add_generation_prompt": True,
    },
}
EXTRA_VARIABLES = {"bos_token": "<s>", "eos_token": "</s>"}

def fixture_cases():
    for path in sorted(TEMPLATES.glob("*.jinja")):
        for name in CONVERSATIONS:
            yield pytest.param(path.name, name, id=f"{path.stem}-{name}")


@pytest.mark.parametrize("template_name, conversation", list(fixture_cases()))
def test_model_templates_render_as_the_reference_renders_them(template_name, conversation):
    template = (TEMPLATES / template_name).read_text(encoding="utf-8")
    assert_same_outcome(template, {**CONVERSATIONS[conversation], **EXTRA_VARIABLES})


def test_fixture_table_covers_successful_renders():
    """The table is only worth something if most renders succeed in the reference."""
    ok = 0
    total = 0
    for path in sorted(TEMPLATES.glob("*.jinja")):
        template = path.read_text(encoding="utf-8")
        for conversation in CONVERSATIONS.values():
            total += 1
            ok += not isinstance(reference_render(template, **conversation, **EXTRA_VARIABLES), Exception)
    assert total >= 40 and ok >= total * 2 // 3, (ok, total)


# ---- constructs of the chat-template environment -------------------------------------------

HI = [{"role": "user", "content": "Hi"}]

CONSTRUCTS = [
    # What the template sees of arguments left out: tools and documents None, not undefined.
    ("left_out_arguments", "{{ tools is defined }} {{ tools is none }} {{ documents is none }} "
     "{{ add_generation_prompt }} {{ eos_token is defined }}", {}),
    ("extra_keywords", "{{ bos_token }}{{ enable_thinking }}{{ custom.n }}",
     {"bos_token": "<s>", "enable_thinking": False, "custom": {"n": 2.5}}),
    ("generation_block", "{% for m in messages %}{% generation %}[{{ m.content }}]{% endgeneration %}{% endfor %}", {}),
    ("loop_controls", "{% for i in range(6) %}{% if i == 4 %}{% break %}{% endif %}"
     "{% if i is odd %}{% continue %}{% endif %}{{ i }}{% endfor %}", {}),
    ("tojson_keywords", "{{ tools|tojson(indent=2, sort_keys=True) }}|{{ tools|tojson(separators=(',', ':')) }}"
     "|{{ 'é€😀'|tojson(ensure_ascii=True) }}", {"tools": [{"b": 1, "a": [None, True, 1.5]}]}),
    ("blocks_and_final_line_feed", "{% if true %}\n  a\n  {% for m in messages %}\n    {{ m.role }}\n  {% endfor %}\n"
     "{% endif %}\n", {}),
    ("strftime_now_year", "{{ strftime_now('%Y') }}", {}),
    ("no_autoescape", "{{ '<a href=\"x\">&amp;</a>' }}{{ messages[0].content|e }}", {}),
    ("tojson_joined_with_plus", "{{ '[TOOL_CALLS]' + messages|tojson + '<eos>' }}", {}),
    ("in_over_undefined", "{{ 'citations' in controls }}", {}),
    ("select_family_on_none", "{{ tools|selectattr('type', 'equalto', 'function')|list }}"
     "{{ documents|map(attribute='title')|list }}{{ tools|reject|list }}", {}),
    ("call_unpacking", "{% macro f(a, b=2) %}{{ a }}-{{ b }}{% endmacro %}"
     "{{ f(*['x', 'y']) }} {{ f(**{'a': 1, 'b': 3}) }} {{ f(*[0], **{'b': 'k'}) }}", {}),
    ("sort_with_none", "{{ [none, none]|sort }}{{ [{'n': none}, {'n': none}]|sort(attribute='n')|length }}", {}),
]


def construct_cases():
    for name, template, variables in CONSTRUCTS:
        yield pytest.param(template, variables, id=name)


@pytest.mark.parametrize("template, variables", list(construct_cases()))
def test_constructs_of_the_chat_template_environment(template, variables):
    assert_same_outcome(template, {"messages": HI, **variables})


def test_raise_exception_message_comes_through():
    template = "{% for m in messages %}\n{% if m.role == 'system' %}\n{{ raise_exception('System role not supported') }}\n{% endif %}{% endfor %}"
    messages = [{"role": "system", "content": "x"}]
    with pytest.raises(ValueError) as raised:
        vp.ChatTemplate(template).render(messages)
    assert str(raised.value) == "Render error: Template parsing error: System role not supported (line 3)"
    with pytest.raises(ValueError, match="System role not supported"):
        vp.render_chat_template(template, messages)


def test_failures_keep_the_error_kinds():
    with pytest.raises(ValueError, match=r"^Render error: Template parsing error: .*line 1"):
        vp.ChatTemplate("{% for m in messages %}")
    with pytest.raises(ValueError, match=r"^Render error: Template parsing error: "):
        vp.render_chat_template("{{ messages|no_such_filter }}", HI)
    with pytest.raises(ValueError, match=r"^Render error: Template validation error: tools\[1\] must be an object"):
        vp.render_chat_template("x", HI, tools=[{}, "f"])
    with pytest.raises(ValueError, match=r"^Render error: Template validation error: documents\[0\] must be an object"):
        vp.render_chat_template("x", HI, documents=["text"])


class Unconvertible:
    pass


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vp.render_chat_template(1, HI), TypeError, "argument 'template' must be str"),
        (lambda: vp.ChatTemplate(b"x"), TypeError, "argument 'template' must be str"),
        (lambda: vp.render_chat_template("x", {"role": "user"}), TypeError, "argument 'messages' must be list"),
        (lambda: vp.ChatTemplate("x").render(HI, tools={}), TypeError, "argument 'tools' must be list or None"),
        (lambda: vp.ChatTemplate("x").render(HI, documents="d"), TypeError, "argument 'documents' must be list"),
        (lambda: vp.ChatTemplate("x").render(HI, add_generation_prompt=1), TypeError, "must be bool"),
        (lambda: vp.render_chat_template("x"), TypeError, "missing required argument 'messages'"),
        (lambda: vp.render_chat_template("x", HI, messages=HI), TypeError, "multiple values for argument 'messages'"),
        (lambda: vp.render_chat_template("x", HI, None, None, False, 5), TypeError, "at most 5 arguments"),
        (lambda: vp.render_chat_template("x", [Unconvertible()]), ValueError, "^Invalid messages: "),
        (lambda: vp.ChatTemplate("x").render(HI, custom=Unconvertible()), ValueError, "^Invalid custom: "),
    ],
)
def test_wrong_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_arguments_by_position_and_keyword_agree():
    template = "{{ messages|length }}{{ tools|length }}{{ documents }}{{ add_generation_prompt }}{{ x }}"
    tools = [WEATHER_TOOL]
    by_position = vp.render_chat_template(template, HI, tools, None, True, x=1)
    by_keyword = vp.render_chat_template(
        template=template, messages=HI, tools=tools, documents=None, add_generation_prompt=True, x=1
    )
    assert by_position == by_keyword == vp.ChatTemplate(template).render(HI, tools, None, True, x=1) == "11NoneTrue1"


def test_one_parsed_template_serves_many_threads():
    template = (TEMPLATES / "mistral_small_3_2.jinja").read_text(encoding="utf-8")
    chat_template = vp.ChatTemplate(template)
    calls = [{**c, **EXTRA_VARIABLES} for c in CONVERSATIONS.values()] * 8
    expected = [reference_render(template, **c) for c in calls]
    assert not any(isinstance(e, Exception) for e in expected)
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        rendered = list(pool.map(lambda c: chat_template.render(**c), calls))
    assert rendered == expected
