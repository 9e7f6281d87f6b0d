// Dialogue records and their two stored forms: the defaults and flag bits,
// the binary form byte for byte in both byte orders (what it refuses, and
// that a wrong trailer still loads), and the attribute text.
#include "game/mission/dialog/dialog_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/enum_kinds.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

using DialogBytes = std::vector<u8>;

// Builds expected bytes in either order.
struct ExpectBytes {
  // Chosen once for the whole buffer. U32 and F32 pass through U16, so the order is applied in one
  // consistent way.
  bool big;
  DialogBytes bytes;
  // Returns the builder itself, so the expected bytes can be written as one chain in the order
  // they are stored.
  ExpectBytes& U8(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  // 0x1234 becomes 12 34 when big and 34 12 when not.
  ExpectBytes& U16(u16 v) {
    if (big) return U8(u8(v >> 8)).U8(u8(v));
    return U8(u8(v)).U8(u8(v >> 8));
  }
  // The halves are swapped here and the bytes inside each half by U16, so little-endian 0x12345678
  // comes out as 78 56 34 12.
  ExpectBytes& U32(u32 v) {
    if (big) return U16(u16(v >> 16)).U16(u16(v));
    return U16(u16(v)).U16(u16(v >> 16));
  }
  // The bits are copied, not the value converted: 0.25f is 0x3E800000 and gives 3E 80 00 00 in
  // big-endian order.
  ExpectBytes& F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  // A string is its length with the terminator, then the characters and the terminator: "Hi" is 3,
  // 'H', 'i', 0. A null pointer gives a length of 0 and nothing else, while "" gives a length of 1
  // and a zero byte; the format keeps these two apart.
  ExpectBytes& Str(const char* text) {
    if (text == nullptr) return U32(0);
    const u32 n = u32(std::strlen(text)) + 1;
    U32(n);
    for (u32 i = 0; i < n; ++i) U8(u8(text[i]));
    return *this;
  }
};

DialogBytes DialogBytesOf(const Array<u8>& a) { return DialogBytes(a.begin(), a.end()); }

// One set "Hi" of one line, as the tests below store it.
DialogSets* MakeSmallDialogSets() {
  // The caller owns the object and frees it with a plain delete.
  auto* sets = new DialogSets();
  DialogSet set;
  DialogLine line;
  line.Line = LineCode::Intern("PEN_HI");
  line.Weight = 2;
  line.PreLinePause = 0.25f;
  set.Lines.PushBack(line);
  set.PostLinePauseRange = {0.5f, 1.0f};
  set.LinePriority = kSLP_ScriptHigh;
  set.Flags = kDSF_ReadSequentially | kDSF_FinishLine;
  sets->Sets.Set(Name::Intern("Hi"), set);
  return sets;
}

// Must stay in step with MakeSmallDialogSets: each value there has its place here. The trailer can
// be replaced to build data that is right except for its end.
DialogBytes SmallDialogSetsBytes(bool big, u32 trailer = kDialogSetsTrailer) {
  ExpectBytes e{big, {}};
  // The number of sets, the name of the set, and the number of its lines.
  e.U32(1).Str("Hi").U32(1);
  // The line code is followed by five strings that the line does not set; each is stored as a
  // length of 0.
  e.Str("PEN_HI").Str(nullptr).Str(nullptr).Str(nullptr).Str(nullptr).Str(nullptr);
  // Weight 2, then MaxPlays -1 as the byte 0xFF, the two default animation priorities,
  // LeaveBodyAnim as 1, and the pause.
  e.U8(2).U8(0xFF).U8(17).U8(8).U8(1).F32(0.25f);
  // The pause range after a line is stored before the one ahead of it, which is left at zero.
  // Priority and flags take two bytes each; 0x0A is 0x02 for sequential reading plus 0x08 for
  // finishing the line.
  e.F32(0.5f).F32(1.0f).F32(0.0f).F32(0.0f).U16(5).U16(0x0A);
  e.U32(trailer);
  return e.bytes;
}

// Floats are compared exactly, because storing keeps their bits. The cue's EventId is left out on
// purpose: only its name is stored.
bool DialogLinesEqual(const DialogLine& a, const DialogLine& b) {
  return a.Line == b.Line && a.SoundCueName.Name == b.SoundCueName.Name && a.OwnerProtoName == b.OwnerProtoName &&
         a.LeaveBodyAnim == b.LeaveBodyAnim && a.TransitionBodyAnim == b.TransitionBodyAnim &&
         a.BodyAnim == b.BodyAnim && a.FaceAnim == b.FaceAnim && a.Weight == b.Weight && a.MaxPlays == b.MaxPlays &&
         a.BodyAnimPriority_ == b.BodyAnimPriority_ && a.FaceAnimPriority_ == b.FaceAnimPriority_ &&
         a.PreLinePause == b.PreLinePause;
}

bool DialogSetsEqual(const DialogSet& a, const DialogSet& b) {
  // Checked first, so the loop can index both arrays with one counter. The order of the lines
  // counts as part of the set.
  if (a.Lines.Count() != b.Lines.Count()) return false;
  for (u32 i = 0; i < a.Lines.Count(); ++i)
    if (!DialogLinesEqual(a.Lines[i], b.Lines[i])) return false;
  return a.PostLinePauseRange.min == b.PostLinePauseRange.min && a.PostLinePauseRange.max == b.PostLinePauseRange.max &&
         a.PreLinePauseRange.min == b.PreLinePauseRange.min && a.PreLinePauseRange.max == b.PreLinePauseRange.max &&
         a.LinePriority == b.LinePriority && a.Flags == b.Flags;
}

bool DialogTablesEqual(const HashTable<Name, DialogSet>& a, const HashTable<Name, DialogSet>& b) {
  if (a.Count() != b.Count()) return false;
  // Walks the slots of one table and looks each key up in the other, since equal tables may keep
  // their entries in different slots. With equal counts, finding each key of a in b also rules out
  // extra keys in b.
  for (u32 i = 0; i < a.Capacity(); ++i) {
    if (!a.IsUsed(i)) continue;
    const DialogSet* other = b.Find(a.KeyAt(i));
    if (other == nullptr || !DialogSetsEqual(a.ValueAt(i), *other)) return false;
  }
  return true;
}

std::vector<std::string> DialogAttributeNames(Array<Attribute*>* list) {
  std::vector<std::string> names;
  for (Attribute* attribute : *list) names.push_back(attribute->Name.Text());
  // Sorted so that the expected lists do not depend on the order of registration. Capitals sort
  // before the underscore and that before small letters, which is why "Weight" precedes
  // "_BodyAnimPriority".
  std::sort(names.begin(), names.end());
  return names;
}

Attribute* FindDialogAttribute(Array<Attribute*>* list, const char* name) {
  return FindAttribute(Name::Intern(name), *list);
}

}  // namespace

TEST(DialogRecords, DefaultsFlagBitsAndPrioritiesAreTheDataDefaults) {
  // Each test in this file registers the types itself, so it can run alone; registering again in
  // the same process has to be harmless.
  RegisterDialogSetTypes();
  const DialogLine line;
  EXPECT_EQ(line.Line, LineCode());
  EXPECT_TRUE(line.SoundCueName.Name.IsEmpty());
  EXPECT_EQ(line.SoundCueName.EventId, -1);
  EXPECT_EQ(line.Weight, 1);
  EXPECT_EQ(line.MaxPlays, -1);
  EXPECT_EQ(line.BodyAnimPriority_, 17);
  EXPECT_EQ(line.FaceAnimPriority_, 8);
  // The fields with the trailing underscore hold the raw number; the getters give it back as the
  // enum.
  EXPECT_EQ(line.GetBodyAnimPriority(), kAP_Cinematic);
  EXPECT_EQ(line.GetFaceAnimPriority(), kAP_FaceAnim);
  EXPECT_FLOAT_EQ(line.PreLinePause, -1.0f);
  EXPECT_TRUE(line.LeaveBodyAnim);
  EXPECT_FALSE(line.BodyAnim.IsValid());

  DialogSet set;
  EXPECT_EQ(set.LinePriority, kSLP_ScriptDefault);
  // Only the preserve-index bit 0x04 is set in a new set.
  EXPECT_EQ(set.Flags, 4);
  EXPECT_EQ(set.Lines.Count(), 0u);

  // Each flag accessor owns exactly its bit.
  struct Bit {
    u16 value;
    // Pointers to member functions let one loop check each getter and setter pair.
    bool (DialogSet::*get)() const;
    void (DialogSet::*put)(bool);
  };
  const Bit bits[] = {{0x01, &DialogSet::GetSayAllLinesInSet, &DialogSet::SetSayAllLinesInSet},
                      {0x02, &DialogSet::GetReadSequentially, &DialogSet::SetReadSequentially},
                      {0x04, &DialogSet::GetPreserveIndex, &DialogSet::SetPreserveIndex},
                      {0x08, &DialogSet::GetFinishLine, &DialogSet::SetFinishLine},
                      {0x10, &DialogSet::GetLocalSpeakerOnly, &DialogSet::SetLocalSpeakerOnly}};
  for (const Bit& bit : bits) {
    DialogSet s;
    // Starting from zero shows that the setter adds its own bit and no other.
    s.Flags = 0;
    (s.*bit.put)(true);
    EXPECT_EQ(s.Flags, bit.value);
    EXPECT_TRUE((s.*bit.get)());
    s.Flags = 0xFF;
    (s.*bit.put)(false);
    EXPECT_EQ(s.Flags, u16(0xFF & ~bit.value));
  }

  // The place in this array is the expected number. Scripts pass these numbers directly to
  // SayLine, so a changed order would change what they mean.
  const char* const priorities[] = {"kSLP_DamageLow",  "kSLP_ScriptLow",  "kSLP_DamageDefault", "kSLP_ScriptDefault",
                                    "kSLP_DamageHigh", "kSLP_ScriptHigh", "kSLP_Death",         "kSLP_Cutscene"};
  for (s32 i = 0; i < 8; ++i) {
    // Starts at a value no priority has, so a failed lookup cannot pass for the first entry.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<SayLinePriority>(), priorities[i], value));
    EXPECT_EQ(value, i) << priorities[i];
  }
}

TEST(DialogRecords, AttributeListsNameEveryFieldAndMarkTheShadowsInternal) {
  RegisterDialogSetTypes();
  EXPECT_EQ(DialogAttributeNames(DialogLine::GetAttributes()),
            (std::vector<std::string>{"BodyAnim", "BodyAnimPriority", "FaceAnim", "FaceAnimPriority", "LeaveBodyAnim",
                                      "Line", "MaxPlays", "OwnerProtoName", "PreLinePause", "SoundCueName",
                                      "TransitionBodyAnim", "Weight", "_BodyAnimPriority", "_FaceAnimPriority"}));
  EXPECT_EQ(DialogAttributeNames(DialogSet::GetAttributes()),
            (std::vector<std::string>{"Flags", "LinePriority", "Lines", "PostLinePauseRange", "PreLinePauseRange",
                                      "bFinishLine", "bLocalSpeakerOnly", "bPreserveIndex", "bReadSequentially",
                                      "bSayAllLinesInSet"}));
  // The sets, the mapping from types to sets, and the list of lines to preload.
  EXPECT_EQ(DialogAttributeNames(DialogReactionSets::GetAttributes()).size(), 3u);
  EXPECT_NE(FindDialogAttribute(DialogReactionSets::GetAttributes(), "PreloadToLRUCache"), nullptr);
  EXPECT_NE(FindDialogAttribute(DialogSets::GetAttributes(), "DialogSets"), nullptr);
  // These are the raw numbers behind BodyAnimPriority and FaceAnimPriority, which the list also
  // names without the underscore.
  for (const char* internal : {"_BodyAnimPriority", "_FaceAnimPriority"})
    EXPECT_EQ(FindDialogAttribute(DialogLine::GetAttributes(), internal)->Flags & kATTR_Flag2, 0u) << internal;
  EXPECT_EQ(FindDialogAttribute(DialogSet::GetAttributes(), "Flags")->Flags & kATTR_Flag2, 0u);
  // The b-names are not fields of their own: they read and write single bits of Flags through the
  // setters tested above.
  EXPECT_NE(FindDialogAttribute(DialogSet::GetAttributes(), "bFinishLine")->Flags & kATTR_Accessor, 0u);

  const RsTypeDescriptor* sets = RsTypeOf<DialogSets>::Descriptor();
  const RsTypeDescriptor* reactions = RsTypeOf<DialogReactionSets>::Descriptor();
  EXPECT_STREQ(sets->TypeName, "DialogSets");
  // The extensions are those of the source files that hold such a resource as text.
  EXPECT_STREQ(sets->Extensions, "Dialg");
  EXPECT_STREQ(reactions->TypeName, "DialogReactionSets");
  EXPECT_STREQ(reactions->Extensions, "SayUh");
  for (const RsTypeDescriptor* d : {sets, reactions}) {
    EXPECT_EQ(d->CategoryMask, 0x10u);
    EXPECT_EQ(d->Flags, 0x320u);
  }
}

TEST(DialogBinary, WritesTheFieldsInOrderInEitherByteOrderAndReadsThemBack) {
  RegisterDialogSetTypes();
  DialogSets* sets = MakeSmallDialogSets();
  // Both orders are written and read on the same machine, so neither result may depend on the
  // machine's own byte order.
  for (bool big : {true, false}) {
    Array<u8> out;
    ASSERT_TRUE(WriteDialogSets(*sets, out, big, nullptr));
    EXPECT_EQ(DialogBytesOf(out), SmallDialogSetsBytes(big)) << (big ? "big-endian" : "little-endian");
    String error;
    // The reader has to be told the order that was used for writing.
    DialogSets* back = ReadDialogSets(out.Data(), out.Count(), big, nullptr, &error);
    ASSERT_NE(back, nullptr) << error.CStr();
    EXPECT_TRUE(DialogTablesEqual(sets->Sets, back->Sets));
    // What ReadDialogSets returns goes back through DestroyDialogSets, while the set built with
    // new above is deleted directly.
    DestroyDialogSets(back);
  }
  delete sets;
}

TEST(DialogBinary, NoLineCodeIsTheOneByteEmptyStringAndAWrongTrailerStillLoads) {
  RegisterDialogSetTypes();
  DialogSets sets;
  DialogSet set;
  DialogLine line;
  // Only the cue has a name; the line code stays at its default.
  line.SoundCueName.Name = Name::Intern("SFX/Bell");
  set.Lines.PushBack(line);
  sets.Sets.Set(Name::Intern("Bell"), set);
  Array<u8> out;
  ASSERT_TRUE(WriteDialogSets(sets, out, true, nullptr));
  ExpectBytes e{true, {}};
  // After the name and the count of one line comes U32(1).U8(0), the empty string for the missing
  // code. An optional name that is missing would be a bare length of 0.
  e.U32(1).Str("Bell").U32(1).U32(1).U8(0).Str("SFX/Bell");
  ASSERT_GE(out.Count(), e.bytes.size());
  // Only the beginning is compared, as the remaining fields are covered by the test above.
  EXPECT_EQ(DialogBytes(out.begin(), out.begin() + e.bytes.size()), e.bytes);

  // All the bytes are right apart from the last four. The reader accepts this, so the trailer must
  // not be relied on to catch damaged data.
  const DialogBytes wrong = SmallDialogSetsBytes(true, 0x12345678u);
  DialogSets* read = ReadDialogSets(wrong.data(), u32(wrong.size()), true, nullptr);
  ASSERT_NE(read, nullptr);
  const DialogSet* hi = read->Sets.Find(Name::Intern("Hi"));
  ASSERT_NE(hi, nullptr);
  // The EventId is not in the bytes, so it keeps its default after reading.
  EXPECT_EQ(hi->Lines[0].SoundCueName.EventId, -1);
  EXPECT_EQ(hi->Lines[0].MaxPlays, -1);  // the byte 0xFF sign-extended
  DestroyDialogSets(read);
}

TEST(DialogBinary, RefusesLongStringsCountsBeyondTheBytesAndSetsOfMoreThan127Lines) {
  RegisterDialogSetTypes();
  struct Case {
    const char* what;
    DialogBytes bytes;
    const char* reason;
  };
  DialogBytes longName = ExpectBytes{true, {}}.U32(1).U32(300).bytes;
  // The 300 characters are really there, so the refusal can only come from the length limit and
  // not from missing bytes.
  longName.resize(longName.size() + 300, 'a');
  // Nothing follows the count. A check that multiplied it by a size of 16 in 32 bits would get 0
  // and let it pass.
  DialogBytes hugeSets = ExpectBytes{true, {}}.U32(0x10000000u).bytes;
  DialogBytes hugeLines = ExpectBytes{true, {}}.U32(1).Str("S").U32(0xFFFFFFFFu).bytes;
  // The length claims 40 bytes where one is left, although 40 alone would be allowed.
  DialogBytes shortString = ExpectBytes{true, {}}.U32(1).U32(40).U8('a').bytes;
  DialogBytes truncated = SmallDialogSetsBytes(true);
  truncated.resize(truncated.size() - 6);
  const Case cases[] = {
      {"a set name of 300 bytes", longName, "longer than 256"},
      {"2^28 sets in four bytes", hugeSets, "beyond the bytes left"},
      {"2^32-1 lines", hugeLines, "beyond the bytes left"},
      {"a string past the end", shortString, "beyond the bytes left"},
      {"the data cut inside the priority", truncated, "ends inside"},
  };
  for (const Case& c : cases) {
    String error;
    EXPECT_EQ(ReadDialogSets(c.bytes.data(), u32(c.bytes.size()), true, nullptr, &error), nullptr) << c.what;
    // Searching for the reason makes sure that the data was refused for the intended cause and not
    // by an earlier check.
    EXPECT_NE(std::string(error.CStr()).find(c.reason), std::string::npos) << c.what << ": " << error.CStr();
  }

  // 127 lines load; 128 are refused (the playback indexes with a signed
  // byte), and the writer refuses to store them.
  for (u32 count : {127u, 128u}) {
    DialogSets sets;
    DialogSet set;
    // Default lines are enough, as only their number matters. A signed byte ends at 127, so index
    // 127 is the last it can hold and a count of 128 is already refused.
    set.Lines.SetCount(count);
    sets.Sets.Set(Name::Intern("Many"), set);
    Array<u8> out;
    EXPECT_EQ(WriteDialogSets(sets, out, false, nullptr), count == 127);
    String error;
    // The bytes are given to the reader even when the writer has refused, so that the reader's own
    // limit is tested too.
    DialogSets* read = ReadDialogSets(out.Data(), out.Count(), false, nullptr, &error);
    EXPECT_EQ(read != nullptr, count == 127) << count;
    if (read == nullptr) {
      EXPECT_NE(std::string(error.CStr()).find("128 lines"), std::string::npos) << error.CStr();
    }
    // With 128 lines this gets a null pointer, so the function has to accept one.
    DestroyDialogSets(read);
  }

  // A string of 257 bytes cannot be written either.
  DialogSets sets;
  // 256 letters and the terminator make 257 bytes, one more than the 256 a stored string may have.
  sets.Sets.Set(Name::Intern(std::string(256, 'n').c_str()), DialogSet());
  Array<u8> out;
  EXPECT_FALSE(WriteDialogSets(sets, out, false, nullptr));
}

TEST(DialogBinary, ReactionSetsCarryTypesAndPreloadCodesBehindTheSets) {
  RegisterDialogSetTypes();
  DialogReactionSets reactions;
  DialogSet cheer;
  DialogLine line;
  line.Line = LineCode::Intern("REACT_CHEER_01");
  cheer.Lines.PushBack(line);
  reactions.Sets.Set(Name::Intern("Cheer"), cheer);
  reactions.DialogSetTypesByName.Set(Name::Intern("DT_Cheer"), Name::Intern("Cheer"));
  reactions.PreloadToLRUCache.PushBack(LineCode::Intern("REACT_CHEER_01"));
  Array<u8> out;
  ASSERT_TRUE(WriteDialogReactionSets(reactions, out, true, nullptr));
  // The number of mappings, each as type and then set, the number of preload codes, the codes, and
  // a trailer of its own kind.
  ExpectBytes tail{true, {}};
  tail.U32(1).Str("DT_Cheer").Str("Cheer").U32(1).Str("REACT_CHEER_01").U32(kDialogReactionSetsTrailer);
  ASSERT_GE(out.Count(), tail.bytes.size());
  // Compared from the end backwards, because the sets in front have the same form as in the tests
  // above.
  EXPECT_EQ(DialogBytes(out.end() - tail.bytes.size(), out.end()), tail.bytes);

  DialogReactionSets* back = ReadDialogReactionSets(out.Data(), out.Count(), true, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(DialogTablesEqual(reactions.Sets, back->Sets));
  ASSERT_NE(back->DialogSetTypesByName.Find(Name::Intern("DT_Cheer")), nullptr);
  EXPECT_EQ(*back->DialogSetTypesByName.Find(Name::Intern("DT_Cheer")), Name::Intern("Cheer"));
  ASSERT_EQ(back->PreloadToLRUCache.Count(), 1u);
  EXPECT_EQ(back->PreloadToLRUCache[0], LineCode::Intern("REACT_CHEER_01"));
  DestroyDialogReactionSets(back);
}

TEST(DialogText, TypedBlocksStartFromTheDefaultsAndTheLaterKeyWins) {
  RegisterDialogSetTypes();
  const char* text =
      "DialogSets{ DialogSets = {"
      "  Greeting = DialogSet{ LinePriority = kSLP_ScriptHigh; bReadSequentially = true;"
      "    PostLinePauseRange = <0.5, 1.5>;"
      "    Lines = [ DialogLine{ Line = \"PEN_GREET_01\"; Weight = 3; },"
      "              DialogLine{ Line = \"PEN_GREET_02\"; MaxPlays = 1; FaceAnimPriority = kAP_Gesture; } ]; };"
      "  Greeting = DialogSet{ Lines = [ DialogLine{ Line = \"PEN_GREET_03\"; } ]; };"
      "  Chatter = DialogSet{ bPreserveIndex = false; };"
      "}; }";
  TextInputDataStream in(text);
  // ReadText creates the object when it is given a null pointer and stores it here; from then on
  // the test owns it.
  void* object = nullptr;
  RsTypeOf<DialogSets>::Descriptor()->ReadText(&object, in);
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(in.HasErrors());
  auto* sets = static_cast<DialogSets*>(object);
  ASSERT_EQ(sets->Sets.Count(), 2u);
  const DialogSet* greeting = sets->Sets.Find(Name::Intern("Greeting"));
  ASSERT_NE(greeting, nullptr);
  ASSERT_EQ(greeting->Lines.Count(), 1u);  // the later entry replaced the first whole
  EXPECT_EQ(greeting->Lines[0].Line, LineCode::Intern("PEN_GREET_03"));
  // The first Greeting had kSLP_ScriptHigh. Finding the default here shows that nothing of the
  // earlier entry was merged into the later one.
  EXPECT_EQ(greeting->LinePriority, kSLP_ScriptDefault);
  EXPECT_EQ(greeting->Lines[0].Weight, 1);
  const DialogSet* chatter = sets->Sets.Find(Name::Intern("Chatter"));
  ASSERT_NE(chatter, nullptr);
  // A set starts with 0x04, and bPreserveIndex = false takes that bit away, leaving 0.
  EXPECT_EQ(chatter->Flags, 0);

  // Written and read again, the text gives the same sets, enums by name.
  TextOutputDataStream out;
  RsTypeOf<DialogSets>::Descriptor()->WriteText(sets, out);
  // Writing the name and not the number keeps the text readable and independent of the enum's
  // values.
  EXPECT_NE(std::string(out.GetText()).find("kSLP_ScriptDefault"), std::string::npos) << out.GetText();
  TextInputDataStream again(out.GetText());
  void* copy = nullptr;
  RsTypeOf<DialogSets>::Descriptor()->ReadText(&copy, again);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(again.HasErrors()) << out.GetText();
  EXPECT_TRUE(DialogTablesEqual(sets->Sets, static_cast<DialogSets*>(copy)->Sets));
  // The reader's result is a bare void pointer, and deleting that would run no destructor, so both
  // objects are deleted through their real type.
  delete sets;
  delete static_cast<DialogSets*>(copy);

  // The first Greeting's fields, read alone.
  const char* first =
      "DialogSets{ DialogSets = { G = DialogSet{ LinePriority = kSLP_ScriptHigh; bReadSequentially = true;"
      " PostLinePauseRange = <0.5, 1.5>; Lines = [ DialogLine{ Line = \"PEN_GREET_02\"; MaxPlays = 1;"
      " FaceAnimPriority = kAP_Gesture; } ]; }; }; }";
  TextInputDataStream one(first);
  void* single = nullptr;
  RsTypeOf<DialogSets>::Descriptor()->ReadText(&single, one);
  ASSERT_NE(single, nullptr);
  const DialogSet* g = static_cast<DialogSets*>(single)->Sets.Find(Name::Intern("G"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->LinePriority, kSLP_ScriptHigh);
  // The text names only bReadSequentially. The default bit stays beside it: 0x02 + 0x04 = 0x06.
  EXPECT_EQ(g->Flags, kDSF_ReadSequentially | kDSF_PreserveIndex);
  EXPECT_FLOAT_EQ(g->PostLinePauseRange.max, 1.5f);
  ASSERT_EQ(g->Lines.Count(), 1u);
  EXPECT_EQ(g->Lines[0].MaxPlays, 1);
  EXPECT_EQ(g->Lines[0].FaceAnimPriority_, kAP_Gesture);
  // The text sets the face priority only, so the body priority keeps its default.
  EXPECT_EQ(g->Lines[0].BodyAnimPriority_, kAP_Cinematic);
  delete static_cast<DialogSets*>(single);
}

TEST(DialogText, LinesThatDoNotOpenWithABracketAreReported) {
  RegisterDialogSetTypes();
  // Capturing starts before the text is read, or the message would be missed.
  LogCapture log;
  TextInputDataStream in("DialogSets{ DialogSets = { A = DialogSet{ Lines = DialogLine{}; }; }; }");
  void* object = nullptr;
  RsTypeOf<DialogSets>::Descriptor()->ReadText(&object, in);
  EXPECT_TRUE(in.HasErrors());
  // Exactly one message: the reader must not repeat the complaint for the tokens that follow.
  EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
  // The failed read may or may not have left an object; deleting a null pointer does nothing.
  delete static_cast<DialogSets*>(object);
}
