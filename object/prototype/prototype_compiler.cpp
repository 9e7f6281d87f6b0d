/*
 * Flattens a prototype's text, with its parents and applied prototypes, into one record of
 * component entries and overrides, and caches the records by name. CompileBody handles the parent
 * first and then its own text; CompileEntries sends each entry to CompileComponent,
 * CompileOverrideBlock or CompileApply, and the last calls CompileBody again. They share one
 * CompileContext, which holds the current stream, the nesting depths and the first error. A false
 * from any of them abandons the whole record, and GetCompiledPrototype then caches a null, which
 * callers take as the sign to read the text instead.
 */
#include "object/prototype/prototype_compiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "object/entity/component.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_world.h"

namespace {

// Generous room while compiling. Once compiling succeeds, the arrays are cut down to what they
// hold.
constexpr u32 kReserveComponents = 20;
constexpr u32 kReserveOverrides = 200;
constexpr u32 kReserveOverrideValues = 100;
constexpr u32 kReserveOverrideBytes = 1024;
// Deeper chains of parents and Apply entries than this are taken for a
// loop the recursion guard missed.
constexpr u32 kMaxCompileNesting = 128;

bool g_compiledPrototypesEnabled = false;

// The cache by prototype name; a null record marks a failure. Its records
// go with it at exit.
struct CompiledPrototypeCache {
  HashTable<Name, CompiledPrototype*> table{kMEMTAG_Prototype};
  ~CompiledPrototypeCache();
};

// Built on first use, so the cache does not depend on the start-up order of other statics.
HashTable<Name, CompiledPrototype*>& Cache() {
  static CompiledPrototypeCache cache;
  return cache.table;
}

// The ancestor of a component class that sits directly below Component
// (the class itself when it does); null for Component and for classes that
// are no components.
const RTTIType* ComponentFamily(const RTTIType* type) {
  // If Component has depth 1 and the class depth 4, the loop climbs from 4 to 3 to 2 and stops
  // there, directly below Component. Two classes with the same result count as the same kind of
  // component.
  const RTTIType* root = Component::GetStaticType();
  if (type == nullptr || type == root || !IsA(type, root)) return nullptr;
  while (type->Depth > root->Depth + 1) type = type->Parent;
  return type;
}

// The attribute list of an attribute's value: a nested record's or a
// pointed class's; null when the value has none.
const Array<Attribute*>* ValueAttributeList(const Attribute* attribute) {
  // For a pointer this is the list of its declared class, as no object exists yet. An override
  // path can therefore name only attributes the declared class has, though the pointed object may
  // later be of a derived class.
  if (RTTIType* type = attribute->GetSubObjectType())
    return type->GetAttributes != nullptr ? type->GetAttributes() : nullptr;
  const TypeIdentity* identity = attribute->GetSubObjectTypeInfo();
  return FindAttributeList(identity != nullptr ? identity : attribute->GetTypeInfo());
}

struct CompileContext {
  // Above 0 inside an Apply entry, where settings such as World are read but not stored.
  u32 applyDepth = 0;
  // Above 0 inside a parent's body. "Concrete" and "Compile" count only when both depths are 0,
  // that is, in the text of the prototype being compiled.
  u32 parentDepth = 0;
  // The body being read now; CompileBody swaps it in and restores the outer one.
  InputDataStream* stream = nullptr;
  // Turned false by the prototype's own "Compile" setting, which lets CompilePrototype fail
  // without a warning.
  bool compile = true;
  String error;
  // The prototypes whose bodies are being compiled, innermost last: one
  // reached again would recurse without end.
  InlineArray<const RTTIPrototype*, 16> active{kMEMTAG_Container};

  // Keeps the first message; answers false for `return Fail(...)`.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // The innermost call fails first and knows the most, so later messages from outer calls are
    // ignored.
    if (!error.IsEmpty()) return false;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to fit the buffer and stay terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error.SetText(text);
    return false;
  }
};

const char* NameOf(const RTTIPrototype* prototype) {
  const char* name = prototype->GetName();
  return name != nullptr ? name : "<anonymous>";
}

const char* TypeName(const RTTIType* type) {
  return type != nullptr && type->Name.Text() != nullptr ? type->Name.Text() : "";
}

void RemoveComponentEntry(CompiledPrototype& record, u32 index) {
  CompiledAttributes* entry = record.Components[index];
  record.Components.RemoveAt(index);
  // Entries are built with placement new in MemNew memory, so they need an explicit destructor
  // call and MemFree in place of delete.
  entry->~CompiledAttributes();
  MemFree(entry);
}

// Declared early because CompileApply and CompileBody reach each other through CompileEntries.
bool CompileBody(CompiledPrototype& record, const RTTIPrototype* prototype, CompileContext& ctx);

bool CompileComponent(CompiledPrototype& record, CompileContext& ctx) {
  InputDataStream& stream = *ctx.stream;
  void* memory = MemNew(sizeof(CompiledAttributes), kMEMTAG_Prototype);
  if (memory == nullptr) return ctx.Fail("failed to compile component, aborting");
  auto* entry = ::new (memory) CompiledAttributes();
  // The entry joins the record before it is compiled, so on a later failure it is freed with the
  // record and not here. An index at or past the count means it was not added, and only then is it
  // freed at once.
  const u32 index = record.Components.PushBack(entry);
  if (index >= record.Components.Count()) {
    entry->~CompiledAttributes();
    MemFree(entry);
    return ctx.Fail("failed to compile component, aborting");
  }
  if (!entry->Compile(stream, TypeIdentityOf<Component>(), Component::GetStaticType()))
    return ctx.Fail("failed to compile component, aborting");
  if (entry->ObjectType == nullptr) return ctx.Fail("unknown component type");
  const RTTIType* family = ComponentFamily(entry->ObjectType);
  if (family == nullptr) return ctx.Fail("invalid component class '%s'", TypeName(entry->ObjectType));
  // A prototype may add one component per family. The search returns the first match, and the new
  // entry is last: with the new entry at index 3, an answer of 3 means it is alone, while 1 means
  // an earlier entry is of the same family.
  const s32 earlier = FindCompiledComponent(record, family);
  if (earlier >= 0 && u32(earlier) != index)
    return ctx.Fail("cannot add '%s', component already exists", TypeName(entry->ObjectType));
  return true;
}

// A key naming only a component class with an empty value: the component
// goes, and every override of its family with it.
bool RemoveComponent(CompiledPrototype& record, CompileContext& ctx, RTTIType* type, const char* name) {
  if (!ctx.stream->ReadNull()) return ctx.Fail("override of component '%s' had non-empty value", name);
  // Matches an entry of the named class or one derived from it, so a component can be removed by
  // naming its base class.
  const s32 index = FindCompiledComponent(record, type);
  if (index < 0) return ctx.Fail("cannot remove component '%s', not added by this prototype", name);
  RemoveComponentEntry(record, u32(index));
  const RTTIType* family = ComponentFamily(type);
  // The index moves on only when nothing was removed, because RemoveAt puts another override into
  // slot i.
  for (u32 i = 0; i < record.Overrides.Count();) {
    CompiledOverride* override = record.Overrides[i];
    if (ComponentFamily(override->ComponentType) == family) {
      record.Overrides.RemoveAt(i);
      delete override;
    } else {
      ++i;
    }
  }
  return true;
}

bool CompileOverridePath(CompiledPrototype& record, CompileContext& ctx, const String& key) {
  InputDataStream& stream = *ctx.stream;
  const char* path = key.CStr();
  // The "Entity:" prefix is optional; with or without it the first piece is the component class.
  if (std::strncmp(path, "Entity:", 7) == 0) path += 7;

  // The pieces between ":", empty ones skipped.
  struct Piece {
    const char* text;
    u32 length;
  };
  InlineArray<Piece, 8> pieces(kMEMTAG_Container);
  // For "A::B:" the first pass takes A and steps over one colon, the second finds a piece of
  // length 0 and skips it, and the third takes B. The result is two pieces, A and B.
  for (const char* p = path; *p != '\0';) {
    const char* end = std::strchr(p, ':');
    const u32 length = end != nullptr ? u32(end - p) : u32(std::strlen(p));
    if (length != 0) pieces.PushBack(Piece{p, length});
    p += length;
    if (*p == ':') ++p;
  }
  if (pieces.IsEmpty()) return ctx.Fail("override path '%s' has no component", key.CStr());

  InlineString<64> componentName;
  componentName.SetText(pieces[0].text, s32(pieces[0].length));
  RTTIType* componentType = nullptr;
  {
    const Name name = Name::Intern(componentName.CStr(), kNAME_Find);
    if (!name.IsEmpty()) componentType = RTTIType::FindByName(name);
  }
  if (componentType == nullptr || !IsA(componentType, Component::GetStaticType()))
    return ctx.Fail("unknown component class '%s'", componentName.CStr());

  // A path that stops at the component class removes the component; it takes at least one
  // attribute piece to make an override.
  if (pieces.Count() == 1) return RemoveComponent(record, ctx, componentType, componentName.CStr());

  auto* override = new CompiledOverride();
  if (override == nullptr) return ctx.Fail("failed to compile override value, aborting");
  override->ComponentType = componentType;
  const Array<Attribute*>* list =
      componentType->GetAttributes != nullptr ? componentType->GetAttributes() : nullptr;
  for (u32 i = 1; i < pieces.Count(); ++i) {
    InlineString<64> attributeName;
    attributeName.SetText(pieces[i].text, s32(pieces[i].length));
    Attribute* attribute = nullptr;
    if (list != nullptr) {
      const Name name = Name::Intern(attributeName.CStr(), kNAME_Find);
      if (!name.IsEmpty()) attribute = FindAttribute(name, *list);
    }
    if (attribute == nullptr) {
      delete override;
      return ctx.Fail("bad override path '%s': attribute '%s' not found", key.CStr(), attributeName.CStr());
    }
    if ((attribute->Flags & kATTR_ReadOnly) != 0) {
      delete override;
      return ctx.Fail("bad override path '%s': attribute '%s' is read-only", key.CStr(),
                      attributeName.CStr());
    }
    // Each further piece is looked up among the attributes of the value just passed. If that value
    // has none, the list is null and the next piece fails as not found.
    override->Path.PushBack(attribute);
    list = ValueAttributeList(attribute);
  }
  // From here the record owns the override, so the failure below returns without deleting it,
  // unlike the ones above.
  record.Overrides.PushBack(override);
  if (stream.ReadNull()) {
    // An empty value means "back to the default". The default is not stored here but taken from
    // the attribute when the override is applied.
    override->Reset = true;
    return true;
  }
  override->Values.Reserve(kReserveOverrideValues);
  override->Bytes.Reserve(kReserveOverrideBytes);
  if (!override->Path.Back()->Compile(override->Values, override->Bytes, stream) || stream.HasErrors())
    return ctx.Fail("failed to compile override value, aborting");
  override->Values.SetCapacity(override->Values.Count());
  override->Bytes.SetCapacity(override->Bytes.Count());
  return true;
}

// If the value cannot be read, the answer stays false; callers rely on the stream's error state to
// tell the two apart.
bool ReadFlag(InputDataStream& stream) {
  bool value = false;
  stream.ReadBool(value);
  return value;
}

// A body's own braces, and an Apply entry's, are read as single characters
// and not as structures of the stream, as the reading path does: the
// entries inside are then read at top level, where a value ends without
// ";".
void TakeChar(InputDataStream& stream) {
  char c;
  stream.ReadChar(c);
}

void SkipSemicolons(InputDataStream& stream) {
  while (!stream.AtEnd() && stream.ExpectToken(kTOKEN_Semicolon, true)) {
  }
}

bool CompileOverrideBlock(CompiledPrototype& record, CompileContext& ctx) {
  InputDataStream& stream = *ctx.stream;
  // An empty value in place of the block is allowed and changes nothing.
  if (stream.ReadNull()) return true;
  if (!stream.ExpectToken(kTOKEN_BlockOpen)) return false;
  // The optional block name: a word that no "=" follows.
  if (!stream.AtEnd() && !stream.IsBlockEnd()) {
    const size_t at = stream.GetPosition();
    InlineString<64> word;
    stream.ReadWord(word);
    // In `{ Foo World = ...` the word Foo is followed by no "=", so it is the block's name and
    // stays consumed. In `{ World = ...` the "=" shows that the word was the first key, so the
    // stream goes back to read it as one. An empty word is treated as a key too.
    const bool key = word.Length() == 0 || stream.AtEnd() || stream.ExpectToken(kTOKEN_Equals, true);
    if (key) stream.RewindTo(at);
  }
  // True for the prototype and its parents, false under an Apply entry. Parents compile first, so
  // a child's World or RegisterForDebug replaces the parent's.
  const bool own = ctx.applyDepth == 0;
  String key;
  while (!stream.IsBlockEnd()) {
    if (stream.HasErrors()) return false;
    if (!stream.ReadStringKey(key)) return false;
    if (key.EqualsText("World")) {
      // Read even when it is not stored, to bring the stream to the next key.
      const s32 world = EnumRegistry::ReadValue(stream, WorldTypeEnum());
      if (own) record.World = world;
    } else if (key.EqualsText("RegisterForDebug")) {
      const bool flag = ReadFlag(stream);
      if (own) record.RegisterForDebug = flag;
    } else if (key.EqualsText("NoOptimize")) {
      ReadFlag(stream);
    } else if (key.EqualsText("Concrete")) {
      // The prototype itself made abstract cannot be built: the reading
      // path refuses it, so the compiled path must not take it.
      if (!ReadFlag(stream) && own && ctx.parentDepth == 0) return false;
    } else if (key.EqualsText("Compile")) {
      const bool flag = ReadFlag(stream);
      // Only the prototype's own text can switch compiling off. The same key in a parent or an
      // applied prototype is read and ignored.
      if (own && ctx.parentDepth == 0) {
        ctx.compile = flag;
        if (!flag) return false;
      }
    } else if (!CompileOverridePath(record, ctx, key)) {
      return false;
    }
    if (stream.HasErrors()) return false;
  }
  stream.EndBlock();
  return !stream.HasErrors();
}

bool CompileApply(CompiledPrototype& record, CompileContext& ctx) {
  InputDataStream& stream = *ctx.stream;
  InlineString<64> name;
  stream.ReadWord(name);
  const RTTIPrototype* applied = FindPrototypeByName(name.CStr());
  if (applied == nullptr) return ctx.Fail("cannot apply '%s', prototype does not exist", name.CStr());
  // Stays raised through the applied body and the override block after it, so neither can change
  // the record's own settings.
  ++ctx.applyDepth;
  bool ok = CompileBody(record, applied, ctx);
  // The applied body goes into the record first, so the block can change or remove what it added.
  // The expected form is `Apply Name { Override { ... } }`, where an empty value or empty braces
  // mean no changes.
  if (ok && !stream.ReadNull()) {
    if (stream.AtEnd() || !stream.IsBlockStart()) {
      ok = false;
    } else {
      TakeChar(stream);
      if (!stream.AtEnd() && !stream.IsBlockEnd()) {
        InlineString<16> word;
        stream.ReadWord(word);
        ok = word.EqualsText("Override") ? CompileOverrideBlock(record, ctx)
                                         : ctx.Fail("expected 'Override'");
      }
      if (ok) {
        if (stream.AtEnd() || !stream.IsBlockEnd())
          ok = false;
        else
          TakeChar(stream);
      }
    }
  }
  --ctx.applyDepth;
  return ok && !stream.HasErrors();
}

bool CompileEntries(CompiledPrototype& record, CompileContext& ctx) {
  InputDataStream& stream = *ctx.stream;
  if (stream.AtEnd() || !stream.IsBlockStart()) return false;
  TakeChar(stream);
  // Override must be the first entry. A body name does not count as an entry, so `{ Foo Override {
  // ... } Add ... }` compiles, while `{ Add ... Override { ... } }` fails.
  bool first = true;
  bool nameAllowed = true;
  InlineString<64> word;
  for (;;) {
    SkipSemicolons(stream);
    if (stream.AtEnd() || stream.HasErrors()) return false;
    if (stream.IsBlockEnd()) {
      TakeChar(stream);
      return !stream.HasErrors();
    }
    stream.ReadWord(word);
    bool ok;
    if (word.EqualsText("Override")) {
      ok = first ? CompileOverrideBlock(record, ctx)
                 : ctx.Fail("Override block for base-class attributes must come first");
    } else if (word.EqualsText("Add")) {
      ok = CompileComponent(record, ctx);
    } else if (word.EqualsText("Apply")) {
      ok = CompileApply(record, ctx);
    } else if (nameAllowed && word.Length() != 0) {
      // The body's optional name: the first word when it is no keyword.
      nameAllowed = false;
      continue;
    } else {
      ok = ctx.Fail("prototype compiler got '%s', wanted Add/Apply/Override", word.CStr());
    }
    if (!ok || stream.HasErrors()) return false;
    first = false;
    nameAllowed = false;
  }
}

bool CompileBody(CompiledPrototype& record, const RTTIPrototype* prototype, CompileContext& ctx) {
  // Looks only at bodies still open. Applying the same prototype twice in a row is fine, because
  // the first one has been taken off the list by then.
  for (const RTTIPrototype* active : ctx.active)
    if (active == prototype) return ctx.Fail("prototype '%s' applies itself", NameOf(prototype));
  if (ctx.active.Count() >= kMaxCompileNesting)
    return ctx.Fail("prototype '%s' is nested too deeply", NameOf(prototype));
  ctx.active.PushBack(prototype);

  // Set before the parent is visited, so the prototype's own type wins, and an unnamed prototype
  // gets the type of its nearest named parent.
  if (record.Type == nullptr) record.Type = prototype->OwnType;
  bool ok = true;
  // The parent's entries must be in the record before this text is read, since it may override or
  // remove components the parent added.
  if (prototype->ParentPrototype != nullptr) {
    ++ctx.parentDepth;
    ok = CompileBody(record, prototype->ParentPrototype, ctx);
    --ctx.parentDepth;
  }
  if (ok) {
    String text;
    GetText(prototype, text);
    if (!text.IsEmpty()) {
      TextInputDataStream stream(text.CStr(), size_t(text.Length()));
      // An Apply entry brings us here while the outer body is half read. That stream is put back
      // so the outer body continues where it stopped.
      InputDataStream* outer = ctx.stream;
      ctx.stream = &stream;
      ok = CompileEntries(record, ctx);
      ctx.stream = outer;
      // Folded in only after the entries compiled, so the hash covers the parent's text, then the
      // applied texts, then this one.
      if (ok) record.Hash = HashText(record.Hash, text.CStr());
    }
  }
  // Reached after success and failure alike, so the list matches the nesting again. The early
  // returns above come before the push.
  ctx.active.PopBack();
  return ok;
}

}  // namespace

CompiledOverride::CompiledOverride()
    : Path(kMEMTAG_Prototype), Values(kMEMTAG_Prototype), Bytes(kMEMTAG_Prototype) {}

// Because this operator is noexcept, a null from MemNew makes the new expression answer null
// without running the constructor. The null checks after `new` depend on that; CompiledPrototype
// does the same.
void* CompiledOverride::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Prototype); }
void CompiledOverride::operator delete(void* block) { MemFree(block); }

CompiledPrototype::CompiledPrototype()
    : Components(kMEMTAG_Prototype), Overrides(kMEMTAG_Prototype) {}

CompiledPrototype::~CompiledPrototype() { Clear(); }

void CompiledPrototype::Clear() {
  while (!Components.IsEmpty()) RemoveComponentEntry(*this, Components.Count() - 1);
  for (CompiledOverride* override : Overrides) delete override;
  Overrides.SetCount(0);
  PrototypeName = Name();
  Type = nullptr;
  World = 0;
  Hash = 0x811C9DC5u;
  RegisterForDebug = false;
}

void* CompiledPrototype::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Prototype); }
void CompiledPrototype::operator delete(void* block) { MemFree(block); }

void SetCompiledPrototypesEnabled(bool enabled) { g_compiledPrototypesEnabled = enabled; }
bool AreCompiledPrototypesEnabled() { return g_compiledPrototypesEnabled; }

bool CompilePrototype(CompiledPrototype& record, const RTTIPrototype* prototype) {
  // Lets a record be used again. After a failure it may be left partly filled, so a caller must
  // not build from it.
  record.Clear();
  if (prototype == nullptr) return false;
  if (prototype->OwnType != nullptr) record.PrototypeName = prototype->OwnType->Name;
  record.Components.Reserve(kReserveComponents);
  record.Overrides.Reserve(kReserveOverrides);
  CompileContext ctx;
  const bool ok = CompileBody(record, prototype, ctx);
  if (!ok) {
    // Compile=0 is a choice, not a fault: it goes unreported.
    if (ctx.compile && !ctx.error.IsEmpty())
      Log::Print(kLOGCHAN_Sim, kLOG_Warning, "Prototype '%s' is not compiled: %s", NameOf(prototype),
                 ctx.error.CStr());
    return false;
  }
  record.Components.SetCapacity(record.Components.Count());
  record.Overrides.SetCapacity(record.Overrides.Count());
  return true;
}

CompiledPrototype* GetCompiledPrototype(const RTTIPrototype* prototype) {
  // An anonymous prototype has no name to be cached under, so it is never compiled on its own.
  if (!g_compiledPrototypesEnabled || prototype == nullptr || prototype->OwnType == nullptr)
    return nullptr;
  HashTable<Name, CompiledPrototype*>& cache = Cache();
  const Name& name = prototype->OwnType->Name;
  // A cached null is returned as it is: a prototype that failed once is not tried again until the
  // cache is emptied. The stored hash is not checked here, so changed text goes unnoticed until
  // then as well.
  if (CompiledPrototype** found = cache.Find(name)) return *found;
  auto* record = new CompiledPrototype();
  if (record != nullptr && !CompilePrototype(*record, prototype)) {
    delete record;
    record = nullptr;
  }
  cache.Set(name, record);
  return record;
}

// Returns the first entry whose class is `type` or derives from it, in record order, so passing a
// family's class finds any member of that family.
s32 FindCompiledComponent(const CompiledPrototype& record, const RTTIType* type) {
  for (u32 i = 0; i < record.Components.Count(); ++i)
    if (IsA(record.Components[i]->ObjectType, type)) return s32(i);
  return -1;
}

namespace {
void DeleteRecords(HashTable<Name, CompiledPrototype*>& table) {
  // Slots of failed prototypes hold null, which delete ignores. Clearing the table afterwards
  // makes the next request compile anew.
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i)) delete table.ValueAt(i);
  table.Clear();
}
CompiledPrototypeCache::~CompiledPrototypeCache() { DeleteRecords(table); }
}  // namespace

// Pointers handed out earlier by GetCompiledPrototype are dead after this call, so no build may
// still be using one.
void DestroyCompiledPrototypes() { DeleteRecords(Cache()); }

// Counts failed prototypes too, since their null entries stay in the table.
u32 GetCompiledPrototypeCount() { return Cache().Count(); }
