#pragma once
// The one nesting bound of the library. Every structure that arrives from outside (JSON documents
// and schemas, the values the template engines build from them, lists a template wraps in lists)
// is walked recursively somewhere: writing, copying, escaping, comparing. Bounding the depth once,
// here, keeps each of those walks within the machine stack; real documents stay far below it.
#include <cstddef>

namespace vantel_parlan::json {

inline constexpr std::size_t kMaxJsonDepth = 256;

}  // namespace vantel_parlan::json
