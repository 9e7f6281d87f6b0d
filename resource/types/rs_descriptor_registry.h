// Rs_DescriptorRegistry: the one registry of resource types. Registration
// gives a type its one-byte type index (stored in every instance-table
// row), its type hash (which keys its resource names) and the extension
// entries through which loose text sources of the type are found and built.
//
// Registration happens once per type, in each library's registration call
// before any thread starts (RegisterResourceTypes for the types of this
// library); nothing is registered afterwards. ComputeLayoutHashes runs once
// during start-up, before any load. From then on the type table, the
// by-name map and the extension entries are only read, from any thread,
// without a lock.
//
// Indexes 0-254 name types; 255 stands for a row without type and is never
// handed out: a 256th registration is refused with an ERROR line and the
// descriptor keeps type index 255.
//
// Memory: the map and the extension texts live under tag "Rsrc System";
// FreeTypeExtensions releases the entries at application shutdown.
#pragma once

#include "core/types.h"
#include "resource/types/rs_type_descriptor.h"

template <class T>
class Array;
class String;

class Rs_DescriptorRegistry {
public:
  // Registers a type (see the file comment) and returns it.
  static RsTypeDescriptor* Register(RsTypeDescriptor* descriptor, RsAttributeListAccessor accessor,
                                    RsTextWriter writer, RsTextReader reader);
  // Null for 255 and indexes nobody registered.
  static RsTypeDescriptor* GetByIndex(u32 index);
  // The last type registered under that name, or null.
  static RsTypeDescriptor* FindByName(const char* typeName);
  // Types registered so far.
  static u32 Count();
  // True once ComputeLayoutHashes ran.
  static bool LayoutHashesComputed();
};

// h = h * 31 + c over the bytes of `text` (unsigned), from `start`.
u32 HashTypeText(u32 start, const char* text);

// Fills the layout hash of every type with an attribute list: the list is
// sorted by (x31 hash of the attribute name, then the names' bytes), and
// each attribute folds in its value type's name, then its own name.
void ComputeLayoutHashes();

// Adds the pieces of the comma-separated `text` (one leading "." dropped)
// at the head of the descriptor's extension list.
void AddTypeExtensions(const char* text, RsTypeDescriptor* descriptor);
// Appends, in type-index order, each type one of whose entries equals
// `extension` ignoring case (once per type).
void FindTypesByExtension(Array<RsTypeDescriptor*>& out, const char* extension);
// The entries joined with "," in list order ("" without entries).
void GetTypeExtensions(String& out, const RsTypeDescriptor* descriptor);
// Frees every type's entries.
void FreeTypeExtensions();

// Reads a loose text source (a full path) whole and hands it to the type's
// text reader; the object it produced, or null (no file, no reader, or the
// reader made nothing). Files below 2,047 bytes are read into a stack
// buffer, larger ones into a heap block.
void* LoadTextResourceFile(const char* path, RsTypeDescriptor* descriptor);
