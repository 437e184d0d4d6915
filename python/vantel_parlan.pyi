"""Prompt rendering and streaming output parsing for the Vornak model family."""

from collections.abc import Mapping, Sequence
from typing import Any, Literal, TypedDict, type_check_only

from typing_extensions import NotRequired

_TokenList = list[str] | tuple[str, ...]
_JsonLike = Mapping[str, Any]

__version__: str

# ---- the render configuration (docs/configuration.md lists every key with its default) ----------

_Role = Literal["system", "user", "chatbot", "tool"]
_ContentType = Literal["text", "thinking", "image", "document", "multipart"]

class ImageRef(TypedDict):
    template_placeholder: str

class Content(TypedDict):
    type: _ContentType | str
    text: NotRequired[str | None]
    thinking: NotRequired[str | None]
    image: NotRequired[ImageRef | None]
    document: NotRequired[dict[str, Any] | None]
    multipart: NotRequired[list[Content] | None]

class ToolCall(TypedDict):
    id: str
    name: str
    parameters: str  # JSON text of the arguments

class CitationSource(TypedDict):
    tool_call_index: int
    tool_result_indices: list[int]
    document_ids: NotRequired[list[str]]

class Citation(TypedDict):
    start_index: int
    end_index: int
    text: str
    sources: list[CitationSource]
    is_thinking: bool

class Message(TypedDict):
    role: _Role | str
    content: NotRequired[list[Content]]
    tool_calls: NotRequired[list[ToolCall]]
    tool_call_id: NotRequired[str | None]
    citations: NotRequired[list[Citation]]

class Tool(TypedDict):
    name: str
    description: str
    parameters: dict[str, Any]  # a JSON Schema

class _RenderConfigCommon(TypedDict, total=False):
    messages: list[Message]
    template_id: str | None
    template: str
    template_jinja: str
    use_jinja: bool
    dev_instruction: str | None
    documents: list[dict[str, Any]]
    available_tools: list[Tool]
    reasoning_type: Literal["enabled", "disabled"] | None
    response_prefix: str | None
    json_schema: str | None
    json_mode: bool
    additional_template_fields: dict[str, Any]
    escaped_special_tokens: dict[str, str]

class RenderVrk3Config(_RenderConfigCommon, total=False):
    safety_mode: Literal["none", "strict", "contextual"] | None
    citation_quality: Literal["on", "off"] | None
    skip_preamble: bool

class RenderVrk4Config(_RenderConfigCommon, total=False):
    platform_instruction: str | None
    grounding: Literal["enabled", "disabled"] | None

# ---- chat-completions shapes ------------------------------------------------------------------

class OpenAIFunctionCall(TypedDict):
    name: str
    arguments: str

class OpenAIToolCall(TypedDict):
    id: str
    type: Literal["function"]
    function: OpenAIFunctionCall

class OpenAIAssistantMessage(TypedDict):
    role: Literal["assistant"]
    content: str | None
    reasoning_content: NotRequired[str]
    tool_calls: NotRequired[list[OpenAIToolCall]]
    citations: NotRequired[list[dict[str, Any]]]

_Format = Literal["vrk3", "vrk4", "vrk5"]

class ParlanError(ValueError):
    """Base of every error the library raises for a value it refuses; a ValueError."""

class ConfigurationError(ParlanError):
    """A render configuration, request, message history or document list that cannot be read.

    The message names the path of the failing field."""

class RenderError(ParlanError):
    """Rendering a prompt failed ("Render error: ...")."""

class TemplateError(RenderError):
    """A Jinja or Liquid template could not be parsed or rendered."""

class ValidationError(RenderError):
    """The conversation breaks a rule of the format (tool-call ids, content types, template ids)."""

class SerializationError(RenderError):
    """A value could not be written as JSON."""

class VisionError(ParlanError):
    """A vision generation could not be read."""

class PyFilterOptions:
    """Builder for filter options.

    A value object: every configuring method returns a new PyFilterOptions and leaves the
    receiver unchanged, so calls chain.

    Example::

        options = PyFilterOptions().vrk3().with_chunk_size(10)
        filter = PyFilter(options)
    """

    def __init__(self) -> None: ...
    def vrk3(self) -> PyFilterOptions:
        """Configure for the "Vornak 3" format."""
    def vrk4(self) -> PyFilterOptions:
        """Configure for the "Vornak 4" format."""
    def vrk5(self) -> PyFilterOptions:
        """Configure for the "Vornak 5" format (cofl-tagged tool calls)."""
    def rag(self) -> PyFilterOptions:
        """Configure for the RAG format."""
    def multi_hop(self) -> PyFilterOptions:
        """Configure for the multi-hop reasoning format."""
    def search_query(self) -> PyFilterOptions:
        """Configure for search query extraction."""
    def no_tools(self) -> PyFilterOptions:
        """Disable tool-call parsing by removing the action tokens."""
    def remove_token(self, token: str) -> PyFilterOptions:
        """Remove a special token from the token map (stop sequences are kept)."""
    def start_in_answer(self) -> PyFilterOptions:
        """Start in grounded-answer mode instead of the preset default."""
    def with_chunk_size(self, size: int) -> PyFilterOptions:
        """Set the chunk size for output batching (0 and 1 mean every write)."""
    def with_left_trimmed(self) -> PyFilterOptions:
        """Enable left trimming of whitespace."""
    def with_right_trimmed(self) -> PyFilterOptions:
        """Enable right trimming of whitespace."""
    def stream_tool_actions(self) -> PyFilterOptions:
        """Enable streaming of tool actions."""
    def stream_processed_params(self) -> PyFilterOptions:
        """Enable streaming of processed tool parameters."""
    def stream_non_grounded_answer(self) -> PyFilterOptions:
        """Enable streaming of non-grounded answers."""
    def cofl_decode_xml_text(self, enabled: bool) -> PyFilterOptions:
        """Enable or disable XML entity decoding for cofl parameter bodies."""
    def cofl_nested_xml(self, enabled: bool) -> PyFilterOptions:
        """Enable or disable nested "<cofl:value>" parameter parsing."""
    def with_inclusive_stops(self, stops: _TokenList) -> PyFilterOptions:
        """Add inclusive stop sequences (replacing earlier ones)."""
    def with_exclusive_stops(self, stops: _TokenList) -> PyFilterOptions:
        """Add exclusive stop sequences (replacing earlier ones)."""
    def with_message_history(
        self,
        messages: Sequence[_JsonLike] | None = None,
        documents: Sequence[_JsonLike] | None = None,
    ) -> PyFilterOptions:
        """Give the filter the rendered history so citations can be resolved to document ids."""

class PyFilter:
    """Streaming filter over one generation's decoded tokens.

    Example::

        filter = PyFilter.vrk4()
        for token in tokens:
            result = filter.write_decoded(token)
            if result.content:
                print(result.content, end="")
        filter.flush_partials()
    """

    def __init__(self, options: PyFilterOptions) -> None: ...
    @staticmethod
    def vrk3(chunk_size: int | None = None) -> PyFilter:
        """A filter for the "Vornak 3" format, optionally with a chunk size."""
    @staticmethod
    def vrk4(chunk_size: int | None = None) -> PyFilter:
        """A filter for the "Vornak 4" format, optionally with a chunk size."""
    @staticmethod
    def vrk5(chunk_size: int | None = None) -> PyFilter:
        """A filter for the "Vornak 5" format, optionally with a chunk size."""
    def write_decoded(self, decoded_token: str) -> FilterAggregatedResult:
        """Write one decoded token and return what it released, aggregated."""
    def flush_partials(self) -> FilterAggregatedResult:
        """End the stream: release buffered text, aggregated."""
    def process_full(self, token_strings: _TokenList) -> FilterAggregatedResult:
        """Process a whole generation token by token; tool calls come fully accumulated."""
    def process_full_text(self, text: str) -> FilterAggregatedResult:
        """Process a whole generation given as one string."""
    def classify_content_chunks(self, token_strings: _TokenList) -> list[bool]:
        """Write each chunk and report whether it emitted content, one flag per chunk."""
    @property
    def finished(self) -> bool:
        """True once a stop sequence was read or the filter was flushed; later writes give nothing."""

@type_check_only
class FilterToolParameter:
    """A parameter of a tool call, streamed as name and value fragments."""

    def __eq__(self, value: object) -> bool:
        """Equal when every field is equal."""
    __hash__: None  # type: ignore[assignment]
    def to_dict(self) -> dict[str, str]:
        """The record as plain dicts, lists, str, int and bool, ready for json.dumps."""

    @property
    def name(self) -> str:
        """Parameter name"""
    @property
    def value_delta(self) -> str:
        """Incremental parameter value (may be partial JSON)"""

@type_check_only
class Source:
    """Where a citation's evidence comes from."""

    def __eq__(self, value: object) -> bool:
        """Equal when every field is equal."""
    __hash__: None  # type: ignore[assignment]
    def to_dict(self) -> dict[str, Any]:
        """The record as plain dicts, lists, str, int and bool, ready for json.dumps."""

    @property
    def tool_call_index(self) -> int:
        """Index of the tool call that produced these results"""
    @property
    def tool_result_indices(self) -> list[int]:
        """Indices of specific results from this tool call"""
    @property
    def document_ids(self) -> list[str]:
        """Document ids of the cited results, aligned with tool_result_indices."""

@type_check_only
class FilterCitation:
    """A citation parsed from the model output."""

    def __eq__(self, value: object) -> bool:
        """Equal when every field is equal."""
    __hash__: None  # type: ignore[assignment]
    def to_dict(self) -> dict[str, Any]:
        """The record as plain dicts, lists, str, int and bool, ready for json.dumps."""

    @property
    def start_index(self) -> int:
        """Character index where the cited text starts"""
    @property
    def end_index(self) -> int:
        """Character index where the cited text ends (exclusive)"""
    @property
    def text(self) -> str:
        """The cited text"""
    @property
    def sources(self) -> list[Source]:
        """Sources (tool calls and their results) backing this citation"""
    @property
    def is_thinking(self) -> bool:
        """True if this citation appears in a thinking/reasoning block"""

class AccumulatedToolCall:
    """A tool call accumulated from one or more deltas."""

    def __eq__(self, value: object) -> bool:
        """Equal when every field is equal."""
    __hash__: None  # type: ignore[assignment]
    def to_dict(self) -> dict[str, Any]:
        """The record as plain dicts, lists, str, int and bool, ready for json.dumps."""

    @property
    def index(self) -> int:
        """Index of this tool call in the sequence."""
    @property
    def id(self) -> str:
        """Tool call ID."""
    @property
    def name(self) -> str:
        """Tool name."""
    @property
    def arguments(self) -> str:
        """JSON-encoded arguments string."""
    @property
    def processed_params(self) -> list[FilterToolParameter]:
        """Structured parameters (if `stream_processed_params` is enabled)."""

class FilterAggregatedResult:
    """Aggregated result of filter processing."""

    def __eq__(self, value: object) -> bool:
        """Equal when every field is equal."""
    __hash__: None  # type: ignore[assignment]
    def to_dict(self) -> dict[str, Any]:
        """The record as plain dicts, lists, str, int and bool, ready for json.dumps."""

    @property
    def content(self) -> str | None:
        """Non-reasoning text content, if any."""
    @property
    def reasoning(self) -> str | None:
        """Reasoning/thinking text content, if any."""
    @property
    def tool_calls(self) -> list[AccumulatedToolCall]:
        """Tool call deltas (streaming) or accumulated tool calls (unary)."""
    @property
    def citations(self) -> list[FilterCitation]:
        """Citations extracted from the text."""
    @property
    def search_queries(self) -> list[SearchQueryDelta]:
        """Search query deltas extracted from the stream."""

class SearchQueryDelta:
    """A search query delta extracted from the stream."""

    def __eq__(self, value: object) -> bool:
        """Equal when every field is equal."""
    __hash__: None  # type: ignore[assignment]
    def to_dict(self) -> dict[str, Any]:
        """The record as plain dicts, lists, str, int and bool, ready for json.dumps."""

    @property
    def index(self) -> int:
        """Index of this search query."""
    @property
    def text(self) -> str:
        """Search query text."""

def render_vrk3(config: RenderVrk3Config | dict[str, Any]) -> str:
    """Render a "Vornak 3" prompt from a configuration dict."""

def render_vrk4(config: RenderVrk4Config | dict[str, Any]) -> str:
    """Render a "Vornak 4" prompt from a configuration dict."""

def render_vrk5(config: RenderVrk4Config | dict[str, Any]) -> str:
    """Render a "Vornak 5" prompt (the format-4 configuration, format-5 templates)."""

def parse_vision_generation(text: str) -> dict[str, list[dict[str, Any]]]:
    """Parse a complete vision generation with interleaved "[visual_element]" blocks."""

class ChatTemplate:
    """A model's Jinja chat template, parsed once and rendered many times.

    Rendered as model chat templates are rendered (trim_blocks, lstrip_blocks, loop controls,
    tojson with json.dumps' keyword arguments, raise_exception, strftime_now). Immutable: one
    object may be rendered from several threads at once, and each render runs without the
    interpreter lock once its arguments are converted.

    Example::

        chat_template = ChatTemplate(tokenizer_config["chat_template"])
        prompt = chat_template.render(messages, tools=tools, add_generation_prompt=True,
                                      bos_token="<s>", eos_token="</s>")
    """

    def __init__(self, template: str) -> None: ...
    def render(
        self,
        messages: Sequence[_JsonLike],
        tools: Sequence[_JsonLike] | None = None,
        documents: Sequence[_JsonLike] | None = None,
        add_generation_prompt: bool = False,
        **variables: Any,
    ) -> str:
        """Render the template with the conversation and return the prompt."""

def render_chat_template(
    template: str,
    messages: Sequence[_JsonLike],
    tools: Sequence[_JsonLike] | None = None,
    documents: Sequence[_JsonLike] | None = None,
    add_generation_prompt: bool = False,
    **variables: Any,
) -> str:
    """Parse a model's Jinja chat template and render it with the conversation."""

def openai_request_to_config(
    request: dict[str, Any], format: _Format = "vrk4", image_placeholder: str | None = None
) -> RenderVrk4Config | RenderVrk3Config:
    """The render configuration of a chat-completions request body, for a format.

    Every field that cannot be mapped raises ConfigurationError naming its path."""

def render_openai(request: dict[str, Any], format: _Format = "vrk4", image_placeholder: str | None = None) -> str:
    """Render a chat-completions request body in a format."""

def openai_message(result: FilterAggregatedResult) -> OpenAIAssistantMessage:
    """The assistant message of a whole generation's result."""

class ChatCompletionStream:
    """A generation streamed back as chat.completion.chunk dicts.

    Example::

        stream = ChatCompletionStream("vrk4", id="chatcmpl-1", model="vornak")
        for token in tokens:
            for chunk in stream.write_decoded(token):
                send(chunk)
        for chunk in stream.finish():
            send(chunk)
    """

    def __init__(
        self,
        options: _Format | PyFilterOptions = "vrk4",
        *,
        id: str = "",
        model: str = "",
        created: int = 0,
        repeat_tool_call_identity: bool = False,
    ) -> None: ...
    def write_decoded(self, decoded_token: str) -> list[dict[str, Any]]:
        """Write one decoded token; returns the chunks it released (none or one)."""
    def finish(self, finish_reason: str | None = None) -> list[dict[str, Any]]:
        """End the stream: the last chunks, the final one with the finish reason."""
    @property
    def finished(self) -> bool:
        """True once a stop sequence ended the generation or finish() was called."""
