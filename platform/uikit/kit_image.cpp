// The kit's own image files: PNG, TGA, BMP and JPEG through stb_image,
// its memory through the kit allocator.
#include <cstring>

#include "platform/uikit/kit_internal.h"

#define STBI_MALLOC(size) ::uikit::Alloc(size)
#define STBI_REALLOC(block, size) ::uikit::Realloc(block, size)
#define STBI_FREE(block) ::uikit::Free(block)
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_THREAD_LOCALS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace uikit {

bool DecodeImage(const std::vector<uint8_t>& bytes, int* width, int* height, std::vector<uint8_t>* rgba) {
  if (bytes.empty() || bytes.size() > (size_t{1} << 30)) return false;
  int w = 0, h = 0, comp = 0;
  const int len = static_cast<int>(bytes.size());
  // Refuse pictures larger than any texture the kit makes before decoding.
  if (stbi_info_from_memory(bytes.data(), len, &w, &h, &comp) == 0 || w <= 0 || h <= 0 || w > 8192 ||
      h > 8192)
    return false;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 4);
  if (pixels == nullptr) return false;
  rgba->assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  *width = w;
  *height = h;
  return true;
}

}  // namespace uikit
