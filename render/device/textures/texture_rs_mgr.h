// TextureRsMgr: the manager of the resource type "Texture" (extension
// "Txtr"): it turns munged texture data (a 64-byte control part, the extra
// part of an entry, and a data part holding the DDS image) into the row's
// Texture, writes textures back into that form, and makes the placeholders
// that stand in a row while its texture is unloaded.
//
// A row's Texture object never moves: a load swaps the new contents into
// the row's object (its placeholder until then) and an unload swaps them
// out into a fresh object that waits one frame in the registry's release
// lists (texture.h).
//
// MungeParams and TexturePtrData are the converter's records; they are
// reflected so that their text can be read and written, and nothing here
// consults their values.
//
// Threads: the thread that owns the device (the type is bound to it).
// Failures: a load that fails answers null and leaves the row as it was.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "render/device/textures/texture_format.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_munge_params.h"

class Texture;
class TextureRegistry;
struct RsTypeDescriptor;

class TextureRsMgr : public RsManager {
public:
  class MungeParams : public RsMungeParams {
  public:
    static constexpr const char* kTypeName = "TextureRsMgr::MungeParams";
    RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    TextureFormat CompressedFormat = TextureFormat(-1);
    u32 MaxSize = 0;
    u32 MaxMips = 0;
    bool SplitHighMips = false;
    bool UseMempool = false;
    bool SmoothBinaryAlpha = false;
    bool ConvertGammaToPWL = false;
    f32 MipMapSharpen = 0;
    u32 ReduceLevels = 0;
    f32 AutoReduceTolerance = 0;
    u32 AutoReduceMaxLevels = 0;
  };

  struct TexturePtrData {
    static Array<Attribute*>* GetAttributes();
    Array<String> TextureFiles;
    s32 DesiredMip = 0;
    bool AsRectangle = false;
  };

  bool Initialize() override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  u32 GetMemorySize(const void* object) override;
  void* MakePlaceholder(s32 handle, const RsTypeDescriptor* descriptor) override;
  void OnBlockingWait(s32 handle, const RsTypeDescriptor* descriptor) override;

  // The load itself: control part, and the data part in one buffer or two
  // (joined). Answers the row's resident Texture or null.
  Texture* Load(s32 handle, const u8* control, u32 controlSize, const u8* const* data, const u32* dataSizes,
                u32 dataCount);
};

// Completes the resource pool's waiting requests when the calling thread
// holds the device: what a blocking wait for a device resource pumps.
void PumpDeviceResources();

// Registers "Texture" with its enums and records; later calls do nothing.
void RegisterTextureType();
RsTypeDescriptor* TextureTypeDescriptor();
