// The page table as the generator writes it (from tests/fixtures/pages) and the page server's answers.
#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "context/context.hpp"
#include "context/page_server.hpp"
#include "context/page_table.hpp"

namespace tarnwick::pages {
// Generated from tests/fixtures/pages by tools/CMakeLists.txt.
const PageTable& fixture_table();
}  // namespace tarnwick::pages

namespace tarnwick::pages {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests read the source tree at run time and compare it with a table made at build time, so
// they fail when the two hold different bytes.
const fs::path kFixtures = fs::path(TARNWICK_SOURCE_DIR) / "tests/fixtures/pages";

// Binary mode keeps line endings as they are, which the byte comparisons need. A file that cannot
// be opened gives an empty vector and no failure of its own.
std::vector<std::uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& plain) {
  // size goes in as the room available in out and comes back as the real length of the stream, so
  // the resize below cuts off the unused tail. Left in place, those zeros would be trailing bytes,
  // which DamagedStreamCountsAsNotFound expects get to refuse.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  // An EXPECT, because the ASSERT macros only work in functions that return void.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string release_policy() { return std::string(context::build().release_policy); }

TEST(PageTableGenerator, EveryFixtureFileComesBackByteForByte) {
  const PageTable& table = fixture_table();
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(kFixtures)) {
    if (!item.is_regular_file()) continue;
    // Table paths start with a slash and use forward slashes on every platform: the fixture
    // assets/blob.woff2 is looked up as "/assets/blob.woff2".
    std::string path = "/" + fs::relative(item.path(), kFixtures).generic_string();
    on_disk.insert(path);
    auto plain = get(table, path);
    // The next line dereferences the result, so a missing entry has to end the test here.
    ASSERT_TRUE(plain) << path;
    EXPECT_EQ(*plain, read_file(item.path())) << path;
  }

  std::set<std::string> in_table;
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    in_table.emplace(table.entries[i].path);
    if (i > 0) {
      // Strictly less refuses two equal neighbours as well as a wrong order. The set alone would
      // swallow a duplicate path unnoticed.
      EXPECT_LT(table.entries[i - 1].path, table.entries[i].path) << "entries must be sorted and unique";
    }
  }
  // The walk above shows that the files on disk are in the table; this comparison also catches an
  // entry with no file behind it.
  EXPECT_EQ(in_table, on_disk);

  // Our pages carry no inline code and our shell's injected script is outside the policy.
  EXPECT_TRUE(table.global_script_hashes.empty());
  EXPECT_EQ(table.page_hashes.size(), 5u);  // one (empty) list per HTML page
  for (const PageHashes& page : table.page_hashes) EXPECT_TRUE(page.hashes.empty()) << page.path;
}

struct LookupCase {
  std::string_view path;
  bool found;
};

class PageLookup : public ::testing::TestWithParam<LookupCase> {};

// Asks get directly, which neither strips a fragment nor falls back to an index page. So "/guide"
// is a miss here, while PageFallback expects answer to serve "/guide/index.html" for the same
// path.
TEST_P(PageLookup, MatchesOnlyTheExactPath) {
  EXPECT_EQ(get(fixture_table(), GetParam().path).has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PageLookup,
    ::testing::Values(LookupCase{"/index.html", true}, LookupCase{"/hud.html", true},
                      LookupCase{"/preferences.html", true}, LookupCase{"/assets/app-Fx01.js", true},
                      LookupCase{"/assets/blob.woff2", true}, LookupCase{"/guide/index.html", true},
                      // Differing only in letter case is another file.
                      LookupCase{"/Index.html", false}, LookupCase{"/INDEX.HTML", false},
                      LookupCase{"/assets/APP-Fx01.js", false}, LookupCase{"index.html", false},
                      LookupCase{"/index.html/", false}, LookupCase{"/index.htm", false}, LookupCase{"/assets", false},
                      LookupCase{"/guide", false}, LookupCase{"", false}, LookupCase{"/index.html#x", false}));

using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// A table of hand-made entries; the files must be given in path order, as the generator sorts them.
class OwnTable {
 public:
  // The arguments are moved into the members first, and the entries are then built from files_,
  // not from the parameter, so that what they refer to lives as long as this object. The hash list
  // is always filed under "/index.html", even when no such file was given.
  explicit OwnTable(Files files, std::vector<std::string_view> globals = {}, std::vector<CspHash> index_hashes = {})
      : files_(std::move(files)), globals_(std::move(globals)), index_hashes_(std::move(index_hashes)) {
    for (auto& [path, stream] : files_) entries_.push_back(Entry{path, stream});
    hashes_ = {PageHashes{"/index.html", index_hashes_}};
  }
  OwnTable(const OwnTable&) = delete;  // the table points into its own vectors

  // The result refers to this object's vectors, so the OwnTable must outlive it. That is why the
  // tests keep it in a named local and do not call table() on a temporary.
  PageTable table() const { return PageTable{entries_, hashes_, globals_}; }
  // The length of the compressed stream, not of the file it unpacks to.
  std::size_t stored_size(std::size_t i) const { return files_[i].second.size(); }

 private:
  Files files_;
  std::vector<std::string_view> globals_;
  std::vector<CspHash> index_hashes_;
  std::vector<Entry> entries_;
  std::vector<PageHashes> hashes_;
};

TEST(PageTable, DamagedStreamCountsAsNotFound) {
  std::vector<std::uint8_t> good = brotli(bytes("console.log('a working stream');\n"));
  // Two ways to spoil a valid stream: this one stops before its end, and the next is complete but
  // has one more byte after it. The second can only be noticed by checking for input left over
  // once decoding has finished.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  OwnTable own(Files{{"/empty.js", {}},
                     {"/garbage.js", bytes("this is not brotli at all")},
                     {"/good.js", good},
                     {"/index.html", brotli(bytes("<!doctype html><title>i</title>"))},
                     {"/trailing.js", trailing},
                     {"/truncated.js", truncated}});
  PageTable table = own.table();

  // The control: it shows that the helper and the table work, so the misses below come from the
  // damage alone.
  EXPECT_TRUE(get(table, "/good.js"));
  for (std::string_view path : {"/empty.js", "/garbage.js", "/trailing.js", "/truncated.js"}) {
    EXPECT_FALSE(get(table, path)) << path;
    // The page server then falls back as for any missing file, and never sends part of a file.
    auto served = answer(table, path, release_policy());
    ASSERT_TRUE(served) << path;
    // This needs the intact "/index.html" entry in the table above; without it there would be
    // nothing to fall back to.
    EXPECT_EQ(served->path, "/index.html") << path;
  }
}

TEST(PageTable, LargeFileDecompressesAcrossManyBuffers) {
  // Barely compressible bytes, so both the stream and the file span many 4 KiB buffers.
  std::vector<std::uint8_t> plain(300 * 1024);
  std::uint32_t state = 12345;
  for (auto& b : plain) {
    // The fixed seed gives the same bytes on every run, and unsigned arithmetic wraps by
    // definition. The top byte is taken because the low bits of such a generator repeat after a
    // short period.
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  OwnTable own(Files{{"/big.bin", brotli(plain)}});
  PageTable table = own.table();
  // Guards the test's own premise: the stream must be longer than 32768 bytes, or the input side
  // would pass through only a few buffers. The plain side is 307200 bytes, which is 75 buffers of
  // 4 KiB.
  ASSERT_GT(own.stored_size(0), 8u * 4096);

  auto back = get(table, "/big.bin");
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == plain);
}

TEST(PageServer, HtmlAnswerCarriesTheFinishedPolicy) {
  auto served = answer(fixture_table(), "/index.html", release_policy());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, "/index.html");
  EXPECT_EQ(served->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(served->body, read_file(kFixtures / "index.html"));
  // No hashes and no nonces: the policy goes out exactly as the context holds it.
  EXPECT_EQ(served->content_security_policy, release_policy());
}

TEST(PageServer, ScriptAndOtherFilesAreSentExactlyAsStored) {
  struct Case {
    // file is the same name without the leading slash, because joining a path that starts with a
    // slash to kFixtures would discard the fixture folder.
    std::string_view path, file, mime;
  };
  for (const Case& c : {Case{"/assets/app-Fx01.js", "assets/app-Fx01.js", "text/javascript; charset=utf-8"},
                        Case{"/assets/style-Fx02.css", "assets/style-Fx02.css", "text/css; charset=utf-8"},
                        Case{"/assets/mark.svg", "assets/mark.svg", "image/svg+xml"},
                        Case{"/assets/blob.woff2", "assets/blob.woff2", "font/woff2"}}) {
    auto served = answer(fixture_table(), c.path, release_policy());
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->path, c.path);
    EXPECT_EQ(served->body, read_file(kFixtures / c.file)) << c.path;
    EXPECT_EQ(served->mime_type, c.mime) << c.path;
    // The field must be absent, not merely empty.
    EXPECT_FALSE(served->content_security_policy) << c.path;
  }
}

struct FallbackCase {
  std::string_view request;
  std::string_view served;
};

class PageFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(PageFallback, ServesTheExpectedFile) {
  auto served = answer(fixture_table(), GetParam().request, release_policy());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, GetParam().served);
  // The policy follows the file that is served, not the one requested: "/assets/missing.js" ends
  // in .js but is answered with "/index.html", and so carries a policy.
  EXPECT_EQ(served->content_security_policy.has_value(), served->path.ends_with(".html"));
}

INSTANTIATE_TEST_SUITE_P(Requests, PageFallback,
                         ::testing::Values(
                             // The Preferences window opens at a tab: the fragment is not part of the path.
                             FallbackCase{"/preferences.html#hosts", "/preferences.html"},
                             FallbackCase{"/hud.html#", "/hud.html"},
                             // A folder is served from its index page, anything else unknown from the root index page.
                             FallbackCase{"/guide", "/guide/index.html"}, FallbackCase{"/guide#x", "/guide/index.html"},
                             FallbackCase{"/", "/index.html"}, FallbackCase{"", "/index.html"},
                             FallbackCase{"/assets/missing.js", "/index.html"},
                             FallbackCase{"/HUD.html", "/index.html"}));

TEST(PageServer, EmptyTableAnswersNothing) {
  // With no entries even the fallback page is missing, so answer has to return nothing instead of
  // an empty page.
  EXPECT_FALSE(answer(PageTable{}, "/index.html", release_policy()));
  EXPECT_FALSE(get(PageTable{}, "/index.html"));
}

TEST(PageServer, HashesGoIntoScriptAndStyleSources) {
  // The style hash is listed before the script hash on purpose: the kind, not the position, must
  // decide which directive a hash joins. The globals carry no kind and are expected in script-src.
  OwnTable own(Files{{"/app.js", brotli(bytes("1;"))}, {"/index.html", brotli(bytes("<!doctype html>"))}},
               {"'sha256-GLOBAL1'", "'sha256-GLOBAL2'"},
               {CspHash{CspHash::Kind::Style, "'sha256-STYLE'"}, CspHash{CspHash::Kind::Script, "'sha256-PAGE'"}});
  PageTable table = own.table();

  auto served = answer(table, "/index.html", release_policy());
  ASSERT_TRUE(served && served->content_security_policy);
  const std::string& csp = *served->content_security_policy;
  // The expected order is the sources already in the policy, then the globals, then the page's own
  // hashes. The closing semicolon in the pattern proves that nothing follows them, so a style hash
  // that strayed in here would fail the match.
  EXPECT_THAT(csp, HasSubstr("; script-src 'self' 'sha256-GLOBAL1' 'sha256-GLOBAL2' 'sha256-PAGE';"));
  EXPECT_THAT(csp, HasSubstr("; style-src 'self' 'unsafe-inline' 'sha256-STYLE';"));
  EXPECT_THAT(csp, Not(HasSubstr("nonce")));
  EXPECT_THAT(csp, ::testing::StartsWith("default-src 'self'; "));

  // A script answer gets no policy, whatever the table's hashes.
  auto script = answer(table, "/app.js", release_policy());
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->content_security_policy);
  EXPECT_EQ(text(script->body), "1;");
}

TEST(PageServer, NoncePlaceholdersGetFreshNumbersThePolicyAdmits) {
  auto first = answer(fixture_table(), "/nonce.html", release_policy());
  auto second = answer(fixture_table(), "/nonce.html", release_policy());
  ASSERT_TRUE(first && second);
  std::string page = text(first->body);
  EXPECT_THAT(page, Not(HasSubstr("__TARNWICK_")));

  // Matches only a tag whose first attribute is a nonce made of digits, so a placeholder that was
  // replaced by anything else leaves the counts below short.
  const std::regex nonce_attribute(R"re(<(script|style) nonce="(\d+)")re");
  std::vector<std::string> script_nonces, style_nonces;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), nonce_attribute); it != std::sregex_iterator(); ++it) {
    ((*it)[1] == "script" ? script_nonces : style_nonces).push_back((*it)[2]);
  }
  ASSERT_EQ(script_nonces.size(), 2u);
  ASSERT_EQ(style_nonces.size(), 1u);
  // Each script placeholder gets its own number; one number shared by the whole page would fail
  // here.
  EXPECT_NE(script_nonces[0], script_nonces[1]);
  const std::string& csp = *first->content_security_policy;
  // The nonces must stand in the policy in the order in which their elements appear in the page.
  EXPECT_THAT(csp, HasSubstr("script-src 'self' 'nonce-" + script_nonces[0] + "' 'nonce-" + script_nonces[1] + "';"));
  EXPECT_THAT(csp, HasSubstr("style-src 'self' 'unsafe-inline' 'nonce-" + style_nonces[0] + "';"));
  // Every answer draws new numbers.
  EXPECT_NE(text(second->body), page);
}

struct PolicyCase {
  std::string_view policy;
  std::vector<std::string> script, style;
  std::string_view expected;
};

class PolicyAssembly : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyAssembly, AppendsSourcesToTheirDirectives) {
  const PolicyCase& c = GetParam();
  EXPECT_EQ(assemble_policy(c.policy, PolicyAdditions{c.script, c.style}), c.expected);
}

// Without additions the policy comes back untouched, odd spacing included. With additions it is
// rebuilt with single spaces and no empty directives. A directive that is missing is appended
// starting with 'self', and one that lacks 'self' gets it in front: script-src 'none' plus
// 'sha256-X' becomes script-src 'self' 'none' 'sha256-X'. Names and 'self' are recognised in any
// letter case but keep their spelling, so 'SELF' does not gain a second 'self'.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyAssembly,
    ::testing::Values(
        PolicyCase{"default-src 'self' ;script-src  'self';", {}, {}, "default-src 'self' ;script-src  'self';"},
        PolicyCase{"default-src 'none'; script-src 'none'",
                   {"'sha256-X'"},
                   {},
                   "default-src 'none'; script-src 'self' 'none' 'sha256-X'"},
        PolicyCase{"default-src 'self'", {}, {"'nonce-1'"}, "default-src 'self'; style-src 'self' 'nonce-1'"},
        PolicyCase{" default-src 'self' ;  script-src   'self' ; ",
                   {"a", "b"},
                   {},
                   "default-src 'self'; script-src 'self' a b"},
        PolicyCase{"SCRIPT-SRC 'SELF'; style-src 'self'", {"a"}, {"b"}, "SCRIPT-SRC 'SELF' a; style-src 'self' b"},
        PolicyCase{"upgrade-insecure-requests; script-src 'self'",
                   {"a"},
                   {},
                   "upgrade-insecure-requests; script-src 'self' a"}));

}  // namespace
}  // namespace tarnwick::pages
