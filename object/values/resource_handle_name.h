// The value-type name of resource handles, as layout hashes, attribute
// lists and type identities spell it: "class RsRef<class Texture>".
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"

namespace rs_handle_detail {
KW_NAME_PART(RsRefPrefix, "class RsRef<class ");
KW_NAME_PART(RsRefSuffix, ">");
}  // namespace rs_handle_detail

template <class T>
struct TypeNameOf<RsRef<T>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<rs_handle_detail::RsRefPrefix, TypeNameOf<T>,
                                       rs_handle_detail::RsRefSuffix>::value.bytes;
};
