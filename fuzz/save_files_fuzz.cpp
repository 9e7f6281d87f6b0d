// libFuzzer target: the two save-file readers over arbitrary bytes.
//
// The input's first byte picks the file kind (even: "options.sav", odd: the
// selected slot file) and the rest is the file, written into a temporary
// user folder that file roots 4 and 6 point at. The file is then read the
// way the profile reads it (SaveQueue::LoadOptions into a record,
// SaveQueue::LoadSlot into a text). Nothing may crash, read past a buffer
// or allocate more than the file holds; an options record that was read
// must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/input/game_options.h"
#include "core/text/string.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "resource/files/file_roots.h"
#include "ui/screens/message_box_queue.h"

namespace {

std::string SaveFuzzFolder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/kw_save_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    SetFileRoot(kFileRoot_User, folder.c_str());
    SetFileRoot(kFileRoot_User2, folder.c_str());
  }
  return folder;
}

void SaveFuzzPut(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string folder = SaveFuzzFolder();
  const bool options = (data[0] & 1) == 0;
  const std::string path = folder + (options ? "/options.sav" : "/LV_save_0");
  SaveFuzzPut(path, data + 1, size - 1);
  SaveSlotSelection::Get() = SaveSlotSelection();
  {
    SaveQueue queue;
    if (options) {
      GameOptions record;
      if (queue.LoadOptions(&record)) {
        // What was read writes and reads back the same.
        const String text = SaveQueue::BuildOptionsText(record);
        queue.QueueOptions(record);
        queue.Update(0.033f);
        GameOptions again;
        if (!queue.LoadOptions(&again)) __builtin_trap();
        if (std::strcmp(SaveQueue::BuildOptionsText(again).CStr(), text.CStr()) != 0) __builtin_trap();
      }
    } else {
      String text;
      if (queue.LoadSlot("auto.sav", &text) && text.Length() != size - 9) __builtin_trap();
    }
  }
  ClearMessageBoxQueue();
  std::remove(path.c_str());
  return 0;
}
