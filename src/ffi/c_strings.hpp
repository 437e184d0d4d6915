#pragma once
// Strings across the C boundary: read leniently, handed out as library-allocated copies.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantel_parlan::ffi {

// Reads a NUL-terminated string; invalid UTF-8 becomes U+FFFD.
std::string read_c_string(const char* text);

// A new NUL-terminated copy, released with free_c_string. Throws std::bad_alloc.
char* copy_c_string(std::string_view text);
void free_c_string(char* text) noexcept;

// A new array of `count` value-initialised elements, released with free_c_array; nullptr when
// count is 0, so that an empty array crosses the boundary as a null pointer.
template <class T>
T* new_c_array(std::size_t count) {
    return count == 0 ? nullptr : new T[count]();
}
template <class T>
void free_c_array(T* array) noexcept {
    delete[] array;
}

}  // namespace vantel_parlan::ffi
