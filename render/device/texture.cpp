#include "render/device/texture.h"

#include "core/memory/memory.h"
#include "platform/thread.h"
#include "resource/instances/rs_instance_mgr.h"

void* Texture::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Texture); }
void Texture::operator delete(void* block) noexcept { MemDelete(block); }

Texture::~Texture() {
  if (surface != nullptr) surface->Release();
}

void Texture::WrapSurface(gfx::Surface* wrapped) {
  surface = wrapped;
  wrappedSurface = true;
  const gfx::SurfaceDesc desc = wrapped->GetDesc();
  width = desc.width;
  height = desc.height;
  format = desc.format;
}

void* TextureRegistry::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Texture); }
void TextureRegistry::operator delete(void* block) noexcept { MemDelete(block); }
void* ResourcePool::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_ResourcePool); }
void ResourcePool::operator delete(void* block) noexcept { MemDelete(block); }

TextureRegistry::TextureRegistry() {
  if (RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor())
    SetResourceTypeThread(type, plat::CurrentThreadId(), 0, nullptr);
}

TextureRegistry::~TextureRegistry() {
  for (Array<Texture*>* list : {&m_live, &m_pending, &m_releasing}) {
    for (Texture* texture : *list) delete texture;
    list->Free();
  }
}

Texture* TextureRegistry::CreateForSurface(u32 flags) {
  Texture* texture = new Texture;
  if (texture == nullptr) return nullptr;
  texture->flags = flags;
  m_live.PushBack(texture);
  return texture;
}

Texture* TextureRegistry::CreateDepthTarget(gfx::Device* device, u32 width, u32 height, u32 flags, u32 format) {
  gfx::Surface* surface = nullptr;
  if (device->CreateDepthStencilSurface(width, height, gfx::kFMT_D24S8, &surface) != gfx::kOK) return nullptr;
  Texture* texture = new Texture;
  if (texture == nullptr) {
    surface->Release();
    return nullptr;
  }
  texture->flags = flags;
  texture->surface = surface;
  texture->width = width;
  texture->height = height;
  texture->format = format;
  m_live.PushBack(texture);
  return texture;
}

void TextureRegistry::Release(Texture* texture) {
  if (texture == nullptr) return;
  m_live.RemoveValue(texture);
  m_pending.PushBack(texture);
}

void TextureRegistry::FlushReleases() {
  for (Texture* texture : m_releasing) delete texture;
  m_releasing.SetCount(0);
  std::swap(m_pending, m_releasing);
}
