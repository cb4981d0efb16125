/*
 * Quorvex client host for the ioquake3 engine.
 *
 * Copyright (C) the Quorvex client developers.
 *
 * This file is compiled into the engine and is therefore distributed under the engine's licence:
 * GNU General Public License, version 2 or (at your option) any later version. See COPYING.txt of
 * the engine and hosts/ioq3/README.md.
 *
 * What it owns: loading the client library (libqvcl.so, qvcl.dll) named by cl_quorvexLibrary,
 * the one GameContext record of the process, the callbacks that answer the client from the
 * engine's own state (cvars, key bindings, server info, the screen), the hand-over of console
 * lines starting with qv_ and of Tab completion, one ca call per client frame with its timing,
 * swapping in qvclnew.dll at the next map change once the client asks for it, and the client's
 * traffic: its frames to the anti-cheat server as "qvf" client commands on the engine's connection
 * and that server's packets back from "qvs" server commands (qv_channel.h; the game server's
 * relay carries them on, qv_relay.c), its datagrams to masters through the engine's socket and
 * the masters' replies.
 *
 * Everything runs on the engine's main thread. The engine calls QV_HostInit at the end of
 * CL_Init, QV_HostFrame once per client frame after the screen update, QV_HostCommand for every
 * console line before its own commands, QV_HostOwnsLine for a line typed at the console (the
 * client's lines are commands, never chat), QV_HostComplete on Tab, QV_HostServerCommand for every
 * new server command, QV_HostIsChannelCommand when the game module asks for one,
 * QV_HostDatagram for every datagram the client receives, and QV_HostShutdown from CL_Shutdown.
 */

#include "client.h"
#include "game_context.h"
#include "../server/qv_channel.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>
#endif

/* The engine's cvar list and key table (cvar.c, cl_keys.c). */
extern cvar_t *cvar_vars;

/* From the SDL library the engine links: the address of an OpenGL function of the current
 * context, or null. */
extern void *SDL_GL_GetProcAddress(const char *proc);

enum {
	kQueryBufferSize = 256,		/* QueryValue's buffer, NUL included */
	kGlPackAlignment = 0x0D05,
	kWindow = 6,		/* unacknowledged client commands above which no piece is added */
	kWindowChars = 1200,	/* their text, above which no second piece is added (see QV_FlushPieces) */
	kQueuePieces = 64,	/* pieces waiting for the window (about 45 KB of frames) */
	kMasters = 8,		/* masters the client sent datagrams to, whose replies are taken */
	kMasterReplyMs = 300000	/* how long after the last datagram to a master its replies are */
};

typedef void (QV_STDCALL *PixelStoreFn)(uint32_t name, int32_t value);
typedef void (QV_STDCALL *GetIntegerFn)(uint32_t name, int32_t *value);

static struct {
	GameContext context;
	void *library;
	QvEventEntryFn cb;
	QvFrameEntryFn ca;
	char libraryPath[MAX_OSPATH];

	/* the screen read-back, looked up once a GL context exists */
	QvReadPixelsFn readPixels;
	PixelStoreFn pixelStore;
	GetIntegerFn getInteger;

	/* enumeration positions of QV_QUERY_NEXT_CVAR_LINE, QV_QUERY_NEXT_CVAR_FLAGS and
	 * QV_QUERY_NEXT_CHANGED_CVAR: the next cvar to look at once an enumeration has started;
	 * after its end the next call starts from the head of the list */
	cvar_t *searchNext;
	cvar_t *flagsNext;
	cvar_t *changedNext;
	qboolean searchStarted, flagsStarted, changedStarted;

	/* the map the client was last driven on, for the new-client swap */
	int serverId;

	/* the client's frames waiting for room in the engine's reliable window, as pieces */
	char queue[kQueuePieces][QV_PIECE_COMMAND];
	int queueHead, queueCount;
	/* the anti-cheat server's packet coming in */
	unsigned char packet[QV_SERVER_PACKET_MAX];
	qvAssembly_t assembly;
	/* where the client's datagrams went, and when last */
	netadr_t masters[kMasters];
	int masterTimes[kMasters];

	/* frame timing and the client's traffic */
	unsigned long long caCalls;
	unsigned long long caTotalMicros;
	unsigned long long caLongestMicros;
	unsigned long long caFirstMicros;		/* the first call, which starts the client */
	unsigned long long caLongestLaterMicros;	/* the longest of the calls after it */
	unsigned long long packets, packetBytes, piecesOut, packetsUnsent;
	unsigned long long packetsIn, piecesIn, packetsInBytes, packetsInOtherKind;
	unsigned long long datagrams, datagramBytes, datagramsUnsent, repliesIn, repliesRefused;
} qv;

static cvar_t *cl_quorvex;
static cvar_t *cl_quorvexLibrary;
static cvar_t *cl_quorvexBudget;

/* ---- small helpers ---- */

static unsigned long long QV_Micros(void) {
#ifdef _WIN32
	LARGE_INTEGER frequency, now;
	QueryPerformanceFrequency(&frequency);
	QueryPerformanceCounter(&now);
	return (unsigned long long)(now.QuadPart / (frequency.QuadPart / 1000000 ? frequency.QuadPart / 1000000 : 1));
#else
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (unsigned long long)now.tv_sec * 1000000ull + (unsigned long long)now.tv_nsec / 1000ull;
#endif
}

/* Copies text into a QueryValue buffer, cut to fit. */
static void QV_Answer(char *buffer, const char *text) {
	Q_strncpyz(buffer, text ? text : "", kQueryBufferSize);
}

/* The game's commands are single lines: the client's text may not start a second command by a
 * line break or a semicolon, whatever it carries from the server. */
static void QV_AppendCommandLine(const char *name, const char *arguments) {
	char line[MAX_STRING_CHARS];
	char *p;

	Com_sprintf(line, sizeof(line), "%s %s", name ? name : "", arguments ? arguments : "");
	for (p = line; *p; p++) {
		if (*p == '\n' || *p == '\r' || *p == ';') {
			*p = ' ';
		}
	}
	Cbuf_AddText(line);
	Cbuf_AddText("\n");
}

static qboolean QV_IsClientLine(const char *text) {
	while (*text == ' ' || *text == '\t') {
		text++;
	}
	return Q_stricmpn(text, "qv_", 3) == 0;
}

static int QV_KeyNumber(const char *text) {
	return atoi(text);
}

/* ---- the GameContext callbacks ---- */

static void QV_CDECL QV_ExecCommand(const char *name, const char *arguments) {
	QV_AppendCommandLine(name, arguments);
}

/* The address of the server the client is on, "none" when there is none. A game on this machine
 * (the loopback connection of a local map) is reported as 127.0.0.1 on the engine's own port. */
static void QV_ServerAddress(char *buffer) {
	if (clc.state < CA_CONNECTED) {
		QV_Answer(buffer, "none");
	} else if (clc.serverAddress.type == NA_LOOPBACK) {
		Com_sprintf(buffer, kQueryBufferSize, "127.0.0.1:%d", Cvar_VariableIntegerValue("net_port"));
	} else {
		QV_Answer(buffer, NET_AdrToStringwPort(clc.serverAddress));
	}
}

static void QV_ServerInfo(char *buffer) {
	char key[kQueryBufferSize];
	const char *info;

	Q_strncpyz(key, buffer, sizeof(key));
	if (clc.state < CA_PRIMED || cl.gameState.stringOffsets[CS_SERVERINFO] <= 0) {
		QV_Answer(buffer, "");
		return;
	}
	info = cl.gameState.stringData + cl.gameState.stringOffsets[CS_SERVERINFO];
	QV_Answer(buffer, Info_ValueForKey(info, key));
}

/* QV_QUERY_FIND_BINDING: "<start key> <text>" -> the first key from the start on whose binding
 * contains the text. */
static intptr_t QV_FindBinding(char *buffer) {
	const char *text = strchr(buffer, ' ');
	char search[kQueryBufferSize];
	int key = QV_KeyNumber(buffer);

	Q_strncpyz(search, text ? text + 1 : "", sizeof(search));
	if (key < 0) {
		key = 0;
	}
	for (; key < MAX_KEYS; key++) {
		const char *binding = keys[key].binding;
		if (binding && *binding && (!*search || Q_stristr(binding, search))) {
			Com_sprintf(buffer, kQueryBufferSize, "%d", key);
			return 0;
		}
	}
	return 1;
}

static cvar_t *QV_NextCvar(cvar_t **next, qboolean *started) {
	cvar_t *var = *started ? *next : cvar_vars;
	*started = qtrue;
	if (var) {
		*next = var->next;
	} else {
		*started = qfalse; /* the end: the next call starts again from the head */
	}
	return var;
}

static qboolean QV_CvarChanged(const cvar_t *var) {
	const char *value = var->latchedString ? var->latchedString : var->string;
	return var->name && var->modificationCount && value && var->resetString && strcmp(value, var->resetString);
}

static intptr_t QV_CDECL QV_QueryValue(int32_t code, char *buffer) {
	char name[kQueryBufferSize];
	cvar_t *var;

	if (!buffer) {
		return 1;
	}
	switch (code) {
	case QV_QUERY_CVAR:
		Q_strncpyz(name, buffer, sizeof(name));
		if (Cvar_Flags(name) == CVAR_NONEXISTENT) {
			return 1;
		}
		Cvar_VariableStringBuffer(name, buffer, kQueryBufferSize);
		return 0;
	case QV_QUERY_SERVER_INFO:
		QV_ServerInfo(buffer);
		return 0;
	case QV_QUERY_SERVER_ADDRESS:
		QV_ServerAddress(buffer);
		return 0;
	case QV_QUERY_FIND_BINDING:
		return QV_FindBinding(buffer);
	case QV_QUERY_BINDING:
	case QV_QUERY_KEY_NAME: {
		int key = QV_KeyNumber(buffer);
		if (key < 0 || key >= MAX_KEYS) {
			return 1;
		}
		QV_Answer(buffer, code == QV_QUERY_BINDING ? keys[key].binding : Key_KeynumToString(key));
		return 0;
	}
	case QV_QUERY_NEXT_CVAR_LINE:
		/* the next cvar whose name contains the text, in the wording of the engine's cvarlist */
		Q_strncpyz(name, buffer, sizeof(name));
		while ((var = QV_NextCvar(&qv.searchNext, &qv.searchStarted)) != NULL) {
			if (var->name && (!*name || Q_stristr(var->name, name))) {
				Com_sprintf(buffer, kQueryBufferSize, "%s \"%s\"", var->name, var->string ? var->string : "");
				return 0;
			}
		}
		buffer[0] = '\0';
		return 1;
	case QV_QUERY_NEXT_CVAR_FLAGS:
		var = QV_NextCvar(&qv.flagsNext, &qv.flagsStarted);
		if (!var) {
			return 0;
		}
		Com_sprintf(buffer, kQueryBufferSize, "%d", var->flags);
		return (intptr_t)(var->name ? var->name : "");
	case QV_QUERY_NEXT_CHANGED_CVAR:
		var = QV_NextCvar(&qv.changedNext, &qv.changedStarted);
		if (!var) {
			return 0;
		}
		if (QV_CvarChanged(var)) {
			Com_sprintf(buffer, kQueryBufferSize, "\"%s\" (default \"%s\")",
			            var->latchedString ? var->latchedString : var->string, var->resetString);
		} else {
			buffer[0] = '\0';
		}
		return (intptr_t)(var->name ? var->name : "");
	default:
		return 1;
	}
}

static void QV_CDECL QV_ConsolePrint(const char *text, int32_t flags) {
	char prefix[sizeof(qv.context.messagePrefix) + 1];

	/* the client keeps the prefix terminated; the host does not rely on it */
	Q_strncpyz(prefix, qv.context.messagePrefix, sizeof(prefix));
	Com_Printf("%s^7%s %s\n", prefix, flags == QV_PRINT_SET_APART ? ":" : "", text ? text : "");
}

/* The text of the client commands the game server has not acknowledged yet: every packet of the
 * player's game carries all of them again. */
static int QV_UnacknowledgedChars(void) {
	int i, chars = 0;

	for (i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++) {
		chars += (int)strlen(clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
	}
	return chars;
}

/* Hands queued pieces to the engine while its reliable window has room. The window also holds
 * the unacknowledged text to about one piece: a packet above the engine's fragment size goes out
 * as fragments that must all arrive, and in order, so that on a path that loses or reorders
 * datagrams such packets (every one of them while a screenshot's chunks are waiting) rarely
 * arrive at all; a packet below it is taken or lost whole, and the next one carries the same
 * commands again. Nothing waits for a connection that is gone: a new server is a new session
 * for the client. */
static void QV_FlushPieces(void) {
	if (clc.state < CA_CONNECTED || clc.demoplaying) {
		for (; qv.queueCount > 0; qv.queueCount--, qv.queueHead = (qv.queueHead + 1) % kQueuePieces) {
			const char *text;
			int kind = QV_PieceKind(qv.queue[qv.queueHead], QV_CLIENT_PIECE, &text);
			qv.packetsUnsent += kind == QV_PIECE_WHOLE || kind == QV_PIECE_FIRST;
		}
		qv.queueHead = 0;
		qv.assembly.open = 0;
		qv.assembly.length = 0;
		return;
	}
	while (qv.queueCount > 0 && clc.reliableSequence - clc.reliableAcknowledge < kWindow) {
		int outstanding = QV_UnacknowledgedChars();
		if (outstanding > 0 && outstanding + (int)strlen(qv.queue[qv.queueHead]) > kWindowChars) {
			break;
		}
		CL_AddReliableCommand(qv.queue[qv.queueHead], qfalse);
		qv.queueHead = (qv.queueHead + 1) % kQueuePieces;
		qv.queueCount--;
		qv.piecesOut++;
	}
}

/* One frame to the anti-cheat server: pieces on the engine's connection to the game server,
 * whose relay carries it on. Dropped (and counted) when there is no connection, the frame is
 * longer than the client ever sends, or the queue has no room for all its pieces. */
static void QV_CDECL QV_SendPacket(int32_t length, const void *bytes) {
	int pieces, i;

	if (!bytes || length <= 0 || length > QV_CLIENT_FRAME_MAX || clc.state < CA_CONNECTED || clc.demoplaying) {
		qv.packetsUnsent++;
		return;
	}
	pieces = QV_PieceCount(length);
	if (pieces > kQueuePieces - qv.queueCount) {
		qv.packetsUnsent++;
		return;
	}
	for (i = 0; i < pieces; i++) {
		QV_FormatPiece(qv.queue[(qv.queueHead + qv.queueCount) % kQueuePieces], QV_CLIENT_PIECE,
		               (const unsigned char *)bytes, length, i, pieces);
		qv.queueCount++;
	}
	qv.packets++;
	qv.packetBytes += (unsigned)length;
	QV_FlushPieces();
}

/* A dotted IPv4 address: the client has resolved names itself, and the host never looks one
 * up on the game's thread. */
static qboolean QV_DottedAddress(const char *text, int port, netadr_t *out) {
	const char *p;
	int dots = 0;

	if (!text || !*text || strlen(text) > 15) {
		return qfalse;
	}
	for (p = text; *p; p++) {
		if (*p == '.') {
			dots++;
		} else if (*p < '0' || *p > '9') {
			return qfalse;
		}
	}
	if (dots != 3 || !NET_StringToAdr(text, out, NA_IP) || out->type != NA_IP) {
		return qfalse;
	}
	out->port = BigShort((short)(port & 0xFFFF));
	return out->port != 0;
}

/* A master's address is remembered, so that its replies are taken (QV_HostDatagram). */
static void QV_RememberMaster(const netadr_t *to) {
	int i, oldest = 0;

	for (i = 0; i < kMasters; i++) {
		if (qv.masterTimes[i] && NET_CompareAdr(qv.masters[i], *to)) {
			qv.masterTimes[i] = Sys_Milliseconds() | 1;
			return;
		}
		if (qv.masterTimes[i] < qv.masterTimes[oldest]) {
			oldest = i;
		}
	}
	qv.masters[oldest] = *to;
	qv.masterTimes[oldest] = Sys_Milliseconds() | 1;
}

static void QV_CDECL QV_SendTo(const char *address, int32_t port, int32_t length, const void *bytes) {
	netadr_t to;

	if (!bytes || length <= 0 || length >= MAX_MSGLEN || !QV_DottedAddress(address, port, &to)) {
		qv.datagramsUnsent++;
		return;
	}
	QV_RememberMaster(&to);
	NET_SendPacket(NS_CLIENT, length, bytes, to);
	qv.datagrams++;
	qv.datagramBytes += (unsigned)length;
}

/* A server command of the channel: its piece is put to the packet, and a whole packet of the
 * anti-cheat server's kinds ('P' plain, 'E' authorized) goes to the client's packet event. Any
 * other kind is dropped and counted: a master's kinds come only as a master's own datagrams
 * (QV_HostDatagram), so that no game server can speak for a master. */
void QV_HostServerCommand(const char *command) {
	const char *text;
	int kind = QV_PieceKind(command, QV_SERVER_PIECE, &text);
	intptr_t result;

	if (kind == QV_NOT_A_PIECE) {
		return;
	}
	qv.assembly.data = qv.packet;
	qv.assembly.capacity = sizeof(qv.packet);
	qv.piecesIn++;
	if (!QV_AssemblePiece(&qv.assembly, kind, text)) {
		return;
	}
	if (qv.assembly.length < 4 || memcmp(qv.packet, "QV_", 3) != 0 || (qv.packet[3] != 'P' && qv.packet[3] != 'E')) {
		qv.packetsInOtherKind++;
		qv.assembly.length = 0;
		return;
	}
	qv.packetsIn++;
	qv.packetsInBytes += (unsigned)qv.assembly.length;
	if (qv.cb) {
		result = qv.cb(&qv.context, QV_CB_PACKET, qv.assembly.length, (char *)qv.packet, 0);
		if (result > 0xFFFF) {
			Com_DPrintf("quorvex: %s\n", (const char *)result);
		}
	}
	qv.assembly.length = 0;
}

qboolean QV_HostIsChannelCommand(const char *command) {
	const char *text;
	return QV_PieceKind(command, QV_SERVER_PIECE, &text) != QV_NOT_A_PIECE;
}

/* A master's reply ("QV_" and its kind '1', 'C' or 'M', outside the engine's connection) from a
 * master the client sent to in the last minutes goes to the client's packet event; the same
 * from anywhere else is dropped. Everything else is the engine's. */
qboolean QV_HostDatagram(netadr_t from, msg_t *msg) {
	const unsigned char *d = msg->data;
	int i;
	char kind;

	if (msg->cursize < 4 || memcmp(d, "QV_", 3) != 0) {
		return qfalse;
	}
	if (clc.state >= CA_CONNECTED && NET_CompareAdr(from, clc.netchan.remoteAddress)) {
		return qfalse; /* a packet of the game's connection that happens to start so */
	}
	kind = (char)d[3];
	if (qv.cb && (kind == '1' || kind == 'C' || kind == 'M')) {
		for (i = 0; i < kMasters; i++) {
			if (qv.masterTimes[i] && Sys_Milliseconds() - qv.masterTimes[i] < kMasterReplyMs &&
			    NET_CompareAdr(qv.masters[i], from)) {
				qv.repliesIn++;
				qv.cb(&qv.context, QV_CB_PACKET, msg->cursize, (char *)msg->data, 0);
				return qtrue;
			}
		}
	}
	qv.repliesRefused++;
	return qtrue;
}

/* The read-back the client calls, with glReadPixels' parameters and convention: rows tightly
 * packed, whatever pack alignment the renderer left set. */
static void QV_STDCALL QV_ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                                     uint32_t type, void *pixels) {
	int32_t alignment = 4;

	if (!qv.readPixels || !pixels || width <= 0 || height <= 0) {
		return;
	}
	if (qv.getInteger) {
		qv.getInteger(kGlPackAlignment, &alignment);
	}
	if (qv.pixelStore) {
		qv.pixelStore(kGlPackAlignment, 1);
	}
	qv.readPixels(x, y, width, height, format, type, pixels);
	if (qv.pixelStore) {
		qv.pixelStore(kGlPackAlignment, alignment);
	}
}

static void QV_LookUpReadBack(void) {
	if (qv.readPixels || !cls.rendererStarted) {
		return;
	}
	qv.readPixels = (QvReadPixelsFn)SDL_GL_GetProcAddress("glReadPixels");
	qv.pixelStore = (PixelStoreFn)SDL_GL_GetProcAddress("glPixelStorei");
	qv.getInteger = (GetIntegerFn)SDL_GL_GetProcAddress("glGetIntegerv");
}

static intptr_t QV_CDECL QV_HostQuery(int32_t code, intptr_t argument) {
	(void)argument;
	switch (code) {
	case QV_HOST_READ_BACK:
		QV_LookUpReadBack();
		return qv.readPixels ? (intptr_t)QV_ReadPixels : 0;
	case QV_HOST_SCREEN_WIDTH:
		return cls.glconfig.vidWidth;
	case QV_HOST_SCREEN_HEIGHT:
		return cls.glconfig.vidHeight;
	case QV_HOST_PIXEL_FORMAT:
		return QV_GL_RGB;
	case QV_HOST_PIXEL_TYPE:
		return QV_GL_UNSIGNED_BYTE;
	default:
		return 0;
	}
}

/* The extension's one command: "cmd" runs its argument as a console line of the game (the agent's
 * autoexec); any other text runs as a command of that name. */
static void QV_CDECL QV_ExtCommand(const char *text, const char *arguments) {
	if (text && !Q_stricmp(text, "cmd")) {
		QV_AppendCommandLine(arguments, "");
	} else {
		QV_AppendCommandLine(text, arguments);
	}
}

/* ---- loading the client ---- */

static void *QV_OpenLibrary(const char *path) {
#ifdef _WIN32
	return LoadLibraryA(path);
#else
	return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static void *QV_Symbol(void *library, const char *name) {
#ifdef _WIN32
	return (void *)GetProcAddress((HMODULE)library, name);
#else
	return dlsym(library, name);
#endif
}

static void QV_CloseLibrary(void *library) {
#ifdef _WIN32
	FreeLibrary((HMODULE)library);
#else
	dlclose(library);
#endif
}

static const char *QV_LoadError(void) {
#ifdef _WIN32
	static char text[64];
	Com_sprintf(text, sizeof(text), "error %lu", (unsigned long)GetLastError());
	return text;
#else
	const char *error = dlerror();
	return error ? error : "unknown error";
#endif
}

/* A fresh record: the game's fields filled from the engine, the client's fields zero. */
static void QV_FillContext(void) {
	GameContext *c = &qv.context;

	Com_Memset(c, 0, sizeof(*c));
	c->magic = QV_GAME_MAGIC;
	Cvar_VariableStringBuffer("cl_guid", c->playerIdentity, sizeof(c->playerIdentity));
	c->ExecCommand = QV_ExecCommand;
	c->QueryValue = QV_QueryValue;
	c->ConsolePrint = QV_ConsolePrint;
	c->SendPacket = QV_SendPacket;
	c->SendTo = QV_SendTo;
	c->HostQuery = QV_HostQuery;
	c->extension.signature = QV_EXTENSION_SIGNATURE;
	c->extension.ExtCommand = QV_ExtCommand;
}

static qboolean QV_Load(const char *path) {
	void *library = QV_OpenLibrary(path);

	if (!library) {
		Com_Printf(S_COLOR_YELLOW "quorvex: cannot load the client %s: %s\n", path, QV_LoadError());
		return qfalse;
	}
	qv.cb = (QvEventEntryFn)QV_Symbol(library, "cb");
	qv.ca = (QvFrameEntryFn)QV_Symbol(library, "ca");
	if (!qv.cb || !qv.ca) {
		Com_Printf(S_COLOR_YELLOW "quorvex: %s does not export cb and ca\n", path);
		QV_CloseLibrary(library);
		qv.cb = NULL;
		qv.ca = NULL;
		return qfalse;
	}
	qv.library = library;
	QV_FillContext();
	Com_Printf("quorvex: client %s loaded (version %d)\n", path,
	           (int)qv.cb(&qv.context, QV_CB_VERSION, 0, NULL, 0));
	return qtrue;
}

static void QV_Unload(void) {
	if (qv.library) {
		QV_CloseLibrary(qv.library);
	}
	qv.library = NULL;
	qv.cb = NULL;
	qv.ca = NULL;
}

/* The client's directory as a path of this system. */
static void QV_ClientFile(char *path, int size, const char *name) {
	char *p;
	Com_sprintf(path, size, "%s%s", qv.context.clientDirectory, name);
#ifndef _WIN32
	for (p = path; *p; p++) {
		if (*p == '\\') {
			*p = '/';
		}
	}
#else
	(void)p;
#endif
}

#ifndef _WIN32
static qboolean QV_CopyFile(const char *from, const char *to) {
	char block[65536];
	size_t n;
	qboolean ok = qtrue;
	FILE *in = fopen(from, "rb");
	FILE *out = in ? fopen(to, "wb") : NULL;

	if (!in || !out) {
		if (in) {
			fclose(in);
		}
		return qfalse;
	}
	while ((n = fread(block, 1, sizeof(block), in)) > 0) {
		if (fwrite(block, 1, n, out) != n) {
			ok = qfalse;
			break;
		}
	}
	fclose(in);
	if (fclose(out) != 0) {
		ok = qfalse;
	}
	if (!ok) {
		remove(to);
	}
	return ok;
}
#endif

/* The client has installed a new version of itself: at the map change, the new file replaces the
 * library at its path (so the next start uses it too) and is loaded with a fresh record. */
static void QV_SwapInNewClient(void) {
	char newPath[MAX_OSPATH];
	const char *loadPath = qv.libraryPath;

	QV_ClientFile(newPath, sizeof(newPath), "qvclnew.dll");
	Com_Printf("quorvex: the client installed a new version; loading %s\n", newPath);
	QV_Unload();
#ifdef _WIN32
	if (!MoveFileExA(newPath, qv.libraryPath, MOVEFILE_REPLACE_EXISTING)) {
		loadPath = newPath;
	}
#else
	if (rename(newPath, qv.libraryPath) != 0) {
		loadPath = newPath;
	}
#endif
#ifndef _WIN32
	{
		/* A library that the dynamic loader keeps resident after dlclose (its static TLS pins it)
		 * would come back as the old, started instance under the same path: the new one is then
		 * loaded from a copy of its own, which is removed at once (the mapping stays). */
		void *resident = dlopen(loadPath, RTLD_NOW | RTLD_NOLOAD);
		if (resident) {
			char copyPath[MAX_OSPATH + 16];
			dlclose(resident);
			Com_sprintf(copyPath, sizeof(copyPath), "%s.%d", loadPath, (int)getpid());
			if (QV_CopyFile(loadPath, copyPath)) {
				qboolean loaded = QV_Load(copyPath);
				remove(copyPath);
				if (loaded) {
					return;
				}
			}
		}
	}
#endif
	if (!QV_Load(loadPath) && loadPath != qv.libraryPath) {
		QV_Load(qv.libraryPath);
	}
}

/* ---- the console ---- */

static void QV_SetEnable_f(void) {
	Cvar_Set("cl_quorvex", Cmd_Argv(1));
}

static void QV_Report(void) {
	Com_Printf("quorvex: %llu ca calls, longest %llu us (the first, which starts the client, %llu us; the "
	           "longest after it %llu us), average %llu us\n",
	           qv.caCalls, qv.caLongestMicros, qv.caFirstMicros, qv.caLongestLaterMicros,
	           qv.caCalls ? qv.caTotalMicros / qv.caCalls : 0ull);
	Com_Printf("quorvex: to the server %llu packets (%llu bytes, %llu pieces), %llu not sent; from the server "
	           "%llu packets (%llu bytes, %llu pieces), %lu dropped in pieces, %llu not of its kinds; %llu datagrams "
	           "(%llu bytes), %llu not sent; %llu master replies taken, %llu refused\n",
	           qv.packets, qv.packetBytes, qv.piecesOut, qv.packetsUnsent, qv.packetsIn, qv.packetsInBytes,
	           qv.piecesIn, qv.assembly.dropped, qv.packetsInOtherKind, qv.datagrams, qv.datagramBytes, qv.datagramsUnsent, qv.repliesIn,
	           qv.repliesRefused);
}

/* Completes a field whose text starts with qv_ through the client; true when it was the client's. */
qboolean QV_HostComplete(field_t *field) {
	char text[MAX_EDIT_LINE + 64];
	const char *start = field->buffer;
	int lead;

	if (*start == '\\' || *start == '/') {
		start++;
	}
	lead = (int)(start - field->buffer);
	if (!qv.cb || !QV_IsClientLine(start) || strchr(start, ' ')) {
		return qfalse;
	}
	/* room for the longest name and a space after the text, as the client requires */
	Q_strncpyz(text, start, MAX_EDIT_LINE);
	qv.cb(&qv.context, QV_CB_COMPLETE, (int32_t)strlen(text), text, 0);
	Q_strncpyz(field->buffer + lead, text, MAX_EDIT_LINE - lead);
	field->cursor = (int)strlen(field->buffer);
	return qtrue;
}

/* quorvex status | complete <text> | newclient: what the host did, the Tab completion of a text,
 * and the new-client flag set by hand. */
static void QV_Command_f(void) {
	const char *what = Cmd_Argv(1);

	if (!Q_stricmp(what, "complete")) {
		field_t field;
		Com_Memset(&field, 0, sizeof(field));
		Q_strncpyz(field.buffer, Cmd_Argv(2), sizeof(field.buffer));
		if (QV_HostComplete(&field)) {
			Com_Printf("quorvex: completed \"%s\"\n", field.buffer);
		} else {
			Com_Printf("quorvex: \"%s\" is not the client's\n", field.buffer);
		}
	} else if (!Q_stricmp(what, "newclient")) {
		/* what the client does once it has installed qvclnew.dll: lets a developer (and the test
		 * tier) try the swap at the next map change with a file put there by hand */
		qv.context.newClientPending = 1;
		Com_Printf("quorvex: new client pending; it is loaded at the next map change\n");
	} else if (!Q_stricmp(what, "status")) {
		Com_Printf("quorvex: client %s %s\n", qv.libraryPath, qv.library ? "loaded" : "not loaded");
		QV_Report();
	} else {
		Com_Printf("usage: quorvex status | quorvex complete <text> | quorvex newclient\n");
	}
}

/* Whether a console line's first word is the client's (qv_...) or this host's command for it
 * (quorvex). The console runs such a line as a command with or without a leading slash, never as
 * chat: the client's lines can carry a password (qv_RegNameFull, qv_LogPw). */
qboolean QV_HostOwnsLine(const char *text) {
	static const char hostCommand[] = "quorvex";
	const size_t length = sizeof(hostCommand) - 1;

	if (!text) {
		return qfalse;
	}
	while (*text == ' ' || *text == '\t') {
		text++;
	}
	if (QV_IsClientLine(text)) {
		return qtrue;
	}
	return Q_stricmpn(text, hostCommand, (int)length) == 0 &&
	       (text[length] == '\0' || text[length] == ' ' || text[length] == '\t' || text[length] == ';');
}

/* Hands a console line starting with qv_ to the client; true when the line was the client's.
 * Without a loaded client such a line is dropped with a notice, not forwarded to the server as
 * the engine does with commands it does not know. */
qboolean QV_HostCommand(const char *text) {
	char line[MAX_STRING_CHARS];
	intptr_t result;

	if (!text || !QV_IsClientLine(text)) {
		return qfalse;
	}
	if (!qv.cb) {
		Com_Printf("quorvex: no client loaded; %s not run\n", Cmd_Argv(0));
		return qtrue;
	}
	Q_strncpyz(line, text, sizeof(line));
	result = qv.cb(&qv.context, QV_CB_CONSOLE_LINE, (int32_t)strlen(line), line, 0);
	if (result > 0xFFFF) {
		Com_Printf(S_COLOR_YELLOW "%s\n", (const char *)result);
	}
	return qtrue;
}

/* ---- the engine's hooks ---- */

void QV_HostInit(void) {
	char path[MAX_OSPATH];

	cl_quorvex = Cvar_Get("cl_quorvex", "1", CVAR_ARCHIVE);
	/* Only the command line chooses the library: nothing a server sends may name code to load. */
#ifdef _WIN32
	Com_sprintf(path, sizeof(path), "%s%c%s", Sys_DefaultInstallPath(), PATH_SEP, "qvcl.dll");
#else
	Com_sprintf(path, sizeof(path), "%s%c%s", Sys_DefaultInstallPath(), PATH_SEP, "libqvcl.so");
#endif
	cl_quorvexLibrary = Cvar_Get("cl_quorvexLibrary", path, CVAR_INIT | CVAR_PROTECTED);
	cl_quorvexBudget = Cvar_Get("cl_quorvexBudget", "2", CVAR_ARCHIVE);
	Cmd_AddCommand("set_cl_quorvex", QV_SetEnable_f);
	Cmd_AddCommand("quorvex", QV_Command_f);

	/* A game restart runs CL_Init again: the loaded client and its record stay as they are. */
	if (qv.library) {
		return;
	}
	Q_strncpyz(qv.libraryPath, cl_quorvexLibrary->string, sizeof(qv.libraryPath));
	if (!*qv.libraryPath) {
		Com_Printf("quorvex: no client library configured (cl_quorvexLibrary)\n");
		return;
	}
	QV_Load(qv.libraryPath);
}

void QV_HostFrame(void) {
	unsigned long long start, spent;
	int budget;

	QV_FlushPieces();
	if (!qv.ca) {
		return;
	}
	if (!qv.context.playerIdentity[0]) {
		Cvar_VariableStringBuffer("cl_guid", qv.context.playerIdentity, sizeof(qv.context.playerIdentity));
	}
	if (cl.serverId != qv.serverId) {
		qv.serverId = cl.serverId;
		if (qv.context.newClientPending) {
			QV_SwapInNewClient();
			if (!qv.ca) {
				return;
			}
		}
	}
	budget = cl_quorvexBudget->integer;
	if (budget < 0) {
		budget = 0;
	}
	start = QV_Micros();
	qv.ca(&qv.context, budget);
	spent = QV_Micros() - start;
	if (qv.caCalls++ == 0) {
		qv.caFirstMicros = spent;
	} else if (spent > qv.caLongestLaterMicros) {
		qv.caLongestLaterMicros = spent;
	}
	qv.caTotalMicros += spent;
	if (spent > qv.caLongestMicros) {
		qv.caLongestMicros = spent;
	}
}

void QV_HostShutdown(void) {
	if (!qv.library) {
		return;
	}
	QV_Report();
	Cmd_RemoveCommand("set_cl_quorvex");
	Cmd_RemoveCommand("quorvex");
	/* The client has no work to finish at shutdown, and a game restart keeps it: the library
	 * stays loaded until the process ends. */
}
