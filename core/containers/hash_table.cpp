// Out-of-line key policies of HashTable, kept here so that the table's header
// does not pull in the string header.
#include "core/containers/hash_table.h"

#include "core/text/string.h"

u32 Hash<String>::operator()(const String& text) const { return HashText(0x811C9DC5u, text.CStr()); }

bool IsEqual<String>::operator()(const String& a, const String& b) const {
  return a.Length() == b.Length() && std::memcmp(a.CStr(), b.CStr(), a.Length()) == 0;
}
