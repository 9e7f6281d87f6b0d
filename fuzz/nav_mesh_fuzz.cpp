// libFuzzer target: nav-mesh blocks over arbitrary bytes. The first byte
// picks the byte order (odd: big-endian); the rest is the block. Nothing
// may crash, hang, read past a buffer or leak; a block that loads must
// write, what it writes must load and write the same bytes again, and the
// graph then answers point, clearance and trace queries at points spread
// over and around its bounds.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "fuzz/fuzz_bytes.h"
#include "nav/nav_mesh_graph.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

namespace {

void NavMeshFuzzQuiet(void*, int, int, const char*) {}

bool NavMeshFuzzWrite(const NavMeshGraph& graph, bool bigEndian, Array<u8>& bytes) {
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  return graph.Write(out);
}

// A point in the bounds widened by a quarter on every side, from the
// generator's next two draws (heights from a third).
vec3 NavMeshFuzzPoint(const NavMeshGraph& graph, const vec3& low, const vec3& high, u32& seed) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return f32(seed >> 8) / f32(1u << 24) * 1.5f - 0.25f;
  };
  const vec3 size = high - low;
  const f32 x = next(), y = next(), z = next();
  return graph.GetOrigin() + low + vec3(size.x * x, size.y * y, size.z * z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&NavMeshFuzzQuiet, nullptr);
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 20)) return 0;
  const bool bigEndian = (data[0] & 1) != 0;
  NavMeshGraph graph;
  {
    MemReader reader(data + 1, s32(size - 1));
    EndianStream in(reader, bigEndian);
    if (!graph.Read(in)) return 0;
  }
  Array<u8> first(kMEMTAG_NavMesh);
  if (!NavMeshFuzzWrite(graph, bigEndian, first)) std::abort();
  NavMeshGraph again;
  {
    MemReader reader(first.Data(), s32(first.Count()));
    EndianStream in(reader, bigEndian);
    if (!again.Read(in)) std::abort();
  }
  Array<u8> second(kMEMTAG_NavMesh);
  if (!NavMeshFuzzWrite(again, bigEndian, second) || !SameFuzzBytes(first, second)) std::abort();

  // Queries at points over the mesh and beside it, and traces between them.
  vec3 low(-8, -8, -8), high(8, 8, 8);
  const u32 count = graph.GetNodeCount();
  if (count > 0) {
    const vec3* vertices = graph.GetVertices();
    low = high = vertices[0];
    for (u32 i = 1; i < graph.GetVertexCount(); ++i) {
      low = vec3(std::fmin(low.x, vertices[i].x), std::fmin(low.y, vertices[i].y), std::fmin(low.z, vertices[i].z));
      high = vec3(std::fmax(high.x, vertices[i].x), std::fmax(high.y, vertices[i].y), std::fmax(high.z, vertices[i].z));
    }
  }
  u32 seed = u32(size) * 2654435761u;
  vec3 previous = NavMeshFuzzPoint(graph, low, high, seed);
  for (u32 i = 0; i < 48; ++i) {
    const vec3 p = NavMeshFuzzPoint(graph, low, high, seed);
    u32 node = kNavNoNode;
    const bool found = graph.FindNode(p, &node);
    if (found && !graph.NodeContains(node, p)) std::abort();
    graph.FindNodeAtXZ(p.x, p.z, &node);
    graph.GetNodeAtXZ(p.x, p.z);
    graph.IsPointValid(p.x, p.y, p.z, 0.5f);
    if (count > 0) {
      const u32 t = found ? node : i % count;
      s32 distance = 0;
      vec2 toward;
      graph.GetWallDistance(p.x, p.y, p.z, t, &distance, &toward);
      if (graph.GetClearanceAt(t, p) < 0 || distance < 0) std::abort();
      graph.HasClearance(p.x, p.y, p.z, f32(i % 4), t);
      vec3 out;
      graph.ProjectToNode(&out, t, p);
      graph.GetNodePosition(&out, t);
      s32 cost = 0;
      graph.GetSegmentCost(t, (t + 1) % count, vec2(previous.x, previous.z), vec2(p.x, p.z), 0.5f, &cost);
    }
    s32 cost = 0;
    vec3 stop;
    graph.TraceDirectPath(previous, p, nullptr, &cost, &stop);
    previous = p;
  }
  return 0;
}
