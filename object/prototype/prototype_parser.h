// The prototype text format: the parser of ".proto" files, anonymous
// inline prototypes, and the interpreted application of stored bodies.
//
// A file is a sequence of statements:
//   Prototype Name [: Parent] { body } [;]
//   Require file;            (a file under "Data/", loaded first)
// A body is "{" [name] [Override {assignments}] entries "}", an entry being
//   Add Class { attributes }                 (a component to add)
//   Apply Name ;  or  Apply Name { [Override {assignments}] }
// and an assignment "key=value;" whose key is an attribute of the
// prototype itself ("Concrete", "World" ...) or a path
// [ObjectClass:]ComponentClass:attribute[:attribute...] into the object
// being built; an empty value resets the attribute to its default, and on
// a path naming only a component class removes that added component.
//
// Reading a file stores each body as preprocessed text (comments gone,
// line feeds kept, ";" appended; named bodies of 64 characters or more
// zlib-compressed when that saves 8 bytes or more); the body is parsed
// again when it is applied, so syntax errors inside a body show then.
//
// Ownership: every prototype appended to `out` carries one reference that
// the caller owns (the table holds its own for registered ones). A
// reference read by ReadPrototypeReference carries one reference.
// Threads: one parse per thread at a time; registration happens on the
// calling thread (see rtti_prototype.h).
// Failures: every report is composed as
//   "Error while %s: %s\n\tline %i of %s, near '%s'"
// and sent to the log as an ERROR line; the parser keeps none. The calls
// answer only success or failure; prototypes defined before a failure stay
// defined.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class InputDataStream;
class OutputDataStream;
class RTTIObject;
class RTTIPrototype;
class String;

// Loads a required file (its name as written after "Require"); true when
// it is loaded, or is being loaded.
using PrototypeRequireHandler = bool (*)(const char* fileName, void* context);

// Reads one file of prototype definitions, appending every prototype it
// defined (one reference each) to `out`. With `redefine`, a prototype that
// exists takes the new definition in place (the same object); without it
// the second definition is refused and parsing goes on. Without a handler
// every Require fails. `fileName` names the file in reports (null:
// "<unknown>"). False when any statement failed.
bool ParsePrototypeText(const char* text, u32 length, Array<RTTIPrototype*>& out, bool redefine,
                        const char* fileName, PrototypeRequireHandler require = nullptr,
                        void* requireContext = nullptr);

// Replaces `reference` (releasing what it held) with the prototype read
// from the stream: null for an empty value or an unknown name, the
// registered prototype of that name (one reference added), or a new
// anonymous prototype for "Prototype : Parent { body }" (one reference,
// never registered). The value's delimiter is consumed.
void ReadPrototypeReference(InputDataStream& stream, RTTIPrototype*& reference);
// A registered prototype as its name; an anonymous one as raw text
// "Prototype : Parent" and its body; null as a missing value.
void WritePrototypeReference(const RTTIPrototype* prototype, OutputDataStream& stream);

// Preprocesses a raw body (comments removed, white space runs reduced to
// the line feeds they held or one space, quoted texts untouched) into
// `out` and appends ";" when it does not end with one. False when the
// body is not one balanced "{...}" block.
bool PreprocessPrototypeBody(const char* raw, u32 length, String& out);
// Stores a preprocessed body in the prototype, replacing its old one;
// compressed when `named`, 64 characters or more and 8 bytes saved.
void StorePrototypeBody(RTTIPrototype* prototype, const char* text, u32 length, bool named);
