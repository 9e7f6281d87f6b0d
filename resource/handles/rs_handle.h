// The operations of resource handles (RsRef<T>, core/containers/rs_ref.h)
// that reach the instance table, and the handle's name in layout hashes.
//
// Each resource type T names its descriptor through RsTypeOf<T>
// (declared with RsRef):
//     template <> struct RsTypeOf<Blob> {
//       static RsTypeDescriptor* Descriptor();
//     };
// Handles in text are "@" and the resource's name, the name its file
// records for the row; the null handle, and a row without file, are "@"
// alone. Reading resolves the name with T's descriptor (-16 when empty or
// unknown).
//
// Threads: any; the counts change under the table lock, the queries read
// atomic row words. Failures: invalid handles (bit 0 clear, -16) and rows
// outside the table do nothing.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "object/values/resource_handle_name.h"

class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// The untyped forms, on the raw handle word.
class RsHandle {
public:
  // Loaded (even object word) and referenced.
  static bool IsLoaded(s32 handle);
  static bool IsReleasePending(s32 handle);
  static void AddRef(s32 handle);
  static void Release(s32 handle);
  // AddRef, then Release: a row nobody references is unloaded now.
  static void Touch(s32 handle);
  static const RsTypeDescriptor* GetDescriptor(s32 handle);
  // Unless pinned: the unload steps of an unloadable type.
  static void Unload(s32 handle);
  static void Write(OutputDataStream& stream, s32 handle);
  // -16 for a null value, a missing "@", an empty or an unknown name.
  static s32 Read(InputDataStream& stream, const RsTypeDescriptor* descriptor);
  static void* Get(s32 handle, const RsTypeDescriptor* descriptor);
  static void* GetIfLoaded(s32 handle);
  static void RequestLoadWithPriority(s32 handle, const RsTypeDescriptor* descriptor, u32 index);
  static void RequestLoad(s32 handle, const RsTypeDescriptor* descriptor);
};

template <class T>
bool RsRef<T>::IsLoaded() const {
  return RsHandle::IsLoaded(m_handle);
}
template <class T>
bool RsRef<T>::IsReleasePending() const {
  return RsHandle::IsReleasePending(m_handle);
}
template <class T>
void RsRef<T>::AddRef() const {
  RsHandle::AddRef(m_handle);
}
template <class T>
void RsRef<T>::Release() const {
  RsHandle::Release(m_handle);
}
template <class T>
void RsRef<T>::Touch() const {
  RsHandle::Touch(m_handle);
}
template <class T>
const RsTypeDescriptor* RsRef<T>::GetDescriptor() const {
  return RsHandle::GetDescriptor(m_handle);
}
template <class T>
void RsRef<T>::Unload() const {
  RsHandle::Unload(m_handle);
}
template <class T>
void RsRef<T>::Write(OutputDataStream& stream) const {
  RsHandle::Write(stream, m_handle);
}
template <class T>
void RsRef<T>::Read(InputDataStream& stream) {
  m_handle = RsHandle::Read(stream, RsTypeOf<T>::Descriptor());
}
template <class T>
T* RsRef<T>::Get() const {
  return static_cast<T*>(RsHandle::Get(m_handle, RsTypeOf<T>::Descriptor()));
}
template <class T>
T* RsRef<T>::GetIfLoaded() const {
  return static_cast<T*>(RsHandle::GetIfLoaded(m_handle));
}
template <class T>
void RsRef<T>::RequestLoadWithPriority(u32 index) const {
  RsHandle::RequestLoadWithPriority(m_handle, RsTypeOf<T>::Descriptor(), index);
}
template <class T>
void RsRef<T>::RequestLoad() const {
  RsHandle::RequestLoad(m_handle, RsTypeOf<T>::Descriptor());
}
