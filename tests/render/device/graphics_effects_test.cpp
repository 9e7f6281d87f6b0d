/*
 * Checks the render contexts that a graphics manager hands out: their binding to the back buffer,
 * the geometry they own, instanced drawing and the end of a scene. The first tests create contexts
 * and look at their fields and the device's buffer count. The instancing tests share one set of
 * streams, indices and declarations built in SetUp, then compare the device's recorded calls line
 * by line. There the order of the calls matters as much as their arguments.
 */
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"

namespace {

using GraphicsEffectsTest = DeviceTest;

TEST_F(GraphicsEffectsTest, ContextsAreListedBoundToTheBackBufferAndResetAtFrameBegin) {
  GraphicsManager* graphics = Make(640, 480);
  ASSERT_NE(graphics, nullptr);
  // No packs are mounted: the library loads nothing.
  ASSERT_NE(graphics->GetEffectLibrary(), nullptr);
  EXPECT_EQ(graphics->GetEffectLibrary()->TechniqueCount(), 0u);
  RenderContext* first = graphics->CreateRenderContext();
  RenderContext* second = graphics->CreateRenderContext();
  EXPECT_EQ(graphics->RenderContextCount(), 2u);
  // A new context starts with the back buffer as its first target, and the device's viewport
  // already has that target's width.
  EXPECT_EQ(first->ColourTarget(0), graphics->GetBackBuffer());
  EXPECT_EQ(Device().CurrentViewport().width, 640u);
  // Cleared by hand, so the full masks below can only come from BeginFrame, which has to reach
  // every listed context and not just the newest.
  first->States().dirtyMask = 0;
  second->States().dirtyMask = 0;
  ASSERT_TRUE(graphics->BeginFrame());
  EXPECT_EQ(first->States().dirtyMask, 0xFFFFFFFFu);
  EXPECT_EQ(second->States().dirtyMask, 0xFFFFFFFFu);
  graphics->EndFrame();
  graphics->DestroyRenderContext(second);
  EXPECT_EQ(graphics->RenderContextCount(), 1u);
  // The manager takes the remaining context with it.
}

TEST_F(GraphicsEffectsTest, AContextOwnsItsPassGeometryAndNeutralModifiersAndRetiresTheGeometryWithItself) {
  GraphicsManager* graphics = Make(640, 480);
  ASSERT_NE(graphics, nullptr);
  RenderContext* context = graphics->CreateRenderContext();
  ASSERT_NE(context->fullScreenTriangle, nullptr);
  ASSERT_NE(context->unitQuad, nullptr);
  ASSERT_NE(context->unitQuadIndices, nullptr);
  EXPECT_EQ(context->fullScreenTriangle->VertexCount(), 3u);
  EXPECT_EQ(context->unitQuad->VertexCount(), 4u);
  // A position is three floats, hence 12 bytes.
  EXPECT_EQ(context->unitQuad->Stride(), 12u);
  EXPECT_EQ(context->unitQuadIndices->Count(), 4u);
  // Four vertices fit in 16-bit indices.
  EXPECT_EQ(context->unitQuadIndices->Is32Bit(), 0u);
  EXPECT_EQ(context->unitQuadIndices->PrimitiveKind(), 3u);
  // Both streams share the one declaration of the position format.
  EXPECT_EQ(context->unitQuadDeclaration, graphics->GetVertexDeclaration(kVERTTYPE_Position));
  const MaterialModifiers& neutral = context->defaultModifiers;
  // Factors that multiply start at 1 and the added incandescence at 0, so a draw with these
  // modifiers leaves the material as it is.
  EXPECT_EQ(neutral.diffuse[0], 1.0f);
  EXPECT_EQ(neutral.specular[2], 1.0f);
  EXPECT_EQ(neutral.transparency, 1.0f);
  EXPECT_EQ(neutral.layer1, 1.0f);
  EXPECT_EQ(neutral.layer2, 1.0f);
  EXPECT_EQ(neutral.incandescence, 0.0f);
  EXPECT_EQ(neutral.texture, -16);
  // Taken while the context is alive. The three buffers that must go are those of the triangle,
  // the quad and the quad's indices.
  const u32 buffersBefore = Device().LiveBuffers();
  graphics->DestroyRenderContext(context);
  // Released by the device's owner outside a frame, the index buffer is
  // destroyed at once and the retired streams with it.
  EXPECT_EQ(graphics->RetiredBuffers(), 0u);
  EXPECT_EQ(Device().LiveBuffers(), buffersBefore - 3);
}

// A stream set of two streams and an instance stream of 10 records on the
// recording device.
class InstancedDrawTest : public DeviceTest {
protected:
  void SetUp() override {
    // The base installs the host, which has to happen before Make.
    DeviceTest::SetUp();
    graphics = Make(640, 480);
    ASSERT_NE(graphics, nullptr);
    context = graphics->CreateRenderContext();
    const f32 positions[4][3] = {};
    geometry[0] = graphics->CreateVertexStream(kVB_Static, {positions, 4, kVERTTYPE_Position});
    geometry[1] = graphics->CreateVertexStream(kVB_Static, {positions, 4, kVERTTYPE_Position});
    // No data is given, only room for 10 records; the tests look at offsets and never at contents.
    instances = graphics->CreateVertexStream(kVB_Static, {nullptr, 10, kVERTTYPE_Position});
    // Two triangles over four vertices. They show up in the draw call as 4 vertices and 2
    // primitives.
    const u16 quad[6] = {0, 1, 2, 2, 1, 3};
    indices = graphics->CreateIndexBuffer({quad, 6, 0, 2});
    const VertexFormat* formats[2] = {GetVertexFormat(kVERTTYPE_Position), GetVertexFormat(kVERTTYPE_Position)};
    // The third argument decides whether a declaration is instanced: null gives the plain one, and
    // a format adds a further stream after the two geometry streams.
    plain = graphics->GetVertexDeclaration(formats, 2, nullptr);
    withInstances = graphics->GetVertexDeclaration(formats, 2, GetVertexFormat(kVERTTYPE_Position));
    context->SetStreamSet(geometry, 2);
    // The scene is opened on the device directly, so EndScene on the context has one to end. The
    // log is cleared last, which keeps all the set-up calls out of it.
    Device().BeginScene();
    Device().ClearLog();
  }
  // Keeps the lines about streams, declarations, indices and draws in their order and drops the
  // rest, so other state the context sets does not disturb the comparison. The prefix SetStream
  // matches both the source and the frequency calls.
  std::vector<std::string> StreamCalls() {
    std::vector<std::string> calls;
    for (const std::string& line : Device().Log())
      if (line.rfind("SetStream", 0) == 0 || line.rfind("SetIndices", 0) == 0 || line.rfind("Draw", 0) == 0 ||
          line.rfind("SetVertexDeclaration", 0) == 0)
        calls.push_back(line);
    return calls;
  }
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  VertexStream* geometry[2] = {};
  VertexStream* instances = nullptr;
  IndexBuffer* indices = nullptr;
  VertexDeclaration* plain = nullptr;
  VertexDeclaration* withInstances = nullptr;
};

TEST_F(InstancedDrawTest, StreamsRepeatPerInstanceAndFrequenciesGoBackToOneAfterwards) {
  // The range 3 to 7 includes both ends, so there are 5 instances and the geometry streams get
  // 0x40000000 | 5. The instance stream starts at record 3, 3 * 12 = 36 bytes in, and advances one
  // record per instance. Without the return to 1 at the end, the next ordinary draw would still
  // read its streams as instanced.
  context->DrawInstanced(withInstances, indices, instances, 3, 7);
  EXPECT_EQ(StreamCalls(), (std::vector<std::string>{
                               "SetVertexDeclaration declaration",
                               "SetStreamSource 0 buffer 0 12",
                               "SetStreamSourceFreq 0 0x40000005",
                               "SetStreamSource 1 buffer 0 12",
                               "SetStreamSourceFreq 1 0x40000005",
                               "SetStreamSource 2 buffer 36 12",
                               "SetStreamSourceFreq 2 0x80000001",
                               "SetIndices buffer",
                               "DrawIndexedPrimitive 4 0 0 4 0 2",
                               "SetStreamSourceFreq 0 0x00000001",
                               "SetStreamSourceFreq 1 0x00000001",
                               "SetStreamSourceFreq 2 0x00000001",
                           }));
  // The declaration stays bound after the draw; only the frequencies are put back.
  EXPECT_EQ(context->currentDeclaration, withInstances);
}

TEST_F(InstancedDrawTest, ADeclarationWithoutInstancingKeepsTheFrequenciesAndABadRangeDrawsNothing) {
  // The range 0 to 0 is one instance, hence 0x40000001. With no instance stream in the
  // declaration, that value is still set after the draw.
  context->DrawInstanced(plain, indices, nullptr, 0, 0);
  EXPECT_EQ(Device().CountCalls("DrawIndexedPrimitive"), 1u);
  EXPECT_EQ(Device().StreamFrequency(0), 0x40000001u);
  Device().ClearLog();
  // A last instance before the first, a missing declaration and missing indices each return before
  // the first device call, so not even a stream is bound.
  context->DrawInstanced(plain, indices, nullptr, 4, 3);
  context->DrawInstanced(nullptr, indices, nullptr, 0, 0);
  context->DrawInstanced(plain, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(Device().Log().empty());
}

TEST_F(InstancedDrawTest, EndSceneUnbindsEveryStreamAndTheIndicesBeforeEndingTheScene) {
  context->EndScene();
  const std::vector<std::string>& log = Device().Log();
  // 16 streams, one index buffer and the end of the scene make 18 lines. All 16 slots are cleared
  // although only two were in use.
  ASSERT_EQ(log.size(), 18u);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(log[i], "SetStreamSource " + std::to_string(i) + " null 0 0");
  EXPECT_EQ(log[16], "SetIndices null");
  EXPECT_EQ(log[17], "EndScene");
}

}  // namespace
