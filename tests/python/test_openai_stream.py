"""Generations streamed back as chat-completion chunks: every chunk validated by the openai
package's own types, the chunks folded by that package's own stream accumulator, and the result
compared with the whole-response message, for every way of cutting small generations into tokens."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from openai.lib.streaming.chat import ChatCompletionStreamState
from openai.types.chat import ChatCompletionChunk, ChatCompletionMessage

import vantel_parlan as vp

END = "<|END_OF_TURN_TOKEN|>"

GENERATIONS = {
    "vrk4_reasoning_two_calls": (
        "vrk4",
        "<|START_THINKING|>Look up both.<|END_THINKING|><|START_ACTION|>[\n"
        '    {"tool_call_id": "0", "tool_name": "weather", "parameters": {"city": "Oslo", "days": [1, 2]}},\n'
        '    {"tool_call_id": "1", "tool_name": "time", "parameters": {"zone": "caf\u00e9 \\"x\\""}}\n'
        "]<|END_ACTION|>" + END,
    ),
    "vrk4_cited_answer": (
        "vrk4",
        "<|START_THINKING|>Check <co>the report</co: 0:[0]>.<|END_THINKING|><|START_RESPONSE|>Revenue "
        "<co>grew 12%</co: 0:[0]> and <co>costs fell</co: 0:[1],1:[0]>.<|END_RESPONSE|>" + END + "after",
    ),
    "vrk5_tagged_call": (
        "vrk5",
        "<|START_THINKING|>Search.<|END_THINKING|><cofl:tool_calls><cofl:tool_call id=\"s1\" name=\"search\">"
        '<cofl:value name="query" type="str">a &lt; b</cofl:value><cofl:value name="n" type="int">3</cofl:value>'
        "</cofl:tool_call></cofl:tool_calls>" + END,
    ),
    "vrk3_answer": ("vrk3", "<|START_RESPONSE|>Plain \U0001f389 answer.<|END_RESPONSE|>" + END),
}

def whole_message(fmt, text):
    # Built per call: module-level filter objects would outlive the module at interpreter exit.
    options = getattr(vp.PyFilterOptions(), fmt)().with_exclusive_stops([END])
    return vp.openai_message(vp.PyFilter(options).process_full_text(text))


def stream(fmt, tokens, **options):
    chat = vp.ChatCompletionStream(fmt, id="chatcmpl-1", model="vornak", created=1700000000, **options)
    chunks = []
    for token in tokens:
        chunks += chat.write_decoded(token)
    chunks += chat.finish()
    return chunks


def check_contract(chunks, repeated_identity):
    """What clients in the wild rely on, chunk by chunk."""
    introduced = []
    for number, chunk in enumerate(chunks):
        ChatCompletionChunk.model_validate(chunk)
        assert json.loads(json.dumps(chunk)) == chunk
        choice = chunk["choices"][0]
        assert ("role" in choice["delta"]) == (number == 0)
        assert (choice["finish_reason"] is not None) == (number == len(chunks) - 1)
        entries = choice["delta"].get("tool_calls", [])
        indices = [entry["index"] for entry in entries]
        assert len(indices) == len(set(indices)), "one entry per index in a chunk"
        for entry in entries:
            first = entry["index"] not in introduced
            if first:
                assert entry["index"] == len(introduced), "indices 0, 1, 2 in order of appearance"
                introduced.append(entry["index"])
            carries_identity = {"id", "type"} <= entry.keys() and "name" in entry["function"]
            assert carries_identity == (first or repeated_identity)
            if carries_identity:
                assert entry["type"] == "function" and entry["id"]


def accumulate(chunks):
    state = ChatCompletionStreamState()
    for chunk in chunks:
        state.handle_chunk(ChatCompletionChunk.model_validate(chunk))
    return state.get_final_completion().choices[0]


def same_message(choice, message):
    """The accumulated choice against the whole-response message, field by field."""
    assert choice.finish_reason == ("tool_calls" if "tool_calls" in message else "stop")
    got = choice.message
    assert got.role == "assistant"
    assert got.content == message["content"]
    assert getattr(got, "reasoning_content", None) == message.get("reasoning_content")
    calls = [
        {"id": c.id, "type": c.type, "function": {"name": c.function.name, "arguments": c.function.arguments}}
        for c in got.tool_calls or []
    ]
    assert calls == message.get("tool_calls", [])
    citations = [{k: v for k, v in c.items() if k != "index"} for c in getattr(got, "citations", None) or []]
    assert citations == message.get("citations", [])


def test_whole_message_is_an_openai_message():
    for fmt, text in GENERATIONS.values():
        message = whole_message(fmt, text)
        ChatCompletionMessage.model_validate(message)
    calls = whole_message(*GENERATIONS["vrk4_reasoning_two_calls"])["tool_calls"]
    assert [json.loads(c["function"]["arguments"]) for c in calls] == [
        {"city": "Oslo", "days": [1, 2]},
        {"zone": 'caf\u00e9 "x"'},
    ]


@pytest.mark.parametrize("name", sorted(GENERATIONS))
def test_every_cut_into_two_tokens_and_every_token_size(name):
    fmt, text = GENERATIONS[name]
    message = whole_message(fmt, text)
    splits = [[text[:cut], text[cut:]] for cut in range(len(text) + 1)]
    splits += [[text[i : i + size] for i in range(0, len(text), size)] for size in range(1, 9)]
    for tokens in splits:
        chunks = stream(fmt, tokens)
        check_contract(chunks, repeated_identity=False)
        same_message(accumulate(chunks), message)


def strict_fold(chunks):
    """A client that validates every chunk alone: every tool-call entry names its call, and
    repeated ids and names replace rather than append."""
    calls = {}
    for chunk in chunks:
        for entry in chunk["choices"][0]["delta"].get("tool_calls", []):
            call = calls.setdefault(entry["index"], {"arguments": ""})
            call["id"], call["name"] = entry["id"], entry["function"]["name"]
            call["arguments"] += entry["function"]["arguments"]
    return [
        {"id": c["id"], "type": "function", "function": {"name": c["name"], "arguments": c["arguments"]}}
        for _, c in sorted(calls.items())
    ]


@settings(max_examples=150, deadline=None)
@given(name=st.sampled_from(sorted(GENERATIONS)), data=st.data(), repeat=st.booleans())
def test_random_splits(name, data, repeat):
    fmt, text = GENERATIONS[name]
    cuts = sorted(data.draw(st.lists(st.integers(0, len(text)), max_size=12)))
    tokens = [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]
    chunks = stream(fmt, tokens, repeat_tool_call_identity=repeat)
    check_contract(chunks, repeated_identity=repeat)
    message = whole_message(fmt, text)
    if repeat:
        assert strict_fold(chunks) == message.get("tool_calls", [])
    else:
        same_message(accumulate(chunks), message)


def test_chunks_carry_the_given_identity_and_finish_reason():
    chat = vp.ChatCompletionStream("vrk4", id="chatcmpl-9", model="m", created=5)
    assert chat.write_decoded("<|START_RESPONSE|>") == []
    [chunk] = chat.write_decoded("Hi")
    assert {k: chunk[k] for k in ("id", "object", "created", "model")} == {
        "id": "chatcmpl-9", "object": "chat.completion.chunk", "created": 5, "model": "m"}
    assert chunk["choices"] == [
        {"index": 0, "delta": {"role": "assistant", "content": "Hi"}, "logprobs": None, "finish_reason": None}]
    assert not chat.finished
    assert chat.write_decoded(END) == []
    assert chat.finished
    assert chat.write_decoded("late") == []
    [last] = chat.finish("length")
    assert last["choices"][0] == {"index": 0, "delta": {}, "logprobs": None, "finish_reason": "length"}
    assert chat.finish() == []


def test_stream_from_options_and_argument_errors():
    options = vp.PyFilterOptions().vrk4().with_inclusive_stops(["STOP"])
    chunks = stream(options, ["<|START_RESPONSE|>a ST", "OP b"])
    assert "".join(c["choices"][0]["delta"].get("content", "") for c in chunks) == "a STOP"
    with pytest.raises(ValueError, match="vrk6"):
        vp.ChatCompletionStream("vrk6")
    with pytest.raises(TypeError):
        vp.ChatCompletionStream(4)
    with pytest.raises(TypeError):
        vp.openai_message({"content": "x"})
