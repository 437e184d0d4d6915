// A render on a thread with a small stack (as server thread pools often have) stops with an error
// before the stack runs out, instead of crashing the process.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "../small_thread.hpp"
#include "jinja/jinja.hpp"

namespace vantel_parlan::jinja {
namespace {

struct Job {
    std::string outcome;
};

void* render_deep_recursion(void* arg) {
    auto* job = static_cast<Job*>(arg);
    Options options;
    options.limits.max_call_depth = 100000;
    Environment env(options);
    auto parsed =
        env.parse("{% macro r(n) %}{% if n > 0 %}{{ (((r(n - 1)))) }}{% endif %}{% endmacro %}{{ r(50000) }}");
    if (!parsed) {
        job->outcome = "parse error: " + parsed.error().to_string();
        return nullptr;
    }
    auto rendered = (*parsed)->render(nlohmann::ordered_json::object());
    job->outcome = rendered ? "rendered" : rendered.error().to_string();
    return nullptr;
}

TEST(JinjaSmallStack, DeepRecursionOnASmallThreadStackFailsCleanly) {
    for (const std::size_t stack_size : {std::size_t{512} * 1024, std::size_t{2} * 1024 * 1024}) {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
        Job job;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, render_deep_recursion, &job), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        // Whichever bound comes first: the stack left, or (where an optimised build's frames are
        // small enough for 2 MiB to hold it) the evaluator's fixed depth.
        const bool stopped = job.outcome.find("stack") != std::string::npos ||
                             job.outcome.find("maximum expression depth exceeded") != std::string::npos;
        EXPECT_TRUE(stopped) << stack_size << ": " << job.outcome;
    }
}

// What a template gives: its output, or the text of the error of the step that failed.
std::string outcome_of(const std::string& source) {
    Environment env;
    auto parsed = env.parse(source);
    if (!parsed) return "parse error: " + parsed.error().to_string();
    auto rendered = (*parsed)->render(nlohmann::ordered_json::object());
    return rendered ? "rendered: " + *rendered : "render error: " + rendered.error().to_string();
}

std::string nested_parentheses(std::size_t depth) {
    return "{% if false %}{{ " + std::string(depth, '(') + "1" + std::string(depth, ')') + " }}{% endif %}ok";
}

// Nesting the parser accepts must not crash a worker thread with a small stack: the parser
// stops on the stack the thread has left. At the depth limit (the `if` around the expression
// takes one level) on a small thread the template parses or fails with that message; one past
// the limit it fails with the limit's message on any thread.
TEST(JinjaSmallStack, ParserStopsOnTheStackLeftToTheThread) {
    using test_support::kSmallStackBytes;
    using test_support::run_on_thread_with_stack;
    const std::size_t limit = Limits{}.max_nesting_depth;
    for (const std::size_t depth : {limit - 2, limit - 1}) {
        std::string small, large;
        run_on_thread_with_stack(kSmallStackBytes, [&] { small = outcome_of(nested_parentheses(depth)); });
        run_on_thread_with_stack(8u << 20, [&] { large = outcome_of(nested_parentheses(depth)); });
        EXPECT_EQ(large, "rendered: ok") << depth;
        EXPECT_TRUE(small == "rendered: ok" || small.find("for the stack of this thread") != std::string::npos)
            << depth << ": " << small;
    }
    std::string past;
    run_on_thread_with_stack(kSmallStackBytes, [&] { past = outcome_of(nested_parentheses(limit + 1)); });
    EXPECT_NE(past.find("nested too deeply"), std::string::npos) << past;
}

// The render's stack error names the stack it really had, not a fixed figure. (The C library
// may hand a new thread a cached stack larger than asked for, so the thread's own figure is
// read back.) 512 KiB leaves the parse room even with the sanitizers' larger frames and
// reserve, so that the failure comes from the render.
TEST(JinjaSmallStack, RenderStackErrorNamesTheStackTheThreadHad) {
    constexpr std::size_t kStackBytes = 512u * 1024u;
    std::string outcome;
    std::size_t thread_stack = 0;
    test_support::run_on_thread_with_stack(kStackBytes, [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &thread_stack);
            pthread_attr_destroy(&attr);
        }
        Job job;
        render_deep_recursion(&job);
        outcome = job.outcome;
    });
    ASSERT_GE(thread_stack, kStackBytes);
    const std::size_t at = outcome.find("the render used its ");
    ASSERT_NE(at, std::string::npos) << outcome;
    const std::size_t kib = std::stoul(outcome.substr(at + 20));
    EXPECT_GT(kib, 0u) << outcome;
    EXPECT_LT(kib, thread_stack / 1024) << outcome;
}

}  // namespace
}  // namespace vantel_parlan::jinja
