// Particle snapshots: what the frame copy takes from a live system, and
// what its draw sends the recording null device (technique, blend, shader
// variables, ranges, counts and the instance bytes).
#include "render/scene/particles/particle_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/math/quat.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/vertex_stream.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/particles/particle_vertices.h"
#include "render/scene/scene_frame.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// Both ends get the same value and the last two arguments are zero, so the curve gives that value
// at any age and the tests can compare exact numbers.
AttributeCurve SnapshotCurve(f32 value) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.SetLinear(value, value, 0.0f, 0.0f);
  return curve;
}

// Builds live particle systems by hand and copies them into a frame. MakeInstance fills a system,
// Snapshot creates and prepares its frame copy, and the tests read the copy and the frame's lists.
// All systems share the one data record, so a test that needs other settings changes `data` before
// it takes the snapshot.
class ParticleSnapshotTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The name table is static state, so it is emptied and refilled before SetShaderName below
    // uses a name, and emptied again in TearDown so that nothing carries over to the next test.
    ShaderNames::Reset();
    ShaderNames::AddPredefined();
    RegisterParticleSystemType();
    data.Alpha = SnapshotCurve(1.0f);
    data.ColorR = data.ColorG = data.ColorB = SnapshotCurve(1.0f);
    data.ScaleX = SnapshotCurve(0.3f);
    data.InitRotation = vec2(0.5f, 0.0f);
    data.SetShaderName("RenderParticleAdvanced");
    data.TechniqueProperties.BlendMode = BlendModes(kBLEND_Additive);
    data.TechniqueProperties.SceneImageStrength = 0.0f;
    // Has to follow a change of the strengths. The scene image and bloom test calls it again for
    // each case before it takes a snapshot.
    data.TechniqueProperties.UpdateBufferFlags();
    table = std::make_unique<Rs_InstanceMgr>();
    // The table is given the address of the fixture's own `data`, so the reference resolves to
    // that member and a later change to `data` is seen through it.
    reference = RsRef<ParticleSystemData>::FromRow(
        table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &data));
    // The test's own reference: the record is not the table's to free.
    reference.AddRef();
  }
  // Releases the instances, which hold copies of `reference`, then drops the table and the shader
  // names.
  void TearDown() override {
    for (auto& instance : instances) instance->Release();
    instances.clear();
    table.reset();
    ShaderNames::Reset();
  }

  // A live system of `live` particles in a row along x, sizes 0.1.
  ParticleSystemInstance& MakeInstance(u32 live, bool ribbon = false, bool toEmitter = false) {
    instances.push_back(std::make_unique<ParticleSystemInstance>());
    ParticleSystemInstance& in = *instances.back();
    in.Flags = (ribbon ? ParticleSystemInstance::kFlagRibbon : 0u) |
               (toEmitter ? ParticleSystemInstance::kFlagRibbonToEmitter : 0u);
    // Asks for at least one record, so a system with no live particles still has storage.
    in.AllocateParticles(std::max(live, 1u));
    in.LiveCount = u16(live);
    for (u32 i = 0; i < live; ++i) {
      // Ribbon systems keep their records in Particles64 and the others in Particles48. A ribbon
      // record is also a ParticleRecord, so one loop fills the shared fields of both and only `up`
      // needs the ribbon type.
      ParticleRecord& r = ribbon ? in.Particles64[i] : in.Particles48[i];
      r.position = vec3(f32(i), 0.0f, 0.0f);
      r.age = 0.25f;
      r.inverseLifetime = 1.0f;
      r.sizeX = r.sizeY = 0.1f;
      // Gives each particle its own index (0, 3, 6 and so on), so that a copy of the wrong record
      // shows when records are compared.
      r.randomIndex = 3 * i;
      if (ribbon) in.Particles64[i].up = vec3(1.0f, 0.0f, 0.0f);
    }
    // The instance holds its own copy of the reference; a test can replace it with an empty one to
    // get a system whose data does not resolve.
    in.Resource = reference;
    in.Fade = 1.0f;
    in.SortKey = 2.5;
    in.EmitterPosition = vec3(0.0f, 1.0f, 20.0f);
    in.TintColor = vec4(0.5f, 0.6f, 0.7f, 0.8f);
    in.CreationTime = 12.0;
    return in;
  }
  // Runs the two steps a frame needs, creation and then Prepare. The result is null if creation
  // fails, so tests check it before use. The memory test does the two steps itself because it has
  // to use up the memory between them.
  ParticleSnapshot* Snapshot(ParticleSystemInstance& in) {
    ParticleSnapshot* snapshot = frame.CreateParticleSnapshot(&in);
    if (snapshot != nullptr) snapshot->Prepare(frame, frame.renderView, nullptr, frame.memory);
    return snapshot;
  }
  // Compares pointers, so an equal copy of the snapshot in the list would not count.
  static bool Listed(const Array<RenderSnapshot*>& list, const RenderSnapshot* snapshot) {
    for (const RenderSnapshot* s : list)
      if (s == snapshot) return true;
    return false;
  }

  // Declared ahead of the table, the reference and the instances that point to it: members are
  // destroyed in reverse order, so this record goes last.
  ParticleSystemData data;
  std::unique_ptr<Rs_InstanceMgr> table;
  RsRef<ParticleSystemData> reference;
  std::vector<std::unique_ptr<ParticleSystemInstance>> instances;
  SceneFrame frame;
};

// The three cases cover the choice of pass. The opaque case also sets the effects flag and still
// gets 0x80000001, so opaque wins over effects, and a system with neither is blended. The integer
// key is the sort key times 16384 without its fraction: 2.5 gives 40960, -0.5 gives -8192, and
// 1.00001 gives 16384.16, stored as 16384.
TEST_F(ParticleSnapshotTest, PrepareTakesThePassSortKeyFadeAndTheInstanceValues) {
  struct Case {
    const char* what;
    u8 opaque, effects;
    f64 sortKey;
    u32 flags;
    s64 key;
  } cases[] = {
      {"opaque", 1, 1, 2.5, 0x80000001u, 40960},
      {"effects pass", 0, 1, 1.00001, 0x80000004u, 16384},
      {"blended", 0, 0, -0.5, 0x80000002u, -8192},
  };
  for (const Case& c : cases) {
    ParticleSystemInstance& in = MakeInstance(3);
    in.Opaque = c.opaque;
    in.EffectsPass = c.effects;
    in.SortKey = c.sortKey;
    ParticleSnapshot* s = Snapshot(in);
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->flags, c.flags) << c.what;
    EXPECT_EQ(s->sortKey, c.key) << c.what;
    EXPECT_EQ(s->sortDistance, f32(c.sortKey)) << c.what;
    // Once prepared, the copy no longer points at the live system, which can then change without
    // affecting the draw.
    EXPECT_EQ(s->SourceInstance, nullptr) << c.what;
    EXPECT_EQ(s->DrawCount, 3u) << c.what;
  }
  // Guards the index against an empty list. The values checked below are the same for all three
  // systems, so it does not matter which one comes first.
  ParticleSnapshot* s = frame.drawLists[kDRAW_ParticleDraw].Count() != 0
                            ? static_cast<ParticleSnapshot*>(frame.drawLists[kDRAW_ParticleDraw][0])
                            : nullptr;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(frame.particleSnapshots.Count(), 3u);
  EXPECT_EQ(s->EmitterPositionAndFade.z, 20.0f);
  EXPECT_EQ(s->EmitterPositionAndFade.w, 1.0f);
  EXPECT_EQ(s->TintColor.y, 0.6f);
  EXPECT_EQ(s->CreationTime, 12.0f);
  // Asking the frame again for the same reference returns the same pointer, so the snapshots of
  // one frame share a single copy of the data.
  EXPECT_EQ(s->SnapshotData, frame.GetParticleData(reference));
}

// Both systems still get a snapshot, and the unresolved one is still in the draw list. What keeps
// them from drawing is the count of zero, so code that walks the list has to expect such entries.
TEST_F(ParticleSnapshotTest, AFadedOutOrUnresolvedSystemDrawsNothing) {
  ParticleSystemInstance& faded = MakeInstance(3);
  // Small but not zero, so this checks that there is a cutoff above zero and not just a comparison
  // with zero.
  faded.Fade = 0.5e-5f;
  ParticleSnapshot* a = Snapshot(faded);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->DrawCount, 0u);
  EXPECT_EQ(a->Records48, nullptr);
  EXPECT_EQ(a->SourceInstance, nullptr);
  ParticleSystemInstance& lost = MakeInstance(3);
  lost.Resource = RsRef<ParticleSystemData>();
  ParticleSnapshot* b = Snapshot(lost);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->SnapshotData, nullptr);
  EXPECT_EQ(b->DrawCount, 0u);
  EXPECT_TRUE(Listed(frame.drawLists[kDRAW_ParticleDraw], b));
}

// Five records are stored as eight: 5, 6 and 7 repeat record 4. The four-wide generators work in
// groups of four and so read past the real count. DrawCount keeps the real number and PaddedCount
// gives the rounded one.
TEST_F(ParticleSnapshotTest, RecordsArePaddedToFourWithCopiesOfTheLastOne) {
  ParticleSnapshot* s = Snapshot(MakeInstance(5));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->Records48, nullptr);
  // Sixteen bytes is the width of four floats, the unit the four-wide code works in.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->Records48) % 16, 0u);
  EXPECT_EQ(s->PaddedCount(), 8u);
  for (u32 i = 5; i < 8; ++i) EXPECT_EQ(std::memcmp(&s->Records48[i], &s->Records48[4], sizeof(ParticleRecord)), 0);
  EXPECT_EQ(s->Records48[2].position.x, 2.0f);
}

TEST_F(ParticleSnapshotTest, ARibbonReachingTheEmitterGainsThePointAtTheEmitter) {
  // One live point plus both ribbon flags: the point at the emitter is added as a second record,
  // which makes DrawCount 2.
  ParticleSystemInstance& in = MakeInstance(1, true, true);
  // Turned a quarter about x: the emitter's up becomes +z.
  in.Orientation = quat::FromAxisAngle({vec3(1.0f, 0.0f, 0.0f), 90.0f});
  ParticleSnapshot* s = Snapshot(in);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->IsRibbon, 1u);
  EXPECT_EQ(s->DrawCount, 2u);
  ASSERT_NE(s->Records64, nullptr);
  const RibbonParticleRecord& emitter = s->Records64[1];
  EXPECT_EQ(emitter.position.x, 0.0f);
  // The added point is the newest of the ribbon, so its age starts at zero.
  EXPECT_EQ(emitter.age, 0.0f);
  EXPECT_NEAR(emitter.up.z, 1.0f, 1e-5f);
  EXPECT_NEAR(emitter.up.y, 0.0f, 1e-5f);
  // A point that was never emitted has no size or rotation of its own. They come from the data
  // instead: 0.3 is the ScaleX curve and 0.5 is the first part of InitRotation, whose second part
  // is zero here.
  EXPECT_FLOAT_EQ(emitter.sizeX, 0.3f);
  EXPECT_FLOAT_EQ(emitter.rotation, 0.5f);
  // The random index is taken over from the last live point.
  EXPECT_EQ(emitter.randomIndex, s->Records64[0].randomIndex);
  // The padding repeats the added point, not the last live one, so the emitter point has to be
  // written before the records are padded.
  for (u32 i = 2; i < 4; ++i)
    EXPECT_EQ(std::memcmp(&s->Records64[i], &emitter, sizeof(RibbonParticleRecord)), 0) << i;

  // The same ribbon without the second flag keeps just its live point.
  ParticleSnapshot* alone = Snapshot(MakeInstance(1, true, false));
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->DrawCount, 1u);
}

// Membership follows from the data and the emitter type together. A scene image strength puts the
// system in the general list, unless the emitter is a skydome, which goes to the skydome list
// instead. Bloom is decided separately, so a system can be in two of these lists at once.
TEST_F(ParticleSnapshotTest, SceneImageAndBloomSystemsJoinTheirLists) {
  struct Case {
    const char* what;
    f32 sceneImage, bloom;
    s32 emitter;
    bool general, skydome, bloomList;
  } cases[] = {
      {"neither", 0.0f, 0.0f, kEMITTER_Point, false, false, false},
      {"scene image and bloom", 1.0f, 0.6f, kEMITTER_Point, true, false, true},
      {"skydome scene image", 1.0f, 0.0f, kEMITTER_Skydome, false, true, false},
  };
  for (const Case& c : cases) {
    data.TechniqueProperties.SceneImageStrength = c.sceneImage;
    data.TechniqueProperties.InkBloomStrength = c.bloom;
    data.TechniqueProperties.UpdateBufferFlags();
    // The frame keeps one copy of the data, so without a reset the second case would still see the
    // strengths of the first, and the lists would hold its snapshots.
    frame.Reset();
    ParticleSystemInstance& in = MakeInstance(2);
    in.EmitterType = c.emitter;
    ParticleSnapshot* s = Snapshot(in);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Listed(frame.drawLists[kDRAW_SceneImage], s), c.general) << c.what;
    EXPECT_EQ(Listed(frame.drawLists[kDRAW_SkydomeSceneImage], s), c.skydome) << c.what;
    EXPECT_EQ(Listed(frame.drawLists[kDRAW_Bloom], s), c.bloomList) << c.what;
  }
}

TEST_F(ParticleSnapshotTest, ExhaustedFrameMemoryLeavesTheSnapshotListedWithoutRecords) {
  ParticleSystemInstance& in = MakeInstance(6);
  ParticleSnapshot* s = frame.CreateParticleSnapshot(&in);
  ASSERT_NE(s, nullptr);
  // Has the frame copy the data while there is still memory, so that only the allocation of the
  // records can fail in Prepare.
  ASSERT_NE(frame.GetParticleData(reference), nullptr);
  // Takes blocks of each size until none is left, then halves the size, from 1 MiB down to 16
  // bytes. What remains cannot hold the eight padded records.
  for (size_t size = 1 << 20; size >= 16; size /= 2)
    while (frame.AllocateFrameMemory(size) != nullptr) {
    }
  s->Prepare(frame, frame.renderView, nullptr, frame.memory);
  EXPECT_EQ(s->Records48, nullptr);
  // The lists are filled even though the records are missing, so the draw has to cope with a null
  // record pointer.
  EXPECT_TRUE(Listed(frame.drawLists[kDRAW_ParticleDraw], s));
  EXPECT_TRUE(Listed(frame.particleSnapshots, s));
}

// --- drawing ---------------------------------------------------------------------------------------

struct ParticleDrawHost : GraphicsHost {
  // Does nothing, so any wait asked of the host costs the test no time.
  void Sleep(u32) override {}
};

// Adds a graphics manager on the null device to the snapshot fixture. SetUp installs the host and
// the null interface, creates the managers, loads a small effect file and opens a scene. Tests
// then draw snapshots into `context` and read the device's log, the shader variables and the ring
// buffer.
class ParticleDrawTest : public ParticleSnapshotTest {
protected:
  void SetUp() override {
    ParticleSnapshotTest::SetUp();
    SetGraphicsHost(&host);
    // Must come before GraphicsManager::Create, so that the device it makes is the recording one
    // fetched below through LastNullApi.
    gfx::UseNullApi(config);
    s32 w = 320, h = 200;
    ASSERT_NE(GraphicsManager::Create(&w, &h, 0, &window), nullptr);
    manager = ParticleManager::Create(nullptr, 0, 0);
    ASSERT_NE(manager, nullptr);
    // The effect file is built in memory and holds just the eight variables and two techniques the
    // particle draws are checked for, so the tests need no shader files on disk.
    EffectFileWriter writer;
    for (const char* name : {"g_vEmitterPosition", "g_vParticleTintColor", "g_vSpecularConstants",
                             "g_vSunLightDiffuseColor", "g_vSunLightSpecularColor", "g_vSkyLightDiffuseColor",
                             "g_fParticleCreationTime", "g_fInvRibbonLength"})
      writer.AddParameter(name, kSVT_Float, 1);
    for (const char* name : {"RenderParticleAdvanced", "RenderRibbonAdvanced"}) {
      EffectFileWriter::Technique technique;
      technique.name = name;
      writer.AddTechnique(technique);
    }
    const std::vector<u8> file = writer.Write();
    EffectLibrary* library = GraphicsManager::Get()->GetEffectLibrary();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->LoadFile(file.data(), file.size()));
    library->EnterTechniques();
    context = GraphicsManager::Get()->CreateRenderContext();
    ASSERT_NE(context, nullptr);
    device = gfx::LastNullApi()->LastDevice();
    ASSERT_NE(device, nullptr);
    // Opens the scene the draws take place in; TearDown closes it.
    device->BeginScene();
    // The colours and scales are picked so that each product is easy to recognise: sun diffuse 1 x
    // 2 = 2 and sky 0.25 x 4 = 1.
    for (u32 i = 0; i < 3; ++i) {
      context->lighting.sunDiffuse[i] = 1.0f;
      context->lighting.sunSpecular[i] = 0.5f;
      context->lighting.skyColor[i] = 0.25f;
    }
    context->lighting.lightScales[0] = 2.0f;
    context->lighting.lightScales[8] = 4.0f;
    // A camera 10 units back: clip w = z + 10.
    frame.renderView.worldToClip = mat4::Identity();
    // This column is what the generators take as a ParticleClipColumn; the billboard test below
    // builds the same one by hand as {0, 0, 1, 10}.
    frame.renderView.worldToClip.m[2][3] = 1.0f;
    frame.renderView.worldToClip.m[3][3] = 10.0f;
  }
  // Googletest runs this even after a failed assertion in SetUp, so the device and the context may
  // still be null here. The scene is closed and the context destroyed while the graphics manager
  // still exists.
  void TearDown() override {
    if (device != nullptr) device->EndScene();
    if (context != nullptr) GraphicsManager::Get()->DestroyRenderContext(context);
    frame.Reset();
    ParticleManager::Destroy();
    // The table goes first: the graphics manager would unload the test's
    // own record with the resource types.
    table.reset();
    DestroyGraphicsManager();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
    // The table is already gone by now, and resetting it a second time does nothing. The instances
    // are still there for the base to release.
    ParticleSnapshotTest::TearDown();
  }
  // Views the stored value of a shader variable as floats; `index` is one of the kSV_ constants.
  const f32* Floats(u32 index) { return reinterpret_cast<const f32*>(context->Parameters().Entry(index).storage); }
  // Needs the whole line to match, arguments included.
  bool Logged(const std::string& line) const {
    return std::find(device->Log().begin(), device->Log().end(), line) != device->Log().end();
  }
  // Matches the start of a line only. A prefix should therefore end in a space where needed:
  // "SetStreamSource 1 " leaves out the SetStreamSourceFreq lines.
  u32 Count(const std::string& prefix) const {
    return u32(std::count_if(device->Log().begin(), device->Log().end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  // The bytes the ring holds for `count` records from `first`.
  std::vector<u8> RingBytes(VertexStream* stream, u32 first, u32 count) {
    // Starts out as zeros, so if the lock fails the comparison fails on zeros and no stray memory
    // is read.
    std::vector<u8> bytes(size_t(count) * stream->Stride());
    void* at = nullptr;
    if (stream->Buffer()->buffer->Lock(first * stream->Stride(), u32(bytes.size()), &at, 0) == gfx::kOK) {
      std::memcpy(bytes.data(), at, bytes.size());
      stream->Buffer()->buffer->Unlock();
    }
    return bytes;
  }

  // The host is passed on by address, so it has to live as long as the graphics manager; TearDown
  // clears the pointer before the fixture goes.
  ParticleDrawHost host;
  gfx::NullConfig config;
  GraphicsWindowDesc window;
  ParticleManager* manager = nullptr;
  RenderContext* context = nullptr;
  gfx::NullDevice* device = nullptr;
};

TEST_F(ParticleDrawTest, BillboardsDrawInstancedOverTheScreenQuadWithTheirVariables) {
  ParticleSnapshot* s = Snapshot(MakeInstance(5));
  ASSERT_NE(s, nullptr);
  // Drops the calls made while setting up, so the log holds this draw alone.
  device->ClearLog();
  context->passMask = 0x00Du;
  DrawParams params;
  s->Draw(*context, frame, params);
  // Five instances (the padding left out) of the quad's two triangles.
  EXPECT_TRUE(Logged("SetStreamSourceFreq 0 0x40000005"));
  // Stream 1 carries the instance records and moves on by one record per instance, while stream 0
  // repeats the quad.
  EXPECT_TRUE(Logged("SetStreamSourceFreq 1 0x80000001"));
  // A triangle strip of four vertices, hence two triangles.
  EXPECT_TRUE(Logged("DrawIndexedPrimitive 5 0 0 4 0 2"));
  EXPECT_EQ(Count("DrawIndexedPrimitive"), 1u);
  EXPECT_EQ(context->States().requested.words[kRSW_ALPHABLENDENABLE], 1u) << "the additive blend";
  EXPECT_EQ(context->States().requested.words[kRSW_DESTBLEND], 2u);
  EXPECT_STREQ(context->currentTechnique->name, "RenderParticleAdvanced");
  // The draw leaves no technique selected behind it.
  EXPECT_FALSE(context->techniqueSelected);
  const f32* emitter = Floats(kSV_g_vEmitterPosition);
  EXPECT_EQ(emitter[2], 20.0f);
  EXPECT_EQ(Floats(kSV_g_vParticleTintColor)[3], 0.8f);
  EXPECT_EQ(Floats(kSV_g_vSunLightDiffuseColor)[0], 2.0f);
  EXPECT_EQ(Floats(kSV_g_vSkyLightDiffuseColor)[1], 1.0f);
  const Material defaults;
  // The specular scale is looked up through the index in a default Material, so the expected value
  // follows if that default changes.
  EXPECT_EQ(Floats(kSV_g_vSunLightSpecularColor)[2], 0.5f * context->lighting.lightScales[defaults.specularLevelIndex]);
  EXPECT_EQ(Floats(kSV_g_vSpecularConstants)[2], defaults.fresnel);
  EXPECT_EQ(Floats(kSV_g_fParticleCreationTime)[0], 12.0f);

  // The instance bytes are the generator's for the copied records.
  std::vector<BillboardInstance> want(8);
  const ParticleClipColumn view{0.0f, 0.0f, 1.0f, 10.0f};
  // Works out the expected instances again with the scalar form, from the snapshot's own records
  // and a fade of 1.
  GenerateBillboardInstancesScalar(view, data, GetParticleRandomTable(), s->Records48, 5, s->EmitterPositionAndFade,
                                   1.0f, want.data());
  const std::vector<u8> got = RingBytes(manager->GetQuadStream(), 0, 5);
  // An instance is 16 floats, 64 bytes, and both sides are walked as one flat run of words. The
  // small tolerance is there because the four-wide forms need not match the scalar one bit for
  // bit.
  for (u32 i = 0; i < 5 * 16; ++i) {
    f32 value;
    std::memcpy(&value, got.data() + 4 * i, 4);
    EXPECT_NEAR(value, (&want[0].position[0])[i], 1.0f / 2048.0f) << "word " << i;
  }

  // The next snapshot's instances follow in the ring.
  ParticleSnapshot* next = Snapshot(MakeInstance(2));
  device->ClearLog();
  next->Draw(*context, frame, params);
  EXPECT_TRUE(Logged("SetStreamSourceFreq 0 0x40000002"));
  EXPECT_EQ(Count("SetStreamSource 1 "), 1u);
  bool offset = false;
  // Five instances take up eight records, so the next ones start at byte 8 x 64 = 512. The count
  // above has shown there is a single such line, so the last match is the only one.
  for (const std::string& line : device->Log())
    if (line.rfind("SetStreamSource 1 ", 0) == 0) offset = line.find(" 512 64") != std::string::npos;
  EXPECT_TRUE(offset) << "from record 8 of the ring";
}

TEST_F(ParticleDrawTest, ABlendModeIsAppliedOnlyInColourPasses) {
  ParticleSnapshot* s = Snapshot(MakeInstance(2));
  // This mask shares no bit with the 0x00D used in the other draw tests. The particles are still
  // drawn, but without the blend state.
  context->passMask = 0x40u;
  DrawParams params;
  s->Draw(*context, frame, params);
  EXPECT_EQ(context->States().requested.words[kRSW_ALPHABLENDENABLE], 0u);
  // The log was not cleared here, so this also shows that SetUp itself draws nothing.
  EXPECT_EQ(Count("DrawIndexedPrimitive"), 1u);
}

TEST_F(ParticleDrawTest, RibbonsDrawOneStripOfTwoTrianglesPerPointPastTheFirst) {
  // Set before the snapshot, because the frame copies the data at that point.
  data.SetShaderName("RenderRibbonAdvanced");
  ParticleSnapshot* s = Snapshot(MakeInstance(3, true, true));
  ASSERT_NE(s, nullptr);
  // Three live points and the one at the emitter. Each gives two vertices, and a strip of eight
  // vertices has 8 - 2 = 6 triangles.
  ASSERT_EQ(s->DrawCount, 4u);
  device->ClearLog();
  context->passMask = 0x00Du;
  DrawParams params;
  s->Draw(*context, frame, params);
  // Eight vertices, six triangles, no indices.
  EXPECT_TRUE(Logged("DrawIndexedPrimitive 5 0 0 8 0 6"));
  EXPECT_TRUE(Logged("SetIndices null"));
  // Points at x = 0, 1, 2 and the emitter at 0: length 2 + 2.
  EXPECT_NEAR(s->RibbonLength, 4.0f, 4.0f / 2048.0f);
  EXPECT_FLOAT_EQ(Floats(kSV_g_fInvRibbonLength)[0], 1.0f / s->RibbonLength);

  // One point (no emitter point) draws nothing.
  ParticleSnapshot* one = Snapshot(MakeInstance(1, true, false));
  device->ClearLog();
  one->Draw(*context, frame, params);
  EXPECT_EQ(Count("DrawIndexedPrimitive"), 0u);
}

TEST_F(ParticleDrawTest, ARibbonWithoutLengthSetsTheSmallestInverseLength) {
  data.SetShaderName("RenderRibbonAdvanced");
  ParticleSystemInstance& in = MakeInstance(4, true, false);
  // Moves the points onto one spot before the snapshot copies them, so each step between
  // neighbours is zero.
  for (u32 i = 0; i < 4; ++i) in.Particles64[i].position = vec3(1.0f, 1.0f, 1.0f);
  ParticleSnapshot* s = Snapshot(in);
  context->passMask = 0x00Du;
  DrawParams params;
  s->Draw(*context, frame, params);
  EXPECT_EQ(s->RibbonLength, 0.0f);
  // A plain 1 / length would divide by zero here; the shader gets 1e-5 instead.
  EXPECT_FLOAT_EQ(Floats(kSV_g_fInvRibbonLength)[0], 1e-5f);
}

}  // namespace

namespace {

// FNV-1a over the lines of the device's call log.
u64 LogHash(const std::vector<std::string>& log) {
  // The line break is hashed along with each line, so the same text split differently over lines
  // gives another value.
  u64 hash = 14695981039346656037ull;
  for (const std::string& line : log)
    for (char c : line + "\n") hash = (hash ^ u8(c)) * 1099511628211ull;
  return hash;
}

// Guards the complete sequence of device calls. A call that is added, dropped, moved or given
// other arguments changes the hash, which says that something changed but not what. To find out,
// print the log before and after the change and compare them.
TEST_F(ParticleDrawTest, TheCallLogOfABillboardAndARibbonFrameKeepsItsHash) {
  ParticleSnapshot* sparks = Snapshot(MakeInstance(5));
  ASSERT_NE(sparks, nullptr);
  // Both draw with the frame's one copy of the data; the ribbon is farther
  // and goes first.
  ParticleSystemInstance& trail = MakeInstance(3, true, true);
  trail.SortKey = 7.0;
  ParticleSnapshot* ribbon = Snapshot(trail);
  ASSERT_NE(ribbon, nullptr);
  // The order is settled here, after both snapshots are in their lists and before DrawParticles
  // walks them.
  frame.SortDrawLists();
  device->ClearLog();
  frame.DrawParticles(*context);
  EXPECT_EQ(frame.drawCounts.particleSnapshots, 2u);
  // The counter takes the real counts without padding, and the ribbon's includes its emitter
  // point.
  EXPECT_EQ(frame.drawCounts.particleRecords, 5u + 4u);
  EXPECT_EQ(Count("DrawIndexedPrimitive"), 2u);
  EXPECT_EQ(LogHash(device->Log()), 16525995023320255525ull) << "the frame's calls changed";
}

}  // namespace
