/*
 * Registers the library's types once; the flag is a plain static, so the first call must come
 * before threads start.
 */
#include "resource/types/resource_types.h"

#include "resource/files/install_manifest.h"
#include "resource/types/blob.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_munge_params.h"

void RegisterResourceTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // With no accessor and no reader, the type's layout hash stays 0 and Register adds no
  // extensions.
  Rs_DescriptorRegistry::Register(RsTypeOf<Blob>::Descriptor(), nullptr, nullptr, nullptr);
  Rs_DescriptorRegistry::Register(RsTypeOf<PrototypeResource>::Descriptor(), nullptr, nullptr, nullptr);
  RsMungeParams::GetStaticType();
  InstallManifest::GetStaticType();
}
