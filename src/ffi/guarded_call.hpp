#pragma once
// Every extern "C" function runs its body through here, so that no exception crosses the
// boundary: a failure becomes an error message of the returned record instead.
#include <exception>
#include <string>

#include "ffi/c_strings.hpp"
#include "vantel_parlan/parlan.h"

namespace vantel_parlan::ffi {

inline constexpr const char* kInternalFailurePrefix = "internal error in vantel_parlan: ";

inline constexpr const char* kOutOfMemoryMessage = "out of memory";

// The message for an unexpected failure: the prefix and the failure's own text; for allocation
// failure, kOutOfMemoryMessage.
std::string internal_failure_message(const std::exception_ptr& failure);
// PARLAN_ERROR_OUT_OF_MEMORY for allocation failure, else PARLAN_ERROR_INTERNAL.
int internal_failure_kind(const std::exception_ptr& failure) noexcept;

// Gives the record the error text `message()` and the kind of the exception being handled (an
// internal failure, or running out of memory; the caller may set another kind afterwards) and
// returns it. Building or copying the text can
// only fail for want of memory; then the record is freed and the caller gets null, the one
// outcome left that needs no allocation.
// The C++ runtime keeps its per-thread exception record in thread-local storage that the C
// library allocates on first use in a thread, aborting the process if that fails. Every entry
// point touches it before doing any work, so that running out of memory during the call can
// still be reported as an error.
inline void prepare_thread_for_exceptions() noexcept { (void)std::uncaught_exceptions(); }

template <class Record, class Message>
Record* with_error(Record* record, Message message) noexcept {
    try {
        record->error = copy_c_string(message());
        record->error_kind = internal_failure_kind(std::current_exception());
        return record;
    } catch (...) {
        delete record;
        return nullptr;
    }
}

}  // namespace vantel_parlan::ffi
