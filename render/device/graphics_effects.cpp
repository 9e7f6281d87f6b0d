// The graphics manager's compiled effects and render contexts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"

// Makes the library once. Both LoadEffects and CreateRenderContext call it, so a manager started
// with the bare-device flag gets its library on first use.
void GraphicsManager::CreateEffectLibrary() {
  if (m_effects == nullptr) m_effects = new EffectLibrary(m_device->Device());
}

// Builds the effect names from the file table and loads them in one call; the techniques are
// entered afterwards, and the counts and names logged below are read only then.
void GraphicsManager::LoadEffects() {
  CreateEffectLibrary();
  std::vector<std::string> names;
  for (const char* file : kEffectFiles) {
    char name[64];
    std::snprintf(name, sizeof(name), kEffectNameFormat, file);
    names.emplace_back(name);
  }
  m_effects->Load(names);
  m_effects->EnterTechniques();
  Log::Print(kLOGCHAN_2, kLOG_Info, "effects: %u files, %u techniques, %u parameters, %u sampler states",
             m_effects->FileCount(), m_effects->TechniqueCount(), m_effects->ParameterCount(),
             m_effects->SamplerStateCount());
  // An uber shader's permutations ("RenderMesh_Skn") are counted when the
  // render thread's context enumerates them, not listed one by one.
  for (u32 i = 0; i < m_effects->TechniqueCount(); ++i)
    if (std::strchr(m_effects->Technique(i).entry->name, '_') == nullptr)
      Log::Print(kLOGCHAN_2, kLOG_Info, "effects: technique %u %s", i, m_effects->Technique(i).entry->name);
}

// Leaves the library object itself in place; DestroyEffects is what deletes it.
void GraphicsManager::ReleaseEffects() {
  ShaderNames::Reset();
  if (m_effects != nullptr) m_effects->Release();
}

RenderContext* GraphicsManager::CreateRenderContext() {
  CreateEffectLibrary();
  // The oldest context in the list is handed to each later one; null tells the constructor that it
  // is building the first.
  const RenderContext* first = m_contexts.Count() > 0 ? m_contexts[0] : nullptr;
  auto* context = new RenderContext(m_device->Device(), m_effects, m_flags, first);
  // A failure here is only logged: the context is still set up, listed and returned.
  if (!context->CreatePassGeometry(*this))
    Log::Print(kLOGCHAN_2, kLOG_Warning, "effects: the render context's pass geometry could not be made");
  // The permutation counts are logged for the first context only, so further contexts do not
  // repeat them.
  if (first == nullptr) {
    for (const auto& slot : context->UberShaders().slots) {
      if (!slot) continue;
      Log::Print(kLOGCHAN_2, kLOG_Info, "effects: uber shader %s, %u permutations", slot->Shader->name,
                 slot->table.Count());
    }
  }
  // A new context starts on the back buffer and depth target of this moment, both null if no back
  // buffer has been wrapped.
  context->SetRenderTarget(m_backBuffer, m_depthStencil, false);
  context->SetDefaultTextures(m_defaultTextureObjects);
  m_contexts.PushBack(context);
  return context;
}

// Deletes the context only if it is found in the list, so null or a pointer already destroyed does
// nothing.
void GraphicsManager::DestroyRenderContext(RenderContext* context) {
  for (u32 i = 0; i < m_contexts.Count(); ++i) {
    if (m_contexts[i] != context) continue;
    m_contexts.RemoveAt(i);
    delete context;
    return;
  }
}

// BeginFrame calls this after opening the scene, so the listed contexts start the frame reset.
void GraphicsManager::ResetRenderContexts() {
  for (u32 i = 0; i < m_contexts.Count(); ++i) m_contexts[i]->ResetForFrame();
}

// The contexts go first because they were built with the library's pointer. A second call finds an
// empty list and a null library and does nothing.
void GraphicsManager::DestroyEffects() {
  for (u32 i = 0; i < m_contexts.Count(); ++i) delete m_contexts[i];
  m_contexts.Free();
  if (m_effects != nullptr) {
    ReleaseEffects();
    delete m_effects;
    m_effects = nullptr;
  }
}
