"""render_vrk3, render_vrk4 and render_vrk5: the configuration dict, its conversion, and the
exception and message prefix of each kind of failure."""

import collections
import json

import pytest

import vantel_parlan as vp
from test_conversion import Point, ReadOnlyMapping, nested, recursive_dict

HELLO = {"messages": [{"role": "user", "content": [{"type": "text", "text": "Hello there"}]}]}
RENDERERS = [vp.render_vrk3, vp.render_vrk4, vp.render_vrk5]


@pytest.mark.parametrize("render", RENDERERS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("use_jinja", [False, True])
def test_one_user_message_renders_a_prompt(render, use_jinja):
    prompt = render({**HELLO, "use_jinja": use_jinja})
    assert prompt.startswith("<BOS_TOKEN>")
    assert "Hello there" in prompt
    assert render(config={**HELLO, "use_jinja": use_jinja}) == prompt


@pytest.mark.parametrize("render", RENDERERS, ids=lambda f: f.__name__)
def test_every_key_may_be_omitted_and_dict_subclasses_are_accepted(render):
    assert render({}) == render(collections.OrderedDict())
    assert render(collections.OrderedDict(HELLO)) == render(HELLO)


def variables_of(render, value):
    """`value` as the template sees it, written back by the prompt's own tojson."""
    prompt = render(
        {"use_jinja": True, "template_jinja": "{{ data|tojson }}", "additional_template_fields": {"data": value}}
    )
    return json.loads(prompt)


@pytest.mark.parametrize(
    "value, expected",
    [
        ({"b": 1, "a": [True, None, 1.5]}, {"b": 1, "a": [True, None, 1.5]}),
        ((1, "two", (3,)), [1, "two", [3]]),
        (frozenset({"only"}), ["only"]),
        (collections.OrderedDict([("z", 1), ("y", 2)]), {"z": 1, "y": 2}),
        (ReadOnlyMapping({"k": "v"}), {"k": "v"}),
        (2**63 - 1, 2**63 - 1),
        (-(2**63), -(2**63)),
        ("caf\u00e9 \U0001f389", "caf\u00e9 \U0001f389"),
    ],
    ids=repr,
)
def test_conversion_reaches_the_template_unchanged(value, expected):
    result = variables_of(vp.render_vrk4, value)
    assert result == expected
    if isinstance(expected, dict):
        assert list(result) == list(expected)


@pytest.mark.parametrize("config", [[], None, "messages", ReadOnlyMapping(HELLO), [("messages", [])]], ids=repr)
@pytest.mark.parametrize("render", RENDERERS, ids=lambda f: f.__name__)
def test_config_that_is_not_a_dict_is_a_type_error(render, config):
    with pytest.raises(TypeError, match="config"):
        render(config)


@pytest.mark.parametrize(
    "call",
    [lambda: vp.render_vrk4(), lambda: vp.render_vrk4({}, {}), lambda: vp.render_vrk4(options={})],
    ids=["missing", "extra", "unknown_keyword"],
)
def test_argument_count_and_names(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "render, config, start",
    [
        (vp.render_vrk3, {"messages": "x"}, "Invalid config: messages: "),
        (vp.render_vrk4, {"messages": [{"role": "nobody"}]}, "Invalid config: messages[0].role: "),
        (vp.render_vrk4, {"unknown_key": 1}, "Invalid config: unknown_key: unknown field `unknown_key`"),
        (vp.render_vrk3, {"grounding": "enabled"}, "Invalid config: grounding: unknown field"),
        (vp.render_vrk4, {"json_mode": "yes"}, "Invalid config: json_mode: "),
        (vp.render_vrk4, {"messages": [], "extra": Point()}, "Invalid config: unsupported type: Point"),
        (vp.render_vrk4, {"json_mode": 2**64}, "Invalid config: JSON number out of range"),
        (vp.render_vrk4, {"json_mode": -(2**63) - 1}, "Invalid config: JSON number out of range"),
        (vp.render_vrk4, {"additional_template_fields": {"x": recursive_dict()}}, "Invalid config: value nested"),
        (vp.render_vrk4, {"additional_template_fields": {"x": nested(100_000)}}, "Invalid config: value nested"),
        (vp.render_vrk4, {"additional_template_fields": {"x": nested(300)}}, "Invalid config: "),
        (vp.render_vrk4, {"additional_template_fields": {1: "x"}}, "Invalid config: dict key must be str"),
        (
            vp.render_vrk5,
            {"template": "{{ x }}", "use_jinja": False},
            "Render error: Template validation error: VRK5 does not support liquid templates; "
            "use template_jinja or template_id instead",
        ),
        (
            vp.render_vrk4,
            {**HELLO, "use_jinja": True, "template_id": "nope"},
            "Render error: Template validation error: unknown template id: nope",
        ),
        (
            vp.render_vrk3,
            {**HELLO, "use_jinja": True, "template_id": "vrk4-v1"},
            "Render error: Template validation error: unknown template id: vrk4-v1",
        ),
        (vp.render_vrk4, {"use_jinja": True, "template_jinja": "{% if %}"}, "Render error: "),
        (vp.render_vrk3, {"template": "{% if %}"}, "Render error: "),
    ],
)
def test_failures_raise_value_error_with_their_prefix(render, config, start):
    with pytest.raises(ValueError) as info:
        render(config)
    assert str(info.value).startswith(start)


def test_a_caller_jinja_template_for_format_five_renders():
    assert vp.render_vrk5({"template": "{{ x }}", "template_jinja": "jinja {{ 1 + 1 }}"}) == "jinja 2"


def test_rendered_citations_resolve_through_the_filter():
    """What the renderer numbers, the filter resolves to the same document ids."""
    config = {
        **HELLO,
        "documents": [{"id": "doc-a", "text": "A"}, {"id": "doc-b", "text": "B"}],
    }
    vp.render_vrk4(config)
    options = vp.PyFilterOptions().vrk4().with_message_history(config["messages"], config["documents"])
    result = vp.PyFilter(options).process_full_text("<|START_RESPONSE|><co>B says so</co: 0:[1]>")
    assert result.citations[0].sources[0].document_ids == ["doc-b"]
