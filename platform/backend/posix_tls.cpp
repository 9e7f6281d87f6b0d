// Thread-local slots over pthread keys (no destructors: a slot's values are
// the owner's to clean up, as the engine expects).
#include "platform/tls.h"

#include <pthread.h>

namespace plat {

static_assert(sizeof(pthread_key_t) <= sizeof(TlsSlot), "key fits a slot");

TlsSlot TlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kInvalidTlsSlot;
  if (static_cast<TlsSlot>(key) == kInvalidTlsSlot) {
    pthread_key_delete(key);
    return kInvalidTlsSlot;
  }
  return static_cast<TlsSlot>(key);
}

bool TlsFree(TlsSlot slot) {
  if (slot == kInvalidTlsSlot) return false;
  return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

void* TlsGetValue(TlsSlot slot) {
  if (slot == kInvalidTlsSlot) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool TlsSetValue(TlsSlot slot, void* value) {
  if (slot == kInvalidTlsSlot) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

}  // namespace plat
