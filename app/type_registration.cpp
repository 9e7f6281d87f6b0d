/*
 * Puts the engine's enumerators into the enum registry, each as a text name and a 32-bit value
 * under a key made from its C++ type, then sets up the built-in prototypes and the Domain type
 * record. Apart from that, it turns the unmunged list into pairs of resource name and type
 * descriptor: the reader loads the whole file into memory and hands the bytes to the parser. The
 * parser looks each type up in the descriptor registry, so resource types must be registered
 * before the list is read.
 */
#include "app/type_registration.h"

#include "app/display_options.h"
#include "audio/music_set.h"
#include "core/text/enum_registry.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/domain.h"
#include "object/prototype/prototype.h"
#include "object/reflection/enum_kinds.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_debug_render.h"
#include "render/environment/weather.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

// E is spelled out at each call because the nested braces give the compiler nothing to deduce it
// from.
template <class E>
void RegisterEnumNames(std::initializer_list<std::pair<const char*, E>> names) {
  const EnumTypeKey key = EnumKeyOf<E>();
  for (const auto& entry : names) EnumRegistry::Register(key, entry.first, s32(entry.second));
}

void RegisterEngineEnums() {
  RegisterAttributeModifierEnums();
  RegisterRenderEnums();
  TypesOfWeatherEnum();
  RenderTypeEnum();
  WorldTypeEnum();
  RegisterEnumNames<TargetSlot>({{"kTARGET_Primary", kTARGET_Primary}, {"kTARGET_Secondary", kTARGET_Secondary}});
  RegisterEnumNames<ShotFraming>({{"kSTB_LineUp", kSTB_LineUp}, {"kSTB_FrameBoth", kSTB_FrameBoth}});
  RegisterEnumNames<CameraAxis>({{"kCAMAXIS_Radius", kCAMAXIS_Radius},
                                 {"kCAMAXIS_Azimuth", kCAMAXIS_Azimuth},
                                 {"kCAMAXIS_Altitude", kCAMAXIS_Altitude}});
  RegisterEnumNames<TransformAxis>({{"kTRANSFORMAXIS_X", kTRANSFORMAXIS_X},
                                    {"kTRANSFORMAXIS_Y", kTRANSFORMAXIS_Y},
                                    {"kTRANSFORMAXIS_Z", kTRANSFORMAXIS_Z}});
  RegisterEnumNames<ControllerVolumeType>({{"kCVT_TargetBarrier", kCVT_TargetBarrier}});
  RegisterEnumNames<TerrainTilingType>({{"kTTT_None", kTTT_None}, {"kTTT_RecenterOrigin", kTTT_RecenterOrigin}});
  RegisterKnownDomainEnum();
  RegisterWorldTypeEnum();
  RegisterEnumNames<MotionType>({{"kMT_Roving", kMT_Roving}, {"kMT_Fixed", kMT_Fixed}});
  RegisterEnumNames<SlopeHand>(
      {{"kSLPH_NONE", kSLPH_NONE}, {"kSLPH_LEFT", kSLPH_LEFT}, {"kSLPH_RIGHT", kSLPH_RIGHT}});
  RegisterMusicTransitionRules();
}

bool IsUnmungedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void RegisterEngineTypes() {
  // The comma expression gives the static a value, so the enums are registered while it is
  // initialised, on the first call. The lines below run on every call.
  static const bool enums = (RegisterEngineEnums(), true);
  (void)enums;
  RegisterBuiltinPrototypes();
  // Of the engine classes data may name, these exist so far.
  Domain::GetStaticType();
}

std::vector<UnmungedEntry> ParseUnmungedList(const char* text, size_t length) {
  std::vector<UnmungedEntry> entries;
  size_t at = 0;
  while (at < length) {
    // For "props/rock  Mesh # old" the line is cut at '#', trimmed to "props/rock  Mesh", and
    // split into the name "props/rock" and the type "Mesh".
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    // A zero ends the text as the reader sees it.
    size_t lineEnd = at;
    while (lineEnd < end && text[lineEnd] != '#' && text[lineEnd] != '\0') ++lineEnd;
    const bool stop = lineEnd < end && text[lineEnd] == '\0';
    size_t first = at;
    while (first < lineEnd && IsUnmungedBlank(text[first])) ++first;
    size_t last = lineEnd;
    while (last > first && IsUnmungedBlank(text[last - 1])) --last;
    if (first < last) {
      size_t split = first;
      while (split < last && !IsUnmungedBlank(text[split])) ++split;
      // A line with a single word has split == last and gives no entry.
      if (split < last) {
        // Split once: the rest of the line is the type name (columns may be
        // lined up with several blanks).
        size_t typeStart = split;
        while (typeStart < last && IsUnmungedBlank(text[typeStart])) ++typeStart;
        const std::string type(text + typeStart, last - typeStart);
        if (const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(type.c_str()))
          entries.push_back(UnmungedEntry{std::string(text + first, split - first), descriptor});
      }
    }
    // Tested after the line is handled, so an entry in front of the zero still counts.
    if (stop) break;
    at = end + 1;
  }
  return entries;
}

std::vector<UnmungedEntry> ReadUnmungedList(bool useIntermediateData) {
  if (!useIntermediateData) return {};
  File* file = File::Open("Data/Config/Unmunged.cfg", kFileRoot_Read, kFileOpen_Read);
  if (file == nullptr) return {};
  std::vector<UnmungedEntry> entries;
  const s64 size = file->GetSize();
  // The upper bound keeps the size within the signed 32-bit count that Read returns.
  if (size > 0 && size < 0x7FFFFFFF) {
    std::string text(size_t(size), '\0');
    const s32 read = file->Read(text.data(), u32(size));
    // A short read parses just the bytes that arrived; a failed one leaves the list empty.
    if (read > 0) entries = ParseUnmungedList(text.data(), size_t(read));
  }
  delete file;
  return entries;
}
