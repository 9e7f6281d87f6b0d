// Interface movies' variables in a steady frame: 12 active movies, each
// receiving 40 member sets and 20 sets queued for its advance, then the
// queue flushed and the movie advanced one 1/30 s step, against as many
// writes into a std::unordered_map<std::string, double> per movie. The aim
// is within 5x, with no allocation once the variables exist.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/allocation_count.h"
#include "core/text/name.h"
#include "platform/uikit/uikit.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_movie.h"

namespace {

// One frame makes 12 x (40 + 20) = 720 writes on each side of the comparison.
constexpr int kMovies = 12;
constexpr int kMemberSets = 40;
constexpr int kQueuedSets = 20;
constexpr f32 kStep = 1.0f / 30.0f;

// The movies share one loader and one set of interned names, so a frame sends the same 60 names to
// each of the 12 movies.
struct MovieSet {
  std::shared_ptr<uikit::Loader> loader;
  std::vector<std::unique_ptr<FlashMovie>> movies;
  std::vector<Name> members;
  std::vector<Name> queued;

  MovieSet() {
    loader = std::make_shared<uikit::Loader>(std::make_shared<FlashFileOpener>());
    loader->SetRenderer(uikit::MakeCpuRenderer());
    loader->SetLog(std::make_shared<FlashLogger>());
    const std::string source = "Stage{width=64,height=64,frameRate=30}\n";
    // The text passed to Intern is a temporary string that dies with the statement, hence
    // kNAME_Copy.
    for (int i = 0; i < kMemberSets; ++i) members.push_back(Name::Intern(("member" + std::to_string(i)).c_str(), kNAME_Copy));
    for (int i = 0; i < kQueuedSets; ++i) queued.push_back(Name::Intern(("queued" + std::to_string(i)).c_str(), kNAME_Copy));
    for (int m = 0; m < kMovies; ++m) {
      auto movie = std::make_unique<FlashMovie>();
      movie->kit.definition =
          loader->CreateMovieFromBytes("Bench.gfx", std::vector<uint8_t>(source.begin(), source.end()));
      // A source that fails to load leaves the view unset, and Frame then passes over that movie.
      if (movie->kit.definition != nullptr) movie->kit.view = movie->kit.definition->CreateInstance();
      movie->active = movie->activeRequested = true;
      movies.push_back(std::move(movie));
    }
  }

  void Frame(double value) {
    for (const std::unique_ptr<FlashMovie>& movie : movies) {
      if (movie->GetView() == nullptr) continue;
      for (const Name& name : members) movie->SetMemberValue(name, uikit::Value::Number(value), -1);
      for (const Name& name : queued) movie->QueueVariable(name, value);
      // Taken anew for each movie and held to the end of the loop body, so it covers the flush and
      // the advance but not the sets above.
      FlashLockHold hold;
      // Flushed before the advance, so the step runs with this frame's queued values already
      // applied.
      movie->FlushOwnQueue();
      movie->GetView()->Advance(kStep);
    }
  }
};

void BM_MovieVariablesFrame(benchmark::State& state) {
  MovieSet set;
  std::vector<std::unordered_map<std::string, double>> plain(kMovies);
  std::vector<std::string> names;
  for (const Name& name : set.members) names.push_back(name.Text());
  for (const Name& name : set.queued) names.push_back(name.Text());
  // The first frame makes every variable, handle and record entry.
  set.Frame(0.0);
  // Creates the 60 keys of each map up front, so the timed loop assigns to existing entries and
  // inserts none.
  for (auto& map : plain)
    for (const std::string& name : names) map[name] = 0.0;
  double ours = 0.0, theirs = 0.0, value = 1.0;
  s64 iterations = 0, blocks = 0;
  for (auto _ : state) {
    StartCountingAllocations();
    const auto t0 = std::chrono::steady_clock::now();
    set.Frame(value);
    const auto t1 = std::chrono::steady_clock::now();
    // Stopped before the plain writes, so the count covers set.Frame alone.
    const s64 counted = StopCountingAllocations();
    // A count of -1 sticks: once one frame could not be counted, the total stays -1 and the label
    // says so.
    blocks = counted < 0 || blocks < 0 ? -1 : blocks + counted;
    for (auto& map : plain)
      for (const std::string& name : names) map[name] = value;
    benchmark::DoNotOptimize(plain.data());
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    // The warm-up wrote 0.0 and the timed frames write 1.0, 2.0 and so on, so no frame repeats the
    // value before it.
    value += 1.0;
    ++iterations;
  }
  state.counters["ours_ns"] = iterations > 0 ? ours / double(iterations) : 0.0;
  state.counters["plain_ns"] = iterations > 0 ? theirs / double(iterations) : 0.0;
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
  // The total over all timed frames, not a figure per frame; a single block in any of them turns
  // the label to "ALLOCATED".
  state.counters["heap_blocks"] = double(blocks);
  state.SetLabel(AllocationVerdict(blocks));
}
BENCHMARK(BM_MovieVariablesFrame);

}  // namespace
