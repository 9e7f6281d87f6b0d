/*
 * Provides the resource types that tests register under their own names, all served by one shared
 * recording manager. Each accessor hands out a static descriptor and registers it on first use, so
 * tests should go through the accessors.
 */
#include "tests/resource/resource_test_support.h"

#include "resource/types/rs_descriptor_registry.h"

namespace rstest {

RecordingManager& Manager() {
  // Built on the first call, so the descriptors below can take its address during their own
  // initialisation.
  static RecordingManager manager;
  return manager;
}

RsTypeDescriptor* RegisterOnce(RsTypeDescriptor& descriptor) {
  // A descriptor without an index is not registered yet; later calls skip this and return the same
  // pointer.
  if (descriptor.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&descriptor, nullptr, nullptr, nullptr);
  return &descriptor;
}

namespace {

RsTypeDescriptor g_plainType{"RsTestPlain", "TPln", "test: flags 0", 16, kRSC_Game, 0, 0, kRSK_Native, &Manager()};
RsTypeDescriptor g_unloadableType{"RsTestUnloadable", "TUnl", "test: unloadable", 16, kRSC_World, 0x100, 0,
                                  kRSK_Native,        &Manager()};
// 0x1100 here and 0x180 below both include the 0x100 of g_unloadableType.
RsTypeDescriptor g_placeholderType{"RsTestPlaceholder", "TPlc", "test: placeholder", 16, kRSC_Render, 0x1100, 0,
                                   kRSK_Native,         &Manager()};
RsTypeDescriptor g_ownerThreadType{"RsTestOwnerThread", "TOwn", "test: owner thread", 16, kRSC_Render, 0x180, 0,
                                   kRSK_Native,         &Manager()};
RsTypeDescriptor g_looseType{"RsTestLoose", "TLse", "test: loose path", 16, kRSC_Interface, 0x400, 0,
                             kRSK_Native,   &Manager()};

}  // namespace

RsTypeDescriptor* PlainType() { return RegisterOnce(g_plainType); }
RsTypeDescriptor* UnloadableType() { return RegisterOnce(g_unloadableType); }
RsTypeDescriptor* PlaceholderType() { return RegisterOnce(g_placeholderType); }
RsTypeDescriptor* OwnerThreadType() { return RegisterOnce(g_ownerThreadType); }
RsTypeDescriptor* LooseType() { return RegisterOnce(g_looseType); }

}  // namespace rstest
