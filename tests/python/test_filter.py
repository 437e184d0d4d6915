"""PyFilter and PyFilterOptions: value semantics, factories, streaming results, argument errors,
exclusive use and the logging bridge."""

import logging
import sys

import pytest

import vantel_parlan as vp
from conftest import merge_stream, result_view

VRK4_CITED = (
    "<|START_THINKING|>I will cite <co>the docs</co: 0:[0]>.<|END_THINKING|>"
    "<|START_RESPONSE|>Hello <co>world</co: 0:[1,2],1:[0]>.<|END_RESPONSE|>"
)
VRK4_TOOL_CALL = (
    "<|START_THINKING|>search first<|END_THINKING|><|START_ACTION|>"
    '[{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a b"}}]'
    "<|END_ACTION|>"
)


def empty_view():
    return {"content": None, "reasoning": None, "tool_calls": [], "citations": [], "search_queries": []}


# ---- options are values ----------------------------------------------------------------------


def test_configuring_methods_return_new_objects_and_leave_the_receiver_alone():
    fresh = vp.PyFilterOptions()
    configured = fresh.vrk3()
    assert configured is not fresh
    assert repr(fresh) == repr(configured) == "PyFilterOptions(...)"
    # The receiver still has no special tokens: "<|START_RESPONSE|>" is plain text through it.
    plain = vp.PyFilter(fresh).process_full_text("<|START_RESPONSE|>x")
    assert plain.content == "<|START_RESPONSE|>x"
    assert vp.PyFilter(configured).process_full_text("<|START_RESPONSE|>x").content == "x"


def test_filter_keeps_its_own_copy_of_the_options():
    options = vp.PyFilterOptions().vrk4()
    first = vp.PyFilter(options)
    options.no_tools()  # returns a new object; `options` is unchanged
    second = vp.PyFilter(options)
    assert result_view(first.process_full_text(VRK4_TOOL_CALL)) == result_view(
        second.process_full_text(VRK4_TOOL_CALL)
    )


@pytest.mark.parametrize(
    "build, text, expected_content",
    [
        (lambda o: o.vrk3().no_tools(), "<|START_ACTION|>call", "<|START_ACTION|>call"),
        (lambda o: o.vrk3().remove_token("<|START_RESPONSE|>"), "a<|START_RESPONSE|>b", "a<|START_RESPONSE|>b"),
        (lambda o: o.start_in_answer(), "<co: 1>x</co: 1>", "x"),
        (lambda o: o.with_left_trimmed(), "  text", "text"),
        (lambda o: o.with_inclusive_stops(["STOP"]), "a STOP b", "a STOP"),
        (lambda o: o.with_exclusive_stops(["STOP"]), "a STOP b", "a "),
        (lambda o: o.with_inclusive_stops(["X"]).with_inclusive_stops(["STOP"]), "aXb STOP c", "aXb STOP"),
        (lambda o: o.rag(), "question Grounded answer:the answer", "the answer"),
        (lambda o: o.rag().stream_non_grounded_answer(), "q Answer:plain", "plain"),
        (lambda o: o.multi_hop(), "Plan: think\nGrounded answer:done", "done"),
    ],
)
def test_builders_configure_the_filter(build, text, expected_content):
    result = vp.PyFilter(build(vp.PyFilterOptions())).process_full_text(text)
    assert result.content == expected_content


def test_search_query_preset_streams_queries():
    result = vp.PyFilter(vp.PyFilterOptions().search_query()).process_full_text("Search: first|||second")
    joined = {}
    for query in result.search_queries:
        joined[query.index] = joined.get(query.index, "") + query.text
    assert joined == {0: "first", 1: "second"}


def test_processed_params_and_cofl_switches_change_tool_call_output():
    text = (
        '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a b"}}]'
        "<|END_ACTION|>"
    )
    raw = vp.PyFilter(vp.PyFilterOptions().vrk4()).process_full_text(text)
    processed = vp.PyFilter(vp.PyFilterOptions().vrk4().stream_processed_params()).process_full_text(text)
    assert [(c.id, c.name) for c in raw.tool_calls] == [("0", "search")]
    assert raw.tool_calls[0].processed_params == []
    assert [(p.name, p.value_delta) for p in processed.tool_calls[0].processed_params] == [("query", '"a b"')]
    cofl = '<cofl:tool_calls><cofl:tool_call id="c1" name="search"><cofl:tool_param name="q">a &amp; b</cofl:tool_param></cofl:tool_call></cofl:tool_calls>'
    flat = vp.PyFilterOptions().vrk5().cofl_nested_xml(False)
    decoded = vp.PyFilter(flat.cofl_decode_xml_text(True)).process_full_text(cofl)
    kept = vp.PyFilter(flat.cofl_decode_xml_text(False)).process_full_text(cofl)
    assert [(c.id, c.name) for c in decoded.tool_calls] == [("c1", "search")]
    assert "a & b" in decoded.tool_calls[0].arguments
    assert "a &amp; b" in kept.tool_calls[0].arguments


# ---- factories and repr -------------------------------------------------------------------------


def test_repr_names_how_the_filter_was_made():
    assert repr(vp.PyFilter.vrk3()) == 'PyFilter("vrk3")'
    assert repr(vp.PyFilter.vrk4()) == 'PyFilter("vrk4")'
    assert repr(vp.PyFilter.vrk5(chunk_size=2)) == 'PyFilter("vrk5")'
    assert repr(vp.PyFilter(vp.PyFilterOptions().vrk4())) == 'PyFilter("custom")'


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: vp.PyFilter.vrk3(), ["a", "b", "c", "d"]),
        (lambda: vp.PyFilter.vrk3(None), ["a", "b", "c", "d"]),
        (lambda: vp.PyFilter.vrk3(chunk_size=None), ["a", "b", "c", "d"]),
        (lambda: vp.PyFilter.vrk3(1), ["a", "b", "c", "d"]),
        (lambda: vp.PyFilter.vrk3(3), [None, None, "abc", None]),
        (lambda: vp.PyFilter(vp.PyFilterOptions().vrk3().with_chunk_size(0)), ["a", "b", "c", "d"]),
    ],
)
def test_chunk_size_batches_writes(make, expected):
    filter_ = make()
    assert [filter_.write_decoded(t).content for t in "abcd"] == expected


# ---- results ------------------------------------------------------------------------------------


def test_empty_write_gives_an_empty_result():
    assert result_view(vp.PyFilter.vrk4().write_decoded("")) == empty_view()


def test_a_finished_filter_yields_empty_results():
    filter_ = vp.PyFilter.vrk4()
    filter_.write_decoded("<|START_RESPONSE|>Hi")
    filter_.flush_partials()
    assert result_view(filter_.write_decoded("more text")) == empty_view()
    assert result_view(filter_.flush_partials()) == empty_view()
    assert result_view(filter_.process_full_text("<|START_RESPONSE|>again")) == empty_view()


def test_whole_generation_with_thinking_citations_and_sources():
    result = vp.PyFilter.vrk4().process_full_text(VRK4_CITED)
    assert result.reasoning == "I will cite the docs."
    assert result.content == "Hello world."
    assert result_view(result)["citations"] == [
        (12, 20, "the docs", True, [(0, [0], [])]),
        (6, 11, "world", False, [(0, [1, 2], []), (1, [0], [])]),
    ]


def test_list_attributes_are_new_lists_of_new_objects_on_each_read():
    result = vp.PyFilter.vrk4().process_full_text(VRK4_CITED)
    first, second = result.citations, result.citations
    assert first is not second
    assert first[0] is not second[0]
    from conftest import citation_view

    assert [citation_view(c) for c in first] == [citation_view(c) for c in second]
    first.clear()
    assert len(result.citations) == 2


def test_result_attributes_are_read_only_and_classes_cannot_be_constructed():
    result = vp.PyFilter.vrk4().process_full_text(VRK4_TOOL_CALL)
    call = result.tool_calls[0]
    for obj, name in [(result, "content"), (result, "tool_calls"), (call, "name"), (call, "index")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
    for cls in (vp.FilterAggregatedResult, vp.AccumulatedToolCall, vp.SearchQueryDelta, type(call)):
        with pytest.raises(TypeError):
            cls()
    assert (call.index, call.id, call.name) == (0, "0", "search")
    assert call.arguments.replace(" ", "") == '{"query":"ab"}'.replace("ab", "a b").replace(" ", "")


def test_streaming_a_tool_call_gives_fragments_that_merge_to_the_whole_call():
    streamed = vp.PyFilter.vrk4()
    results = [streamed.write_decoded(VRK4_TOOL_CALL[i : i + 4]) for i in range(0, len(VRK4_TOOL_CALL), 4)]
    results.append(streamed.flush_partials())
    assert sum(len(r.tool_calls) for r in results) > 1
    assert merge_stream(results) == result_view(vp.PyFilter.vrk4().process_full_text(VRK4_TOOL_CALL))


def test_process_full_and_classify_content_chunks():
    tokens = ["<|START_THINKING|>", "plan", "<|END_THINKING|>", "<|START_RESPONSE|>", "Hi", " there"]
    whole = vp.PyFilter.vrk4().process_full(tokens)
    assert (whole.reasoning, whole.content) == ("plan", "Hi there")
    flags = vp.PyFilter.vrk4().classify_content_chunks(tokens)
    assert flags == [False, False, False, False, True, True]


def test_lone_surrogates_in_model_output_do_not_raise():
    result = vp.PyFilter.vrk4().process_full_text("<|START_RESPONSE|>a\ud800b")
    assert result.content == "a\ufffdb"


# ---- message history ----------------------------------------------------------------------------


def test_message_history_resolves_citations_to_document_ids():
    docs = [{"id": "doc-a", "text": "A"}, {"id": "doc-b", "text": "B"}]
    options = vp.PyFilterOptions().vrk4().with_message_history(documents=docs)
    result = vp.PyFilter(options).process_full_text("<|START_RESPONSE|><co>x</co: 0:[1]>")
    assert result_view(result)["citations"] == [(0, 1, "x", False, [(0, [1], ["doc-b"])])]
    # A second call replaces the table; no arguments give an empty table.
    cleared = vp.PyFilter(options.with_message_history()).process_full_text("<|START_RESPONSE|><co>x</co: 0:[1]>")
    assert result_view(cleared)["citations"][0][4] == [(0, [1], [])]


def test_message_history_numbers_tool_calls_as_the_renderer_does():
    messages = (
        {"role": "user", "content": [{"type": "text", "text": "find"}]},
        {
            "role": "chatbot",
            "tool_calls": [
                {"id": "a", "name": "search", "parameters": "{}"},
                {"id": "b", "name": "search", "parameters": "{}"},
            ],
        },
        {
            "role": "tool",
            "tool_call_id": "b",
            "content": [
                {"type": "document", "document": {"id": "b-0"}},
                {"type": "document", "document": {"id": "b-1"}},
            ],
        },
    )
    options = vp.PyFilterOptions().vrk4().with_message_history(messages, None)
    result = vp.PyFilter(options).process_full_text("<|START_RESPONSE|><co>x</co: 1:[1,0,5]>")
    assert result_view(result)["citations"][0][4] == [(1, [1, 0, 5], ["b-1", "b-0", ""])]


# ---- argument errors ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, exception, fragment",
    [
        (lambda o, f: o.with_chunk_size(-1), OverflowError, "size"),
        (lambda o, f: o.with_chunk_size("3"), TypeError, "size"),
        (lambda o, f: o.with_chunk_size(2**64), OverflowError, "size"),
        (lambda o, f: o.with_inclusive_stops("STOP"), TypeError, "stops"),
        (lambda o, f: o.with_exclusive_stops(["a", 1]), TypeError, "stops"),
        (lambda o, f: o.remove_token(None), TypeError, "token"),
        (lambda o, f: o.cofl_nested_xml(1), TypeError, "enabled"),
        (lambda o, f: o.cofl_decode_xml_text(), TypeError, "enabled"),
        (lambda o, f: o.vrk3(1), TypeError, "vrk3"),
        (lambda o, f: vp.PyFilter("vrk4"), TypeError, "options"),
        (lambda o, f: vp.PyFilter(), TypeError, "options"),
        (lambda o, f: vp.PyFilter.vrk4(-2), OverflowError, "chunk_size"),
        (lambda o, f: vp.PyFilter.vrk4(chunk_size="2"), TypeError, "chunk_size"),
        (lambda o, f: vp.PyFilter.vrk4(size=2), TypeError, "size"),
        (lambda o, f: f.write_decoded(b"bytes"), TypeError, "decoded_token"),
        (lambda o, f: f.write_decoded(), TypeError, "decoded_token"),
        (lambda o, f: f.write_decoded("a", "b"), TypeError, "write_decoded"),
        (lambda o, f: f.write_decoded("a", decoded_token="b"), TypeError, "decoded_token"),
        (lambda o, f: f.process_full("abc"), TypeError, "token_strings"),
        (lambda o, f: f.process_full([b"a"]), TypeError, "token_strings"),
        (lambda o, f: f.classify_content_chunks("abc"), TypeError, "token_strings"),
        (lambda o, f: f.process_full_text(None), TypeError, "text"),
        (lambda o, f: o.with_message_history(messages="x"), ValueError, "Invalid messages: "),
        (lambda o, f: o.with_message_history(documents=[1]), ValueError, "Invalid documents: "),
        (lambda o, f: o.with_message_history(messages=[{"role": "nobody"}]), ValueError, "Invalid messages: "),
        (lambda o, f: o.with_message_history(documents=[{"id": object()}]), ValueError, "Invalid documents: "),
        (lambda o, f: o.with_message_history([], [], []), TypeError, "with_message_history"),
    ],
)
def test_wrong_arguments_raise_the_documented_exception(call, exception, fragment):
    with pytest.raises(exception) as info:
        call(vp.PyFilterOptions(), vp.PyFilter.vrk4())
    assert fragment in str(info.value)
    if exception is ValueError:
        assert str(info.value).startswith(fragment)


def test_a_str_is_never_split_into_a_token_list():
    filter_ = vp.PyFilter.vrk4()
    with pytest.raises(TypeError):
        filter_.process_full("<|START_RESPONSE|>abc")
    # The refused call left the filter untouched.
    assert filter_.process_full(["<|START_RESPONSE|>", "abc"]).content == "abc"


def test_tuples_of_str_are_accepted_as_token_lists():
    assert vp.PyFilter.vrk4().process_full(("<|START_RESPONSE|>", "a", "b")).content == "ab"


# ---- logging and exclusive use ------------------------------------------------------------------


def test_filter_warnings_reach_python_logging(library_log):
    result = vp.PyFilter.vrk4().process_full_text("<|START_RESPONSE|>a <co>x</co: a:[1]> b")
    assert result.content == "a x b"
    records = [(r.name, r.levelno, r.getMessage()) for r in library_log.records]
    assert ("vantel_parlan.parsing.citations_filter", logging.WARNING, "Invalid citation tool index") in records


def test_logging_can_be_silenced_per_logger(library_log):
    logging.getLogger("vantel_parlan.parsing.citations_filter").setLevel(logging.ERROR)
    try:
        vp.PyFilter.vrk4().process_full_text("<|START_RESPONSE|><co>x</co: a:[1]>")
    finally:
        logging.getLogger("vantel_parlan.parsing.citations_filter").setLevel(logging.NOTSET)
    assert library_log.records == []


def test_reentrant_use_from_a_log_handler_is_refused(library_log):
    filter_ = vp.PyFilter.vrk4()
    other = vp.PyFilter.vrk4()
    seen = []

    class Reenter(logging.Handler):
        def emit(self, record):
            for call in (lambda: filter_.write_decoded("x"), filter_.flush_partials, lambda: repr(filter_)):
                try:
                    seen.append(("ok", call()))
                except RuntimeError as error:
                    seen.append(("refused", str(error)))
            seen.append(("other", other.write_decoded("<|START_RESPONSE|>y").content))

    handler = Reenter()
    logging.getLogger("vantel_parlan").addHandler(handler)
    try:
        result = filter_.process_full_text("<|START_RESPONSE|>a <co>x</co: a:[1]> b")
    finally:
        logging.getLogger("vantel_parlan").removeHandler(handler)
    assert result.content == "a x b"
    assert seen[0] == ("refused", "Already borrowed")
    assert seen[1] == ("refused", "Already borrowed")
    assert seen[2] == ("refused", "Already borrowed")
    assert seen[3] == ("other", "y")
    # The guard is released once the call returns.
    assert result_view(filter_.write_decoded("z")) == empty_view()


def test_a_raising_log_handler_does_not_break_the_filter(library_log, monkeypatch):
    class Broken(logging.Filter):
        def filter(self, record):
            raise KeyError("broken handler filter")

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: unraisable.append(info.exc_value))
    logger = logging.getLogger("vantel_parlan.parsing.citations_filter")
    broken = Broken()
    logger.addFilter(broken)
    try:
        result = vp.PyFilter.vrk4().process_full_text("<|START_RESPONSE|>a <co>x</co: a:[1]> b")
    finally:
        logger.removeFilter(broken)
    assert result.content == "a x b"
    assert [type(e) for e in unraisable] == [KeyError]


# ---- subclasses ---------------------------------------------------------------------------------


def test_subclasses_work_and_skipped_constructors_are_refused():
    class Named(vp.PyFilter):
        pass

    assert Named(vp.PyFilterOptions().vrk4()).process_full_text("<|START_RESPONSE|>z").content == "z"

    class Uninitialised(vp.PyFilter):
        def __init__(self):
            pass

    class UninitialisedOptions(vp.PyFilterOptions):
        def __init__(self):
            pass

    for call in (lambda: Uninitialised().write_decoded("x"), lambda: UninitialisedOptions().vrk3()):
        with pytest.raises(TypeError, match="not initialised"):
            call()


@pytest.mark.filterwarnings("ignore:nanobind")
def test_a_filter_cannot_be_initialised_twice():
    filter_ = vp.PyFilter.vrk4()
    filter_.write_decoded("<|START_RESPONSE|>a")
    with pytest.raises(TypeError):
        filter_.__init__(vp.PyFilterOptions())
    assert filter_.write_decoded("b").content == "b"
