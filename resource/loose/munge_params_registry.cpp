/*
 * Finds the parameter texts that apply to a source asset and merges them into one RsMungeParams
 * object. Lookup reads a folder's file once and links its record to the next file up, so records
 * form chains that share their upper parts. ComputeMungeParams walks such a chain from the far
 * end, feeding each text to ReadMungeParamsText, and then applies the source's own file. Records
 * live in one unlocked static list, and pointers to them last until Clear or program exit.
 */
#include "resource/loose/munge_params_registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/types/rs_munge_params.h"
#include "resource/types/rs_type_descriptor.h"

// `next` points at another record in the same list and is not owned; `newest` is the latest time
// of this file and the files up its chain.
struct MungeParamsRecord {
  std::string folder;
  const RsTypeDescriptor* type;
  bool platform;
  std::string text;
  const MungeParamsRecord* next;
  u64 newest;
};

namespace {

constexpr const char* kMungePlatformName = "Win";

// The list owns its records. It holds pointers, so a record stays where it is when the vector
// grows and the `next` links remain good.
std::vector<MungeParamsRecord*>& MungeRecords() {
  static struct Holder {
    std::vector<MungeParamsRecord*> records;
    ~Holder() {
      for (MungeParamsRecord* r : records) delete r;
    }
  } holder;
  return holder.records;
}

// The whole file under the read root; false when it cannot be opened.
bool ReadMungeFile(const char* path, std::string* text) {
  File* file = File::Open(path, kFileRoot_Read, kFileOpen_Read | kFileOpen_ShareRead);
  if (file == nullptr) return false;
  const s64 size = file->GetSize();
  bool ok = size >= 0 && size < 0x7FFFFFFF;
  if (ok) {
    text->assign(size_t(size), '\0');
    s32 got = size > 0 ? file->Read(text->data(), u32(size)) : 0;
    ok = got == s32(size);
  }
  delete file;
  return ok;
}

}  // namespace

// Builds the chain by recursion. For "a/b" with platform true it links a/b's platform file to
// a/b's generic file, then a's platform file, then a's generic file, where no slash is left and
// the chain ends.
const MungeParamsRecord* MungeParamsRegistry::Lookup(const char* folder, const RsTypeDescriptor* type,
                                                     bool platform) {
  if (folder == nullptr || type == nullptr) return nullptr;
  for (const MungeParamsRecord* r : MungeRecords())
    if (r->type == type && r->platform == platform && r->folder == folder) return r;
  // The next file up: a platform file's is the same folder's generic file,
  // a generic file's the parent folder's platform file.
  const MungeParamsRecord* next = nullptr;
  if (platform) {
    next = Lookup(folder, type, false);
  } else if (const char* slash = std::strrchr(folder, '/')) {
    next = Lookup(std::string(folder, size_t(slash - folder)).c_str(), type, true);
  }
  char path[kMaxPath];
  const int n = platform ? std::snprintf(path, sizeof path, "%s/%s.%s.Munge", folder, type->TypeName,
                                         kMungePlatformName)
                         : std::snprintf(path, sizeof path, "%s/%s.Munge", folder, type->TypeName);
  std::string text;
  // An absent or unreadable file gets no record, so the chain skips it and a later call that
  // reaches it tries the disk again.
  if (n <= 0 || u32(n) >= sizeof path || !ReadMungeFile(path, &text)) return next;
  u64 time = 0;
  FileStat(kFileRoot_Read, path, &time);
  // With this file at time 7 and the next record's newest at 10, the record stores 10.
  if (next != nullptr && next->newest > time) time = next->newest;
  MungeParamsRecord* record = new MungeParamsRecord{folder, type, platform, std::move(text), next, time};
  MungeRecords().push_back(record);
  return record;
}

const char* MungeParamsRegistry::TextOf(const MungeParamsRecord* record) { return record->text.c_str(); }

const MungeParamsRecord* MungeParamsRegistry::NextOf(const MungeParamsRecord* record) { return record->next; }

u64 MungeParamsRegistry::NewestTimeOf(const MungeParamsRecord* record) { return record->newest; }

// The records go all at once because they point at each other; pointers from earlier Lookup calls
// dangle afterwards.
void MungeParamsRegistry::Clear() {
  for (MungeParamsRecord* r : MungeRecords()) delete r;
  MungeRecords().clear();
}

bool ReadMungeParamsText(const char* text, u32 size, RsMungeParams** params) {
  if (text == nullptr || params == nullptr) return false;
  // Only parameter classes may be made from these texts: any other class
  // would be created and filled from a file on disk, and then used as
  // RsMungeParams.
  RTTIType* named = nullptr;
  {
    TextInputDataStream peek(text, size);
    InlineString<64> className;
    peek.ReadWord(className);
    const Name name = Name::Intern(className.CStr(), kNAME_Find);
    if (!name.IsEmpty()) named = RTTIType::FindByName(name);
  }
  if (named == nullptr || !IsA(named, RsMungeParams::GetStaticType())) return false;
  RTTIObject* object = *params;
  const bool created = object == nullptr;
  // A second stream starts at the beginning again, because the peek used up the class name.
  TextInputDataStream stream(text, size);
  if (!ReadObjectText(stream, object)) return false;
  if (created) *params = static_cast<RsMungeParams*>(object);
  return true;
}

void TypeShortExtension(const RsTypeDescriptor* type, char* out, u32 size) {
  out[0] = '\0';
  if (type == nullptr || type->Extensions == nullptr || size == 0) return;
  const char* start = type->Extensions[0] == '.' ? type->Extensions + 1 : type->Extensions;
  u32 n = 0;
  // ".mesh,.msh" gives "mesh"; stopping at n + 1 < size keeps room for the terminator.
  while (start[n] != '\0' && start[n] != ',' && n + 1 < size) {
    out[n] = start[n];
    ++n;
  }
  out[n] = '\0';
}

void ComputeMungeParams(const char* source, const RsTypeDescriptor* type, RsMungeParams** params, u64* time) {
  if (source == nullptr || type == nullptr) return;
  std::string folder = StripRootPrefix(source);
  for (char& c : folder) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.resize(slash);

  std::vector<const MungeParamsRecord*> chain;
  for (const MungeParamsRecord* r = MungeParamsRegistry::Lookup(folder.c_str(), type, true); r != nullptr;
       r = r->next)
    chain.push_back(r);
  // The chain lists the nearest file first, so it is applied backwards to let nearer files
  // override farther ones.
  for (size_t i = chain.size(); i-- > 0;) {
    if (ReadMungeParamsText(chain[i]->text.data(), u32(chain[i]->text.size()), params) && chain[i]->newest > *time)
      *time = chain[i]->newest;
  }

  char extension[32];
  TypeShortExtension(type, extension, sizeof extension);
  // For type extension "mesh", the source "props/box.mb" has its own file at "props/box.mesh~m".
  std::string own = source;
  if (const char* dot = FindExtension(own.c_str())) own.resize(size_t(dot - own.c_str()));
  own += std::string(".") + extension + "~m";
  std::string text;
  if (ReadMungeFile(own.c_str(), &text) && ReadMungeParamsText(text.data(), u32(text.size()), params)) {
    u64 ownTime = 0;
    if (FileStat(kFileRoot_Read, own.c_str(), &ownTime) && ownTime > *time) *time = ownTime;
  }
}
