// The clipboard text after a beam: the template with the remote path in place of "{path}", or the bare path.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/beam/beam.hpp"

namespace tarnwick::beam {
namespace {

constexpr std::string_view kPath = "/tmp/tarnwick/tarnwick-1718000000123.png";

struct SentenceCase {
  std::string_view name;
  std::string_view sentence_template;
  bool copy;
  std::string_view expected;
};

class RenderSentence : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(RenderSentence, GivesTheClipboardText) {
  const SentenceCase& c = GetParam();
  EXPECT_EQ(render_sentence(c.sentence_template, c.copy, kPath), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, RenderSentence,
    ::testing::Values(
        SentenceCase{"Default", "Use this screenshot: {path}", true,
                     "Use this screenshot: /tmp/tarnwick/tarnwick-1718000000123.png"},
        SentenceCase{"CopyOffIgnoresTheTemplate", "Use this screenshot: {path}", false, kPath},
        SentenceCase{"NoPlaceholder", "Look at this", true, kPath}, SentenceCase{"EmptyTemplate", "", true, kPath},
        SentenceCase{"OnlyThePlaceholder", "{path}", true, kPath},
        SentenceCase{"Twice", "{path} and again {path}", true,
                     "/tmp/tarnwick/tarnwick-1718000000123.png and again /tmp/tarnwick/tarnwick-1718000000123.png"},
        SentenceCase{"CapitalsAreNoPlaceholder", "See {PATH}", true, kPath},
        SentenceCase{"CapitalsBesideTheRealOne", "{PATH} {path}", true,
                     "{PATH} /tmp/tarnwick/tarnwick-1718000000123.png"},
        // Left to right without overlaps: the braces around the placeholder stay.
        SentenceCase{"NestedBraces", "{{path}}", true, "{/tmp/tarnwick/tarnwick-1718000000123.png}"},
        SentenceCase{"AlmostAPlaceholder", "{path {pat}h} path}", true, kPath},
        SentenceCase{"BlanksAndLineBreaksStay", "  Here:\n\t{path}\r\n  ", true,
                     "  Here:\n\t/tmp/tarnwick/tarnwick-1718000000123.png\r\n  "},
        SentenceCase{"NonAscii", "Écran → {path} ✓", true, "Écran → /tmp/tarnwick/tarnwick-1718000000123.png ✓"}),
    [](const ::testing::TestParamInfo<SentenceCase>& param_info) { return std::string(param_info.param.name); });

// A path that itself holds "{path}" is put in once, not expanded again.
TEST(RenderSentenceOnce, ThePathIsNotScannedAgain) {
  EXPECT_EQ(render_sentence("a {path} b", true, "/x/{path}"), "a /x/{path} b");
}

}  // namespace
}  // namespace tarnwick::beam
