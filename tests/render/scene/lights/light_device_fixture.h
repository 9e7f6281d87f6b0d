// A null-device graphics manager with a render context whose effect
// library declares the local-light and ocean variables (so their values
// can be read back from the parameter cache) and names the light-volume
// and ocean techniques; for the local-light and ocean tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/scene/null_context_fixture.h"

// Builds an effect library in memory, opens the null-device render context on it, and gives tests
// a way to read back what scene code wrote to the shader constants. SetUp first runs the base
// setup, then hands the writer every parameter and technique the tests name, and opens the context
// last. A test then calls scene code with that context and reads the results through Param, BoolOf
// and FloatOf, which look up the context's parameter entries by variable index.
class LightDeviceTest : public NullContextTest {
protected:
  void SetUp() override {
    NullContextTest::SetUp();
    // A fatal gtest failure inside the base setup returns only from that function, so without this
    // check SetUp would go on with a half-built fixture.
    if (HasFatalFailure()) return;

    EffectFileWriter writer;
    // The parameter's index is kept because each technique below refers to it in its vertex list.
    const u16 model = u16(writer.AddParameter("g_mModelToCamWorld", kSVT_Float, 4));
    for (const char* name : {"g_bPointLightA", "g_bPointLightB", "g_bPointLightC", "g_bPointLightD",
                             "g_bProjectedLight"})
      writer.AddParameter(name, kSVT_Bool, 1);
    for (const char* name : {"g_vPointLightPosA", "g_vPointLightColorA", "g_vPointLightInnerColorA",
                             "g_vPointLightPosB", "g_vPointLightColorB", "g_vPointLightInnerColorB",
                             "g_vProjectedLightColor", "g_vProjectedLightAttenuation", "g_vCelShadingThreshold",
                             "g_vCelShadingIntensity", "g_fOceanWaveScale", "g_vOceanCorner0", "g_vOceanCorner3"})
      writer.AddParameter(name, kSVT_Float, 1);
    writer.AddParameter("g_samProjectedLight", kSVT_Texture, 1);
    RenderStates defaults;
    defaults.SetDefaults();
    for (const char* name : {"RenderMesh", "RenderDeferredLightStencilStaticOnly", "RenderDeferredLightStencil",
                             "RenderDeferredPointLight", "RenderDeferredPointLightNoSpecular", "RenderOcean",
                             "RenderOceanSimple"}) {
      EffectFileWriter::Technique technique;
      technique.name = name;
      std::memcpy(technique.states, defaults.words, sizeof(defaults.words));
      technique.vertex = {{model, 0}};
      writer.AddTechnique(technique);
    }
    // The order matters: the second entry alone is black, and the clearing test compares the
    // projected light's sampler with the address of this very texture.
    Texture* textures[kDEFTEX_Count] = {&white, &black, &white, &white, &white};
    OpenContext(writer, textures);
  }

  const ShaderParameter& Param(u32 var) { return context->Parameters().Entry(var); }
  bool BoolOf(u32 var) { return Param(var).boolean != 0; }
  f32 FloatOf(u32 var, u32 component) {
    const ShaderParameter& e = Param(var);
    // A constant without storage yields a number that no test expects, so it fails the comparison
    // instead of passing as zero.
    if (e.storage == nullptr) return -12345.0f;
    f32 value;
    // Copying the four bytes reads the stored bits as a float without breaking the aliasing rules.
    std::memcpy(&value, &e.storage[component], 4);
    return value;
  }
  // The light volume test subtracts an earlier reading, so draws made before the call it measures
  // do not count.
  u32 Draws() { return device->CountCalls("DrawIndexedPrimitive"); }

  // A member rather than a local of SetUp, because its address is handed to the context and
  // compared by tests afterwards.
  Texture black;
};
