// The maker of the reference attributes navigation cannot make itself,
// apart from the path tile texts so that the waypoint graph's text, which
// needs only the maker, does not bring the tile types along.
#include "nav/path_tile_text.h"

#include "object/reflection/attribute.h"

namespace {

PathTextReferenceMaker g_referenceMaker = nullptr;

}  // namespace

void AddPathTextReference(Array<Attribute*>& list, PathTextReference type, s32 offset, const char* name) {
  if (g_referenceMaker == nullptr) return;
  if (Attribute* attribute = g_referenceMaker(type, offset, name)) AddAttribute(list, attribute);
}

void SetPathTextReferenceMaker(PathTextReferenceMaker maker) { g_referenceMaker = maker; }
