// The UI kit's one-time set-up and teardown, and the kit objects through
// which the engine serves it: the file opener (kit names mapped and read
// as Blobs), the image creator (a movie's image files from the game's
// textures "UI/Flash/<movie>/<file>"), a logger that drops the kit's
// messages, a user-event handler that ignores events, and the bridge
// between engine textures and kit textures.
//
// FlashKitState is the manager's record of the kit: every kit object the
// set-up made, the shared font movie and the FlashConfig handle. The
// set-up (InitializeFlashKit) runs once; a second call does nothing. The
// teardown (ShutdownFlashKit) runs only when set up, and releases the kit
// objects in a fixed order; the file opener and the image creator stay
// until the record itself goes.
//
// The renderer comes from a factory the application installs (the
// engine's device renderer, ui/flash/flash_device_renderer.h); without one,
// or when it gives none (no device), the kit draws with its CPU
// rasteriser, as tests and device-less runs do.
//
// Engine textures wrapped for the kit keep their kit texture in
// Texture::uiTexture; the record owns it, and when the engine texture is
// released first the kit texture is told to stop using its storage. A
// device reset makes the renderer drop its device resources before and
// sets deviceWasReset after.
//
// Threads: the set-up, the teardown and every kit call run under the
// Flash lock with the graphics device held. Failures: a movie or font file
// that does not load leaves the kit without it (the kit warns once).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "platform/uikit/uikit.h"
#include "render/device/texture_ref.h"
#include "ui/flash/flash_commands.h"
#include "ui/flash/flash_resources.h"
#include "ui/flash/flash_translator.h"

class File;
class Texture;

// The kit's view of one engine file; owns it.
class GDelegatedFile_KW : public uikit::File {
public:
  explicit GDelegatedFile_KW(::File* file);
  ~GDelegatedFile_KW() override;

  const char* FilePath() override;
  bool IsValid() override { return m_file != nullptr; }
  bool IsWritable() override { return false; }
  int64_t Tell() override;
  int64_t Length() override;
  int ErrorCode() override { return 0; }
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;
  int SkipBytes(int count) override;
  int64_t BytesAvailable() override;
  bool Flush() override;
  int64_t Seek(int64_t offset, uikit::SeekOrigin origin) override;
  bool ChangeSize(int64_t) override { return false; }
  int CopyFromStream(uikit::File&, int) override { return -1; }
  bool Close() override;

private:
  ::File* m_file;
};

class FlashFileOpener : public uikit::FileOpener {
public:
  std::unique_ptr<uikit::File> OpenFile(const char* kitPath) override;
};

struct FlashKitState;

class FlashImageCreator : public uikit::ImageCreator {
public:
  explicit FlashImageCreator(FlashKitState& kit) : m_kit(kit) {}
  std::shared_ptr<uikit::ImageInfo> CreateImage(const uikit::ImageRequest& request) override;

private:
  FlashKitState& m_kit;
};

class FlashLogger : public uikit::Log {
public:
  void Message(uikit::LogLevel, std::string_view) override {}
};

class FlashUserEventHandler : public uikit::UserEventHandler {
public:
  void HandleEvent(uikit::MovieView&, const uikit::UserEvent&) override {}
};

using FlashRendererFactory = std::shared_ptr<uikit::Renderer> (*)();

struct FlashKitState {
  FlashKitState();
  ~FlashKitState();
  FlashKitState(const FlashKitState&) = delete;
  FlashKitState& operator=(const FlashKitState&) = delete;

  std::shared_ptr<uikit::Renderer> renderer;
  std::shared_ptr<FlashFileOpener> fileOpener;
  std::shared_ptr<uikit::Loader> loader;
  std::shared_ptr<FlashTranslator> translator;
  std::shared_ptr<FlashFSCommandHandler> fsCommandHandler;
  std::shared_ptr<FlashUserEventHandler> userEventHandler;
  std::shared_ptr<FlashImageCreator> imageCreator;
  std::shared_ptr<FlashLogger> logger;
  std::shared_ptr<uikit::MovieDef> sharedFontMovie;
  RsRef<FlashConfig> flashConfig;
  // The default font movie's Blob, held from the manager's creation until
  // the set-up.
  s32 defaultFontFile = -16;
  bool initialised = false;
  // Set after a device reset; read and cleared by the next draw.
  bool deviceWasReset = false;
  // What the set-up applied (for the start-up's report).
  FontConfiguration fonts;

  // The texture list of the movie being created: image files resolved
  // for it are pinned and recorded there. Null outside a creation.
  Array<RsRef<Texture>>* creatingMovieTextures = nullptr;
  // Image textures resolved while no movie was under creation; released
  // with the record.
  Array<RsRef<Texture>> unownedImageTextures{kMEMTAG_Flash};
  // Kit textures made from engine textures, by the pointer the engine
  // texture keeps in uiTexture; owned here.
  std::map<const void*, std::shared_ptr<uikit::Texture>> wrapped;
  // The renderer draws engine textures (the engine's renderer wraps the
  // Texture object itself); the CPU rasteriser gets copies of the texels
  // instead.
  bool wrapsDeviceTextures = false;
};

// An exported image whose texture was swapped, and the texture it had.
struct FlashReplacedImage {
  std::shared_ptr<uikit::ImageInfo> image;
  std::shared_ptr<uikit::Texture> original;
};
using FlashReplacedImages = std::map<std::string, FlashReplacedImage>;

// The renderer factory of later set-ups (null: the CPU rasteriser).
void SetFlashRendererFactory(FlashRendererFactory factory);

// The kit set-up: nothing when initialised. `textLanguage` picks the font
// set; `scriptState` is the game's main script state.
void InitializeFlashKit(FlashKitState& kit, u32 textLanguage);
// The kit teardown: nothing unless initialised.
void ShutdownFlashKit(FlashKitState& kit);

// The kit texture of an engine texture (made once, kept in uiTexture);
// null without a renderer or usable texels.
std::shared_ptr<uikit::Texture> WrapTextureForKit(FlashKitState& kit, Texture& texture);
// The engine texture behind `kitTexture` (a uiTexture value) goes: the kit
// texture stops using its storage and the record lets it go. Unknown
// pointers are ignored.
void ReleaseKitTexture(FlashKitState& kit, void* kitTexture);
// Unpins and releases textures the image creator resolved; empties the list.
void ReleaseFlashImageTextures(Array<RsRef<Texture>>& textures);

// The loading screens' picture swap on a movie definition: "LoadingTexture"
// must be an exported image (type 256..511); false otherwise. `replaced`
// records what was swapped. Restoring puts the movie's own texture back
// and lets the engine's go; false when nothing was replaced.
bool ReplaceLoadingTexture(FlashKitState& kit, uikit::MovieDef& movie, Texture& texture,
                           FlashReplacedImages& replaced);
bool RestoreLoadingTexture(FlashReplacedImages& replaced);
// Every swapped image goes back (a movie being destroyed).
void RestoreReplacedImages(FlashReplacedImages& replaced);

// Installs the kit's allocator hooks over FlashMemoryAllocator.
void InstallFlashAllocator();
