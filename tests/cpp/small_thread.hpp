#pragma once
// Runs a function on a thread with a stack of a given size, as a server's worker pool would, and
// waits for it. A crash there takes the whole test program down, which is what the tests guard.
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace vantel_parlan::test_support {

// The stack is mapped here rather than left to the C library, which may hand a new thread a
// cached stack up to four times larger than asked for. The page below it is a guard page, so an
// overflow faults at once.
inline void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    constexpr std::size_t kGuard = 4096;
    void* mapping = mmap(nullptr, stack_bytes + kGuard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::runtime_error("cannot map a stack");
    mprotect(mapping, kGuard, PROT_NONE);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init failed");
    if (pthread_attr_setstack(&attr, static_cast<char*>(mapping) + kGuard, stack_bytes) != 0) {
        throw std::runtime_error("stack refused");
    }
    pthread_t thread;
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (created == 0) pthread_join(thread, nullptr);
    munmap(mapping, stack_bytes + kGuard);
    if (created != 0) throw std::runtime_error("pthread_create failed");
}

inline constexpr std::size_t kSmallStackBytes = 128u * 1024u;

}  // namespace vantel_parlan::test_support
