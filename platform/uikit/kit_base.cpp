// Memory hooks, the log sink, memory files, text conversion and the font
// map: the small pieces every other part of the kit stands on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/uikit/uikit.h"
#include "platform/uikit/kit_internal.h"

namespace uikit {
namespace {

// Provides the kit's basic services: allocation through replaceable hooks, a log that writes to
// stderr, files held in memory, conversion between UTF-8 and UTF-16, and a lookup from font alias
// to face. The allocation functions share one set of hooks and consult it on each call, so hooks
// must be in place before the first block is handed out and stay until the last is freed. The
// other parts keep no global state.
AllocatorHooks g_hooks;

void OutOfMemory(size_t size) {
  if (g_hooks.outOfMemory != nullptr) g_hooks.outOfMemory(size, g_hooks.user);
}

class StderrLog final : public Log {
 public:
  void Message(LogLevel level, std::string_view text) override {
    const char* tag = level == LogLevel::kInfo ? "INFO" : level == LogLevel::kWarn ? "WARN" : "ERROR";
    // The length is passed explicitly because a string_view need not end in a zero byte.
    std::fprintf(stderr, "%s uikit: %.*s\n", tag, static_cast<int>(text.size()), text.data());
  }
};

class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool IsValid() override { return open_; }
  int64_t Tell() override { return pos_; }
  int64_t Length() override { return static_cast<int64_t>(bytes_.size()); }
  int Read(void* buffer, int count) override {
    if (!open_ || count < 0) return -1;
    // The position may lie past the end, which counts as nothing left and reads 0 bytes; -1 is
    // kept for a closed file or a negative count. With 10 bytes and position 8, asking for 5
    // returns 2.
    int64_t left = Length() - pos_;
    if (left < 0) left = 0;
    const int n = static_cast<int>(count < left ? count : left);
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  // Returns the count skipped, not the new position that Seek gives. Skipping beyond the end
  // succeeds, and a negative count moves back.
  int SkipBytes(int count) override {
    return Seek(count, SeekOrigin::kCurrent) < 0 ? -1 : count;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    if (!open_) return -1;
    const int64_t base = origin == SeekOrigin::kSet ? 0 : origin == SeekOrigin::kCurrent ? pos_ : Length();
    const int64_t target = base + offset;
    // Only targets before the start are refused, and the position then stays where it was.
    if (target < 0) return -1;
    pos_ = target;
    return pos_;
  }
  bool Close() override {
    open_ = false;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
  bool open_ = true;
};

}  // namespace

// The struct is copied, and null brings back the C library functions. Each hook falls back on its
// own, so alloc, realloc and free should be supplied together; otherwise a block from one
// allocator ends up in another.
void SetAllocator(const AllocatorHooks* hooks) { g_hooks = hooks != nullptr ? *hooks : AllocatorHooks{}; }
const AllocatorHooks& Allocator() { return g_hooks; }

void* Alloc(size_t size) {
  void* block = g_hooks.alloc != nullptr ? g_hooks.alloc(size, g_hooks.user) : std::malloc(size);
  // A null result for size 0 is legitimate and is not reported as running out of memory.
  if (block == nullptr && size != 0) OutOfMemory(size);
  return block;
}

// Null blocks and zero sizes are settled here, so the realloc hook sees neither. Null is returned
// both after freeing for size 0 and on failure; only failure calls the out-of-memory hook.
void* Realloc(void* block, size_t size) {
  if (block == nullptr) return Alloc(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  void* moved = g_hooks.realloc != nullptr ? g_hooks.realloc(block, size, g_hooks.user)
                                           : std::realloc(block, size);
  if (moved == nullptr) OutOfMemory(size);
  return moved;
}

void Free(void* block) {
  if (block == nullptr) return;
  if (g_hooks.free != nullptr) {
    g_hooks.free(block, g_hooks.user);
  } else {
    std::free(block);
  }
}

std::shared_ptr<Log> MakeStderrLog() { return std::make_shared<StderrLog>(); }

std::unique_ptr<File> MakeMemoryFile(std::vector<uint8_t> bytes) {
  return std::make_unique<MemoryFile>(std::move(bytes));
}

// Files over 256 MiB are refused before any memory is taken. On a failed read the output keeps its
// full size with zeros after the bytes that arrived, so it is usable only when the result is true.
bool ReadWholeFile(File& file, std::vector<uint8_t>* out) {
  constexpr int64_t kMaxSize = int64_t{256} << 20;
  out->clear();
  const int64_t length = file.Length();
  if (length < 0 || length > kMaxSize) return false;
  if (file.Seek(0, SeekOrigin::kSet) < 0) return false;
  out->resize(static_cast<size_t>(length));
  int64_t done = 0;
  while (done < length) {
    // Asks for at most 1 MiB at a time, which fits Read's int count. Short reads just continue the
    // loop, while 0 before the stated length is a failure.
    const int64_t chunk = length - done < (1 << 20) ? length - done : (1 << 20);
    const int n = file.Read(out->data() + done, static_cast<int>(chunk));
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex. A high half at
    // the end of the text or without a low half after it falls to the next branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes one code point; malformed bytes give U+FFFD and advance by one.
uint32_t DecodeUtf8(std::string_view text, size_t* pos) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const size_t i = *pos;
  const uint8_t c = b(i);
  int extra = 0;
  uint32_t cp = 0;
  if (c < 0x80) {
    *pos = i + 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    *pos = i + 1;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text gives up only its lead byte: a final E2 82 yields
  // two U+FFFD, one for each byte.
  if (i + extra >= text.size()) {
    *pos = i + 1;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      *pos = i + 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  *pos = i + 1 + extra;
  // Rejects overlong forms, surrogates and values past the Unicode range. The whole sequence is
  // already consumed here, so C0 80, which decodes to 0, yields a single U+FFFD.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: one code unit never comes from less than one byte, and a pair
  // takes four.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const uint32_t cp = DecodeUtf8(text, &pos);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Mapping an alias again overwrites its entry in place, so each alias occurs once.
void FontMap::MapFont(const std::string& alias, const std::string& face, FontStyle style, float scale) {
  for (auto& [name, entry] : entries_) {
    if (name == alias) {
      entry = Entry{face, style, scale};
      return;
    }
  }
  entries_.emplace_back(alias, Entry{face, style, scale});
}

// Matches the alias exactly, including case. The result points into the map itself, so remapping
// that alias changes what the pointer shows.
const FontMap::Entry* FontMap::Find(const std::string& alias) const {
  for (const auto& [name, entry] : entries_) {
    if (name == alias) return &entry;
  }
  return nullptr;
}

}  // namespace uikit
