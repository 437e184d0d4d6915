"""A streaming reader of Vornak 4 generations written the way serving stacks commonly write one:
every token is appended to the text received so far, and the whole text is parsed again from the
start (section markers found with str.find, citation tags with regular expressions). What goes out
is the difference between this parse and what was already sent. bench/compare.py times it against
PyFilter.write_decoded on the same tokens and checks both end with the same answer.

It is meant as a fair peer, not a straw man: C-level string searches and regular expressions do
the scanning, Python code only runs per section and per completed citation, citations are looked
for only when a closing tag was added, and held-back text is only what could still become markup.
What it does not do (and the library does) is remember what it learned from earlier tokens.
"""
import json
import re
from dataclasses import dataclass, field

START = {name: f"<|START_{name}|>" for name in ("THINKING", "ACTION", "RESPONSE")}
END = {name: f"<|END_{name}|>" for name in ("THINKING", "ACTION", "RESPONSE")}

# Either tag of a citation, "<co>" or "</co: 0:[1,2],1:[0]>".
CITATION_TAG = re.compile(r"<co>|</co: [^>]*>")
# A whole citation: the cited text and the source groups of its closing tag.
CITATION = re.compile(r"<co>(.*?)</co: ([^>]*)>", re.S)
SOURCE_GROUP = re.compile(r"(\d+):\[([\d,\s]*)\]")
# Beginnings of markup that a section may end with while its rest is still to come.
MARKUP_PREFIXES = ("<co>", "</co: ", "<|")


@dataclass
class Citation:
    start_index: int
    end_index: int
    text: str
    sources: list  # [(tool_call_index, [result indices])]
    is_thinking: bool


@dataclass
class ToolCall:
    id: str
    name: str
    arguments: str


@dataclass
class Delta:
    content: str = ""
    reasoning: str = ""
    citations: list = field(default_factory=list)
    tool_calls: list = field(default_factory=list)


def section(text, name):
    """The raw text of a section and whether its end marker has arrived; None before it starts."""
    start = text.find(START[name])
    if start < 0:
        return None
    start += len(START[name])
    end = text.find(END[name], start)
    if end < 0:
        return text[start:], False
    return text[start:end], True


def releasable_length(raw, closed):
    """How much of a section's raw text can go out: all of it once the section is closed, else up
    to a trailing "<" that may still grow into a citation tag or a special token."""
    if closed:
        return len(raw)
    at = raw.rfind("<")
    if at < 0 or ">" in raw[at:]:
        return len(raw)
    tail = raw[at:]
    if any(prefix.startswith(tail) or tail.startswith(prefix) for prefix in MARKUP_PREFIXES):
        return at
    return len(raw)


class NaiveVrk4Parser:
    def __init__(self):
        self.text = ""
        self.sent = {"THINKING": 0, "RESPONSE": 0}
        self.citations_sent = {"THINKING": 0, "RESPONSE": 0}
        self.closing_tags_seen = {"THINKING": 0, "RESPONSE": 0}
        self.tool_calls_sent = False

    def write(self, token):
        self.text = self.text + token
        return self._parse(final=False)

    def flush(self):
        return self._parse(final=True)

    def _parse(self, final):
        delta = Delta()
        for name in ("THINKING", "RESPONSE"):
            found = section(self.text, name)
            if found is None:
                continue
            raw, closed = found
            raw = raw[: releasable_length(raw, closed or final)]
            visible = CITATION_TAG.sub("", raw)
            text = visible[self.sent[name]:]
            self.sent[name] = len(visible)
            if name == "THINKING":
                delta.reasoning = text
            else:
                delta.content = text
            delta.citations += self._new_citations(raw, name)
        if not self.tool_calls_sent:
            found = section(self.text, "ACTION")
            if found is not None:
                delta.tool_calls = self._tool_calls(found[0])
        return delta

    def _new_citations(self, raw, name):
        # Counting closing tags is a cheap test for "a citation may have been completed".
        closing_tags = raw.count("</co: ")
        if closing_tags == self.closing_tags_seen[name]:
            return []
        self.closing_tags_seen[name] = closing_tags
        new = []
        for index, match in enumerate(CITATION.finditer(raw)):
            if index < self.citations_sent[name]:
                continue
            start = len(CITATION_TAG.sub("", raw[: match.start()]))
            cited = CITATION_TAG.sub("", match.group(1))
            sources = [(int(call), [int(i) for i in results.split(",") if i.strip()])
                       for call, results in SOURCE_GROUP.findall(match.group(2))]
            new.append(Citation(start, start + len(cited), cited, sources, name == "THINKING"))
        self.citations_sent[name] += len(new)
        return new

    def _tool_calls(self, raw):
        try:
            calls = json.loads(raw)
        except ValueError:
            return []
        self.tool_calls_sent = True
        return [ToolCall(str(call.get("tool_call_id", index)), call["tool_name"],
                         json.dumps(call.get("parameters", {}), ensure_ascii=False))
                for index, call in enumerate(calls)]
