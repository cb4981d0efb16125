/* Runs a command with the machine's monotonic clocks reading a chosen uptime:
 *
 *   at_uptime MILLISECONDS COMMAND [ARGUMENT...]
 *
 * It reads the real CLOCK_MONOTONIC once (by the system call itself, so that a run inside another
 * one still starts from the real clock), sets QV_UPTIME_OFFSET_NS to the offset that makes it read
 * MILLISECONDS now, puts the shifting library (libuptimeshift.so, beside this program under
 * $LIB: lib/x86_64-linux-gnu and lib/i386-linux-gnu, so that the dynamic loader of each process
 * picks the build of its own kind) in front of LD_PRELOAD, and runs the command in its place.
 * Every process the command starts inherits both. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int usage(void) {
  fprintf(stderr, "usage: at_uptime MILLISECONDS COMMAND [ARGUMENT...]\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  char* end = NULL;
  errno = 0;
  unsigned long long target_ms = strtoull(argv[1], &end, 10);
  /* a week past the second wrap is as far as any case needs; beyond it the sums could overflow */
  if (errno != 0 || end == argv[1] || *end != '\0' || argv[1][0] == '-' || target_ms > 5000000000ULL) {
    fprintf(stderr, "at_uptime: not a number of milliseconds: %s\n", argv[1]);
    return usage();
  }

  struct timespec now;
  if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now) != 0) {
    perror("at_uptime: clock_gettime");
    return 1;
  }
  const int64_t real_ns = (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
  const int64_t offset_ns = (int64_t)target_ms * 1000000LL - real_ns;

  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    perror("at_uptime: /proc/self/exe");
    return 1;
  }
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (slash == NULL) return 1;
  *slash = '\0';

  char offset_text[32];
  snprintf(offset_text, sizeof offset_text, "%lld", (long long)offset_ns);
  /* $LIB is expanded by the dynamic loader, not by this program */
  char library[PATH_MAX + 32];
  snprintf(library, sizeof library, "%s/$LIB/libuptimeshift.so", self);
  const char* previous = getenv("LD_PRELOAD");
  size_t size = strlen(library) + 2 + (previous ? strlen(previous) : 0);
  char* preload = malloc(size);
  if (preload == NULL) return 1;
  /* the library first, then what was preloaded before without it (a run inside a run) */
  snprintf(preload, size, "%s", library);
  if (previous != NULL) {
    char* rest = strdup(previous);
    if (rest == NULL) return 1;
    for (char* item = strtok(rest, " :"); item != NULL; item = strtok(NULL, " :")) {
      if (strcmp(item, library) == 0) continue;
      strcat(preload, " ");
      strcat(preload, item);
    }
    free(rest);
  }
  if (setenv("QV_UPTIME_OFFSET_NS", offset_text, 1) != 0 || setenv("LD_PRELOAD", preload, 1) != 0) {
    perror("at_uptime: setenv");
    return 1;
  }
  execvp(argv[2], argv + 2);
  fprintf(stderr, "at_uptime: cannot run %s: %s\n", argv[2], strerror(errno));
  return 127;
}
