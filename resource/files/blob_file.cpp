/*
 * Serves the bytes of a resource's Blob through the File interface. The constructor only looks in
 * the instance table for a size and takes no reference. Read, Seek and, when the size is unknown,
 * GetSize go through EnsureLoaded, which pins the blob and fills m_size and m_data. m_position
 * stays within 0..m_size, and Read's arithmetic relies on that.
 */
#include "resource/files/blob_file.h"

#include <cstring>

#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/types/blob.h"

namespace {

// What a loose file reports for a size it cannot know before loading.
constexpr u32 kBlobSizeUnknown = 0xFFFFFFFFu;

}  // namespace

BlobFile::BlobFile(s32 handle) : m_handle(handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if ((handle & 1) == 0 || table == nullptr) return;
  const u32 row = u32(handle) >> 4;
  if (row >= table->GetRowCount()) return;
  if (RsHandle::IsLoaded(handle)) {
    if (const Blob* blob = static_cast<const Blob*>(table->GetLoadedObject(row))) {
      m_size = blob->size;
      m_data = blob->bytes;
      return;
    }
  }
  RsFile* file = table->GetFile(row);
  if (file == nullptr) return;
  // GetLocation and GetReadInfo count rows within their file: with a first row of 100, row 103 is
  // local row 3.
  const u32 local = row - file->GetFirstRow();
  u64 offset = 0;
  u32 stored = 0, prefix = 0, main = 0;
  file->GetLocation(local, &offset, &stored, &prefix, &main);
  ReadInfo info{};
  if (!file->GetReadInfo(nullptr, RsTypeOf<Blob>::Descriptor(), local, &info, stored, prefix, 0, nullptr)) return;
  // Loose files report their size as unknown until they are read.
  if (info.mainSize == kBlobSizeUnknown)
    m_sizeUnknown = true;
  else
    m_size = info.mainSize;
}

s64 BlobFile::GetSize() {
  if (m_sizeUnknown) EnsureLoaded();
  return m_size;
}

BlobFile::~BlobFile() {
  if (m_blob != nullptr) RsHandle::Release(m_handle);
}

// m_tried makes a failure final: one blocking request is made at most, and later calls return
// false at once.
bool BlobFile::EnsureLoaded() {
  if (m_blob != nullptr) return true;
  if (m_tried) return false;
  m_tried = true;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if ((m_handle & 1) == 0 || table == nullptr) return false;
  RsHandle::AddRef(m_handle);
  void* object = GetResourceInstance(table, u32(m_handle) >> 4, RsTypeOf<Blob>::Descriptor(),
                                     kRsPriority_Blocking, false, true, false);
  if (object == nullptr) {
    // The destructor releases only when m_blob is set, so the reference taken above has to be
    // dropped here.
    RsHandle::Release(m_handle);
    m_size = 0;
    m_data = nullptr;
    return false;
  }
  m_blob = static_cast<Blob*>(object);
  m_sizeUnknown = false;
  m_size = m_blob->size;
  m_data = m_blob->bytes;
  if (m_position > m_size) m_position = m_size;
  return true;
}

s32 BlobFile::Read(void* buffer, u32 count) {
  if (!EnsureLoaded()) return 0;
  // With size 10 and position 8, a count of 5 copies 2 bytes and ends at 10. A null buffer skips
  // the copy but still advances.
  const u32 left = m_size - m_position;
  const u32 n = count < left ? count : left;
  if (n > 0 && buffer != nullptr) std::memcpy(buffer, m_data + m_position, n);
  m_position += n;
  return s32(n);
}

s32 BlobFile::Write(const void*, u32) { return kFileError_Other; }

s64 BlobFile::Seek(s64 offset, int origin) {
  EnsureLoaded();
  const s64 target = MemorySeekTarget(m_position, m_size, offset, origin);
  if (target < 0 || target > s64(m_size)) return -1;
  m_position = u32(target);
  return target;
}

void BlobFile::SetSize(s64) {}
