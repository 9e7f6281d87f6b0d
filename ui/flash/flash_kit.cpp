/*
 * Sets the kit up and takes it down, and carries the engine's memory, files and textures across to
 * it. InitializeFlashKit installs the allocator before it makes any kit object, then gives the
 * loader its renderer, helpers and fonts. Textures cross through WrapTextureForKit, which notes
 * each pair in kit.wrapped and in the engine texture's uiTexture, so that later requests find the
 * same kit texture. Images that movies name become engine resources, counted and locked in
 * CreateImage and given back by ReleaseFlashImageTextures. A resource handle with its low bit
 * clear stands for nothing held, and its count is left alone.
 */
#include "ui/flash/flash_kit.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log/log.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_format.h"
#include "resource/files/file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "ui/flash/flash_kit_adapters.h"

namespace {

// Read at each InitializeFlashKit; while it is null the kit gets the CPU rasteriser.
FlashRendererFactory g_flashRendererFactory = nullptr;

// Plain and aligned blocks have separate ways back, Free and FreeAligned, so the kit must return a
// block through the hook that matches the one it came from.
uikit::AllocatorHooks MakeFlashAllocatorHooks() {
  uikit::AllocatorHooks hooks;
  hooks.alloc = [](size_t size, void*) { return FlashMemoryAllocator::Alloc(size); };
  hooks.free = [](void* block, void*) { FlashMemoryAllocator::Free(block); };
  hooks.realloc = [](void* block, size_t size, void*) { return FlashMemoryAllocator::Realloc(block, size); };
  hooks.alignedAlloc = [](size_t size, size_t alignment, size_t extra, void*) {
    return FlashMemoryAllocator::AllocAligned(size, alignment, extra);
  };
  hooks.alignedFree = [](void* block, void*) { FlashMemoryAllocator::FreeAligned(block); };
  // The allocator has called the engine's handler already.
  hooks.outOfMemory = [](size_t, void*) {};
  return hooks;
}

uikit::FontStyle KitFontStyle(MapFontFlags style) {
  switch (style) {
    case MFF_Italic: return uikit::FontStyle::kItalic;
    case MFF_Bold: return uikit::FontStyle::kBold;
    case MFF_BoldItalic: return uikit::FontStyle::kBoldItalic;
    case MFF_Original: return uikit::FontStyle::kOriginal;
    // Any other flag value falls back to the normal style instead of failing.
    default: return uikit::FontStyle::kNormal;
  }
}

// The movie part of a kit movie name: its file name without folder and
// extension ("Data/UI/PC_Keys/Opt/PC_Keys.gfx" -> "PC_Keys").
std::string MovieNamePart(const std::string& name) {
  size_t start = name.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  // Searching from the start of the file name keeps dots in folder names out of it. The first dot
  // ends the name, so "a.b/Menu.en.gfx" gives "Menu".
  const size_t dot = name.find('.', start);
  return name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

// Despite the name it works both ways: delta +1 takes a count and -1 gives one back. Without a
// table, or with the handle's low bit clear, it does nothing.
void ReleaseRow(s32 handle, s32 delta) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table != nullptr && (handle & 1) != 0) table->AdjustRefCounts(&handle, 1, delta);
}

}  // namespace

// Takes ownership of the file, which Close or the destructor deletes.
GDelegatedFile_KW::GDelegatedFile_KW(::File* file) : m_file(file) {}

GDelegatedFile_KW::~GDelegatedFile_KW() { delete m_file; }

const char* GDelegatedFile_KW::FilePath() { return m_file != nullptr ? m_file->GetName() : nullptr; }

// Once Close has run m_file is null, and position and length are then reported as -1.
int64_t GDelegatedFile_KW::Tell() { return m_file != nullptr ? m_file->Tell() : -1; }

int64_t GDelegatedFile_KW::Length() { return m_file != nullptr ? m_file->GetSize() : -1; }

int GDelegatedFile_KW::Read(void* buffer, int count) {
  // A negative count is refused before the conversion to u32, where -1 would ask for 4294967295
  // bytes.
  if (m_file == nullptr || count < 0) return -1;
  return m_file->Read(buffer, u32(count));
}

int GDelegatedFile_KW::Write(const void* buffer, int count) {
  if (m_file == nullptr || count < 0) return -1;
  return m_file->Write(buffer, u32(count));
}

int GDelegatedFile_KW::SkipBytes(int count) {
  if (m_file == nullptr) return -1;
  // Reports the distance skipped, not the new position that a seek would give.
  return m_file->Seek(count, kFileSeek_Current) == -1 ? -1 : count;
}

int64_t GDelegatedFile_KW::BytesAvailable() {
  if (m_file == nullptr) return 0;
  return m_file->GetSize() - m_file->Tell();
}

bool GDelegatedFile_KW::Flush() {
  if (m_file != nullptr) m_file->Flush();
  return true;
}

int64_t GDelegatedFile_KW::Seek(int64_t offset, uikit::SeekOrigin origin) {
  if (m_file == nullptr) return -1;
  // The origin is passed on as its number, so the kit's enumerators must have the same values as
  // the engine's seek origins.
  return m_file->Seek(offset, int(origin));
}

bool GDelegatedFile_KW::Close() {
  delete m_file;
  // Keeps the destructor from deleting the file a second time and makes later calls take their
  // null branch.
  m_file = nullptr;
  return true;
}

std::unique_ptr<uikit::File> FlashFileOpener::OpenFile(const char* kitPath) {
  ::File* file = OpenFlashFile(kitPath);
  if (file == nullptr) return nullptr;
  // Ownership of the engine file passes to the adapter, and with it to the kit.
  return std::make_unique<GDelegatedFile_KW>(file);
}

// Maps an image named by a movie to an engine texture resource and wraps that for the kit. It
// returns null for whatever it cannot supply, and the holds it takes on the texture outlast the
// call.
std::shared_ptr<uikit::ImageInfo> FlashImageCreator::CreateImage(const uikit::ImageRequest& request) {
  if (request.kind != uikit::ImageInputKind::kFile) return nullptr;
  const std::string& path = request.filePath;
  const size_t slash = path.find_last_of("/\\");
  // The resource name is built from what follows the last separator, so a path without one is
  // refused.
  if (slash == std::string::npos) return nullptr;
  const RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor();
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (type == nullptr || table == nullptr) return nullptr;
  char name[kFlashPathCapacity];
  // Only the file name of the image is kept, under the movie's own name: movie
  // "Data/UI/PC_Keys/Opt/PC_Keys.gfx" with image "img/key.dds" gives "UI/Flash/PC_Keys/key.dds". A
  // name too long for the buffer is cut short, still terminated.
  std::snprintf(name, sizeof name, "UI/Flash/%s/%s", MovieNamePart(request.sourceMovie).c_str(),
                path.c_str() + slash + 1);
  const s32 handle = ResolveResourceIdLocked(name, type);
  if ((handle & 1) == 0) return nullptr;
  // The count is taken before the lock, and the failure branch below gives it back. On success
  // both are kept until ReleaseFlashImageTextures.
  ReleaseRow(handle, +1);
  Texture* texture = static_cast<Texture*>(table->Lock(RsRef<Texture>(handle).Row(), type));
  if (texture == nullptr) {
    ReleaseRow(handle, -1);
    return nullptr;
  }
  // While a movie is being created its own list takes the texture; otherwise the kit's list holds
  // it until the kit state is destroyed.
  Array<RsRef<Texture>>& list = m_kit.creatingMovieTextures != nullptr ? *m_kit.creatingMovieTextures
                                                                       : m_kit.unownedImageTextures;
  // Listed before the wrapping, so that if the wrapping fails the count and lock are still given
  // back along with the list.
  list.PushBack(RsRef<Texture>(handle));
  std::shared_ptr<uikit::Texture> wrapped = WrapTextureForKit(m_kit, *texture);
  if (wrapped == nullptr) return nullptr;
  auto info = std::make_shared<uikit::ImageInfo>();
  info->texture = wrapped;
  info->width = texture->width;
  info->height = texture->height;
  return info;
}

FlashKitState::FlashKitState() = default;

FlashKitState::~FlashKitState() {
  // Gives up the kit's objects before the engine textures behind them are unlocked. On a kit that
  // was never set up it does nothing, and the steps below still run.
  ShutdownFlashKit(*this);
  ReleaseFlashImageTextures(unownedImageTextures);
  // Engine textures that outlive the kit may still name these; the
  // release notice ignores pointers the record no longer has.
  wrapped.clear();
  if ((defaultFontFile & 1) != 0) ReleaseRow(defaultFontFile, -1);
}

void SetFlashRendererFactory(FlashRendererFactory factory) { g_flashRendererFactory = factory; }

void InstallFlashAllocator() {
  // Static, so the address handed to the kit stays valid after this returns; later calls pass the
  // same one.
  static const uikit::AllocatorHooks hooks = MakeFlashAllocatorHooks();
  uikit::SetAllocator(&hooks);
}

void InitializeFlashKit(FlashKitState& kit, u32 textLanguage) {
  // A second call changes nothing, not even the language; a new textLanguage takes effect only
  // after ShutdownFlashKit.
  if (kit.initialised) return;
  // 1-3: memory, files and the loader over them.
  InstallFlashAllocator();
  kit.fileOpener = std::make_shared<FlashFileOpener>();
  kit.loader = std::make_shared<uikit::Loader>(kit.fileOpener);
  // 4: the configuration may have been asked for before.
  if (!kit.flashConfig.IsValid()) kit.flashConfig = GetFlashConfigRef("UI/FlashConfig");
  // 5: a new renderer replaces any previous one.
  // A factory without a device to draw on gives none: the CPU rasteriser.
  kit.renderer = g_flashRendererFactory != nullptr ? g_flashRendererFactory() : nullptr;
  // Must be read before the fallback below, after which the renderer is set in both cases.
  // WrapTextureForKit uses it to choose between wrapping the engine texture and copying its
  // texels.
  kit.wrapsDeviceTextures = kit.renderer != nullptr;
  if (kit.renderer == nullptr) kit.renderer = uikit::MakeCpuRenderer();
  // 6: may be absent.
  const FlashConfig* config = FetchFlashConfig(kit.flashConfig);
  // 7-10: the renderer, translator, image creator and log on the loader.
  kit.loader->SetRenderer(kit.renderer);
  kit.translator = std::make_shared<FlashTranslator>();
  kit.loader->SetTranslator(kit.translator);
  kit.imageCreator = std::make_shared<FlashImageCreator>(kit);
  kit.loader->SetImageCreator(kit.imageCreator);
  kit.logger = std::make_shared<FlashLogger>();
  kit.loader->SetLog(kit.logger);
  // 11: given to each movie definition, not to the loader.
  kit.fsCommandHandler = std::make_shared<FlashFSCommandHandler>(kit.translator);
  kit.userEventHandler = std::make_shared<FlashUserEventHandler>();
  // 12: the set-up loads the font movie itself from here on.
  if ((kit.defaultFontFile & 1) != 0) ReleaseRow(kit.defaultFontFile, -1);
  // An even value, so the low-bit test here and in the destructor finds no count to give back.
  kit.defaultFontFile = -16;
  // 13: font map and library.
  auto fontMap = std::make_shared<uikit::FontMap>();
  auto fontLibrary = std::make_shared<uikit::FontLibrary>();
  // Both are on the loader before the shared font movie is created, and are filled afterwards
  // through the pointers kept here.
  kit.loader->SetFontMap(fontMap);
  kit.loader->SetFontLibrary(fontLibrary);
  // 14: the font set of the text language, its movie replacing the last.
  kit.fonts = ResolveFontConfiguration(config, textLanguage);
  // May come back null: the aliases are mapped all the same, but the library then gets no faces
  // from it.
  kit.sharedFontMovie = kit.loader->CreateMovie(kit.fonts.sharedFontFile.CStr());
  for (const FontAlias& alias : kit.fonts.aliases)
    fontMap->MapFont(alias.alias.CStr(), alias.font.CStr(), KitFontStyle(alias.style), 1.0f);
  // 15: the shared movie's faces join the library, not pinned.
  if (kit.sharedFontMovie != nullptr) fontLibrary->AddFontsFrom(*kit.sharedFontMovie, false);
  // 16: the loader holds the map and the library from here on.
  kit.initialised = true;
}

// Leaves kit.wrapped and the unowned image textures for the destructor. With the renderer gone,
// ReleaseKitTexture still removes records but has nothing to notify.
void ShutdownFlashKit(FlashKitState& kit) {
  if (!kit.initialised) return;
  kit.renderer.reset();
  kit.fsCommandHandler.reset();
  kit.userEventHandler.reset();
  kit.sharedFontMovie.reset();
  kit.translator.reset();
  kit.logger.reset();
  kit.loader.reset();
  // Allows InitializeFlashKit to build everything anew.
  kit.initialised = false;
}

// Gives the same kit texture for an engine texture as long as that one is recorded and valid, and
// makes and records a new one otherwise.
std::shared_ptr<uikit::Texture> WrapTextureForKit(FlashKitState& kit, Texture& texture) {
  if (texture.uiTexture != nullptr) {
    // uiTexture serves only as a key and is not followed, so a pointer left from an earlier kit
    // normally finds no record and a new texture is made.
    auto found = kit.wrapped.find(texture.uiTexture);
    if (found != kit.wrapped.end() && found->second->IsValid()) return found->second;
  }
  if (kit.renderer == nullptr) return nullptr;
  std::shared_ptr<uikit::Texture> made;
  if (kit.wrapsDeviceTextures) {
    // The engine's renderer draws the texture's device object of the
    // moment, so a texture remade by a reset or a reload stays drawn.
    if (texture.width == 0 || texture.height == 0) return nullptr;
    made = kit.renderer->WrapTexture(&texture, texture.width, texture.height);
  } else {
    // Without a device the kit draws from its own copy of the texels: the
    // top level of an uncompressed 32-bit image, BGRA in memory.
    const DdsImage* image = texture.Image();
    // The last test demands rows without padding, which the flat loop below relies on: 64 x 32
    // must be exactly 8192 bytes.
    if (image == nullptr || image->format != kTEXFMT_8888 || image->width == 0 || image->height == 0 ||
        image->texels.Count() < image->LevelSize(0) || image->LevelSize(0) != image->width * image->height * 4)
      return nullptr;
    std::vector<uint8_t> rgba(image->LevelSize(0));
    const u8* bgra = image->texels.Data();
    for (size_t i = 0; i < rgba.size(); i += 4) {
      // Red and blue trade places: 30, 20, 10, 255 becomes 10, 20, 30, 255. The copy is made once,
      // so later changes to the engine's texels do not reach it.
      rgba[i + 0] = bgra[i + 2];
      rgba[i + 1] = bgra[i + 1];
      rgba[i + 2] = bgra[i + 0];
      rgba[i + 3] = bgra[i + 3];
    }
    made = kit.renderer->CreateTexture(uikit::TextureFormat::kRgba8, int(image->width), int(image->height),
                                       rgba.data());
  }
  if (made == nullptr) return nullptr;
  // The record's shared reference keeps the kit texture alive, and so the bare pointer in
  // uiTexture stays good until ReleaseKitTexture or the end of the kit.
  kit.wrapped[made.get()] = made;
  texture.uiTexture = made.get();
  return made;
}

void ReleaseKitTexture(FlashKitState& kit, void* kitTexture) {
  auto found = kit.wrapped.find(kitTexture);
  // Null, unknown and already released pointers all end here, because the argument is only looked
  // up.
  if (found == kit.wrapped.end()) return;
  // Others may share this kit texture, so dropping the record alone would not cut it off from the
  // engine texture. It must come before the erase, which may drop the last reference.
  if (kit.renderer != nullptr) kit.renderer->ReleaseTexture(*found->second);
  kit.wrapped.erase(found);
}

// Gives back what CreateImage took, in reverse: the lock first, while the count still holds the
// resource, then the count.
void ReleaseFlashImageTextures(Array<RsRef<Texture>>& textures) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor();
  for (const RsRef<Texture>& handle : textures) {
    if (table == nullptr || type == nullptr || !handle.IsValid()) continue;
    table->Unlock(handle.Row(), type);
    ReleaseRow(handle.Handle(), -1);
  }
  // With the list empty, a second call gives nothing back twice.
  textures.SetCount(0);
}

// The movie's image is changed only after every check has passed, so a false return leaves the
// movie as it was.
bool ReplaceLoadingTexture(FlashKitState& kit, uikit::MovieDef& movie, Texture& texture,
                           FlashReplacedImages& replaced) {
  uikit::ExportedResource* exported = movie.GetExport("LoadingTexture");
  if (exported == nullptr || exported->typeCode < 256 || exported->typeCode > 511 || exported->image == nullptr)
    return false;
  std::shared_ptr<uikit::Texture> kitTexture = WrapTextureForKit(kit, texture);
  if (kitTexture == nullptr) return false;
  // A second swap keeps the movie's own texture of the first.
  auto found = replaced.find("LoadingTexture");
  // If the movie's own texture is A and B then C are swapped in, the second call takes A from the
  // record; reading the image instead would save B as the original.
  std::shared_ptr<uikit::Texture> original =
      found != replaced.end() ? found->second.original : exported->image->texture;
  exported->image->texture = kitTexture;
  replaced["LoadingTexture"] = FlashReplacedImage{exported->image, original};
  return true;
}

// False means that no swap was recorded. Removing the record lets a later swap note the movie's
// texture afresh.
bool RestoreLoadingTexture(FlashReplacedImages& replaced) {
  auto found = replaced.find("LoadingTexture");
  if (found == replaced.end()) return false;
  if (found->second.image != nullptr) found->second.image->texture = found->second.original;
  replaced.erase(found);
  return true;
}

void RestoreReplacedImages(FlashReplacedImages& replaced) {
  for (auto& [name, swap] : replaced)
    if (swap.image != nullptr) swap.image->texture = swap.original;
  // Cleared after the loop, so that a repeated call does not put old textures back over newer
  // ones.
  replaced.clear();
}
