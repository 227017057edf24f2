// The coroutine library: script access to the core's threads. A coroutine is a thread value
// whose stack holds its body function until the first resume; resume and the functions made
// by wrap share one resuming routine, and status reads the thread's state from the outside.
#include "kez.h"

namespace {

int coroutine_create(kez_State *L);
int coroutine_resume(kez_State *L);
int coroutine_running(kez_State *L);
int coroutine_status(kez_State *L);
int coroutine_wrap(kez_State *L);
int coroutine_yield(kez_State *L);
int coroutine_isyieldable(kez_State *L);

const kezL_Reg coroutine_functions[] = {
    {"create", coroutine_create},
    {"resume", coroutine_resume},
    {"running", coroutine_running},
    {"status", coroutine_status},
    {"wrap", coroutine_wrap},
    {"yield", coroutine_yield},
    {"isyieldable", coroutine_isyieldable},
    {nullptr, nullptr},
};

namespace message {
constexpr char THREAD_EXPECTED[] = "thread expected";
constexpr char TOO_MANY_ARGUMENTS[] = "too many arguments to resume";
constexpr char DEAD_COROUTINE[] = "cannot resume dead coroutine";
constexpr char TOO_MANY_RESULTS[] = "too many results to resume";
}  // namespace message

// Marks a failed resume; the error object is then on the caller's top.
constexpr int RESUME_FAILED = -1;

kez_State *check_coroutine(kez_State *L, int arg) {
  kez_State *co = kez_tothread(L, arg);
  kezL_argcheck(L, co != nullptr, arg, message::THREAD_EXPECTED);
  return co;
}

// How resume_coroutine reports: resume puts a status boolean in front of the values (pushed
// before them, so that nothing has to be moved under them afterwards); wrap does not.
enum class StatusValue { pushed, omitted };

// Pushes the failure status when asked, then the message; returns RESUME_FAILED.
int resume_refused(kez_State *L, StatusValue status, const char *message) {
  if (status == StatusValue::pushed) kez_pushboolean(L, 0);
  kez_pushstring(L, message);
  return RESUME_FAILED;
}

// Resumes co with the count values on L's top. Returns how many values co yielded or
// returned (now on L's top in place of the arguments, after the status when it is pushed),
// or RESUME_FAILED with the error object on L's top (after the status false).
int resume_coroutine(kez_State *L, kez_State *co, int count, StatusValue status_value) {
  if (!kez_checkstack(co, count)) return resume_refused(L, status_value, message::TOO_MANY_ARGUMENTS);
  // A thread with nothing on its stack has finished (or never had a body).
  if (kez_status(co) == KEZ_STATUS_OK && kez_gettop(co) == 0)
    return resume_refused(L, status_value, message::DEAD_COROUTINE);
  kez_xmove(L, co, count);
  int status = kez_resume(co, L, count);
  bool pushed = status_value == StatusValue::pushed;
  if (status != KEZ_STATUS_OK && status != KEZ_STATUS_YIELD) {
    kez_xmove(co, L, 1);  // when co is L itself, the message is on the top already
    if (pushed) {
      kez_pushboolean(L, 0);
      kez_insert(L, -2);
    }
    return RESUME_FAILED;
  }
  int results = kez_gettop(co);
  if (!kez_checkstack(L, results + 1)) {
    kez_pop(co, results);
    return resume_refused(L, status_value, message::TOO_MANY_RESULTS);
  }
  if (pushed) kez_pushboolean(L, 1);
  kez_xmove(co, L, results);
  return results;
}

int coroutine_create(kez_State *L) {
  kezL_checktype(L, 1, KEZ_TYPE_FUNCTION);
  kez_State *co = kez_newthread(L);
  kez_pushvalue(L, 1);
  kez_xmove(L, co, 1);  // the body waits on the new thread's stack for the first resume
  return 1;
}

int coroutine_resume(kez_State *L) {
  kez_State *co = check_coroutine(L, 1);
  int results = resume_coroutine(L, co, kez_gettop(L) - 1, StatusValue::pushed);
  return results == RESUME_FAILED ? 2 : results + 1;
}

int coroutine_running(kez_State *L) {
  int is_main = kez_pushthread(L);
  kez_pushboolean(L, is_main);
  return 2;
}

// The status of co as seen from the running thread L.
const char *coroutine_status_name(kez_State *L, kez_State *co) {
  if (co == L) return "running";
  switch (kez_status(co)) {
    case KEZ_STATUS_YIELD: return "suspended";
    case KEZ_STATUS_OK: {
      kez_Debug ar;
      if (kez_getstack(co, 0, &ar)) return "normal";  // it resumed another and waits
      return kez_gettop(co) == 0 ? "dead" : "suspended";  // finished, or not started
    }
    default: return "dead";  // it raised an error
  }
}

int coroutine_status(kez_State *L) {
  kez_State *co = check_coroutine(L, 1);
  kez_pushstring(L, coroutine_status_name(L, co));
  return 1;
}

// The function made by wrap: resumes its thread and returns the results, or raises the
// error in the caller, with the caller's position in front of a message.
int resume_wrapped(kez_State *L) {
  kez_State *co = kez_tothread(L, kez_upvalueindex(1));
  int results = resume_coroutine(L, co, kez_gettop(L), StatusValue::omitted);
  if (results != RESUME_FAILED) return results;
  if (kez_isstring(L, -1)) {
    kezL_where(L, 1);
    kez_insert(L, -2);
    kez_concat(L, 2);
  }
  return kez_error(L);
}

int coroutine_wrap(kez_State *L) {
  coroutine_create(L);
  kez_pushcclosure(L, resume_wrapped, 1);
  return 1;
}

int coroutine_yield(kez_State *L) { return kez_yield(L, kez_gettop(L)); }

int coroutine_isyieldable(kez_State *L) {
  kez_pushboolean(L, kez_isyieldable(L));
  return 1;
}

}  // namespace

extern "C" KEZ_API int kezopen_coroutine(kez_State *L) {
  kezL_newlib(L, coroutine_functions);
  return 1;
}
