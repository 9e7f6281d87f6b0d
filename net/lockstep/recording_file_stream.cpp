/*
 * Moves bytes between a Stream and an open file, repeating partial transfers until the whole count
 * is done or the file gives no more.
 */
#include "net/lockstep/recording_file_stream.h"

#include <cstring>

#include "resource/files/file.h"

namespace {

// A transfer of a file opened without the asynchronous flag completes at
// once; one that went in flight is waited for.
s32 FinishedTransfer(File& file, s32 result) { return result == 0 ? file.Wait() : result; }

}  // namespace

s32 RecordingFileStream::Transfer(void* buffer, s32 count) {
  if (m_file == nullptr || count < 0) {
    SetError();
    return 0;
  }
  s32 moved = 0;
  u8 zeros[256];
  while (moved < count) {
    // Without a caller's buffer the bytes pass through the 256-byte block in pieces: 600 bytes
    // take 256, 256 and 88.
    const s32 want = buffer != nullptr ? count - moved : (count - moved < s32(sizeof zeros) ? count - moved : s32(sizeof zeros));
    u8* at = buffer != nullptr ? static_cast<u8*>(buffer) + moved : zeros;
    s32 done;
    if (IsWriting()) {
      if (buffer == nullptr) std::memset(zeros, 0, sizeof zeros);
      done = FinishedTransfer(*m_file, m_file->Write(at, u32(want)));
    } else {
      done = FinishedTransfer(*m_file, m_file->Read(at, u32(want)));
    }
    if (done <= 0) break;
    moved += done;
  }
  if (moved < count) SetError();
  return moved;
}

s64 RecordingFileStream::Remaining() const {
  // -1 stands for an unknown length; SerializeUIntArray and NetMsgSyncResponse::Read then skip
  // their check of the count.
  if (m_file == nullptr || IsWriting()) return -1;
  const s64 left = m_file->GetSize() - m_file->Tell();
  return left > 0 ? left : 0;
}
