#include "resource/types/rs_object_manager.h"

#include <cstring>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_load_report.h"
#include "resource/types/rs_type_descriptor.h"

void* RsTextObjectManager::Load(const RsTypeDescriptor* descriptor, const u8*, MemFile& segment) {
  u32 count = 0;
  if (segment.Read(&count, 4) != 4) return nullptr;
  const s64 position = segment.Tell();
  const s64 left = segment.GetSize() - position;
  // The count comes from data: never read past the segment.
  if (left < s64(count)) count = u32(left > 0 ? left : 0);
  const char* text = reinterpret_cast<const char*>(segment.GetBuffer() + position);
  // A zero length would make the reader look for a terminator.
  TextInputDataStream stream(count > 0 ? text : "", count);
  s32 version = 0;
  stream.ReadS32(version);
  void* object = descriptor->HasFlag(kRSF_ReaderCreates) ? nullptr : CreateObject(descriptor);
  if (descriptor->ReadText != nullptr) descriptor->ReadText(&object, stream);
  // A text that does not read is taken as damaged: nothing of it is used.
  if (stream.HasErrors()) {
    Rs_NoteLoadFault("its text does not read (%u errors, the first logged just before)", stream.GetErrorCount());
    if (object != nullptr) DestroyObject(descriptor, object);
    return nullptr;
  }
  return object;
}

bool RsTextObjectManager::Write(RsCacheHelper&, const RsTypeDescriptor* descriptor, const RsMungeParams*,
                                void* object, u8* outParams, File*, File* mainFile) {
  if (outParams != nullptr) std::memset(outParams, 0, 4);
  if (mainFile == nullptr) return false;
  TextOutputDataStream stream;
  stream.WriteS32(1);
  if (descriptor->WriteText != nullptr) descriptor->WriteText(object, stream);
  const String& text = stream.CopyText();
  // Little-endian here: the count is written in the machine's order.
  const u32 count = text.Length();
  if (mainFile->Write(&count, 4) != 4) return false;
  return count == 0 || mainFile->Write(text.CStr(), count) == s32(count);
}
