/*
 * Turns an exception caught at a C entry point into the text and C error kind its record carries,
 * keeping running out of memory apart from every other failure.
 */
#include "ffi/guarded_call.hpp"

#include <new>

namespace vantel_parlan::ffi {

std::string internal_failure_message(const std::exception_ptr& failure) {
    std::string detail = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // Not a defect of the library: the caller may free memory and call again.
        return kOutOfMemoryMessage;
    } catch (const std::exception& e) {
        // An exception with an empty what() keeps "unknown error", giving the prefix followed by
        // "unknown error".
        if (*e.what() != '\0') detail = e.what();
    } catch (...) {
    }
    return kInternalFailurePrefix + detail;
}

int internal_failure_kind(const std::exception_ptr& failure) noexcept {
    // std::rethrow_exception needs a non-null pointer, so an empty one is reported as internal
    // without rethrowing.
    if (!failure) return PARLAN_ERROR_INTERNAL;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return PARLAN_ERROR_OUT_OF_MEMORY;
    } catch (...) {
    }
    return PARLAN_ERROR_INTERNAL;
}

}  // namespace vantel_parlan::ffi
