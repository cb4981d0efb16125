/* The smallest game that hosts the client (C99, POSIX): it loads libqvcl.so, answers the
 * client's questions from a few fixed values and a grey 320 x 240 screen, types qv_Ver and
 * qv_GetSs at the client's console and runs frames for three seconds. The banner, the version
 * and "Screenshot saved to ..." are printed; the PNG lands in HOME/qv/scrnshot/.
 *
 *   cc -std=c99 -I include docs/skeleton_host.c -ldl -o skeleton_host
 *   ./skeleton_host build/native/libqvcl.so /tmp/qvhome */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "quorvex/game_context.h"

static GameContext game; /* one record at one address for the life of the process */
static const char *home = ".";
static unsigned char screen[320 * 240 * 3];

static void Exec(const char *name, const char *arguments) { printf("[exec] %s %s\n", name, arguments); }
static void Print(const char *text, int32_t flags) {
  (void)flags;
  printf("%s %s\n", game.messagePrefix, text);
}
static void Send(int32_t length, const void *bytes) {
  (void)length;
  (void)bytes;
}
static void SendTo(const char *address, int32_t port, int32_t length, const void *bytes) {
  (void)address;
  (void)port;
  (void)length;
  (void)bytes;
}
static intptr_t Query(int32_t code, char *buffer) {
  const char *answer = "";
  if (code == QV_QUERY_CVAR) { /* a cvar this game lacks answers non-zero */
    if (strcmp(buffer, "fs_homepath") == 0)
      answer = home;
    else if (strcmp(buffer, "cl_quorvex") == 0)
      answer = "1";
    else if (strcmp(buffer, "version") == 0)
      answer = "skeleton 1.0";
    else if (strcmp(buffer, "name") == 0)
      answer = "Player";
    else
      return 1;
  } else if (code == QV_QUERY_SERVER_ADDRESS) {
    answer = "none";
  } else if (code >= QV_QUERY_FIND_BINDING) {
    buffer[0] = '\0';
    return code == QV_QUERY_NEXT_CVAR_FLAGS || code == QV_QUERY_NEXT_CHANGED_CVAR ? 0 : 1; /* lists: empty */
  }
  snprintf(buffer, 256, "%s", answer);
  return 0;
}
static void QV_STDCALL ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                                  void *pixels) {
  (void)x;
  (void)y;
  (void)format;
  (void)type; /* the format Host answers: packed rows of 3-byte pixels */
  memcpy(pixels, screen, (size_t)width * (size_t)height * 3);
}
static intptr_t Host(int32_t code, intptr_t argument) {
  (void)argument;
  switch (code) {
    case QV_HOST_READ_BACK:
      return (intptr_t)&ReadPixels;
    case QV_HOST_SCREEN_WIDTH:
      return 320;
    case QV_HOST_SCREEN_HEIGHT:
      return 240;
    case QV_HOST_PIXEL_FORMAT:
      return QV_GL_RGB;
    case QV_HOST_PIXEL_TYPE:
      return QV_GL_UNSIGNED_BYTE;
    default:
      return 0;
  }
}

int main(int argc, char **argv) {
  void *library = dlopen(argc > 1 ? argv[1] : "./libqvcl.so", RTLD_NOW);
  union {
    void *object;
    QvEventEntryFn cb;
    QvFrameEntryFn ca;
  } cb, ca; /* ISO C casts no further */
  char line[64];
  int frame;
  if (library == NULL) return fprintf(stderr, "%s\n", dlerror()), 1;
  cb.object = dlsym(library, "cb");
  ca.object = dlsym(library, "ca");
  if (cb.object == NULL || ca.object == NULL) return fprintf(stderr, "no cb or ca\n"), 1;
  if (argc > 2) home = argv[2];
  memset(screen, 0x80, sizeof screen);
  game.magic = QV_GAME_MAGIC;
  strcpy(game.playerIdentity, "0123456789ABCDEF0123456789ABCDEF");
  game.ExecCommand = Exec, game.QueryValue = Query, game.ConsolePrint = Print;
  game.SendPacket = Send, game.SendTo = SendTo, game.HostQuery = Host;
  for (frame = 0; frame < 300; ++frame) { /* 100 frames a second, 2 ms of queued events each */
    const struct timespec tick = {0, 10000000};
    if (frame == 10 || frame == 20) {
      strcpy(line, frame == 10 ? "qv_Ver" : "qv_GetSs"); /* the console line, as typed */
      cb.cb(&game, QV_CB_CONSOLE_LINE, (int32_t)strlen(line), line, 0);
    }
    ca.ca(&game, 2);
    nanosleep(&tick, NULL);
  }
  return 0;
}
