/* The binary contract between a game and the Quorvex client (qvcl.dll).
 *
 * The game owns one GameContext for the life of its process and passes it on every call of the
 * client's two exports:
 *
 *   intptr_t cb(GameContext* context, int32_t code, int32_t length, char* data, int32_t retries);
 *   intptr_t ca(GameContext* context, int32_t budget);
 *
 * Both are cdecl and exported undecorated. Their results are numbers or addresses of texts that
 * stay valid for the life of the process.
 *
 * On 32-bit x86 Windows the layout below is the contract: every documented byte offset is checked
 * at compile time. On 64-bit builds the same declaration is laid out with natural alignment; that
 * layout serves the project's own tests and simulator and is not a contract.
 */
#ifndef QUORVEX_GAME_CONTEXT_H
#define QUORVEX_GAME_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define QV_CDECL __cdecl
#define QV_STDCALL __stdcall
#else
#define QV_CDECL
#define QV_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Declared ahead so that the agent's entry type below names the same type in C and C++. */
typedef struct GameContext GameContext;

enum {
  QV_GAME_MAGIC = 0x264B8B9D,         /* GameContext.magic */
  QV_EXTENSION_SIGNATURE = 0x357AFE12 /* first word of GameContext.extension when provided */
};

/* Codes of cb that a game passes. Codes up to QV_CB_LAST_QUEUED (negative ones too) are queued
 * and handled by a later ca; the others are answered at once, and those not named here answer 0. */
enum {
  QV_CB_PACKET = 13,       /* a packet for the client: length bytes at data */
  QV_CB_CONSOLE_LINE = 14, /* a console line meant for the client; the next ca works at once */
  QV_CB_QUEUED_15 = 15,    /* queued and consumed without effect */
  QV_CB_QUEUED_16 = 16,    /* queued and consumed without effect */
  QV_CB_LAST_QUEUED = 16,  /* the highest code that is queued */
  QV_CB_VERSION = 17,      /* answers the client's version (1034 for 1.034) */
  QV_CB_AUTH_TOKEN = 18,   /* data "x x1 x2 x3 x4": answers the token's address */
  QV_CB_FIXED_19 = 19,     /* answers QV_CB_FIXED_ANSWER */
  QV_CB_FIXED_20 = 20,     /* answers QV_CB_FIXED_ANSWER */
  QV_CB_FIXED_21 = 21,     /* answers QV_CB_FIXED_ANSWER */
  QV_CB_COMPLETE = 51,     /* data a writable console text to complete */
  QV_CB_IS_ENABLED = 113,  /* 1 when cl_quorvex begins with '1' and the client is enabled */
  QV_CB_ENABLE = 117,      /* enables the client */
  QV_CB_DISABLE = 118,     /* keeps the client off from the game's next start */
  QV_CB_ENABLE_STATE = 119 /* QV_CB_NOT_ENABLED while not enabled, else 0 */
};

/* Fixed answers of cb. */
enum {
  QV_CB_FIXED_ANSWER = 90000, /* the answer to QV_CB_FIXED_19, QV_CB_FIXED_20 and QV_CB_FIXED_21 */
  QV_CB_NOT_ENABLED = -2      /* the answer to QV_CB_ENABLE_STATE before the client is enabled */
};

/* Codes of GameContext.QueryValue. Codes 112, 113 and 115 are kept for the integrity scans. */
enum {
  QV_QUERY_CVAR = 103,             /* buffer in: a cvar name; out: its value; non-zero: no such cvar */
  QV_QUERY_SERVER_INFO = 104,      /* buffer in: "sv_hostname", "mapname" or "gamename" */
  QV_QUERY_SERVER_ADDRESS = 105,   /* buffer out: the server's address, "none" off a server */
  QV_QUERY_FIND_BINDING = 106,     /* buffer in: "<start key> <text>"; answers the key number */
  QV_QUERY_BINDING = 107,          /* buffer in: a key number; out: its binding */
  QV_QUERY_KEY_NAME = 108,         /* buffer in: a key number; out: its name */
  QV_QUERY_NEXT_CVAR_LINE = 109,   /* enumeration: the next cvar containing a text */
  QV_QUERY_NEXT_CVAR_FLAGS = 110,  /* enumeration: answers a name, buffer out its flags */
  QV_QUERY_NEXT_CHANGED_CVAR = 111 /* enumeration: answers a name, buffer out what changed */
};

/* Codes of GameContext.HostQuery. */
enum {
  QV_HOST_READ_BACK = 101,     /* the address of the read-back function, or 0 */
  QV_HOST_SCREEN_WIDTH = 102,  /* in pixels */
  QV_HOST_SCREEN_HEIGHT = 103, /* in pixels */
  QV_HOST_PIXEL_FORMAT = 104,  /* QV_GL_RGB or QV_GL_BGR */
  QV_HOST_PIXEL_TYPE = 105     /* QV_GL_UNSIGNED_BYTE */
};

/* Flags of GameContext.ConsolePrint; what their bits mean is the game's. */
enum {
  QV_PRINT_ORDINARY = 5, /* an ordinary message */
  QV_PRINT_SET_APART = 7 /* a message set apart (level 1 or more) */
};

/* Codes the client passes to the agent module's entry. Every other code is a server's agent
 * command, passed on with the command's text. */
enum {
  QV_AGENT_START = 1,   /* starts the agent; answers its version */
  QV_AGENT_VERSION = 77 /* answers the agent's version */
};

/* The only read-back formats the client takes (OpenGL's values): three bytes a pixel, rows bottom
 * row first, tightly packed (a pack alignment of 1). Any other answer to QV_HOST_PIXEL_FORMAT or
 * QV_HOST_PIXEL_TYPE is a capture failure; the client's buffer allows for rows padded to 8 bytes but
 * reads them as packed. */
enum { QV_GL_RGB = 0x1907, QV_GL_BGR = 0x80E0, QV_GL_UNSIGNED_BYTE = 0x1401 };

/* (data, byte count, seed) -> 32 upper-case hex characters of the seeded MD5 digest, in a buffer
 * that the next call overwrites. Written by the client at start-up. */
typedef const char*(QV_CDECL* QvHexDigestFn)(const void* data, uint32_t length, uint32_t seed);

/* Runs the game's console command name with the argument text. */
typedef void(QV_CDECL* QvExecCommandFn)(const char* name, const char* arguments);

/* The QV_QUERY_* codes: cvar values, server info, server address, enumerations. buffer holds at
 * least 256 bytes; text answers are written there, NUL-terminated. QV_QUERY_NEXT_CVAR_FLAGS and
 * QV_QUERY_NEXT_CHANGED_CVAR answer the address of a name (or null), so the result is
 * pointer-sized. */
typedef intptr_t(QV_CDECL* QvQueryValueFn)(int32_t code, char* buffer);

/* Shows one console line; flags QV_PRINT_ORDINARY or QV_PRINT_SET_APART. */
typedef void(QV_CDECL* QvConsolePrintFn)(const char* text, int32_t flags);

/* Sends one packet to the anti-cheat server over the game's connection. */
typedef void(QV_CDECL* QvSendPacketFn)(int32_t length, const void* bytes);

/* Sends one datagram to a dotted IPv4 address; the low 16 bits of port count. */
typedef void(QV_CDECL* QvSendToFn)(const char* address, int32_t port, int32_t length, const void* bytes);

/* The QV_HOST_* codes of screen capture: QV_HOST_READ_BACK answers the address of the read-back
 * function. */
typedef intptr_t(QV_CDECL* QvHostQueryFn)(int32_t code, intptr_t argument);

/* The screen read-back function, with the parameters and calling convention of glReadPixels. */
typedef void(QV_STDCALL* QvReadPixelsFn)(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                                         uint32_t type, void* pixels);

/* Extension command: (a text the client builds, argument text). */
typedef void(QV_CDECL* QvExtCommandFn)(const char* text, const char* arguments);

/* The agent module's one export, called with a QV_AGENT_* code or a server's agent command. */
typedef intptr_t(QV_CDECL* QvAgentEntryFn)(GameContext* context, int32_t code, int32_t zero, void* pointer);

/* The optional extension block at offset 0x1A0. */
typedef struct GameExtension {
  uint32_t signature; /* QV_EXTENSION_SIGNATURE when the game provides the block */
  uint8_t reservedGame[0x148];
  QvExtCommandFn ExtCommand; /* extension + 0x14C (0x2EC) */
} GameExtension;

struct GameContext {
  uint32_t magic;                /* 0x000 game: QV_GAME_MAGIC */
  QvHexDigestFn HexDigest;       /* 0x004 client, at start-up */
  uint32_t unused008;            /* 0x008 */
  void* agentModule;             /* 0x00C client: handle of the loaded agent module, 0 when none */
  uint32_t newClientPending;     /* 0x010 client: 1 once a new client module is installed */
  char playerIdentity[33];       /* 0x014 game: up to 32 characters */
  char messagePrefix[32];        /* 0x035 client: qv_MsgPrefix, at most 31 characters */
  char clientDirectory[275];     /* 0x055 client: the client's directory, ending in a backslash */
  int32_t authNumbers[4];        /* 0x168 client: authorization numbers of the last hello */
  QvExecCommandFn ExecCommand;   /* 0x178 game */
  QvQueryValueFn QueryValue;     /* 0x17C game */
  QvConsolePrintFn ConsolePrint; /* 0x180 game */
  QvSendPacketFn SendPacket;     /* 0x184 game */
  uint32_t unused188;            /* 0x188 */
  uint32_t unused18C;            /* 0x18C */
  QvSendToFn SendTo;             /* 0x190 game */
  QvHostQueryFn HostQuery;       /* 0x194 game, may be null: no screen capture then */
  uint32_t unused198;            /* 0x198 */
  uint32_t unused19C;            /* 0x19C */
  GameExtension extension;       /* 0x1A0 game, optional */
};

typedef intptr_t(QV_CDECL* QvEventEntryFn)(GameContext* context, int32_t code, int32_t length, char* data,
                                           int32_t retries);
typedef intptr_t(QV_CDECL* QvFrameEntryFn)(GameContext* context, int32_t budget);

#ifdef __cplusplus
}
#endif

/* The layout checks need a static assertion: C11's _Static_assert or C++11's static_assert. Older
 * language versions get the same checks as typedefs of arrays whose size turns negative when a
 * check fails. */
#if defined(_WIN32) && !defined(_WIN64)
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define QV_LAYOUT_ASSERT(condition, name) static_assert(condition, name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QV_LAYOUT_ASSERT(condition, name) _Static_assert(condition, name)
#else
#define QV_LAYOUT_CHECK_NAME2(line) qv_layout_check_##line
#define QV_LAYOUT_CHECK_NAME(line) QV_LAYOUT_CHECK_NAME2(line)
#define QV_LAYOUT_ASSERT(condition, name) typedef char QV_LAYOUT_CHECK_NAME(__LINE__)[(condition) ? 1 : -1]
#endif
QV_LAYOUT_ASSERT(offsetof(GameContext, magic) == 0x000, "magic");
QV_LAYOUT_ASSERT(offsetof(GameContext, HexDigest) == 0x004, "HexDigest");
QV_LAYOUT_ASSERT(offsetof(GameContext, agentModule) == 0x00C, "agentModule");
QV_LAYOUT_ASSERT(offsetof(GameContext, newClientPending) == 0x010, "newClientPending");
QV_LAYOUT_ASSERT(offsetof(GameContext, playerIdentity) == 0x014, "playerIdentity");
QV_LAYOUT_ASSERT(offsetof(GameContext, messagePrefix) == 0x035, "messagePrefix");
QV_LAYOUT_ASSERT(offsetof(GameContext, clientDirectory) == 0x055, "clientDirectory");
QV_LAYOUT_ASSERT(offsetof(GameContext, authNumbers) == 0x168, "authNumbers");
QV_LAYOUT_ASSERT(offsetof(GameContext, ExecCommand) == 0x178, "ExecCommand");
QV_LAYOUT_ASSERT(offsetof(GameContext, QueryValue) == 0x17C, "QueryValue");
QV_LAYOUT_ASSERT(offsetof(GameContext, ConsolePrint) == 0x180, "ConsolePrint");
QV_LAYOUT_ASSERT(offsetof(GameContext, SendPacket) == 0x184, "SendPacket");
QV_LAYOUT_ASSERT(offsetof(GameContext, SendTo) == 0x190, "SendTo");
QV_LAYOUT_ASSERT(offsetof(GameContext, HostQuery) == 0x194, "HostQuery");
QV_LAYOUT_ASSERT(offsetof(GameContext, extension) == 0x1A0, "extension");
QV_LAYOUT_ASSERT(offsetof(GameContext, extension.ExtCommand) == 0x2EC, "ExtCommand");
QV_LAYOUT_ASSERT(sizeof(void*) == 4, "32-bit pointers");
#undef QV_LAYOUT_ASSERT
#undef QV_LAYOUT_CHECK_NAME
#undef QV_LAYOUT_CHECK_NAME2
#endif

#endif /* QUORVEX_GAME_CONTEXT_H */
