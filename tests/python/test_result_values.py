"""What a Python user sees of results, errors and the filter's state: readable reprs, JSON-ready
dicts, equality by value, exception classes by kind, the version and the `finished` flag."""

import json
import pathlib
import re

import pytest

import vantel_parlan as vp

GENERATION = (
    '<|START_RESPONSE|>Hi <co>x</co: 0:[1]><|END_RESPONSE|><|START_ACTION|>[{"tool_call_id": "0", '
    '"tool_name": "t", "parameters": {"q": 1}}]<|END_ACTION|>'
)


def whole(text=GENERATION):
    return vp.PyFilter(vp.PyFilterOptions().vrk4().stream_processed_params()).process_full_text(text)


def test_repr_shows_every_field_nested():
    result = whole()
    assert repr(result) == (
        "FilterAggregatedResult(content='Hi x', reasoning=None, tool_calls=[AccumulatedToolCall(index=0, "
        "id='0', name='t', arguments='', processed_params=[FilterToolParameter(name='q', "
        "value_delta='1')])], citations=[FilterCitation(start_index=3, end_index=4, text='x', "
        "sources=[Source(tool_call_index=0, tool_result_indices=[1], document_ids=[])], is_thinking=False)], "
        "search_queries=[])"
    )
    query = vp.PyFilter(vp.PyFilterOptions().search_query()).process_full_text("Search: a|||b")
    assert [repr(q) for q in query.search_queries] == [
        "SearchQueryDelta(index=0, text='a')",
        "SearchQueryDelta(index=1, text='b')",
    ]


def test_to_dict_is_plain_json_with_the_attribute_values():
    result = whole()
    data = result.to_dict()
    assert json.loads(json.dumps(data)) == data
    assert data == {
        "content": "Hi x",
        "reasoning": None,
        "tool_calls": [
            {"index": 0, "id": "0", "name": "t", "arguments": "",
             "processed_params": [{"name": "q", "value_delta": "1"}]}
        ],
        "citations": [
            {"start_index": 3, "end_index": 4, "text": "x", "is_thinking": False,
             "sources": [{"tool_call_index": 0, "tool_result_indices": [1], "document_ids": []}]}
        ],
        "search_queries": [],
    }
    call = result.tool_calls[0]
    assert call.to_dict() == data["tool_calls"][0]
    assert call.processed_params[0].to_dict() == {"name": "q", "value_delta": "1"}
    assert result.citations[0].sources[0].to_dict() == data["citations"][0]["sources"][0]


def test_equality_by_value_and_no_hash():
    first, second = whole(), whole()
    assert first == second and not (first != second)
    assert first.tool_calls[0] == second.tool_calls[0]
    assert first.citations == second.citations
    other = whole(GENERATION.replace("Hi", "Ho"))
    assert first != other
    assert first.tool_calls[0] == other.tool_calls[0]
    assert first.citations[0] != first.citations[0].sources[0]
    assert first != first.to_dict() and first.tool_calls[0] != 0
    for value in (first, first.tool_calls[0], first.citations[0], first.citations[0].sources[0]):
        with pytest.raises(TypeError):
            hash(value)


def test_version_is_the_package_version():
    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    declared = re.search(r'^version = "([^"]+)"', pyproject.read_text(), re.M).group(1)
    assert vp.__version__ == declared


@pytest.mark.parametrize(
    "call, cls, start",
    [
        (lambda: vp.render_vrk4({"messages": 1}), vp.ConfigurationError, "Invalid config: messages: invalid type"),
        (lambda: vp.render_vrk4({"messages": [], "x": object()}), vp.ConfigurationError, "Invalid config: unsupported type"),
        (lambda: vp.PyFilterOptions().with_message_history([{"role": "robot"}]), vp.ConfigurationError,
         "Invalid messages: [0].role: invalid Role 'robot'"),
        (lambda: vp.render_vrk4({"use_jinja": True, "template_jinja": "{% if %}"}), vp.TemplateError,
         "Render error: "),
        (lambda: vp.render_vrk3({"template": "{% if %}"}), vp.TemplateError, "Render error: "),
        (lambda: vp.render_vrk4({"use_jinja": True, "template_id": "nope"}), vp.ValidationError,
         "Render error: Template validation error: unknown template id: nope"),
        (lambda: vp.render_vrk4({"messages": [{"role": "tool", "content": []}]}), vp.ValidationError,
         "Render error: Template validation error: tool message[0] missing tool_call_id"),
        (lambda: vp.parse_vision_generation("[visual_element]\nbbox: x\n[/visual_element]\n"), vp.VisionError,
         "invalid bbox value"),
    ],
)
def test_errors_have_a_class_per_kind_and_keep_value_error_and_message(call, cls, start):
    with pytest.raises(cls) as info:
        call()
    assert isinstance(info.value, ValueError) and isinstance(info.value, vp.ParlanError)
    assert str(info.value).startswith(start)


def test_exception_hierarchy():
    assert issubclass(vp.ParlanError, ValueError)
    for cls in (vp.ConfigurationError, vp.RenderError, vp.VisionError):
        assert cls.__bases__ == (vp.ParlanError,)
    for cls in (vp.TemplateError, vp.ValidationError, vp.SerializationError):
        assert cls.__bases__ == (vp.RenderError,)
    assert all(cls.__module__ == "vantel_parlan" and cls.__doc__ for cls in (vp.ParlanError, vp.TemplateError))


# Options are built inside the test: one held by the parameter list would still be alive when the
# interpreter exits, and nanobind reports it as leaked.
@pytest.mark.parametrize(
    "make_options, tokens, finished_after",
    [
        # An exclusive stop ends the stream at the token that completes it, even when split.
        (lambda: vp.PyFilterOptions().vrk4().with_exclusive_stops(["<|END_OF_TURN_TOKEN|>"]),
         ["<|START_RESPONSE|>Hi", "<|END_RESPONSE|><|END_OF_", "TURN_TOKEN|>", "more"], 2),
        (lambda: vp.PyFilterOptions().vrk4().with_inclusive_stops(["STOP"]), ["a", "ST", "OP", "b"], 2),
        # Without a stop sequence only the flush ends it.
        (lambda: vp.PyFilterOptions().vrk4(), ["<|START_RESPONSE|>Hi", "<|END_OF_TURN_TOKEN|>"], None),
    ],
)
def test_finished_turns_true_at_a_stop_or_the_flush(make_options, tokens, finished_after):
    stream = vp.PyFilter(make_options())
    assert stream.finished is False
    for position, token in enumerate(tokens):
        stream.write_decoded(token)
        assert stream.finished is (finished_after is not None and position >= finished_after), position
    stream.flush_partials()
    assert stream.finished is True
    used = vp.PyFilter.vrk4()
    used.process_full_text("x")
    assert used.finished is True


def test_dropped_tool_call_text_is_logged_with_its_first_bytes(library_log):
    result = vp.PyFilter.vrk4().process_full_text(
        '<|START_ACTION|>[{"tool_name": "lost", "tool_call_id": "0", "parameters": {}}]<|END_ACTION|>'
    )
    assert [(c.id, c.name) for c in result.tool_calls] == [("0", "")]
    [record] = [r for r in library_log.records if r.name == "vantel_parlan.parsing.filter"]
    assert record.levelname == "WARNING"
    assert record.getMessage().endswith('dropped: "[{"tool_name": "lost", "')
