#include "text/stack_room.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace vantel_parlan::text {

namespace {

std::uintptr_t query_stack_end() noexcept {
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* address = nullptr;
    std::size_t size = 0;
    const bool ok = pthread_attr_getstack(&attr, &address, &size) == 0;
    pthread_attr_destroy(&attr);
    return ok ? reinterpret_cast<std::uintptr_t>(address) : 0;
#else
    return 0;
#endif
}

bool is_main_thread() noexcept { return static_cast<long>(getpid()) == syscall(SYS_gettid); }

}  // namespace

std::uintptr_t stack_end_of_this_thread() noexcept {
    // For the main thread the C library reads the process's memory map, which costs tens of
    // microseconds; its stack does not move, so the answer is kept. Other threads' figures are
    // read from the thread record. (No thread-local cache: its first use on a new thread
    // allocates, and that must not be able to fail.)
    if (!is_main_thread()) return query_stack_end();
    static std::atomic<std::uintptr_t> main_end{0};
    std::uintptr_t end = main_end.load(std::memory_order_relaxed);
    if (end == 0) {
        end = query_stack_end();
        main_end.store(end, std::memory_order_relaxed);
    }
    return end;
}

StackRoom::StackRoom(std::size_t budget) noexcept {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t end = stack_end_of_this_thread();
    std::size_t left = budget;
    if (end != 0 && end < here) left = here - end > kStackReserveBytes ? here - end - kStackReserveBytes : 0;
    usable_ = std::min(budget, left);
    limit_ = here - usable_;
}

}  // namespace vantel_parlan::text
