// AttachmentPointTable: the named places on a character where things hang,
// a text resource of type "AttachmentPointTable" (extension "Atach"):
//     AttachmentPointTable{IndexHashTable={Hand=[0,1];};
//                          AttachmentPoints=[<Hand_R,0.1,0,0,0,0,0>,...];}
// Each point is a joint name with a position and Euler angles (degrees)
// relative to that joint; the index table groups points under a name
// (several points may share one, two names may share points).
//
// Ownership: the resource system owns each loaded table (memory tag
// GameRsrc; the table's containers use AnimData). Threads: loaded where
// the resource system builds text objects, read afterwards on the game
// thread. Failures: a malformed list is reported by the text stream and
// keeps what was read; an absent name answers null. The indices come from
// data: ValidIndex tells the callers which ones name a point.
#pragma once

#include "anim/attachment_point_table_ref.h"
#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"

class Attribute;
class InputDataStream;
class OutputDataStream;

using AttachmentPoint = Tuple<Name, vec3, Euler>;

class AttachmentPointTable {
public:
  static constexpr const char* kTypeName = "AttachmentPointTable";
  static Array<Attribute*>* GetAttributes();

  AttachmentPointTable();

  // The point indices listed for the name (interned: compared by entry),
  // or null.
  const Array<int>* FindIndices(const Name& name) const;
  // Whether a listed index names a point of the table; the first index that
  // does not is logged once per table.
  bool ValidIndex(int index) const;

  HashTable<Name, Array<int>> IndexHashTable;
  Array<AttachmentPoint> AttachmentPoints;

private:
  mutable bool m_reportedBadIndex = false;
};

void WriteAttachmentPointTableText(const void* object, OutputDataStream& stream);
void ReadAttachmentPointTableText(void** object, InputDataStream& stream);

// The table of a handle, loading it (blocking) when it is not resident;
// null for an invalid handle or a failed load.
AttachmentPointTable* GetAttachmentPointTable(RsRef<AttachmentPointTable> handle);

// Registers the attribute list and the resource type; a second call does
// nothing.
void RegisterAttachmentPointTableType();
