/*
 * Keeps the table of resource types and finds them by index, name or file extension. Register
 * fills in a descriptor, gives it the next index and, for types with a text reader, attaches
 * extension entries whose builder is LoadTextResourceFile. ComputeLayoutHashes is a separate pass
 * that covers the types registered so far, so it belongs after registration. The registry takes no
 * lock of its own; descriptors are not owned by it, but their extension entries are allocated here
 * and released by FreeTypeExtensions.
 */
#include "resource/types/rs_descriptor_registry.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/attribute.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_load_report.h"
#include "resource/types/rs_manager.h"

namespace {

// Index 255 is reserved, so at most 255 of these slots are filled.
constexpr u32 kTypeTableSize = 256;
// Files up to this size (with their terminator) are read on the stack.
constexpr u32 kTextStackBuffer = 2048;
constexpr u32 kTextStackLimit = 2047;

struct RegistryState {
  u32 count = 0;
  RsTypeDescriptor* types[kTypeTableSize] = {};
  HashTable<const char*, RsTypeDescriptor*>* byName = nullptr;
  bool layoutHashesComputed = false;
};

// A function-local static is built on first use, so a call made during static initialisation still
// finds a ready registry.
RegistryState& Registry() {
  static RegistryState state;
  return state;
}

}  // namespace

// Each step is h * 31 + byte, wrapping at 32 bits: "ab" from 0 gives 97 * 31 + 98 = 3105. Passing
// an earlier result as start continues that hash over more text. Bytes are read unsigned so that
// characters above 127 hash alike whether or not char is signed.
u32 HashTypeText(u32 start, const char* text) {
  u32 h = start;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) h = h * 31u + *c;
  return h;
}

RsTypeDescriptor* Rs_DescriptorRegistry::Register(RsTypeDescriptor* descriptor,
                                                  RsAttributeListAccessor accessor,
                                                  RsTextWriter writer, RsTextReader reader) {
  RegistryState& registry = Registry();
  descriptor->GetAttributes = accessor;
  descriptor->WriteText = writer;
  descriptor->ReadText = reader;
  if (descriptor->Kind != kRSK_Native) descriptor->ManagerReady.store(true, std::memory_order_release);
  descriptor->LayoutHashComputed.store(false, std::memory_order_release);

  // For types that are not native the size is the seed, so changing the object's size changes the
  // hash even when the name stays: size 8 with the name "ab" gives (8 * 31 + 97) * 31 + 98 =
  // 10793.
  descriptor->TypeHash = HashTypeText(descriptor->Kind == kRSK_Native ? 0u : descriptor->ObjectSize,
                                      descriptor->TypeName);
  descriptor->LayoutHash = 0;
  descriptor->OwnerThreadId.store(0xFFFFFFFFu, std::memory_order_release);
  descriptor->OwnerSuspended.store(0xFFFFFFFFu, std::memory_order_release);
  descriptor->OwnerWake.store(nullptr, std::memory_order_release);

  if (registry.byName == nullptr) {
    using ByName = HashTable<const char*, RsTypeDescriptor*>;
    // If this allocation fails, byName stays null and the type can still be reached by index; the
    // next Register tries again, but types added meanwhile are not entered afterwards.
    void* memory = MemNew(sizeof(ByName), kMEMTAG_RsrcSystem);
    if (memory != nullptr) registry.byName = new (memory) ByName(kMEMTAG_RsrcSystem);
  }
  // Index 255 stands for "no type"; handing it (or a wrapped byte) out
  // would make rows of this type look untyped or of another type.
  if (registry.count >= kRsNoType) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "Too many resource types: \"%s\" is not registered",
               descriptor->TypeName);
    // The descriptor is still returned, but it is in neither the table nor the name lookup, and it
    // gets no extensions.
    descriptor->TypeIndex = kRsNoType;
    return descriptor;
  }
  descriptor->TypeIndex = u8(registry.count);
  registry.types[registry.count] = descriptor;
  ++registry.count;
  if (registry.byName != nullptr) registry.byName->Set(descriptor->TypeName, descriptor);

  // The entries' builder works through ReadText, so a type without a reader gets none. The type
  // name serves as an extension as well.
  if (reader != nullptr && !descriptor->HasFlag(kRSF_NoExtensions)) {
    AddTypeExtensions(descriptor->Extensions, descriptor);
    AddTypeExtensions(descriptor->TypeName, descriptor);
  }
  return descriptor;
}

RsTypeDescriptor* Rs_DescriptorRegistry::GetByIndex(u32 index) {
  RegistryState& registry = Registry();
  if (index >= registry.count || index >= kRsNoType) return nullptr;
  return registry.types[index];
}

RsTypeDescriptor* Rs_DescriptorRegistry::FindByName(const char* typeName) {
  RegistryState& registry = Registry();
  if (registry.byName == nullptr || typeName == nullptr) return nullptr;
  RsTypeDescriptor** found = registry.byName->Find(typeName);
  return found != nullptr ? *found : nullptr;
}

u32 Rs_DescriptorRegistry::Count() { return Registry().count; }

bool Rs_DescriptorRegistry::LayoutHashesComputed() { return Registry().layoutHashesComputed; }

// Hashes each type's attributes in an order that does not depend on the class list, so reordering
// attributes leaves the hash alone while renaming one, or changing its type, feeds different text
// into it. A type registered after this pass has its own flag false although the registry-wide
// flag is already true.
void ComputeLayoutHashes() {
  RegistryState& registry = Registry();
  registry.layoutHashesComputed = true;
  for (u32 i = 0; i < registry.count; ++i) {
    RsTypeDescriptor* descriptor = registry.types[i];
    if (descriptor->GetAttributes == nullptr) continue;
    Array<Attribute*>* list = descriptor->GetAttributes();
    if (list == nullptr) continue;
    struct Keyed {
      u32 hash;
      Attribute* attribute;
    };
    Array<Keyed> keyed(kMEMTAG_RsrcSystem);
    // A sorted copy: the class list itself stays in name order.
    for (Attribute* attribute : *list) keyed.PushBack(Keyed{HashTypeText(0, attribute->Name.Text()), attribute});
    // Names with equal hashes are ordered by their text, so a collision cannot let the list's
    // order leak into the result.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.hash != b.hash) return a.hash < b.hash;
      return std::strcmp(a.attribute->Name.Text(), b.attribute->Name.Text()) < 0;
    });
    u32 h = 0;
    for (const Keyed& entry : keyed) {
      const TypeIdentity* type = entry.attribute->GetTypeInfo();
      // One running hash goes through all entries, type name first and attribute name second, so
      // the sorted order is part of the result.
      h = HashTypeText(h, type != nullptr && type->name != nullptr ? type->name : "");
      h = HashTypeText(h, entry.attribute->Name.Text());
    }
    descriptor->LayoutHash = h;
  }
  // A pass of its own, so types skipped above are also marked, with a hash of 0. The release store
  // comes after the hash is written: a thread that reads the flag with acquire and sees true also
  // sees the hash.
  for (u32 i = 0; i < registry.count; ++i)
    registry.types[i]->LayoutHashComputed.store(true, std::memory_order_release);
}

// Splits a comma-separated list and drops one leading dot from each piece. New entries go to the
// front, so ".foo,bar" leaves the list as bar, foo. Blanks are kept as part of a piece, and an
// empty piece still makes an entry.
void AddTypeExtensions(const char* text, RsTypeDescriptor* descriptor) {
  if (text == nullptr) return;
  const char* piece = text;
  for (;;) {
    const char* comma = std::strchr(piece, ',');
    size_t length = comma != nullptr ? size_t(comma - piece) : std::strlen(piece);
    const char* start = piece;
    if (length > 0 && start[0] == '.') {
      ++start;
      --length;
    }
    char* copy = static_cast<char*>(MemNew(length + 1, kMEMTAG_RsrcSystem));
    auto* entry = static_cast<RsExtensionEntry*>(MemNew(sizeof(RsExtensionEntry), kMEMTAG_RsrcSystem));
    // An entry needs both blocks; if either is lacking, this piece is dropped and the loop goes on
    // with the next.
    if (copy != nullptr && entry != nullptr) {
      std::memcpy(copy, start, length);
      copy[length] = '\0';
      entry->text = copy;
      entry->build = &LoadTextResourceFile;
      entry->next = descriptor->ExtensionEntries;
      descriptor->ExtensionEntries = entry;
    } else {
      MemDelete(copy);
      MemDelete(entry);
    }
    if (comma == nullptr) break;
    piece = comma + 1;
  }
}

// Appends to out without clearing it. The extension is compared without regard to case and must
// come without its dot, since the stored texts have lost theirs.
void FindTypesByExtension(Array<RsTypeDescriptor*>& out, const char* extension) {
  if (extension == nullptr) return;
  RegistryState& registry = Registry();
  for (u32 i = 0; i < registry.count; ++i) {
    RsTypeDescriptor* descriptor = registry.types[i];
    for (RsExtensionEntry* entry = descriptor->ExtensionEntries; entry != nullptr; entry = entry->next) {
      if (strcasecmp(entry->text, extension) == 0) {
        out.PushBack(descriptor);
        // One match is enough; without the break, a type whose name equals one of its extensions
        // would be added twice.
        break;
      }
    }
  }
}

// Lists the entries newest first: a type Foo registered with "a,b" gives "Foo,b,a".
void GetTypeExtensions(String& out, const RsTypeDescriptor* descriptor) {
  out.SetText(nullptr);
  for (RsExtensionEntry* entry = descriptor->ExtensionEntries; entry != nullptr; entry = entry->next) {
    if (entry != descriptor->ExtensionEntries) out.AppendText(",");
    out.AppendText(entry->text);
  }
}

void FreeTypeExtensions() {
  RegistryState& registry = Registry();
  for (u32 i = 0; i < registry.count; ++i) {
    RsTypeDescriptor* descriptor = registry.types[i];
    RsExtensionEntry* entry = descriptor->ExtensionEntries;
    while (entry != nullptr) {
      // Read before the entry is released, as it cannot be read afterwards.
      RsExtensionEntry* next = entry->next;
      MemDelete(entry->text);
      MemDelete(entry);
      entry = next;
    }
    // Leaves an empty list, so a second call has nothing to free and new entries can be added.
    descriptor->ExtensionEntries = nullptr;
  }
}

void* LoadTextResourceFile(const char* path, RsTypeDescriptor* descriptor) {
  if (path == nullptr || descriptor == nullptr) return nullptr;
  File* file = File::Open(path, kFileRoot_Absolute, kFileOpen_Read);
  if (file == nullptr) return nullptr;
  s64 size = file->GetSize();
  // Keeps the size plus its terminator within 31 bits, as Read reports its count as an s32.
  if (size < 0 || size >= 0x7FFFFFFF) {
    delete file;
    return nullptr;
  }
  char local[kTextStackBuffer];
  char* text = local;
  // Counts the terminator: a file of 2046 bytes needs 2047 and stays on the stack, one of 2047
  // bytes goes to the heap.
  if (u64(size) + 1 > kTextStackLimit) {
    text = static_cast<char*>(MemAlloc(size_t(size) + 1, 16, kMEMTAG_RsrcSystem));
    if (text == nullptr) {
      CallOutOfMemoryHandler();
      delete file;
      return nullptr;
    }
  }
  s32 read = size > 0 ? file->Read(text, u32(size)) : 0;
  // A failed read is handled as empty text, and a short one keeps what arrived, because the
  // terminator and the stream both use the count actually read.
  if (read < 0) read = 0;
  text[read] = '\0';
  void* object = nullptr;
  if (descriptor->ReadText != nullptr) {
    // The stream reads straight from the buffer, which is gone once this function returns, so the
    // object built must not keep pointers into the text.
    TextInputDataStream stream(text, size_t(read));
    descriptor->ReadText(&object, stream);
    // A resource the game builds from a text that does not read is taken
    // as damaged: nothing of it is used. Outside a build (the pack writer)
    // the lenient read stands: what does not read is dropped, the rest kept.
    if (stream.HasErrors() && Rs_IsLoadReportOpen()) {
      Rs_NoteLoadFault("its text does not read (%u errors, the first logged just before)", stream.GetErrorCount());
      if (object != nullptr && descriptor->Manager != nullptr) descriptor->Manager->DestroyObject(descriptor, object);
      object = nullptr;
    }
  }
  // Only a heap buffer differs from local; the stack one must not be freed.
  if (text != local) MemFree(text);
  delete file;
  return object;
}
