/*
 * Holds chains of waypoints joined at junctions, moves them to and from a binary stream, and
 * answers the neighbour and cost questions of a route search. A waypoint's id is also its address,
 * with the chain in the upper 16 bits and the index in the lower 16, so loading and Finalize both
 * assign ids from position. SlotCount and EdgeCost present the links of a waypoint as numbered
 * slots that a search can walk. The manager creates graphs, fills them through Read and frees them
 * again; a graph that fails to read is emptied, and Load then answers null.
 */
#include "nav/navigation_system_graph.h"

#include <cmath>
#include <new>

#include "core/memory/memory.h"
#include "nav/path_tile_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/file.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// The graph object in the stored 32-bit layout: the ObjectData handle,
// two arrays of three words and MaxSegmentLength.
constexpr u32 kGraphObjectSize = 0x20;
// Bytes of one waypoint besides its name: id, name length, nine words.
constexpr u32 kWaypointFixedBytes = 11 * 4;
// Chains a graph may hold: the id keeps the chain in 16 bits.
constexpr u32 kMaxGraphChains = 0x10000;
// Entries of the visited map a loaded graph may need.
constexpr u64 kMaxGraphVisitedEntries = u64(1) << 22;

// The manager comes from a function-local static, so this global can take its address whatever the
// order in which globals are initialised.
RsTypeDescriptor g_graphDescriptor{"NavigationSystemGraph",
                                   "NavGr",
                                   "Defines a graph of navigation system waypoints",
                                   kGraphObjectSize,
                                   kRSC_Game,
                                   0x100,
                                   0,
                                   kRSK_Native,
                                   &NavSystemGraphRsManager::Get()};

// A segment length as a path cost: truncated toward zero, held to the
// 32-bit range. A length below zero, or one that is no number, costs
// nothing: a negative step would let the search improve a waypoint through
// its own descendants and close a loop in the route it reads back.
s32 SegmentCost(f32 length) {
  // Written as a negated test so that NaN, which fails every comparison, also ends here.
  if (!(length > 0)) return 0;
  // This is the largest float below 2^31, so the cast below cannot overflow. Lengths of 12.7 and
  // 0.9 cost 12 and 0.
  if (length >= 2147483520.0f) return 0x7FFFFFFF;
  return s32(length);
}

// Whether `count` items of `size` bytes each can still be in the stream.
bool GraphBytesFit(const Stream& file, u64 count, u64 size) {
  const s64 left = file.Remaining();
  // A negative remainder means the stream cannot tell its length; the count then passes, and a
  // short stream shows up in the reads that follow.
  return left < 0 || count * size <= u64(left);
}

bool ReadGraphWord(EndianStream& in, u32& value) { return in.ReadU32(value) == 1; }

bool ReadGraphFloat(EndianStream& in, f32& value) { return in.ReadF32(value) == 1; }

// The stored length includes one closing byte: a length of 6 keeps 5 characters and skips 1. A
// length of zero succeeds and leaves the name untouched.
bool ReadWaypointName(EndianStream& in, Name& name) {
  u32 length = 0;
  if (!ReadGraphWord(in, length)) return false;
  if (length == 0) return true;
  if (!GraphBytesFit(in.GetFile(), length, 1)) return false;
  char text[kWaypointNameMax + 1];
  const u32 kept = length - 1 < kWaypointNameMax ? length - 1 : kWaypointNameMax;
  if (in.Transfer(text, kept) != kept) return false;
  // The rest of an overlong name is read and thrown away in pieces of up to 64 bytes; otherwise
  // the next field would start in the middle of the text.
  for (u32 skipped = kept; skipped < length;) {
    char rest[64];
    const u32 step = length - skipped < sizeof(rest) ? length - skipped : u32(sizeof(rest));
    if (in.Transfer(rest, step) != step) return false;
    skipped += step;
  }
  text[kept] = 0;
  // The name ends at the first zero byte, even when the stored length goes on past it.
  u32 textLength = 0;
  while (textLength < kept && text[textLength] != 0) ++textLength;
  name = Name::Intern(text, textLength, kNAME_Copy);
  return true;
}

// The order of the reads is the stored layout and has to match WriteWaypoint. After the first
// failure the remaining reads are skipped; inUse is not stored and starts at zero.
bool ReadWaypoint(EndianStream& in, NavWaypoint& point) {
  u32 junction = 0;
  bool ok = ReadGraphWord(in, point.id) && ReadWaypointName(in, point.name);
  ok = ok && ReadGraphFloat(in, point.position.x) && ReadGraphFloat(in, point.position.y) && ReadGraphFloat(in, point.position.z);
  ok = ok && ReadGraphFloat(in, point.direction.x) && ReadGraphFloat(in, point.direction.y) &&
       ReadGraphFloat(in, point.direction.z);
  ok = ok && ReadGraphFloat(in, point.segmentLength) && ReadGraphWord(in, junction) && ReadGraphWord(in, point.word10);
  point.junction = s32(junction);
  point.inUse = 0;
  return ok;
}

bool WriteWaypoint(EndianStream& out, const NavWaypoint& point) {
  bool ok = out.WriteU32(point.id) == 1 && out.WriteString(point.name.IsEmpty() ? nullptr : point.name.Text());
  const f32 words[] = {point.position.x,  point.position.y,  point.position.z, point.direction.x,
                       point.direction.y, point.direction.z, point.segmentLength};
  for (f32 word : words) ok = ok && out.WriteF32(word) == 1;
  return ok && out.WriteU32(u32(point.junction)) == 1 && out.WriteU32(point.word10) == 1;
}

// Checks each count against the bytes left before sizing an array, so a damaged count fails early
// instead of asking for huge memory. On failure the graph stays partly filled, and Read clears it.
bool ReadGraph(EndianStream& in, NavigationSystemGraph& graph) {
  Stream& file = in.GetFile();
  u32 chainCount = 0;
  // The stored MaxSegmentLength is read to keep the stream in step; the value found while loading
  // replaces it at the end.
  if (!ReadGraphWord(in, graph.MaxSegmentLength) || !ReadGraphWord(in, chainCount)) return false;
  if (chainCount > kMaxGraphChains || !GraphBytesFit(file, chainCount, 4)) return false;
  graph.chains.SetCount(chainCount);
  // Comparing the count afterwards catches an array that could not grow.
  if (graph.chains.Count() != chainCount) return false;
  u32 total = 0, longest = 0;
  for (u32 c = 0; c < chainCount; ++c) {
    u32 count = 0;
    if (!ReadGraphWord(in, count)) return false;
    // Subtracting avoids a wrapped sum: with a total of 10, a count of 0xFFFFFFFF would add up to
    // 9 and pass.
    if (count > kMaxGraphWaypoints - total || !GraphBytesFit(file, count, kWaypointFixedBytes)) return false;
    total += count;
    if (count > longest) longest = count;
    Array<NavWaypoint>& chain = graph.chains[c];
    chain.SetCount(count);
    if (chain.Count() != count) return false;
    for (u32 i = 0; i < count; ++i) {
      if (!ReadWaypoint(in, chain[i])) return false;
      // The id from the stream is replaced by one built from the position, which is what Find
      // takes apart.
      chain[i].id = NavigationSystemGraph::MakeId(c, i);
    }
  }
  u32 junctionCount = 0;
  if (!ReadGraphWord(in, junctionCount) || !GraphBytesFit(file, junctionCount, 4)) return false;
  graph.junctions.SetCount(junctionCount);
  if (graph.junctions.Count() != junctionCount) return false;
  for (u32 j = 0; j < junctionCount; ++j) {
    u32 count = 0;
    if (!ReadGraphWord(in, count) || !GraphBytesFit(file, count, 4)) return false;
    Array<u32>& members = graph.junctions[j];
    members.Reserve(count);
    for (u32 k = 0; k < count; ++k) {
      u32 id = 0;
      if (!ReadGraphWord(in, id)) return false;
      // Ids that name no waypoint are dropped, which is why all chains have to be read before the
      // junctions.
      if (graph.Find(id) != nullptr) members.PushBack(id);
    }
  }
  for (Array<NavWaypoint>& chain : graph.chains)
    for (NavWaypoint& point : chain)
      if (point.junction < -1 || point.junction >= s32(junctionCount)) point.junction = -1;
  // The tracker's visited map holds chains x longest chain entries: a few
  // bytes of empty chains must not ask for gigabytes.
  if (u64(chainCount) * longest > kMaxGraphVisitedEntries) return false;
  // Despite its name, the field holds the waypoint count of the longest chain, as it does after
  // Finalize.
  graph.MaxSegmentLength = longest;
  return !file.HasError();
}

// Only these two fields are reflected; chains and junctions travel in the binary stream alone.
void GraphTable(Array<Attribute*>& list) {
  using G = NavigationSystemGraph;
  AddPathTextReference(list, PathTextReference::kObjectData, KW_ATTRIBUTE_OFFSET(G, ObjectData), "ObjectData");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(G, MaxSegmentLength), "MaxSegmentLength");
}

}  // namespace

// --- The graph --------------------------------------------------------------

bool NavigationSystemGraph::Read(EndianStream& stream) {
  Clear();
  if (ReadGraph(stream, *this)) return true;
  Clear();
  return false;
}

// Has to keep the order that ReadGraph expects. Loading recomputes ids and MaxSegmentLength but
// takes segment lengths and directions as stored, so a changed graph needs Finalize before it is
// written.
bool NavigationSystemGraph::Write(EndianStream& out) const {
  bool ok = out.WriteU32(MaxSegmentLength) == 1 && out.WriteU32(chains.Count()) == 1;
  for (const Array<NavWaypoint>& chain : chains) {
    ok = ok && out.WriteU32(chain.Count()) == 1;
    for (const NavWaypoint& point : chain) ok = ok && WriteWaypoint(out, point);
  }
  ok = ok && out.WriteU32(junctions.Count()) == 1;
  for (const Array<u32>& members : junctions) {
    ok = ok && out.WriteU32(members.Count()) == 1;
    for (u32 id : members) ok = ok && out.WriteU32(id) == 1;
  }
  return ok && !out.GetFile().HasError();
}

void NavigationSystemGraph::Clear() {
  chains.Free();
  junctions.Free();
  MaxSegmentLength = 0;
}

u32 NavigationSystemGraph::CountWaypoints() const {
  u32 total = 0;
  for (const Array<NavWaypoint>& chain : chains) total += chain.Count();
  return total;
}

NavWaypoint* NavigationSystemGraph::Find(u32 id) {
  return const_cast<NavWaypoint*>(static_cast<const NavigationSystemGraph*>(this)->Find(id));
}

const NavWaypoint* NavigationSystemGraph::Find(u32 id) const {
  if (id == kNoWaypoint) return nullptr;
  // An id of 0x00020005 means chain 2, index 5. An index past the end of its chain gives null, as
  // does an unknown chain.
  const u32 chain = id >> 16, index = id & 0xFFFFu;
  if (chain >= chains.Count() || index >= chains[chain].Count()) return nullptr;
  return &chains[chain][index];
}

// Two different waypoints are the same place only through a shared junction; two that both have -1
// are not. Equal ids answer true without being looked up.
bool NavigationSystemGraph::SamePlace(u32 a, u32 b) const {
  if (a == kNoWaypoint || b == kNoWaypoint) return false;
  if (a == b) return true;
  const NavWaypoint* pa = Find(a);
  const NavWaypoint* pb = Find(b);
  return pa != nullptr && pb != nullptr && pa->junction >= 0 && pa->junction == pb->junction;
}

// Slot 0 leads to the next waypoint, slot 1 to the previous one, and slots from 2 on to the
// junction's members at no cost. False means that this slot has no link, with both outputs left
// untouched; later slots may still have one, as at the end of a chain, where slot 0 fails but slot
// 1 can work.
bool NavigationSystemGraph::EdgeCost(u32 slot, u32 id, s32* cost, u32* neighbour) const {
  const NavWaypoint* point = Find(id);
  if (point == nullptr) return false;
  const u32 chain = id >> 16, index = id & 0xFFFFu;
  const Array<NavWaypoint>& points = chains[chain];
  u32 next = kNoWaypoint;
  if (slot == 0) {
    if (index + 1 >= points.Count()) return false;
    next = MakeId(chain, index + 1);
    *cost = SegmentCost(point->segmentLength);
  } else if (slot == 1) {
    if (index == 0) return false;
    // A segment's length is stored at its first waypoint, so going back reads the previous one's.
    // If waypoint 0 stores 4.7, the step costs 4 in both directions.
    next = MakeId(chain, index - 1);
    *cost = SegmentCost(points[index - 1].segmentLength);
  } else {
    if (point->junction < 0 || u32(point->junction) >= junctions.Count()) return false;
    const Array<u32>& members = junctions[u32(point->junction)];
    if (slot - 2 >= members.Count() || members[slot - 2] == id) return false;
    next = members[slot - 2];
    *cost = 0;
  }
  if (neighbour != nullptr) *neighbour = next;
  return true;
}

// Gives the upper bound for slots, not the number of links: a junction of 3 members gives 5,
// including the waypoint's own entry, which EdgeCost refuses. An unknown id gives 2, and both of
// those slots fail.
u32 NavigationSystemGraph::SlotCount(u32 id) const {
  const NavWaypoint* point = Find(id);
  if (point == nullptr || point->junction < 0 || u32(point->junction) >= junctions.Count()) return 2;
  return 2 + junctions[u32(point->junction)].Count();
}

// Has to run after waypoints are added, removed or moved, since ids, lengths and directions all
// follow from their places. From (0, 0, 0) to (3, 0, 4) the length is 5 and the direction (0.6, 0,
// 0.8); the last waypoint of a chain starts no segment and gets zeros.
void NavigationSystemGraph::Finalize() {
  MaxSegmentLength = 0;
  for (u32 c = 0; c < chains.Count(); ++c) {
    Array<NavWaypoint>& chain = chains[c];
    if (chain.Count() > MaxSegmentLength) MaxSegmentLength = chain.Count();
    for (u32 i = 0; i < chain.Count(); ++i) {
      NavWaypoint& point = chain[i];
      point.id = MakeId(c, i);
      if (i + 1 < chain.Count()) {
        const vec3 step = chain[i + 1].position - point.position;
        point.segmentLength = step.Length();
        point.direction = step.Normalized();
      } else {
        point.segmentLength = 0;
        point.direction = vec3(0, 0, 0);
      }
    }
  }
}

Array<Attribute*>* NavigationSystemGraph::GetAttributes() {
  return ClassAttributeList<NavigationSystemGraph>(&GraphTable);
}

// --- The manager ------------------------------------------------------------

NavSystemGraphRsManager& NavSystemGraphRsManager::Get() {
  static NavSystemGraphRsManager manager;
  return manager;
}

void* NavSystemGraphRsManager::CreateObject(const RsTypeDescriptor*) {
  void* block = MemNew(sizeof(NavigationSystemGraph), kMEMTAG_Gameplay);
  if (block == nullptr) return nullptr;
  // The object is built in place inside a MemNew block, so it must be released through Destroy,
  // which runs the destructor and then MemFree; a plain delete would not match.
  return ::new (block) NavigationSystemGraph();
}

void NavSystemGraphRsManager::Destroy(NavigationSystemGraph* graph) {
  if (graph == nullptr) return;
  graph->~NavigationSystemGraph();
  MemFree(graph);
}

void NavSystemGraphRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  Destroy(static_cast<NavigationSystemGraph*>(object));
}

NavigationSystemGraph* NavSystemGraphRsManager::Load(const u8* bytes, u32 length) {
  auto* graph = static_cast<NavigationSystemGraph*>(Get().CreateObject(nullptr));
  if (graph == nullptr) return nullptr;
  MemReader reader(bytes, s32(length));
  EndianStream in(reader, false);
  if (graph->Read(in)) return graph;
  Destroy(graph);
  return nullptr;
}

void* NavSystemGraphRsManager::Construct(RsCacheHelper&, const RsTypeDescriptor*, const u8*, MemFile*,
                                         Array<MemFile*>& mainFiles, File*) {
  MainFileSpan rest;
  if (!RestOfMainFile(mainFiles, &rest)) return nullptr;
  return Load(rest.data, u32(rest.length));
}

// The graph is written to memory first, so a failure there leaves the main file untouched. Success
// also requires the file to accept every byte.
bool NavSystemGraphRsManager::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                                    File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes{kMEMTAG_Container};
  ArrayWriter writer(bytes);
  EndianStream out(writer, Rs_IsBigEndianOutput());
  if (!static_cast<const NavigationSystemGraph*>(object)->Write(out)) return false;
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

RsTypeDescriptor* NavigationSystemGraphDescriptor() { return &g_graphDescriptor; }

void RegisterNavigationSystemGraphType() {
  static bool registered = false;
  // Repeated calls return here, so the descriptor is not registered twice.
  if (registered) return;
  registered = true;
  // Binary files: no text converters, so the pack writer never reads the
  // bytes as text.
  Rs_DescriptorRegistry::Register(&g_graphDescriptor, &NavigationSystemGraph::GetAttributes, nullptr, nullptr);
}
