"""The module's surface: attributes and their order, docstrings with text signatures, and the
type stub that ships with it."""

import ast
import inspect
import os
import pathlib

import pytest

import vantel_parlan as vp

REPOSITORY_STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "vantel_parlan.pyi"
HIDDEN_CLASSES = ("FilterToolParameter", "Source", "FilterCitation")
EXPECTED_ORDER = [
    "ParlanError",
    "ConfigurationError",
    "RenderError",
    "TemplateError",
    "ValidationError",
    "SerializationError",
    "VisionError",
    "PyFilterOptions",
    "PyFilter",
    "AccumulatedToolCall",
    "FilterAggregatedResult",
    "SearchQueryDelta",
    "render_vrk3",
    "render_vrk4",
    "render_vrk5",
    "parse_vision_generation",
    "ChatTemplate",
    "render_chat_template",
    "openai_request_to_config",
    "render_openai",
    "openai_message",
    "ChatCompletionStream",
]


def public_attributes():
    return [name for name in vars(vp) if not name.startswith("_")]


def sample_classes():
    """Every class of the module, the hidden ones taken from attribute values."""
    options = vp.PyFilterOptions().vrk4().stream_processed_params()
    result = vp.PyFilter(options).process_full_text(
        '<|START_RESPONSE|><co>x</co: 0:[1]><|END_RESPONSE|><|START_ACTION|>[{"tool_call_id": "0", '
        '"tool_name": "t", "parameters": {"q": 1}}]<|END_ACTION|>'
    )
    citation = result.citations[0]
    hidden = {
        "FilterCitation": type(citation),
        "Source": type(citation.sources[0]),
        "FilterToolParameter": type(result.tool_calls[0].processed_params[0]),
    }
    shown = {name: getattr(vp, name) for name in public_attributes() if isinstance(getattr(vp, name), type)}
    return {**shown, **hidden}


def test_attributes_in_initialisation_order_and_no_hidden_classes():
    names = public_attributes()
    assert names == [n for n in EXPECTED_ORDER if n in names]
    assert set(EXPECTED_ORDER) - set(names) <= {"render_vrk3", "render_vrk4", "render_vrk5"}
    for hidden in HIDDEN_CLASSES:
        assert not hasattr(vp, hidden)
    assert vp.__doc__ == ""


def test_hidden_classes_belong_to_the_module():
    for name, cls in sample_classes().items():
        assert cls.__name__ == name
        assert cls.__module__ == "vantel_parlan"


def callables():
    for name in public_attributes():
        value = getattr(vp, name)
        if isinstance(value, type):
            for member, raw in vars(value).items():
                if (not member.startswith("_") or member == "__repr__") and not isinstance(raw, (property,)):
                    attribute = getattr(value, member)
                    if callable(attribute):
                        yield f"{name}.{member}", attribute
        else:
            yield name, value


@pytest.mark.parametrize("qualified, function", list(callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_callables_carry_a_text_signature_and_a_description(qualified, function):
    signature = function.__text_signature__
    assert signature is not None and signature.startswith("(")
    inspect.signature(function)  # the interpreter can read it
    assert function.__doc__ and not function.__doc__.startswith(qualified.rsplit(".", 1)[-1] + "(")


def test_class_docstrings_show_usage_and_constructor_signatures():
    assert vp.PyFilter.__text_signature__ == "(options)"
    assert vp.PyFilterOptions.__text_signature__ == "()"
    assert "PyFilterOptions().vrk3().with_chunk_size(10)" in vp.PyFilterOptions.__doc__
    assert "flush_partials()" in vp.PyFilter.__doc__ and "result.content" in vp.PyFilter.__doc__


def test_result_attribute_docstrings():
    classes = sample_classes()
    assert classes["FilterAggregatedResult"].content.__doc__ == "Non-reasoning text content, if any."
    assert classes["AccumulatedToolCall"].arguments.__doc__ == "JSON-encoded arguments string."
    assert classes["FilterToolParameter"].value_delta.__doc__ == "Incremental parameter value (may be partial JSON)"
    assert classes["SearchQueryDelta"].__doc__ == "A search query delta extracted from the stream."
    assert classes["FilterCitation"].is_thinking.__doc__ == "True if this citation appears in a thinking/reasoning block"


# ---- the stub ------------------------------------------------------------------------------------


def typed_dict_names(tree):
    """The stub's TypedDicts: typing-only shapes of configurations and messages, no runtime class."""
    names = set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            bases = {b.id for b in node.bases if isinstance(b, ast.Name)}
            if "TypedDict" in bases or bases & names:
                names.add(node.name)
    return names


def parse_stub(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    functions, classes, hidden = {}, {}, set()
    typed_dicts = typed_dict_names(tree)
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            functions[node.name] = node
        elif isinstance(node, ast.ClassDef) and node.name not in typed_dicts:
            members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
            classes[node.name] = members
            if any(isinstance(d, ast.Name) and d.id == "type_check_only" for d in node.decorator_list):
                hidden.add(node.name)
    return functions, classes, hidden


def stub_parameters(node, drop_self):
    arguments = node.args
    names = [a.arg for a in arguments.posonlyargs + arguments.args]
    defaults = [None] * (len(names) - len(arguments.defaults)) + [ast.literal_eval(d) for d in arguments.defaults]
    pairs = list(zip(names, defaults))
    pairs += [(a.arg, None if d is None else ast.literal_eval(d)) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    if arguments.kwarg is not None:
        pairs.append(("**" + arguments.kwarg.arg, None))
    return pairs[1:] if drop_self else pairs


def runtime_parameters(function, drop_self):
    pairs = []
    for parameter in inspect.signature(function).parameters.values():
        default = None if parameter.default is inspect.Parameter.empty else parameter.default
        prefix = "**" if parameter.kind is inspect.Parameter.VAR_KEYWORD else ""
        pairs.append((prefix + parameter.name, default))
    return pairs[1:] if drop_self else pairs


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def is_static(node):
    return any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list)


def test_installed_stub_is_the_repository_stub():
    installed = pathlib.Path(os.path.dirname(vp.__file__)) / "vantel_parlan.pyi"
    if not installed.exists():
        pytest.skip("module not installed from a wheel; only the repository stub exists")
    assert installed.read_bytes() == REPOSITORY_STUB.read_bytes()


def test_stub_names_every_public_attribute_and_nothing_else():
    functions, classes, hidden = parse_stub(REPOSITORY_STUB)
    assert hidden == set(HIDDEN_CLASSES)
    stub_names = set(functions) | (set(classes) - hidden)
    assert stub_names == set(public_attributes())


def test_stub_functions_match_runtime_signatures():
    functions, _, _ = parse_stub(REPOSITORY_STUB)
    for name, node in functions.items():
        assert stub_parameters(node, False) == runtime_parameters(getattr(vp, name), False), name


def test_stub_classes_match_runtime_members():
    _, classes, _ = parse_stub(REPOSITORY_STUB)
    runtime = sample_classes()
    assert set(classes) == set(runtime)
    for class_name, members in classes.items():
        cls = runtime[class_name]
        runtime_members = {n for n in vars(cls) if not n.startswith("_")}
        stub_members = {n for n in members if not n.startswith("_")}
        assert stub_members == runtime_members, class_name
        for name, node in members.items():
            if name == "__init__":
                continue  # compared with the class's text signature below
            attribute = inspect.getattr_static(cls, name)
            if is_property(node):
                assert type(attribute).__name__ == "getset_descriptor", (class_name, name)
                assert not callable(attribute)
                continue
            assert isinstance(attribute, staticmethod) == is_static(node), (class_name, name)
            assert stub_parameters(node, not is_static(node)) == runtime_parameters(
                getattr(cls, name), not is_static(node)
            ), (class_name, name)
        if "__init__" in members:
            text = ast.parse("def f" + cls.__text_signature__ + ": pass").body[0]
            assert stub_parameters(text, False) == stub_parameters(members["__init__"], True), class_name


def test_stub_typed_dicts_name_every_configuration_key():
    """The TypedDicts of the render configuration hold exactly the keys the readers accept."""
    tree = ast.parse(REPOSITORY_STUB.read_text(encoding="utf-8"))
    keys = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name in typed_dict_names(tree):
            inherited = [k for b in node.bases if isinstance(b, ast.Name) for k in keys.get(b.id, [])]
            keys[node.name] = inherited + [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
    for config, render in (("RenderVrk3Config", vp.render_vrk3), ("RenderVrk4Config", vp.render_vrk4)):
        for key in keys[config]:
            with pytest.raises(ValueError) as info:
                render({key: 12345})
            assert "unknown field" not in str(info.value), (config, key)
        with pytest.raises(vp.ConfigurationError, match="unknown field"):
            render({"not_a_key": 1})
        documented = pathlib.Path(__file__).resolve().parents[2] / "docs" / "configuration.md"
        for key in keys[config]:
            assert f"| `{key}` |" in documented.read_text(encoding="utf-8"), key
