"""The module's shared object also serves the C interface: a program that loads the same file
finds the parlan_ functions and nothing else beside the module's entry point."""

import ctypes
import subprocess

import pytest

import vantel_parlan as vp


class CFilterAggregatedResult(ctypes.Structure):
    _fields_ = [
        ("content", ctypes.c_char_p),
        ("reasoning", ctypes.c_char_p),
        ("tool_calls", ctypes.c_void_p),
        ("tool_calls_len", ctypes.c_size_t),
        ("citations", ctypes.c_void_p),
        ("citations_len", ctypes.c_size_t),
        ("search_queries", ctypes.c_void_p),
        ("search_queries_len", ctypes.c_size_t),
    ]


class CAggregatedResult(ctypes.Structure):
    _fields_ = [("result", ctypes.POINTER(CFilterAggregatedResult)), ("error", ctypes.c_char_p)]


@pytest.fixture(scope="module")
def library():
    lib = ctypes.CDLL(vp.__file__)
    lib.parlan_filter_options_new.restype = ctypes.c_void_p
    lib.parlan_filter_options_vrk4.argtypes = [ctypes.c_void_p]
    lib.parlan_filter_new.argtypes = [ctypes.c_void_p]
    lib.parlan_filter_new.restype = ctypes.c_void_p
    lib.parlan_filter_options_free.argtypes = [ctypes.c_void_p]
    lib.parlan_filter_write_decoded.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.parlan_filter_write_decoded.restype = ctypes.POINTER(CAggregatedResult)
    lib.parlan_aggregated_result_free.argtypes = [ctypes.POINTER(CAggregatedResult)]
    lib.parlan_filter_free.argtypes = [ctypes.c_void_p]
    return lib


def test_c_filter_through_the_module_file(library, library_log):
    options = library.parlan_filter_options_new()
    library.parlan_filter_options_vrk4(options)
    handle = library.parlan_filter_new(options)
    library.parlan_filter_options_free(options)
    contents = []
    # The second write logs a citation warning; ctypes has released the interpreter lock, and
    # the logging bridge must take it again before calling into Python.
    for token in (b"<|START_RESPONSE|>Hello ", b"<co>x</co: a:[1]>"):
        result = library.parlan_filter_write_decoded(handle, token)
        assert not result.contents.error
        contents.append(result.contents.result.contents.content)
        library.parlan_aggregated_result_free(result)
    library.parlan_filter_free(handle)
    assert b"".join(contents) == b"Hello x"
    assert [r.getMessage() for r in library_log.records] == ["Invalid citation tool index"]


def test_only_the_entry_point_and_the_c_interface_are_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", vp.__file__], capture_output=True, text=True, check=True)
    names = {line.split()[-1] for line in listing.stdout.splitlines() if line.strip()}
    assert "PyInit_vantel_parlan" in names
    assert "parlan_filter_write_decoded" in names and "parlan_parse_vision_generation" in names
    assert {n for n in names if n != "PyInit_vantel_parlan" and not n.startswith("parlan_")} == set()
