// Inputs the fuzz harnesses found, kept as cases: valid UTF-8 in must give valid UTF-8 out, error
// messages included (hosts pass them on as text, often inside JSON).
#include <gtest/gtest.h>

#include <string>

#include "liquid/liquid.hpp"
#include "text/utf8.hpp"

namespace {

using vantel_parlan::liquid::ErrorKind;
using vantel_parlan::liquid::Template;

TEST(LiquidFuzzRegression, SyntaxErrorMessageIsValidUtf8) {
    // U+0453 after a number inside an output: the message quoted only its first byte.
    const auto parsed = Template::parse("{{ -3\xD1\x93: 1 }}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, ErrorKind::Syntax);
    const std::string message = parsed.error().to_string();
    EXPECT_TRUE(vantel_parlan::text::is_valid(message)) << message;
}

}  // namespace
