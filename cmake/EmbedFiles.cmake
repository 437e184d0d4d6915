# Built-in prompt templates: assembled from shared pieces and compiled into the library.
#
# A template source (templates/*.jinja, templates/*.liquid) may name a piece by a marker
# @@<file name>@@; the marker is replaced by the text of templates/pieces/<file name>, whose
# own markers are expanded in turn. Every instruction paragraph lives in one piece, so a wording
# change reaches every template that carries it. The final line feed of a source or piece file
# is not part of its text: files end in a line feed as usual, while a template that ends in one
# would write it into the prompt (Liquid keeps it).
#
# The expansion runs in CMake script mode at build time (no other tool is needed), writes the
# assembled templates under <build>/generated/templates for reading, and writes a C++ source that
# holds their bytes. Both are rebuilt when a template, a piece or this file changes.

if(CMAKE_SCRIPT_MODE_FILE)
  # Run by the build on its own: take the project's policies.
  cmake_minimum_required(VERSION 3.22)
endif()

set(_vantel_embed_script "${CMAKE_CURRENT_LIST_FILE}")

# Bound on marker expansions per template; a piece that names itself directly or indirectly
# would otherwise expand forever.
set(_vantel_embed_max_expansions 1000)

function(vantel_embed_templates target dir)
  file(GLOB template_sources CONFIGURE_DEPENDS "${dir}/*.jinja" "${dir}/*.liquid")
  file(GLOB piece_sources CONFIGURE_DEPENDS "${dir}/pieces/*")
  list(SORT template_sources)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated/templates")
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_templates.cpp")
  set(outputs "${out_cpp}")
  foreach(source IN LISTS template_sources)
    get_filename_component(name "${source}" NAME)
    list(APPEND outputs "${out_dir}/${name}")
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -DVANTEL_EMBED_SOURCE_DIR=${dir} -DVANTEL_EMBED_OUTPUT_DIR=${out_dir}
            -DVANTEL_EMBED_OUTPUT_CPP=${out_cpp} -P "${_vantel_embed_script}"
    DEPENDS ${template_sources} ${piece_sources} "${_vantel_embed_script}"
    COMMENT "Assembling and embedding the built-in templates"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()

# The text of a file without its final line feed.
function(_vantel_read_text path out_var)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "template piece not found: ${path}")
  endif()
  file(READ "${path}" text)
  string(LENGTH "${text}" length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    string(SUBSTRING "${text}" ${last} 1 tail)
    if(tail STREQUAL "\n")
      string(SUBSTRING "${text}" 0 ${last} text)
    endif()
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(_vantel_expand_pieces source_dir text out_var)
  set(expansions 0)
  string(REGEX MATCH "@@([A-Za-z0-9_.-]+)@@" marker "${text}")
  while(NOT marker STREQUAL "")
    math(EXPR expansions "${expansions} + 1")
    if(expansions GREATER _vantel_embed_max_expansions)
      message(FATAL_ERROR "template pieces expand without end (a piece names itself?)")
    endif()
    set(name "${CMAKE_MATCH_1}")
    _vantel_read_text("${source_dir}/pieces/${name}" piece)
    string(REPLACE "${marker}" "${piece}" text "${text}")
    string(REGEX MATCH "@@([A-Za-z0-9_.-]+)@@" marker "${text}")
  endwhile()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The bytes of a file as adjacent C++ string literals of hexadecimal escapes, 32 bytes a line.
function(_vantel_cxx_literal path out_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  set(literal "")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND literal "    \"${chunk}\"\n")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(literal STREQUAL "")
    set(literal "    \"\"\n")
  endif()
  set(${out_var} "${literal}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VANTEL_EMBED_OUTPUT_CPP)
  file(GLOB sources "${VANTEL_EMBED_SOURCE_DIR}/*.jinja" "${VANTEL_EMBED_SOURCE_DIR}/*.liquid")
  list(SORT sources)
  file(MAKE_DIRECTORY "${VANTEL_EMBED_OUTPUT_DIR}")
  set(definitions "")
  set(entries "")
  set(index 0)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME)
    _vantel_read_text("${source}" text)
    _vantel_expand_pieces("${VANTEL_EMBED_SOURCE_DIR}" "${text}" text)
    # Written to a temporary name first so that an unchanged template keeps its time stamp.
    file(WRITE "${VANTEL_EMBED_OUTPUT_DIR}/${name}.tmp" "${text}")
    file(COPY_FILE "${VANTEL_EMBED_OUTPUT_DIR}/${name}.tmp" "${VANTEL_EMBED_OUTPUT_DIR}/${name}" ONLY_IF_DIFFERENT)
    file(REMOVE "${VANTEL_EMBED_OUTPUT_DIR}/${name}.tmp")
    _vantel_cxx_literal("${VANTEL_EMBED_OUTPUT_DIR}/${name}" literal)
    string(APPEND definitions "constexpr char kTemplate${index}[] =\n${literal};\n")
    string(APPEND entries "    {\"${name}\", std::string_view(kTemplate${index}, sizeof(kTemplate${index}) - 1)},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${VANTEL_EMBED_OUTPUT_CPP}.tmp"
"// Generated by cmake/EmbedFiles.cmake from src/templating/templates; edits here are overwritten.
#include \"templating/builtin_templates.hpp\"

namespace vantel_parlan::templating::detail {
namespace {
${definitions}
// Constant-initialised, so the texts are there even for code that runs before main.
constexpr EmbeddedFile kEmbeddedFiles[] = {
${entries}};
}  // namespace

std::span<const EmbeddedFile> embedded_files() noexcept { return kEmbeddedFiles; }

}  // namespace vantel_parlan::templating::detail
")
  file(COPY_FILE "${VANTEL_EMBED_OUTPUT_CPP}.tmp" "${VANTEL_EMBED_OUTPUT_CPP}" ONLY_IF_DIFFERENT)
  file(REMOVE "${VANTEL_EMBED_OUTPUT_CPP}.tmp")
endif()
