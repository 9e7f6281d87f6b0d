// The interface's two data resources and the font set-up they drive.
//
//   DUIMovie    ("dui")   one Flash movie: its kit file path (FlashFile,
//                         mapped by MapFlashPath) and the textures its
//                         images use (Textures). Named "UI/Flash/<folder>/
//                         <name>".
//   FlashConfig ("Flcfg") the one font configuration, "UI/FlashConfig":
//                         per language (FontIndexMap, six values in
//                         kLANG_ order) the index of its font set in
//                         FontMapping; each set (FontMapper) names the
//                         shared font movie (SharedFontFile) and maps the
//                         font names movies use to the fonts that movie
//                         holds, with a style (FontMap).
// Both are attribute text, category 0x20 (text and interface):
//   DUIMovie{FlashFile=/Shared/Fonts.gfx;Textures=[@UI/Flash/X/a.png];}
//   FlashConfig{FontIndexMap={kLANG_enUS=0;kLANG_frFR=0;};
//     FontMapping=[FontMapper{SharedFontFile="/Shared/Fonts.gfx";
//                  FontMap={"$Menu"=<"Liberation Sans",MFF_Bold>;};}];}
// FontIndexMap reads as a list (values past the sixth land in the sixth)
// or as a block keyed by kLANG_ names (an unknown name fails with
// "invalid enum value (%s = %d, limit %u)"); FontMapping must open with
// "[" ("expected token '[', got something else"); of two FontMap entries
// with the same alias the later one stays.
//
// ResolveFontConfiguration picks the font set of the text language (or
// the built-in English set, see there); the kit set-up applies it.
//
// Ownership: the resource system owns loaded objects (tag Object); the
// font lists use the Flash tag (52). Threads: loaded where the resource
// system builds text objects, read afterwards under the Flash lock.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "render/device/texture_ref.h"

class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// The kit's map-font styles, registered as an enum ("MFF_Normal" ...).
enum MapFontFlags : s32 {
  MFF_Normal = 0,
  MFF_Italic = 1,
  MFF_Bold = 2,
  MFF_BoldItalic = 3,
  MFF_Original = 4,
};

struct DUIMovie {
  static constexpr const char* kTypeName = "DUIMovie";
  static Array<Attribute*>* GetAttributes();

  DUIMovie();

  ::Name FlashFile;
  Array<RsRef<Texture>> Textures;
};

struct FontMapper {
  static constexpr const char* kTypeName = "FontMapper";
  static Array<Attribute*>* GetAttributes();

  FontMapper();

  HashTable<String, Tuple<String, MapFontFlags>> FontMap;
  String SharedFontFile;
};

// FontMapping's list: an Array under the Flash tag whose text must open
// with "[".
template <class T>
class FlashList : public Array<T> {
public:
  FlashList();
};

struct FlashConfig {
  static constexpr const char* kTypeName = "FlashConfig";
  static constexpr u32 kLanguages = 6;
  static Array<Attribute*>* GetAttributes();

  FlashConfig();

  // Entries a text does not set are 0: the first font set.
  u32 FontIndexMap[kLanguages] = {0, 0, 0, 0, 0, 0};
  FlashList<FontMapper> FontMapping;
};

KW_TYPE_NAME(MapFontFlags, "GFxFontMap::MapFontFlags");
KW_TYPE_NAME(DUIMovie, "DUIMovie");
KW_TYPE_NAME(FontMapper, "FontMapper");
KW_TYPE_NAME(FlashConfig, "FlashConfig");

template <class T>
struct TypeNameOf<FlashList<T>> : TypeNameOf<Array<T>> {};
template <class T>
struct IsRelocatable;
template <class T>
struct IsRelocatable<FlashList<T>> : std::true_type {};
template <>
struct IsRelocatable<FontMapper> : std::true_type {};

template <>
struct RsTypeOf<DUIMovie> {
  static RsTypeDescriptor* Descriptor();
};
template <>
struct RsTypeOf<FlashConfig> {
  static RsTypeDescriptor* Descriptor();
};

// The text writers and readers the resource system calls: a missing
// object writes the null value; reading fills the object present, or
// makes one unless the value is null.
void WriteDUIMovieText(const void* object, OutputDataStream& stream);
void ReadDUIMovieText(void** object, InputDataStream& stream);
void WriteFlashConfigText(const void* object, OutputDataStream& stream);
void ReadFlashConfigText(void** object, InputDataStream& stream);

// Registers both types, the font style enum and the language enum (a
// second call does nothing).
void RegisterFlashResourceTypes();

// Handles of named resources, resolved under the resource lock (invalid
// for null, "" or an unknown name), and their loaded objects, loading at
// priority 1000 and waiting (null for an invalid handle or a failed load).
RsRef<DUIMovie> GetDUIMovieRef(const char* name);
RsRef<FlashConfig> GetFlashConfigRef(const char* name);
DUIMovie* FetchDUIMovie(RsRef<DUIMovie> handle);
FlashConfig* FetchFlashConfig(RsRef<FlashConfig> handle);
// Queues a load of the configuration at priority 100 without waiting.
void RequestFlashConfig(RsRef<FlashConfig> handle);

// The font set to apply: the shared font movie's kit path and the aliases
// to map into the kit's font map (each at scale 1.0), in the order they
// are to be mapped.
struct FontAlias {
  String alias;
  String font;
  MapFontFlags style = MFF_Normal;
};
template <>
struct IsRelocatable<FontAlias> : std::true_type {};
struct FontConfiguration {
  String sharedFontFile;
  Array<FontAlias> aliases{kMEMTAG_Flash};
  // True for the built-in English set.
  bool builtIn = false;
};

// The built-in set's font movie and aliases, used without a configuration.
constexpr const char* kBuiltInFontFile = "Data/UI/Fonts/Opt/EnglishFonts.gfx";

// The font set of `language` in `config`: FontMapping[FontIndexMap
// [language]], aliases in alias order. Without a configuration the
// built-in English set ("$Fancy" -> "Schreibweise", "$Menu" -> "Trade
// Gothic LT Std Extended", both MFF_Normal). A language outside 0..5 or an
// index that FontMapping does not have also gives the built-in set, with
// one warning, rather than reading past either list.
FontConfiguration ResolveFontConfiguration(const FlashConfig* config, u32 language);

// "ui: fonts <name>: $A -> X, $B -> Y": the set's font movie name (its
// file name without folder and extension) and its aliases in order.
String DescribeFontConfiguration(const FontConfiguration& fonts);
