"""Chat-completions requests rendered: the mapping is checked in the C++ tests field by field;
here the Python surface (errors by class, arguments) and the round trip: a request rendered, the
model's turn written in the format, read back into the same assistant message."""

import json

import pytest
from openai.lib.streaming.chat import ChatCompletionStreamState
from openai.types.chat import ChatCompletionChunk

import vantel_parlan as vp

END = "<|END_OF_TURN_TOKEN|>"

REQUEST = {
    "model": "vornak",
    "temperature": 0.3,
    "messages": [
        {"role": "system", "content": "You are terse."},
        {"role": "user", "content": [{"type": "text", "text": "Weather in Oslo and the time?"}]},
    ],
    "tools": [
        {"type": "function", "function": {"name": "weather", "description": "Forecast",
                                          "parameters": {"type": "object", "properties": {"city": {"type": "string"}}}}},
        {"type": "function", "function": {"name": "time", "description": "Clock",
                                          "parameters": {"type": "object", "properties": {"zone": {"type": "string"}}}}},
    ],
}

ASSISTANT_TURNS = {
    "tool_calls": {
        "role": "assistant",
        "content": None,
        "reasoning_content": "I need both tools.",
        "tool_calls": [
            {"id": "0", "type": "function", "function": {"name": "weather", "arguments": '{"city": "Oslo"}'}},
            {"id": "1", "type": "function", "function": {"name": "time", "arguments": '{"zone": "CET \\"x\\""}'}},
        ],
    },
    "answer": {"role": "assistant", "content": "It is 12 \u00b0C in Oslo.", "reasoning_content": "Easy."},
}


def model_turn(fmt, request, message):
    """What the format writes for the model's turn: the prompt with the message as the last
    turn, past the prompt without it, up to the end of the turn."""
    before = vp.render_openai(request, format=fmt)
    after = vp.render_openai({**request, "messages": request["messages"] + [message]}, format=fmt)
    # The prompt ends in the opener of the model's turn (and, in vrk5, of its reasoning); the
    # history writes the same opener for the message, so the model's text is what follows.
    assert "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>" in before[-60:]
    assert after.startswith(before)
    turn = after[len(before):]
    return turn[: turn.index(END) + len(END)]


def arguments_as_values(message):
    message = json.loads(json.dumps(message))
    for call in message.get("tool_calls", []):
        call["function"]["arguments"] = json.loads(call["function"]["arguments"])
    return message


@pytest.mark.parametrize("fmt", ["vrk4", "vrk5"])
@pytest.mark.parametrize("turn", sorted(ASSISTANT_TURNS))
def test_round_trip_request_render_model_turn_parse(fmt, turn):
    message = ASSISTANT_TURNS[turn]
    text = model_turn(fmt, REQUEST, message)
    whole = vp.openai_message(vp.PyFilter(getattr(vp.PyFilterOptions(), fmt)().with_exclusive_stops([END]))
                              .process_full_text(text))
    # The prompt writes arguments in its own JSON spacing; the values are what must come back.
    assert arguments_as_values(whole) == arguments_as_values(message)
    for size in (1, 3, 7):
        stream = vp.ChatCompletionStream(fmt, id="c", model="m")
        chunks = [c for i in range(0, len(text), size) for c in stream.write_decoded(text[i : i + size])]
        chunks += stream.finish()
        state = ChatCompletionStreamState()
        for chunk in chunks:
            state.handle_chunk(ChatCompletionChunk.model_validate(chunk))
        got = state.get_final_completion().choices[0].message
        assert got.content == whole["content"]
        assert getattr(got, "reasoning_content", None) == whole.get("reasoning_content")
        assert [(c.id, c.function.name, c.function.arguments) for c in got.tool_calls or []] == [
            (c["id"], c["function"]["name"], c["function"]["arguments"]) for c in whole.get("tool_calls", [])
        ]


def test_config_is_what_the_render_functions_take():
    config = vp.openai_request_to_config(REQUEST, format="vrk3")
    assert config["dev_instruction"] == "You are terse."
    assert [t["name"] for t in config["available_tools"]] == ["weather", "time"]
    assert vp.render_vrk3(config) == vp.render_openai(REQUEST, format="vrk3")
    assert vp.render_vrk5(vp.openai_request_to_config(REQUEST, "vrk5")) == vp.render_openai(REQUEST, "vrk5")


@pytest.mark.parametrize(
    "request_, cls, message",
    [
        ({"messages": [{"role": "user", "content": "x"}], "top_k": 3}, vp.ConfigurationError,
         "Invalid request: top_k: unknown field `top_k`"),
        ({"messages": [{"role": "user", "content": [{"type": "image_url", "image_url": {"url": "u"}}]}]},
         vp.ConfigurationError, "Invalid request: messages[0].content[0].image_url: an image needs"),
        ({"messages": [{"role": "user", "content": object()}]}, vp.ConfigurationError,
         "Invalid request: unsupported type"),
        ({"messages": [{"role": "assistant", "tool_calls": [
            {"id": "", "type": "function", "function": {"name": "f", "arguments": "{}"}}]}]}, vp.ValidationError,
         "Render error: Template validation error: message[0] has tool call with empty id"),
    ],
)
def test_errors_name_the_field_and_have_their_class(request_, cls, message):
    with pytest.raises(cls) as info:
        vp.render_openai(request_)
    assert str(info.value).startswith(message)


def test_image_placeholder_and_arguments():
    request = {"messages": [{"role": "user", "content": [{"type": "image_url", "image_url": {"url": "data:,"}},
                                                           {"type": "text", "text": "What is it?"}]}]}
    config = vp.openai_request_to_config(request, image_placeholder="<image>")
    assert config["messages"][0]["content"][0] == {"type": "image", "image": {"template_placeholder": "<image>"}}
    assert "<image>" in vp.render_openai(request, "vrk4", "<image>")
    with pytest.raises(ValueError, match="format"):
        vp.render_openai(REQUEST, format="vrk9")
    with pytest.raises(TypeError):
        vp.render_openai([REQUEST])
