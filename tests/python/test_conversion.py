"""Python values handed over as chat data (documents and messages of the message history, the
render configuration): what converts, and how refusals read."""

import collections
import collections.abc

import pytest

import vantel_parlan as vp


class Point:
    pass


class ReadOnlyMapping(collections.abc.Mapping):
    def __init__(self, data):
        self._data = dict(data)

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)


class Pair(collections.abc.Sequence):
    def __getitem__(self, index):
        return ("x", "y")[index]

    def __len__(self):
        return 2


class BrokenMapping(ReadOnlyMapping):
    def __getitem__(self, key):
        raise LookupError("cannot read " + key)


def recursive_list():
    value = []
    value.append(value)
    return value


def recursive_dict():
    value = {}
    value["self"] = value
    return value


def nested(depth):
    value = "leaf"
    for _ in range(depth):
        value = [value]
    return value


def document_ids(documents):
    """Converts `documents` as top-level documents and reads back the id table's first row."""
    options = vp.PyFilterOptions().vrk4().with_message_history(documents=documents)
    cited = ",".join(str(i) for i in range(len(documents)))
    result = vp.PyFilter(options).process_full_text("<|START_RESPONSE|><co>x</co: 0:[" + cited + "]>")
    return result.citations[0].sources[0].document_ids


@pytest.mark.parametrize(
    "value",
    [
        None,
        True,
        0,
        -(2**63),
        2**63 - 1,
        2**64 - 1,
        1.5,
        float("inf"),
        "caf\u00e9",
        [1, "a", None],
        (1, 2),
        {1, 2},
        frozenset({"a"}),
        {"nested": {"deeper": [{"x": 1}]}},
        collections.OrderedDict(a=1),
        ReadOnlyMapping({"k": "v"}),
        Pair(),
        b"bytes are a sequence of ints",
        nested(200),
    ],
    ids=repr,
)
def test_convertible_values_are_accepted(value):
    assert document_ids([{"id": "doc", "payload": value}]) == ["doc"]


def test_mappings_and_tuples_are_read_as_records():
    documents = (ReadOnlyMapping({"id": "from-mapping"}), collections.OrderedDict(id="from-ordered"))
    assert document_ids(documents) == ["from-mapping", "from-ordered"]
    messages = ({"role": "user", "content": ({"type": "text", "text": "hi"},)},)
    vp.PyFilterOptions().with_message_history(messages=messages)


class DistinctKey(str):
    """A key that only equals itself, so one dict can hold two keys of the same text."""

    def __eq__(self, other):
        return self is other

    def __hash__(self):
        return id(self)


def test_dict_keys_of_the_same_text_keep_the_first_position_and_the_last_value():
    fields = {DistinctKey("a"): 1, "b": 2, DistinctKey("a"): 3}
    template = "{% for key, value in fields.items() %}{{ key }}={{ value }};{% endfor %}"
    config = {"messages": [], "use_jinja": True, "template_jinja": template,
              "additional_template_fields": {"fields": fields}}
    assert vp.render_vrk4(config) == "a=3;b=2;"


@pytest.mark.parametrize(
    "value, message",
    [
        (Point(), "Point"),
        (object(), "object"),
        (2**64, "JSON number out of range"),
        (-(2**63) - 1, "JSON number out of range"),
        ({1: "int key"}, None),
        ("\ud800", None),
        (recursive_list(), None),
        (recursive_dict(), None),
        (nested(100_000), None),
        ({"deep": nested(300)}, None),
        (BrokenMapping({"k": 1}), "cannot read k"),
    ],
    ids=lambda v: type(v).__name__,
)
def test_unconvertible_values_raise_value_error_naming_the_argument(value, message):
    with pytest.raises(ValueError) as info:
        vp.PyFilterOptions().with_message_history(documents=[{"id": "doc", "payload": value}])
    assert str(info.value).startswith("Invalid documents: ")
    if message is not None:
        assert message in str(info.value)


def test_an_exception_raised_by_a_container_is_kept_as_the_cause():
    with pytest.raises(ValueError) as info:
        vp.PyFilterOptions().with_message_history(messages=[BrokenMapping({"role": "user"})])
    assert str(info.value).startswith("Invalid messages: ")
    assert isinstance(info.value.__cause__, LookupError)


def test_keyboard_interrupt_inside_a_container_is_not_turned_into_value_error():
    class Interrupting(ReadOnlyMapping):
        def __getitem__(self, key):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        vp.PyFilterOptions().with_message_history(documents=[Interrupting({"id": 1})])


@pytest.mark.parametrize(
    "messages, path",
    [
        ([{"role": "nobody"}], "[0].role"),
        ([{"role": "user"}, {"role": "user", "content": [{"type": "text", "text": 5}]}], "[1].content[0].text"),
        ([{"role": "user", "extra": 1}], "[0]"),
    ],
)
def test_reader_errors_name_the_path(messages, path):
    with pytest.raises(ValueError) as info:
        vp.PyFilterOptions().with_message_history(messages=messages)
    assert str(info.value).startswith("Invalid messages: " + path)


def test_host_values_are_taken_up_to_exactly_the_depth_limit():
    # The documents list and the document are two of the 256 levels.
    vp.PyFilterOptions().with_message_history(documents=[{"id": "doc", "payload": nested(254)}])
    with pytest.raises(ValueError, match="nested deeper than 256 levels"):
        vp.PyFilterOptions().with_message_history(documents=[{"id": "doc", "payload": nested(255)}])
