"""parse_vision_generation: the segment dicts, the two error texts, and that nothing else is
ever raised."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vantel_parlan as vp


def text(t):
    return {"type": "text", "text": t}


def element(**fields):
    return {"type": "element", "element": fields}


@pytest.mark.parametrize(
    "generation, segments",
    [
        ("", []),
        ("  plain\n text \n", [text("  plain\n text \n")]),
        (
            "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi",
            [
                element(type="table", bbox={"top_left_x": 0, "top_left_y": 0, "bottom_right_x": 10, "bottom_right_y": 10}),
                text("Hi"),
            ],
        ),
        (
            "Intro\n[visual_element]\ntype: chart\n[/visual_element]\nOutro",
            [text("Intro\n"), element(type="chart"), text("Outro")],
        ),
        (
            "[visual_element]\n[/visual_element]\n\n[visual_element]\n[/visual_element]\n",
            [element(type=""), text("\n"), element(type="")],
        ),
        (" \t[visual_element] \r\ntype: x\r\n[/visual_element]\t\r\n", [element(type="x")]),
        ("[Visual_Element]\n[/visual_element]\n", [text("[Visual_Element]\n[/visual_element]\n")]),
        (
            "[visual_element]\ntype: a\n[visual_element]\n[/visual_element]\n",
            [element(type="a\n[visual_element]")],
        ),
        (
            "[visual_element]\ndescription:\ntitle:  T \nType: chart\n[/visual_element]\n",
            [element(type="", description="", title="T \nType: chart")],
        ),
        (
            "[visual_element]\nhtml: <table>\n  <tr><td>1</td></tr>\n</table>\ntype: a\ntype: b\n[/visual_element]\n",
            [element(type="b", html="<table>\n  <tr><td>1</td></tr>\n</table>")],
        ),
        (
            "[visual_element]\nbbox: +5,-0,007,8\n[/visual_element]\n",
            [element(type="", bbox={"top_left_x": 5, "top_left_y": 0, "bottom_right_x": 7, "bottom_right_y": 8})],
        ),
        (
            "[visual_element]\nbbox: 10,20,,30,40,\n[/visual_element]\n",
            [element(type="", bbox={"top_left_x": 10, "top_left_y": 20, "bottom_right_x": 30, "bottom_right_y": 40})],
        ),
        ("caf\u00e9 \U0001f389\n", [text("caf\u00e9 \U0001f389\n")]),
    ],
)
def test_segments(generation, segments):
    assert vp.parse_vision_generation(generation) == {"segments": segments}


def test_element_keys_keep_field_order_and_absent_fields_are_left_out():
    result = vp.parse_vision_generation(
        "[visual_element]\nhtml: h\ntitle: t\nbbox: 1,2,3,4\ntype: x\n[/visual_element]\n"
    )
    parsed = result["segments"][0]["element"]
    assert list(parsed) == ["type", "bbox", "title", "html"]
    assert list(parsed["bbox"]) == ["top_left_x", "top_left_y", "bottom_right_x", "bottom_right_y"]


@pytest.mark.parametrize(
    "generation, message",
    [
        ("ab\n  [visual_element]\ntype: x\n", "unclosed [visual_element] starting at byte offset 3"),
        ("\u00e9\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 3"),
        ("[visual_element]\nbbox: 10, 20, 30\n[/visual_element]\n", "invalid bbox value: 10, 20, 30"),
        ("[visual_element]\nbbox: [10, 20, 30, 40] \n[/visual_element]\n", "invalid bbox value: [10, 20, 30, 40]"),
        ("[visual_element]\nbbox: 1,2,3,2147483648\n[/visual_element]\n", "invalid bbox value: 1,2,3,2147483648"),
        ("[visual_element]\nbbox: 1.5,2,3,4\n[/visual_element]\n", "invalid bbox value: 1.5,2,3,4"),
        (
            "[visual_element]\nbbox: 1,2,3,4\n[/visual_element]\n[visual_element]\nbbox: x\n[/visual_element]\n",
            "invalid bbox value: x",
        ),
    ],
)
def test_errors_raise_value_error_with_the_parser_text(generation, message):
    with pytest.raises(ValueError) as info:
        vp.parse_vision_generation(generation)
    assert str(info.value) == message


@pytest.mark.parametrize("argument", [None, b"[visual_element]", ["text"], 3])
def test_non_str_argument_is_a_type_error(argument):
    with pytest.raises(TypeError, match="text"):
        vp.parse_vision_generation(argument)


def test_keyword_argument():
    assert vp.parse_vision_generation(text="x") == {"segments": [text("x")]}


vision_lines = st.lists(
    st.one_of(
        st.sampled_from(
            [
                "[visual_element]",
                "[/visual_element]",
                " [visual_element]\t",
                "type: table",
                "bbox: 1,2,3,4",
                "bbox: 1, 2,,3 ,4,",
                "bbox: -2147483648,0,0,2147483647",
                "bbox: 1,2,3",
                "bbox: a,b,c,d",
                "html: <b>x</b>",
                "description:",
                "  continuation",
                "",
            ]
        ),
        st.text(max_size=12),
    ),
    max_size=12,
)


@settings(max_examples=300, deadline=None)
@given(lines=vision_lines, ending=st.sampled_from(["\n", "\r\n"]))
def test_any_text_gives_segments_or_one_of_the_two_errors(lines, ending):
    generation = ending.join(lines)
    try:
        result = vp.parse_vision_generation(generation)
    except ValueError as error:
        assert str(error).startswith(("unclosed [visual_element] starting at byte offset ", "invalid bbox value: "))
        return
    segments = result["segments"]
    assert list(result) == ["segments"]
    # Text segments keep the generation's text byte for byte, in order.
    texts = "".join(s["text"] for s in segments if s["type"] == "text")
    assert all(s["type"] in ("text", "element") for s in segments)
    if not any(s["type"] == "element" for s in segments):
        assert texts == generation
    for segment in segments:
        if segment["type"] == "element" and "bbox" in segment["element"]:
            box = segment["element"]["bbox"]
            assert all(-(2**31) <= box[k] < 2**31 for k in box)
