/*
 * Drives a RenderContext on a null device that logs its calls, then compares the log, the
 * viewport, the parameter storage and the DrawState with what each request should cause. The
 * fixture writes a small effect file in memory, loads it into the library and builds the context
 * on top, so the library must be filled before the context exists. Tests clear the device log just
 * before the call they examine, which keeps set-up calls out of the comparison. Many repeat a
 * request to show that an unchanged value costs nothing.
 */
#include "render/device/render_context.h"

#include "render/device/texture.h"
#include "shaders/effect_fixture.h"

namespace {

// A context over a library with "Unused" (0) and "ImageClear" (1), the
// latter with a state block of defaults and the screen size bound.
class RenderContextTest : public EffectTest {
protected:
  // The order matters: the base creates the device, parameters are added before the technique that
  // refers to them by index, and the library is loaded and entered before the context is built.
  void SetUp() override {
    EffectTest::SetUp();
    EffectFileWriter writer;
    const u16 size = u16(writer.AddParameter("g_vScreenSize", kSVT_Float, 1));
    // Six registers of four floats are 24 floats, room for two bones of twelve. The projection is
    // added next and lands directly behind in storage, where the skinning test looks for an
    // overrun.
    const u16 skin = u16(writer.AddParameter("g_avSkinningMatrices", kSVT_Float, 6));
    const u16 project = u16(writer.AddParameter("g_mCamWorldToProject", kSVT_Float, 4));
    // Takes index 0, so that finding "ImageClear" at index 1 cannot be confused with a zero
    // default.
    EffectFileWriter::Technique unused;
    unused.name = "Unused";
    writer.AddTechnique(unused);
    EffectFileWriter::Technique clear;
    clear.name = "ImageClear";
    RenderStates defaults;
    defaults.SetDefaults();
    // This block is what the first draw of a frame sends; a draw with no technique selected has
    // none.
    std::memcpy(clear.states, defaults.words, sizeof(defaults.words));
    clear.vertex = {{size, 0}, {skin, 10}, {project, 4}};
    writer.AddTechnique(clear);
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
    Library().EnterTechniques();
    // The last argument is a context to copy permutation tables from; null means that this one
    // stands alone.
    context = std::make_unique<RenderContext>(device, &Library(), 0x10, nullptr);
    depthSurface.desc = {gfx::kFMT_D24S8, 640, 480};
    colourSurface.desc = {gfx::kFMT_A8R8G8B8, 320, 200};
    depth.width = 640;
    depth.height = 480;
    // The texture names the float depth format although its surface says kFMT_D24S8. The tests of
    // the inverted viewport and comparison depend on it.
    depth.format = kTEXFMT_D24FS8;
    depth.surface = &depthSurface;
    colour.width = 320;
    colour.height = 200;
    colour.surface = &colourSurface;
  }
  void TearDown() override {
    // The surfaces are members of the fixture and not the textures' to release, so the pointers
    // are taken back first.
    depth.surface = nullptr;
    colour.surface = nullptr;
    // The context was built on the device and library, which the base teardown releases, so it has
    // to go before them.
    context.reset();
    EffectTest::TearDown();
  }
  // Four floats: width, height and their reciprocals, as the last SetRenderTarget with a target
  // left them.
  const f32* ScreenSize() {
    return reinterpret_cast<const f32*>(context->Parameters().Entry(kSV_g_vScreenSize).storage);
  }
  struct FakeSurface : gfx::Surface {
    // Does nothing, because the surfaces live inside the fixture and are not on the heap.
    void Release() override {}
    gfx::SurfaceDesc GetDesc() const override { return desc; }
    gfx::SurfaceDesc desc{};
  };
  FakeSurface depthSurface, colourSurface;
  Texture depth, colour;
  std::unique_ptr<RenderContext> context;
};

TEST(RenderContextPrimitives, CountsFromTwelveIndicesByKind) {
  // Twelve indices give 12/2 separate lines, 12-1 joined lines, 12/3 separate triangles, and 12-2
  // triangles for each of the two joined kinds. Kind 5 is out of range and gives 0.
  const u32 expected[] = {6, 11, 4, 10, 10, 0};
  for (u32 kind = 0; kind < 6; ++kind) EXPECT_EQ(PrimitiveCount(kind, 12), expected[kind]) << kind;
}

TEST_F(RenderContextTest, FirstDrawAfterFrameStartSendsTheTwentySixStatesInOrder) {
  context->SetTechnique(InternShaderName("ImageClear", true));
  context->SelectTechnique();
  EXPECT_EQ(context->techniqueIndex, 1);
  // Makes the context forget which states the device already has, so the next draw sends the full
  // set.
  context->ResetForFrame();
  device->BeginScene();
  device->ClearLog();
  context->DrawIndexed(3, 2, 0, 4);
  std::vector<u32> sent;
  for (const std::string& line : device->Log()) {
    u32 state = 0, value = 0;
    // Log lines of other calls fail to give two numbers and are skipped.
    if (std::sscanf(line.c_str(), "SetRenderState %u %u", &state, &value) == 2) sent.push_back(state);
  }
  EXPECT_EQ(sent, (std::vector<u32>{57, 22, 15, 8, 27, 25, 24, 19, 20, 171, 168, 7, 14, 23, 52, 58, 59, 56, 55, 53,
                                    54, 185, 189, 188, 186, 187}));
  EXPECT_EQ(device->Log().back(), "DrawIndexedPrimitive 5 0 0 4 0 2");
  device->ClearLog();
  context->DrawIndexed(3, 2, 0, 4);
  // The states are already on the device, so the same draw again logs nothing but itself.
  EXPECT_EQ(device->Log(), (std::vector<std::string>{"DrawIndexedPrimitive 5 0 0 4 0 2"}));
  // A changed request sends only that state.
  context->States().requested.words[3] = 1;
  device->ClearLog();
  context->DrawIndexed(3, 2, 0, 4);
  // Word 3 goes out as state 27, the fifth in the list above, so a word's index does not give its
  // place in the sending order.
  EXPECT_EQ(device->Log().front(), "SetRenderState 27 1");
  EXPECT_EQ(device->Log().size(), 2u);
  device->EndScene();
  EXPECT_EQ(device->Errors(), 0u);
}

// No technique is selected here, so there is no state block to send even right after the frame
// reset.
TEST_F(RenderContextTest, WithoutAStateBlockADrawSendsNoStates) {
  context->ResetForFrame();
  device->BeginScene();
  device->ClearLog();
  context->DrawIndexed(2, 1, 0, 3);
  EXPECT_EQ(device->CountCalls("SetRenderState"), 0u);
  device->EndScene();
}

TEST_F(RenderContextTest, FloatDepthTargetSizesTheViewportInvertedAndTheScreenSize) {
  EXPECT_TRUE(context->SetRenderTarget(nullptr, &depth, false));
  const gfx::Viewport& viewport = device->CurrentViewport();
  EXPECT_EQ(viewport.width, 640u);
  EXPECT_EQ(viewport.height, 480u);
  // Near and far are exchanged for float depth: 1 down to 0 in place of 0 up to 1.
  EXPECT_EQ(viewport.minZ, 1.0f);
  EXPECT_EQ(viewport.maxZ, 0.0f);
  EXPECT_FLOAT_EQ(ScreenSize()[0], 640.0f);
  EXPECT_FLOAT_EQ(ScreenSize()[1], 480.0f);
  // The reciprocals 1/640 and 1/480.
  EXPECT_FLOAT_EQ(ScreenSize()[2], 0.0015625f);
  EXPECT_FLOAT_EQ(ScreenSize()[3], 0.0020833334f);
  // The float-depth target inverts the depth comparison.
  device->ClearLog();
  context->SetDepthCompare(false);
  // In Direct3D 9 numbering, state 23 is the depth function and 7 is greater-or-equal, the
  // comparison that suits a depth range running from 1 to 0.
  EXPECT_EQ(device->Log(), (std::vector<std::string>{"SetRenderState 23 7"}));
  device->ClearLog();
  context->SetDepthCompare(false);
  EXPECT_TRUE(device->Log().empty());
}

TEST_F(RenderContextTest, RebindingTheSameTargetsChangesNothingAndNullTargetsLeaveTheViewport) {
  ASSERT_TRUE(context->SetRenderTarget(&colour, nullptr, false));
  EXPECT_EQ(device->CurrentViewport().minZ, 0.0f);
  const s32 generation = context->Parameters().VertexGeneration();
  device->ClearLog();
  // The result tells whether the target size changed, not whether the call succeeded.
  EXPECT_FALSE(context->SetRenderTarget(&colour, nullptr, false));
  EXPECT_TRUE(device->Log().empty());
  EXPECT_EQ(context->Parameters().VertexGeneration(), generation);
  // Forced, the same targets are bound again, but the size did not change.
  EXPECT_FALSE(context->SetRenderTarget(&colour, nullptr, true));
  EXPECT_EQ(context->Parameters().VertexGeneration(), generation + 1);
  device->ClearLog();
  context->SetRenderTarget(nullptr, nullptr, false);
  EXPECT_EQ(device->CountCalls("SetViewport"), 0u);
  EXPECT_EQ(device->CountCalls("SetRenderTarget 0"), 0u);  // slot 0 is never unbound
  // The target count still drops to zero, although slot 0 stays bound on the device and the
  // viewport keeps its last size.
  EXPECT_EQ(context->targetCount, 0u);
}

TEST_F(RenderContextTest, SkinningMatricesFillBonesAndStopAtTheVariablesRegisters) {
  f32 bones[2][12];
  // Bone b starts at b * 100, so any float in storage shows which bone it came from.
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 12; ++i) bones[b][i] = f32(b * 100 + i);
  // Index 0 is a real bone, 5 lies past the two supplied and becomes an identity, and 1 is valid
  // but finds no room left.
  const u8 indices[] = {0, 5, 1};
  context->SetSkinningMatrices(indices, 3, bones, 2);
  const f32* storage = reinterpret_cast<const f32*>(context->Parameters().Entry(kSV_g_avSkinningMatrices).storage);
  EXPECT_EQ(storage[0], 0.0f);
  EXPECT_EQ(storage[11], 11.0f);
  const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(storage[12 + i], identity[i]) << i;
  // Six registers hold two bones: the third index is left out, and the
  // storage after it (the projection) is untouched.
  const f32* next = reinterpret_cast<const f32*>(context->Parameters().Entry(kSV_g_mCamWorldToProject).storage);
  EXPECT_EQ(next, storage + 24);
  // An overrun would have put bone 1 here, whose first value is 100.
  EXPECT_EQ(next[0], 0.0f);
  // A raw matrix copies no more than both sides hold.
  const f32 small[4] = {9, 8, 7, 6};
  context->SetShaderMatrixRaw(GetShaderVar(kSV_g_mCamWorldToProject), small, 4);
  EXPECT_EQ(next[3], 6.0f);
  EXPECT_EQ(next[4], 0.0f);
}

TEST_F(RenderContextTest, SettersMarkDirtyOnlyOnAChangeAndFeedTheMirror) {
  ShaderParameter& entry = context->Parameters().Entry(kSV_g_vScreenSize);
  // Cleared by hand, so that a flag set afterwards can only come from the setter under test.
  entry.vertexDirty = entry.pixelDirty = 0;
  const f32 value[4] = {1, 2, 3, 4};
  context->SetShaderVec4(GetShaderVar(kSV_g_vScreenSize), value);
  EXPECT_NE(entry.vertexDirty, 0);
  EXPECT_NE(entry.pixelDirty, 0);
  entry.vertexDirty = entry.pixelDirty = 0;
  context->SetShaderVec4(GetShaderVar(kSV_g_vScreenSize), value);
  EXPECT_EQ(entry.vertexDirty, 0);
  // Mirrored variables reach the DrawState even without storage.
  context->SetShaderBool(GetShaderVar(kSV_g_bSkinning), true);
  EXPECT_EQ(context->drawState.bSkinning, 1u);
  const f32 specular[3] = {0.0005f, 0.5f, 0.0f};
  context->SetShaderVec3Mirrored(GetShaderVar(kSV_g_vSpecularColor), specular);
  // A component as small as 0.0005 is mirrored as exactly zero, while 0.5 passes unchanged.
  EXPECT_EQ(context->drawState.vSpecularColor[0], 0.0f);
  EXPECT_EQ(context->drawState.vSpecularColor[1], 0.5f);
  context->SetShaderIntMirrored(GetShaderVar(kSV_g_eAnimationType), 1);
  EXPECT_EQ(context->drawState.eAnimationType, 1);
  context->SetShaderTexture(GetShaderVar(kSV_g_samNormal1), &colour);
  EXPECT_EQ(context->drawState.samNormal1, &colour);
}

TEST_F(RenderContextTest, OnlyAChangedMirroredValueMakesThePermutationChoiceTestTheFieldsAgain) {
  UberShader* mesh = context->UberShaders().slots[0].get();
  // Starts from an empty table, so the one entry added next is the only possible match.
  mesh->table = PermutationTable();
  mesh->table.Insert(u64(1) << 23, 1);  // _Skn -> technique 1
  DrawState& state = context->drawState;
  const f32 opaque[3] = {1, 0, 0};
  context->SetShaderVec3Mirrored(GetShaderVar(kSV_g_vTransparencyFloats), opaque);
  // The key has no skinning bit yet, so nothing in the table matches and the choice is 0.
  EXPECT_EQ(SelectPermutation(0, nullptr, state, mesh), 0);
  context->SetShaderBool(GetShaderVar(kSV_g_bSkinning), true);
  EXPECT_EQ(SelectPermutation(0, nullptr, state, mesh), 1);
  // The same value again leaves the choice current: an emptied table is
  // not read.
  mesh->table = PermutationTable();
  context->SetShaderBool(GetShaderVar(kSV_g_bSkinning), true);
  EXPECT_EQ(SelectPermutation(0, nullptr, state, mesh), 1);
  // Another default normal map is another question; the key is the same,
  // so the table is still not read.
  Texture otherDefault;
  EXPECT_EQ(SelectPermutation(0, &otherDefault, state, mesh), 1);
  context->SetShaderBool(GetShaderVar(kSV_g_bSkinning), false);
  // A changed field forces a new lookup, and the emptied table has no match.
  EXPECT_EQ(SelectPermutation(0, &otherDefault, state, mesh), 0);
}

TEST_F(RenderContextTest, ASecondContextCopiesThePermutationTables) {
  const u32 names = ShaderNames::Count();
  RenderContext second(device, &Library(), 0x10, context.get());
  // An unchanged count shows that the second context interned no new names.
  EXPECT_EQ(ShaderNames::Count(), names);
  for (u32 id = 0; id < 120; ++id) {
    if (!context->UberShaders().slots[id]) continue;
    EXPECT_EQ(second.UberShaders().slots[id]->table.Entries(), context->UberShaders().slots[id]->table.Entries());
  }
}

}  // namespace
