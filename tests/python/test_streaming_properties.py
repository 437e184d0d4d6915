"""Feeding a generation through PyFilter in random token splits gives what process_full_text
gives for the whole text, for generations whose result the filter promises not to depend on
the split."""

from hypothesis import given, settings
from hypothesis import strategies as st

import vantel_parlan as vp
from conftest import merge_stream, result_view

VRK4_PARTS = [
    "<|START_THINKING|>I will cite <co>the docs</co: 0:[0]>.<|END_THINKING|>",
    "<|START_RESPONSE|>Hello <co>world</co: 0:[1,2],1:[0]> and <co>moon \u00e9</co: 1:[0]>.<|END_RESPONSE|>",
    "<|START_TEXT|>h\u00e9llo \U0001f389 <co>\u65e5\u672c</co: 0:[0]> end<|END_TEXT|>",
    "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", \"parameters\": {\"query\": \"a b\"}}]<|END_ACTION|>",
    "<|START_ACTION|>[{\"tool_call_id\": \"1\", \"tool_name\": \"lookup\", \"parameters\": {\"ids\": [1, 2], \"deep\": {\"k\": null}}}]<|END_ACTION|>",
]
VRK5_PARTS = [
    "<|START_THINKING|>plan the call<|END_THINKING|>",
    '<cofl:tool_calls><cofl:tool_call id="c1" name="search"><cofl:value name="query">a b</cofl:value></cofl:tool_call></cofl:tool_calls>',
    "<|START_RESPONSE|>Answer <co>cited</co: 0:[0]> text.<|END_RESPONSE|>",
]

MAKERS = {
    "vrk4": lambda: vp.PyFilter.vrk4(),
    "vrk4_processed": lambda: vp.PyFilter(vp.PyFilterOptions().vrk4().stream_processed_params()),
    "vrk5": lambda: vp.PyFilter.vrk5(),
}


@st.composite
def generations(draw):
    name = draw(st.sampled_from(sorted(MAKERS)))
    parts = VRK5_PARTS if name == "vrk5" else VRK4_PARTS
    chosen = draw(st.lists(st.sampled_from(parts), min_size=1, max_size=4))
    return name, "".join(chosen)


@st.composite
def splits(draw, text):
    cuts = draw(st.lists(st.integers(min_value=0, max_value=len(text)), max_size=min(len(text), 40)))
    bounds = [0, *sorted(set(cuts)), len(text)]
    return [text[a:b] for a, b in zip(bounds, bounds[1:]) if a < b]


@settings(max_examples=200, deadline=None)
@given(data=st.data())
def test_random_token_splits_match_whole_text_processing(data):
    name, text = data.draw(generations())
    pieces = data.draw(splits(text))
    expected = result_view(MAKERS[name]().process_full_text(text))
    streaming = MAKERS[name]()
    results = [streaming.write_decoded(piece) for piece in pieces]
    results.append(streaming.flush_partials())
    assert merge_stream(results) == expected
    assert result_view(MAKERS[name]().process_full(pieces)) == expected


@settings(max_examples=100, deadline=None)
@given(data=st.data())
def test_four_byte_tokens_match_whole_text_processing(data):
    name, text = data.draw(generations())
    encoded = text.encode()
    pieces, start = [], 0
    # Cut every four bytes, moved forward to the next character boundary.
    while start < len(encoded):
        end = min(start + 4, len(encoded))
        while end < len(encoded) and (encoded[end] & 0xC0) == 0x80:
            end += 1
        pieces.append(encoded[start:end].decode())
        start = end
    streaming = MAKERS[name]()
    results = [streaming.write_decoded(piece) for piece in pieces] + [streaming.flush_partials()]
    assert merge_stream(results) == result_view(MAKERS[name]().process_full_text(text))
