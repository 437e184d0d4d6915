#pragma once
// How much machine stack the calling thread has left. Every recursive walk over input (template
// parsers, the renderers, host value converters) checks it, so that a thread with a small stack
// (server workers often have 128 KiB or less) gets a clear error instead of a crash, and a thread
// with a large one is not held to a figure made for the smallest.
#include <cstddef>
#include <cstdint>

namespace vantel_parlan::text {

// Stack kept free below the deepest guarded frame for the unguarded calls made from there (the
// standard library, JSON text writers, throwing and unwinding the error). Sanitizers make frames
// several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackReserveBytes = 96u * 1024u;
#else
inline constexpr std::size_t kStackReserveBytes = 32u * 1024u;
#endif

// The lowest address the calling thread's stack may grow to (stacks grow downwards), or 0 when it
// cannot be told. Cheap on threads other than the main one; the main thread's figure is computed
// once per process.
std::uintptr_t stack_end_of_this_thread() noexcept;

// The stack left to one walk, measured from where it is constructed.
class StackRoom {
public:
    // `budget` caps the bytes the walk may use even when the thread has more.
    explicit StackRoom(std::size_t budget) noexcept;

    // True once the frame of the caller lies deeper than the walk may go.
    bool exhausted() const noexcept { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit_; }
    // The bytes the walk may use: the budget, or what the thread had left above the reserve.
    std::size_t usable_bytes() const noexcept { return usable_; }

private:
    std::uintptr_t limit_ = 0;
    std::size_t usable_ = 0;
};

}  // namespace vantel_parlan::text
