// The graphics manager's textures: releases, depth and scratch targets and
// the default textures every renderer may use.
#include "core/log/log.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// The index is the slot shared by m_defaultTextures, m_defaultTextureObjects and the log line, so
// adding or moving a name also touches the loops that count to 5.
const char* const kDefaultTextureNames[5] = {
    "Renderer/Textures/Common/White.dds",        "Renderer/Textures/Common/Black.dds",
    "Renderer/Textures/Common/Gray.dds",         "Renderer/Textures/Common/Default_Norm.dds",
    "Renderer/Textures/Common/Noise.dds",
};

}  // namespace

// Takes the address of the caller's pointer so that it can be cleared. Without a texture manager
// nothing is released, but the pointer is still nulled.
void GraphicsManager::ReleaseTexture(Texture** texture) {
  if (texture == nullptr || *texture == nullptr) return;
  if (m_textures != nullptr) m_textures->Release(*texture);
  *texture = nullptr;
}

Texture* GraphicsManager::CreateDepthTarget(u32 width, u32 height, u32 flags) {
  if (m_textures == nullptr || m_device == nullptr) return nullptr;
  return m_textures->CreateDepthTarget(m_device->Device(), width, height, flags, kTEXFMT_D24S8);
}

// Finds or makes a target of one mip level's size: a 256x64 texture with shift 7 gives 2x1, since
// 64 >> 7 is 0 and a side is never less than 1. Targets are shared by size, so what one caller
// draws lasts only until the next caller of that size draws.
Texture* GraphicsManager::GetScratchTarget(const Texture* texture, u32 shift) {
  if (texture == nullptr || m_textures == nullptr) return nullptr;
  // Shifting a 32-bit value by 32 or more is undefined, so the shift wraps: 32 acts as 0.
  const u32 s = shift % 32;
  const u32 width = (u32(texture->width) >> s) > 0 ? u32(texture->width) >> s : 1;
  const u32 height = (u32(texture->height) >> s) > 0 ? u32(texture->height) >> s : 1;
  for (const ScratchTarget& target : m_scratchTargets)
    if (target.width == width && target.height == height) return target.texture;
  Texture* made = m_textures->Create(m_textures->Live(), width, height, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
  // A failed creation is not kept, so the next call for that size tries again.
  if (made != nullptr) m_scratchTargets.PushBack({width, height, made});
  return made;
}

// The order matters: the load requests and the locks both work on the ids that
// ResolveDefaultTextures stores.
void GraphicsManager::LoadDefaultTextures() {
  ResolveDefaultTextures();
  for (u32 i = 0; i < 5; ++i) RsRef<Texture>(m_defaultTextures[i]).RequestLoadWithPriority(3);
  LockDefaultTextures();
}

void GraphicsManager::ResolveDefaultTextures() {
  RsTypeDescriptor* type = TextureTypeDescriptor();
  for (u32 i = 0; i < 5; ++i) m_defaultTextures[i] = ResolveResourceIdLocked(kDefaultTextureNames[i], type);
}

void GraphicsManager::LockDefaultTextures() {
  RsTypeDescriptor* type = TextureTypeDescriptor();
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (u32 i = 0; i < 5; ++i) {
    const RsRef<Texture> handle(m_defaultTextures[i]);
    if (!handle.IsValid() || table == nullptr) continue;
    m_defaultTextureObjects[i] = static_cast<Texture*>(table->Lock(handle.Row(), type));
    const Texture* texture = m_defaultTextureObjects[i];
    if (texture == nullptr) {
      // The lock pinned the row though nothing loaded, and the release
      // unlocks only what it holds: a pin kept here would keep the row's
      // placeholder past the device, where no thread may free it.
      table->Unlock(handle.Row(), type);
      continue;
    }
    Log::Print(kLOGCHAN_2, kLOG_Info, "textures: %s %s %ux%u, %u bytes", kDefaultTextureNames[i],
               TextureFormatName(texture->format), u32(texture->width), u32(texture->height),
               texture->GetMemorySize());
  }
  for (u32 i = 0; i < m_contexts.Count(); ++i) m_contexts[i]->SetDefaultTextures(m_defaultTextureObjects);
}

void GraphicsManager::ReleaseDefaultTextures() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (u32 i = 0; i < 5; ++i) {
    const RsRef<Texture> handle(m_defaultTextures[i]);
    // Only a slot with an object still holds a pin; LockDefaultTextures has already unlocked the
    // rows that came back null.
    if (m_defaultTextureObjects[i] != nullptr && table != nullptr) table->Unlock(handle.Row(), TextureTypeDescriptor());
    m_defaultTextureObjects[i] = nullptr;
    m_defaultTextures[i] = -16;
  }
  // The contexts receive the nulled array, so they are not left with the unlocked textures.
  for (u32 i = 0; i < m_contexts.Count(); ++i) m_contexts[i]->SetDefaultTextures(m_defaultTextureObjects);
}

void GraphicsManager::ReleaseScratchTargets() {
  for (const ScratchTarget& target : m_scratchTargets) {
    Texture* texture = target.texture;
    ReleaseTexture(&texture);
  }
  // Emptied after the releases, or GetScratchTarget would find the released textures by size.
  m_scratchTargets.Free();
}
