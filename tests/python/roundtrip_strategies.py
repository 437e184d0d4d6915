"""Hypothesis strategies and oracles for the render-then-filter round trips: random conversations
with tool calls and citations, the prompt layouts they are rendered in, what each layout must read
back, and random vision block structures with the segments they must parse to."""

from __future__ import annotations

import json
from dataclasses import dataclass

from hypothesis import strategies as st

import vantel_parlan as vp

# Every special token of the three Vornak layouts and the cofl section tags. A filter preset acts on
# these wherever they stand, also inside a JSON string or a raw parameter body, so text that holds
# one cannot be carried through a layout that writes it unescaped.
SPECIAL_TOKENS = (
    "<BOS_TOKEN>",
    "<|START_OF_TURN_TOKEN|>",
    "<|END_OF_TURN_TOKEN|>",
    "<|SYSTEM_TOKEN|>",
    "<|USER_TOKEN|>",
    "<|CHATBOT_TOKEN|>",
    "<|START_THINKING|>",
    "<|END_THINKING|>",
    "<|START_ACTION|>",
    "<|END_ACTION|>",
    "<|START_TOOL_RESULT|>",
    "<|END_TOOL_RESULT|>",
    "<|START_RESPONSE|>",
    "<|END_RESPONSE|>",
    "<|START_TEXT|>",
    "<|END_TEXT|>",
    "<cofl:tool_calls>",
    "</cofl:tool_calls>",
)

# Unicode White_Space, the set the filter trims and the vision parser strips.
WHITE_SPACE = frozenset(
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)

# Pieces that stress escaping and markup recognition: JSON and XML metacharacters, entity texts,
# near-misses of tags, white space of every kind, control characters and non-ASCII text.
FRAGMENTS = (
    '"', "\\", "\\\\", "\n", "\r", "\t", "\x00", "\x1f", "\x7f", "/", "<", ">", "&", "'",
    "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&am", "&#60;",
    "{", "}", "[", "]", ",", ":", " ", "  ", "\xa0", "\u2028", "\u3000", "\x85",
    "\u00e9", "\u65e5\u672c", "\U0001f389", "\u0635",
    '"tool_call_id": "', '"tool_name": "', '"parameters": {"', "null", "true", "12",
    "<co>", "</co: 0:[1]>", "<c", "<|", "|>", "<cofl:value", "</cofl:value>", "</ cofl:value >",
    "</cofl:tool_param>", "</cofl:tool_call>", '<cofl:tool_call id="9" name="x">', ' type="dict"',
    "<|END_ACTION|>", "<|END_TEXT|>", "</cofl:tool_calls>", "type=", "string=", 'name="',
)


def free_text(max_pieces=8, extra=()):
    pieces = [st.sampled_from(FRAGMENTS), st.characters(blacklist_categories=("Cs",))]
    if extra:
        pieces.append(st.sampled_from(sorted(extra)))
    return st.lists(st.one_of(pieces), max_size=max_pieces).map("".join)


@dataclass(frozen=True)
class Layout:
    """One prompt layout: how to render it and how the filter must be set up to read it back."""

    name: str
    fmt: int
    render: object
    config: dict
    make_options: object  # built on use: a PyFilterOptions alive at interpreter exit counts as a leak
    tool_form: str  # "json", "nested" or "flat"
    default_thinking: str | None = None

    def carries_argument_text(self, text):
        """Whether a key or string inside tool-call arguments survives this layout's tool markup.

        A key that ends in an attribute name and "=" is taken for that attribute, "type=" in the
        nested layout and "string=" in the flat ones; that fault has its own expected-failure test
        (test_cofl_keys_ending_in_an_attribute_name_keep_their_value) and is left out here."""
        if self.tool_form == "nested" and text.endswith("type="):
            return False
        if self.tool_form == "flat" and text.endswith("string="):
            return False
        if self.name == "vrk5-strict":
            # Bodies and attributes are entity-escaped: nothing else can be taken for markup.
            return True
        if any(token in text for token in SPECIAL_TOKENS):
            return False
        if self.tool_form == "nested":
            # A raw body ends at the first closing value tag, with white space allowed inside it.
            return not any(closing_value_tag_at(text, i) for i in range(len(text)))
        if self.tool_form == "flat":
            return "</cofl:tool_param>" not in text
        return True

    def options(self):
        return self.make_options()

    def carries_tool_name(self, name):
        # The cofl layouts write the name as an escaped attribute; the JSON layouts write it as a
        # JSON string, which leaves special tokens as they are.
        return self.tool_form != "json" or not any(token in name for token in SPECIAL_TOKENS)


def closing_value_tag_at(text, i):
    """Whether "</" + white space + "cofl:value" + white space + ">" starts at i."""
    if not text.startswith("</", i):
        return False
    j = i + 2
    while j < len(text) and text[j] in WHITE_SPACE:
        j += 1
    if not text.startswith("cofl:value", j):
        return False
    j += len("cofl:value")
    while j < len(text) and text[j] in WHITE_SPACE:
        j += 1
    return text.startswith(">", j)


V3_DEFAULT_THINKING = "I will assist the user with their request."


def vrk3_options():
    return vp.PyFilterOptions().vrk3()


def vrk4_options():
    return vp.PyFilterOptions().vrk4()


def vrk5_nested_options():
    return vp.PyFilterOptions().vrk5()


def vrk5_strict_options():
    return vp.PyFilterOptions().vrk5().cofl_nested_xml(False).cofl_decode_xml_text(True)


def vrk5_no_escape_options():
    return vp.PyFilterOptions().vrk5().cofl_nested_xml(False)


def jinja(template_id):
    return {"use_jinja": True, "template_id": template_id}


LAYOUTS = (
    Layout("vrk3-liquid", 3, vp.render_vrk3, {}, vrk3_options, "json"),
    Layout("vrk3-v1", 3, vp.render_vrk3, jinja("vrk3-v1"), vrk3_options, "json"),
    Layout("vrk3-v2", 3, vp.render_vrk3, jinja("vrk3-v2"), vrk3_options, "json"),
    Layout("vrk3-v3", 3, vp.render_vrk3, jinja("vrk3-v3"), vrk3_options, "json", V3_DEFAULT_THINKING),
    Layout("vrk4-liquid", 4, vp.render_vrk4, {}, vrk4_options, "json"),
    Layout("vrk4-v1", 4, vp.render_vrk4, jinja("vrk4-v1"), vrk4_options, "json"),
    Layout("vrk4-v2", 4, vp.render_vrk4, jinja("vrk4-v2"), vrk4_options, "json"),
    Layout("vrk4-hf", 4, vp.render_vrk4, jinja("vrk4-hf"), vrk4_options, "json"),
    Layout("vrk5", 5, vp.render_vrk5, {"template_id": "vrk5"}, vrk5_nested_options, "nested"),
    Layout("vrk5-strict", 5, vp.render_vrk5, {"template_id": "vrk5-strict"}, vrk5_strict_options, "flat"),
    Layout("vrk5-no-escape", 5, vp.render_vrk5, {"template_id": "vrk5-no-escape"}, vrk5_no_escape_options, "flat"),
)
LAYOUTS_BY_NAME = {layout.name: layout for layout in LAYOUTS}


# ----------------------------------------------------------------------------------------------
# Tool-call arguments


def json_values(strings):
    scalars = st.one_of(
        st.none(),
        st.booleans(),
        st.integers(min_value=-(2**63), max_value=2**63 - 1),
        st.floats(allow_nan=False, allow_infinity=False),
        strings,
    )
    return st.recursive(
        scalars,
        lambda children: st.one_of(
            st.lists(children, max_size=3), st.dictionaries(strings, children, max_size=3)
        ),
        max_leaves=8,
    )


def arguments(layout):
    strings = free_text(6).filter(layout.carries_argument_text)
    return st.dictionaries(strings, json_values(strings), max_size=4)


def typed(value):
    """A JSON value with its types and member order made part of equality (so true is not 1 and
    {"a": 1, "b": 2} is not {"b": 2, "a": 1})."""
    if value is None or isinstance(value, bool):
        return ("literal", value)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("float", value)
    if isinstance(value, str):
        return ("str", value)
    if isinstance(value, list):
        return ("list", [typed(v) for v in value])
    return ("dict", [(k, typed(v)) for k, v in value.items()])


def json_string_body(text):
    """The text as it stands between the quotes of a JSON string in a prompt."""
    return json.dumps(text, ensure_ascii=False)[1:-1]


# ----------------------------------------------------------------------------------------------
# Visible text: plans, thinking and answers


def is_space(ch):
    return ch in WHITE_SPACE or ch.isspace()


def visible_text_ok(text):
    """Text the answer and thinking sections can carry unchanged.

    - No special token and no citation markup ("<co" opens, "</co" closes a citation).
    - No white space at either end: the Vornak presets trim the end of every section and, after a
      thinking section that emitted nothing, the start of the next one.
    - No "<" or "<c" at the very end: a section that ends in the start of an opening citation tag
      loses its pending text (see test_section_ending_in_the_start_of_a_citation_tag_keeps_its_text).
    """
    if any(token in text for token in SPECIAL_TOKENS) or "<co" in text or "</co" in text:
        return False
    if text and (is_space(text[0]) or is_space(text[-1])):
        return False
    return not text.endswith(("<", "<c"))


def escape_special_tokens(text, escapes):
    """The renderer's escaping of caller text: each entry in byte-wise key order, over the text the
    earlier entries left."""
    for key in sorted(escapes, key=str.encode):
        text = text.replace(key, escapes[key])
    return text


def visible_texts(escapes):
    """Texts that reach the model turn unchanged once escaped. With an escape table they may hold
    the escaped tokens, which the renderer defuses."""
    return free_text(10, extra=escapes).filter(lambda t: visible_text_ok(escape_special_tokens(t, escapes)))


# Escape tables for caller text: a few special tokens, each replaced by a bracketed look-alike.
escape_tables = st.lists(st.sampled_from(SPECIAL_TOKENS), max_size=4).map(
    lambda tokens: {token: token.replace("<", "[").replace(">", "]") for token in tokens}
)


# ----------------------------------------------------------------------------------------------
# Conversations


def id_table(messages, documents):
    """Tool-call index -> document ids of its results, numbered as the prompt numbers them: the
    top-level documents first (as call 0), then calls in order of first appearance."""
    index, rows = {}, []
    if documents:
        index[DOCUMENTS_CALL] = 0
        rows.append([d["id"] if isinstance(d.get("id"), str) else "" for d in documents])
    for message in messages:
        if message["role"] != "tool":
            for call in message.get("tool_calls", []):
                if call["id"] not in index:
                    index[call["id"]] = len(rows)
                    rows.append([])
            continue
        call_id = message.get("tool_call_id", "")
        if call_id not in index:
            index[call_id] = len(rows)
            rows.append([])
        rows[index[call_id]] += [result_document_id(item) for item in message.get("content", [])]
    return index, rows


def result_document_id(item):
    """The id a tool-result item contributes: its document's string id; for a multipart item, that
    of the document of its first part; otherwise the empty string."""
    if item["type"] == "multipart":
        parts = item.get("multipart") or []
        item = parts[0] if parts else {}
    document = item.get("document")
    return document["id"] if isinstance(document, dict) and isinstance(document.get("id"), str) else ""


def document_ids():
    return st.one_of(st.none(), free_text(3))


@st.composite
def documents(draw):
    doc = {"title": draw(st.text(max_size=5))}
    doc_id = draw(document_ids())
    if doc_id is not None:
        doc["id"] = doc_id
    return doc


@st.composite
def tool_result_items(draw):
    if draw(st.booleans()):
        return {"type": "text", "text": draw(st.text(max_size=5))}
    return {"type": "document", "document": draw(documents())}


@st.composite
def loose_histories(draw):
    """Histories a render would refuse but the filter's id table takes as they are: tool messages
    without an id or for unknown calls, empty and repeated call ids, tool calls on any role, and
    result items of every kind."""
    call_ids = st.sampled_from(["", "a", "b", "c"])
    # An "id" member that is not a string counts as no id.
    objects = st.dictionaries(st.sampled_from(["id", "text"]), st.one_of(st.text(max_size=3), st.integers(0, 3)))
    document_items = st.builds(lambda d: {"type": "document", "document": d}, objects)
    text_items = st.just({"type": "text", "text": "t"})
    items = st.one_of(
        document_items,
        text_items,
        st.just({"type": "image", "image": {"template_placeholder": "<img>"}}),
        st.builds(
            lambda parts: {"type": "multipart", "multipart": parts},
            st.lists(st.one_of(document_items, text_items), max_size=2),
        ),
    )
    messages = []
    for _ in range(draw(st.integers(0, 6))):
        role = draw(st.sampled_from(["user", "chatbot", "tool", "system"]))
        message = {"role": role}
        if role == "tool":
            call_id = draw(st.one_of(st.none(), call_ids))
            if call_id is not None:
                message["tool_call_id"] = call_id
            message["content"] = draw(st.lists(items, max_size=3))
        else:
            calls = draw(st.lists(call_ids, max_size=2))
            message["tool_calls"] = [{"id": i, "name": "f", "parameters": "{}"} for i in calls]
        messages.append(message)
    return messages, draw(st.lists(objects, max_size=2))


@st.composite
def citation_spans(draw, text):
    """Non-overlapping, non-empty spans over the text; neighbours may touch."""
    points = sorted(set(draw(st.lists(st.integers(0, len(text)), max_size=6))))
    return [(a, b) for a, b in zip(points, points[1:]) if draw(st.booleans())]


@st.composite
def sources(draw, rows):
    # One past the table's last row and one past each row's last result are in range too: they
    # must come back with no document ids and with an empty id respectively.
    calls = draw(st.lists(st.integers(0, len(rows)), unique=True, max_size=3))
    out = []
    for call in calls:
        width = len(rows[call]) if call < len(rows) else 1
        out.append({"tool_call_index": call, "tool_result_indices": draw(st.lists(st.integers(0, width), max_size=3))})
    return out


@st.composite
def citations_for(draw, text, rows, is_thinking):
    return [
        {
            "start_index": a,
            "end_index": b,
            "text": text[a:b],
            "is_thinking": is_thinking,
            "sources": draw(sources(rows)),
        }
        for a, b in draw(citation_spans(text))
    ]


def user_message(text):
    return {"role": "user", "content": [{"type": "text", "text": text}]}


@st.composite
def conversations(draw, layout, escapes=None):
    """A valid conversation that ends with a model turn: user turns, model turns that call tools
    (with an optional plan), tool results for some of those calls, and model answers (with optional
    thinking). Citations are drawn once the whole conversation is known, so that their sources can
    point at real results."""
    escapes = escapes or {}
    names = free_text(4).filter(layout.carries_tool_name)
    docs = draw(st.lists(documents(), max_size=2))
    messages, plans, answers = [], [], []
    call_ids = st.text(min_size=1, max_size=4)
    used = set()
    for exchange in range(draw(st.integers(1, 2))):
        messages.append(user_message("Q" + draw(st.text("abc ", max_size=4))))
        for _ in range(draw(st.integers(0, 2))):
            calls = []
            for _ in range(draw(st.integers(1, 3))):
                call_id = draw(call_ids.filter(lambda i: i not in used))
                used.add(call_id)
                calls.append({"id": call_id, "name": draw(names), "parameters": json.dumps(draw(arguments(layout)))})
            message = {"role": "chatbot", "tool_calls": calls}
            if draw(st.booleans()):
                # A plan is the first content item, whichever of the two text types it has.
                kind = draw(st.sampled_from(["text", "thinking"]))
                message["content"] = [{"type": kind, kind: draw(visible_texts(escapes))}]
                plans.append(message)
            messages.append(message)
            for call in draw(st.lists(st.sampled_from(calls), max_size=3)):
                items = draw(st.lists(tool_result_items(), max_size=2))
                messages.append({"role": "tool", "tool_call_id": call["id"], "content": items})
        if exchange == 0 and messages[-1]["role"] != "user" and draw(st.booleans()):
            continue
        content = [{"type": "text", "text": draw(visible_texts(escapes))}]
        if draw(st.booleans()):
            content.insert(0, {"type": "thinking", "thinking": draw(visible_texts(escapes))})
        message = {"role": "chatbot", "content": content}
        answers.append(message)
        messages.append(message)
    if messages[-1]["role"] != "chatbot":
        message = {"role": "chatbot", "content": [{"type": "text", "text": draw(visible_texts(escapes))}]}
        answers.append(message)
        messages.append(message)

    _, rows = id_table(messages, docs)
    # Citation positions count characters of the text as the prompt shows it, escaped.
    def shown(item):
        return escape_special_tokens(item[item["type"]], escapes)

    for message in plans:
        message["citations"] = draw(citations_for(shown(message["content"][0]), rows, True))
    for message in answers:
        cited = []
        if message["content"][0]["type"] == "thinking":
            cited += draw(citations_for(shown(message["content"][0]), rows, True))
        cited += draw(citations_for(shown(message["content"][-1]), rows, False))
        message["citations"] = cited
    return messages, docs


def model_turns(prompt):
    """The model's own turns of a prompt, as the model generated them: from after the turn opener
    up to the end-of-turn token (the final opener, left open, is not one)."""
    return [
        chunk[len("<|CHATBOT_TOKEN|>") : -len("<|END_OF_TURN_TOKEN|>")]
        for chunk in prompt.split("<|START_OF_TURN_TOKEN|>")
        if chunk.startswith("<|CHATBOT_TOKEN|>") and chunk.endswith("<|END_OF_TURN_TOKEN|>")
    ]


# The key of the document-injection pseudo call in the id table: not a str, so no caller id equals it.
DOCUMENTS_CALL = ("documents",)
DOCUMENT_TURN = {
    "role": "chatbot",
    "content": [{"type": "thinking", "thinking": "I will look through the document to address the users needs."}],
    "tool_calls": [{"id": DOCUMENTS_CALL, "name": "direct-injected-document", "parameters": "{}"}],
}


def model_messages(messages, documents):
    """The model turns a prompt holds, in order: with top-level documents, the renderer's own
    document-injection turn comes first (every conversation here opens with a user turn)."""
    own = [m for m in messages if m["role"] == "chatbot"]
    return [DOCUMENT_TURN, *own] if documents else own


@st.composite
def splits(draw, text):
    if draw(st.integers(0, 4)) == 0:
        # One character per token: every token and tag arrives in pieces.
        return list(text)
    cuts = draw(st.lists(st.integers(min_value=0, max_value=len(text)), max_size=min(len(text), 30)))
    bounds = [0, *sorted(set(cuts)), len(text)]
    return [text[a:b] for a, b in zip(bounds, bounds[1:]) if a < b]


# ----------------------------------------------------------------------------------------------
# Vision

VISION_KEYS = ("type", "bbox", "description", "title", "html")
OPEN_MARKERS = st.sampled_from(
    ["[visual_element]", " [visual_element]", "\t[visual_element]  ", "[visual_element]\u3000"]
)
CLOSE_MARKERS = st.sampled_from(
    ["[/visual_element]", "  [/visual_element]", "[/visual_element]\t", "\xa0[/visual_element]"]
)
LINE_ENDS = st.sampled_from(["\n", "\r\n"])

# Line content: no line feed or carriage return (line ends are drawn separately), but white space
# of all kinds, characters Python counts as space that Unicode does not (U+001C to U+001F), markup
# and non-ASCII text.
vision_line_text = st.text(
    st.one_of(
        st.sampled_from(list(" \t\xa0\u3000\x85\u2028\x1c\x1f:,<>[]/-+0") + ["\u00e9", "\U0001f389"]),
        st.characters(whitelist_categories=("Ll", "Lu", "Nd")),
    ),
    max_size=12,
)


def vision_strip(text):
    start, end = 0, len(text)
    while start < end and text[start] in WHITE_SPACE:
        start += 1
    while end > start and text[end - 1] in WHITE_SPACE:
        end -= 1
    return text[start:end]


def is_key_line(text):
    stripped = text.lstrip("".join(WHITE_SPACE))
    colon = stripped.find(":")
    return colon > 0 and stripped[:colon] in VISION_KEYS


# Lines that look like markers but are not, and a closing marker with no block open: plain text.
NEAR_MARKERS = st.sampled_from(
    ["[Visual_Element]", "[visual_element] x", "x[visual_element]", "[/visual_element]", "[ visual_element]", ""]
)
# A plain line outside a block: anything that is not an opening marker.
plain_lines = st.one_of(vision_line_text, NEAR_MARKERS).filter(lambda t: vision_strip(t) != "[visual_element]")
# A continuation line of a value: not a key line and not a closing marker (an opening marker is an
# ordinary body line inside a block).
continuation_lines = st.one_of(vision_line_text, NEAR_MARKERS, st.just("[visual_element]")).filter(
    lambda t: not is_key_line(t) and vision_strip(t) != "[/visual_element]"
)
# A body line before the first key is dropped: anything that is neither a key line nor a closing marker.
leading_body_lines = st.one_of(vision_line_text, st.sampled_from(["Type: x", "color: red", "type : y", ""])).filter(
    lambda t: not is_key_line(t) and vision_strip(t) != "[/visual_element]"
)


@st.composite
def bboxes(draw):
    numbers = draw(st.lists(st.integers(-(2**31), 2**31 - 1), min_size=4, max_size=4))
    pieces = []
    for n in numbers:
        digits = str(abs(n)).rjust(draw(st.integers(0, 3)) + len(str(abs(n))), "0")
        sign = "-" if n < 0 else draw(st.sampled_from(["", "+"]))
        pieces.append(draw(st.sampled_from(["", " ", "\t"])) + sign + digits + draw(st.sampled_from(["", " "])))
    separators = [draw(st.sampled_from([",", ", ", ",,", " , "])) for _ in range(3)]
    text = pieces[0] + "".join(s + p for s, p in zip(separators, pieces[1:])) + draw(st.sampled_from(["", ",", " ,"]))
    return text, dict(zip(("top_left_x", "top_left_y", "bottom_right_x", "bottom_right_y"), numbers))


@st.composite
def vision_elements(draw):
    """(lines of the block without line ends, expected element dict)."""
    lines = [draw(OPEN_MARKERS)]
    lines += draw(st.lists(leading_body_lines, max_size=2))
    values = {}
    for key in draw(st.lists(st.sampled_from(VISION_KEYS), max_size=6)):
        indent = draw(st.sampled_from(["", " ", "\t"]))
        if key == "bbox":
            text, box = draw(bboxes())
            lines.append(indent + "bbox:" + text)
            values[key] = box
            continue
        first = draw(vision_line_text)
        rest = draw(st.lists(continuation_lines, max_size=2))
        lines.append(indent + key + ":" + first)
        lines += rest
        values[key] = vision_strip("\n".join([first.lstrip("".join(WHITE_SPACE)), *rest]))
    lines.append(draw(CLOSE_MARKERS))
    element = {"type": values.get("type", "")}
    for key in VISION_KEYS[1:]:
        if key in values:
            element[key] = values[key]
    return lines, element


@st.composite
def vision_generations(draw):
    """(generation text, expected segments, byte offset of each element's opening line)."""
    text, segments, offsets = "", [], []
    pending = ""
    for kind in draw(st.lists(st.sampled_from(["text", "element"]), max_size=5)):
        if kind == "text":
            for line in draw(st.lists(plain_lines, min_size=1, max_size=3)):
                pending += line + draw(LINE_ENDS)
            continue
        if pending:
            segments.append({"type": "text", "text": pending})
            text += pending
            pending = ""
        lines, element = draw(vision_elements())
        offsets.append(len(text.encode()))
        text += "".join(line + draw(LINE_ENDS) for line in lines)
        segments.append({"type": "element", "element": element})
    if draw(st.booleans()):
        # A last line without a line end is a line too.
        pending += draw(plain_lines)
    if pending:
        segments.append({"type": "text", "text": pending})
        text += pending
    return text, segments, offsets
