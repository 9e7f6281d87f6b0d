/*
 * Maps shader names to ShaderId records through one mutex-guarded hash table, which fills itself
 * with the predefined records on first use. A lookup takes the lock, makes sure those records are
 * present and searches by text; interning goes on to build a record when the search fails. The
 * map's keys are views and its values raw pointers, so the text and the record behind an entry
 * must live at least as long as the entry. Reset drops the map entries but keeps the owned memory,
 * while Free gives up both.
 */
#include "render/device/shaders/shader_names.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Each row's id equals its position, because GetPredefinedShaderId uses the id directly as an
// index. A row inserted in the middle would shift the later ids, and the kSHADER_ constants would
// have to follow.
ShaderId g_predefined[kSHADER_PredefinedCount] = {
    {"RenderMesh", 0},
    {"RenderMeshWireframe", 1},
    {"RenderLight", 2},
    {"RenderLightFalloff", 3},
    {"RenderLightFalloffBillboard", 4},
    {"RenderForceField", 5},
    {"RenderFeedback", 6},
    {"RenderStream", 7},
    {"RenderLightning", 8},
    {"RenderLava", 9},
    {"RenderLavaNew", 10},
    {"RenderSimpleVolumeFog", 11},
    {"RenderDistort", 12},
    {"RenderWind", 13},
    {"RenderWorkspace", 14},
    {"RenderMultiScroll", 15},
    {"RenderMultiScrollBloom", 16},
    {"RenderLampreyGoo", 17},
    {"RenderVideoScreen", 18},
    {"RenderCaustics", 19},
    {"RenderWhite", 20},
    {"RenderBackground", 21},
    {"RenderHSWater", 22},
    {"RenderHSWetSand", 23},
    {"RenderNoLightNoFog", 24},
    {"RenderPortal", 25},
    {"RenderOcean", 26},
    {"RenderOceanWireframe", 27},
    {"RenderOceanSimple", 28},
    {"RenderOceanDepth", 29},
    {"RenderOceanDepthSimple", 30},
    {"RenderOceanColor", 31},
    {"RenderOceanColorSimple", 32},
    {"RenderDeferredLightStencil", 33},
    {"RenderDeferredLightStencilStaticOnly", 34},
    {"RenderDeferredLightStencilHiXenonStaticOnly", 35},
    {"RenderDeferredPointLight", 36},
    {"RenderDeferredProjectedLight", 37},
    {"RenderDeferredPointLightNoSpecular", 38},
    {"RenderDeferredProjectedLightNoSpecular", 39},
    {"RenderDeferredSoftShadow", 40},
    {"RenderDebugTangents", 41},
    {"RenderDebugBitangents", 42},
    {"RenderDebugTris", 43},
    {"RenderDebugTrisTransparent", 44},
    {"RenderDebugTrisWireframe", 45},
    {"RenderDebugLines", 46},
    {"RenderDebugLinesTransparent", 47},
    {"RenderDebugLinesScreen", 48},
    {"RenderDebugMesh", 49},
    {"RenderDebugMeshTransparent", 50},
    {"RenderDebugMeshWireframe", 51},
    {"RenderDebugTriMesh", 52},
    {"RenderDebugTriMeshTransparent", 53},
    {"RenderDebugTriMeshWireframe", 54},
    {"RenderAmbMesh", 55},
    {"RenderDecal", 56},
    {"RenderSmoothDecal", 57},
    {"ImageCopy", 58},
    {"ImageCopyStencil", 59},
    {"ImageSpriteCopy", 60},
    {"ImageSpriteCopyRotated", 61},
    {"ImageDebugFontCopy", 62},
    {"ImageAlphaToColor", 63},
    {"ImageDownsampleDepth", 64},
    {"ImageReloadDepth", 65},
    {"ImageReloadZCull", 66},
    {"ImageAdd", 67},
    {"ImageBlend", 68},
    {"ImageBlendToAlpha", 69},
    {"ImageBlendAlpha", 70},
    {"ImageClear", 71},
    {"ImageCubeMapBlend", 72},
    {"ImageMin", 73},
    {"ImageMax", 74},
    {"ImageBoxFilter4", 75},
    {"ImageDiamondFilter4", 76},
    {"ImageSuperGaussFilter", 77},
    {"ImageCelOutline", 78},
    {"ImageBlitStencilCopy", 79},
    {"ImageBloomFilterHDR", 80},
    {"ImageAddToneMapHDR", 81},
    {"ImageAddToneMapHDRColor", 82},
    {"ImageAddToneMapHDRLuminance", 83},
    {"ImageAddToneMapHDRColorLuminance", 84},
    {"ImageBloomFilterLDR", 85},
    {"ImageAddToneMapLDR", 86},
    {"ImageAddToneMapLDRColor", 87},
    {"ImageAddToneMapLDRLuminance", 88},
    {"ImageAddToneMapLDRColorLuminance", 89},
    {"ImageFXAAFilter", 90},
    {"ImageShadowGenerateStencil", 91},
    {"ImageShadowOverlay", 92},
    {"ImageShadowOverlayExp", 93},
    {"ImageShadowOverlayExpWide", 94},
    {"ImageShadowOverlayWide", 95},
    {"RenderSSAO", 96},
    {"RenderCloudShadow", 97},
    {"RenderOcclusionQuery", 98},
    {"RenderParticleAdditive", 99},
    {"RenderParticleAlpha", 100},
    {"RenderParticleAdvanced", 101},
    {"RenderParticleNormalAdvanced", 102},
    {"RenderRibbonAdvanced", 103},
    {"RenderParticleLightFading", 104},
    {"RenderParticlePointLit", 105},
    {"RenderQuadTerrainDynamic", 106},
    {"RenderQuadTerrainStatic", 107},
    {"RenderQuadTerrainStaticMesh", 108},
    {"RenderQuadTerrainDynamicDepth", 109},
    {"RenderQuadTerrainStaticDepth", 110},
    {"RenderQuadTerrainStaticDepthFade", 111},
    {"RenderQuadTerrainStaticMeshDepth", 112},
    {"RenderQuadTerrainStaticMeshDepthFade", 113},
    {"RenderQuadTerrainDebugDataVis", 114},
    {"RenderSkyBox", 115},
    {"ImageReloadSky", 116},
    {"MemoryCopy", 117},
    {"Bink", 118},
    {"BinkAlpha", 119},
};

struct ShaderNameTable {
  std::mutex lock;
  // The keys do not own their characters: they view string literals, buffers in texts, or a
  // persistent text of the caller.
  std::unordered_map<std::string_view, ShaderId*> byName;
  std::vector<std::unique_ptr<char[]>> texts;
  // Held by pointer so that a record keeps its address when the vector grows; byName and the
  // callers hold that address.
  std::vector<std::unique_ptr<ShaderId>> records;
  bool predefinedAdded = false;

  // The caller must already hold the lock, since std::mutex is not recursive. Repeating the call
  // adds no entries: assigning to an existing key replaces only the value.
  void AddPredefinedLocked() {
    for (ShaderId& id : g_predefined) byName[id.name] = &id;
    predefinedAdded = true;
  }
  // The table starts with the predefined names.
  void Ensure() {
    // Free clears the flag, so the first lookup after it fills the table again.
    if (!predefinedAdded) AddPredefinedLocked();
  }
};

ShaderNameTable& ShaderNameTableOf() {
  static ShaderNameTable table;
  return table;
}

}  // namespace

// A name already present returns its existing record, and the persistent flag then plays no part.
// Search and insertion share one hold of the lock, so two threads cannot both make a record for
// the same new name.
ShaderId* InternShaderName(const char* text, bool persistent) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  ShaderNameTable& table = ShaderNameTableOf();
  std::lock_guard<std::mutex> guard(table.lock);
  table.Ensure();
  const auto found = table.byName.find(std::string_view(text));
  if (found != table.byName.end()) return found->second;
  const char* name = text;
  if (!persistent) {
    const size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length + 1);
    // The buffer does not move when its unique_ptr goes into texts, so this pointer stays good for
    // both the record and the key.
    name = copy.get();
    table.texts.push_back(std::move(copy));
  }
  // The size is read before the new entry goes in: with just the 120 predefined names present the
  // id is 120 + 120 = 240, and the next new name gets 241.
  auto record = std::make_unique<ShaderId>(ShaderId{name, u32(table.byName.size()) + kSHADER_PredefinedCount});
  ShaderId* made = record.get();
  table.records.push_back(std::move(record));
  table.byName.emplace(std::string_view(name), made);
  return made;
}

// Reads the static array without the table or its lock, so it works before the table is filled and
// after Free. Id 119 gives the last record, 120 gives null.
ShaderId* GetPredefinedShaderId(u32 id) { return id < kSHADER_PredefinedCount ? &g_predefined[id] : nullptr; }

ShaderId* FindInternedShaderName(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  ShaderNameTable& table = ShaderNameTableOf();
  std::lock_guard<std::mutex> guard(table.lock);
  table.Ensure();
  const auto found = table.byName.find(std::string_view(text));
  return found != table.byName.end() ? found->second : nullptr;
}

namespace ShaderNames {

void AddPredefined() {
  ShaderNameTable& table = ShaderNameTableOf();
  std::lock_guard<std::mutex> guard(table.lock);
  table.AddPredefinedLocked();
}

// Leaves records and texts alone, so ShaderId pointers handed out earlier stay readable although
// their names are no longer found. The map is back at 120 entries, so the next new name gets 240.
void Reset() {
  ShaderNameTable& table = ShaderNameTableOf();
  std::lock_guard<std::mutex> guard(table.lock);
  table.byName.clear();
  table.AddPredefinedLocked();
}

// Pointers to records made by InternShaderName dangle after this; pointers to predefined records
// stay valid.
void Free() {
  ShaderNameTable& table = ShaderNameTableOf();
  std::lock_guard<std::mutex> guard(table.lock);
  // The map goes first because its keys and values point into the two lists released below.
  table.byName.clear();
  table.records.clear();
  table.texts.clear();
  table.predefinedAdded = false;
}

u32 Count() {
  ShaderNameTable& table = ShaderNameTableOf();
  std::lock_guard<std::mutex> guard(table.lock);
  // Without this, a count taken before the first lookup would be 0 instead of 120.
  table.Ensure();
  return u32(table.byName.size());
}

}  // namespace ShaderNames
