#include <gtest/gtest.h>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::feed;
using testing::feed_whole;

TEST(FilterEngine, Smoke) {
    const auto result = feed_whole(testing::vrk4_options(), "<|START_TEXT|>Hello <co>world</co: 0:[1,2],1:[0]>");
    EXPECT_EQ(result.content, "Hello world");
}

}  // namespace
}  // namespace vantel_parlan::parsing
