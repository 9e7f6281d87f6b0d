// Dialogue data: the lines of a dialogue set (DialogLine), the set itself
// (DialogSet), and the two resources that hold named sets: DialogSets
// ("DialogSets", extension "Dialg"), the sets a character, talk, contact,
// cutscene or script asks for by name, and DialogReactionSets
// ("DialogReactionSets", "SayUh"), the sets a character reacts with, the
// map from generic dialogue types ("DT_Cheer") to set names and the line
// codes whose waves are worth caching early.
//
// Binary form (every integer and float in the stream's byte order; the
// sample packs are little-endian, a big-endian bundle swaps them):
//   string        u32 length counting the terminator (at most 256), then
//                 the bytes; an absent string is the length 0 alone; a
//                 line code is its identifier text (none: the one-byte
//                 empty string "\0")
//   DialogLine    line code, cue name, owner prototype (strings); body,
//                 transition body and face animation (resource names, as
//                 the resource system writes references); weight, max
//                 plays, body priority, face priority, leave-body-anim
//                 (one byte each); pre-line pause (f32)
//   DialogSet     u32 line count and the lines; post-line pause min and
//                 max, pre-line pause min and max (f32); priority (u16);
//                 flags (u16)
//   DialogSets    u32 set count, per set its name (string) and the set;
//                 trailer 0x446C6753
//   DialogReactionSets  the sets as above; u32 type count, per entry the
//                 type and the set name (strings); u32 line-code count and
//                 the codes (strings); trailer 0x44675253
// The trailers are read and not checked. Reading refuses, with a reason,
// what would not fit: a string over 256 bytes, any count beyond the bytes
// left, and a set of more than 127 lines (the playback state indexes lines
// with a signed byte).
//
// Text form: the reflected attribute text; the tables as blocks of
// "name = DialogSet{...}" entries, Lines as "[ DialogLine{...} ... ]";
// every new element starts from the defaults below; a key named twice
// keeps the later entry.
//
// Ownership: the resource system owns loaded objects through the two
// managers (create, free, read and write the binary form). Threads: a
// loaded resource is only read; reading and writing run on the caller's
// thread. Failures: the readers answer null (and a reason when asked);
// nothing is reported to the log.
#pragma once

#include <type_traits>

#include "anim/anim_enums.h"
#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/type_identity.h"
#include "object/values/sound_cue.h"
#include "resource/types/rs_manager.h"

class Attribute;
class AnimResource;
class RsCacheHelper;
class String;
struct RsTypeDescriptor;

// Who outranks whom when two lines or sets compete; higher wins. Damage
// reactions and scripted lines interleave so that a scripted line beats a
// damage line of the same grade; above kSLP_DamageHigh a line counts as
// important (its speaker cannot be talked to).
enum SayLinePriority : s32 {
  kSLP_DamageLow = 0,
  kSLP_ScriptLow = 1,
  kSLP_DamageDefault = 2,
  kSLP_ScriptDefault = 3,
  kSLP_DamageHigh = 4,
  kSLP_ScriptHigh = 5,
  kSLP_Death = 6,
  kSLP_Cutscene = 7,
};
KW_TYPE_NAME(SayLinePriority, "SayLinePriority");

// The reading rules of a set (DialogSet::Flags).
enum DialogSetFlag : u16 {
  kDSF_SayAllLinesInSet = 0x01,
  kDSF_ReadSequentially = 0x02,
  kDSF_PreserveIndex = 0x04,
  kDSF_FinishLine = 0x08,
  kDSF_LocalSpeakerOnly = 0x10,
};

// One line of a set. A plain record; copying adds references to its names.
struct DialogLine {
  static constexpr const char* kTypeName = "DialogLine";
  static Array<Attribute*>* GetAttributes();

  LineCode Line;                            // -1: played from SoundCueName
  SoundCue SoundCueName;                    // non-localised lines only
  Name OwnerProtoName;                      // who says it; empty: the voice
  bool LeaveBodyAnim = true;
  RsRef<AnimResource> TransitionBodyAnim;
  RsRef<AnimResource> BodyAnim;
  RsRef<AnimResource> FaceAnim;
  u8 Weight = 1;
  s8 MaxPlays = -1;                         // -1 endless, 0 never
  s8 BodyAnimPriority_ = 17;                // an AnimationPriority (kAP_Cinematic)
  s8 FaceAnimPriority_ = 8;                 // an AnimationPriority (kAP_FaceAnim)
  f32 PreLinePause = -1.0f;                 // below 0: the set's range applies

  // The AnimationPriority accessors behind FaceAnimPriority and
  // BodyAnimPriority (values are kept as signed bytes).
  AnimationPriority GetFaceAnimPriority() const { return AnimationPriority(FaceAnimPriority_); }
  void SetFaceAnimPriority(AnimationPriority value) { FaceAnimPriority_ = s8(value); }
  AnimationPriority GetBodyAnimPriority() const { return AnimationPriority(BodyAnimPriority_); }
  void SetBodyAnimPriority(AnimationPriority value) { BodyAnimPriority_ = s8(value); }
};

// A named, ordered list of lines with its pauses, priority and rules.
struct DialogSet {
  static constexpr const char* kTypeName = "DialogSet";
  static Array<Attribute*>* GetAttributes();

  DialogSet();

  Array<DialogLine> Lines;
  Range<f32> PostLinePauseRange{0.0f, 0.0f};
  Range<f32> PreLinePauseRange{0.0f, 0.0f};
  s16 LinePriority = kSLP_ScriptDefault;
  u16 Flags = kDSF_PreserveIndex;

  SayLinePriority GetLinePriority() const { return SayLinePriority(LinePriority); }
  void SetLinePriority(SayLinePriority value) { LinePriority = s16(value); }
  bool HasFlag(u16 flag) const { return (Flags & flag) != 0; }
  void SetFlag(u16 flag, bool on) { Flags = on ? u16(Flags | flag) : u16(Flags & ~flag); }

  bool GetSayAllLinesInSet() const { return HasFlag(kDSF_SayAllLinesInSet); }
  void SetSayAllLinesInSet(bool on) { SetFlag(kDSF_SayAllLinesInSet, on); }
  bool GetReadSequentially() const { return HasFlag(kDSF_ReadSequentially); }
  void SetReadSequentially(bool on) { SetFlag(kDSF_ReadSequentially, on); }
  bool GetPreserveIndex() const { return HasFlag(kDSF_PreserveIndex); }
  void SetPreserveIndex(bool on) { SetFlag(kDSF_PreserveIndex, on); }
  bool GetFinishLine() const { return HasFlag(kDSF_FinishLine); }
  void SetFinishLine(bool on) { SetFlag(kDSF_FinishLine, on); }
  bool GetLocalSpeakerOnly() const { return HasFlag(kDSF_LocalSpeakerOnly); }
  void SetLocalSpeakerOnly(bool on) { SetFlag(kDSF_LocalSpeakerOnly, on); }
};

// The sets of one DialogSets resource, by set name.
class DialogSets : public RTTIObject {
public:
  static constexpr const char* kTypeName = "DialogSets";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  DialogSets();
  ~DialogSets() override;
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  HashTable<Name, DialogSet> Sets;  // attribute "DialogSets"
};

// A character's reaction sets: dialogue types to set names, the sets, and
// the line codes to cache early.
class DialogReactionSets : public RTTIObject {
public:
  static constexpr const char* kTypeName = "DialogReactionSets";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  DialogReactionSets();
  ~DialogReactionSets() override;
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  HashTable<Name, Name> DialogSetTypesByName;  // "DT_Cheer" -> set name
  HashTable<Name, DialogSet> Sets;             // attribute "DialogSets"
  Array<LineCode> PreloadToLRUCache;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<DialogLine> : std::true_type {};
template <>
struct IsRelocatable<DialogSet> : std::true_type {};

template <>
struct RsTypeOf<DialogSets> {
  static RsTypeDescriptor* Descriptor();
};
template <>
struct RsTypeOf<DialogReactionSets> {
  static RsTypeDescriptor* Descriptor();
};

constexpr u32 kDialogSetsTrailer = 0x446C6753u;          // "DlgS" big-endian
constexpr u32 kDialogReactionSetsTrailer = 0x44675253u;  // "DgRS" big-endian
// Strings of the binary form, the terminator included.
constexpr u32 kDialogStringMax = 256;
// Lines a set may hold: playback indexes them with a signed byte.
constexpr u32 kDialogSetMaxLines = 127;

// Readers of the binary form. `references` resolves animation names (null:
// the names are read and dropped, the handles left invalid). Null on any
// failure, with a one-line reason in *error when given.
DialogSets* ReadDialogSets(const u8* bytes, u32 size, bool bigEndian, RsCacheHelper* references,
                           String* error = nullptr);
DialogReactionSets* ReadDialogReactionSets(const u8* bytes, u32 size, bool bigEndian, RsCacheHelper* references,
                                           String* error = nullptr);
// Writers: append the binary form to `out` (references by name through
// `references`; null writes every reference as the empty name). False when
// a string would not fit the form (over 256 bytes) or a set holds more
// than 127 lines.
bool WriteDialogSets(const DialogSets& sets, Array<u8>& out, bool bigEndian, RsCacheHelper* references);
bool WriteDialogReactionSets(const DialogReactionSets& sets, Array<u8>& out, bool bigEndian,
                             RsCacheHelper* references);
// Frees an object made by a reader or a manager (null does nothing).
void DestroyDialogSets(DialogSets* sets);
void DestroyDialogReactionSets(DialogReactionSets* sets);

class DialogSetsRsMgr : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
};

class DialogReactionSetsRsMgr : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
};

// Registers SayLinePriority's names (once).
void RegisterSayLinePriorityEnum();
// Registers both resource types with their text reader and writer (once;
// later calls do nothing).
void RegisterDialogSetTypes();
