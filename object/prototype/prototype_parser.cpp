/*
 * Reads prototype text in two stages. ParsePrototypeText walks a file's statements, and for a
 * prototype it checks the body's braces, strips comments and stores the text without interpreting
 * it. Later ApplyPrototypeBody expands that text and BodyApplication runs it against an object
 * being built, adding components, applying other prototypes and setting attributes. Both stages
 * share PrototypeParse, which holds one word of look-ahead over the stream; code that reads the
 * stream directly must first know that no word is pending. References inside attribute values use
 * the same storing code for anonymous prototypes, which are made without being registered.
 */
#include "object/prototype/prototype_parser.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/text/data_stream.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"

namespace {

constexpr u32 kBodyCompressMinimum = 64;
// A compressed body must be at least this many bytes smaller than its text to be kept: 100 bytes
// of text need a packed size of 92 or less.
constexpr u32 kBodyCompressSaving = 8;
constexpr u32 kPrototypeExcerptBefore = 32;
constexpr u32 kPrototypeExcerptLength = 64;

bool IsPrototypeBodySpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Where a comment may start: where the text reader starts a token.
bool EndsPrototypeWord(char c) {
  // The slash is not in the set, so in "a//b" the slashes belong to the word, while in "=//b" they
  // begin a comment.
  return IsPrototypeBodySpace(c) || c == '\0' || std::strchr(",;<=>[]{}", c) != nullptr;
}

// One parse: the stream, one word of look-ahead, the prototypes whose
// bodies are being read (for reports), the Require handler and the file.
class PrototypeParse {
public:
  PrototypeParse(InputDataStream& stream, const char* fileName, s32 lineOffset)
      : m_stream(stream), m_fileName(fileName), m_lineOffset(lineOffset) {}

  InputDataStream& Stream() { return m_stream; }

  // The keyword test: the pending word, or a new bare word, compared with
  // the keyword; used up when equal, left pending otherwise.
  bool Match(const char* keyword) {
    // A word that matched nothing stays pending, so a chain of Match calls tests the same word
    // against one keyword after another without moving the stream.
    if (!m_hasPending) {
      if (m_stream.AtEnd()) return false;
      m_stream.ReadWord(m_pending);
      // An empty word means the cursor stands at something that is no word, such as a brace.
      // Nothing becomes pending, and the caller can still test that character.
      if (m_pending.Length() == 0) return false;
      m_hasPending = true;
    }
    if (!m_pending.EqualsText(keyword)) return false;
    m_hasPending = false;
    return true;
  }
  // A name: the pending word or a new bare word; false when empty.
  bool ReadName(String& name) {
    if (m_hasPending) {
      name.Assign(m_pending);
      m_hasPending = false;
      return true;
    }
    name.SetCount(0);
    if (m_stream.AtEnd()) return false;
    m_stream.ReadWord(name);
    return name.Length() != 0;
  }
  bool HasPending() const { return m_hasPending; }
  bool PendingIs(const char* keyword) const { return m_hasPending && m_pending.EqualsText(keyword); }
  void DropPending() { m_hasPending = false; }

  void Push(RTTIPrototype* prototype) { m_prototypes.PushBack(prototype); }
  void Pop() {
    // The guard keeps an unpaired Pop from wrapping the unsigned count.
    if (m_prototypes.Count() != 0) m_prototypes.SetCount(m_prototypes.Count() - 1);
  }

  void Report(const char* format, ...) KW_PRINTF_FORMAT(2, 3);

  PrototypeRequireHandler require = nullptr;
  void* requireContext = nullptr;
  bool redefine = false;

private:
  void DescribeWork(char* out, size_t size) const;

  InputDataStream& m_stream;
  // Meaningful only while m_hasPending is set; dropping a word clears the flag and leaves the old
  // text here.
  InlineString<128> m_pending;
  bool m_hasPending = false;
  // Borrowed pointers, innermost last. Reports describe the last one, so a prototype must be
  // popped before its reference is released.
  InlineArray<RTTIPrototype*, 8> m_prototypes;
  const char* m_fileName;
  // Added to the stream's line number in reports, for text that does not begin at the first line
  // of its file.
  s32 m_lineOffset;
};

void PrototypeParse::DescribeWork(char* out, size_t size) const {
  if (m_prototypes.Count() == 0) {
    std::snprintf(out, size, "at top-level");
    return;
  }
  const RTTIPrototype* current = m_prototypes.Back();
  if (const char* name = current->GetName()) {
    std::snprintf(out, size, "parsing prototype %s", name);
    return;
  }
  // An anonymous prototype is described by its nearest named ancestor; if the whole chain is
  // unnamed, its class name has to do.
  for (const RTTIPrototype* p = current->ParentPrototype; p != nullptr; p = p->ParentPrototype) {
    if (const char* name = p->GetName()) {
      std::snprintf(out, size, "parsing anonymous prototype (:%s)", name);
      return;
    }
  }
  std::snprintf(out, size, "parsing anonymous %s prototype", current->GetType()->Name.Text());
}

void PrototypeParse::Report(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  char work[256];
  DescribeWork(work, sizeof work);

  char near[kPrototypeExcerptLength + 1];
  const char* start = m_stream.GetStart();
  const size_t size = m_stream.GetSize();
  const size_t cursor = m_stream.GetPosition();
  // The excerpt begins up to 32 characters before the cursor: at cursor 100 it covers 68 to 131,
  // at cursor 10 it starts at 0. The clamp below keeps size - from from wrapping when the cursor
  // is beyond the text.
  size_t from = cursor > kPrototypeExcerptBefore ? cursor - kPrototypeExcerptBefore : 0;
  if (from > size) from = size;
  size_t n = size - from < kPrototypeExcerptLength ? size - from : kPrototypeExcerptLength;
  for (size_t i = 0; i < n; ++i) {
    const char c = start[from + i];
    // Line breaks become spaces so that the excerpt stays on one line of the log.
    near[i] = (c == '\n' || c == '\r') ? ' ' : c;
  }
  near[n] = '\0';

  Log::Print(kLOGCHAN_Game, kLOG_Error, "Error while %s: %s\n\tline %i of %s, near '%s'", work,
             message, m_stream.GetLine() + m_lineOffset,
             m_fileName != nullptr ? m_fileName : "<unknown>", near);
}

// --- Storing bodies ---------------------------------------------------------

// Skips one value at the stream's cursor and stores its preprocessed text
// as the prototype's body. False when nothing stands there or it is not one
// balanced block.
bool ReadAndStoreBody(PrototypeParse& parse, RTTIPrototype* prototype, bool named) {
  InputDataStream& stream = parse.Stream();
  // A pending word would mean the stream has already moved past the place where the body should
  // begin, so the range taken below would miss part of it.
  if (parse.HasPending() || stream.AtEnd()) return false;
  const size_t from = stream.GetPosition();
  stream.SkipValue();
  const size_t to = stream.GetPosition();
  if (to <= from || to > stream.GetSize()) return false;
  // Inside a structure the skip took the value's delimiter too.
  const char* raw = stream.GetStart() + from;
  u32 length = static_cast<u32>(to - from);
  while (length > 0 && IsPrototypeBodySpace(raw[length - 1])) --length;
  // Drops one delimiter, since the preprocessing refuses whatever follows the closing brace except
  // white space and comments: "{ ... };" is passed on as "{ ... }".
  if (length > 0 && (raw[length - 1] == ';' || raw[length - 1] == ',')) --length;
  String body(kMEMTAG_Prototype);
  if (!PreprocessPrototypeBody(raw, length, body))
    return false;
  // Takes a delimiter that the skip left standing, so that the next statement does not begin at a
  // ";".
  if (!stream.AtEnd()) stream.ReadNull();
  StorePrototypeBody(prototype, body.CStr(), body.Length(), named);
  return true;
}

// --- Interpreted application -------------------------------------------------

// A new prototype of the class, or null when the class makes none.
RTTIPrototype* NewPrototypeOf(RTTIType* type) {
  // The class test is what makes the cast below valid, and it also turns a null type into a null
  // result.
  if (type == nullptr || !IsA(type, RTTIPrototype::GetStaticType())) return nullptr;
  return static_cast<RTTIPrototype*>(type->CreateObject());
}

void DeletePrototypeBuiltObject(RTTIObject* object) {
  // A component that already has an owner must go through DestroyComponent, as the entity still
  // knows of it; an unowned one is deleted directly.
  if (IsA(object->GetType(), Component::GetStaticType())) {
    auto* component = static_cast<Component*>(object);
    if (Entity* owner = component->GetOwner()) {
      owner->DestroyComponent(component);
      return;
    }
  }
  delete object;
}

// Runs one stored body against one object. Keys of a single name set attributes of the target
// prototype, while longer paths descend from the object or from the components created so far. The
// created list is shared with nested Apply entries, so an override can reach components that an
// applied prototype added.
class BodyApplication {
public:
  BodyApplication(PrototypeParse& parse, RTTIPrototype* body, RTTIObject* object,
                  Array<RTTIObject*>& created)
      : m_parse(parse), m_stream(parse.Stream()), m_body(body), m_object(object), m_created(created) {}

  bool Run(RTTIPrototype* attributeTarget);

private:
  bool ApplyEntry();
  bool OverrideBlock(RTTIPrototype* attributeTarget);
  bool Assignment(RTTIPrototype* attributeTarget);
  bool ApplyPath(const Array<String>& names);
  void AssignValue(Attribute* attribute, void* base);
  // Consumes a single character at top level (the body's own braces are
  // not structures of the stream, so values inside end without ";").
  void TakeChar() {
    char c;
    m_stream.ReadChar(c);
  }
  void SkipSemicolons() {
    while (!m_stream.AtEnd() && m_stream.ExpectToken(kTOKEN_Semicolon, true)) {
    }
  }

  PrototypeParse& m_parse;
  InputDataStream& m_stream;
  // Used to name the prototype in reports; attribute values go to the target passed to Run, which
  // may be another object.
  RTTIPrototype* m_body;
  RTTIObject* m_object;
  // Belongs to the caller. Add entries are appended, and an override with an empty value on a
  // component removes it.
  Array<RTTIObject*>& m_created;
};

// Errors that leave the cursor at a usable place, such as an unknown component class or a bad
// override, set the result to false and reading goes on. Broken structure returns at once, because
// the next entry can no longer be found.
bool BodyApplication::Run(RTTIPrototype* attributeTarget) {
  if (m_stream.AtEnd() || !m_stream.IsBlockStart()) {
    m_parse.Report("Expected '{' after Prototype");
    return false;
  }
  TakeChar();
  bool ok = true;
  // The optional block name is a first word that is no keyword; the
  // optional override block comes before every entry.
  bool hasOverride = m_parse.Match("Override");
  if (!hasOverride && m_parse.HasPending() && !m_parse.PendingIs("Add") &&
      !m_parse.PendingIs("Apply")) {
    // In "{ Foo Override { ... } }" the first Match leaves Foo pending; it is dropped here and the
    // keyword is tried again.
    m_parse.DropPending();
    hasOverride = m_parse.Match("Override");
  }
  if (hasOverride && !OverrideBlock(attributeTarget)) ok = false;
  for (;;) {
    // With a word pending the stream is already past it, so testing for ";" or "}" now would look
    // at the text after the next keyword.
    if (!m_parse.HasPending()) {
      SkipSemicolons();
      if (m_stream.AtEnd()) {
        m_parse.Report("Expected 'Add' or 'Apply'");
        return false;
      }
      if (m_stream.IsBlockEnd()) {
        TakeChar();
        return ok;
      }
    }
    if (m_parse.Match("Add")) {
      // "Add ;" is an empty entry and creates nothing.
      if (m_stream.ReadNull()) continue;
      RTTIObject* added = nullptr;
      if (!ReadObjectText(m_stream, added) || added == nullptr) {
        m_parse.Report("Unable to add a component of an unknown class");
        ok = false;
        continue;
      }
      // Order in the list matters: a path naming a component class takes the first entry of that
      // class or a subclass.
      m_created.PushBack(added);
    } else if (m_parse.Match("Apply")) {
      if (!ApplyEntry()) return false;
    } else {
      m_parse.Report("Expected 'Add' or 'Apply'");
      return false;
    }
  }
}

// Handles the rest of an Apply entry, either "Name;" or "Name { Override { ... } }", where the
// braces may also be empty. The named prototype's chain is applied before the braces are read, so
// the override can change or remove components which that chain put in the list.
bool BodyApplication::ApplyEntry() {
  String name;
  if (!m_parse.ReadName(name)) {
    m_parse.Report("Expected Prototype name");
    return false;
  }
  RTTIPrototype* applied = FindPrototypeByName(name.CStr());
  if (applied == nullptr) {
    m_parse.Report("Unknown prototype '%s'", name.CStr());
    return false;
  }
  // Holds the prototype while its chain and the override run; the exits below give this reference
  // back.
  applied->AddRef();
  bool ok = applied->ApplyChain(m_object, applied, m_created);
  RTTIPrototype* copy = nullptr;
  if (!m_stream.AtEnd() && m_stream.IsBlockStart()) {
    TakeChar();
    if (!m_stream.AtEnd() && !m_stream.IsBlockEnd()) {
      if (!m_parse.Match("Override")) {
        m_parse.Report("Expected 'Override' after Apply");
        applied->Release();
        return false;
      }
      // The override changes this use of the applied prototype only.
      copy = NewPrototypeOf(applied->GetType());
      // Single-name keys write into this copy, so the shared prototype keeps its values and other
      // users of it see no change. Path keys go to the object instead.
      if (copy != nullptr) copy->CopyFrom(*applied, false);
      if (!OverrideBlock(copy != nullptr ? copy : applied)) ok = false;
    }
    if (m_stream.AtEnd() || !m_stream.IsBlockEnd()) {
      m_parse.Report("Expected '}' after Apply");
      if (copy != nullptr) copy->Release();
      applied->Release();
      return false;
    }
    TakeChar();
  } else if (!m_stream.ReadNull()) {
    m_parse.Report("Expected '{' or ';' after Apply");
    applied->Release();
    return false;
  }
  (copy != nullptr ? copy : applied)->OnObjectBuilt(m_object);
  // The copy has to live until OnObjectBuilt has run on it, since it carries the attribute values
  // overridden for this one use.
  if (copy != nullptr) copy->Release();
  applied->Release();
  return ok;
}

bool BodyApplication::OverrideBlock(RTTIPrototype* attributeTarget) {
  if (m_stream.AtEnd() || !m_stream.ExpectToken(kTOKEN_BlockOpen, true)) {
    m_parse.Report("Expected '{' after Override");
    return false;
  }
  // The optional block name: a word that no "=" follows.
  if (!m_stream.AtEnd() && !m_stream.IsBlockEnd()) {
    // Telling a block name from a key needs the word and what follows it. In "{ Size=3; }" the "="
    // marks a key and the stream rewinds to read it again; in "{ Foo Size=3; }" Foo is left behind
    // as the name.
    const size_t at = m_stream.GetPosition();
    String word;
    m_stream.ReadWord(word);
    const bool key = word.Length() == 0 || m_stream.AtEnd() ||
                     m_stream.ExpectToken(kTOKEN_Equals, true);
    if (key) m_stream.RewindTo(at);
  }
  bool ok = true;
  for (;;) {
    if (m_stream.AtEnd()) {
      m_parse.Report("Expected '}' after Override");
      return false;
    }
    if (m_stream.IsBlockEnd()) break;
    const size_t before = m_stream.GetPosition();
    // A failed assignment does not end the block: the remaining keys are still applied, and the
    // failure shows in the result.
    if (!Assignment(attributeTarget)) ok = false;
    // A key that consumed nothing would hold the loop here.
    if (m_stream.GetPosition() == before) {
      m_parse.Report("Expected 'Key=' in Override body");
      return false;
    }
  }
  // Closes the structure that ExpectToken opened above. Unlike the body's outer braces, this block
  // is known to the stream, so values inside it end at their delimiter.
  m_stream.EndBlock();
  return ok;
}

bool BodyApplication::Assignment(RTTIPrototype* attributeTarget) {
  String key;
  if (!m_stream.ReadStringKey(key)) {
    m_parse.Report("Expected 'Key=' in Override body");
    // The value is skipped on failure so that the next pass starts at a key and not in the middle
    // of this value.
    m_stream.SkipValue();
    return false;
  }
  if (key.Length() == 0) {
    m_parse.Report("Expected override property name");
    m_stream.SkipValue();
    return false;
  }
  Array<String> names;
  String::Split(key.CStr(), ':', names);
  // Runs backwards so that a removal does not shift parts still to be visited. The key ":A::B" is
  // left with the parts A and B.
  for (u32 i = names.Count(); i-- > 0;) {
    if (names[i].Length() == 0) names.RemoveAt(i);
  }
  if (names.Count() == 0) {
    m_parse.Report("Expected override property name");
    m_stream.SkipValue();
    return false;
  }
  if (names.Count() == 1) {
    // The name is looked up, and an empty result is treated like an attribute that does not exist.
    const Name name = Name::Intern(names[0].CStr(), kNAME_Find);
    Attribute** found =
        name.IsEmpty() ? nullptr : attributeTarget->GetType()->AttributeMap.Find(name);
    if (found == nullptr || *found == nullptr) {
      const char* owner = m_body->GetName();
      m_parse.Report("Cannot find property '%s' on Prototype '%s'", names[0].CStr(),
                     owner != nullptr ? owner : "<anonymous>");
      m_stream.SkipValue();
      return false;
    }
    // The attribute was found on the target's class, so the base must be the target's too; mixing
    // it with the object's base would write to the wrong memory.
    AssignValue(*found, attributeTarget->AttributeBase());
    return true;
  }
  const size_t before = m_stream.GetPosition();
  if (ApplyPath(names)) return true;
  m_parse.Report("Unable to apply override '%s'", key.CStr());
  // ApplyPath can fail before or after reading the value. The value is skipped only if the cursor
  // has not moved, as a second skip would swallow the next key.
  if (m_stream.GetPosition() == before) m_stream.SkipValue();
  return false;
}

void BodyApplication::AssignValue(Attribute* attribute, void* base) {
  // An empty value, as in "Size=;", puts the attribute's default back instead of reading a value.
  if (m_stream.ReadNull())
    attribute->FromAny(base, attribute->Default);
  else
    attribute->ReadMember(base, m_stream);
}

// Walks the names with a base address and the attribute list that describes it, and the two must
// change together at each step. A name is tried as an attribute of the current list first, and as
// the class of a created component if that fails. False means the path did not resolve or, for a
// final component name, that the value was not empty.
bool BodyApplication::ApplyPath(const Array<String>& names) {
  if (m_object == nullptr) return false;
  u32 i = 0;
  {
    // The path may begin with the object's own class or one of its base classes, which adds no
    // step: for an object of class A, "A:B:C" goes on from B.
    const Name first = Name::Intern(names[0].CStr(), kNAME_Find);
    for (const RTTIType* t = m_object->GetType(); t != nullptr && !first.IsEmpty(); t = t->Parent) {
      if (t->Name == first) {
        i = 1;
        break;
      }
    }
  }
  void* base = m_object->AttributeBase();
  RTTIType* type = m_object->GetType();
  if (type == nullptr) return false;
  const Array<Attribute*>* list = type->GetAttributes != nullptr ? type->GetAttributes() : nullptr;
  for (; i < names.Count(); ++i) {
    const bool last = i + 1 == names.Count();
    const Name name = Name::Intern(names[i].CStr(), kNAME_Find);
    if (name.IsEmpty()) return false;
    Attribute* attribute = list != nullptr ? FindAttribute(name, *list) : nullptr;
    if (attribute != nullptr) {
      if (last) {
        AssignValue(attribute, base);
        return true;
      }
      void* sub = attribute->GetSubObject(base, nullptr, false);
      // Without a sub-object there is no address to descend to, so the path ends with the value
      // unread.
      if (sub == nullptr) return false;
      if (attribute->GetSubObjectType() != nullptr) {
        // A pointed object: the sub-object is its attribute base.
        RTTIObject* object = RTTIObject::FromAttributeBase(sub);
        base = sub;
        // The list comes from the object's actual class, so attributes that a subclass adds to the
        // declared type can be reached.
        RTTIType* subType = object->GetType();
        if (subType == nullptr) return false;
        list = subType->GetAttributes != nullptr ? subType->GetAttributes() : nullptr;
      } else if (const TypeIdentity* identity = attribute->GetSubObjectTypeInfo()) {
        // A record held in place: the change lands in the attribute itself.
        base = sub;
        list = FindAttributeList(identity);
      } else {
        return false;
      }
      continue;
    }
    // No attribute has this name, so it must be a component class. The search covers the created
    // list from its start and accepts subclasses.
    RTTIType* componentType = RTTIType::FindByName(name);
    if (componentType == nullptr) return false;
    s32 index = -1;
    for (u32 k = 0; k < m_created.Count(); ++k) {
      if (m_created[k] != nullptr && IsA(m_created[k]->GetType(), componentType)) {
        index = static_cast<s32>(k);
        break;
      }
    }
    if (index < 0) return false;
    RTTIObject* component = m_created[static_cast<u32>(index)];
    if (last) {
      // A path that ends at a component can only remove it, as in "A:B=;" with B a component
      // class. Any other value is refused.
      if (!m_stream.ReadNull()) return false;
      // Leaves the list before it is deleted, so that later paths and the caller do not meet a
      // dangling pointer.
      m_created.RemoveAt(static_cast<u32>(index));
      DeletePrototypeBuiltObject(component);
      return true;
    }
    // From here on the names are resolved inside the component, whatever the base was before.
    base = component->AttributeBase();
    RTTIType* subType = component->GetType();
    if (subType == nullptr) return false;
    list = subType->GetAttributes != nullptr ? subType->GetAttributes() : nullptr;
  }
  return false;
}

// --- File statements ----------------------------------------------------------

// Whether making `parent` the parent of `prototype` would close a loop.
bool WouldBePrototypeOwnAncestor(const RTTIPrototype* prototype, const RTTIPrototype* parent) {
  // The walk starts at the parent itself, so naming a prototype as its own parent is caught at the
  // first step. A null parent closes no loop.
  for (const RTTIPrototype* p = parent; p != nullptr; p = p->ParentPrototype) {
    if (p == prototype) return true;
  }
  return false;
}

// Failed means the statement was read to its end but not carried out, so the file can go on. Fatal
// means the cursor is no longer at a known place, and the parse stops.
enum class PrototypeStatement { Ok, Failed, Fatal };

// Builds the new prototype completely before touching the registry, so a broken body leaves an
// existing prototype of the same name as it was. The parent must already be registered, which
// makes the order of statements and Require lines matter.
PrototypeStatement ParsePrototypeStatement(PrototypeParse& parse, Array<RTTIPrototype*>& out) {
  String name;
  if (!parse.ReadName(name)) {
    parse.Report("Expected prototype name");
    return PrototypeStatement::Fatal;
  }
  PrototypeStatement result = PrototypeStatement::Ok;
  RTTIPrototype* existing = FindPrototypeByName(name.CStr());
  if (existing != nullptr && !parse.redefine) {
    parse.Report("Prototype '%s' is already defined", name.CStr());
    // Reading goes on although the result is settled: the parent and body have to be consumed for
    // the next statement to be found.
    result = PrototypeStatement::Failed;
  }
  RTTIPrototype* parent = nullptr;
  RTTIType* type = GetPrototypeClassType();
  if (parse.Match(":")) {
    String parentName;
    if (!parse.ReadName(parentName)) {
      parse.Report("Expected parent prototype name");
      return PrototypeStatement::Fatal;
    }
    parent = FindPrototypeByName(parentName.CStr());
    if (parent == nullptr) {
      parse.Report("Unknown prototype '%s'", parentName.CStr());
      return PrototypeStatement::Fatal;
    }
    // A child takes its parent's class; without a parent the general prototype class from above is
    // used.
    type = parent->GetType();
  }
  RTTIPrototype* made = NewPrototypeOf(type);
  if (made == nullptr) {
    parse.Report("Couldn't parse body of prototype '%s'", name.CStr());
    return PrototypeStatement::Fatal;
  }
  if (parent != nullptr) {
    made->CopyFrom(*parent, true);
    // Parent and Concrete are set after CopyFrom, so nothing the copy writes can replace them.
    SetParentPrototype(made, parent);
    made->Concrete = true;
  }
  // Lets errors inside the body name this prototype. It is not registered yet.
  parse.Push(made);
  const bool stored = ReadAndStoreBody(parse, made, true);
  parse.Pop();
  if (!stored) {
    parse.Report("Couldn't parse body of prototype '%s'", name.CStr());
    made->Release();
    return PrototypeStatement::Fatal;
  }
  if (existing == nullptr) {
    RegisterPrototypeType(name.CStr(), made);
    // The reference from creation passes to the file's array, so there is no Release on this
    // branch.
    out.PushBack(made);
  } else if (result == PrototypeStatement::Ok) {
    // Checked before the copy, because a loop in the parent chain would keep walks like this one
    // from ending. Redefining A with parent B fails if B derives from A.
    if (WouldBePrototypeOwnAncestor(existing, parent)) {
      parse.Report("Prototype '%s' cannot derive from itself", name.CStr());
      result = PrototypeStatement::Failed;
    } else {
      // The registered object is changed in place, so pointers already held to it stay good. The
      // file's array then needs a reference of its own, since the one from the first definition
      // belongs to another entry.
      existing->CopyFrom(*made, true);
      existing->AddRef();
      out.PushBack(existing);
    }
    made->Release();
  } else {
    made->Release();
  }
  return result;
}

PrototypeStatement ParseRequireStatement(PrototypeParse& parse) {
  InputDataStream& stream = parse.Stream();
  String file;
  if (!stream.AtEnd()) stream.ReadString(file);
  // The string and its ";" are both required before the handler runs, so an incomplete statement
  // loads nothing.
  if (file.Length() == 0 || stream.AtEnd() || !stream.ExpectToken(kTOKEN_Semicolon, true)) {
    parse.Report("Expected 'file;'");
    return PrototypeStatement::Fatal;
  }
  // The handler runs before the next statement is read, so that prototypes of the required file
  // can be named as parents below. Without a handler the statement fails.
  if (parse.require == nullptr || !parse.require(file.CStr(), parse.requireContext)) {
    parse.Report("Require of '%s' failed", file.CStr());
    return PrototypeStatement::Fatal;
  }
  return PrototypeStatement::Ok;
}

}  // namespace

// --- Public entry points ------------------------------------------------------

bool PreprocessPrototypeBody(const char* raw, u32 length, String& out) {
  // Copies the body with strings unchanged, comments removed and white space runs shortened,
  // keeping the line feeds so that line numbers within the body still count right. "{ a = 1; //
  // x\n  b = 2; }" becomes "{ a = 1; \nb = 2; };". Exactly one outer block is accepted, and out
  // may hold partial text when the result is false.
  out.SetCount(0);
  String& text = out;
  s32 depth = 0;
  bool opened = false;
  bool closed = false;
  char previous = '\0';  // the last raw character outside comments
  u32 i = 0;
  // A run without a line feed becomes one space; a run with three becomes three line feeds and no
  // spaces.
  auto emitRun = [&text](u32 lineFeeds) {
    if (lineFeeds == 0) {
      text.AppendText(" ", 1);
    } else {
      for (u32 k = 0; k < lineFeeds; ++k) text.AppendText("\n", 1);
    }
  };
  while (i < length) {
    const char c = raw[i];
    if (c == '"') {
      const u32 start = i++;
      while (i < length && raw[i] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string, and braces or slashes inside the string are not examined.
        if (raw[i] == '\\' && i + 1 < length) ++i;
        ++i;
      }
      if (i < length) ++i;  // the closing quote
      if (!opened || closed) return false;
      text.AppendText(raw + start, static_cast<s32>(i - start));
      previous = '"';
      continue;
    }
    // The initial zero of previous counts as a word end, so a comment may stand before the opening
    // brace.
    const bool tokenStart = EndsPrototypeWord(previous);
    if (tokenStart && (c == '#' || (c == '/' && i + 1 < length && raw[i + 1] == '/'))) {
      while (i < length && raw[i] != '\n') ++i;
      // The line feed is left for the white space branch, which keeps it in the line count.
      continue;
    }
    if (tokenStart && c == '/' && i + 1 < length && raw[i + 1] == '*') {
      u32 lineFeeds = 0;
      i += 2;
      while (i < length && !(raw[i] == '*' && i + 1 < length && raw[i + 1] == '/')) {
        if (raw[i] == '\n') ++lineFeeds;
        ++i;
      }
      // A comment that is not closed runs to the end of the text, and the body is then refused
      // unless its outer block was complete before.
      i = i < length ? i + 2 : length;
      emitRun(lineFeeds);
      previous = ' ';
      continue;
    }
    if (IsPrototypeBodySpace(c)) {
      u32 lineFeeds = 0;
      while (i < length && IsPrototypeBodySpace(raw[i])) {
        if (raw[i] == '\n') ++lineFeeds;
        ++i;
      }
      emitRun(lineFeeds);
      previous = ' ';
      continue;
    }
    // White space and comments were handled above, so what arrives here after the outer "}" is
    // stray text.
    if (closed) return false;
    if (c == '{') {
      opened = true;
      ++depth;
    } else if (c == '}') {
      if (!opened) return false;
      // In "{ a { } }" the depth goes 1, 2, 1, 0, and the last brace closes the body.
      if (--depth == 0) closed = true;
    } else if (!opened) {
      return false;
    }
    text.AppendText(&c, 1);
    previous = c;
    ++i;
  }
  if (!closed) return false;
  // Trailing white space would hide the ";" test.
  u32 n = text.Length();
  while (n > 0 && text[n - 1] == ' ') --n;
  // The count set here includes the closing zero: n characters need n + 1, and the zero has to be
  // written at the new end.
  text.SetCount(n + 1);
  text[n] = '\0';
  if (n == 0 || text[n - 1] != ';') text.AppendText(";", 1);
  return true;
}

// Replaces the stored body, which the prototype owns. The old buffer is freed first, so text must
// not point into it. If the plain copy cannot be allocated, the prototype is left with no body and
// both sizes 0.
void StorePrototypeBody(RTTIPrototype* prototype, const char* text, u32 length, bool named) {
  if (prototype->Text != nullptr) MemFree(prototype->Text);
  prototype->Text = nullptr;
  prototype->StoredSize = 0;
  prototype->TextSize = 0;
  if (length == 0) return;
  if (named && length >= kBodyCompressMinimum) {
    // The zlib bound is the largest size the packed data can have, so compress2 does not run out
    // of room in this buffer.
    uLongf bound = compressBound(length);
    auto* buffer = static_cast<u8*>(MemNew(bound, kMEMTAG_Prototype));
    if (buffer != nullptr) {
      uLongf packed = bound;
      const int result = compress2(buffer, &packed, reinterpret_cast<const Bytef*>(text), length, 2);
      if (result == Z_OK && packed + kBodyCompressSaving <= length) {
        prototype->Text = buffer;
        // StoredSize counts the bytes kept and TextSize the bytes of the text. They are equal for
        // a plain copy and differ by at least 8 for a compressed body.
        prototype->StoredSize = static_cast<u32>(packed);
        prototype->TextSize = length;
        return;
      }
      // Packing failed or saved too little; the plain copy below takes over.
      MemFree(buffer);
    }
  }
  auto* copy = static_cast<u8*>(MemNew(length, kMEMTAG_Prototype));
  if (copy == nullptr) return;
  std::memcpy(copy, text, length);
  prototype->Text = copy;
  prototype->StoredSize = length;
  prototype->TextSize = length;
}

bool ParsePrototypeText(const char* text, u32 length, Array<RTTIPrototype*>& out, bool redefine,
                        const char* fileName, PrototypeRequireHandler require,
                        void* requireContext) {
  // Nothing to read; the stream would take length 0 as "up to a zero byte".
  if (text == nullptr || length == 0) return true;
  TextInputDataStream stream(text, length);
  PrototypeParse parse(stream, fileName, 0);
  parse.require = require;
  parse.requireContext = requireContext;
  parse.redefine = redefine;
  bool ok = true;
  // A word can be pending after the stream has reached its end, so both are tested; a stray last
  // word is then still reported.
  while (parse.HasPending() || !stream.AtEnd()) {
    PrototypeStatement result;
    if (parse.Match("Prototype")) {
      result = ParsePrototypeStatement(parse, out);
    } else if (parse.Match("Require")) {
      result = ParseRequireStatement(parse);
    } else {
      parse.Report("Expected 'Prototype' or 'Require'");
      result = PrototypeStatement::Fatal;
    }
    if (result != PrototypeStatement::Ok) ok = false;
    // The prototypes already in out stay there and remain registered.
    if (result == PrototypeStatement::Fatal) break;
  }
  return ok;
}

// Expands the stored text and runs it on the object. No body at all counts as success, while a
// body that yields no text is a failure. Lines in reports count within the stored body, and the
// file is given as unknown because no name is kept for it.
bool RTTIPrototype::ApplyPrototypeBody(RTTIObject* object, RTTIPrototype* target,
                                       Array<RTTIObject*>& created) {
  if (TextSize == 0) return true;
  String text(kMEMTAG_Prototype);
  GetText(this, text);
  if (text.Length() == 0) return false;
  // The stream reads from the local text, which must therefore outlive the run.
  TextInputDataStream stream(text.CStr(), text.Length());
  PrototypeParse parse(stream, nullptr, 0);
  parse.Push(this);
  BodyApplication application(parse, this, object, created);
  return application.Run(target);
}

// Accepts an empty value, the name of a registered prototype, or "Prototype : Parent { ... }"
// written in place. The old reference is released at the start, so the caller's pointer must be
// null or hold a reference. After a failure it is null, and on success it holds one reference that
// the caller has to release.
void ReadPrototypeReference(InputDataStream& stream, RTTIPrototype*& reference) {
  if (reference != nullptr) reference->Release();
  reference = nullptr;
  if (stream.ReadNull()) return;
  String word;
  stream.ReadWord(word);
  if (!word.EqualsText("Prototype")) {
    // The value's delimiter; anything else before it is no name and goes
    // with it.
    if (!stream.ReadNull()) stream.SkipValue();
    if (word.Length() == 0) return;
    RTTIPrototype* found = FindPrototypeByName(word.CStr());
    // An unknown name leaves the reference null without a report.
    if (found != nullptr) found->AddRef();
    reference = found;
    return;
  }
  // A second look-ahead over the same stream. ReadName leaves no word pending, so the caller can
  // continue with the stream itself afterwards.
  PrototypeParse parse(stream, nullptr, 0);
  String colon;
  if (!parse.ReadName(colon) || !colon.EqualsText(":")) {
    parse.Report("Expected ':' after 'Prototype'");
    stream.SkipValue();
    return;
  }
  String parentName;
  if (!parse.ReadName(parentName)) {
    parse.Report("Expected prototype name after ':'");
    stream.SkipValue();
    return;
  }
  RTTIPrototype* parent = FindPrototypeByName(parentName.CStr());
  if (parent == nullptr) {
    parse.Report("Unknown prototype name '%s'", parentName.CStr());
    stream.SkipValue();
    return;
  }
  RTTIPrototype* made = NewPrototypeOf(parent->GetType());
  if (made == nullptr) {
    stream.SkipValue();
    return;
  }
  made->CopyFrom(*parent, false);
  SetParentPrototype(made, parent);
  // From here the steps match those of a named prototype, except that this one is not registered
  // and its body is stored uncompressed.
  made->Concrete = true;
  parse.Push(made);
  const bool stored = ReadAndStoreBody(parse, made, false);
  if (!stored) {
    parse.Report("Couldn't parse body of anonymous prototype");
    parse.Pop();
    made->Release();
    return;
  }
  // The reference from creation passes to the caller.
  reference = made;
}

void WritePrototypeReference(const RTTIPrototype* prototype, OutputDataStream& stream) {
  if (prototype == nullptr) {
    stream.WriteNull();
    return;
  }
  // A registered prototype is written by name. An anonymous one has to be written out with its
  // parent and body, in the form "Prototype : Parent{ ... };" that ReadPrototypeReference accepts.
  if (prototype->OwnType != nullptr) {
    stream.WriteName(prototype->OwnType->Name);
    return;
  }
  stream.WriteRaw("Prototype", -1);
  if (prototype->ParentPrototype != nullptr) {
    stream.WriteRaw(" : ", -1);
    const char* parent = prototype->ParentPrototype->GetName();
    stream.WriteRaw(parent != nullptr ? parent : "", -1);
  }
  String body(kMEMTAG_Prototype);
  GetText(prototype, body);
  stream.WriteRaw(body.CStr(), static_cast<s32>(body.Length()));
}
