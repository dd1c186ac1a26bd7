// The host list the pages receive: defaults from the environment, and the JSON shape they read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "engine/beam/hosts.hpp"
#include "support/loopback_sshd.hpp"

namespace tarnwick::beam {

// Declared outside the unnamed namespace because GoogleTest finds it through the namespace of
// HostDto; argument-dependent lookup would not see it inside. It is static so that it stays local
// to this test.
static void PrintTo(const HostDto& h, std::ostream* os) { *os << nlohmann::ordered_json(h).dump(); }

namespace {

namespace fs = std::filesystem;

using tarnwick::testing::ScopedEnv;

// Gives each test a new, empty folder to serve as home. The tests set HOME to it themselves, since
// one of them needs a different value.
class ListHosts : public ::testing::Test {
 protected:
  ListHosts() {
    // mkdtemp() replaces the six X characters in place, so the pattern must be a writable string
    // and holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "tarnwick-hosts-XXXXXX").native();
    // Going on with an empty home_ would make write() create its files relative to the working
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
  }
  ~ListHosts() override {
    // The overload that takes an error code is used because an exception leaving a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // The path must be relative: joining an absolute one to home_ would drop home_ and write outside
  // the test's folder.
  void write(const fs::path& relative, std::string_view content) {
    fs::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative, std::ios::binary) << content;
  }

  fs::path home_;
};

// One Host line with two names gives two entries with the same data. A host without User gets the
// value of USER, and one without HostName uses its own name as address, as "bare" shows for both.
TEST_F(ListHosts, FillsUserAndAddressFromRecordOrDefaults) {
  ScopedEnv home("HOME", home_.native());
  ScopedEnv user("USER", "alice");
  // The relative Include is looked up under .ssh, where the next line puts the file. It stands
  // below "Host Zed", and its host must be listed all the same.
  write(".ssh/config",
        "Host web db\n  HostName 10.0.0.5\n  User deploy\nHost bare\nHost Zed\n  User z\nInclude conf.d/*\n");
  write(".ssh/conf.d/extra", "Host extra\n  HostName extra.example\n");

  // Sorted by name in byte order, in which capitals come before small letters, so "Zed" leads
  // although it is the last Host line in the main file.
  EXPECT_EQ(list_hosts_blocking(), (std::vector<HostDto>{
                                       {"Zed", "Zed", "z", "Zed", true},
                                       {"bare", "bare", "alice", "bare", true},
                                       {"db", "db", "deploy", "10.0.0.5", true},
                                       {"extra", "extra", "alice", "extra.example", true},
                                       {"web", "web", "deploy", "10.0.0.5", true},
                                   }));
}

// An absent value means that USER is unset, which must be told apart from USER set to an empty
// string.
struct LoginCase {
  const char* name;
  std::optional<std::string> user_variable;
  std::string shown;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class DefaultLogin : public ListHosts, public ::testing::WithParamInterface<LoginCase> {};

// The single host has no User line, so the login shown can come only from the environment.
TEST_P(DefaultLogin, ComesFromUser) {
  ScopedEnv home("HOME", home_.native());
  ScopedEnv user("USER", GetParam().user_variable);
  write(".ssh/config", "Host a\n");
  const auto hosts = list_hosts_blocking();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].user, GetParam().shown);
}

// The word "user" stands in when the variable is unset or not valid UTF-8, as with the lone byte
// FF. An empty value is kept as it is, and valid text beyond ASCII passes through unchanged.
INSTANTIATE_TEST_SUITE_P(Environment, DefaultLogin,
                         ::testing::Values(LoginCase{"set", "bob", "bob"}, LoginCase{"unset", std::nullopt, "user"},
                                           LoginCase{"empty", "", ""},
                                           LoginCase{"not_utf8", std::string("b\xFFo"), "user"},
                                           LoginCase{"unicode", "J\xC3\xBCrgen", "J\xC3\xBCrgen"}),
                         [](const ::testing::TestParamInfo<LoginCase>& param) {
                           return std::string(param.param.name);
                         });

// There is no .ssh folder at all here. The page must receive an empty array and not null.
TEST_F(ListHosts, NoConfigurationGivesAnEmptyList) {
  ScopedEnv home("HOME", home_.native());
  EXPECT_TRUE(list_hosts_blocking().empty());
  EXPECT_EQ(nlohmann::ordered_json(list_hosts_blocking()).dump(), "[]");
}

// The included file lies outside .ssh, so it is found only if "~" is replaced by the value of
// HOME.
TEST_F(ListHosts, TildeIncludesUseTheHomeFolder) {
  ScopedEnv home("HOME", home_.native());
  write(".ssh/config", "Include ~/more/hosts\n");
  write("more/hosts", "Host more\n");
  ASSERT_EQ(list_hosts_blocking().size(), 1u);
}

TEST_F(ListHosts, HomeFolderThatIsNotUtf8StillFindsItsConfiguration) {
  // The configuration is read through the raw path; only "~" in Include lines goes through the text form.
  const fs::path odd = home_ / "caf\xE9";
  // A lone E9 byte is not valid UTF-8, though Linux accepts it in a file name.
  ScopedEnv home("HOME", odd.native());
  fs::create_directories(odd / ".ssh");
  std::ofstream(odd / ".ssh/config") << "Host a\nInclude ~/b\n";
  std::ofstream(odd / "b") << "Host b\n";
  const auto hosts = list_hosts_blocking();
  // The Include that cannot be followed adds nothing and does not spoil the rest: "a" is listed
  // and "b" is missing.
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].id, "a");
}

// The keys follow the order of the record's fields instead of the alphabet, both for a single host
// and within a list.
TEST(HostJson, KeysInRecordOrder) {
  const HostDto host{"box", "box", "me", "10.1.2.3", true};
  EXPECT_EQ(nlohmann::ordered_json(host).dump(),
            R"({"id":"box","name":"box","user":"me","address":"10.1.2.3","online":true})");
  EXPECT_EQ(nlohmann::ordered_json(std::vector<HostDto>{host, host}).dump(),
            R"([{"id":"box","name":"box","user":"me","address":"10.1.2.3","online":true},)"
            R"({"id":"box","name":"box","user":"me","address":"10.1.2.3","online":true}])");
}

TEST(HostJson, TextIsEscapedAsJson) {
  const HostDto host{"a\"b", "a\"b", "\xC3\xBC", "x\\y", true};
  EXPECT_EQ(nlohmann::ordered_json(host).dump(),
            "{\"id\":\"a\\\"b\",\"name\":\"a\\\"b\",\"user\":\"\xC3\xBC\",\"address\":\"x\\\\y\",\"online\":true}");
}

}  // namespace
}  // namespace tarnwick::beam
