/*
 * Defines how dialogue sets and reaction sets are described, loaded, saved and destroyed as
 * resources. The attribute tables near the top drive the text form, while DialogReader and
 * DialogWriter handle a compact binary form whose field order lives in the paired ReadStored and
 * WriteStored functions; the two halves of a pair must change together. On loading, a manager's
 * Construct finds the bytes of the main file, and the reader builds a whole object or returns
 * null. On saving, Write collects the bytes in memory and hands them to the file only if the
 * writer refused nothing. RegisterDialogSetTypes ties the types, descriptors and text functions
 * together and has to run before the registry can know them.
 */
#include "game/mission/dialog/dialog_set.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "anim/resource/anim_resource.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_load_report.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

// A set's lines in text must open with "[": anything else is reported the
// way compiled lists report it, and the lines are left as they were.
template <>
struct ValueKind<Array<DialogLine>> : RecordListKind<DialogLine> {
  // Hides the base's Read to add the bracket test, then passes a proper list on. The
  // specialisation has to be declared before DialogSetTable uses the array type, as C++ demands of
  // any specialisation that would otherwise be instantiated from the general template.
  static void Read(InputDataStream& stream, Array<DialogLine>& value) {
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      // The unwanted value is stepped over so that reading can go on with whatever follows it.
      stream.SkipValue();
      return;
    }
    RecordListKind<DialogLine>::Read(stream, value);
  }
};

namespace {

// One manager per resource type. The descriptors below hold their addresses, which is how a
// resource of either type reaches its Construct, Write and DestroyObject.
DialogSetsRsMgr g_dialogSetsManager;
DialogReactionSetsRsMgr g_dialogReactionSetsManager;

// The sizes the data was built for (an object header and its tables): they
// seed the types' hashes, so they never follow sizeof.
constexpr u32 kDialogSetsObjectSize = 32;
constexpr u32 kDialogReactionSetsObjectSize = 80;

// Audio category, flags 0x320: unloaded with its last reference, built on
// the resource thread, carried flag 0x200.
constexpr u32 kDialogTypeFlags = kRSF_ResourceThread | kRSF_Unloadable | kRSF_Carried200;

RsTypeDescriptor g_dialogSetsDescriptor{"DialogSets",
                                        "Dialg",
                                        "A collection of dialog sets",
                                        kDialogSetsObjectSize,
                                        kRSC_Audio,
                                        kDialogTypeFlags,
                                        0,
                                        kRSK_Native,
                                        &g_dialogSetsManager};

RsTypeDescriptor g_dialogReactionSetsDescriptor{"DialogReactionSets",
                                                "SayUh",
                                                "A collection of dialog sets used for reactions to generic events",
                                                kDialogReactionSetsObjectSize,
                                                kRSC_Audio,
                                                kDialogTypeFlags,
                                                0,
                                                kRSK_Native,
                                                &g_dialogReactionSetsManager};

// The "internal" mark of the attributes that shadow an accessor: they are
// kept out of editors' lists (flag 2 cleared), still saved.
Attribute* MarkDialogInternal(Attribute* attribute) {
  // Clears the one bit and keeps the others. Null is passed through, so the call can wrap the
  // result of DialogMember directly.
  if (attribute != nullptr) attribute->Flags &= ~u32(kATTR_Flag2);
  return attribute;
}

// Describes a field by its byte offset. T must be the field's own type, since the offset alone
// says nothing about what is stored there.
template <class T>
Attribute* DialogMember(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// Describes a value that is reached through a getter and a setter instead of an offset. It serves
// where the type shown differs from the one stored, such as an animation priority held in an s8.
template <class T, class C, class G, class S>
Attribute* DialogAccessor(Array<Attribute*>& list, const char* name, G getter, S setter) {
  return AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<T, C>(name, getter, setter));
}

void DialogLineTable(Array<Attribute*>& list) {
  using L = DialogLine;
  Described(DialogMember<LineCode>(list, KW_ATTRIBUTE_OFFSET(L, Line), "Line"),
            "Linecode for this line.  Don't forget to add a comment with what the linecode says!!");
  Described(DialogMember<SoundCue>(list, KW_ATTRIBUTE_OFFSET(L, SoundCueName), "SoundCueName"),
            "Sound cue name for this line. THIS IS TO BE USED ONLY FOR NON-LOCALIZED SOUNDS");
  // Weight defaults to 1 and MaxPlays to -1, so a line whose text mentions neither can be picked
  // and repeats without limit.
  Described(Defaulted(DialogMember<u8>(list, KW_ATTRIBUTE_OFFSET(L, Weight), "Weight"), u8(1)),
            "The weight for this line -- unsigned integer form.");
  Described(Defaulted(DialogMember<s8>(list, KW_ATTRIBUTE_OFFSET(L, MaxPlays), "MaxPlays"), s8(-1)),
            "Maximum times you want this line to play.  -1 for infinite, 0 for never.");
  Described(DialogMember<Name>(list, KW_ATTRIBUTE_OFFSET(L, OwnerProtoName), "OwnerProtoName"), "Who is to say this line?");
  Described(Defaulted(DialogMember<f32>(list, KW_ATTRIBUTE_OFFSET(L, PreLinePause), "PreLinePause"), -1.0f),
            "How long to wait before playing this line");
  DialogMember<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(L, FaceAnim), "FaceAnim");
  DialogMember<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(L, TransitionBodyAnim), "TransitionBodyAnim");
  DialogMember<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(L, BodyAnim), "BodyAnim");
  Defaulted(DialogMember<bool>(list, KW_ATTRIBUTE_OFFSET(L, LeaveBodyAnim), "LeaveBodyAnim"), true);
  // These two show the priorities as AnimationPriority values. The underscored entries below
  // describe the same settings as raw s8 fields, with the defaults 8 for the face and 17 for the
  // body.
  DialogAccessor<AnimationPriority, L>(list, "FaceAnimPriority", &L::GetFaceAnimPriority, &L::SetFaceAnimPriority);
  DialogAccessor<AnimationPriority, L>(list, "BodyAnimPriority", &L::GetBodyAnimPriority, &L::SetBodyAnimPriority);
  MarkDialogInternal(Defaulted(DialogMember<s8>(list, KW_ATTRIBUTE_OFFSET(L, FaceAnimPriority_), "_FaceAnimPriority"), s8(8)));
  MarkDialogInternal(Defaulted(DialogMember<s8>(list, KW_ATTRIBUTE_OFFSET(L, BodyAnimPriority_), "_BodyAnimPriority"), s8(17)));
}

void DialogSetTable(Array<Attribute*>& list) {
  using D = DialogSet;
  Described(DialogMember<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(D, PostLinePauseRange), "PostLinePauseRange"),
            "The minimum and maximum amount of time to wait after a line in this set is spoken before speaking "
            "the next in this sequence.");
  Described(DialogMember<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(D, PreLinePauseRange), "PreLinePauseRange"),
            "The minimum and maximum amount of time to wait before a line in this set is spoken before speaking "
            "the next in this sequence.");
  Described(DialogAccessor<SayLinePriority, D>(list, "LinePriority", &D::GetLinePriority, &D::SetLinePriority),
            "Priority at which these lines will be played");
  Described(DialogAccessor<bool, D>(list, "bReadSequentially", &D::GetReadSequentially, &D::SetReadSequentially),
            "Read this line sequentially or randomly?");
  Described(DialogAccessor<bool, D>(list, "bSayAllLinesInSet", &D::GetSayAllLinesInSet, &D::SetSayAllLinesInSet),
            "Should we say all the lines in the set at once (for sequences ONLY!)");
  Described(DialogAccessor<bool, D>(list, "bPreserveIndex", &D::GetPreserveIndex, &D::SetPreserveIndex),
            "Should we preserve the last spoken line's index or reset it to the beginning (for sequences ONLY!)");
  Described(DialogAccessor<bool, D>(list, "bFinishLine", &D::GetFinishLine, &D::SetFinishLine),
            "Should we finish the current line before starting a new one.");
  Described(DialogAccessor<bool, D>(list, "bLocalSpeakerOnly", &D::GetLocalSpeakerOnly, &D::SetLocalSpeakerOnly),
            "Only play the sound if speaker is the local player?");
  // The whole flag word is described as one field next to the bool accessors above. Its default
  // has just the preserve-index bit set.
  MarkDialogInternal(Defaulted(DialogMember<u16>(list, KW_ATTRIBUTE_OFFSET(D, Flags), "Flags"), u16(kDSF_PreserveIndex)));
  // The element type selects the list specialisation at the top of the file, so text for this
  // attribute must open with a bracket.
  Described(DialogMember<Array<DialogLine>>(list, KW_ATTRIBUTE_OFFSET(D, Lines), "Lines"), "Lines of dialog");
}

void DialogSetsTable(Array<Attribute*>& list) {
  Described(DialogMember<HashTable<Name, DialogSet>>(list, KW_ATTRIBUTE_OFFSET(DialogSets, Sets), "DialogSets"),
            "A collection of line sets for this entity to speak.");
}

void DialogReactionSetsTable(Array<Attribute*>& list) {
  using R = DialogReactionSets;
  Described(DialogMember<HashTable<Name, DialogSet>>(list, KW_ATTRIBUTE_OFFSET(R, Sets), "DialogSets"),
            "A collection of line sets for this entity to speak.");
  // The key is the dialogue type and the value the name of the set that answers it; the binary
  // reader fills the table in the same sense.
  Described(DialogMember<HashTable<Name, Name>>(list, KW_ATTRIBUTE_OFFSET(R, DialogSetTypesByName), "DialogSetTypesByName"),
            "Assigns dialog sets to certain generic dialog events.");
  Described(DialogMember<Array<LineCode>>(list, KW_ATTRIBUTE_OFFSET(R, PreloadToLRUCache), "PreloadToLRUCache"),
            "Linecodes used by this dialog set that are so important we should load them into the LRU cache RIGHT "
            "NOW");
}

// ---- Binary reading ------------------------------------------------------------

// Reads the form over a byte range; every read checks the bytes left, so a
// count or a length never reaches past the end.
class DialogReader {
public:
  // Borrows the bytes, which must outlive the reader. `references` and `error` may both be null:
  // without the first, resource names are read but not resolved, and without the second, failures
  // carry no message. Swapping for big-endian data presumes a little-endian host.
  DialogReader(const u8* bytes, u32 size, bool bigEndian, RsCacheHelper* references, String* error)
      : m_p(bytes), m_end(bytes + size), m_swap(bigEndian), m_references(references), m_error(error) {}

  bool Failed() const { return m_failed; }
  u32 Left() const { return u32(m_end - m_p); }

  bool U8(u8& out) {
    if (!Need(1, "a byte field")) return false;
    out = *m_p++;
    return true;
  }
  bool U16(u16& out) {
    if (!Need(2, "a 16-bit field")) return false;
    // Copied with memcpy because strings of any length come before the numbers, so a field can
    // start at an odd address.
    u16 v;
    std::memcpy(&v, m_p, 2);
    m_p += 2;
    out = m_swap ? __builtin_bswap16(v) : v;
    return true;
  }
  bool U32(u32& out) {
    if (!Need(4, "a 32-bit field")) return false;
    u32 v;
    std::memcpy(&v, m_p, 4);
    m_p += 4;
    out = m_swap ? __builtin_bswap32(v) : v;
    return true;
  }
  bool F32(f32& out) {
    u32 bits = 0;
    // Read as an integer first so that the byte swap works on the raw bits and not on a float
    // value.
    if (!U32(bits)) return false;
    std::memcpy(&out, &bits, 4);
    return true;
  }
  // A count of elements that each take at least `minimum` bytes: more
  // than the bytes left could hold fails before anything is allocated.
  bool Count(u32& out, u32 minimum, const char* what) {
    if (!U32(out)) return false;
    // The product is taken in 64 bits so that a huge count cannot wrap round to a small one. With
    // a minimum of 33 bytes a line and 100 bytes left, a count of 3 passes (99) and a count of 4
    // fails (132).
    if (minimum != 0 && u64(out) * minimum > Left()) return Fail("%s count %u is beyond the bytes left", what, out);
    return true;
  }
  // A counted string into `buffer` (kDialogStringMax bytes); an absent
  // string reads as "".
  bool Text(char* buffer, u32 maximum) {
    // The stored length includes the terminator: "Hi" is the number 3 followed by three bytes. A
    // length equal to `maximum` therefore still fits a buffer of that size, and a length of 0 has
    // no bytes after it.
    u32 length = 0;
    if (!U32(length)) return false;
    if (length == 0) {
      buffer[0] = '\0';
      return true;
    }
    if (length > maximum) return Fail("a string of %u bytes is longer than %u", length, maximum);
    if (length > Left()) return Fail("a string of %u bytes is beyond the bytes left", length);
    std::memcpy(buffer, m_p, length);
    buffer[length - 1] = '\0';  // the stored terminator, whatever it holds
    m_p += length;
    return true;
  }
  bool NameField(Name& out) {
    char buffer[kDialogStringMax];
    if (!Text(buffer, kDialogStringMax)) return false;
    out = Name::Intern(buffer, kNAME_Copy);
    return true;
  }
  bool LineCodeField(LineCode& out) {
    char buffer[kDialogStringMax];
    if (!Text(buffer, kDialogStringMax)) return false;
    out = LineCode::Intern(buffer);
    return true;
  }
  template <class T>
  bool Reference(RsRef<T>& out) {
    char buffer[kMaxResourceName];
    if (!Text(buffer, kMaxResourceName)) return false;
    // The text is consumed before this point whether or not it will be resolved, so the read
    // position stays right for the next field. An empty name or a null `references` leaves the
    // reference empty.
    out = RsRef<T>();
    if (buffer[0] != '\0' && m_references != nullptr)
      out = RsRef<T>(ResolveResourceIdLocked(buffer, RsTypeOf<T>::Descriptor()));
    return true;
  }

  // The format attribute counts the hidden object argument as number 1, hence 2 for the format and
  // 3 for the values. The result is always false, so a caller can report and leave in one
  // statement.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // Only the first failure is written out; a later one would describe a consequence and hide the
    // cause.
    if (!m_failed && m_error != nullptr) {
      va_list arguments;
      va_start(arguments, format);
      m_error->VFormat(format, arguments);
      va_end(arguments);
    }
    m_failed = true;
    // Moving to the end leaves no bytes to read, so whatever a caller still asks for fails as
    // well.
    m_p = m_end;
    return false;
  }

private:
  bool Need(u32 n, const char* what) {
    // After a failure the reads are turned down quietly, which lets callers chain them and look at
    // the outcome once.
    if (m_failed) return false;
    if (Left() < n) return Fail("the data ends inside %s", what);
    return true;
  }

  const u8* m_p;
  const u8* m_end;
  bool m_swap;
  RsCacheHelper* m_references;
  String* m_error;
  bool m_failed = false;
};

// The smallest stored line: three absent strings, three absent references,
// five bytes and a float.
constexpr u32 kMinLineBytes = 6 * 4 + 5 + 4;
// The smallest stored set after its name: a count, four floats, two words.
constexpr u32 kMinSetBytes = 4 + 16 + 4;

// The order of these reads is the stored layout, and || keeps it by evaluating from left to right.
// WriteStoredLine must write in the same order; note that the body priority comes before the face
// priority. On failure the line may be partly filled, and the readers at the top then throw the
// whole object away.
bool ReadStoredLine(DialogReader& in, DialogLine& line) {
  Name cue;
  u8 weight = 0, maxPlays = 0, bodyPriority = 0, facePriority = 0, leave = 0;
  if (!in.LineCodeField(line.Line) || !in.NameField(cue) || !in.NameField(line.OwnerProtoName) ||
      !in.Reference(line.BodyAnim) || !in.Reference(line.TransitionBodyAnim) || !in.Reference(line.FaceAnim) ||
      !in.U8(weight) || !in.U8(maxPlays) || !in.U8(bodyPriority) || !in.U8(facePriority) || !in.U8(leave) ||
      !in.F32(line.PreLinePause))
    return false;
  // The data holds just the cue's name, so the other two cue fields are given fixed values here.
  line.SoundCueName.Name = cue;
  line.SoundCueName.EventId = -1;
  line.SoundCueName.DirectSound = 0;
  line.Weight = weight;
  // The byte is read unsigned and reinterpreted: 0xFF becomes -1, which means unlimited plays.
  line.MaxPlays = s8(maxPlays);
  line.BodyAnimPriority_ = s8(bodyPriority);
  line.FaceAnimPriority_ = s8(facePriority);
  line.LeaveBodyAnim = leave != 0;
  return true;
}

bool ReadStoredSet(DialogReader& in, DialogSet& set) {
  u32 count = 0;
  // Two limits apply: the count must fit the bytes left, and then the number of lines a set may
  // hold. Both are checked before the array grows.
  if (!in.Count(count, kMinLineBytes, "a line")) return false;
  if (count > kDialogSetMaxLines)
    return in.Fail("a set of %u lines is more than the %u a set may hold", count, kDialogSetMaxLines);
  set.Lines.SetCount(0);
  set.Lines.SetCount(count, true);
  // SetCount's outcome is judged by asking for the count afterwards. The indexing in the loop
  // below relies on the full size being there.
  if (set.Lines.Count() != count) return in.Fail("no room for %u lines", count);
  for (u32 i = 0; i < count; ++i)
    if (!ReadStoredLine(in, set.Lines[i])) return false;
  u16 priority = 0;
  if (!in.F32(set.PostLinePauseRange.min) || !in.F32(set.PostLinePauseRange.max) ||
      !in.F32(set.PreLinePauseRange.min) || !in.F32(set.PreLinePauseRange.max) || !in.U16(priority) ||
      !in.U16(set.Flags))
    return false;
  // Stored as an unsigned word and turned back into a signed one; WriteStoredSet makes the
  // opposite cast.
  set.LinePriority = s16(priority);
  return true;
}

// Sizes a table for n entries at seven-eighths load (the table's own rule).
template <class K, class V>
void ReserveDialogTable(HashTable<K, V>& table, u32 n) {
  // For 7 entries this gives 56 / 7 + 1 = 9 slots, for 100 it gives 114 + 1 = 115, and for none it
  // gives 1. The sum is done in 64 bits because n * 8 could overflow 32. Reserving ahead spares
  // the table from growing while it is filled.
  const u64 need = (u64(n) * 8) / 7 + 1;
  if (need > table.Capacity()) table.Reserve(u32(need));
}

bool ReadStoredSetTable(DialogReader& in, HashTable<Name, DialogSet>& sets) {
  u32 count = 0;
  // The smallest entry is a 4-byte length for an absent name plus the 24 bytes of a set without
  // lines, 28 in all.
  if (!in.Count(count, 4 + kMinSetBytes, "a set")) return false;
  ReserveDialogTable(sets, count);
  for (u32 i = 0; i < count; ++i) {
    Name name;
    if (!in.NameField(name)) return false;
    // Each set starts from the set defaults and is read in place; a name
    // met twice keeps the later set.
    if (!sets.Set(name, DialogSet())) return in.Fail("no room for set %u", i);
    // The set is looked up again because the table holds its own entry, and that entry is the one
    // to fill. If reading then fails, the half-read set stays in the table until the caller
    // destroys the object.
    DialogSet* set = sets.Find(name);
    if (set == nullptr || !ReadStoredSet(in, *set)) return false;
  }
  return true;
}

// ---- Binary writing ------------------------------------------------------------

class DialogWriter {
public:
  // Appends to `out` without clearing it first, and holds a reference to it, so the array must
  // outlive the writer.
  DialogWriter(Array<u8>& out, bool bigEndian, RsCacheHelper* references)
      : m_out(out), m_swap(bigEndian), m_references(references) {}

  // Writing goes on after a refusal, so this has to be asked once everything is written; false
  // means the bytes must not be used.
  bool Ok() const { return m_ok; }

  void U8(u8 v) { m_out.PushBack(v); }
  void U16(u16 v) {
    if (m_swap) v = __builtin_bswap16(v);
    m_out.Append(reinterpret_cast<const u8*>(&v), 2);
  }
  void U32(u32 v) {
    if (m_swap) v = __builtin_bswap32(v);
    m_out.Append(reinterpret_cast<const u8*>(&v), 4);
  }
  void F32(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  // Null writes the absent string; `keepEmpty` writes "" as the one-byte
  // empty string (the form of line code -1).
  void Text(const char* text, bool keepEmpty = false) {
    // An absent string takes four bytes, a length of 0. With `keepEmpty` an empty string takes
    // five, a length of 1 and the terminator.
    if (text == nullptr || (text[0] == '\0' && !keepEmpty)) {
      U32(0);
      return;
    }
    const size_t length = std::strlen(text) + 1;
    // The limit is the size of the reader's buffer, so a string that passes here can be read back.
    // A longer one is replaced by an absent string, which keeps the layout whole, and the result
    // as a whole is refused.
    if (length > kDialogStringMax) {
      m_ok = false;
      U32(0);
      return;
    }
    U32(u32(length));
    m_out.Append(reinterpret_cast<const u8*>(text), u32(length));
  }
  void NameField(const Name& name) { Text(name.IsEmpty() ? nullptr : name.Text()); }
  // An invalid code is written as the kept empty string, five bytes, which sets it apart from an
  // empty name.
  void LineCodeField(LineCode code) { Text(code.IsValid() ? LineCode::GetName(code) : "", true); }
  template <class T>
  void Reference(RsRef<T> ref) {
    // The name is fetched from the instance table by row, after checks that the table exists and
    // the row lies inside it. A null `references` switches names off altogether. A reference that
    // yields no usable name, or one too long for the reader's buffer, is written as absent and
    // does not make the write fail.
    const char* name = nullptr;
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (m_references != nullptr && ref.IsValid() && table != nullptr && ref.Row() < table->GetRowCount())
      name = table->GetResourceName(ref.Row());
    if (name != nullptr && std::strlen(name) + 1 > kMaxResourceName) name = nullptr;
    if (name == nullptr || name[0] == '\0') {
      U32(0);
      return;
    }
    const size_t length = std::strlen(name) + 1;
    U32(u32(length));
    m_out.Append(reinterpret_cast<const u8*>(name), u32(length));
  }
  void Refuse() { m_ok = false; }

private:
  Array<u8>& m_out;
  bool m_swap;
  RsCacheHelper* m_references;
  bool m_ok = true;
};

// Mirrors ReadStoredLine field by field. There are no tags between the fields, so a swapped pair
// would shift or exchange the values when read.
void WriteStoredLine(DialogWriter& out, const DialogLine& line) {
  out.LineCodeField(line.Line);
  out.NameField(line.SoundCueName.Name);
  out.NameField(line.OwnerProtoName);
  out.Reference(line.BodyAnim);
  out.Reference(line.TransitionBodyAnim);
  out.Reference(line.FaceAnim);
  out.U8(line.Weight);
  out.U8(u8(line.MaxPlays));
  out.U8(u8(line.BodyAnimPriority_));
  out.U8(u8(line.FaceAnimPriority_));
  out.U8(line.LeaveBodyAnim ? 1 : 0);
  out.F32(line.PreLinePause);
}

void WriteStoredSet(DialogWriter& out, const DialogSet& set) {
  // The reader turns down a set with more lines than this, so the writer refuses it as well. The
  // lines are still written, but Ok() then reports false.
  if (set.Lines.Count() > kDialogSetMaxLines) out.Refuse();
  out.U32(set.Lines.Count());
  for (const DialogLine& line : set.Lines) WriteStoredLine(out, line);
  out.F32(set.PostLinePauseRange.min);
  out.F32(set.PostLinePauseRange.max);
  out.F32(set.PreLinePauseRange.min);
  out.F32(set.PreLinePauseRange.max);
  out.U16(u16(set.LinePriority));
  out.U16(set.Flags);
}

void WriteStoredSetTable(DialogWriter& out, const HashTable<Name, DialogSet>& sets) {
  // The count covers used entries, while the loop walks all slots and skips the free ones. Sets
  // therefore come out in slot order, not in the order in which they were added.
  out.U32(sets.Count());
  for (u32 i = 0; i < sets.Capacity(); ++i) {
    if (!sets.IsUsed(i)) continue;
    out.NameField(sets.KeyAt(i));
    WriteStoredSet(out, sets.ValueAt(i));
  }
}

// ---- Text form -------------------------------------------------------------------

template <class T>
void WriteDialogText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteObjectText(stream, const_cast<T*>(static_cast<const T*>(object)), 0x4);
}

template <class T>
void ReadDialogText(void** object, InputDataStream& stream) {
  RTTIObject* target = static_cast<T*>(*object);
  // With no object yet, null text leaves the pointer null and other text gets a new object to read
  // into. An object that exists already is read over in place.
  if (target == nullptr) {
    if (stream.ReadNull()) return;
    void* block = MemNew(sizeof(T), kMEMTAG_GameRsrc);
    if (block == nullptr) {
      // Without memory the value is stepped over and the caller's pointer stays null.
      stream.SkipValue();
      return;
    }
    target = ::new (block) T();
    *object = target;
  }
  ReadObjectText(stream, target);
}

// The manager's input: the main part from its read position on.
bool DialogMainBytes(Array<MemFile*>& mainFiles, const u8** bytes, u32* size) {
  if (mainFiles.Count() == 0 || mainFiles[0] == nullptr) return false;
  MemFile& file = *mainFiles[0];
  const s64 position = file.Tell();
  const s64 total = file.GetSize();
  // Rejects a failed position, a position past the end and anything above 2 GB, so the cast to u32
  // below loses nothing. A position right at the end passes with size 0, and the reader then fails
  // on its first count.
  if (position < 0 || total < position || total - position > 0x7FFFFFFF) return false;
  *bytes = file.GetBuffer() + position;
  *size = u32(total - position);
  return true;
}

template <class T>
T* NewDialogObject(u32 tag) {
  // Raw memory and placement new go together with the explicit destructor and MemFree in
  // DeleteDialogObject; a plain delete would not match them.
  void* block = MemNew(sizeof(T), tag);
  if (block == nullptr) return nullptr;  // the allocator has called the handler
  return ::new (block) T();
}

template <class T>
void DeleteDialogObject(T* object) {
  if (object == nullptr) return;
  // No tag is needed to free the block, so objects from the readers and from CreateObject, which
  // use different tags, can both end here.
  object->~T();
  MemFree(object);
}

}  // namespace

// ---- Records ----------------------------------------------------------------------

Array<Attribute*>* DialogLine::GetAttributes() {
  // The enum is registered before the table, which has attributes of that type.
  RegisterAnimationPriorityEnum();
  return ClassAttributeList<DialogLine>(&DialogLineTable);
}

DialogSet::DialogSet() : Lines(kMEMTAG_GameRsrc) {}

Array<Attribute*>* DialogSet::GetAttributes() {
  // What the table refers to comes first: the priority enum, and the attributes of the lines that
  // a set contains.
  RegisterSayLinePriorityEnum();
  DialogLine::GetAttributes();
  return ClassAttributeList<DialogSet>(&DialogSetTable);
}

// Each object carries its own type record, so it can be identified through the base class.
DialogSets::DialogSets() : Sets(kMEMTAG_GameRsrc) { Type = GetStaticType(); }
DialogSets::~DialogSets() = default;

RTTIType* DialogSets::GetStaticType() {
  // A local static is built on the first call and returned unchanged from then on, so the type has
  // a single record in the process.
  static RTTIType* const s_type = StaticTypeRecord<DialogSets>(&RTTIObject::GetStaticType, &ClassFactory<DialogSets>,
                                                               &DialogSets::GetAttributes, kMEMTAG_GameRsrc);
  return s_type;
}

Array<Attribute*>* DialogSets::GetAttributes() {
  // The value type of the set table is described first. Naming RTTIObject as the second template
  // argument marks the base class, which the plain line and set records do not have.
  DialogSet::GetAttributes();
  return ClassAttributeList<DialogSets, RTTIObject>(&DialogSetsTable);
}

DialogReactionSets::DialogReactionSets()
    : DialogSetTypesByName(kMEMTAG_GameRsrc), Sets(kMEMTAG_GameRsrc), PreloadToLRUCache(kMEMTAG_GameRsrc) {
  Type = GetStaticType();
}
DialogReactionSets::~DialogReactionSets() = default;

RTTIType* DialogReactionSets::GetStaticType() {
  static RTTIType* const s_type =
      StaticTypeRecord<DialogReactionSets>(&RTTIObject::GetStaticType, &ClassFactory<DialogReactionSets>,
                                           &DialogReactionSets::GetAttributes, kMEMTAG_GameRsrc);
  return s_type;
}

Array<Attribute*>* DialogReactionSets::GetAttributes() {
  DialogSet::GetAttributes();
  return ClassAttributeList<DialogReactionSets, RTTIObject>(&DialogReactionSetsTable);
}

// Returns the same descriptors that RegisterDialogSetTypes registers, so a typed reference and the
// registry speak of one resource type.
RsTypeDescriptor* RsTypeOf<DialogSets>::Descriptor() { return &g_dialogSetsDescriptor; }
RsTypeDescriptor* RsTypeOf<DialogReactionSets>::Descriptor() { return &g_dialogReactionSetsDescriptor; }

// ---- Binary form ------------------------------------------------------------------

DialogSets* ReadDialogSets(const u8* bytes, u32 size, bool bigEndian, RsCacheHelper* references, String* error) {
  // A null pointer with a size is turned down without a message. Null with size 0 goes on and
  // fails in the reader, which reports that the data ends inside a 32-bit field.
  if (bytes == nullptr && size != 0) return nullptr;
  DialogSets* sets = NewDialogObject<DialogSets>(kMEMTAG_RsrcSystem);
  if (sets == nullptr) return nullptr;
  DialogReader in(bytes, size, bigEndian, references, error);
  u32 trailer = 0;
  // The trailer must be present although its value is ignored. The shortest input that passes is
  // thus eight bytes, a set count of 0 and the trailer, and bytes behind the trailer are not
  // looked at. The caller owns the result and gives it back through DestroyDialogSets.
  if (!ReadStoredSetTable(in, sets->Sets) || !in.U32(trailer)) {
    DestroyDialogSets(sets);
    return nullptr;
  }
  return sets;  // the trailer is not checked
}

DialogReactionSets* ReadDialogReactionSets(const u8* bytes, u32 size, bool bigEndian, RsCacheHelper* references,
                                           String* error) {
  if (bytes == nullptr && size != 0) return nullptr;
  DialogReactionSets* sets = NewDialogObject<DialogReactionSets>(kMEMTAG_RsrcSystem);
  if (sets == nullptr) return nullptr;
  DialogReader in(bytes, size, bigEndian, references, error);
  // The form has three parts and a trailer: the sets, the pairs of type and set name, and the line
  // codes to preload. `ok` carries the first failure through the later steps, so that all paths
  // meet at the single clean-up below.
  bool ok = ReadStoredSetTable(in, sets->Sets);
  u32 types = 0;
  // Two absent names take 4 bytes each, so a pair needs at least 8.
  ok = ok && in.Count(types, 8, "a dialogue type");
  if (ok) ReserveDialogTable(sets->DialogSetTypesByName, types);
  for (u32 i = 0; ok && i < types; ++i) {
    Name type, set;
    ok = in.NameField(type) && in.NameField(set);
    if (ok) sets->DialogSetTypesByName.Set(type, set);
  }
  u32 codes = 0;
  ok = ok && in.Count(codes, 4, "a line code");
  if (ok) {
    sets->PreloadToLRUCache.SetCount(codes, true);
    // The array is checked for its full size before the loop below writes into it by index.
    if (sets->PreloadToLRUCache.Count() != codes) ok = in.Fail("no room for %u line codes", codes);
  }
  for (u32 i = 0; ok && i < codes; ++i) ok = in.LineCodeField(sets->PreloadToLRUCache[i]);
  u32 trailer = 0;
  // The smallest input that gets past this is 16 bytes: three counts of 0 and the trailer.
  if (!ok || !in.U32(trailer)) {
    DestroyDialogReactionSets(sets);
    return nullptr;
  }
  return sets;
}

bool WriteDialogSets(const DialogSets& sets, Array<u8>& out, bool bigEndian, RsCacheHelper* references) {
  DialogWriter writer(out, bigEndian, references);
  WriteStoredSetTable(writer, sets.Sets);
  // Closes the form with the word that ReadDialogSets insists on finding, then reports whether
  // anything was refused on the way. On false, `out` still holds what was appended.
  writer.U32(kDialogSetsTrailer);
  return writer.Ok();
}

bool WriteDialogReactionSets(const DialogReactionSets& sets, Array<u8>& out, bool bigEndian,
                             RsCacheHelper* references) {
  DialogWriter writer(out, bigEndian, references);
  WriteStoredSetTable(writer, sets.Sets);
  // Same slot walk as for the sets: the number of used entries first, then each used pair as type
  // name and set name, in the order in which the reader takes them.
  writer.U32(sets.DialogSetTypesByName.Count());
  for (u32 i = 0; i < sets.DialogSetTypesByName.Capacity(); ++i) {
    if (!sets.DialogSetTypesByName.IsUsed(i)) continue;
    writer.NameField(sets.DialogSetTypesByName.KeyAt(i));
    writer.NameField(sets.DialogSetTypesByName.ValueAt(i));
  }
  writer.U32(sets.PreloadToLRUCache.Count());
  for (LineCode code : sets.PreloadToLRUCache) writer.LineCodeField(code);
  writer.U32(kDialogReactionSetsTrailer);
  return writer.Ok();
}

void DestroyDialogSets(DialogSets* sets) { DeleteDialogObject(sets); }
void DestroyDialogReactionSets(DialogReactionSets* sets) { DeleteDialogObject(sets); }

// ---- Managers ---------------------------------------------------------------------

void* DialogSetsRsMgr::CreateObject(const RsTypeDescriptor*) { return NewDialogObject<DialogSets>(kMEMTAG_GameRsrc); }

// The object arrives as an untyped pointer and must be of this manager's own type, since the cast
// checks nothing.
void DialogSetsRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  DestroyDialogSets(static_cast<DialogSets*>(object));
}

void* DialogSetsRsMgr::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile*,
                                 Array<MemFile*>& mainFiles, File*) {
  const u8* bytes = nullptr;
  u32 size = 0;
  // Without a usable main file, null is returned and no fault is noted.
  if (!DialogMainBytes(mainFiles, &bytes, &size)) return nullptr;
  String error;
  // Loading passes false for big-endian, so data written for the other byte order is not meant to
  // be loaded here. The helper being present is what turns the resolving of animation names on.
  void* sets = ReadDialogSets(bytes, size, false, &helper, &error);
  // What the reader refused goes into the resource's one warning.
  if (sets == nullptr && error.Length() > 0) Rs_NoteLoadFault("%s", error.CStr());
  return sets;
}

bool DialogSetsRsMgr::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                            File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  // The form is built in memory first, so a refused set leaves nothing half-written in the file.
  Array<u8> bytes(kMEMTAG_Container);
  if (!WriteDialogSets(*static_cast<const DialogSets*>(object), bytes, Rs_IsBigEndianOutput(), &helper)) return false;
  // A short write counts as failure: the number of bytes the file reports has to equal the number
  // collected.
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

void* DialogReactionSetsRsMgr::CreateObject(const RsTypeDescriptor*) {
  return NewDialogObject<DialogReactionSets>(kMEMTAG_GameRsrc);
}

void DialogReactionSetsRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  DestroyDialogReactionSets(static_cast<DialogReactionSets*>(object));
}

void* DialogReactionSetsRsMgr::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile*,
                                         Array<MemFile*>& mainFiles, File*) {
  const u8* bytes = nullptr;
  u32 size = 0;
  // Takes the same path as DialogSetsRsMgr::Construct, with the reader for reaction sets. An
  // allocation that fails leaves `error` empty, and then nothing is noted.
  if (!DialogMainBytes(mainFiles, &bytes, &size)) return nullptr;
  String error;
  void* sets = ReadDialogReactionSets(bytes, size, false, &helper, &error);
  // What the reader refused goes into the resource's one warning.
  if (sets == nullptr && error.Length() > 0) Rs_NoteLoadFault("%s", error.CStr());
  return sets;
}

bool DialogReactionSetsRsMgr::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*,
                                    void* object, u8*, File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes(kMEMTAG_Container);
  // The byte order follows the output being built and not the host, unlike in Construct.
  if (!WriteDialogReactionSets(*static_cast<const DialogReactionSets*>(object), bytes, Rs_IsBigEndianOutput(),
                               &helper))
    return false;
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

// ---- Registration -----------------------------------------------------------------

void RegisterSayLinePriorityEnum() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The position in the list is the value registered, from kSLP_DamageLow as 0 through
  // kSLP_ScriptHigh as 5 to kSLP_Cutscene as 7. The order must therefore match the enum, and the
  // loop's 8 must follow the length of the list.
  static const char* const kNames[] = {"kSLP_DamageLow",  "kSLP_ScriptLow",   "kSLP_DamageDefault",
                                       "kSLP_ScriptDefault", "kSLP_DamageHigh", "kSLP_ScriptHigh",
                                       "kSLP_Death",      "kSLP_Cutscene"};
  for (s32 i = 0; i < 8; ++i) EnumRegistry::Register(EnumKeyOf<SayLinePriority>(), kNames[i], i);
}

void RegisterDialogSetTypes() {
  // Makes repeated calls harmless to the registry. As there is no lock, the first call has to
  // finish before another thread can make one.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The enums and types are set up before the descriptors, so that what the attribute lists refer
  // to exists by the time a resource type is known to the registry.
  RegisterSayLinePriorityEnum();
  RegisterAnimationPriorityEnum();
  DialogSets::GetStaticType();
  DialogReactionSets::GetStaticType();
  // Registers the attribute list and the text functions next to the descriptor; the binary form is
  // reached through the manager the descriptor points to.
  Rs_DescriptorRegistry::Register(&g_dialogSetsDescriptor, &DialogSets::GetAttributes, &WriteDialogText<DialogSets>,
                                  &ReadDialogText<DialogSets>);
  Rs_DescriptorRegistry::Register(&g_dialogReactionSetsDescriptor, &DialogReactionSets::GetAttributes,
                                  &WriteDialogText<DialogReactionSets>, &ReadDialogText<DialogReactionSets>);
}
