// Attribute: the descriptor of one reflected field of a class: its name,
// where its value lives, how it is converted, written, read, compiled and
// applied, its default value and editor hints. The typed descriptors that
// implement the interface are in typed_attribute.h.
//
// Attribute lists: every reflected class has one, an Array<Attribute*>
// holding its parent's descriptors and its own, sorted in name order (the
// stored hash as unsigned, then the bytes), built once on first use under
// the one attribute-table construction lock and registered under the
// class's two type identities. A built list never changes again and is read
// without locks. The lists do not own their descriptors.
//
// Descriptors: allocated by class tables with tag 43 "Attribute" (clones
// with tag 3) and appended, when constructed or copied, to the global
// attribute list, which destroys every descriptor at process exit. A
// descriptor that cannot be allocated is left out of its class list.
//
// Offsets count from the attribute base: RTTIObject::AttributeBase() for a
// reflected object (the Type word is offset 0), a plain record's own
// address otherwise. Every operation that reaches a value is handed the
// attribute base.
//
// Threads: lists may be asked for from any thread at any time. Descriptors
// are immutable once their list is built.
//
// Failures: lookups of unknown names give null; readers count their errors
// in the stream; ApplyCompiled answers false when the compiled data it
// needs is not there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/any.h"
#include "object/reflection/type_identity.h"

class InputDataStream;
class OutputDataStream;
class RTTIObject;
class RTTIType;

enum AttributeFlag : u32 {
  kATTR_ReadOnly = 0x1,
  kATTR_Flag2 = 0x2,
  kATTR_Saved = 0x4,
  kATTR_Flag8 = 0x8,
  kATTR_Flag10 = 0x10,
  kATTR_OmitDefault = 0x20,
  kATTR_Member = 0x10000,
  kATTR_Accessor = 0x20000,
  kATTR_FixedArray = 0xC0000,
  kATTR_SubObject = 0x200000,
  kATTR_Plain = 0x800000,
  kATTR_NameLike = 0x1000000,
};

// Where ApplyCompiled reads: the values and bytes left in a compiled record.
struct CompiledCursor {
  const Any* values;
  u32 valueCount;
  const u8* bytes;
  u32 byteCount;
};

// What ApplyCompiled took from the cursor.
struct CompiledConsumed {
  u32 values = 0;
  u32 bytes = 0;
};

// Reads compiled values and bytes with bounds checks.
class CompiledReader {
public:
  explicit CompiledReader(const CompiledCursor& cursor) : m_cursor(cursor) {}

  // The next n bytes, or null when fewer are left (nothing is taken).
  const u8* TakeBytes(u32 n) {
    if (m_cursor.byteCount - m_bytes < n) return nullptr;
    const u8* at = m_cursor.bytes + m_bytes;
    m_bytes += n;
    return at;
  }
  template <class T>
  bool TakePlain(T& out) {
    const u8* at = TakeBytes(sizeof(T));
    if (at == nullptr) return false;
    std::memcpy(static_cast<void*>(&out), at, sizeof(T));
    return true;
  }
  // The next value, or null when none is left.
  const Any* TakeValue() {
    if (m_values >= m_cursor.valueCount) return nullptr;
    return &m_cursor.values[m_values++];
  }
  CompiledConsumed Consumed() const { return CompiledConsumed{m_values, m_bytes}; }
  u32 BytesLeft() const { return m_cursor.byteCount - m_bytes; }
  u32 ValuesLeft() const { return m_cursor.valueCount - m_values; }
  // Back to an earlier position (for a value that failed half way).
  void Rewind(const CompiledConsumed& to) {
    m_values = to.values;
    m_bytes = to.bytes;
  }

private:
  CompiledCursor m_cursor;
  u32 m_values = 0;
  u32 m_bytes = 0;
};

class Attribute {
public:
  // Interns the name (a literal, not copied), flags 0x1E (0x1F read-only),
  // and joins the global attribute list.
  Attribute(const char* name, bool readOnly);
  virtual ~Attribute();
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

  // The identity of the value type.
  virtual const TypeIdentity* GetTypeInfo() const = 0;
  // A new Any with a copy of the object's value (empty when no holder could
  // be had).
  virtual void ToAny(Any& out, const void* base) const = 0;
  // Stores the Any's value when it holds exactly the value type.
  virtual bool FromAny(void* base, const Any& value) const = 0;
  // Whether the object's value equals Default.
  virtual bool IsDefault(const void* base) const = 0;
  virtual void WriteAny(const Any& value, OutputDataStream& stream) const = 0;
  virtual void WriteValue(const void* base, OutputDataStream& stream) const = 0;
  // Reads a value from text into a new Any in `out`.
  virtual void ReadValue(Any& out, InputDataStream& stream) const = 0;
  virtual void ReadMember(void* base, InputDataStream& stream) const = 0;
  // The nested record or pointed object of object-valued attributes.
  virtual void* GetSubObject(void* base, void* context, bool create) const;
  virtual const TypeIdentity* GetSubObjectTypeInfo() const;
  virtual RTTIType* GetSubObjectType() const;
  // Appends the compiled form of the value read from text.
  virtual bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) const = 0;
  // Stores a compiled value taken from the reader; false when the reader
  // holds less than the value needs (the object may then hold part of it).
  virtual bool ApplyFrom(CompiledReader& reader, void* base) const = 0;
  // The same over a cursor: `consumed` tells what was taken.
  bool ApplyCompiled(CompiledConsumed& consumed, void* base, const CompiledCursor& cursor) const {
    CompiledReader reader(cursor);
    if (!ApplyFrom(reader, base)) return false;
    consumed = reader.Consumed();
    return true;
  }

  // Frees the old description and keeps a copy (tag 58); null clears it.
  void SetDescription(const char* text);
  // Appends the text to TypeHint with no separator; null does nothing.
  void AppendTypeHint(const char* text);

  // Descriptors live in the engine allocator; a failed allocation gives
  // null and no constructor runs.
  static void* operator new(size_t size, u32 tag) noexcept { return MemNew(size, tag); }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void* block, u32) { MemDelete(block); }

  ::Name Name;
  u32 Flags;
  char* Description = nullptr;
  char* TypeHint = nullptr;
  Any Default;
  Any Minimum;
  Any Maximum;
  s32 Offset = 0;
  u32 Size = 0;

protected:
  struct CopyTag {};
  // For clones: nothing set; the clone's constructor calls CopyFrom.
  explicit Attribute(CopyTag) : Flags(0) {}
  // Shares the name and the three holders, copies flags, offset and size,
  // duplicates both texts (tag 43) and joins the global list.
  void CopyFrom(const Attribute& other);
};

// Appends a descriptor to the global attribute list (made on first use).
void RegisterAttribute(Attribute* attribute);
// The number of descriptors in the global list (for tests).
u32 GlobalAttributeCount();

// Enters {parent identity, list} under both identities and sorts the list.
void RegisterAttributeList(const TypeIdentity* parent, Array<Attribute*>* list,
                           const TypeIdentity* identity, const TypeIdentity* pointerIdentity);
// The list registered under an identity, or null.
Array<Attribute*>* FindAttributeList(const TypeIdentity* identity);
// The parent identity registered with a list, or null.
const TypeIdentity* FindAttributeListParent(const TypeIdentity* identity);

// Binary search of a sorted list in name order. Found at index i: `hint`
// (when given) becomes min(i + 1, count - 1). Not found: null, hint kept.
Attribute* FindAttribute(const ::Name& name, const Array<Attribute*>& list, u32* hint = nullptr);
// Sorts a list in name order (stable).
void SortAttributeList(Array<Attribute*>& list);
// Whether a before b in name order.
bool AttributeNameLess(const ::Name& a, const ::Name& b);

// Appends a freshly allocated descriptor to a class list under
// construction; null (a failed allocation) is left out. Returns it.
template <class A>
A* AddAttribute(Array<Attribute*>& list, A* attribute) {
  if (attribute != nullptr) list.PushBack(attribute);
  return attribute;
}
// Replaces the inherited descriptor of that name in a list under
// construction (CloneWithDefault's use); false when none is there or the
// clone is null.
bool ReplaceAttribute(Array<Attribute*>& list, const char* name, Attribute* clone);

// --- Class attribute lists -------------------------------------------------

using AttributeTableFunction = void (*)(Array<Attribute*>& list);

// The state of one class list: the list and its built flag.
struct AttributeListState {
  Array<Attribute*> list{kMEMTAG_Attribute};
  std::atomic<bool> built{false};
};

// Builds a class list once (see GetAttributes below) and returns it.
Array<Attribute*>* BuildAttributeList(AttributeListState& state, Array<Attribute*>* (*parent)(),
                                      const TypeIdentity* parentIdentity,
                                      AttributeTableFunction table, const TypeIdentity* identity,
                                      const TypeIdentity* pointerIdentity);

// The body of X::GetAttributes: the parent's list (Parent::GetAttributes,
// none for Parent = void) followed by the descriptors X's table adds (none
// for a null table), sorted, registered under X's and X*'s identities.
template <class X, class Parent = void>
Array<Attribute*>* ClassAttributeList(AttributeTableFunction table) {
  static AttributeListState state;
  if (state.built.load(std::memory_order_acquire)) return &state.list;
  if constexpr (std::is_void_v<Parent>) {
    return BuildAttributeList(state, nullptr, nullptr, table, TypeIdentityOf<X>(),
                              TypeIdentityOf<X*>());
  } else {
    return BuildAttributeList(state, &Parent::GetAttributes, TypeIdentityOf<Parent>(), table,
                              TypeIdentityOf<X>(), TypeIdentityOf<X*>());
  }
}

