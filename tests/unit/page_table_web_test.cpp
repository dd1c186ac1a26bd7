// The pages this build ships: the built-in table made from web/dist, and web/dist itself. Under the release
// policy an inline script or style element would simply not run, so the pages must have none, and every file
// a page, stylesheet or chunk names must be in the same table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "context/context.hpp"
#include "context/page_server.hpp"
#include "context/page_table.hpp"

namespace tarnwick::pages {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters for UTF-8 text: std::tolower is undefined for negative values, which a plain
  // char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Everything in an HTML text that would run or style the page from inside the document: script elements
// without a src or with a body, style elements, and event-handler attributes. One line per finding.
std::vector<std::string> inline_code(std::string_view html) {
  std::vector<std::string> found;
  std::string doc = lower(html);
  std::size_t i = 0;
  while ((i = doc.find('<', i)) != std::string::npos) {
    if (doc.compare(i, 4, "<!--") == 0) {
      // Markup inside a comment is skipped as a whole. A comment that never closes hides the rest
      // of the document, so the scan ends there.
      std::size_t end = doc.find("-->", i + 4);
      i = end == std::string::npos ? doc.size() : end + 3;
      continue;
    }
    std::size_t name_end = i + 1;
    // For a closing tag such as "</script>" the slash stops this at once, so the name is empty and
    // the tag is never taken for an element.
    while (name_end < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[name_end])) || doc[name_end] == '-')) {
      ++name_end;
    }
    std::string name = doc.substr(i + 1, name_end - i - 1);
    // The tag's attributes run to the first ">" outside quotes.
    std::size_t end = name_end;
    // Holds the quote character that is open, or 0. In <img src="x" alt=">" onerror='go()'> the
    // ">" inside alt must not end the tag, or the handler after it would be missed.
    char quote = 0;
    for (; end < doc.size(); ++end) {
      if (quote) {
        if (doc[end] == quote) quote = 0;
      } else if (doc[end] == '"' || doc[end] == '\'') {
        quote = doc[end];
      } else if (doc[end] == '>') {
        break;
      }
    }
    std::string attributes = doc.substr(name_end, end - name_end);
    // The character before "on" must be a space, quote or slash, or the start of the text, so a
    // name that merely contains "on", such as content=, is not reported. Text inside a quoted
    // value can still match, which errs towards reporting.
    if (std::regex_search(attributes, std::regex(R"((^|[\s"'/])on[a-z]+\s*=)"))) {
      found.push_back("event handler on <" + name + ">");
    }
    if (name == "style") found.push_back("inline <style> element");
    if (name == "script") {
      // Requires white space before src, so that data-src does not pass for it.
      bool has_src = std::regex_search(attributes, std::regex(R"((^|\s)src\s*=)"));
      std::size_t close = doc.find("</script", end);
      std::string body = doc.substr(end + 1, close == std::string::npos ? std::string::npos : close - end - 1);
      // White space between the tags is not a body, so an external script may be closed on a later
      // line.
      bool has_body = body.find_first_not_of(" \t\r\n") != std::string::npos;
      if (!has_src || has_body) found.push_back("inline <script> element");
    }
    // Goes on from the tag's own end, not from "</script", so markup written inside a script body
    // is scanned too and can add findings of its own.
    i = end;
  }
  return found;
}

struct ScanCase {
  std::string_view html;
  bool clean;
};

class InlineScan : public ::testing::TestWithParam<ScanCase> {};

// Tests the scanner itself, since the page tests below pass on an empty result and would also pass
// with a scanner that finds nothing.
TEST_P(InlineScan, FindsInlineCode) { EXPECT_EQ(inline_code(GetParam().html).empty(), GetParam().clean); }

INSTANTIATE_TEST_SUITE_P(
    Snippets, InlineScan,
    ::testing::Values(ScanCase{R"(<script type="module" crossorigin src="/assets/a.js"></script>)", true},
                      ScanCase{R"(<link rel="stylesheet" crossorigin href="/assets/a.css"><div id="root"></div>)",
                               true},
                      ScanCase{R"(<!-- <script>x()</script> --><title>on=1</title>)", true},
                      ScanCase{R"(<script>window.x = 1</script>)", false},
                      ScanCase{R"(<SCRIPT type="module">import "/a.js"</SCRIPT>)", false},
                      ScanCase{R"(<script src="/a.js">alert(1)</script>)", false},
                      ScanCase{R"(<style>body{}</style>)", false}, ScanCase{R"re(<body onload="go()">)re", false},
                      ScanCase{R"re(<img src="x" alt=">" onerror='go()'>)re", false}));

std::string as_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Absolute "/…" or sibling "./…" file names that a page, stylesheet or chunk loads.
std::vector<std::string> references(std::string_view path, const std::string& body) {
  std::vector<std::string> out;
  // Keeps the last slash: for "/assets/a.css" the folder is "/assets/", so "./b.woff2" becomes
  // "/assets/b.woff2", the form the table uses.
  std::string folder(path.substr(0, path.rfind('/') + 1));
  auto collect = [&](const std::regex& pattern) {
    for (auto it = std::sregex_iterator(body.begin(), body.end(), pattern); it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1];
      out.push_back(target.starts_with("./") ? folder + target.substr(2) : target);
    }
  };
  // The closing quote must follow the path directly, so a link with a query or fragment is not
  // collected. The stylesheet pattern below does allow one after the name and drops it.
  if (path.ends_with(".html")) collect(std::regex(R"re((?:src|href)="(/[^"#?]+)")re"));
  if (path.ends_with(".css")) collect(std::regex(R"re(url\(["']?((?:/|\./)[^"')#?]+)["']?\))re"));
  if (path.ends_with(".js")) collect(std::regex(R"re(["'](\./[A-Za-z0-9_.-]+\.(?:js|css))["'])re"));
  return out;
}

TEST(BuiltinPages, ShipTheThreePagesWithoutInlineCodeAndWithEveryFileTheyName) {
  const PageTable& table = builtin();
  if (table.entries.empty()) GTEST_SKIP() << "this build has no page build (engine-only)";

  struct Page {
    std::string_view path, title;
  };
  for (const Page& page : {Page{"/index.html", "<title>Tarnwick</title>"}, Page{"/hud.html", "<title>Tarnwick</title>"},
                           Page{"/preferences.html", "<title>Tarnwick Preferences</title>"}}) {
    auto served = answer(table, page.path, context::build().release_policy);
    ASSERT_TRUE(served) << page.path;
    EXPECT_EQ(served->path, page.path);
    EXPECT_THAT(as_text(served->body), ::testing::HasSubstr(page.title)) << page.path;
    // Equality with the unchanged release policy also shows that no hash or nonce was added for
    // these pages.
    EXPECT_EQ(served->content_security_policy, context::build().release_policy);
  }

  for (const Entry& entry : table.entries) {
    auto body = get(table, entry.path);
    ASSERT_TRUE(body) << entry.path;
    std::string text = as_text(*body);
    if (entry.path.ends_with(".html")) {
      EXPECT_THAT(inline_code(text), ::testing::IsEmpty()) << entry.path;
    }
    for (const std::string& target : references(entry.path, text)) {
      // Uses find, not answer, because answer would fall back to an index page and hide the
      // missing file. Whether each entry unpacks is checked by the enclosing loop.
      EXPECT_NE(find(table, target), nullptr) << entry.path << " names " << target << ", which is not in the table";
    }
  }
}

TEST(WebDist, HtmlPagesHaveNoInlineScriptOrStyle) {
  const fs::path dist = fs::path(TARNWICK_SOURCE_DIR) / "web/dist";
  if (!fs::is_directory(dist)) GTEST_SKIP() << "no web/dist: the pages have not been built";
  // Counted so that a folder without HTML files fails at the end instead of passing because
  // nothing was scanned.
  int pages = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file() || item.path().extension() != ".html") continue;
    std::ifstream in(item.path(), std::ios::binary);
    // Read straight from disk, so this check also works when the built-in table is empty and the
    // test above is skipped.
    std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_THAT(inline_code(html), ::testing::IsEmpty()) << item.path();
    ++pages;
  }
  EXPECT_GE(pages, 3);
}

}  // namespace
}  // namespace tarnwick::pages
