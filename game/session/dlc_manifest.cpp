/*
 * Gives content pack manifests their text form and keeps the table that finds them by pack name.
 * The hash here decides where a key sits in that table, so changing it changes the placement of
 * every entry.
 */
#include "game/session/dlc_manifest.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/typed_attribute.h"

namespace {

void DLCManifestAttributeTable(Array<Attribute*>& list) {
// The field's own identifier becomes its text name through #field, so renaming a member also
// renames the key that manifests must use.
#define KW_MANIFEST_FIELD(type, field) AddReferenceAttribute<type>(list, KW_ATTRIBUTE_OFFSET(DLCManifest, field), #field)
  KW_MANIFEST_FIELD(String, DisplayNameEN);
  KW_MANIFEST_FIELD(String, DisplayNameFR);
  KW_MANIFEST_FIELD(String, DisplayNameIT);
  KW_MANIFEST_FIELD(String, DisplayNameDE);
  KW_MANIFEST_FIELD(String, DisplayNameES);
  KW_MANIFEST_FIELD(String, DisplayNameJA);
  KW_MANIFEST_FIELD(u32, DLCVersionRequired);
  KW_MANIFEST_FIELD(bool, LoadPackfile);
  KW_MANIFEST_FIELD(Array<String>, Contents);
  KW_MANIFEST_FIELD(Array<String>, RemapPaths);
#undef KW_MANIFEST_FIELD
}

}  // namespace

Array<Attribute*>* DLCManifest::GetAttributes() {
  return ClassAttributeList<DLCManifest, RTTIObject>(&DLCManifestAttributeTable);
}

// Each byte is mixed in by XOR before the multiplication. For "a" the value goes from 0x811C9DC5
// to 0x811C9DA4 and then, modulo 2^32, to 0xE40C292C; an empty name keeps the start value.
u32 ManifestNameHash::operator()(const String& name) const {
  u32 h = 0x811C9DC5u;
  const u8* bytes = reinterpret_cast<const u8*>(name.CStr());
  for (u32 i = 0; i < name.Length(); ++i) {
    h ^= bytes[i];
    h *= 0x01000193u;
  }
  return h;
}

ManifestTable& GetManifestTable() {
  // A function-local static: made on first use, destroyed by the static
  // teardown after the main loop, keys and manifests with it.
  static ManifestTable table(kMEMTAG_Container);
  return table;
}
