// Shaders: the built-in uber shaders as the render contexts enumerate
// them, the permutation a few materials choose (with the render states
// its compiled technique carries, once the effects are loaded), and one
// branch record in its reflected text form. Runs without the device: the
// permutations are named, then read from the loaded effects.
#include <cstdio>
#include <string>

#include "core/text/text_output_data_stream.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/reflection/object_text.h"
#include "render/device/graphics_manager.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/uber_shader.h"

namespace {

// The name of a key's permutation of an uber shader.
std::string PermutationName(const UberShader& uber, u64 key) {
  u32 positions = 0;
  for (u32 p = 0; p < uber.BranchCount(); ++p)
    if ((key & uber.Branch(p).ownBit) != 0) positions |= 1u << p;
  return uber.AppendBranchSuffixes(positions);
}

// The blending, colour and depth writes of a loaded technique, or nothing
// when the effects hold no technique of that name.
std::string LoadedStates(const std::string& name) {
  GraphicsManager* graphics = GraphicsManager::Get();
  const EffectLibrary* library = graphics != nullptr ? graphics->GetEffectLibrary() : nullptr;
  const ShaderId* id = FindInternedShaderName(name.c_str());
  const s32 index = library != nullptr && id != nullptr ? library->FindTechnique(id) : 0;
  if (index <= 0) return std::string();
  const u32* words = library->Technique(u32(index)).entry->states;
  char blend[48] = "no blending";
  if (words[3] != 0) std::snprintf(blend, sizeof(blend), "blending source %u onto %u", words[6], words[7]);
  char text[112];
  std::snprintf(text, sizeof(text), " (%s, colour writes %u, depth writes %u)", blend, words[9], words[11]);
  return text;
}

class ShadersTourStep : public TourStep {
public:
  const char* GetName() const override { return "shaders"; }
  void OnStarted(TourContext& context) override {
    UberShaderTable optimised, full;
    for (auto* table : {&optimised, &full}) {
      BuildBuiltinUberShaders(*table);
      CloseBranchMasks(*table, table == &optimised ? 0x10 : 0);
      for (auto& slot : table->slots)
        if (slot) slot->BuildPermutations(0, 0xFFFFFFFFu, 0, nullptr);
    }
    for (u32 id : {0u, 101u, 103u, 115u})
      std::fprintf(context.out, "Shaders: %s has %u permutations with optimised shaders, %u without\n",
                   optimised.slots[id]->Shader->name, optimised.slots[id]->table.Count(),
                   full.slots[id]->table.Count());

    // Each draw state's features pick a key; the key names the technique.
    struct Material {
      const char* what;
      void (*set)(DrawState&);
    };
    const Material materials[] = {
        {"a skinned material with a specular colour", [](DrawState& s) { s.bSkinning = 1; s.vSpecularColor[0] = 1; }},
        {"a half-transparent material", [](DrawState& s) { s.vTransparencyFloats[0] = 0.5f; }},
        {"a cut-out material drawn into depth", [](DrawState& s) { s.bBinaryAlpha = s.bDepth = 1; }},
        {"a plain opaque material", [](DrawState&) {}},
    };
    const UberShader& mesh = *optimised.slots[0];
    for (const Material& material : materials) {
      DrawState state{};
      state.selectedShaderId = 0xFFFFFFFFu;
      state.vTransparencyFloats[0] = 1.0f;
      material.set(state);
      SelectPermutation(0, nullptr, state, &mesh);
      const std::string name = state.selectedKey != 0 ? PermutationName(mesh, state.selectedKey) : "RenderMesh";
      std::fprintf(context.out, "Shaders: %s draws with %s%s%s\n", material.what, name.c_str(),
                   state.selectedKey != 0 ? "" : " itself", LoadedStates(name).c_str());
    }

    TextOutputDataStream text;
    WriteObjectText(text, &optimised.slots[0]->Branch(5));
    std::fprintf(context.out, "Shaders: the depth branch of RenderMesh: %s\n", text.GetText());
  }
};

}  // namespace

TourStep* MakeShadersTourStep() { return new ShadersTourStep; }
