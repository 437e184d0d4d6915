"""Shared helpers for the tests of the installed vantel_parlan module."""

import logging

import pytest


def citation_view(citation):
    return (
        citation.start_index,
        citation.end_index,
        citation.text,
        citation.is_thinking,
        [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in citation.sources],
    )


def result_view(result):
    """Everything a result carries, as plain values."""
    return {
        "content": result.content,
        "reasoning": result.reasoning,
        "tool_calls": [
            (c.index, c.id, c.name, c.arguments, [(p.name, p.value_delta) for p in c.processed_params])
            for c in result.tool_calls
        ],
        "citations": [citation_view(c) for c in result.citations],
        "search_queries": [(q.index, q.text) for q in result.search_queries],
    }


def merge_stream(results):
    """Folds per-write results the way a streaming client does: texts joined, tool-call
    fragments merged by index (id and name replaced when given, arguments and parameter values
    appended), citations and search-query fragments listed in order."""
    content = None
    reasoning = None
    calls = {}
    citations = []
    queries = []
    for result in results:
        if result.content is not None:
            content = (content or "") + result.content
        if result.reasoning is not None:
            reasoning = (reasoning or "") + result.reasoning
        for call in result.tool_calls:
            entry = calls.setdefault(call.index, [call.index, "", "", "", []])
            if call.id:
                entry[1] = call.id
            if call.name:
                entry[2] = call.name
            entry[3] += call.arguments
            for param in call.processed_params:
                if entry[4] and entry[4][-1][0] == param.name:
                    entry[4][-1] = (param.name, entry[4][-1][1] + param.value_delta)
                else:
                    entry[4].append((param.name, param.value_delta))
        citations.extend(citation_view(c) for c in result.citations)
        queries.extend((q.index, q.text) for q in result.search_queries)
    return {
        "content": content,
        "reasoning": reasoning,
        "tool_calls": [tuple(calls[i]) for i in sorted(calls)],
        "citations": citations,
        "search_queries": queries,
    }


class RecordingHandler(logging.Handler):
    def __init__(self):
        super().__init__(level=logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def library_log():
    """Records everything the library logs under its "vantel_parlan" loggers."""
    handler = RecordingHandler()
    logger = logging.getLogger("vantel_parlan")
    logger.addHandler(handler)
    old_level = logger.level
    logger.setLevel(logging.DEBUG)
    try:
        yield handler
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old_level)
