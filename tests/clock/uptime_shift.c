/* A preloaded library (LD_PRELOAD) that moves the machine's monotonic clocks by a fixed offset,
 * so that every process of a test run reads the uptime the run chose: one minute after boot, or
 * a few seconds before a tick counter wraps. The wall clock is left alone.
 *
 * The offset comes from QV_UPTIME_OFFSET_NS (nanoseconds, signed), which at_uptime sets once for
 * the whole run: every process (the game, wine's server and its programs, the X server, the
 * reference servers) then reads one and the same shifted clock, so that times handed between
 * processes (wine's server keeps the tick count its programs read) stay consistent.
 *
 * Moved: CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE and CLOCK_BOOTTIME (and
 * its alarm form) as read by clock_gettime; the absolute deadlines given on those clocks to
 * clock_nanosleep, pthread_cond_clockwait, pthread_cond_timedwait (a condition variable set to
 * the monotonic clock) and timerfd_settime are moved back, so that a wait until "now + 1 s"
 * still lasts one second. Built 64-bit and 32-bit (wine's processes are i386); the 32-bit build
 * also covers the 64-bit time entry points of glibc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/timerfd.h>
#include <time.h>

static int64_t offset_ns;
static int active;

__attribute__((constructor)) static void read_offset(void) {
  const char* text = getenv("QV_UPTIME_OFFSET_NS");
  if (text == NULL || *text == '\0') return;
  char* end = NULL;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return; /* a malformed offset moves nothing */
  offset_ns = value;
  active = offset_ns != 0;
}

static int shifted(clockid_t clock) {
  switch (clock) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
      return active;
    default:
      return 0;
  }
}

/* Adds delta nanoseconds to a time given as seconds and nanoseconds (0 <= nsec < 1e9 after). */
static void add_ns(int64_t* sec, int64_t* nsec, int64_t delta) {
  int64_t total_nsec = *nsec + delta % 1000000000LL;
  int64_t total_sec = *sec + delta / 1000000000LL;
  if (total_nsec < 0) {
    total_nsec += 1000000000LL;
    total_sec -= 1;
  } else if (total_nsec >= 1000000000LL) {
    total_nsec -= 1000000000LL;
    total_sec += 1;
  }
  *sec = total_sec;
  *nsec = total_nsec;
}

static void move_timespec(struct timespec* t, int64_t delta) {
  int64_t sec = t->tv_sec, nsec = t->tv_nsec;
  add_ns(&sec, &nsec, delta);
  t->tv_sec = (time_t)sec;
  t->tv_nsec = (long)nsec;
}

/* The real function of the next object in the search order, looked up once. */
#define REAL(name)                      \
  static __typeof__(&name) real_##name; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int clock_gettime(clockid_t clock, struct timespec* now) {
  REAL(clock_gettime);
  if (real_clock_gettime == NULL) {
    errno = ENOSYS;
    return -1;
  }
  int result = real_clock_gettime(clock, now);
  if (result == 0 && shifted(clock)) move_timespec(now, offset_ns);
  return result;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
  REAL(clock_nanosleep);
  if (real_clock_nanosleep == NULL) return ENOSYS;
  if ((flags & TIMER_ABSTIME) && request != NULL && shifted(clock)) {
    struct timespec real = *request;
    move_timespec(&real, -offset_ns);
    return real_clock_nanosleep(clock, flags, &real, remain);
  }
  return real_clock_nanosleep(clock, flags, request, remain);
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
  REAL(pthread_cond_clockwait);
  if (real_pthread_cond_clockwait == NULL) return ENOSYS;
  if (shifted(clock)) {
    struct timespec real = *deadline;
    move_timespec(&real, -offset_ns);
    return real_pthread_cond_clockwait(cond, mutex, clock, &real);
  }
  return real_pthread_cond_clockwait(cond, mutex, clock, deadline);
}

/* glibc keeps a condition variable's clock in bit 1 of its waiter reference word (set by
 * pthread_condattr_setclock with CLOCK_MONOTONIC); such a variable's deadline is monotonic. */
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
  REAL(pthread_cond_timedwait);
  if (real_pthread_cond_timedwait == NULL) return ENOSYS;
  if (active && (cond->__data.__wrefs & 2u) != 0) {
    struct timespec real = *deadline;
    move_timespec(&real, -offset_ns);
    return real_pthread_cond_timedwait(cond, mutex, &real);
  }
  return real_pthread_cond_timedwait(cond, mutex, deadline);
}

/* timerfd: the clock of each descriptor made on a moved clock, for absolute settings. */
#define TRACKED_FDS 4096
static unsigned char moved_fd[TRACKED_FDS];

int timerfd_create(clockid_t clock, int flags) {
  REAL(timerfd_create);
  if (real_timerfd_create == NULL) {
    errno = ENOSYS;
    return -1;
  }
  int fd = real_timerfd_create(clock, flags);
  if (fd >= 0 && fd < TRACKED_FDS) moved_fd[fd] = (unsigned char)shifted(clock);
  return fd;
}

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
  REAL(timerfd_settime);
  if (real_timerfd_settime == NULL) {
    errno = ENOSYS;
    return -1;
  }
  if ((flags & TFD_TIMER_ABSTIME) && value != NULL && fd >= 0 && fd < TRACKED_FDS && moved_fd[fd] &&
      (value->it_value.tv_sec != 0 || value->it_value.tv_nsec != 0)) {
    struct itimerspec real = *value;
    move_timespec(&real.it_value, -offset_ns);
    return real_timerfd_settime(fd, flags, &real, old);
  }
  return real_timerfd_settime(fd, flags, value, old);
}

#if defined(__i386__)
/* glibc's entry points for programs built with a 64-bit time_t on i386. */
struct timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t padding;
};

static void move_timespec64(struct timespec64* t, int64_t delta) {
  int64_t sec = t->tv_sec, nsec = t->tv_nsec;
  add_ns(&sec, &nsec, delta);
  t->tv_sec = sec;
  t->tv_nsec = (int32_t)nsec;
}

int __clock_gettime64(clockid_t clock, struct timespec64* now) {
  REAL(__clock_gettime64);
  if (real___clock_gettime64 == NULL) {
    errno = ENOSYS;
    return -1;
  }
  int result = real___clock_gettime64(clock, now);
  if (result == 0 && now != NULL && shifted(clock)) move_timespec64(now, offset_ns);
  return result;
}

int __clock_nanosleep_time64(clockid_t clock, int flags, const struct timespec64* request, struct timespec64* remain) {
  REAL(__clock_nanosleep_time64);
  if (real___clock_nanosleep_time64 == NULL) return ENOSYS;
  if ((flags & TIMER_ABSTIME) && request != NULL && shifted(clock)) {
    struct timespec64 real = *request;
    move_timespec64(&real, -offset_ns);
    return real___clock_nanosleep_time64(clock, flags, &real, remain);
  }
  return real___clock_nanosleep_time64(clock, flags, request, remain);
}
#endif
