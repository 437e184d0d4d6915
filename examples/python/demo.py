"""Render a Vornak 4 prompt, then stream a generation through the filter token by token.

What an inference server does around one model call: the prompt goes to the model, and every
decoded token of the answer goes through the filter, which hands back what became final.
"""
import json

import vantel_parlan as vp

config = {
    "messages": [
        {"role": "user", "content": [{"type": "text", "text": "How tall is the tallest mountain?"}]},
    ],
    "documents": [
        {"id": "everest", "text": "Mount Everest rises 8,849 metres above sea level."},
        {"id": "k2", "text": "K2 is 8,611 metres tall."},
    ],
    "available_tools": [
        {"name": "web_search", "description": "Searches the web.",
         "parameters": {"type": "object", "properties": {"query": {"type": "string"}}}},
    ],
}

print("== prompt")
print(vp.render_vrk4(config))

generation = [
    "<|START_THINKING|>", "The documents", " name Everest.", "<|END_THINKING|>",
    "<|START_TEXT|>", "It is <co>", "Mount Everest, at ", "8,849 metres", "</co: 0:[0]>", ".", "<|END_TEXT|>",
]
options = vp.PyFilterOptions().vrk4().with_message_history(config["messages"], config["documents"])
stream = vp.PyFilter(options)

print("== streaming the generation")
for token in generation + [None]:
    result = stream.write_decoded(token) if token is not None else stream.flush_partials()
    delta = {}
    if result.reasoning:
        delta["reasoning"] = result.reasoning
    if result.content:
        delta["content"] = result.content
    if result.citations:
        delta["citations"] = [
            {"text": c.text, "start": c.start_index, "end": c.end_index,
             "documents": [d for s in c.sources for d in s.document_ids]}
            for c in result.citations
        ]
    print(f"{'flush' if token is None else json.dumps(token)} -> {json.dumps(delta)}")
