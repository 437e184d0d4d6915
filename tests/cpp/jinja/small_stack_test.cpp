// A render on a thread with a small stack (as server thread pools often have) stops with an error
// before the stack runs out, instead of crashing the process.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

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
    auto parsed = env.parse("{% macro r(n) %}{% if n > 0 %}{{ (((r(n - 1)))) }}{% endif %}{% endmacro %}{{ r(50000) }}");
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
        EXPECT_NE(job.outcome.find("stack"), std::string::npos) << stack_size << ": " << job.outcome;
    }
}

}  // namespace
}  // namespace vantel_parlan::jinja
