// The tool-call readers against their plain form (tool_call_reference_readers.hpp), which kept
// every wait pending and searched it again from its start. Both are driven as the engine drives
// them, over random and hostile texts cut into random pieces, sections ended at random, and
// pending text that is not UTF-8 presented with replacement characters: every write must give
// the same outputs, and the optimised reader may only hold back a tail of what the plain one
// holds back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"
#include "parsing/token_search.hpp"
#include "parsing/tool_calls/tool_call_parser.hpp"
#include "text/utf8.hpp"
#include "tool_call_reference_readers.hpp"
#include "tool_call_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using reference::ReferenceToolCallParser;

// The plain readers keep nothing between calls, so there is nothing for them to discard.
void discard_pending(ReferenceToolCallParser&) {}
void discard_pending(ToolCallParser& parser) { parser.discard_pending(); }

// The pending text decoded with replacement characters, as the engine presents text that is not
// UTF-8. Before the end, an invalid run that reaches the end of the text may be a character that
// the next write completes: it is left out, so every text presented extends the one before.
std::string lossy_text(std::string_view pending, bool final) {
    std::string decoded;
    std::size_t pos = 0;
    while (pos < pending.size()) {
        const text::DecodedChar c = text::decode_char(pending, pos);
        const std::size_t size = c.length != 0 ? c.length : c.invalid_length;
        if (c.length == 0 && pos + size == pending.size() && !final) break;
        decoded += c.length != 0 ? pending.substr(pos, size) : text::kReplacementCharacter;
        pos += size;
    }
    return decoded;
}

// Presents pending text as the engine does: whole, decoded as above when it is not UTF-8, the
// consumed count taken back to bytes of the original. The readers are never told to discard
// what they hold here, so their memos must also survive text that is decoded.
template <typename Parser>
std::vector<FilterOutput> present(Parser& parser, std::string& pending, bool final) {
    if (pending.empty()) return {};
    if (text::is_valid(pending)) {
        HandlerResult result = parser.parse(pending);
        pending.erase(0, std::min(result.consumed, pending.size()));
        return std::move(result.outputs);
    }
    const std::string decoded = lossy_text(pending, final);
    HandlerResult result = parser.parse(decoded);
    const std::size_t consumed = std::min(result.consumed, decoded.size());
    std::size_t original = 0;
    std::size_t taken = 0;
    while (original < pending.size() && taken < consumed) {
        const text::DecodedChar c = text::decode_char(pending, original);
        if (c.length != 0) {
            original += c.length;
            taken += c.length;
        } else {
            original += c.invalid_length;
            taken += text::kReplacementCharacter.size();
        }
    }
    // A reader that stopped inside a character holds a part of it the engine no longer has.
    if (taken != consumed) discard_pending(parser);
    pending.erase(0, original);
    return std::move(result.outputs);
}

class DualFeeder {
public:
    explicit DualFeeder(const ToolCallSettings& settings) : optimised_(settings), reference_(settings) {}

    void write(std::string_view piece) {
        optimised_pending_ += piece;
        reference_pending_ += piece;
        compare("write", false);
    }

    // The section ends: pending text is presented once more, then discarded.
    void end_section() {
        compare("end of section", true);
        optimised_pending_.clear();
        reference_pending_.clear();
        optimised_.discard_pending();
    }

private:
    void compare(const char* what, bool final) {
        const std::vector<FilterOutput> expected = present(reference_, reference_pending_, final);
        const std::vector<FilterOutput> actual = present(optimised_, optimised_pending_, final);
        ASSERT_EQ(actual, expected) << what << " " << ++step_;
        ASSERT_TRUE(std::string_view(reference_pending_).ends_with(optimised_pending_))
            << what << " " << step_ << ": held \"" << optimised_pending_ << "\" is not a tail of \""
            << reference_pending_ << "\"";
    }

    ToolCallParser optimised_;
    ReferenceToolCallParser reference_;
    std::string optimised_pending_;
    std::string reference_pending_;
    int step_ = 0;
};

struct Form {
    const char* name;
    std::vector<std::string> pieces;   // fragments texts are made of
    std::vector<std::string> samples;  // well-formed sections to mutate
    std::vector<std::string> waits;    // openings after which a reader waits without consuming
    std::vector<std::string> fillers;  // text that keeps it waiting
};

const Form& json_form() {
    static const Form form{
        "json",
        {"[",
         "{",
         "}",
         "]",
         ",",
         ", ",
         " ",
         "\n",
         "        ",
         "\t",
         "\xE3\x80\x80",
         "\xC2\xA0",
         "\"",
         "\\",
         "\\\"",
         "\\\\",
         ":",
         " : ",
         "\"tool_call_id\"",
         "\"tool_call\"",
         "\"tool_name\"",
         "\"parameters\"",
         "\": ",
         "\":",
         "\"tool_call_id\": \"",
         "\"tool_call\":\"",
         "\"tool_name\": \"",
         "\"parameters\": {",
         "\"parameters\": {\"",
         "\"parameters\":",
         "\"a\"",
         "\"a\": ",
         "1",
         "-2.5e3",
         "0",
         "true",
         "nul",
         "null",
         "\"str\"",
         "\"x y\"",
         "[1, 2]",
         "{\"k\": \"v\"}",
         "caf\xC3\xA9",
         "x",
         "stray words ",
         "\"tool_na",
         "\"parame",
         "\"tool_c",
         "_id",
         "\xEF\xBF\xBD",
         "\"tool_call_id\":\xE3\x80\x80\"",
         "\"tool_name\":\xC2\xA0\xE3\x80\x80\"",
         "\"parameters\":\xE3\x80\x80{\xE3\x80\x80\""},
        {"[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1, \"b\": \"two \\\"q\\\"\", "
         "\"c\": [1, {\"d\": null}], \"e\": true}}, {\"tool_call_id\": \"1\", \"tool_name\": \"g\", "
         "\"parameters\": {}}]",
         "[\n    {\n        \"tool_call_id\": \"7\",\n        \"tool_name\": \"search\",\n        \"parameters\": {\n"
         "            \"query\": \"caf\xC3\xA9 \\\\ x\",\n            \"n\": -3.5\n        }\n    }\n]",
         "{\"tool_name\": \"h\", \"parameters\": {\"s\": \"a\\u00e9\"}}"},
        {"[{\"tool_call_id\": \"", "[{\"tool_call_id\":", "[{\"tool_call",
         "{\"tool_call_id\": \"0\", \"tool_name\":", "{\"tool_call_id\": \"0\", \"tool_name\": \"",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\":",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": 5, \"parameters\":",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\"",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\":",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": \"v",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": [1,",
         "{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 12"},
        {" ", "\n", "\t", "\xE3\x80\x80", "\xC2\xA0", "ab", "\\\\", "\\\"", "x y"},
    };
    return form;
}

const Form& flat_form() {
    static const Form form{
        "flat",
        {"<cofl:tool_call ",
         "id=\"0\"",
         " name=\"f\"",
         ">",
         "</cofl:tool_call>",
         "<cofl:tool_param ",
         "name=\"a\"",
         " string=\"false\"",
         "</cofl:tool_param>",
         "<",
         "</",
         "<cofl:",
         "</cofl:tool_",
         "<cofl:tool_ca",
         "&amp;",
         "&lt;",
         "&",
         "&quo",
         "&apos",
         "text",
         " ",
         "\n",
         "\"",
         "\\",
         "\xE3\x80\x80",
         "caf\xC3\xA9",
         "stray ",
         "42",
         "\xEF\xBF\xBD"},
        {"<cofl:tool_call id=\"0\" name=\"f\"><cofl:tool_param name=\"a\" string=\"true\">x &amp; \"y\"\n"
         "</cofl:tool_param><cofl:tool_param name=\"n\" string=\"false\">42</cofl:tool_param></cofl:tool_call>\n"
         "<cofl:tool_call id=\"1\" name=\"g\"></cofl:tool_call>"},
        {"<cofl:tool_call id=\"0\" name=\"", "<cofl:tool_call ", "x <cofl:tool_call id=\"0\"",
         "<cofl:tool_call id=\"0\" name=\"f\"><cofl:tool_param name=\"", "<cofl:tool_call id=\"0\"><cofl:tool_param ",
         "<cofl:tool_call id=\"0\"><cofl:tool_param name=\"a\">v",
         "<cofl:tool_call id=\"0\"><cofl:tool_param name=\"a\">&"},
        {" ", "\n", "ab", "\"", "=\"x\" ", "\xE3\x80\x80", "<b", "&"},
    };
    return form;
}

const Form& nested_form() {
    static const Form form{
        "nested",
        {"<cofl:tool_call id=\"0\" name=\"f\">",
         "< cofl:tool_call\n name=\"g\">",
         "<cofl:tool_call ",
         "<cofl:value name=\"x\" type=\"raw\">",
         "<cofl:value name=\"d\" type=\"dict\">",
         "<cofl:value type=\"list\">",
         "<cofl:value type=\"json\">",
         "<cofl:value name=\"j\" type=\"json\">",
         "<cofl:value ",
         "</cofl:value>",
         "</ cofl:value >",
         "</cofl:tool_call>",
         "</cofl:tool_call >",
         "<",
         "</",
         "</cofl:va",
         "<cofl:val",
         "< ",
         "</ ",
         " ",
         "\n",
         "\xE3\x80\x80",
         "&amp;",
         "&l",
         "42",
         "text",
         "stray",
         "\"",
         ">",
         "\xEF\xBF\xBD",
         "<\xE3\x80\x80"
         "cofl:tool_call\xE3\x80\x80"
         "id=\"2\">",
         "<\xE3\x80\x80"
         "cofl:value\xE3\x80\x80"
         "type=\"json\">",
         "</\xE3\x80\x80"
         "cofl:value\xE3\x80\x80>",
         "</\xE3\x80\x80"
         "cofl:tool_call\xE3\x80\x80>"},
        {"<cofl:tool_call id=\"0\" name=\"f\">\n<cofl:value name=\"x\" type=\"raw\">a &lt;b&gt; \"c\"</cofl:value>\n"
         "<cofl:value name=\"y\" type=\"list\"><cofl:value type=\"json\">1</cofl:value>"
         "<cofl:value type=\"dict\"><cofl:value name=\"k\" type=\"json\"></cofl:value></cofl:value>"
         "</cofl:value>\n</cofl:tool_call><cofl:tool_call id=\"1\" name=\"g\"></cofl:tool_call>"},
        {"<cofl:tool_call id=\"0\" name=\"", "<", "< cofl:tool_call", "<cofl:tool_call", "<cofl:tool_call ",
         "<cofl:tool_call id=\"0\"><", "<cofl:tool_call id=\"0\"></", "<cofl:tool_call id=\"0\"></cofl:tool_call",
         "<cofl:tool_call id=\"0\"><cofl:value", "<cofl:tool_call id=\"0\"><cofl:value name=\"",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"list\"><",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"list\"></",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"dict\"></cofl:value",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"raw\">v<",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"raw\">v</",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"json\">1</cofl:value",
         "<cofl:tool_call id=\"0\"><cofl:value type=\"raw\">&am</cofl:va"},
        {" ", "\n", "\t", "\f", "\xE3\x80\x80", "ab", "\"", "=\"x\" "},
    };
    return form;
}

// Byte strings that are not UTF-8 or that cut a character: the engine decodes them lossily.
const std::vector<std::string>& broken_bytes() {
    static const std::vector<std::string> bytes{"\xE3\x80", "\xE3", "\xC2", "\xFF", "\x80", "\xE2\x80"};
    return bytes;
}

class TextMaker {
public:
    TextMaker(const Form& form, std::uint32_t seed) : form_(form), random_(seed) {}

    std::string make(bool with_broken_bytes) {
        std::string text;
        switch (below(5)) {
            case 4:
                // A reader left waiting while text that never ends the wait piles up, then
                // anything; the filler changes now and then, as a model's output would.
                text = form_.waits[below(form_.waits.size())];
                for (std::size_t n = 20 + below(300), k = below(form_.fillers.size()); n > 0; --n) {
                    if (below(50) == 0) k = below(form_.fillers.size());
                    text += form_.fillers[k];
                }
                text += fragments(below(6), with_broken_bytes);
                break;
            case 0: text = fragments(1 + below(40), with_broken_bytes); break;
            case 1:
                // A long run of one fragment: stray text, white space, a key's tail, a tag's.
                text = fragments(below(4), with_broken_bytes);
                for (std::size_t n = 50 + below(200), k = below(form_.pieces.size()); n > 0; --n) {
                    text += form_.pieces[k];
                }
                text += fragments(below(6), with_broken_bytes);
                break;
            default: {
                text = form_.samples[below(form_.samples.size())];
                for (std::size_t edits = below(6); edits > 0; --edits) {
                    const std::size_t at = boundary(text, below(text.size() + 1));
                    if (below(3) == 0) {
                        const std::size_t end = boundary(text, std::min(text.size(), at + below(12)));
                        text.erase(at, end - at);
                    } else {
                        text.insert(at, fragments(1 + below(3), with_broken_bytes));
                    }
                }
            }
        }
        return text;
    }

    // Random pieces of 1 to 9 bytes, now and then up to 48, so that one write may bring both
    // text to skip and the start of a wait; cut inside characters only when `anywhere`.
    std::vector<std::string> split(const std::string& text, bool anywhere) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = std::min(text.size(), start + 1 + below(below(6) == 0 ? 48 : 9));
            if (!anywhere) end = boundary(text, end);
            if (end <= start) end = boundary(text, start + 1);
            pieces.push_back(text.substr(start, end - start));
            start = end;
        }
        return pieces;
    }

    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

private:
    std::string fragments(std::size_t count, bool with_broken_bytes) {
        std::string text;
        while (count-- > 0) {
            if (with_broken_bytes && below(8) == 0) {
                text += broken_bytes()[below(broken_bytes().size())];
            } else {
                text += form_.pieces[below(form_.pieces.size())];
            }
        }
        return text;
    }

    static std::size_t boundary(const std::string& text, std::size_t pos) {
        while (pos < text.size() && !text::is_char_boundary(text, pos)) ++pos;
        return pos;
    }

    const Form& form_;
    std::mt19937 random_;
};

struct Setting {
    const Form* form;
    ToolCallSettings settings;
};

std::vector<Setting> all_settings() {
    std::vector<Setting> settings;
    for (int bits = 0; bits < 8; ++bits) {
        const bool a = (bits & 1) != 0;
        const bool b = (bits & 2) != 0;
        const bool stream = (bits & 4) != 0;
        ToolCallSettings json;
        json.stream_tool_actions = stream;
        json.stream_processed_params = a;
        json.expect_tool_call_id = b;
        settings.push_back({&json_form(), json});
        ToolCallSettings flat;
        flat.stream_tool_actions = stream;
        flat.cofl_tool_calls = true;
        flat.stream_processed_params = a;
        flat.cofl_decode_xml_text = b;
        settings.push_back({&flat_form(), flat});
        ToolCallSettings nested = flat;
        nested.cofl_nested_xml = true;
        settings.push_back({&nested_form(), nested});
    }
    return settings;
}

void run_differential(bool with_broken_bytes, std::uint32_t seed) {
    constexpr int kTextsPerSetting = 400;
    for (const Setting& setting : all_settings()) {
        TextMaker maker(*setting.form, seed);
        for (int n = 0; n < kTextsPerSetting; ++n) {
            const std::string text = maker.make(with_broken_bytes);
            const std::vector<std::string> pieces = maker.split(text, with_broken_bytes);
            SCOPED_TRACE(::testing::Message()
                         << setting.form->name << " processed " << setting.settings.stream_processed_params
                         << " option "
                         << (setting.settings.expect_tool_call_id || setting.settings.cofl_decode_xml_text)
                         << " stream " << setting.settings.stream_tool_actions << " text #" << n << ": " << text);
            DualFeeder feeder(setting.settings);
            for (const std::string& piece : pieces) {
                feeder.write(piece);
                // Sections end anywhere, also inside a tag or a key, and the readers' states go on.
                if (maker.below(40) == 0) feeder.end_section();
                if (::testing::Test::HasFatalFailure()) return;
            }
            feeder.end_section();
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(ToolCallDifferential, SameOutputsAsPlainReadersOverRandomPieces) { run_differential(false, 17); }

TEST(ToolCallDifferential, SameOutputsWhenPendingTextIsNotUtf8) { run_differential(true, 29); }

// Cases picked to hit every place where a reader now lets go of text early: a key whose white
// space runs to the end of the text, a replacement character that later turns into white space,
// a raw parameter object that starts at an earlier "parameters" key, incomplete tags.
TEST(ToolCallDifferential, HandPickedWaits) {
    struct Case {
        const Form* form;
        bool processed;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {&json_form(), false, {"xx \"tool_call_id\":   ", "   ", " \"1\", \"tool_name\": \"f\"}"}},
        {&json_form(), false, {"[{\"tool_call_id\":\xE3\x80", "\x80\"1\", \"tool_name\": \"f\"}"}},
        {&json_form(),
         false,
         {"[{\"tool_call_id\": \"1\", \"tool_name\": \"f\", \"parameters\": 5, ", "junk ",
          "\"parameters\": {\"a\": 1}}]"}},
        {&json_form(),
         true,
         {"[{\"tool_call_id\": \"1\", \"tool_name\": \"f\", \"parameters\": {\"a\"   ", "  ", ":  ", "  ", "\xC2\xA0",
          " \"v\"}}"}},
        {&json_form(),
         true,
         {"[{\"tool_call_id\": \"1\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1  ", "   ", " , junk ",
          "\"b\": 2}}"}},
        {&flat_form(),
         false,
         {"stray <cofl:tool_c", "all id=\"1", "\" name=\"f\"", ">xx <cofl:tool_par",
          "am name=\"a\">v</cofl:tool_param></cofl:tool_call>"}},
        {&nested_form(),
         false,
         {"stray <", "  cofl:tool_call", "\xE3\x80", "\x80name=\"f\">",
          "<cofl:value name=\"x\" type=\"raw\">v</  cofl:value  ", ">", "</cofl:tool_call>"}},
        // Waits a reader now goes on with from where the last write left it.
        {&json_form(), false, {"[{\"tool_call_id\": \"a\\", "\"b", "cd\\\\", "\"", ", \"tool_name\": \"f\"}"}},
        {&json_form(),
         false,
         {"x [{\"tool_call", "_i", "d\"", ":", "  ", "\xE3\x80\x80", " 1", "\"tool_call_id\": \"2\"}"}},
        {&json_form(),
         true,
         {"{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\":", "  ", "\n", " {", " ", " \"", "a\": 1}}"}},
        {&json_form(),
         false,
         {"{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": 7, \"parameters\":", " ", " {", "\"a\"",
          ": 1}}"}},
        {&json_form(),
         true,
         {"{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\":", "\xE3\x80\x80", "  ", "\xC2\xA0",
          "\"v  ", "  ", " w\"", ", \"b\": 12", "   ", "  }}"}},
        {&flat_form(),
         true,
         {"<cofl:tool_call id=\"0\" na", "me=\"f", "\"", " x", "=\"y\"", ">", "<cofl:tool_param name=\"a", "\"",
          " string=\"false\"", ">1</cofl:tool_param></cofl:tool_call>"}},
        {&nested_form(),
         false,
         {"x <",       " ",  "\n", "cofl:tool_call",    " ",     " id=\"0", "\"", ">", "<",
          " cofl:val", "ue", "  ", "type=\"json\"",     ">1&am", "p;&am",   "</", " ", " cofl:va",
          "lue",       " ",  " >", "</ cofl:tool_call", " ",     ">"}},
    };
    for (const Case& c : cases) {
        ToolCallSettings settings;
        settings.stream_tool_actions = true;
        settings.stream_processed_params = c.processed;
        settings.expect_tool_call_id = true;
        settings.cofl_tool_calls = c.form != &json_form();
        settings.cofl_nested_xml = c.form == &nested_form();
        DualFeeder feeder(settings);
        for (const std::string& piece : c.pieces) feeder.write(piece);
        feeder.end_section();
    }
}

// The engine's road to the plain readers: special tokens, sections and lossy decoding as the
// engine handles them, with the tool-call text presented to a ReferenceToolCallParser. Only
// tool-call deltas are compared, so text that other modes hold or emit is simply let go once
// it is handed on: a token can never begin in text handed on without a partial token at its end.
class ReferenceToolRoad {
public:
    explicit ReferenceToolRoad(const FilterOptions& options)
        : parser_(settings_of(options)), mode_(options.initial_mode), chunk_size_(options.chunk_size) {
        SpecialTokenTable table = options.special_tokens;
        for (const auto& stop : options.inclusive_stops) table.insert(stop, FilterMode::InclusiveStop);
        for (const auto& stop : options.exclusive_stops) table.insert(stop, FilterMode::ExclusiveStop);
        for (const auto& [token, mode] : table.entries()) {
            if (token.empty()) continue;
            tokens_.push_back(token);
            modes_.push_back(mode);
        }
        for (const auto& token : tokens_) views_.push_back(token);
    }

    static ToolCallSettings settings_of(const FilterOptions& options) {
        return {options.stream_tool_actions, options.stream_processed_params, options.expect_tool_call_id,
                options.cofl_tool_calls,     options.cofl_decode_xml_text,    options.cofl_nested_xml};
    }

    std::vector<FilterOutput> write(std::string_view piece) {
        std::vector<FilterOutput> outputs;
        if (finished_) return outputs;
        buffer_ += piece;
        while (!buffer_.empty()) {
            const TokenSearchResult found = find_partial(buffer_, views_);
            if (!found.found()) {
                if (found.partial()) return outputs;
                break;
            }
            const FilterMode token_mode = modes_[found.token_index];
            if ((mode_ == FilterMode::Answer || mode_ == FilterMode::GroundedAnswer) &&
                token_mode == FilterMode::Answer) {
                break;
            }
            if (token_mode == FilterMode::InclusiveStop || token_mode == FilterMode::ExclusiveStop) {
                finished_ = true;
                buffer_.clear();
                return outputs;
            }
            if (found.position > 0 && mode_ == FilterMode::ToolAction) {
                std::string prefix = buffer_.substr(0, found.position);
                append(outputs, present(parser_, prefix, true));
            }
            mode_ = token_mode == FilterMode::NextSearchQuery ? FilterMode::SearchQuery : token_mode;
            buffer_.erase(0, found.position + tokens_[found.token_index].size());
        }
        if (buffer_.empty()) return outputs;
        if (chunk_size_ >= 2 && ++chunk_counter_ < chunk_size_) return outputs;
        chunk_counter_ = 0;
        if (mode_ == FilterMode::ToolAction) {
            append(outputs, present(parser_, buffer_, false));
        } else {
            buffer_.clear();
        }
        return outputs;
    }

    std::vector<FilterOutput> flush() {
        std::vector<FilterOutput> outputs;
        if (!finished_ && mode_ == FilterMode::ToolAction) outputs = present(parser_, buffer_, true);
        finished_ = true;
        buffer_.clear();
        return outputs;
    }

private:
    static void append(std::vector<FilterOutput>& to, std::vector<FilterOutput> from) {
        for (FilterOutput& output : from) to.push_back(std::move(output));
    }

    ReferenceToolCallParser parser_;
    std::vector<std::string> tokens_;
    std::vector<std::string_view> views_;
    std::vector<FilterMode> modes_;
    FilterMode mode_;
    std::uint64_t chunk_size_;
    std::uint64_t chunk_counter_ = 0;
    bool finished_ = false;
    std::string buffer_;
};

std::vector<FilterOutput> tool_call_deltas(std::vector<FilterOutput> outputs) {
    std::erase_if(outputs, [](const FilterOutput& output) { return !output.tool_call_delta; });
    return outputs;
}

struct EngineSetting {
    const char* name;
    const Form* form;
    FilterOptions options;
    std::string open;                 // the token that starts a tool-call section
    std::vector<std::string> others;  // the other tokens of the preset, and cut-off ones
};

std::vector<EngineSetting> engine_settings() {
    const std::vector<std::string> vrk4_others{"<|END_ACTION|>",
                                               "<|START_THINKING|>",
                                               "<|END_THINKING|>",
                                               "<|START_RESPONSE|>",
                                               "<|END_RESPONSE|>",
                                               "<|START_TEXT|>",
                                               "<|END_ACTION",
                                               "<|START_",
                                               "<|",
                                               "<"};
    const std::vector<std::string> vrk5_others{"</cofl:tool_calls>",
                                               "<|START_THINKING|>",
                                               "<|END_THINKING|>",
                                               "<|START_RESPONSE|>",
                                               "<|END_RESPONSE|>",
                                               "<cofl:tool_calls",
                                               "</cofl:tool_cal",
                                               "<|END_",
                                               "<|",
                                               "<"};
    std::vector<EngineSetting> settings;
    const auto vrk4 = [] { return FilterOptions().vrk4(); };
    const auto vrk5 = [] { return FilterOptions().vrk5(); };
    settings.push_back({"vrk4 raw", &json_form(), vrk4(), "<|START_ACTION|>", vrk4_others});
    settings.push_back(
        {"vrk4 processed", &json_form(), vrk4().with_stream_processed_params(), "<|START_ACTION|>", vrk4_others});
    FilterOptions no_id = vrk4();
    no_id.expect_tool_call_id = false;
    settings.push_back(
        {"vrk4 without ids, in threes", &json_form(), no_id.with_chunk_size(3), "<|START_ACTION|>", vrk4_others});
    settings.push_back({"vrk5 nested raw", &nested_form(), vrk5(), "<cofl:tool_calls>", vrk5_others});
    settings.push_back({"vrk5 nested processed, decoded", &nested_form(),
                        vrk5().with_stream_processed_params().with_cofl_decode_xml_text(true), "<cofl:tool_calls>",
                        vrk5_others});
    settings.push_back({"vrk5 flat raw, decoded", &flat_form(),
                        vrk5().with_cofl_nested_xml(false).with_cofl_decode_xml_text(true), "<cofl:tool_calls>",
                        vrk5_others});
    settings.push_back({"vrk5 flat processed, in twos", &flat_form(),
                        vrk5().with_cofl_nested_xml(false).with_stream_processed_params().with_chunk_size(2),
                        "<cofl:tool_calls>", vrk5_others});
    return settings;
}

// A generation with tool-call sections among other sections: section bodies from the form's
// makers, tokens (whole or cut off) dropped in anywhere, some sections left open at the end.
std::string engine_generation(TextMaker& maker, const EngineSetting& setting, bool with_broken_bytes) {
    std::string text;
    for (std::size_t sections = 1 + maker.below(3); sections > 0; --sections) {
        if (maker.below(2) == 0) text += "<|START_THINKING|>I will call a tool.<|END_THINKING|>";
        text += setting.open;
        std::string body = maker.make(with_broken_bytes);
        for (std::size_t tokens = maker.below(3); tokens > 0; --tokens) {
            std::size_t at = maker.below(body.size() + 1);
            if (!with_broken_bytes) {
                while (at < body.size() && !text::is_char_boundary(body, at)) ++at;
            }
            const std::string& token =
                maker.below(3) == 0 ? setting.open : setting.others[maker.below(setting.others.size())];
            body.insert(at, token);
        }
        text += body;
        if (maker.below(4) != 0) text += setting.others.front();
    }
    return text;
}

void run_engine_differential(bool with_broken_bytes, std::uint32_t seed) {
    constexpr int kTextsPerSetting = 300;
    for (const EngineSetting& setting : engine_settings()) {
        TextMaker maker(*setting.form, seed);
        for (int n = 0; n < kTextsPerSetting; ++n) {
            const std::string text = engine_generation(maker, setting, with_broken_bytes);
            const std::vector<std::string> pieces = maker.split(text, with_broken_bytes);
            SCOPED_TRACE(::testing::Message() << setting.name << " text #" << n << ": " << text);
            FilterImpl filter(setting.options);
            ReferenceToolRoad road(setting.options);
            std::size_t write = 0;
            for (const std::string& piece : pieces) {
                ++write;
                ASSERT_EQ(tool_call_deltas(filter.write_text(piece)), road.write(piece)) << "write " << write;
            }
            // The flush hands back folded calls only; its deltas are folded the same way.
            ASSERT_EQ(filter.flush_partials().tool_calls, aggregate(road.flush()).tool_calls) << "final flush";
        }
    }
}

// The engine in the loop: the readers' memos of pending text must survive everything the engine
// does to that text (special tokens that cut it off, batching, lossy decoding, the final flush).
TEST(ToolCallDifferential, EngineGivesTheSameDeltasAsPlainReaders) { run_engine_differential(false, 41); }

TEST(ToolCallDifferential, EngineGivesTheSameDeltasWhenTextIsNotUtf8) { run_engine_differential(true, 43); }

// The same writes with every cut inside a character moved back to the start of that character.
std::vector<std::string> cuts_moved_back(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    std::vector<std::string> moved;
    std::size_t start = 0;
    std::size_t end = 0;
    for (const std::string& piece : pieces) {
        end += piece.size();
        std::size_t cut = end;
        while (cut > start && !text::is_char_boundary(text, cut)) --cut;
        moved.push_back(text.substr(start, cut - start));
        start = cut;
    }
    if (!moved.empty()) moved.back() += text.substr(start);
    return moved;
}

// Writes that cut characters: the readers make of them what they make of the writes with the
// cuts moved back, never a replacement character for a character still arriving.
TEST(ToolCallDifferential, CharactersCutOverWritesReachTheReadersWhole) {
    constexpr int kTextsPerSetting = 150;
    for (const EngineSetting& setting : engine_settings()) {
        // A write that brings only the first bytes of a character counts towards a batch where
        // the same write moved back is empty and does not: batches would differ.
        if (setting.options.chunk_size >= 2) continue;
        TextMaker maker(*setting.form, 47);
        for (int n = 0; n < kTextsPerSetting; ++n) {
            const std::string text = engine_generation(maker, setting, n % 2 == 0);
            const std::vector<std::string> pieces = maker.split(text, true);
            SCOPED_TRACE(::testing::Message() << setting.name << " text #" << n << ": " << text);
            ASSERT_EQ(FilterImpl(setting.options).process_full(pieces).tool_calls,
                      FilterImpl(setting.options).process_full(cuts_moved_back(pieces)).tool_calls);
        }
    }
    // A raw value, a JSON string and wide white space whose characters arrive a byte at a time,
    // next to bytes that are not UTF-8.
    struct Case {
        FilterOptions options;
        std::vector<std::string> pieces;
        std::string expected;  // in the call's arguments or its one processed parameter
    };
    const Case cases[] = {
        {FilterOptions().vrk5(),
         {"<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"f\"><cofl:value name=\"x\" type=\"raw\">a\xFF b", "\xE3",
          "\x80", "\x80", "c\xE3\x80", "\x80</cofl:value></cofl:tool_call></cofl:tool_calls>"},
         "a\xEF\xBF\xBD b\xE3\x80\x80"
         "c\xE3\x80\x80"},
        {FilterOptions().vrk4().with_stream_processed_params(),
         {"<|START_ACTION|>[{\"tool_call_id\": \"0\xFF\", \"tool_name\": \"f\", \"parameters\": {\"a\":", "\xE3\x80",
          "\x80\"caf\xC3", "\xA9\"}}]<|END_ACTION|>"},
         "\"caf\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        const FilterAggregatedResult result = FilterImpl(c.options).process_full(c.pieces);
        ASSERT_EQ(result.tool_calls.size(), 1U);
        const AccumulatedToolCall& call = result.tool_calls[0];
        const std::string& read = call.processed_params.empty() ? call.arguments : call.processed_params[0].value_delta;
        EXPECT_NE(read.find(c.expected), std::string::npos) << read;
        EXPECT_EQ(result.tool_calls, FilterImpl(c.options).process_full(cuts_moved_back(c.pieces)).tool_calls);
    }
}

// Text that can never begin what a reader waits for does not stay pending, so it is not searched
// again at every write: what is held stays a short tail however much stray text arrives, and the
// call after it is still read.
TEST(ToolCallWaits, StrayTextDoesNotStayPending) {
    struct Case {
        const char* name;
        ToolCallSettings settings;
        std::string opening;  // puts the reader where it waits
        std::string stray;
        std::string rest;  // completes a call
        std::vector<AccumulatedToolCall> expected;
    };
    using testing::call;
    const std::vector<Case> cases = {
        {"json before a call",
         testing::json_settings(false),
         "",
         "lorem: ipsum, \"dolor\" \\ sit } ",
         "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1}}]",
         {call(0, "0", "f", "{\"a\": 1}")}},
        {"json before parameters",
         testing::json_settings(true),
         "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", ",
         "\"other\": [1, \"x\"], ",
         "\"parameters\": {\"a\": 1}}]",
         {call(0, "0", "f", "", {{"a", "1"}})}},
        {"json white space before a value",
         testing::json_settings(true),
         "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\":",
         " \n\t ",
         "2}}]",
         {call(0, "0", "f", "", {{"a", "2"}})}},
        {"flat before a call",
         testing::flat_settings(false),
         "<cofl:tool_calls>",
         "lorem <b> ipsum </i> ",
         "<cofl:tool_call id=\"0\" name=\"f\"></cofl:tool_call>",
         {call(0, "0", "f", "{}")}},
        {"flat between parameters",
         testing::flat_settings(false),
         "<cofl:tool_call id=\"0\" name=\"f\">",
         "lorem <b> ipsum ",
         "</cofl:tool_call>",
         {call(0, "0", "f", "{}")}},
        {"nested before a call",
         testing::nested_settings(false),
         "",
         "lorem < b > ipsum </ i> ",
         "<cofl:tool_call id=\"0\" name=\"f\"></cofl:tool_call>",
         {call(0, "0", "f", "{}")}},
        {"nested inside a call",
         testing::nested_settings(false),
         "<cofl:tool_call id=\"0\" name=\"f\">",
         "lorem < b > ipsum ",
         "</cofl:tool_call>",
         {call(0, "0", "f", "{}")}},
    };
    constexpr std::size_t kStrayBytes = 20000;
    constexpr std::size_t kHeldAtMost = 32;  // a partial key or tag, never the stray text
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolCallParser parser(c.settings);
        testing::SectionFeeder feeder(parser);
        feeder.write(c.opening);
        std::string stray;
        while (stray.size() < kStrayBytes) stray += c.stray;
        std::size_t most_held = 0;
        for (const std::string& piece : testing::chunks(stray, 4)) {
            feeder.write(piece);
            most_held = std::max(most_held, feeder.pending().size());
        }
        EXPECT_LE(most_held, kHeldAtMost);
        feeder.write(c.rest);
        feeder.end_section();
        EXPECT_EQ(testing::fold(feeder.outputs()), c.expected);
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
