// What one page request costs: every answer decompresses its file again (nothing is cached), so the largest
// chunk of the built-in table bounds the page server's work per request.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "context/context.hpp"
#include "context/page_server.hpp"
#include "context/page_table.hpp"

namespace {

using namespace tarnwick;

const pages::Entry* largest_entry() {
  const pages::PageTable& table = pages::builtin();
  auto it =
      std::max_element(table.entries.begin(), table.entries.end(),
                       [](const pages::Entry& a, const pages::Entry& b) { return a.stream.size() < b.stream.size(); });
  return it == table.entries.end() ? nullptr : &*it;
}

void BM_AnswerLargestFile(benchmark::State& state) {
  const pages::Entry* entry = largest_entry();
  if (!entry) {
    state.SkipWithError("this build has no page build");
    return;
  }
  std::string policy(context::build().release_policy);
  std::size_t plain = 0;
  for (auto _ : state) {
    auto served = pages::answer(pages::builtin(), entry->path, policy);
    plain = served->body.size();
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
  state.SetLabel(std::string(entry->path));
}
BENCHMARK(BM_AnswerLargestFile)->Unit(benchmark::kMicrosecond);

void BM_AnswerHtmlPage(benchmark::State& state) {
  std::string policy(context::build().release_policy);
  for (auto _ : state) {
    auto served = pages::answer(pages::builtin(), "/index.html", policy);
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_AnswerHtmlPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
