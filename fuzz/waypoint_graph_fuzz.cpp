// libFuzzer target: navigation-system graphs over arbitrary bytes, loaded
// as their manager loads them. Nothing may crash, hang, read past a buffer
// or leak; a graph that loads is written again (the same bytes must load
// and write the same bytes once more), and a path tracker runs over it
// with positions and goals taken from the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "fuzz/fuzz_bytes.h"
#include "nav/navigation_system_graph.h"
#include "nav/path_tracker.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

namespace {

bool WaypointFuzzWrite(const NavigationSystemGraph& graph, Array<u8>& bytes) {
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  return graph.Write(out);
}

// A position from 12 bytes of the input (cycled), kept to the level's
// range so that the tracker meets real distances as well as odd ones.
vec3 WaypointFuzzPoint(const uint8_t* data, size_t size, size_t at) {
  f32 words[3];
  for (int i = 0; i < 3; ++i) {
    s8 bytes[2];
    for (int b = 0; b < 2; ++b) bytes[b] = s8(data[(at + size_t(2 * i + b)) % size]);
    words[i] = f32(bytes[0]) + f32(bytes[1]) / 128.0f;
  }
  return vec3(words[0], words[1], words[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  NavigationSystemGraph* graph = NavSystemGraphRsManager::Load(data, u32(size));
  if (graph == nullptr) return 0;
  Array<u8> first, second;
  if (!WaypointFuzzWrite(*graph, first)) std::abort();
  NavigationSystemGraph* again = NavSystemGraphRsManager::Load(first.Data(), first.Count());
  if (again == nullptr || !WaypointFuzzWrite(*again, second) || !SameFuzzBytes(first, second)) std::abort();
  NavSystemGraphRsManager::Destroy(again);
  {
    PathTracker tracker(graph);
    for (size_t step = 0; step < 16; ++step) {
      const size_t at = step * 13;
      if (data[at % size] % 5 == 0) tracker.SetGoal(WaypointFuzzPoint(data, size, at + 1));
      if (data[at % size] % 11 == 0) tracker.ClearGoal();
      tracker.Update(WaypointFuzzPoint(data, size, at + 7));
      const s32 index = tracker.GetRouteIndex();
      if (index >= s32(tracker.GetRoute().Count())) std::abort();
    }
  }
  NavSystemGraphRsManager::Destroy(graph);
  return 0;
}
