/*
 * Turns the features of a draw into a 64-bit branch key and the key into a compiled-technique
 * index. Three steps must run in order: the built-in tables are filled with direct activations and
 * exclusions, CloseBranchMasks makes these transitive, and BuildAllPermutations enters the keys
 * that IsValidKey accepts under the closed masks. A draw ORs the same masks for the features that
 * are on and looks the result up. A branch has two numbers: its index is its bit in the key, its
 * position is its row in one uber shader and orders the name suffixes.
 */
#include "render/device/shaders/uber_shader.h"

#include <cstring>

#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"

#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"

namespace {

// Each entry must stand at the place its index gives, because GetShaderBranchId and AddRows
// subscript the array while FindShaderBranchId callers use the index field. Indices must stay
// below 64 to fit a key.
const ShaderBranchId kBranches[kShaderBranchCount] = {
    {"_Bin", 0},  {"_Blm", 1},  {"_Cel", 2},  {"_Dbg", 3},  {"_Dec", 4},  {"_Det", 5},  {"_Dep", 6},  {"_DpC", 7},
    {"_Edg", 8},  {"_Env", 9},  {"_Flg", 10}, {"_Fld", 11}, {"_Glw", 12}, {"_La1", 13}, {"_La2", 14}, {"_Lat", 15},
    {"_Nm1", 16}, {"_Nm2", 17}, {"_Pnt", 18}, {"_Prj", 19}, {"_Rgd", 20}, {"_Shc", 21}, {"_Shd", 22}, {"_Skn", 23},
    {"_Spc", 24}, {"_Trn", 25}, {"_Mac", 26}, {"_Mt1", 27}, {"_Mt2", 28}, {"_Mt3", 29}, {"_Au1", 30}, {"_Au2", 31},
    {"_Anm", 32}, {"_Bil", 33}, {"_Lit", 34}, {"_Lta", 35}, {"_Sft", 36}, {"_Uvd", 37}, {"_Fad", 38}, {"_Msh", 39},
    {"_Wnd", 40}, {"_Sho", 41}, {"_Lrp", 42},
};

// Must keep the order of kBranches: AddRows subscripts that array with these values, and the
// selection rules pass them to BranchOfIndex.
enum : u32 {
  kBR_Bin = 0, kBR_Blm, kBR_Cel, kBR_Dbg, kBR_Dec, kBR_Det, kBR_Dep, kBR_DpC, kBR_Edg, kBR_Env, kBR_Flg,
  kBR_Fld, kBR_Glw, kBR_La1, kBR_La2, kBR_Lat, kBR_Nm1, kBR_Nm2, kBR_Pnt, kBR_Prj, kBR_Rgd, kBR_Shc, kBR_Shd,
  kBR_Skn, kBR_Spc, kBR_Trn, kBR_Mac, kBR_Mt1, kBR_Mt2, kBR_Mt3, kBR_Au1, kBR_Au2, kBR_Anm, kBR_Bil, kBR_Lit,
  kBR_Lta, kBR_Sft, kBR_Uvd, kBR_Fad, kBR_Msh, kBR_Wnd, kBR_Sho, kBR_Lrp,
};

// Makes a key mask from branch indices: _Nm1 (16) and _Trn (25) give 0x10000 | 0x2000000 =
// 0x2010000. The shift is done on a u64 because indices run up to 42, past the width of a 32-bit
// integer.
u64 Bits(std::initializer_list<u32> indices) {
  u64 mask = 0;
  for (u32 i : indices) mask |= u64(1) << i;
  return mask;
}

// One row of a built-in uber shader's branch table.
struct BranchRow {
  // An index into kBranches, not a position; the position comes from the place of the row in its
  // list.
  u32 branch;
  bool performance;
  // Only the direct activations, without the branch's own bit; SetBranch adds that bit and
  // CloseBranchMasks adds the indirect ones.
  u64 activates;
  u64 excludes;
  // Here and in the four texts below, null leaves the branch's text empty, which stands for the
  // uber shader's default.
  const char* vertexShader;
  const char* pixelShader;
  const char* stateBlock;
  const char* modifier;
  const char* vertexFormat;
  u64 pixelRequirements;
  u64 pixelExclusions;
};

// Row order becomes position order, and so the suffix order in technique names: moving a row
// changes the names looked up in the library. The rows must fit into the 25 positions, because the
// result of AddBranch is used without a null test.
void AddRows(UberShader& uber, std::initializer_list<BranchRow> rows) {
  for (const BranchRow& row : rows) {
    UberShaderBranch* branch = uber.AddBranch(kBranches[row.branch].suffix);
    branch->PerformanceBranch = row.performance;
    // ORed, not assigned, because AddBranch has already put the branch's own bit there through
    // SetBranch.
    branch->_ShaderBranchActivations |= row.activates;
    branch->_ShaderBranchExclusions = row.excludes;
    if (row.vertexShader != nullptr) branch->VertexShader.SetText(row.vertexShader);
    if (row.pixelShader != nullptr) branch->PixelShader.SetText(row.pixelShader);
    if (row.stateBlock != nullptr) branch->StateBlock.SetText(row.stateBlock);
    if (row.modifier != nullptr) branch->Modifier.SetText(row.modifier);
    if (row.vertexFormat != nullptr) branch->VertexFormat.SetText(row.vertexFormat);
    branch->_PixelShaderRequirements = row.pixelRequirements;
    branch->_PixelShaderExclusions = row.pixelExclusions;
  }
}

// The table owns the new uber shader and the returned pointer is only borrowed; it stays valid
// until the slot is reset or filled again. An uber shader already in the slot is destroyed. The id
// must be below 120.
UberShader* Create(UberShaderTable& table, u32 id, const char* vs, const char* ps, const char* stateBlock,
                   const char* vertexFormat) {
  auto uber = std::make_unique<UberShader>();
  uber->Shader = GetPredefinedShaderId(id);
  uber->DefaultVertexShader.SetText(vs);
  uber->DefaultPixelShader.SetText(ps);
  uber->DefaultStateBlock.SetText(stateBlock);
  if (vertexFormat != nullptr) uber->DefaultVertexFormat.SetText(vertexFormat);
  table.slots[id] = std::move(uber);
  return table.slots[id].get();
}

constexpr const char* kMeshFormat = "kVERTTYPE_Mesh_Console";
constexpr const char* kSkinFormat = "kVERTTYPE_Skin_Console";

void AddParticleBranches(UberShader& uber, bool vposPixelShader) {
  // Null leaves the pixel shader text of _Sft and _Uvd empty, so those two branches keep the uber
  // shader's default.
  const char* vpos = vposPixelShader ? "ParticleAdvancedVposPS" : nullptr;
  AddRows(uber, {
                    {kBR_Anm, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
                    {kBR_Bil, true, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
                    {kBR_Blm, false, 0, Bits({kBR_Dbg}), nullptr, nullptr, "ParticleBloomStateBlock", nullptr, nullptr,
                     0, 0},
                    {kBR_Dbg, false, Bits({kBR_Bil}), Bits({kBR_Anm, kBR_Lit, kBR_Lta, kBR_Sft, kBR_Uvd}), nullptr,
                     nullptr, nullptr, nullptr, nullptr, 0, 0},
                    {kBR_Lit, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
                    {kBR_Lta, false, Bits({kBR_Lit}), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
                    {kBR_Sft, false, 0, 0, nullptr, vpos, nullptr, nullptr, nullptr, 0, 0},
                    {kBR_Uvd, false, 0, 0, nullptr, vpos, nullptr, nullptr, nullptr, 0, 0},
                });
}

// Whether any of the floats' bit patterns is non-zero.
bool AnyBits(const f32* values, u32 count) {
  // Tests the bits and not the value, so -0.0f (0x80000000) counts as set although it compares
  // equal to zero. A count of 0 gives false.
  for (u32 i = 0; i < count; ++i) {
    u32 word;
    std::memcpy(&word, &values[i], 4);
    if (word != 0) return true;
  }
  return false;
}

// The default normal map is told apart by its address, so binding it has the same effect on
// selection as binding no map.
bool RealNormalMap(const Texture* map, const Texture* defaultNormalMap) {
  return map != nullptr && map != defaultNormalMap;
}

}  // namespace

const ShaderBranchId* GetShaderBranchId(u32 index) { return index < kShaderBranchCount ? &kBranches[index] : nullptr; }

const ShaderBranchId* FindShaderBranchId(const char* text) {
  if (text == nullptr) return nullptr;
  for (const ShaderBranchId& branch : kBranches)
    if (std::strcmp(branch.suffix, text) == 0) return &branch;
  return nullptr;
}

ShaderId* FindShaderId(const char* text) {
  if (text == nullptr) return nullptr;
  // A linear, case-sensitive search that compares whole names; a prefix does not match.
  for (u32 id = 0; id < kSHADER_PredefinedCount; ++id)
    if (std::strcmp(GetPredefinedShaderId(id)->name, text) == 0) return GetPredefinedShaderId(id);
  return nullptr;
}

// Mixes the key by multiply and xor-shift steps that wrap at 64 bits, then adds the two halves so
// that high branch bits reach the low bits used as a slot number. Key 1 goes 8193, 8257, 74313,
// 74313 and ends as 2452329, which is slot 1 in a table of 8.
u32 HashPermutationKey(u64 key) {
  u64 h = key;
  h = h * 8193;
  h = h ^ (h >> 7);
  h = h * 9;
  h = h ^ (h >> 17);
  h = h * 33;
  return u32(h) + u32(h >> 32);
}

// --- PermutationTable ---------------------------------------------------------

PermutationTable::PermutationTable() : m_slots(1, Slot{0, 0, false}) {}

// A duplicate is turned away before the growth test, so it neither enlarges the table nor changes
// the stored technique.
bool PermutationTable::Insert(u64 key, s32 technique) {
  if (Find(key) >= 0) return false;
  // Growing when every slot is used guarantees a free slot, which the probe loop below needs
  // because it has no other end.
  if (m_count == m_slots.size()) Grow();
  // Works as a wrap-around mask only because the capacity is always a power of two: 1, then 8,
  // then doubled.
  const size_t mask = m_slots.size() - 1;
  for (size_t i = HashPermutationKey(key) & mask;; i = (i + 1) & mask) {
    if (m_slots[i].used) continue;
    m_slots[i] = Slot{key, technique, true};
    ++m_count;
    return true;
  }
}

s32 PermutationTable::Find(u64 key) const {
  const size_t mask = m_slots.size() - 1;
  // The probe count is needed because a table may be completely full: with 8 keys in 8 slots, a
  // search for an absent key meets no unused slot and would circle for ever.
  for (size_t i = HashPermutationKey(key) & mask, probes = 0; probes < m_slots.size(); i = (i + 1) & mask, ++probes) {
    // Keys are never removed one by one, so an unused slot proves that the key was not placed
    // further along.
    if (!m_slots[i].used) return -1;
    if (m_slots[i].key == key) return m_slots[i].technique;
  }
  return -1;
}

// Every key is inserted again because its slot depends on the mask, which changes with the
// capacity. The new capacity exceeds the number of old keys, so these inserts cannot start another
// growth.
void PermutationTable::Grow() {
  std::vector<Slot> old;
  old.swap(m_slots);
  m_slots.assign(old.size() * 2 < 8 ? 8 : old.size() * 2, Slot{0, 0, false});
  // Insert counts each key again, so the old count must go first.
  m_count = 0;
  for (const Slot& slot : old)
    if (slot.used) Insert(slot.key, slot.technique);
}

// The order follows the hash, the capacity and earlier collisions, so it is neither key order nor
// insertion order and can change when the table grows.
std::vector<std::pair<u64, s32>> PermutationTable::Entries() const {
  std::vector<std::pair<u64, s32>> entries;
  for (const Slot& slot : m_slots)
    if (slot.used) entries.emplace_back(slot.key, slot.technique);
  return entries;
}

// --- UberShaderBranch -----------------------------------------------------------

void UberShaderBranch::SetBranch(const char* suffix) {
  const ShaderBranchId* id = FindShaderBranchId(suffix);
  if (id == nullptr) return;
  Branch = id;
  // The own bit is set nowhere else. While it is 0, IsValidKey passes over the branch and
  // KeyOfPositions adds nothing for it.
  ownBit = u64(1) << id->index;
  _ShaderBranchActivations |= ownBit;
}

void UberShaderBranch::AddSuffixes(u64& mask, const Array<String>& suffixes) {
  for (const String& suffix : suffixes) {
    const ShaderBranchId* id = FindShaderBranchId(suffix.CStr());
    if (id != nullptr) mask |= u64(1) << id->index;
  }
}

// The Branches list: written empty; read (or compiled and applied) as a
// list of UberShaderBranch objects that are dropped again.
template <>
struct ValueKind<UberShaderBranchList> {
  static constexpr u32 kKind = 2;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;
  using Element = ValueKind<UberShaderBranch*>;

  // Ignores its argument, as the list type has no content to write.
  static void Write(OutputDataStream& stream, const UberShaderBranchList&) {
    stream.WriteToken(kTOKEN_ListOpen);
    stream.WriteToken(kTOKEN_ListClose);
  }
  static void Read(InputDataStream& stream, UberShaderBranchList&) {
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      return;
    }
    UberShaderBranch::GetStaticType();  // its class name must be known
    stream.ExpectToken(kTOKEN_ListOpen);
    // Ends at the closing token; the elements in between are read one at a time.
    while (!stream.ExpectToken(kTOKEN_ListClose, true)) {
      if (stream.AtEnd()) {
        stream.ExpectToken(kTOKEN_ListClose);
        break;
      }
      const size_t before = stream.GetPosition();
      UberShaderBranch* branch = nullptr;
      Element::Read(stream, branch);
      // The element was read only to move the stream past it, so it is freed here; deleting null
      // is harmless if none was made.
      delete branch;
      // Without this test an element that consumes no input would be tried again for ever.
      if (stream.GetPosition() == before) break;
    }
  }
  // Registers the type first, as Read does, then compiles each element with the ordinary branch
  // element kind. Apply expects a count followed by that many values.
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    UberShaderBranch::GetStaticType();
    return CompileCountedList(values, bytes, stream, [](Array<Any>& v, Array<u8>& b, InputDataStream& s, const void*) {
      return Element::Compile(v, b, s);
    });
  }
  // Takes as many values as the count says, although none is kept, so that the reader stands
  // behind the list for whatever follows. A count of 3 takes three values; a missing one makes the
  // whole call fail.
  static bool Apply(UberShaderBranchList&, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    for (u32 i = 0; i < count; ++i)
      if (reader.TakeValue() == nullptr) return false;
    return true;
  }
  // Never reports equality, not even for a list compared with itself.
  static bool Equal(const UberShaderBranchList&, const UberShaderBranchList&) { return false; }
};

String UberShaderBranch::GetBranchText() const { return String(Branch != nullptr ? Branch->suffix : ""); }

RTTIType* UberShaderBranch::GetStaticType() {
  return StaticTypeRecord<UberShaderBranch>(&RTTIObject::GetStaticType, &ClassFactory<UberShaderBranch>,
                                            &UberShaderBranch::GetAttributes, kMEMTAG_Graphics);
}

Array<Attribute*>* UberShaderBranch::GetAttributes() {
  return ClassAttributeList<UberShaderBranch, RTTIObject>([](Array<Attribute*>& list) {
    using B = UberShaderBranch;
    // Goes through accessors so that setting the text also updates the own bit and the
    // activations, which writing the pointer alone would not do.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<String, B>("Branch", &B::GetBranchText, &B::SetBranchText));
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, VertexShader), "VertexShader");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, PixelShader), "PixelShader");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, StateBlock), "StateBlock");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, Schedule), "Schedule");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, Modifier), "Modifier");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, ScheduleModifier), "ScheduleModifier");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(B, VertexFormat), "VertexFormat");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(B, PerformanceBranch), "PerformanceBranch");
    // The three suffix lists share a getter that returns an empty list, while their setters add
    // bits to the masks registered below; the masks are what carries the content when written.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<String>, B>(
                           "PixelShaderRequirements", &B::GetNoSuffixes, &B::SetPixelShaderRequirements));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<String>, B>(
                           "VertexShaderExclusions", &B::GetNoSuffixes, &B::SetVertexShaderExclusions));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<String>, B>(
                           "PixelShaderExclusions", &B::GetNoSuffixes, &B::SetPixelShaderExclusions));
    // The masks are bound by offset, so no setter runs for them. The own bit is not an attribute
    // and comes only from Branch.
    AddReferenceAttribute<u64>(list, KW_ATTRIBUTE_OFFSET(B, _ShaderBranchActivations), "_ShaderBranchActivations");
    AddReferenceAttribute<u64>(list, KW_ATTRIBUTE_OFFSET(B, _ShaderBranchExclusions), "_ShaderBranchExclusions");
    AddReferenceAttribute<u64>(list, KW_ATTRIBUTE_OFFSET(B, _VertexShaderRequirements), "_VertexShaderRequirements");
    AddReferenceAttribute<u64>(list, KW_ATTRIBUTE_OFFSET(B, _PixelShaderRequirements), "_PixelShaderRequirements");
    AddReferenceAttribute<u64>(list, KW_ATTRIBUTE_OFFSET(B, _VertexShaderExclusions), "_VertexShaderExclusions");
    AddReferenceAttribute<u64>(list, KW_ATTRIBUTE_OFFSET(B, _PixelShaderExclusions), "_PixelShaderExclusions");
  });
}

// --- UberShader -------------------------------------------------------------------

UberShader::UberShader() {
  Type = GetStaticType();
  // Marks every index as having no branch. Zero would not do, as it is a real position; 0xFF is
  // free because positions end at 24.
  std::memset(m_positions, 0xFF, sizeof(m_positions));
}

String UberShader::GetShaderText() const { return String(Shader != nullptr ? Shader->name : ""); }

void UberShader::SetShaderText(const String& name) { Shader = FindShaderId(name.CStr()); }

RTTIType* UberShader::GetStaticType() {
  return StaticTypeRecord<UberShader>(&RTTIObject::GetStaticType, &ClassFactory<UberShader>,
                                      &UberShader::GetAttributes, kMEMTAG_Graphics);
}

Array<Attribute*>* UberShader::GetAttributes() {
  return ClassAttributeList<UberShader, RTTIObject>([](Array<Attribute*>& list) {
    using U = UberShader;
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<String, U>("Shader", &U::GetShaderText, &U::SetShaderText));
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(U, DefaultVertexShader), "DefaultVertexShader");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(U, DefaultPixelShader), "DefaultPixelShader");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(U, DefaultStateBlock), "DefaultStateBlock");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(U, DefaultModifiers), "DefaultModifiers");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(U, DefaultVertexFormat), "DefaultVertexFormat");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(U, DefaultSchedule), "DefaultSchedule");
    // Both accessors do nothing with the content, so reading an uber shader from text gives it no
    // branches; they come in only through AddBranch.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<UberShaderBranchList, U>(
                           "Branches", &U::GetBranches, &U::SetBranches));
  });
}

// The branch lives in a fixed array inside the uber shader, so the pointer stays valid as long as
// the uber shader does.
UberShaderBranch* UberShader::AddBranch(const char* suffix) {
  if (m_branchCount >= kMaxBranches) return nullptr;
  UberShaderBranch* branch = &m_branches[m_branchCount];
  branch->SetBranch(suffix);
  // An unknown suffix still uses up a position, but it is not entered here, so BranchOfIndex
  // cannot find it.
  if (branch->Branch != nullptr) m_positions[branch->Branch->index] = u8(m_branchCount);
  ++m_branchCount;
  return branch;
}

// Every branch present in the key must find its activations there and none of its exclusions. With
// the unclosed mesh masks, _Env alone (0x200) fails because it activates _Nm1, while both together
// (0x10200) pass.
bool UberShader::IsValidKey(u64 key) const {
  // The empty combination is the base technique itself, so it never gets an entry.
  if (key == 0) return false;
  for (u32 p = 0; p < m_branchCount; ++p) {
    const UberShaderBranch& branch = m_branches[p];
    if ((key & branch.ownBit) == 0) continue;
    if ((key & branch._ShaderBranchExclusions) != 0) return false;
    if ((key & branch._ShaderBranchActivations) != branch._ShaderBranchActivations) return false;
  }
  return true;
}

// Translates positions into key bits. In the mesh, _Dep is at position 5 but has index 6, so
// positions 0x20 give key 0x40.
u64 UberShader::KeyOfPositions(u32 positions) const {
  u64 key = 0;
  for (u32 p = 0; p < m_branchCount; ++p)
    if ((positions >> p) & 1) key |= m_branches[p].ownBit;
  return key;
}

// Suffixes follow position, not index: in the mesh _Dep and _Det give a name ending in _Dep_Det,
// although _Det has the lower index. The library is searched by this name, so the order matters.
std::string UberShader::AppendBranchSuffixes(u32 positions) const {
  std::string name = Shader != nullptr ? Shader->name : "";
  for (u32 p = 0; p < m_branchCount; ++p)
    if (((positions >> p) & 1) && m_branches[p].Branch != nullptr) name += m_branches[p].Branch->suffix;
  return name;
}

// Splits at each position: the recursive call covers the sets that do not pick branch a, then the
// loop picks it and moves on. The masks should be closed first, as only the direct activations of
// a picked branch are added; with open masks _Pnt would bring _Trn but not the _Spc that _Trn
// needs, and IsValidKey would reject the set.
void UberShader::BuildPermutations(u32 a, u32 allowed, u32 chosen, const EffectLibrary* library) {
  while (allowed != 0 && a < m_branchCount) {
    // The combinations without branch a.
    BuildPermutations(a + 1, allowed, chosen, library);
    // A branch that is excluded or already chosen through another offers no choice of its own, and
    // the call above has covered the rest.
    if (((allowed >> a) & 1) == 0) return;
    const UberShaderBranch& branch = m_branches[a];
    const u64 implied = branch._ShaderBranchActivations & ~branch.ownBit;
    for (u32 k = 0; k < m_branchCount; ++k) {
      const u64 bit = m_branches[k].ownBit;
      // Only stops a later pick. An excluded branch that was chosen earlier stays in the set, and
      // IsValidKey rejects the result.
      if ((branch._ShaderBranchExclusions & bit) != 0) allowed &= ~(1u << k);
      if ((implied & bit) != 0) {
        allowed &= ~(1u << k);
        // An activated branch may lie before a and have been passed over already; it is chosen all
        // the same.
        chosen |= 1u << k;
      }
    }
    chosen |= 1u << a;
    ++a;
  }
  const u64 key = KeyOfPositions(chosen);
  // The same key can be reached twice: leaving out _Nm1 and then picking _Nm2 brings _Nm1 back, as
  // if both had been picked.
  if (!IsValidKey(key) || table.Find(key) >= 0) return;
  const std::string name = AppendBranchSuffixes(chosen);
  const ShaderId* id = InternShaderName(name.c_str(), false);
  table.Insert(key, library != nullptr ? library->FindTechnique(id) : 0);
}

// --- tables -------------------------------------------------------------------------

void RegisterUberShaderTypes() {
  UberShaderBranch::GetStaticType();
  UberShader::GetStaticType();
}

void BuildBuiltinUberShaders(UberShaderTable& table) {
  UberShader* mesh = Create(table, 0, "RenderMeshVS", "RenderMeshPS", "OpaqueStateBlock", kMeshFormat);
  const u64 bloomLayers = Bits({kBR_Det, kBR_La1, kBR_La2, kBR_Lat, kBR_Nm1, kBR_Nm2, kBR_Spc});
  // Positions follow these rows, 23 of the 25 possible. Each activated branch needs a row in the
  // same uber shader, since otherwise no enumerated key could contain its bit and IsValidKey would
  // reject every key with the activating branch.
  AddRows(*mesh,
          {
              {kBR_Bin, false, 0, Bits({kBR_Dec}), nullptr, "RenderMeshPSDepth", nullptr, nullptr, nullptr,
               Bits({kBR_Dep}), 0},
              {kBR_Blm, false, bloomLayers,
               Bits({kBR_Bin, kBR_Dbg, kBR_Dec, kBR_Env, kBR_Glw, kBR_Pnt, kBR_Prj, kBR_Trn}), nullptr, nullptr,
               "BloomStateBlock", nullptr, nullptr, 0, 0},
              {kBR_Cel, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Dbg, false, bloomLayers, Bits({kBR_Env, kBR_Pnt, kBR_Prj}), nullptr, nullptr, nullptr, nullptr,
               nullptr, 0, 0},
              {kBR_Dec, false, Bits({kBR_Trn}), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Dep, false, Bits({kBR_Lat, kBR_Spc}), Bits({kBR_Blm, kBR_Dbg, kBR_Dec, kBR_Env, kBR_Glw, kBR_Trn}),
               "RenderMeshVSDepth", "RenderMeshPSDepth", "DefaultStateBlock", "ColorWriteEnable = 0", nullptr, 0,
               Bits({kBR_Bin})},
              {kBR_DpC, false, Bits({kBR_Dep}), 0, nullptr, nullptr, nullptr, "ColorWriteEnable = 15", nullptr, 0, 0},
              {kBR_Det, false, 0, Bits({kBR_Cel}), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Env, false, Bits({kBR_Nm1}), Bits({kBR_Dec}), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Glw, false, Bits({kBR_Nm1}), Bits({kBR_Cel, kBR_Dec}), nullptr, nullptr, nullptr, nullptr, nullptr,
               0, 0},
              {kBR_La1, false, 0, Bits({kBR_Cel}), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_La2, false, Bits({kBR_La1}), Bits({kBR_Cel}), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Lat, true, Bits({kBR_La2, kBR_Nm2, kBR_Spc}), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Nm1, true, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Nm2, false, Bits({kBR_Nm1}), Bits({kBR_Cel}), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Pnt, false, Bits({kBR_Nm1, kBR_Trn}), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Prj, false, Bits({kBR_Nm2, kBR_Trn}), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Rgd, false, Bits({kBR_Skn}), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Shc, false, Bits({kBR_Dep}), 0, nullptr, nullptr, "DefaultStateBlock", "ZFunc = LessEqual", nullptr,
               0, 0},
              {kBR_Shd, false, Bits({kBR_Shc}), 0, nullptr, nullptr, nullptr, "ColorWriteEnable = 15", nullptr, 0, 0},
              {kBR_Skn, false, 0, 0, nullptr, nullptr, nullptr, nullptr, kSkinFormat, 0, 0},
              {kBR_Spc, true, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
              {kBR_Trn, false, Bits({kBR_Spc}), 0, nullptr, nullptr, "AlphaBlendStateBlock", nullptr, nullptr, 0, 0},
          });

  struct Single {
    u32 id;
    const char* vs;
    const char* ps;
    const char* stateBlock;
  };
  // The ids here must agree with the group of cases in SelectPermutationFromFields that tests only
  // _Skn; an id missing there would always select 0.
  const Single singles[] = {
      {2, "RenderLightVS", "RenderLightPS", "AdditiveStateBlock"},
      {3, "RenderSoftLightVS", "RenderLightFalloffPS", "AdditiveStateBlock"},
      {4, "RenderSoftLightBillboardVS", "RenderLightFalloffBillboardPS", "AdditiveStateBlock"},
      {5, "RenderLightVS", "RenderForceFieldPS", "DefaultStateBlock"},
      {7, "RenderStreamVS", "RenderStreamPS", "DefaultStateBlock"},
      {10, "RenderLavaNewVS", "RenderLavaNewPS", "DefaultStateBlock"},
      {11, "RenderSimpleVolumeFogVS", "RenderSimpleVolumeFogPS", "DefaultStateBlock"},
      {15, "RenderMultiScrollVS", "RenderMultiScrollPS", "DefaultStateBlock"},
      {16, "RenderMultiScrollVS", "RenderMultiScrollBloomPS", "AdditiveStateBlock"},
      {18, "RenderVideoScreenVS", "RenderVideoScreenPS", "DefaultStateBlock"},
      {19, "RenderCausticsVS", "RenderCausticsPS", "DefaultStateBlock"},
      {24, "RenderNoLightNoFogVS", "RenderNoLightNoFogPS", "AlphaBlendStateBlock"},
  };
  for (const Single& single : singles) {
    // With _Skn as the only branch, each of these has a single possible key, 1 << 23 = 0x800000.
    UberShader* uber = Create(table, single.id, single.vs, single.ps, single.stateBlock, kMeshFormat);
    AddRows(*uber, {{kBR_Skn, false, 0, 0, nullptr, nullptr, nullptr, nullptr, kSkinFormat, 0, 0}});
  }

  AddParticleBranches(*Create(table, 101, "ParticleAdvancedVS", "ParticleAdvancedPS", "ParticleAdditiveStateBlock",
                              nullptr),
                      true);
  AddParticleBranches(*Create(table, 102, "ParticleNormalAdvancedVS", "ParticleNormalAdvancedPS",
                              "ParticleAdditiveStateBlock", nullptr),
                      false);
  UberShader* ribbon =
      Create(table, 103, "RibbonAdvancedVS", "RibbonAdvancedPS", "ParticleAdditiveStateBlock", nullptr);
  // Unlike the particle rows, _Dbg activates nothing here, because the ribbon has no _Bil row to
  // satisfy it.
  AddRows(*ribbon, {
                       {kBR_Anm, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
                       {kBR_Blm, false, 0, Bits({kBR_Dbg}), nullptr, nullptr, "ParticleBloomStateBlock", nullptr,
                        nullptr, 0, 0},
                       {kBR_Dbg, false, 0, Bits({kBR_Anm, kBR_Uvd}), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
                       {kBR_Uvd, false, 0, 0, nullptr, "RibbonAdvancedPSVPOS", nullptr, nullptr, nullptr, 0, 0},
                   });
  UberShader* sky = Create(table, 115, "RenderSkyBoxVS", "RenderSkyBoxPS", "DefaultStateBlock", nullptr);
  AddRows(*sky, {{kBR_Lrp, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0}});
}

// Changes the masks in place, so it belongs after the rows are added and before any permutation is
// built or selected; keys entered under other masks would not match the ones a draw builds.
void CloseBranchMasks(UberShaderTable& table, u32 flags) {
  for (auto& slot : table.slots) {
    UberShader* uber = slot.get();
    if (uber == nullptr) continue;
    const u32 count = uber->BranchCount();
    for (u32 j = 0; j < count; ++j) {
      UberShaderBranch& branch = uber->Branch(j);
      if ((flags & 0x10) == 0) {
        for (u32 k = 0; k < count; ++k) {
          const UberShaderBranch& other = uber->Branch(k);
          if (!other.PerformanceBranch) continue;
          // A performance branch is added only if neither side excludes the other.
          if ((branch._ShaderBranchExclusions & other.ownBit) != 0) continue;
          if ((other._ShaderBranchExclusions & branch.ownBit) != 0) continue;
          branch._ShaderBranchActivations |= other.ownBit;
        }
      }
      // Repeats until a pass adds nothing, which must happen because bits are only ever added.
      // With 0x10 set, _Dep starts with _Lat and _Spc: pass one takes _La2 and _Nm2 from _Lat and
      // _Nm1 from _Nm2, pass two returns to _La2 and gains _La1, and pass three changes nothing.
      for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < count; ++k) {
          const UberShaderBranch& other = uber->Branch(k);
          if ((branch._ShaderBranchActivations & other.ownBit) == 0) continue;
          const u64 activations = branch._ShaderBranchActivations | other._ShaderBranchActivations;
          const u64 exclusions = branch._ShaderBranchExclusions | other._ShaderBranchExclusions;
          changed = changed || activations != branch._ShaderBranchActivations ||
                    exclusions != branch._ShaderBranchExclusions;
          branch._ShaderBranchActivations = activations;
          // Exclusions are inherited too, since whatever an activated branch rules out cannot
          // stand beside this one either.
          branch._ShaderBranchExclusions = exclusions;
        }
      }
    }
  }
}

void BuildAllPermutations(UberShaderTable& table, const EffectLibrary* library) {
  for (auto& slot : table.slots) {
    UberShader* uber = slot.get();
    if (uber == nullptr || library == nullptr || library->LookUpTechnique(uber->Shader) < 0) continue;
    // Starts with every position allowed; bits beyond the branch count do no harm because the walk
    // stops there. Keys already in a table keep their old technique.
    uber->BuildPermutations(0, 0xFFFFFFFFu, 0, library);
  }
}

// Replaces whole tables by value, so the copy does not depend on the source afterwards. Branches
// and masks are not copied: both sides need the same ones, and the technique indices must mean the
// same library.
void CopyPermutationTables(const UberShaderTable& source, UberShaderTable& table) {
  for (u32 id = 0; id < kSHADER_PredefinedCount; ++id)
    if (table.slots[id] != nullptr && source.slots[id] != nullptr) table.slots[id]->table = source.slots[id]->table;
}

// Frees the uber shaders with their permutation tables. Borrowed pointers, such as
// DrawState::selectedUber, must not be followed afterwards.
void DestroyUberShaders(UberShaderTable& table) {
  for (auto& slot : table.slots) slot.reset();
}

s32 SelectPermutationFromFields(u32 shaderId, const Texture* defaultNormalMap, DrawState& state,
                                const UberShader* uber) {
  if (uber == nullptr) return 0;
  // A gathers what the active branches switch on and E what they rule out. Both only gain bits, so
  // the order of the rules below does not matter.
  u64 A = 0, E = 0;
  auto rule = [&](u32 branchIndex, bool condition) {
    if (!condition) return;
    const UberShaderBranch* branch = uber->BranchOfIndex(branchIndex);
    // A feature whose branch this uber shader lacks has no influence on the key.
    if (branch == nullptr) return;
    A |= branch->_ShaderBranchActivations;
    E |= branch->_ShaderBranchExclusions;
  };
  switch (shaderId) {
    case 0: {
      u32 transparency;
      std::memcpy(&transparency, &state.vTransparencyFloats[0], 4);
      // Compares the float's bits with those of 1.0f: 0.5f (0x3F000000) is translucent and 1.0f is
      // not. Negative values have the top bit set, so as unsigned numbers they are larger and do
      // not count as translucent.
      const bool translucent = transparency < 0x3F800000u || (state.bTextureAlpha != 0 && state.bBinaryAlpha == 0);
      // One real map in either slot is enough for both branches; the map scales then decide
      // between _Nm1 and _Nm2.
      const bool normalMap = RealNormalMap(state.samNormal1, defaultNormalMap) ||
                             RealNormalMap(state.samNormal2, defaultNormalMap);
      rule(kBR_Bin, state.bBinaryAlpha != 0);
      rule(kBR_Blm, state.bBloomBranch != 0);
      rule(kBR_Cel, state.bCelShaded != 0);
      rule(kBR_Dep, state.bDepth != 0);
      rule(kBR_DpC, state.bDepthAsColor != 0);
      rule(kBR_Dec, state.bDecalTrans != 0);
      rule(kBR_Det, AnyBits(&state.vMapScaleFloats[2], 1));
      rule(kBR_Env, AnyBits(state.vEnvironmentMapColor, 3));
      rule(kBR_Glw, AnyBits(state.vGlowColor, 4));
      rule(kBR_La1, AnyBits(&state.vLayerFloats[0], 1));
      rule(kBR_La2, AnyBits(&state.vLayerFloats[1], 1));
      rule(kBR_Lat, AnyBits(state.vLayerBlendFloats, 3));
      rule(kBR_Nm1, normalMap && AnyBits(&state.vMapScaleFloats[0], 1));
      rule(kBR_Nm2, normalMap && AnyBits(&state.vMapScaleFloats[1], 1));
      // Both light branches activate _Trn, so they are asked for only when the draw is translucent
      // anyway.
      rule(kBR_Pnt, state.bPointLightA != 0 && translucent);
      rule(kBR_Prj, state.bProjectedLight != 0 && translucent);
      rule(kBR_Shc, state.bShadowCast != 0);
      rule(kBR_Shd, state.bShadowCastDepthAsColor != 0);
      rule(kBR_Rgd, state.bRigidSkinning != 0);
      rule(kBR_Skn, state.bSkinning != 0);
      rule(kBR_Spc, AnyBits(state.vSpecularColor, 3));
      rule(kBR_Trn, translucent);
      break;
    }
    case 2: case 3: case 4: case 5: case 7: case 10: case 11: case 15: case 16: case 18: case 19: case 24:
      rule(kBR_Skn, state.bSkinning != 0);
      break;
    case 101: case 102:
      rule(kBR_Anm, state.eAnimationType == 1);
      rule(kBR_Bil, state.eBillboardOrientation != 0);
      rule(kBR_Blm, state.bBloomBranch != 0);
      rule(kBR_Lit, state.eLightingModel != 0);
      // Lighting model 1 switches on _Lit and _Lta, any other non-zero model _Lit alone.
      rule(kBR_Lta, state.eLightingModel == 1);
      rule(kBR_Sft, state.bSoftParticle != 0);
      rule(kBR_Uvd, state.eUVDisplacementType != 0 && RealNormalMap(state.samNormal1, defaultNormalMap));
      break;
    case 103:
      rule(kBR_Anm, state.eAnimationType == 1);
      rule(kBR_Blm, state.bBloomBranch != 0);
      rule(kBR_Uvd, state.eUVDisplacementType != 0 && RealNormalMap(state.samNormal1, defaultNormalMap));
      break;
    case 115:
      rule(kBR_Lrp, state.bLerpSkies != 0);
      break;
    default:
      // Leaves the cached selection untouched, so such an id takes this path on every call.
      return 0;
  }
  // Exclusion wins over activation. For a translucent mesh drawn with bDepth, _Dep rules out _Trn,
  // which leaves _Dep with its layers: 0x103E040 once the masks are closed.
  const u64 key = A & ~E;
  // Set before the early return below, so that a recomputed but unchanged key also lets
  // SelectPermutation take its short path next time.
  state.selectionCurrent = 1;
  state.selectedUber = uber;
  state.selectedDefaultNormalMap = defaultNormalMap;
  if (state.selectedShaderId == shaderId && state.selectedKey == key) return state.selectedTechnique;
  state.selectedShaderId = shaderId;
  state.selectedKey = key;
  const s32 found = uber->table.Find(key);
  // Turns the -1 of an absent key into 0, the base technique. Key 0 is never in a table, so a draw
  // with no active branch ends here too.
  state.selectedTechnique = found > 0 ? found : 0;
  return state.selectedTechnique;
}
