// AttachmentPointTable: the resource type a skeleton component names for
// its attachment points ("AttachmentPointTable", RsRef<AttachmentPointTable>).
// Only the handle is kept here; the table itself is read by the attachment
// code, which registers the type.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class AttachmentPointTable;
struct Rig;

KW_TYPE_NAME(AttachmentPointTable, "AttachmentPointTable");
KW_TYPE_NAME(Rig, "Rig");

template <>
struct RsTypeOf<AttachmentPointTable> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("AttachmentPointTable"); }
};
