// Making the snapshots of the visible dynamic meshes of one frame
// (SceneFrame::AddDynamicMesh) with every snapshot bump-allocated from the
// frame's memory, against the same frame taking each snapshot from the
// general allocator (MemAlloc, freed after the frame). The frame-memory
// path must allocate nothing on the heap (the memory tags' live-block
// counters are compared around it: counter heap_blocks) and the aim is a
// ratio of at most 1/3.
//
// One frame's region holds fewer than 10,000 dynamic snapshots, so the
// benchmark makes as many as fit (counter instances): past that count the
// frame-memory path would time refused allocations, not allocations.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/render/scene/loaded_mesh_set.h"
#include "core/memory/memory.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/scene/frame/frame_memory.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/mesh_set.h"
#include "render/scene/scene_frame.h"
#include "render/scene/texture_set.h"

namespace {

constexpr u32 kInstances = FrameMemory::kRegionSize / ((sizeof(DynamicMeshSnapshot) + 15) & ~size_t(15));

std::vector<void*>* g_heapBlocks = nullptr;

void* HeapSnapshot(size_t size) {
  void* block = MemAlloc(size, 16, kMEMTAG_SceneGraph);
  if (block != nullptr) g_heapBlocks->push_back(block);
  return block;
}

s32 LiveBlocks() {
  s32 total = 0;
  for (const MemTagStats& tag : g_memTagStats) total += tag.count.load(std::memory_order_relaxed);
  return total;
}

// One loaded set with one level, and the instances placed in a row in
// front of the camera.
struct Scene {
  LoadedMeshSet resources;
  std::vector<std::unique_ptr<MeshInstance>> instances;
  Array<TextureSet* const*> demand;
  SceneView view;

  Scene() {
    view.sizeFactor = 1.183595f;
    for (u32 i = 0; i < kInstances; ++i) {
      auto instance = std::make_unique<MeshInstance>();
      instance->SetMeshSet(resources.set);
      instance->SetLOD(0);
      instance->ApplyLOD(0);
      instance->worldSphere.centre = {f32(i % 100) - 50.0f, 0.0f, -20.0f - f32(i / 100)};
      instance->worldSphere.radius = 1.0f;
      instance->worldMatrix.m[3][0] = instance->worldSphere.centre.x;
      instance->worldMatrix.m[3][2] = instance->worldSphere.centre.z;
      instances.push_back(std::move(instance));
    }
  }
  // The instances give their levels back before the table goes.
  ~Scene() { instances.clear(); }

  // The number of snapshots made (a full frame region drops the rest).
  u32 Build(SceneFrame& frame) {
    RenderMeshSource source;
    u32 made = 0;
    for (std::unique_ptr<MeshInstance>& instance : instances) {
      source.instance = instance.get();
      demand.SetCount(0);
      if (frame.AddDynamicMesh(source, false, true, false, 0, view, demand) != nullptr) ++made;
    }
    return made;
  }
};

void BM_AddDynamicMeshFrame(benchmark::State& state) {
  Scene scene;
  SceneFrame frame;
  SceneFrame heapFrame;
  std::vector<void*> blocks;
  blocks.reserve(kInstances);
  g_heapBlocks = &blocks;
  heapFrame.snapshotAllocator = &HeapSnapshot;
  // One frame each first, so that the lists have grown to their size.
  scene.Build(frame);
  frame.Reset();
  s32 heapBlocks = 0;
  u32 made = 0, heapMade = 0;
  RunPairedBenchmark(
      state, double(kInstances),
      [&] {
        const s32 before = LiveBlocks();
        made = scene.Build(frame);
        heapBlocks += LiveBlocks() - before;
        frame.Reset();
      },
      [&] {
        heapMade = scene.Build(heapFrame);
        heapFrame.Reset();
        for (void* block : blocks) MemFree(block);
        blocks.clear();
      });
  state.counters["instances"] = double(kInstances);
  state.counters["heap_blocks"] = double(heapBlocks);
  state.counters["made"] = double(made);
  state.counters["heap_made"] = double(heapMade);
  g_heapBlocks = nullptr;
}
BENCHMARK(BM_AddDynamicMeshFrame)->UseManualTime()->Iterations(20);

}  // namespace
