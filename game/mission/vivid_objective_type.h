// The resource type "VividObjective" (extension "Vivid"): one quest
// objective stored as attribute text, such as
//   VividObjective{ObjectiveAlias=FindKey;bChecked=false;
//                  DescriptionLineCode=QUEST001;CounterLineCode=;IconAlias=Key;}
// Scripts name objectives by resource name and missions keep the
// reference in their objective table under its alias
// (Mission::AddObjective).
//
// Registration: RegisterVividObjectiveType once, before any thread starts
// (later calls do nothing). Objects are VividObjective records made by the
// type's manager under tag Game Rsrc; the instance table owns them.
// Threads: FindVividObjective blocks the calling thread while the record
// loads (the main thread). Failures: an unknown name, an unregistered
// type or a record that does not load give null; unknown attributes are
// skipped.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/name.h"

class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// One objective a quest shows.
struct VividObjective {
  static constexpr const char* kTypeName = "VividObjective";

  Name ObjectiveAlias;
  bool bChecked = false;
  LineCode DescriptionLineCode;
  LineCode CounterLineCode;
  Name IconAlias;
};

template <>
struct IsRelocatable<VividObjective> : std::true_type {};

// An objective as engine text: "VividObjective{ObjectiveAlias=...;...}".
// The reader takes the block from its "{" (the type word already read);
// keys it does not know are skipped.
void WriteVividObjective(OutputDataStream& stream, const VividObjective& objective);
void ReadVividObjectiveBlock(InputDataStream& stream, VividObjective& objective);

template <>
struct RsTypeOf<VividObjective> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterVividObjectiveType();

// The handle of the objective resource of that name (the invalid handle
// for null, "" or an unknown name).
RsRef<VividObjective> FindVividObjectiveRef(const char* name);
// The loaded record of a handle, loading it (blocking) when needed; null
// for an invalid handle or a record that does not load.
const VividObjective* GetVividObjective(RsRef<VividObjective> objective);
