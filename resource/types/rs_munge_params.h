// RsMungeParams: the base of the per-type compile parameters (read from
// ".Munge" files): a reflected class with the one attribute "Compression"
// (a boolean, true unless a file says otherwise).
//
// A parameter class may refuse a source (IsValidFor); the compiled file
// then counts as out of date. Objects are made by their type record's
// factory and deleted with delete. Threads: one at a time.
#pragma once

#include "core/types.h"
#include "object/reflection/rtti_object.h"

class RsMungeParams : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RsMungeParams";

  // The concrete class's record when the factory set it, else this one's.
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  // Whether these parameters may compile the source at `path` last written
  // at `time`; the base accepts every source.
  virtual bool IsValidFor(const char* path, u64 time) const;

  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  bool Compression = true;
};
