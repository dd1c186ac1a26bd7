// Whether the user's resolved configuration (`ssh -G`) already shares connections for a host: then the
// beam leaves it alone and opens no master of its own.
#include <gtest/gtest.h>

#include <string_view>

#include "engine/services/ssh_master.hpp"

namespace tarnwick::services::ssh {
namespace {

struct ResolvedCase {
  std::string_view name;
  std::string_view output;
  bool own;
};

class OwnMultiplexing : public ::testing::TestWithParam<ResolvedCase> {};

TEST_P(OwnMultiplexing, IsReadFromTheResolvedConfiguration) {
  EXPECT_EQ(multiplexes_itself(GetParam().output), GetParam().own) << GetParam().output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnMultiplexing,
    ::testing::Values(
        // ssh -G leaves out a ControlPath of "none" and writes ControlMaster no as "false".
        ResolvedCase{"NothingSet", "user me\nhostname h\ncontrolmaster false\ncontrolpersist no\n", false},
        ResolvedCase{"CarriageReturns", "controlmaster false\r\ncontrolpersist no\r\n", false},
        ResolvedCase{"Auto", "controlmaster auto\ncontrolpath /home/me/.ssh/cm-abc\ncontrolpersist 600\n", true},
        ResolvedCase{"MasterAlways", "controlmaster true\n", true},
        ResolvedCase{"Ask", "controlmaster autoask\n", true},
        // A path alone means a master the user starts by hand: clients ride on it.
        ResolvedCase{"PathWithoutMaster", "controlmaster false\ncontrolpath /tmp/ssh-%C\n", true},
        ResolvedCase{"PathNone", "controlmaster false\ncontrolpath none\n", false},
        // Other keys that merely contain the word are no sign.
        ResolvedCase{"SimilarKeys", "controlpersist 30\nproxyusefdpass no\nforwardx11 no\n", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::services::ssh
