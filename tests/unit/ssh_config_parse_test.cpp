// What one configuration file's text yields, and the wildcard matching of Include patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ssh_config/ssh_config.hpp"

namespace tarnwick::ssh_config {

// Found by argument lookup, so failures print records rather than bytes.
static void PrintTo(const SshHost& h, std::ostream* os) {
  *os << "{" << h.alias << ", " << h.hostname.value_or("<unset>") << ", " << h.user.value_or("<unset>") << "}";
}

namespace {

// Builds an expected record. An argument left out stays nullopt, which the comparison tells apart
// from an empty string, so host("a") demands that the parser set neither value. A user without a
// hostname needs the gap spelled out, as in host("b", std::nullopt, "ub").
SshHost host(std::string alias, std::optional<std::string> hostname = std::nullopt,
             std::optional<std::string> user = std::nullopt) {
  return SshHost{std::move(alias), std::move(hostname), std::move(user)};
}

// One row of the parser table. The hosts are compared as a vector, so they must stand in the order
// the parser returns them, not the order of the text: "Host web db" expects db before web.
struct ParseCase {
  // Becomes the last part of the test's name, so GoogleTest accepts only letters, digits and
  // underscores here, and no name twice within one instantiation.
  const char* name;
  std::string text;
  std::vector<SshHost> hosts;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
std::string parse_case_name(const ::testing::TestParamInfo<ParseCase>& param) { return param.param.name; }

// Parameterised tests carry their instantiation as a prefix, such as
// Blocks/ParseConfig.GivesTheseHosts/no_values. The plain TEST further down registers as bare
// ParseConfig, so a filter of ParseConfig.* runs that one alone; *ParseConfig.* takes in both.
class ParseConfig : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfig, GivesTheseHosts) { EXPECT_EQ(parse_config(GetParam().text), GetParam().hosts); }

// Precedence runs two ways. Within a block the last value wins; between blocks the first one
// naming an alias wins. So "Host a b" after an earlier "Host a" adds only b, with the second
// block's "two", while a keeps "one". A Match line counts as an unknown keyword and leaves the
// block open, whereas a bare Host closes it and its following values reach no host.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ParseConfig,
    ::testing::Values(
        ParseCase{"two_patterns_share_values",
                  "Host web db\n  HostName 10.0.0.5\n  User deploy\n",
                  {host("db", "10.0.0.5", "deploy"), host("web", "10.0.0.5", "deploy")}},
        ParseCase{"no_values", "Host bare\n", {host("bare")}},
        ParseCase{"each_block_its_own_values",
                  "Host a\nHostName ha\nHost b\nUser ub\n",
                  {host("a", "ha"), host("b", std::nullopt, "ub")}},
        ParseCase{"last_hostname_and_user_win",
                  "Host a\nHostName one\nUser u1\nHostName two\nUser u2\n",
                  {host("a", "two", "u2")}},
        ParseCase{"extra_values_ignored", "Host a\nHostName h1 h2\n", {host("a", "h1")}},
        ParseCase{"values_before_first_host_ignored", "HostName early\nUser early\nHost a\n", {host("a")}},
        ParseCase{"match_does_not_end_the_block",
                  "Host a\nHostName h\nMatch user x\nUser after\n",
                  {host("a", "h", "after")}},
        ParseCase{"repeated_alias_keeps_first_block",
                  "Host a\nHostName one\nHost a b\nHostName two\n",
                  {host("a", "one"), host("b", "two")}},
        ParseCase{"repeated_alias_on_one_line", "Host a a\n", {host("a")}},
        ParseCase{"empty_host_line_ends_the_block", "Host a\nHostName h\nHost\nHostName lost\n", {host("a", "h")}},
        ParseCase{"value_lines_without_value", "Host a\nHostName\nUser\n", {host("a")}},
        ParseCase{"keywords_ignore_case", "hOsT a\nHOSTNAME h\nuser u\n", {host("a", "h", "u")}},
        ParseCase{"unknown_keywords_ignored", "Host a\nPort 22\nIdentityFile ~/.ssh/id\nInclude other\n", {host("a")}},
        ParseCase{"empty_text", "", {}}, ParseCase{"only_comments_and_blanks", "# Host a\n\n   \n\t# x\n", {}}),
    parse_case_name);

// A colon, "*" or "?" in a word, or "!" at its front, rules out that word alone; the rest of its
// line still counts. The order is by byte value: 9 (0x39), Alpha (0x41), _under (0x5F), alpha
// (0x61), beta (0x62), then the accented name, whose first byte is 0xC3.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ParseConfig,
    ::testing::Values(
        // Patterns that stand for many hosts give none, and the values of their block reach nothing.
        ParseCase{
            "wildcards_negations_ports", "Host * !neg a:22 a? b*\nHostName h\nUser u\nHost plain\n", {host("plain")}},
        ParseCase{"mixed_line_keeps_the_plain_ones", "Host *.corp box !box2\nHostName h\n", {host("box", "h")}},
        ParseCase{"bang_inside_is_fine", "Host a!b\n", {host("a!b")}},
        ParseCase{"quoted_blank_is_no_alias", "Host \"my host\" ok\n", {host("ok")}},
        ParseCase{"capitals_first_in_byte_order",
                  "Host beta alpha Alpha _under 9 \xC3\xA9t\xC3\xA9\n",
                  {host("9"), host("Alpha"), host("_under"), host("alpha"), host("beta"), host("\xC3\xA9t\xC3\xA9")}},
        ParseCase{"unicode_is_kept",
                  "Host m\xC3\xBC"
                  "ller\nHostName \xE2\x82\xAC.example\n",
                  {host("m\xC3\xBCller", "\xE2\x82\xAC.example")}}),
    parse_case_name);

// Quotes group characters and vanish, so a"b"c is the single word abc. An empty pair yields no
// word at all, which leaves the hostname unset rather than empty. An unquoted # drops everything
// after it, even inside a word: "ab#cd ef" gives ab and loses ef too. An open quote stops at the
// line break, so the next line is still read as its own.
INSTANTIATE_TEST_SUITE_P(
    QuotesAndComments, ParseConfig,
    ::testing::Values(
        ParseCase{"quotes_dropped", "Host \"a\"\nHostName 'h'\n", {host("a", "h")}},
        ParseCase{"quotes_join_runs", "Host a\"b\"c\n", {host("abc")}},
        ParseCase{"other_quote_is_literal", "Host 'x\"y'\n", {host("x\"y")}},
        ParseCase{"quoted_value_keeps_blank", "Host a\nUser \"first last\"\n", {host("a", std::nullopt, "first last")}},
        ParseCase{"lone_quotes_add_nothing", "Host \"\" a\nHostName \"\"\n", {host("a")}},
        ParseCase{"open_quote_runs_to_line_end", "Host \"ab\nHostName 'h  i\n", {host("ab", "h  i")}},
        ParseCase{"hash_in_quotes_is_kept", "Host \"a#b\"\n", {host("a#b")}},
        ParseCase{"hash_ends_line_mid_token", "Host ab#cd ef\n", {host("ab")}},
        ParseCase{"hash_after_blank", "Host a # b c\nHostName h#comment\n", {host("a", "h")}},
        ParseCase{"commented_host_line", "Host a\n#Host b\n#HostName no\n", {host("a")}}),
    parse_case_name);

// Only an unquoted "=" standing alone is skipped, so the reader has to remember whether a word was
// quoted: HostName "=" sets the value, HostName = sets nothing. Some literals are split because a
// \x escape swallows every hex digit after it; "\xA0" followed directly by "a" would become one
// oversized escape.
INSTANTIATE_TEST_SUITE_P(
    Separators, ParseConfig,
    ::testing::Values(ParseCase{"crlf_lines", "Host a\r\nHostName h\r\nUser u\r\n", {host("a", "h", "u")}},
                      ParseCase{"tabs_and_runs", "\tHost\t\ta  \t b\n", {host("a"), host("b")}},
                      // No-break space, ideographic space, vertical tab and NEL all separate words.
                      ParseCase{"unicode_whitespace",
                                "Host\xC2\xA0"
                                "a\xE3\x80\x80"
                                "b\vc\xC2\x85"
                                "d\nHostName\xE2\x80\x82h\n",
                                {host("a", "h"), host("b", "h"), host("c", "h"), host("d", "h")}},
                      ParseCase{
                          "joined_equals_is_unknown_keyword", "Host=foo\nHost a\nHostName=h\nUser=u\n", {host("a")}},
                      // "Keyword = value" is OpenSSH syntax; the lone "=" separates rather than being the value.
                      ParseCase{"spaced_equals_separates",
                                "Host = a b\nHostName = h\nUser = u\n",
                                {host("a", "h", "u"), host("b", "h", "u")}},
                      ParseCase{"quoted_equals_is_a_value", "Host a\nHostName \"=\"\n", {host("a", "=")}},
                      ParseCase{"equals_alone_is_no_value", "Host a\nHostName =\n", {host("a")}},
                      ParseCase{"half_joined_equals_stays", "Host a\nHostName =h\n", {host("a", "=h")}},
                      ParseCase{"no_final_newline", "Host a\nHostName h", {host("a", "h")}}),
    parse_case_name);

// Traced by line: the first gives two aliases, one holding 0xFF and one a cut-off three-byte
// sequence. The second starts with a stray 0xC3, which makes its keyword unknown, so its value is
// dropped. The third sets an encoded surrogate as hostname for both aliases.
TEST(ParseConfig, SurvivesBytesThatAreNotUtf8) {
  // Files that are not UTF-8 never reach the parser, but it must still not trip over such bytes: each bad
  // byte is an ordinary character of its token.
  EXPECT_EQ(parse_config("Host a\xFF"
                         "b \xE2\x82\n\xC3HostName x\xF4\x90\nHostName \xED\xA0\x80\n"),
            (std::vector<SshHost>{host("a\xFF"
                                       "b",
                                       "\xED\xA0\x80"),
                                  host("\xE2\x82", "\xED\xA0\x80")}));
}

struct GlobCase {
  const char* pattern;
  // The text to be matched, not a label for the case as in ParseCase.
  const char* name;
  bool matches;
};

// No name generator is given, so these cases are numbered by position; a row inserted in the
// middle renumbers those after it.
class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeNames) {
  // GlobCase has no PrintTo, so this message is what makes a failing row recognisable.
  EXPECT_EQ(glob_match(GetParam().pattern, GetParam().name), GetParam().matches)
      << GetParam().pattern << " vs " << GetParam().name;
}

// A star may stand for nothing, yet "?" always needs one character: "x*?" fails on "x" because
// none is left. A backslash is an ordinary character and the star after it still a wildcard, hence
// "\*" matches "\x" but not "*". The row of repeated "*a" would take a matcher that retries every
// star's length a great many steps before it could say no.
INSTANTIATE_TEST_SUITE_P(Cases, GlobMatch,
                         ::testing::Values(GlobCase{"*", "anything", true}, GlobCase{"*", "", true},
                                           GlobCase{"*", ".hidden", true}, GlobCase{"*.conf", "a.conf", true},
                                           GlobCase{"*.conf", "a.conf.bak", false}, GlobCase{"*.conf", ".conf", true},
                                           GlobCase{"a*b*c", "abxbc", true}, GlobCase{"a*b*c", "abxbcx", false},
                                           GlobCase{"a**", "a", true}, GlobCase{"?", "a", true},
                                           GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
                                           GlobCase{"?", "\xC3\xA9", true},  // one character, two bytes
                                           GlobCase{"??", "\xC3\xA9", false}, GlobCase{"caf?", "caf\xC3\xA9", true},
                                           GlobCase{"\xE2\x82\xAC*",
                                                    "\xE2\x82\xAC"
                                                    "1",
                                                    true},
                                           GlobCase{"A*", "a", false},  // case matters
                                           GlobCase{"[ab]", "a", false}, GlobCase{"[ab]", "[ab]", true},  // no classes
                                           GlobCase{"\\*", "\\x", true}, GlobCase{"\\*", "*", false},     // no escapes
                                           GlobCase{"", "", true}, GlobCase{"", "a", false},
                                           GlobCase{"abc", "abc", true}, GlobCase{"abc", "ab", false},
                                           GlobCase{"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                                           GlobCase{"*?*", "x", true}, GlobCase{"x*?", "x", false}));

// No time limit is asserted: a slow matcher shows as a hanging run, and one that recurses per
// star, over a million deep here, as a likely stack overflow.
TEST(GlobMatch, LongPatternsAgainstShortNamesEndAtOnce) {
  const std::string stars(1 << 20, '*');
  const std::string letters(1 << 20, 'a');
  EXPECT_TRUE(glob_match(stars + "b", "aaaab"));
  EXPECT_FALSE(glob_match(letters, "aaaa"));
  // After the stars, the pattern needs 1,048,576 letters and the name has 255. Each attempt has to
  // give up where the name ends; scanning the rest of the pattern at every starting point would
  // repeat a million steps 255 times.
  EXPECT_FALSE(glob_match(stars + letters, std::string(255, 'a')));
}

}  // namespace
}  // namespace tarnwick::ssh_config
