// Linked into the ThreadSanitizer build of the programs that run
// librdkafka. librdkafka makes its threads, mutexes and condition variables
// with the C11 calls (thrd_create, mtx_lock, ...), which glibc implements
// on its pthread code without passing through the pthread functions that
// ThreadSanitizer intercepts: its threads start with no sanitizer state
// (and crash on their first allocation) and its locking is invisible.
// These definitions take the place of glibc's for the whole process and
// go through the intercepted pthread functions instead. glibc's C11 types
// are its pthread types under other names, so the casts are exact.
#include <pthread.h>
#include <threads.h>

#include <cerrno>
#include <cstdint>
#include <new>

static_assert(sizeof(mtx_t) == sizeof(pthread_mutex_t) && sizeof(cnd_t) == sizeof(pthread_cond_t));

namespace {

int result(int pthreadError) {
  if (pthreadError == 0) return thrd_success;
  if (pthreadError == ETIMEDOUT) return thrd_timedout;
  if (pthreadError == EBUSY) return thrd_busy;
  if (pthreadError == ENOMEM) return thrd_nomem;
  return thrd_error;
}

struct Start {
  thrd_start_t function;
  void* argument;
};

void* run(void* start) {
  Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  return reinterpret_cast<void*>(static_cast<intptr_t>(s.function(s.argument)));
}

pthread_mutex_t* asPthread(mtx_t* m) { return reinterpret_cast<pthread_mutex_t*>(m); }
pthread_cond_t* asPthread(cnd_t* c) { return reinterpret_cast<pthread_cond_t*>(c); }

}  // namespace

extern "C" {

int thrd_create(thrd_t* thread, thrd_start_t function, void* argument) {
  Start* start = new (std::nothrow) Start{function, argument};
  if (!start) return thrd_nomem;
  int err = pthread_create(thread, nullptr, run, start);
  if (err != 0) delete start;
  return result(err);
}

int thrd_join(thrd_t thread, int* returned) {
  void* value = nullptr;
  int err = pthread_join(thread, &value);
  if (err == 0 && returned) *returned = static_cast<int>(reinterpret_cast<intptr_t>(value));
  return result(err);
}

int thrd_detach(thrd_t thread) { return result(pthread_detach(thread)); }

int mtx_init(mtx_t* mutex, int type) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  if (type & mtx_recursive) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int err = pthread_mutex_init(asPthread(mutex), &attributes);
  pthread_mutexattr_destroy(&attributes);
  return result(err);
}
int mtx_lock(mtx_t* mutex) { return result(pthread_mutex_lock(asPthread(mutex))); }
int mtx_trylock(mtx_t* mutex) { return result(pthread_mutex_trylock(asPthread(mutex))); }
int mtx_timedlock(mtx_t* __restrict mutex, const struct timespec* __restrict until) {
  return result(pthread_mutex_timedlock(asPthread(mutex), until));
}
int mtx_unlock(mtx_t* mutex) { return result(pthread_mutex_unlock(asPthread(mutex))); }
void mtx_destroy(mtx_t* mutex) { pthread_mutex_destroy(asPthread(mutex)); }

int cnd_init(cnd_t* condition) { return result(pthread_cond_init(asPthread(condition), nullptr)); }
int cnd_signal(cnd_t* condition) { return result(pthread_cond_signal(asPthread(condition))); }
int cnd_broadcast(cnd_t* condition) { return result(pthread_cond_broadcast(asPthread(condition))); }
int cnd_wait(cnd_t* condition, mtx_t* mutex) {
  return result(pthread_cond_wait(asPthread(condition), asPthread(mutex)));
}
int cnd_timedwait(cnd_t* __restrict condition, mtx_t* __restrict mutex, const struct timespec* __restrict until) {
  return result(pthread_cond_timedwait(asPthread(condition), asPthread(mutex), until));
}
void cnd_destroy(cnd_t* condition) { pthread_cond_destroy(asPthread(condition)); }

// librdkafka's own threads race inside the library now and then (a
// broker's lock destroyed at shutdown while its thread still reads it).
// Those reports are the library's, not this program's: races whose stacks
// pass through librdkafka are not reported. Races between this program's
// own threads (workers, forwarders, the reading thread) stay checked.
const char* __tsan_default_suppressions() { return "race:librdkafka.so.1\n"; }

}  // extern "C"
