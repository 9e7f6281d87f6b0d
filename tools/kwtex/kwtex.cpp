#include "tools/kwtex/kwtex.h"

#include <cstdio>

#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/loose/compiled_header.h"

namespace kwtex {

namespace {

const char* const kNames[kDefaultTextureCount] = {"White", "Black", "Gray", "Default_Norm", "Noise"};

// A8R8G8B8 texels are stored B, G, R, A.
void Fill(DdsImage& image, u8 r, u8 g, u8 b) {
  for (u32 i = 0; i + 3 < image.texels.Count(); i += 4) {
    image.texels[i] = b;
    image.texels[i + 1] = g;
    image.texels[i + 2] = r;
    image.texels[i + 3] = 255;
  }
}

// The noise: a linear congruential generator from a fixed seed, one byte a
// channel.
void FillNoise(DdsImage& image) {
  u32 state = 0x4B57u;
  for (u32 i = 0; i < image.texels.Count(); ++i) {
    state = state * 1664525u + 1013904223u;
    image.texels[i] = u8(state >> 24);
  }
}

}  // namespace

const char* DefaultTextureName(u32 index) { return index < kDefaultTextureCount ? kNames[index] : nullptr; }

bool BuildDefaultTexture(u32 index, std::vector<u8>* control, std::vector<u8>* data) {
  if (index >= kDefaultTextureCount) return false;
  const u32 size = index == 4 ? 64 : 8;
  DdsImage image;
  image.kind = kTEXTYPE_Bitmap;
  image.format = kTEXFMT_8888;
  image.width = size;
  image.height = size;
  image.mips = 1;
  image.texels.SetCount(u32(image.ExpectedSize()), true);
  switch (index) {
    case 0: Fill(image, 255, 255, 255); break;
    case 1: Fill(image, 0, 0, 0); break;
    case 2: Fill(image, 128, 128, 128); break;
    case 3: Fill(image, 128, 128, 255); break;
    default: FillNoise(image); break;
  }
  Texture texture;
  if (!texture.WrapImage(image)) return false;
  Array<u8> controlPart, dataPart;
  if (!texture.Save(controlPart, dataPart, false)) return false;
  control->assign(controlPart.begin(), controlPart.end());
  data->assign(dataPart.begin(), dataPart.end());
  return true;
}

bool BuildCompiledTexture(u32 index, std::vector<u8>* file) {
  std::vector<u8> control, data;
  if (!BuildDefaultTexture(index, &control, &data)) return false;
  CompiledHeader header = MakeCompiledHeader(TextureTypeDescriptor());
  header.compression = 1;
  header.mainSize = u32(data.size());
  header.storedSize = u32(control.size() + data.size());
  header.extraSize = u32(control.size());
  file->assign(kCompiledHeaderSize, 0);
  EncodeCompiledHeader(header, file->data());
  file->insert(file->end(), control.begin(), control.end());
  file->insert(file->end(), data.begin(), data.end());
  return true;
}

bool WriteDefaultTextures(const std::string& folder, std::string* error) {
  for (u32 i = 0; i < kDefaultTextureCount; ++i) {
    std::vector<u8> file;
    const std::string path = folder + "/" + kNames[i] + ".Txtr~c";
    if (!BuildCompiledTexture(i, &file)) {
      *error = "cannot build " + path;
      return false;
    }
    const std::string partial = path + ".tmp";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out != nullptr && std::fclose(out) != 0) {
      *error = "cannot write " + path;
      std::remove(partial.c_str());
      return false;
    }
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
      *error = "cannot write " + path;
      std::remove(partial.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace kwtex
