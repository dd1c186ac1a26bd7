// Host discovery over a large configuration: 10,000 Host blocks spread over 50 files that the top file
// includes through one wildcard. The list is read afresh on every list_hosts, so this is what the pages wait for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/ssh_config/ssh_config.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwick::ssh_config::discover_hosts;

// The product, 10,000, is also the count BM_DiscoverHosts checks for, so the tree and the check
// change together. The file index becomes one octet of each HostName, so kFiles must stay at 256
// or below.
constexpr int kFiles = 50;
constexpr int kBlocksPerFile = 200;

// Owns a throwaway home folder for as long as the object lives; the destructor deletes it.
class ConfigTree {
 public:
  ConfigTree() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-hosts-XXXXXX").native();
    // mkdtemp overwrites the XXXXXX in place, so root_ takes the name only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / ".ssh/conf.d");
    // The "~" has to resolve to root_, which the benchmark passes as the second argument, or no
    // box is found. "Host *" must not be counted as a host.
    std::ofstream(root_ / ".ssh/config") << "Include ~/.ssh/conf.d/*.conf\n\nHost *\n  ServerAliveInterval 30\n";
    for (int f = 0; f < kFiles; ++f) {
      std::ofstream out(root_ / ".ssh/conf.d" / ("group-" + std::to_string(f) + ".conf"));
      for (int b = 0; b < kBlocksPerFile; ++b) {
        const std::string id = std::to_string(f) + "-" + std::to_string(b);
        // Block 199 of file 3 becomes box-3-199 at 10.3.0.199.
        out << "# machine " << id << "\nHost box-" << id << "\n  HostName 10." << f << "." << b / 256 << "." << b % 256
            << "\n  User deploy\n  Port 22\n  IdentityFile ~/.ssh/id_ed25519\n\n";
      }
    }
  }
  ~ConfigTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would delete the same folder a second time.
  ConfigTree(const ConfigTree&) = delete;
  ConfigTree& operator=(const ConfigTree&) = delete;

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_DiscoverHosts(benchmark::State& state) {
  // Built before the loop, so writing the files is not timed.
  const ConfigTree tree;
  const fs::path config = tree.root() / ".ssh/config";
  std::size_t found = 0;
  for (auto _ : state) {
    auto hosts = discover_hosts(config, tree.root().native());
    found = hosts.size();
    benchmark::DoNotOptimize(hosts);
  }
  if (found != static_cast<std::size_t>(kFiles * kBlocksPerFile)) state.SkipWithError("wrong number of hosts");
  state.counters["hosts"] = static_cast<double>(found);
}
BENCHMARK(BM_DiscoverHosts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
