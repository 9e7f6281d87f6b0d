// InstallManifest: the reflected description of which pack files and sound
// banks may be copied to the hard disk: three lists of file names,
// "Ps3Sfo", "Packfiles" and "SoundBanks". This system never lists install
// items from it (hd_install.h); it is read and written as object text.
//
// Ownership: objects come from the type record's factory (tag "Rsrc
// System") and are deleted with delete. Threads: one at a time.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "object/reflection/rtti_object.h"

class InstallManifest : public RTTIObject {
public:
  static constexpr const char* kTypeName = "InstallManifest";

  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  Array<String> Ps3Sfo;
  Array<String> Packfiles;
  Array<String> SoundBanks;
};
