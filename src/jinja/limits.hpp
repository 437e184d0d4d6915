#pragma once
// Every bound the engine puts on an untrusted template, in one place. Templates arrive inside
// downloaded model files, so none of them may crash, hang or exhaust the process; each limit
// fails the render with a clear message instead. The defaults leave real templates far from
// every bound.
#include <cstddef>
#include <cstdint>

#include "json/limits.hpp"

namespace vantel_parlan::jinja {

// Depth of nested statements and expressions the parser accepts. Recursive descent uses the
// machine stack, so a template of ten thousand opening parentheses must stop here rather than
// overflow it. Real templates nest well under twenty levels.
inline constexpr std::size_t kMaxNestingDepth = 100;

// Depth of macro calls in progress (a macro calling itself, or caller() chains). Recursive
// macros render nested JSON schemas in real templates, a handful of levels deep.
inline constexpr std::size_t kMaxCallDepth = 100;

// Recursion depth of the evaluator across macro calls: nested statements and expressions of
// every macro in progress together. The two limits above bound each on its own; their product
// could still exceed the machine stack, this bound cannot. Not configurable: it protects the
// process, not the template author.
inline constexpr std::size_t kMaxEvalDepth = 2000;
// Machine stack one render may use at most. Frame sizes differ between builds (sanitizers
// multiply them), so the evaluator also measures the stack itself; on a thread with less stack
// left the budget is what is left, less a reserve (text/stack_room.hpp). The parser measures
// the stack the same way.
inline constexpr std::size_t kMaxStackBytes = 4u * 1024u * 1024u;

// Longest sequence range() may produce; the same bound the reference sandbox applies.
inline constexpr std::int64_t kMaxRangeLength = 100000;

// Total work budget of one render: every loop iteration and macro call costs one step, and an
// operator, filter, test or method costs one step per element of every list or map and per
// kBytesPerStep bytes of every string it reads or builds. Three nested range(1000) loops need a
// billion steps and fail after ten million, in about a second of CPU; so does a loop applying
// `upper` to a 32 MB string (a step is worth about as much work as copying kBytesPerStep
// bytes). Real chat templates spend a few thousand steps per message.
inline constexpr std::uint64_t kMaxSteps = 10'000'000;
inline constexpr std::size_t kBytesPerStep = 32;

// Largest output, and largest single string or list a template may build (string repetition,
// concatenation, joins). Prompts are far smaller; this stops memory exhaustion by doubling.
inline constexpr std::size_t kMaxOutputBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxSequenceLength = 4u * 1024u * 1024u;

// Bytes one render may build in total: every string, list and map an operation makes (counted
// when made, never given back) and the output, captured blocks included. Together with the
// output cap it keeps the memory of any template within a small multiple of that cap, where a
// list repeated in a loop could otherwise take gigabytes. Real chat templates build a few times
// their output.
inline constexpr std::size_t kMaxAllocatedBytes = 256u * 1024u * 1024u;

// Nesting depth of values: JSON input, and lists a template wraps in lists. Printing, comparing
// and converting values recurse over their structure.
inline constexpr std::size_t kMaxValueDepth = vantel_parlan::json::kMaxJsonDepth;

// Bytes of template source. A parsed template holds about fourteen bytes of heap per source
// byte (jinja_bench reports the figure); real chat templates are a few kilobytes, and this keeps
// a hostile one from taking gigabytes to parse.
inline constexpr std::size_t kMaxSourceBytes = 1024u * 1024u;

struct Limits {
    std::size_t max_nesting_depth = kMaxNestingDepth;
    std::size_t max_source_bytes = kMaxSourceBytes;
    std::size_t max_call_depth = kMaxCallDepth;
    std::int64_t max_range_length = kMaxRangeLength;
    std::uint64_t max_steps = kMaxSteps;
    std::size_t max_output_bytes = kMaxOutputBytes;
    std::size_t max_sequence_length = kMaxSequenceLength;
    std::size_t max_allocated_bytes = kMaxAllocatedBytes;
    std::size_t max_value_depth = kMaxValueDepth;
};

}  // namespace vantel_parlan::jinja
