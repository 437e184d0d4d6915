"""Many calls leave memory flat: no reference or allocation is lost per call, on success paths
and on error paths. Resident size is read from /proc with a generous bound; no timing."""

import gc
import sys

import pytest

import vantel_parlan as vp

GENERATION = (
    "<|START_THINKING|>I will look this up and cite <co>the docs</co: 0:[0]>.<|END_THINKING|>"
    '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a b"}}]'
    "<|END_ACTION|><|START_RESPONSE|>Hello <co>world</co: 0:[1,2],1:[0]> and more text.<|END_RESPONSE|>"
)
TOKENS = [GENERATION[i : i + 4] for i in range(0, len(GENERATION), 4)]
# Growth allowed over the measured phase. A leak of even one small object per call would pass
# hundreds of megabytes over the million calls below.
RSS_BOUND_BYTES = 16 * 1024 * 1024


def resident_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    import resource

    return pages * resource.getpagesize()


def read_everything(result):
    for call in result.tool_calls:
        call.processed_params, call.arguments, call.name
    for citation in result.citations:
        for source in citation.sources:
            source.tool_result_indices, source.document_ids
    return result.content, result.reasoning, result.search_queries


def stream_calls(total):
    done = 0
    options = vp.PyFilterOptions().vrk4().stream_processed_params().with_message_history(documents=[{"id": "d"}])
    while done < total:
        filter_ = vp.PyFilter(options)
        for token in TOKENS:
            read_everything(filter_.write_decoded(token))
        read_everything(filter_.flush_partials())
        done += len(TOKENS) + 1


def failing_calls(total):
    filter_ = vp.PyFilter.vrk4()
    options = vp.PyFilterOptions()
    for _ in range(total):
        for call in (
            lambda: filter_.write_decoded(1),
            lambda: filter_.process_full("abc"),
            lambda: options.with_chunk_size(-1),
            lambda: options.with_message_history(documents=[{"x": object()}]),
            lambda: options.with_message_history(messages=[{"role": "nobody"}]),
            lambda: vp.parse_vision_generation("[visual_element]\nbbox: x\n[/visual_element]\n"),
            lambda: vp.render_vrk4({"messages": [{"role": "user", "content": [{"type": "text", "text": object()}]}]}),
            lambda: vp.render_vrk4({"use_jinja": True, "template_id": "nope"}),
            lambda: vp.render_vrk4({"messages": [{"role": "nobody"}]}),
        ):
            try:
                call()
            except (TypeError, ValueError, OverflowError):
                pass


CONVERSATION = {
    "messages": [
        {"role": "user", "content": [{"type": "text", "text": "Question " + str(i)}]} for i in range(10)
    ],
    "documents": [{"id": "doc-1", "text": "Revenue grew."}],
}


def whole_calls(total):
    for _ in range(total):
        vp.render_vrk4(CONVERSATION)
        vp.render_vrk3({**CONVERSATION, "use_jinja": True})
        read_everything(vp.PyFilter.vrk4().process_full_text(GENERATION))
        vp.PyFilter.vrk4().classify_content_chunks(TOKENS)
        vp.parse_vision_generation("a\n[visual_element]\ntype: t\nbbox: 1,2,3,4\n[/visual_element]\nb")


@pytest.mark.parametrize(
    "workload, warm_up, measured",
    [(stream_calls, 100_000, 1_000_000), (failing_calls, 2_000, 20_000), (whole_calls, 2_000, 20_000)],
    ids=["streaming", "error_paths", "whole_generation"],
)
def test_memory_stays_flat(workload, warm_up, measured):
    workload(warm_up)
    gc.collect()
    before = resident_bytes()
    workload(measured)
    gc.collect()
    assert resident_bytes() - before < RSS_BOUND_BYTES


def test_arguments_keep_their_reference_counts():
    token = "".join(["to", "ken"])
    tokens = [token, token]
    options = vp.PyFilterOptions().vrk4()
    filter_ = vp.PyFilter(options)
    counts = sys.getrefcount(token), sys.getrefcount(tokens), sys.getrefcount(options), sys.getrefcount(None)
    for _ in range(10_000):
        filter_.write_decoded(token)
        filter_.process_full(tokens)
        vp.PyFilter(options)
        options.with_inclusive_stops(tokens)
    assert (sys.getrefcount(token), sys.getrefcount(tokens), sys.getrefcount(options)) == counts[:3]
    # None is returned for absent content many times over; each return must own its reference.
    assert abs(sys.getrefcount(None) - counts[3]) < 1_000
