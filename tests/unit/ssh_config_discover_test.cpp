// Discovery over real file trees: Include order and precedence, relative and "~" includes, globbing, and
// the files that must contribute nothing (cycles, folders, links that go nowhere, special files, bad UTF-8).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ssh_config/ssh_config.hpp"

namespace tarnwick::ssh_config {
namespace {

namespace fs = std::filesystem;

// A throwaway folder with files written into it by relative path.
class Tree {
 public:
  // mkdtemp writes the unique suffix over the X's in place and creates the folder, so it needs a
  // mutable buffer, and `root_` is copied from it only after the call has succeeded.
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-ssh-config-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  // The error_code overload reports failure without a filesystem_error, since an exception leaving
  // a destructor would end the whole test program. remove_all deletes symbolic links themselves
  // and does not follow them, so links to "..", to a missing name or in a loop do not lead the
  // clean-up elsewhere.
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Each object owns its folder on disk; a copy would delete the folder while the other object
  // still used it.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path operator/(const fs::path& relative) const { return root_ / relative; }

  // Creates missing parent folders first, so a case can name "conf.d/a.conf" directly. Binary mode
  // and a string_view with its own length put the bytes on disk unchanged, including NUL and
  // invalid UTF-8. Empty content still creates the file.
  fs::path write(const fs::path& relative, std::string_view content) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  void folder(const fs::path& relative) const { fs::create_directories(root_ / relative); }
  // `target` is stored as given and not joined to the root, so the system resolves a relative
  // target from the folder that holds the link: "../real" in conf.d names `real` at the root. The
  // target need not exist, which allows dangling and looping links.
  void link(const fs::path& relative, const fs::path& target) const {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
  }

 private:
  fs::path root_;
};

// "alias=hostname" for each record (or just the alias when it has no HostName), in list order.
std::vector<std::string> summary(const std::vector<SshHost>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(h.hostname ? h.alias + "=" + *h.hostname : h.alias);
  return out;
}

using Lines = std::vector<std::string>;

// One row of a table test: the files to create and the summary lines expected from discovery.
// Contents are std::string rather than C strings because one case holds a NUL byte.
struct TreeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path → content; "config" is the top
  Lines expected;
};

// GoogleTest finds this by argument-dependent lookup, and then prints the case's name in messages
// instead of a raw dump of the struct.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
// GoogleTest accepts only letters, digits and underscores here, and names must be unique within
// one instantiation, so a new case has to follow both rules.
std::string tree_case_name(const ::testing::TestParamInfo<TreeCase>& param) { return param.param.name; }

class DiscoverTree : public ::testing::TestWithParam<TreeCase> {};

// The tree's root also serves as the home folder, so "~/extra/x" in a case resolves to a file the
// case itself has written and the real home is not read.
TEST_P(DiscoverTree, ListsTheseHosts) {
  Tree tree;
  for (const auto& [path, content] : GetParam().files) tree.write(path, content);
  EXPECT_EQ(summary(discover_hosts(tree / "config", tree.root().native())), GetParam().expected);
}

// An alias found in several files appears once. The top file's record beats an included one
// wherever the Include line stands; among included files the first one read wins. With "Include
// b", "Host x", "Include a", file b is read before a, so k=b is kept. The final list is in byte
// order of alias, which puts "Zeta" before "alpha" and "zeta".
INSTANTIATE_TEST_SUITE_P(
    Precedence, DiscoverTree,
    ::testing::Values(
        TreeCase{"top_file_wins_with_include_first",
                 {{"config", "Include inc\nHost a\nHostName top\n"}, {"inc", "Host a\nHostName inc\nHost b\n"}},
                 {"a=top", "b"}},
        TreeCase{"top_file_wins_with_include_last",
                 {{"config", "Host a\nHostName top\nInclude inc\n"}, {"inc", "Host a\nHostName inc\n"}},
                 {"a=top"}},
        TreeCase{
            "earlier_include_wins",
            {{"config", "Include one two\n"}, {"one", "Host a\nHostName one\n"}, {"two", "Host a\nHostName two\n"}},
            {"a=one"}},
        // Depth first: "shared" is taken up under "one", before "two" is read, and only there.
        TreeCase{"file_counts_at_first_inclusion",
                 {{"config", "Include one two\n"},
                  {"one", "Include shared\n"},
                  {"two", "Host s\nHostName two\nInclude shared\n"},
                  {"shared", "Host s\nHostName shared\n"}},
                 {"s=shared"}},
        TreeCase{"patterns_of_all_lines_in_file_order",
                 {{"config", "Include b\nHost x\nInclude a\n"},
                  {"a", "Host k\nHostName a\n"},
                  {"b", "Host k\nHostName b\n"}},
                 {"k=b", "x"}},
        TreeCase{"include_keyword_any_case", {{"config", "INCLUDE one\n"}, {"one", "Host a\n"}}, {"a"}},
        TreeCase{"aliases_case_sensitive_across_files",
                 {{"config", "Host Box\nInclude one\n"}, {"one", "Host box\n"}},
                 {"Box", "box"}},
        TreeCase{"capitals_sort_first_across_files",
                 {{"config", "Host zeta\nInclude one\n"}, {"one", "Host Zeta alpha\n"}},
                 {"Zeta", "alpha", "zeta"}}),
    tree_case_name);

// Include arguments are split on spaces, with quotes kept as part of the name and "#" ending the
// line first: `"a#b" one` is cut to `"a`, so that oddly named file is read and `one` is not.
// Targets that can't be read leave the rest of the including file intact. One invalid byte
// discards the whole file, even its earlier "Host valid", and in the top file its includes too.
// The NUL case passes the length 16 because a plain C string would end before "Host b".
INSTANTIATE_TEST_SUITE_P(
    IncludeLines, DiscoverTree,
    ::testing::Values(
        TreeCase{"quoted_pattern_keeps_its_quotes",
                 {{"config", "Include \"one\"\nInclude 'two'\n"},
                  {"one", "Host one\n"},
                  {"two", "Host two\n"},
                  {"\"one\"", "Host literal\n"}},
                 {"literal"}},
        TreeCase{"hash_ends_the_line_even_in_quotes",
                 {{"config", "Include \"a#b\" one\nInclude two #three\n"},
                  {"\"a", "Host cut\n"},
                  {"two", "Host two\n"},
                  {"three", "Host three\n"}},
                 {"cut", "two"}},
        TreeCase{"include_without_argument", {{"config", "Include\nInclude   # nothing\nHost a\n"}}, {"a"}},
        TreeCase{"relative_include_in_included_file_uses_its_folder",
                 {{"config", "Include sub/inner\n"},
                  {"sub/inner", "Include deeper\n"},
                  {"sub/deeper", "Host right\n"},
                  {"deeper", "Host wrong\n"}},
                 {"right"}},
        TreeCase{"absolute_include_needs_no_folder", {{"config", "Host a\n"}}, {"a"}},
        TreeCase{"tilde_slash_is_home", {{"config", "Include ~/extra/x\n"}, {"extra/x", "Host x\n"}}, {"x"}},
        TreeCase{"tilde_user_is_not_expanded",
                 {{"config", "Include ~other/x\n"}, {"~other/x", "Host literal\n"}},
                 {"literal"}},
        TreeCase{"tilde_alone_is_the_home_folder", {{"config", "Include ~\nHost a\n"}}, {"a"}},
        TreeCase{"include_missing_file", {{"config", "Include nowhere\nHost a\n"}}, {"a"}},
        TreeCase{"include_a_folder", {{"config", "Include sub\nHost a\n"}, {"sub/x", "Host x\n"}}, {"a"}},
        TreeCase{"include_cycle_between_two_files",
                 {{"config", "Include other\nHost top\n"}, {"other", "Include config\nHost other\n"}},
                 {"other", "top"}},
        TreeCase{"include_itself", {{"config", "Include config ./config\nHost a\n"}}, {"a"}},
        TreeCase{"repeated_include_line", {{"config", "Include x\nInclude x x\n"}, {"x", "Host x\n"}}, {"x"}},
        TreeCase{"invalid_utf8_file_gives_nothing",
                 {{"config", "Host good\nInclude bad\n"}, {"bad", "Host valid\nHost caf\xE9\n"}},
                 {"good"}},
        TreeCase{"invalid_utf8_top_file_gives_nothing_and_follows_nothing",
                 {{"config", "Include one\nHost a\xC0\xAF\n"}, {"one", "Host one\n"}},
                 {}},
        TreeCase{"nul_byte_is_valid_text", {{"config", std::string("Host a\n\0\nHost b\n", 16)}}, {"a", "b"}}),
    tree_case_name);

INSTANTIATE_TEST_SUITE_P(
    Globs, DiscoverTree,
    ::testing::Values(
        // Byte order of names: "B.conf" < "a.conf" < "b.conf"; the first record of "same" wins.
        TreeCase{"folder_glob_in_byte_order",
                 {{"config", "Include conf.d/*.conf\n"},
                  {"conf.d/b.conf", "Host same b\nHostName b\n"},
                  {"conf.d/a.conf", "Host same a\nHostName a\n"},
                  {"conf.d/B.conf", "Host same B\nHostName B\n"},
                  {"conf.d/skip.txt", "Host skipped\n"},
                  {"conf.d/.hidden.conf", "Host hidden\n"},
                  {"conf.d/sub.conf/x", "Host inside\n"}},
                 {"B=B", "a=a", "b=b", "hidden", "same=B"}},
        TreeCase{"question_mark_is_one_character",
                 {{"config", "Include c?\n"}, {"c1", "Host one\n"}, {"c22", "Host two\n"}},
                 {"one"}},
        TreeCase{"glob_matches_the_including_file_too",
                 {{"config", "Include *\nHost top\n"}, {"x", "Host x\n"}},
                 {"top", "x"}},
        TreeCase{"glob_in_missing_folder", {{"config", "Include nope/*\nHost a\n"}}, {"a"}},
        TreeCase{"glob_only_in_last_component", {{"config", "Include c*/x\nHost a\n"}, {"conf/x", "Host x\n"}}, {"a"}},
        TreeCase{"glob_with_trailing_slash", {{"config", "Include d/*/\n"}, {"d/x", "Host x\n"}}, {"x"}},
        TreeCase{
            "glob_after_dotdot_matches_nothing", {{"config", "Include d/*/..\nHost a\n"}, {"d/x", "Host x\n"}}, {"a"}},
        TreeCase{"tilde_glob", {{"config", "Include ~/conf.d/*\n"}, {"conf.d/x", "Host x\n"}}, {"x"}}),
    tree_case_name);

TEST(Discover, MissingTopFileGivesNothing) {
  Tree tree;
  EXPECT_TRUE(discover_hosts(tree / "config", tree.root().native()).empty());
  EXPECT_TRUE(discover_hosts(tree.root(), tree.root().native()).empty());  // a folder
}

TEST(Discover, EmptyHomeExpandsNoTilde) {
  Tree tree;
  tree.write("config", "Include ~/x\n");
  // A decoy: it would be listed if the "~/" were merely dropped. With no home text the pattern is
  // an ordinary relative path, into a folder really named "~".
  tree.write("x", "Host wrong\n");
  tree.write("~/x", "Host literal\n");
  EXPECT_EQ(summary(discover_hosts(tree / "config", "")), Lines{"literal"});
}

TEST(Discover, HomeTextIsJoinedAsWritten) {
  // Nothing is stripped from the end of the home text: "/home/" + "/" + "x" still names /home/x.
  Tree tree;
  tree.write("config", "Include ~/extra\n");
  tree.write("extra", "Host x\n");
  EXPECT_EQ(summary(discover_hosts(tree / "config", tree.root().native() + "/")), Lines{"x"});
}

TEST(Discover, LinksAreFollowedOnceAndLoopsGiveNothing) {
  Tree tree;
  tree.write("config", "Include conf.d/* alias loop dangling\nHost top\n");
  tree.write("real", "Host real\n");
  tree.link("conf.d/1-link", "../real");
  tree.link("conf.d/2-loop", "2-loop");
  tree.link("conf.d/3-dangling", "nowhere");
  // This link resolves to the tree's root, a folder, so the glob matches its name but gets no
  // records from it.
  tree.link("conf.d/4-folder", "..");
  tree.link("alias", "real");  // the same file under another name: already taken up
  tree.link("loop", "loop2");
  tree.link("loop2", "loop");
  tree.link("dangling", "missing");
  EXPECT_EQ(summary(discover_hosts(tree / "config", tree.root().native())), (Lines{"real", "top"}));

  // A top path that is a link loop gives nothing rather than an error.
  EXPECT_TRUE(discover_hosts(tree / "loop", tree.root().native()).empty());
}

TEST(Discover, SpecialFilesContributeNothingAndNeverBlock) {
  Tree tree;
  // Asserted because a missing FIFO would also contribute nothing, and the test would then pass
  // without trying one. If discovery ever blocks on these files, the test hangs rather than
  // failing an expectation.
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
  // A FIFO with no writer would block an ordinary open; /dev/zero never ends; /proc/self/mem is a regular
  // file whose first read fails.
  tree.write("config", "Include fifo /dev/zero /dev/null /proc/self/mem /dev/stdin\nHost a\n");
  EXPECT_EQ(summary(discover_hosts(tree / "config", tree.root().native())), Lines{"a"});
}

TEST(Discover, ReadHostsSharesOneVisitedSet) {
  Tree tree;
  tree.write("config", "Host top\nInclude one\n");
  tree.write("one", "Host one\n");
  // The caller owns the set and passes it to each read, so the order of the calls below matters:
  // whatever one call takes up, later calls skip.
  VisitedSet visited;
  EXPECT_EQ(summary(read_hosts(tree / "one", "", visited)), Lines{"one"});
  // "one" was taken up already, so the second read lists the top file's records only, unsorted across files.
  EXPECT_EQ(summary(read_hosts(tree / "config", "", visited)), Lines{"top"});
  // The top file itself is now in the set, so even its own records are not listed again. The set
  // still holds two entries, since skipped files add none.
  EXPECT_TRUE(read_hosts(tree / "config", "", visited).empty());
  EXPECT_EQ(visited.size(), 2u);
}

TEST(Discover, ReadHostsListsOwnRecordsBeforeIncludedOnes) {
  Tree tree;
  // Own records come first as a, b, although the Include line stands above them, then 0, a from
  // the included file. Discovery over the same tree would have to merge these into 0, a, b.
  tree.write("config", "Include inc\nHost b a\n");
  tree.write("inc", "Host a 0\n");
  VisitedSet visited;
  // Each file's records are sorted; the included file's follow, and duplicates are left for discovery.
  EXPECT_EQ(summary(read_hosts(tree / "config", "", visited)), (Lines{"a", "b", "0", "a"}));
}

TEST(Discover, LongIncludeChainNeedsLittleStack) {
  // Each file includes the next. Walked on a thread with a 128 KiB stack, two thousand levels would overflow
  // any walk that recursed per file; they must neither do that nor be cut short.
  Tree tree;
  constexpr int kDepth = 2000;
  for (int i = 0; i < kDepth; ++i) {
    // Names are relative to the folder "c", where all the files lie. The last file includes
    // "2000", which does not exist and so ends the chain.
    tree.write("c/" + std::to_string(i), "Host h" + std::to_string(i) + "\nInclude " + std::to_string(i + 1) + "\n");
  }

  // pthread_create passes a single pointer, so input and result travel together in one struct. It
  // lives on this test's stack and must outlast the thread.
  struct Job {
    fs::path top;
    std::vector<SshHost> hosts;
  } job{tree / "c/0", {}};
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  // std::thread has no way to set a stack size, hence the pthread calls. 128 KiB over 2000 levels
  // is about 65 bytes a level, too little for a call frame per file.
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* j = static_cast<Job*>(data);
                  j->hosts = discover_hosts(j->top, "");
                  return nullptr;
                },
                &job),
            0);
  // The join must come before `job.hosts` is read: it waits for the thread's writes and makes them
  // visible here.
  ASSERT_EQ(::pthread_join(thread, nullptr), 0);
  ::pthread_attr_destroy(&attributes);

  ASSERT_EQ(job.hosts.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(job.hosts.front().alias, "h0");
}

TEST(Discover, TenMegabyteFilesAreReadWhole) {
  Tree tree;
  const std::string padding = "  # " + std::string(400, '-') + "\n";
  std::string big;
  big.reserve(10'100'000);
  // Each block is about 449 bytes, so passing ten million bytes takes some 22,000 hosts,
  // comfortably above the 20,000 checked below. The reserve leaves room for the last block's
  // overshoot.
  for (int i = 0; big.size() < 10'000'000; ++i) {
    big += "Host host" + std::to_string(i) + "\n  HostName 10.0.0.1\n  User u\n" + padding;
  }
  tree.write("config", big + "Host last\nInclude one\n");
  // A single line of ten million characters comes before the Host line, so a limit on line length
  // or file size would lose `after_long_line`.
  tree.write("one", std::string(10'000'000, 'x') + "\nHost after_long_line\n");
  const auto hosts = discover_hosts(tree / "config", "");
  ASSERT_GT(hosts.size(), 20'000u);
  // "last" sorts after "after_long_line" and every "host…" alias, so it is at the back wherever it
  // stood in the file.
  EXPECT_EQ(hosts.back().alias, "last");
  EXPECT_TRUE(std::any_of(hosts.begin(), hosts.end(), [](const SshHost& h) { return h.alias == "after_long_line"; }));
}

// A pattern without wildcards is only turned into a path, without a look at the disk; these
// folders need not exist. Paths compare component by component, so "./x" differs from "x" and the
// last check shows that the result is not normalised.
TEST(ResolveInclude, PlainPatternIsOnePathWhetherOrNotItExists) {
  EXPECT_EQ(resolve_include("x", "/some/folder", "/home/u"), std::vector<fs::path>{"/some/folder/x"});
  EXPECT_EQ(resolve_include("/abs/x", "/some/folder", "/home/u"), std::vector<fs::path>{"/abs/x"});
  EXPECT_EQ(resolve_include("~/x", "/some/folder", "/home/u"), std::vector<fs::path>{"/home/u/x"});
  EXPECT_EQ(resolve_include("~", "/some/folder", "/home/u"), std::vector<fs::path>{"/home/u"});
  EXPECT_EQ(resolve_include("~u/x", "/f", "/home/u"), std::vector<fs::path>{"/f/~u/x"});
  EXPECT_EQ(resolve_include("~/x", "/f", ""), std::vector<fs::path>{"/f/~/x"});
  EXPECT_EQ(resolve_include("x", ".", ""), std::vector<fs::path>{"./x"});
}

TEST(ResolveInclude, GlobListsRegularFilesSortedByName) {
  Tree tree;
  // "sub/x" makes d/sub a folder, which "*" must leave out. The other names check byte order: B,
  // _, a, b, then the two-byte character, whose first byte 0xC3 must compare as unsigned to come
  // last.
  for (const char* name : {"b", "a", "B", "\xC3\xA9", "_", "sub/x"}) tree.write(fs::path("d") / name, "");
  tree.link("d/link", "b");
  const fs::path d = tree / "d";
  EXPECT_EQ(resolve_include("d/*", tree.root(), ""),
            (std::vector<fs::path>{d / "B", d / "_", d / "a", d / "b", d / "link", d / "\xC3\xA9"}));
  // "?" stands for one character, not one byte: the two-byte name matches, while "link" with its
  // four characters does not.
  EXPECT_EQ(resolve_include("d/?", tree.root(), ""),
            (std::vector<fs::path>{d / "B", d / "_", d / "a", d / "b", d / "\xC3\xA9"}));
  EXPECT_TRUE(resolve_include("d/*.none", tree.root(), "").empty());
  EXPECT_TRUE(resolve_include("missing/*", tree.root(), "").empty());
}

TEST(ResolveInclude, NamesThatAreNotUtf8MatchAsReplaced) {
  Tree tree;
  // The byte 0xE9 alone is not valid UTF-8, so for matching it counts as the replacement character
  // U+FFFD, bytes EF BF BD. "?" matches that one character, and a pattern spelling it out matches
  // too, with "*" taking up nothing.
  tree.write("d/caf\xE9", "");
  EXPECT_EQ(resolve_include("d/caf?", tree.root(), "").size(), 1u);
  EXPECT_EQ(resolve_include("d/caf\xEF\xBF\xBD*", tree.root(), "").size(), 1u);
}

}  // namespace
}  // namespace tarnwick::ssh_config
