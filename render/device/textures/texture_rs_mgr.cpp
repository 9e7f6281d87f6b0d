#include "render/device/textures/texture_rs_mgr.h"

#include <cstring>

#include "core/memory/memory.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/reflection/container_kinds.h"
#include "render/device/graphics_manager.h"
#include "render/device/munge_attribute.h"
#include "render/device/texture.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"

namespace {

TextureRsMgr g_textureManager;

// The Texture record's size in the stored 32-bit layout.
constexpr u32 kTextureObjectSize = 52;

RsTypeDescriptor g_textureDescriptor{"Texture", "Txtr", "Texture Data", kTextureObjectSize, kRSC_Render,
                                     0x7191,    0,      kRSK_Native,    &g_textureManager};

// Null while there is no graphics manager, and each caller handles that: Load fails, while
// releasing falls back to doing the work directly.
TextureRegistry* Registry() {
  GraphicsManager* graphics = GraphicsManager::Get();
  return graphics != nullptr ? graphics->GetTextureRegistry() : nullptr;
}

// Releases a texture as the graphics manager does: placeholders at once,
// others one frame late; without a registry (no device) at once.
void ReleaseTextureObject(Texture* texture) {
  if (texture == nullptr) return;
  if (TextureRegistry* registry = Registry()) {
    registry->Release(texture);
    return;
  }
  texture->ReleaseDeviceObjects();
  delete texture;
}

// The attribute's name is the member's own spelling, so renaming a member of MungeParams also
// changes the name it is registered under.
#define KW_MUNGE_FIELD(type, field, value) \
  AddMungeAttribute<type>(list, KW_ATTRIBUTE_OFFSET(TextureRsMgr::MungeParams, field), #field, value)

void MungeParamsTable(Array<Attribute*>& list) {
  // -1 lies outside the format table; 0 could not stand for no format, being kTEXFMT_8888.
  KW_MUNGE_FIELD(TextureFormat, CompressedFormat, TextureFormat(-1));
  KW_MUNGE_FIELD(u32, MaxSize, 0u);
  KW_MUNGE_FIELD(u32, MaxMips, 0u);
  KW_MUNGE_FIELD(bool, SplitHighMips, false);
  KW_MUNGE_FIELD(bool, UseMempool, false);
  KW_MUNGE_FIELD(bool, SmoothBinaryAlpha, false);
  KW_MUNGE_FIELD(bool, ConvertGammaToPWL, false);
  KW_MUNGE_FIELD(f32, MipMapSharpen, 0.0f);
  KW_MUNGE_FIELD(u32, ReduceLevels, 0u);
  KW_MUNGE_FIELD(f32, AutoReduceTolerance, 0.0f);
  KW_MUNGE_FIELD(u32, AutoReduceMaxLevels, 0u);
}

#undef KW_MUNGE_FIELD

void TexturePtrDataTable(Array<Attribute*>& list) {
  using D = TextureRsMgr::TexturePtrData;
  AddReferenceAttribute<Array<String>>(list, KW_ATTRIBUTE_OFFSET(D, TextureFiles), "TextureFiles");
  AddMungeAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(D, DesiredMip), "DesiredMip", 0);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(D, AsRectangle), "AsRectangle", false);
}

}  // namespace

KW_TYPE_NAME(TextureRsMgr::MungeParams, "TextureRsMgr::MungeParams");
KW_TYPE_NAME(TextureRsMgr::TexturePtrData, "TextureRsMgr::TexturePtrData");

RTTIType* TextureRsMgr::MungeParams::GetStaticType() {
  return StaticTypeRecord<MungeParams>(&RsMungeParams::GetStaticType, &ClassFactory<MungeParams>,
                                       &MungeParams::GetAttributes, kMEMTAG_Attribute);
}

Array<Attribute*>* TextureRsMgr::MungeParams::GetAttributes() {
  return ClassAttributeList<MungeParams, RsMungeParams>(&MungeParamsTable);
}

Array<Attribute*>* TextureRsMgr::TexturePtrData::GetAttributes() {
  return ClassAttributeList<TexturePtrData>(&TexturePtrDataTable);
}

// Fails until the graphics manager has a texture registry, so the device side has to be set up
// first.
bool TextureRsMgr::Initialize() { return Registry() != nullptr; }

void TextureRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  ReleaseTextureObject(static_cast<Texture*>(object));
}

// Returns the object that now stands for the handle, which is the row's resident texture when
// there is one and the freshly built texture otherwise. Null means there was no registry, no data
// or a failed creation, and in those cases the table has not been touched.
Texture* TextureRsMgr::Load(s32 handle, const u8* control, u32 controlSize, const u8* const* data,
                            const u32* dataSizes, u32 dataCount) {
  TextureRegistry* registry = Registry();
  if (registry == nullptr || dataCount == 0) return nullptr;
  // A data part in two buffers is joined; the reader wants one run.
  Array<u8> joined{kMEMTAG_Texture};
  // A single buffer is read in place without a copy; `joined` is filled only for two and must
  // outlive the creation call.
  const u8* bytes = data[0];
  u32 size = dataSizes[0];
  if (dataCount == 2) {
    joined.Append(data[0], dataSizes[0]);
    joined.Append(data[1], dataSizes[1]);
    bytes = joined.Data();
    size = joined.Count();
  }
  Texture* loaded = registry->CreateFromMemory(control, controlSize, bytes, size);
  if (loaded == nullptr) return nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // A usable handle has bit 0 set and its row number from bit 4 up: 0x35 is row 3. The row is
  // checked against the table before anything is looked up with it.
  const bool validRow = (handle & 1) != 0 && table != nullptr && (u32(handle) >> 4) < table->GetRowCount();
  Texture* resident =
      validRow ? static_cast<Texture*>(table->GetOrCreatePlaceholder(u32(handle) >> 4, &g_textureDescriptor, true))
               : nullptr;
  if (resident == nullptr) {
    // No row to stand in (a load outside the table): the new texture is it.
    loaded->handle = handle;
    return loaded;
  }
  // AdoptLoaded is given both textures and returns the one to let go of, which is released here.
  // Returning `resident` and not `loaded` keeps references to the row's object good across a
  // reload.
  Texture* old = registry->AdoptLoaded(loaded, resident);
  ReleaseTextureObject(old);
  return resident;
}

// The extra file holds the control part and the main files the data. Each is taken from its
// current position to its end, so a 100-byte file standing at 20 gives 80 bytes. The pointers lead
// straight into the files' buffers, which must stay alive until Load returns. Main files after the
// second are not used.
void* TextureRsMgr::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile* extraFile,
                              Array<MemFile*>& mainFiles, File*) {
  if (extraFile == nullptr || mainFiles.IsEmpty()) return nullptr;
  const s64 start = extraFile->Tell();
  const u8* control = extraFile->GetBuffer() + start;
  const u32 controlSize = u32(extraFile->GetSize() - start);
  const u8* data[2] = {};
  u32 sizes[2] = {};
  const u32 count = mainFiles.Count() >= 2 ? 2 : 1;
  for (u32 i = 0; i < count; ++i) {
    if (mainFiles[i] == nullptr) return nullptr;
    const s64 at = mainFiles[i]->Tell();
    data[i] = mainFiles[i]->GetBuffer() + at;
    sizes[i] = u32(mainFiles[i]->GetSize() - at);
  }
  return Load(helper.GetHandle(), control, controlSize, data, sizes, count);
}

// Both parts are first saved to memory in the output byte order, so a failed Save leaves the files
// untouched. `outParams`, when given, needs room for 8 bytes.
bool TextureRsMgr::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8* outParams,
                         File* extraFile, File* mainFile) {
  if (object == nullptr || extraFile == nullptr || mainFile == nullptr) return false;
  Texture* texture = static_cast<Texture*>(object);
  Array<u8> control{kMEMTAG_Texture};
  Array<u8> data{kMEMTAG_Texture};
  if (!texture->Save(control, data, Rs_IsBigEndianOutput())) return false;
  // The flag word, widened to 64 bits, is reported with the parameters.
  if (outParams != nullptr) {
    const u64 flags = texture->flags;
    std::memcpy(outParams, &flags, sizeof flags);
  }
  // The control part goes first, and a short write of it stops the data part from being written. A
  // false result can therefore leave one file already written.
  return extraFile->Write(control.Data(), control.Count()) == s32(control.Count()) &&
         mainFile->Write(data.Data(), data.Count()) == s32(data.Count());
}

// Asks for the whole main part as one segment. A size of u32(-1) adds none, and neither does a
// failed allocation, so callers must be ready for an empty list. A size of 0 still gets a 16-byte
// block, which gives the segment a real base. The block is held by the segment until FreeSegments.
void TextureRsMgr::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  if (mainSize == u32(-1)) return;
  void* block = MemAlloc(mainSize != 0 ? mainSize : 16, 16, kMEMTAG_Texture);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

void TextureRsMgr::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Cleared so that a second call on the same list does not free the block twice; the entries
    // themselves stay in the array.
    segment.base = nullptr;
  }
}

u32 TextureRsMgr::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  // The texture's own figure does not count the two C++ objects behind it, so they are added here.
  return static_cast<const Texture*>(object)->GetMemorySize() + u32(sizeof(Texture) + sizeof(TextureInternal));
}

// Gives the row an object without loaded contents. An existing placeholder is returned as it is, a
// loaded texture is reduced to one, and an empty row gets a new object. A bad handle, a row out of
// range or a row without any file bit gives null.
void* TextureRsMgr::MakePlaceholder(s32 handle, const RsTypeDescriptor*) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || (handle & 1) == 0) return nullptr;
  const u32 row = u32(handle) >> 4;
  if (row >= table->GetRowCount() || (table->GetState(row) & kRSROW_FileMask) == 0) return nullptr;
  // Bit 0 of the object word is not part of the address and must be masked off before the word is
  // used as a pointer.
  auto* held = reinterpret_cast<Texture*>(table->GetObjectWord(row) & ~uintptr_t(1));
  if (held != nullptr && held->IsPlaceholder()) return held;
  if (held != nullptr) {
    if (TextureRegistry* registry = Registry()) return registry->ReleaseToPlaceholder(held);
    // Without a registry the texture is emptied where it stands, so its address does not change.
    held->ReleaseDeviceObjects();
    held->flags = kTEXFLAG_Placeholder;
    return held;
  }
  Texture* made = new Texture;
  if (made == nullptr) return nullptr;
  made->flags = kTEXFLAG_Placeholder;
  made->handle = handle;
  return made;
}

// Does nothing unless the graphics manager reports the caller as device owner. OnBlockingWait
// calls it so that the pool's requests can still be completed while the owner waits for a
// resource.
void PumpDeviceResources() {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || !graphics->IsDeviceOwner()) return;
  if (ResourcePool* pool = graphics->GetResourcePool()) pool->CompleteRequests();
}

void TextureRsMgr::OnBlockingWait(s32, const RsTypeDescriptor*) { PumpDeviceResources(); }

RsTypeDescriptor* TextureTypeDescriptor() { return &g_textureDescriptor; }

// Later calls return at once. The flag is a plain bool without a lock, so the calls belong on one
// thread.
void RegisterTextureType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The enum names go in before the attribute lists are requested, because CompressedFormat is a
  // TextureFormat field. The two lists are fetched only for the effect of the call, and the
  // descriptor is registered last, when the rest is in place.
  RegisterTextureEnums();
  TextureRsMgr::MungeParams::GetAttributes();
  TextureRsMgr::TexturePtrData::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_textureDescriptor, nullptr, nullptr, nullptr);
}
