// libFuzzer target: arbitrary text read as an Effect with every event kind
// registered, written back and read again. The second read must hold the
// same events in the same order (the stored timeline is never sorted a
// second time), with the same start times bit for bit (non-finite ones
// included), and writing it must give the same text. Elements that are no
// events and unknown classes are reported and skipped; nothing may crash,
// leak or read past the text.
//
// The same text is also read as an effect table, a water effect table and
// debris data (written, read and written again: the two writes must match; bad
// material names fail the read) and as the attribute block of the effect,
// fade-out, render mesh and foliage components on components that have no
// entity.
//
// Every post event read is laid over a frame as an environment override
// whose weight is the event's `Duration` (any number, NaN included): its
// modifiers that name no field of the record, a field of another kind or
// a range are dropped when bound, and a weight that is not above 0 (NaN
// included) must leave the frame's records exactly as the climate gave
// them. Every material event's map is built onto a mesh instance and
// cleared again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "effects/co_effect.h"
#include "effects/co_fade_out.h"
#include "effects/co_render_foliage.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_table.h"
#include "effects/events/rigid_body_event.h"
#include "effects/events/material_event.h"
#include "effects/post_event.h"
#include "effects/water_effect_table.h"
#include "object/reflection/object_text.h"
#include "physics/collision_filter.h"
#include "fuzz/fuzz_text.h"
#include "object/curves/attribute_modifier.h"
#include "object/reflection/rtti_object.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"

namespace {

void EffectTimelineFuzzQuiet(void*, int, int, const char*) {}

Effect* EffectTimelineFuzzRead(const RsTypeDescriptor* type, const char* text, size_t size) {
  TextInputDataStream in(text, size);
  void* object = nullptr;
  type->ReadText(&object, in);
  return static_cast<Effect*>(object);
}

std::string EffectTimelineFuzzWrite(const RsTypeDescriptor* type, Effect* effect) {
  TextOutputDataStream out;
  type->WriteText(effect, out);
  return std::string(out.GetText());
}

// A table type's text read, written, read and written again; the writes
// must match.
void EffectTimelineFuzzTable(const RsTypeDescriptor* type, const std::string& text) {
  if (type == nullptr) return;
  void* first = nullptr;
  {
    TextInputDataStream in(text.c_str(), text.size());
    type->ReadText(&first, in);
  }
  if (first == nullptr) return;
  TextOutputDataStream out;
  type->WriteText(first, out);
  const std::string written(out.GetText());
  void* second = nullptr;
  {
    TextInputDataStream in(written.c_str(), written.size());
    type->ReadText(&second, in);
  }
  if (second == nullptr) std::abort();
  TextOutputDataStream again;
  type->WriteText(second, again);
  if (std::string(again.GetText()) != written) std::abort();
  type->Manager->DestroyObject(type, first);
  type->Manager->DestroyObject(type, second);
}

template <class C>
void EffectTimelineFuzzComponent(const std::string& text) {
  C component;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAttributes(component.AttributeBase(), *C::GetAttributes(), in, &component);
}

// The post events' lists as one override each over a fresh frame.
void EffectTimelineFuzzOverrides(const Effect& effect) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  for (Event* event : effect.Timeline) {
    if (event == nullptr) continue;
    if (event->GetType() == MaterialEvent::GetStaticType()) {
      const auto* material = static_cast<const MaterialEvent*>(event);
      MeshInstance mesh;
      mesh.SetMaterialModifiers(material->MaterialModifiers, material->ModifyAllMaterials, false);
      mesh.ClearMaterialModifiers();
      continue;
    }
    if (event->GetType() != PostEvent::GetStaticType()) continue;
    const auto* post = static_cast<const PostEvent*>(event);
    PoolHandle handle;
    scene->AddEnvironmentOverride(nullptr, &post->PostModifiers, &post->FogModifiers, handle, post->Duration, false);
    const EnvironmentOverride* added = scene->ResolveEnvironmentOverride(handle);
    if (added != nullptr && (added->post.Count() > post->PostModifiers.Count() ||
                             added->fog.Count() > post->FogModifiers.Count()))
      std::abort();
    scene->PrepareBuildFrame();
    SceneFrame* frame = scene->GetBuildFrame();
    if (frame != nullptr) {
      frame->lighting = scene->GetLightingEnvironment();
      scene->ApplyEnvironment(0.033f, *frame);
      const LightingEnvironment& fresh = scene->GetLightingEnvironment();
      if (!(post->Duration > 0.0f) &&
          (std::memcmp(&frame->lighting.Post, &fresh.Post, sizeof(PostSettings)) != 0 ||
           std::memcmp(&frame->lighting.Fog, &fresh.Fog, sizeof(FogSettings)) != 0))
        std::abort();
    }
    scene->RemoveEnvironmentOverride(handle);
  }
}

u32 BitsOf(f32 value) {
  u32 bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::AddListener(&EffectTimelineFuzzQuiet, nullptr);
    RegisterAttributeModifiers();
    RegisterEffectType();
    RegisterPhysicsEnums();
    RegisterEffectTableType();
    RegisterWaterEffectTableType();
    RegisterMeshInstanceTypes();
    CreateSceneGraph(0);
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  EffectTimelineFuzzTable(RsTypeOf<EffectTable>::Descriptor(), text);
  EffectTimelineFuzzTable(RsTypeOf<WaterEffectTable>::Descriptor(), text);
  EffectTimelineFuzzTable(RsTypeOf<RigidBodyEventData>::Descriptor(), text);
  EffectTimelineFuzzComponent<CoEffect>(text);
  EffectTimelineFuzzComponent<CoFadeOut>(text);
  EffectTimelineFuzzComponent<CoRenderMesh>(text);
  EffectTimelineFuzzComponent<CoRenderFoliage>(text);
  const RsTypeDescriptor* type = RsTypeOf<Effect>::Descriptor();
  Effect* first = EffectTimelineFuzzRead(type, text.c_str(), text.size());
  if (first == nullptr) return 0;
  EffectTimelineFuzzOverrides(*first);
  const std::string written = EffectTimelineFuzzWrite(type, first);
  Effect* second = EffectTimelineFuzzRead(type, written.c_str(), written.size());
  if (second == nullptr) std::abort();
  const Array<Event*>& a = first->Timeline;
  const Array<Event*>& b = second->Timeline;
  if (a.Count() != b.Count()) std::abort();
  for (u32 i = 0; i < a.Count(); ++i) {
    if ((a[i] == nullptr) != (b[i] == nullptr)) std::abort();
    if (a[i] == nullptr) continue;
    if (a[i]->GetType() != b[i]->GetType() || BitsOf(a[i]->StartTime) != BitsOf(b[i]->StartTime)) std::abort();
  }
  if (EffectTimelineFuzzWrite(type, second) != written) std::abort();
  type->Manager->DestroyObject(type, first);
  type->Manager->DestroyObject(type, second);
  return 0;
}
