#pragma once
// Every extern "C" function runs its body through here, so that no exception crosses the
// boundary: a failure becomes an error message of the returned record instead.
#include <exception>
#include <string>

namespace vantel_parlan::ffi {

inline constexpr const char* kInternalFailurePrefix = "internal error in vantel_parlan: ";

// The message for an unexpected failure: the prefix and the failure's own text.
std::string internal_failure_message(const std::exception_ptr& failure);

}  // namespace vantel_parlan::ffi
