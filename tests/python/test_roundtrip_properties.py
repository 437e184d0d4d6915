"""Round trips between the renderer and the filter, and between vision markup and its parser.

Random conversations are rendered in every prompt layout; each model turn of the prompt is what
the model would have generated, so the filter set up for that layout (with the rendered history for
document ids) must read back the tool calls and citations the conversation holds, whatever the
token split. Random vision block structures written out as text must parse back to their segments.
"""

import json
import os
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vantel_parlan as vp
from conftest import merge_stream, result_view
from roundtrip_strategies import (
    LAYOUTS,
    LAYOUTS_BY_NAME,
    conversations,
    escape_special_tokens,
    escape_tables,
    id_table,
    json_string_body,
    loose_histories,
    model_messages,
    model_turns,
    splits,
    typed,
    user_message,
    vision_elements,
    vision_generations,
    vision_line_text,
    vision_strip,
)

# CI runs a bounded search; a longer local hunt raises the count through the environment.
EXAMPLES = int(os.environ.get("VANTEL_PARLAN_PROPERTY_EXAMPLES", "150"))
PROPERTY = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much, HealthCheck.data_too_large],
)

END_OF_TURN = "<|END_OF_TURN_TOKEN|>"


# ----------------------------------------------------------------------------------------------
# What a model turn must read back as


def parsed_json(text):
    if text == "":
        return ("empty",)
    try:
        return typed(json.loads(text))
    except ValueError:
        return ("unparsable", text)


def expected_call(layout, position, prompt_index, call, processed):
    arguments = json.loads(call["parameters"])
    # The JSON layouts hand on names as they stand between the quotes, escapes included; the cofl
    # layouts decode the attribute entities and give the name itself.
    name = json_string_body(call["name"]) if layout.tool_form == "json" else call["name"]
    if processed:
        params = [
            (json_string_body(key) if layout.tool_form == "json" else key, typed(value))
            for key, value in arguments.items()
        ]
        return (position, str(prompt_index), name, ("empty",), params)
    # A JSON parameter object without keys yields the id and name only; the cofl readers close an
    # empty call with "{}".
    raw = ("empty",) if layout.tool_form == "json" and not arguments else typed(arguments)
    return (position, str(prompt_index), name, raw, [])


def read_back_calls(result):
    return [
        (
            call.index,
            call.id,
            call.name,
            parsed_json(call.arguments),
            [(p.name, parsed_json(p.value_delta)) for p in call.processed_params],
        )
        for call in result.tool_calls
    ]


def source_view(call_index, result_indices, rows):
    if call_index >= len(rows):
        ids = []
    else:
        row = rows[call_index]
        ids = [row[r] if r < len(row) else "" for r in result_indices]
    return (call_index, list(result_indices), ids)


def expected_citations(citations, rows):
    return [
        (c["start_index"], c["end_index"], c["text"], c["is_thinking"],
         sorted(source_view(s["tool_call_index"], s["tool_result_indices"], rows) for s in c["sources"]))
        for c in citations
    ]


def read_back_citations(result):
    # The renderer writes the groups of a closing tag in an order of its own: compare sorted.
    return [
        (c.start_index, c.end_index, c.text, c.is_thinking,
         sorted((s.tool_call_index, s.tool_result_indices, s.document_ids) for s in c.sources))
        for c in result.citations
    ]


def written_thinking(layout, message, reasoning_type, escapes):
    """The thinking text the layout writes for a model message, and whether it is the message's own
    text (which carries its citations) rather than a template default."""
    if layout.fmt == 3 and reasoning_type == "disabled":
        return None, False
    content = message.get("content", [])
    if content and (message.get("tool_calls") or content[0]["type"] == "thinking"):
        item = content[0]
        return escape_special_tokens(item[item["type"]], escapes), True
    return layout.default_thinking, False


def expected_turn(layout, message, index, rows, reasoning_type, processed, escapes=None):
    escapes = escapes or {}
    calls = [
        expected_call(layout, position, index[call["id"]], call, processed)
        for position, call in enumerate(message.get("tool_calls", []))
    ]
    thinking, own = written_thinking(layout, message, reasoning_type, escapes)
    citations = [c for c in message.get("citations", []) if own or not c["is_thinking"]]
    answer = None if message.get("tool_calls") else escape_special_tokens(message["content"][-1]["text"], escapes)
    return {
        "content": answer or None,
        "reasoning": thinking or None,
        "tool_calls": calls,
        "citations": expected_citations(citations, rows),
    }


def read_back(result):
    return {
        "content": result.content,
        "reasoning": result.reasoning,
        "tool_calls": read_back_calls(result),
        "citations": read_back_citations(result),
    }


# ----------------------------------------------------------------------------------------------
# Render -> filter


@PROPERTY
@given(data=st.data())
def test_rendered_model_turns_read_back_their_tool_calls_and_citations(data):
    layout = data.draw(st.sampled_from(LAYOUTS), label="layout")
    processed = data.draw(st.booleans(), label="processed params")
    with_stop = data.draw(st.booleans(), label="end-of-turn as exclusive stop")
    reasoning_type = data.draw(st.sampled_from([None, "enabled", "disabled"]), label="reasoning_type")
    # Caller text may hold special tokens when the escape table defuses them.
    escapes = data.draw(escape_tables, label="escaped special tokens")
    messages, documents = data.draw(conversations(layout, escapes), label="conversation")

    config = {**layout.config, "messages": messages, "documents": documents, "escaped_special_tokens": escapes}
    if reasoning_type is not None:
        config["reasoning_type"] = reasoning_type
    prompt = layout.render(config)

    options = layout.options().with_message_history(messages, documents)
    if processed:
        options = options.stream_processed_params()
    if with_stop:
        options = options.with_exclusive_stops([END_OF_TURN])
    # Neither changes what these turns read back as: their texts have no white space at either end,
    # and open citations are only held longer.
    if data.draw(st.booleans(), label="stream non-grounded answer"):
        options = options.stream_non_grounded_answer()
    if data.draw(st.booleans(), label="left trimmed"):
        options = options.with_left_trimmed()

    index, rows = id_table(messages, documents)
    expected_messages = model_messages(messages, documents)
    turns = model_turns(prompt)
    assert len(turns) == len(expected_messages), prompt

    for turn, message in zip(turns, expected_messages):
        generation = turn + END_OF_TURN if with_stop else turn
        expected = expected_turn(layout, message, index, rows, reasoning_type, processed, escapes)
        check_generation(data, options, generation, expected)


def check_generation(data, options, generation, expected):
    """The whole generation reads back as expected, and so does every token split of it, at any
    chunk size, streamed or given to process_full."""
    whole = vp.PyFilter(options).process_full_text(generation)
    assert read_back(whole) == expected, generation

    pieces = data.draw(splits(generation), label="token split")
    chunk_size = data.draw(st.integers(1, 4), label="chunk size")
    streaming = vp.PyFilter(options.with_chunk_size(chunk_size))
    results = [streaming.write_decoded(piece) for piece in pieces] + [streaming.flush_partials()]
    assert merge_stream(results) == result_view(whole), pieces
    assert result_view(vp.PyFilter(options).process_full(pieces)) == result_view(whole), pieces


def joined(expectations):
    """What one generation made of several model turns in a row reads back as: texts joined, tool
    calls numbered on across sections, citations in order."""
    calls = [call for e in expectations for call in e["tool_calls"]]
    return {
        "content": "".join(e["content"] or "" for e in expectations) or None,
        "reasoning": "".join(e["reasoning"] or "" for e in expectations) or None,
        "tool_calls": [(position, *call[1:]) for position, call in enumerate(calls)],
        "citations": [c for e in expectations for c in e["citations"]],
    }


@PROPERTY
@given(data=st.data())
def test_model_turns_in_a_row_read_back_as_one_generation(data):
    """The parsers keep their state across sections: a second tool-call section numbers its calls on
    from the first, and citation offsets restart with each answer or thinking section."""
    layout = data.draw(st.sampled_from(LAYOUTS), label="layout")
    processed = data.draw(st.booleans(), label="processed params")
    messages, documents = data.draw(conversations(layout), label="conversation")
    prompt = layout.render({**layout.config, "messages": messages, "documents": documents})

    options = layout.options().with_message_history(messages, documents)
    if processed:
        options = options.stream_processed_params()
    index, rows = id_table(messages, documents)
    expected = joined(
        [expected_turn(layout, m, index, rows, None, processed) for m in model_messages(messages, documents)]
    )
    check_generation(data, options, "".join(model_turns(prompt)), expected)


@PROPERTY
@given(history=loose_histories())
def test_message_history_resolves_every_cited_result_as_the_prompt_numbers_it(history):
    messages, documents = history
    _, rows = id_table(messages, documents)
    # Every result of every call, one past the end of each row, and one call past the table.
    cited = [(c, list(range(len(row) + 1))) for c, row in enumerate(rows)] + [(len(rows), [0])]
    groups = ",".join(f"{c}:[{','.join(map(str, results))}]" for c, results in cited)
    options = vp.PyFilterOptions().vrk4().with_message_history(messages, documents)
    result = vp.PyFilter(options).process_full_text(f"<|START_TEXT|><co>x</co: {groups}><|END_TEXT|>")
    assert read_back_citations(result) == [
        (0, 1, "x", False, sorted(source_view(c, results, rows) for c, results in cited))
    ]


# ----------------------------------------------------------------------------------------------
# Single cases: text held for markup at a section end, and names that cannot round-trip


def render_one_turn(layout, message):
    prompt = layout.render({**layout.config, "messages": [user_message("Q"), message]})
    return model_turns(prompt)[-1]


@pytest.mark.parametrize("layout_name", ["vrk3-liquid", "vrk4-v1", "vrk5"])
@pytest.mark.parametrize("answer", ["x <", "if a <c"])
def test_section_ending_in_the_start_of_a_citation_tag_keeps_its_text(layout_name, answer):
    layout = LAYOUTS_BY_NAME[layout_name]
    turn = render_one_turn(layout, {"role": "chatbot", "content": [{"type": "text", "text": answer}]})
    assert vp.PyFilter(layout.options()).process_full_text(turn).content == answer


@pytest.mark.xfail(
    strict=True,
    reason="The cofl readers find an attribute by a plain search for its name followed by '=\"' "
    "(the readers' defined lookup, kept as it is), so a parameter name ending in 'type=' (nested "
    "layout) or 'string=' (flat layouts) is taken for the value's type attribute and the value "
    "comes back in another form. Such names cannot round-trip.",
)
@pytest.mark.parametrize(
    "layout_name, arguments",
    [
        ("vrk5", {"type=": {"a": 1}}),
        ("vrk5", {"list type=": [True]}),
        ("vrk5-strict", {"string=": 5}),
        ("vrk5-no-escape", {"a string=": None}),
    ],
)
def test_cofl_keys_ending_in_an_attribute_name_keep_their_value(layout_name, arguments):
    layout = LAYOUTS_BY_NAME[layout_name]
    call = {"id": "c", "name": "f", "parameters": json.dumps(arguments)}
    turn = render_one_turn(layout, {"role": "chatbot", "tool_calls": [call]})
    result = vp.PyFilter(layout.options()).process_full_text(turn)
    assert [json.loads(c.arguments) for c in result.tool_calls] == [arguments]


# ----------------------------------------------------------------------------------------------
# Vision markup -> segments


@PROPERTY
@given(case=vision_generations())
def test_vision_block_structures_parse_back_to_their_segments(case):
    generation, segments, _ = case
    assert vp.parse_vision_generation(generation) == {"segments": segments}


@PROPERTY
@given(case=vision_generations(), block=vision_elements(), ending=st.sampled_from(["\n", "\r\n"]))
def test_an_unclosed_last_block_reports_the_byte_offset_of_its_opening_line(case, block, ending):
    generation, _, _ = case
    if generation and not generation.endswith("\n"):
        generation += ending
    lines, _ = block
    # Everything after the opening marker, the closing marker left out, is the open block's body.
    unclosed = generation + ending.join(lines[:-1])
    with pytest.raises(ValueError) as info:
        vp.parse_vision_generation(unclosed)
    assert str(info.value) == f"unclosed [visual_element] starting at byte offset {len(generation.encode())}"


DECIMAL = re.compile(r"[+-]?[0-9]+")


@st.composite
def invalid_bboxes(draw):
    numbers = st.integers(-(2**31), 2**31 - 1).map(str)
    kind = draw(st.sampled_from(["count", "range", "junk"]))
    if kind == "count":
        pieces = draw(st.lists(numbers, max_size=7).filter(lambda p: len(p) != 4))
    else:
        pieces = draw(st.lists(numbers, min_size=4, max_size=4))
        at = draw(st.integers(0, 3))
        if kind == "range":
            pieces[at] = str(draw(st.one_of(st.integers(max_value=-(2**31) - 1), st.integers(min_value=2**31))))
        else:
            # Any piece that is not an optionally signed run of ASCII digits once trimmed (an empty
            # one is dropped, which leaves three).
            junk = vision_line_text.filter(lambda t: "," not in t and not DECIMAL.fullmatch(vision_strip(t)))
            pieces[at] = draw(junk)
    return draw(st.sampled_from(["", " ", "\t"])) + ", ".join(pieces) + draw(st.sampled_from(["", " "]))


@PROPERTY
@given(before=vision_generations(), value=invalid_bboxes(), after=vision_generations())
def test_the_first_bad_bounding_box_fails_the_whole_parse_with_its_trimmed_value(before, value, after):
    generation = before[0]
    if generation and not generation.endswith("\n"):
        generation += "\n"
    generation += "[visual_element]\ntype: x\nbbox:" + value + "\n[/visual_element]\n" + after[0]
    with pytest.raises(ValueError) as info:
        vp.parse_vision_generation(generation)
    assert str(info.value) == "invalid bbox value: " + vision_strip(value)
