/* A file layer that lets loads finish late: preloaded into the program, it
 * holds every read made on the I/O threads ("IO (HD)", "IO (DVD)") and the
 * resource thread for a few milliseconds before doing it, so that each
 * asset arrives frames later than it would. The delay follows a fixed
 * cycle of 2 to 9 ms per call; KW_SLOW_IO_MS, when set, adds that many
 * milliseconds to each. Nothing else changes: the bytes read are the
 * file's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_uint g_calls;

static int OnLoadingThread(void) {
  char name[16] = {0};
  if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return 0;
  return strncmp(name, "IO (", 4) == 0 || strcmp(name, "Resource Thread") == 0;
}

static void Delay(void) {
  if (!OnLoadingThread()) return;
  const unsigned call = atomic_fetch_add(&g_calls, 1u);
  long ms = 2 + (long)(call * 7u % 8u);
  const char* extra = getenv("KW_SLOW_IO_MS");
  if (extra != NULL) ms += atol(extra);
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&wait, NULL);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*next)(int, void*, size_t);
  if (next == NULL) next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  Delay();
  return next(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*next)(int, void*, size_t, off_t);
  if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  Delay();
  return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*next)(int, void*, size_t, off_t);
  if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  Delay();
  return next(fd, buffer, count, offset);
}
