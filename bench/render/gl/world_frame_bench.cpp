// The cost of a world frame on the OpenGL device (EGL surfaceless; on a
// machine without a graphics card, Mesa's software rasteriser).
//
// The frame: a village-sized scene of a ground slab and 36 houses and
// posts, lit by a low sun that casts shadows through the three cascades,
// under the sky, with bloom and the edge filter on, drawn by the scene
// graph's world frame (the shadow atlas, the depth pass, the shadow mask,
// the sky, the colour passes and the post chain) and presented.
//
// The baseline: the same frame's draws, each box once, in one forward
// pass under one lit technique ("RenderMesh") straight into the back
// buffer, with no shadows, sky or post chain, then presented. Both run
// alternately in the same process (RunPairedBenchmark); the ratio counter
// is frame / baseline. Both wait for the device (glFinish) before the
// clock stops.
//
// After the runs, a table per size gives each pass's share of the frame:
// GL timer queries (GL_TIME_ELAPSED) where the driver has them, else CPU
// time around each pass with the device drained at each boundary
// (--cpu-pass-times forces the latter). Mesa's software rasterisers get
// the CPU times too: their queries count a pass's time into the passes
// after it (empty passes show milliseconds). --write-pictures writes the first
// world frame and baseline of each size as PPM pictures into the current
// folder.
//
// The device start's effects: the sample effects loaded on a fresh device
// without the shader cache and with a cache an earlier device wrote
// (counters: shaders compiled when made, shaders deferred to their first
// draw).
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/core/paired_bench.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/gl/gl_api.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/device/shaders/shader_names.h"
#include "render/scene/frame/frame_constants.h"
#include "render/scene/frame/frame_pass_clock.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "tools/kwfx/kwfx.h"
#include "tools/kwmesh/kwmesh.h"

namespace {

using Clock = std::chrono::steady_clock;

u32 g_width = 640, g_height = 360;
bool g_cpuPassTimes = false;
bool g_writePictures = false;

gfx::Api* MakeOffscreenApi(void*) { return gfx::CreateGlApi(nullptr, g_width, g_height); }

struct QuietHost : GraphicsHost {
  void Sleep(u32) override {}
  void FatalStop(const char* text, int) override { std::fprintf(stderr, "fatal: %s\n", text != nullptr ? text : ""); }
};

// The pass times of one size: per pass, nanoseconds summed over the frames
// timed, in the order the passes first ran.
struct PassTable {
  std::vector<std::string> order;
  std::map<std::string, double> ns;
  u64 frames = 0;
  double frameNs = 0, baselineNs = 0;
  u64 pairs = 0;
  bool timerQueries = false;
};
std::map<std::pair<u32, u32>, PassTable> g_tables;

// Times each pass with GL_TIME_ELAPSED queries (one per pass, read back at
// the frame's end) or, without them, with the CPU clock around each pass
// and the device drained at each boundary.
class BenchPassClock : public FramePassClock {
public:
  explicit BenchPassClock(PassTable& table) : m_table(table) {
    m_queries = !g_cpuPassTimes && HasTimerQuery() && !SoftwareRasteriser();
    table.timerQueries = m_queries;
    if (m_queries) {
      m_names.resize(64);
      glGenQueries(GLsizei(m_names.size()), m_names.data());
    }
  }
  ~BenchPassClock() override {
    if (!m_names.empty()) glDeleteQueries(GLsizei(m_names.size()), m_names.data());
  }
  void BeginPass(const char* name) override {
    Close();
    if (m_queries) {
      if (m_open.size() >= m_names.size()) return;
      glBeginQuery(GL_TIME_ELAPSED, m_names[m_open.size()]);
    } else {
      glFinish();
      m_started = Clock::now();
    }
    m_open.push_back(name);
    m_running = true;
  }
  void EndPasses() override {
    Close();
    if (m_queries)
      for (size_t i = 0; i < m_open.size(); ++i) {
        GLuint64 elapsed = 0;
        glGetQueryObjectui64v(m_names[i], GL_QUERY_RESULT, &elapsed);
        m_times.push_back(double(elapsed));
      }
    for (size_t i = 0; i < m_open.size() && i < m_times.size(); ++i) Add(m_open[i], m_times[i]);
    m_open.clear();
    m_times.clear();
    ++m_table.frames;
  }

private:
  static bool SoftwareRasteriser() {
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr) return false;
    for (const char* name : {"llvmpipe", "softpipe", "SWR"})
      if (std::strstr(renderer, name) != nullptr) return true;
    return false;
  }
  static bool HasTimerQuery() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
      if (name != nullptr && std::strcmp(name, "GL_ARB_timer_query") == 0) return true;
    }
    return false;
  }
  void Close() {
    if (!m_running) return;
    m_running = false;
    if (m_queries) {
      glEndQuery(GL_TIME_ELAPSED);
    } else {
      glFinish();
      m_times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - m_started).count());
    }
  }
  void Add(const std::string& name, double ns) {
    if (m_table.ns.find(name) == m_table.ns.end()) m_table.order.push_back(name);
    m_table.ns[name] += ns;
  }

  PassTable& m_table;
  bool m_queries = false;
  bool m_running = false;
  std::vector<GLuint> m_names;
  std::vector<const char*> m_open;
  std::vector<double> m_times;
  Clock::time_point m_started;
};

const std::vector<std::vector<u8>>& SampleEffects() {
  static const std::vector<std::vector<u8>> files = [] {
    std::vector<std::vector<u8>> out;
    for (const char* name : {"Image", "Mesh", "Sky"}) {
      std::ifstream in(std::string(KW_SHADER_SOURCES) + "/" + name + ".fx", std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      std::string error;
      out.emplace_back();
      if (!CompileEffect(text.str(), KW_SHADER_SOURCES, out.back(), error))
        std::fprintf(stderr, "%s.fx: %s\n", name, error.c_str());
    }
    return out;
  }();
  return files;
}

struct Placed {
  vec3 centre, size;
};

// The ground, then six rows of six houses and posts of varied sizes.
std::vector<Placed> VillageLayout() {
  std::vector<Placed> placed;
  placed.push_back({{0.0f, -0.25f, -30.0f}, {90.0f, 0.5f, 90.0f}});
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 6; ++column) {
      const bool post = (row + column) % 3 == 0;
      const f32 w = post ? 0.6f : 3.0f + f32((row * 7 + column * 3) % 4);
      const f32 h = post ? 3.0f : 2.5f + f32((row * 5 + column) % 3);
      const f32 x = -25.0f + 10.0f * f32(column) + f32(row % 2) * 2.0f;
      const f32 z = -8.0f - 10.0f * f32(row);
      placed.push_back({{x, h * 0.5f, z}, {w, h, post ? w : w * 0.8f}});
    }
  return placed;
}

mat4 PlacedMatrix(const Placed& p) {
  mat4 world = mat4::Identity();
  world.m[0][0] = p.size.x;
  world.m[1][1] = p.size.y;
  world.m[2][2] = p.size.z;
  world.m[3][0] = p.centre.x;
  world.m[3][1] = p.centre.y;
  world.m[3][2] = p.centre.z;
  return world;
}

// One size's device, effects, scene graph and village; the graphics
// manager and scene graph are the process's, so one exists at a time.
class WorldBench {
public:
  WorldBench(u32 width, u32 height) : m_table(g_tables[{width, height}]) {
    g_width = width;
    g_height = height;
    SetGraphicsHost(&m_host);
    gfx::SetApiFactory(&MakeOffscreenApi);
    RegisterTextureType();
    RegisterMaterialType();
    RegisterMeshTypes();
    m_instances = std::make_unique<Rs_InstanceMgr>();
    s32 w = s32(width), h = s32(height);
    m_graphics = GraphicsManager::Create(&w, &h, 0, &m_window);
    if (m_graphics == nullptr) return;
    for (const std::vector<u8>& file : SampleEffects())
      m_graphics->GetEffectLibrary()->LoadFile(file.data(), file.size());
    m_graphics->GetEffectLibrary()->EnterTechniques();
    if (CreateSceneGraph(0) == nullptr) return;
    m_scene = SceneGraph::Get();
    // The sample data's default textures, made here: plain white and black.
    Texture* white = Plain(0xFFFFFFFFu);
    Texture* black = Plain(0xFF000000u);
    Texture* defaults[kDEFTEX_Count] = {white, black, white, white, white};
    if (m_scene->GetRenderContext() != nullptr) m_scene->GetRenderContext()->SetDefaultTextures(defaults);
    std::vector<u8> record;
    kwmesh::BuildModelRecord(0, &record);
    MemReader reader(record.data(), s32(record.size()));
    EndianStream in(reader, false);
    RsCacheHelper helper(-16);
    m_box = MeshRsMgr::Load(-16, in, helper);
    if (m_box == nullptr) return;
    m_boxRef = RsRef<Mesh>::FromRow(m_instances->AddExternalInstance(MeshTypeDescriptor(), m_box));
    m_material.SetDiffuseColor(vec3(0.8f, 0.7f, 0.55f));
    m_layout = VillageLayout();
    m_ready = m_scene->GetRenderContext() != nullptr && SceneTargets::Get() != nullptr;
  }
  ~WorldBench() {
    SetFramePassClock(nullptr);
    if (m_scene != nullptr) DestroySceneGraph();
    DestroySceneTargets();
    if (m_box != nullptr) MeshRsMgr::Destroy(m_box);
    m_instances.reset();
    if (m_graphics != nullptr) DestroyGraphicsManager();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
  }
  bool Ready() const { return m_ready; }
  // The last presented frame as "<name>_<width>x<height>.ppm" in the
  // current folder (--write-pictures), to see what was measured.
  void WritePicture(const char* name) {
    std::vector<u8> pixels(size_t(g_width) * g_height * 4);
    if (m_graphics->GetGfxDevice()->ReadPresentedFrame(pixels.data(), g_width, g_height) != gfx::kOK) return;
    char path[96];
    std::snprintf(path, sizeof(path), "%s_%ux%u.ppm", name, g_width, g_height);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << g_width << " " << g_height << "\n255\n";
    for (size_t i = 0; i < pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&pixels[i]), 3);
  }
  PassTable& Table() { return m_table; }

  void Camera(SceneViewCamera& camera) const {
    const f32 aspect = f32(g_width) / f32(g_height);
    camera.width = g_width;
    camera.height = g_height;
    camera.nearPlane = 0.5f;
    camera.farPlane = 200.0f;
    camera.fieldOfView = 50.0f;
    camera.offsetPosition = vec3(0.0f, 6.0f, 8.0f);
    camera.offsetRotation = quat::FromEulerDegrees(Euler(-15.0f, 0.0f, 0.0f));
    camera.projection = mat4::Perspective(50.0f, aspect, 0.5f, 200.0f);
    camera.inverseProjection = mat4::PerspectiveInverse(50.0f, aspect, 0.5f, 200.0f);
    camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  }

  // The village's frame, built afresh (a frame drawn again would skip its
  // shadows and depth).
  std::unique_ptr<SceneFrame> BuildFrame() {
    std::unique_ptr<SceneFrame> frame(new SceneFrame);
    frame->lighting.valid = true;
    frame->lighting.SunDeclination = 25;
    frame->lighting.SunRotation = -90;
    frame->lighting.sunAngle = 40;
    frame->lighting.SkyColorZenith = vec3(0.35f, 0.5f, 0.8f);
    frame->lighting.SkyColorHorizon = vec3(0.75f, 0.8f, 0.9f);
    frame->lighting.SunLight.Intensity = 0.7f;
    frame->lighting.SkyLight.Intensity = 0.3f;
    SceneViewCamera camera;
    Camera(camera);
    frame->renderView.Build(camera);
    frame->cullingView.Build(camera);
    frame->shadows.sunDirection = ComputeSunMatrix(frame->lighting).Row3(2);
    frame->shadows.strength = 1.0f;
    frame->shadows.colour = vec3(0, 0, 0);
    SetupShadowCascades(frame->shadows, frame->cullingView, true);
    m_casters.assign(m_layout.size(), ShadowCasterRecord{});
    for (size_t i = 0; i < m_layout.size(); ++i) {
      StaticMeshSnapshot* snapshot = frame->NewStaticMeshSnapshot();
      if (snapshot == nullptr) break;
      snapshot->mesh = m_boxRef;
      snapshot->materials.PushBack(&m_material);
      snapshot->worldMatrix = PlacedMatrix(m_layout[i]);
      m_casters[i].centre = m_layout[i].centre;
      m_casters[i].radius = m_layout[i].size.Length() * 0.5f;
      m_casters[i].direction = frame->shadows.sunDirection;
      m_casters[i].length = 6.0f;
      // As the culling records it: a caster without its snapshot is not drawn.
      m_casters[i].owner = snapshot;
      snapshot->shadowRecord = &m_casters[i];
      frame->staticMeshes.PushBack(snapshot);
      frame->drawLists[kDRAW_Colour].PushBack(snapshot);
      frame->drawLists[kDRAW_Depth].PushBack(snapshot);
    }
    return frame;
  }

  // The whole world frame: drawn by the scene graph, presented, finished.
  void DrawWorldFrame(bool timePasses) {
    std::unique_ptr<SceneFrame> frame = BuildFrame();
    BenchPassClock clock(m_table);
    if (timePasses) SetFramePassClock(&clock);
    m_scene->RedrawFrame(*frame);
    SetFramePassClock(nullptr);
    glFinish();
  }

  // The same frame's colour list in one forward pass, every draw under the
  // plain lit mesh technique, straight into the back buffer (with the
  // frame's constants and the scene's depth target, cleared), presented
  // and finished.
  void DrawBaseline() {
    RenderContext& context = *m_scene->GetRenderContext();
    std::unique_ptr<SceneFrame> frame = BuildFrame();
    if (!m_graphics->BeginFrame(&context)) return;
    context.SetRenderTarget(m_graphics->GetBackBuffer(), SceneTargets::Get()->GetTarget(kTARGET_Depth), true);
    const gfx::Viewport viewport{0, 0, g_width, g_height, 0.0f, 1.0f};
    gfx::Device* device = m_graphics->GetGfxDevice();
    device->SetViewport(&viewport);
    device->Clear(0xFF8098C0u);
    frame->PrepareDraw(context);
    FrameConstantInputs inputs;
    SetFrameConstants(context, *frame, inputs);
    context.SetShaderBool(GetShaderVar(kSV_g_bShadowOverlay), false);
    const ShaderId* savedForced = context.forcedTechnique;
    context.forcedTechnique = GetPredefinedShaderId(kSHADER_RenderMesh);
    frame->DrawList(0xFFFFFFFFu, context, frame->drawLists[kDRAW_Colour]);
    context.forcedTechnique = savedForced;
    m_graphics->EndFrame();
    m_graphics->Present();
    glFinish();
  }

private:
  Texture* Plain(u32 colour) {
    TextureRegistry* registry = m_graphics->GetTextureRegistry();
    Texture* texture = registry->Create(registry->Live(), 4, 4, kTEXFMT_8888, 1, 0);
    if (texture == nullptr) return nullptr;
    const std::vector<u32> texels(16, colour);
    if (auto* surface = dynamic_cast<gfx::Texture9*>(texture->DeviceSurface())) surface->Upload(0, 0, texels.data(), 64);
    return texture;
  }

  QuietHost m_host;
  GraphicsWindowDesc m_window;
  std::unique_ptr<Rs_InstanceMgr> m_instances;
  GraphicsManager* m_graphics = nullptr;
  SceneGraph* m_scene = nullptr;
  Mesh* m_box = nullptr;
  RsRef<Mesh> m_boxRef;
  Material m_material;
  std::vector<Placed> m_layout;
  std::vector<ShadowCasterRecord> m_casters;
  PassTable& m_table;
  bool m_ready = false;
};

void BM_WorldFrameAgainstForwardPass(benchmark::State& state) {
  WorldBench bench(u32(state.range(0)), u32(state.range(1)));
  if (!bench.Ready()) {
    state.SkipWithError("no OpenGL 3.3 core context, effects or scene graph");
    return;
  }
  // Warm: programs linked, targets touched.
  bench.DrawWorldFrame(false);
  if (g_writePictures) bench.WritePicture("world_frame");
  bench.DrawBaseline();
  if (g_writePictures) bench.WritePicture("forward_baseline");
  // The frame's own time is measured without the pass clock (whose
  // queries or drains would be part of it); three frames drawn after the
  // run with it fill the table.
  PassTable& table = bench.Table();
  RunPairedBenchmark(
      state, 1.0,
      [&] { bench.DrawWorldFrame(false); },
      [&] { bench.DrawBaseline(); });
  table.frameNs += state.counters["ours_ns"] * double(state.iterations());
  table.baselineNs += state.counters["base_ns"] * double(state.iterations());
  table.pairs += state.iterations();
  for (int round = 0; round < 3; ++round) bench.DrawWorldFrame(true);
}
BENCHMARK(BM_WorldFrameAgainstForwardPass)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The effects' load on a fresh device: every technique of the sample
// effects entered, as the device start does. Arg 0: no shader cache (each
// shader compiled when made); arg 1: a cache written by an earlier device
// (only shaders it does not list compiled when made), against arg 0 in the
// same run.
void LoadSampleEffectsOnce(benchmark::State* state, bool cached, const std::string& cacheFile) {
  QuietHost host;
  GraphicsWindowDesc window;
  SetGraphicsHost(&host);
  gfx::SetApiFactory(&MakeOffscreenApi);
  gfx::SetShaderCacheFile(cached ? cacheFile.c_str() : "");
  s32 w = 64, h = 64;
  GraphicsManager* graphics = GraphicsManager::Create(&w, &h, 0, &window);
  if (graphics != nullptr) {
    const auto t0 = Clock::now();
    for (const std::vector<u8>& file : SampleEffects())
      graphics->GetEffectLibrary()->LoadFile(file.data(), file.size());
    graphics->GetEffectLibrary()->EnterTechniques();
    glFinish();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (state != nullptr) state->SetIterationTime(seconds);
    DestroyGraphicsManager();
  } else if (state != nullptr) {
    state->SkipWithError("no OpenGL 3.3 core context");
  }
  gfx::SetShaderCacheFile("");
  SetGraphicsHost(nullptr);
  gfx::SetApiFactory(nullptr);
}

void BM_LoadSampleEffects(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  const std::string cacheFile = "kw_render_gl_bench.shaders";
  std::remove(cacheFile.c_str());
  // A device with the cache writes it as it is released.
  if (cached) LoadSampleEffectsOnce(nullptr, true, cacheFile);
  const gfx::ShaderCacheCounts before = gfx::GetShaderCacheCounts();
  for (auto _ : state) LoadSampleEffectsOnce(&state, cached, cacheFile);
  const gfx::ShaderCacheCounts after = gfx::GetShaderCacheCounts();
  const double runs = double(state.iterations());
  state.counters["compiled"] = double(after.compiledWhenMade - before.compiledWhenMade) / runs;
  state.counters["deferred"] = double(after.deferred - before.deferred) / runs;
  std::remove(cacheFile.c_str());
}
BENCHMARK(BM_LoadSampleEffects)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void PrintTables() {
  for (const auto& [size, table] : g_tables) {
    if (table.frames == 0 || table.pairs == 0) continue;
    const double frameMs = table.frameNs / double(table.pairs) * 1e-6;
    const double baseMs = table.baselineNs / double(table.pairs) * 1e-6;
    double passSum = 0;
    for (const auto& [name, ns] : table.ns) passSum += ns;
    std::printf("\nworld frame %u x %u: %.2f ms, forward baseline %.2f ms, ratio %.2f\n", size.first, size.second,
                frameMs, baseMs, baseMs > 0 ? frameMs / baseMs : 0.0);
    std::printf("  passes (%s, mean of %llu frames):\n",
                table.timerQueries ? "GL timer queries" : "CPU time, device drained at each pass",
                static_cast<unsigned long long>(table.frames));
    for (const std::string& name : table.order) {
      const double ms = table.ns.at(name) / double(table.frames) * 1e-6;
      std::printf("    %-20s %8.3f ms %5.1f %%\n", name.c_str(), ms, passSum > 0 ? 100.0 * table.ns.at(name) / passSum : 0);
    }
    std::printf("    %-20s %8.3f ms\n", "sum", passSum / double(table.frames) * 1e-6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cpu-pass-times") == 0) {
      g_cpuPassTimes = true;
      continue;
    }
    if (std::strcmp(argv[i], "--write-pictures") == 0) {
      g_writePictures = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTables();
  return 0;
}
