// Attribute: the descriptor of one reflected field of a class (its name,
// where its value lives, how it is read, written and compiled).
//
// So far only what the type records need exists: the descriptor's name,
// under which a record's attribute map finds it. The typed descriptors and
// the class attribute lists build on this base.
//
// Descriptors are created once per class and live until process exit; the
// lists and maps that point at them do not own them.
#pragma once

#include "core/text/name.h"

class Attribute {
public:
  // `name` is a literal: it is interned without a copy.
  explicit Attribute(const char* name) : Name(::Name::Intern(name, kNAME_Static)) {}
  virtual ~Attribute() = default;
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

  // The attribute's name as it stands in text ("Concrete", "States").
  ::Name Name;
};
