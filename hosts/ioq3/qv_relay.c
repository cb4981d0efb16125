/*
 * Quorvex relay of the ioquake3 game server.
 *
 * Copyright (C) the Quorvex client developers.
 *
 * This file is compiled into the engine and is therefore distributed under the engine's licence:
 * GNU General Public License, version 2 or (at your option) any later version. See COPYING.txt of
 * the engine and hosts/ioq3/README.md.
 *
 * What it owns: carrying each player's anti-cheat frames to the anti-cheat server named by
 * sv_quorvexServer, and that server's packets back to the player. Frames come in as the player's
 * "qvf" client commands (pieces, see qv_channel.h), which the engine hands here before its flood
 * limit; each whole frame leaves the game server's own UDP socket as one relay datagram:
 *
 *     "QVR1", kind ('F' frame, 'J' joined, 'L' left), slot, IPv4 address (4, network order),
 *     port (2, network order), then the frame ('F' only)
 *
 * The slot and address are the game server's own knowledge of the player, never anything the
 * player's frame says. 'J' goes out when a player takes a slot and 'L' when it leaves it; 'P'
 * ("present") goes out for every held slot every kAnnounceMs and whenever sv_quorvexServer names
 * a new anti-cheat server, so that one that restarted, or was started after the players joined,
 * lists them at once.
 *
 * Relay datagrams are accepted only from the sv_quorvexServer address, and a packet is queued for
 * a player only while the slot is held by the address and port the datagram names, so an answer
 * never reaches the next player of a slot. Queued packets go out as "qvs" server commands while
 * the player's unacknowledged commands stay few, so the engine's reliable window (which drops the
 * player when it overflows) and its message size are never reached.
 *
 * Everything runs on the engine's main thread: QV_RelayInit from SV_Init, QV_RelayJoin when a
 * player's connection is accepted, QV_RelayLeave from SV_DropClient, QV_RelayClientCommand for
 * every new client command, QV_RelayPacket for every datagram, QV_RelayFrame before the server
 * sends its messages, QV_RelayShutdown from SV_Shutdown.
 */

#include "server.h"
#include "qv_channel.h"

enum {
	kHeader = 12,
	kWindow = 8,		/* unacknowledged server commands above which no piece is added */
	kQueuePieces = 64,	/* pieces a slot may hold waiting (about 45 KB of packets) */
	kAnnounceMs = 30000	/* the held slots are announced again this often */
};

typedef struct {
	qboolean joined;
	netadr_t address;	/* the player's address when the slot was taken */

	/* the frame coming in from the player */
	unsigned char frame[QV_CLIENT_FRAME_MAX];
	qvAssembly_t assembly;

	/* pieces waiting for room in the player's reliable window, in order */
	char queue[kQueuePieces][QV_PIECE_COMMAND];
	int queueHead, queueCount;
} qvSlot_t;

static qvSlot_t qvSlots[MAX_CLIENTS];

static cvar_t *sv_quorvexServer;
static netadr_t qvServer;
static qboolean qvServerValid;
static int qvServerModified = -1;
static qboolean qvAnnounceDue;	/* a new anti-cheat server: announce the held slots */
static int qvLastAnnounce;

static struct {
	unsigned long framesIn, piecesIn, framesOut, piecesOut, joins, leaves, announcements;
	unsigned long notFromServer, malformed, staleSlot, queueFull, unrelayed;
} qvCounts;

/* The anti-cheat server's address, read again whenever the cvar changes; empty: no relay. */
static qboolean QV_RelayTarget(void) {
	if (!sv_quorvexServer) {
		return qfalse;
	}
	if (sv_quorvexServer->modificationCount != qvServerModified) {
		qvServerModified = sv_quorvexServer->modificationCount;
		qvServerValid = qfalse;
		if (*sv_quorvexServer->string) {
			if (NET_StringToAdr(sv_quorvexServer->string, &qvServer, NA_IP) == 1 && qvServer.type == NA_IP) {
				qvServerValid = qtrue;
				qvAnnounceDue = qtrue;
				Com_Printf("quorvex relay: anti-cheat server %s\n", NET_AdrToStringwPort(qvServer));
			} else {
				Com_Printf(S_COLOR_YELLOW "quorvex relay: sv_quorvexServer \"%s\" is not an IPv4 address and port; "
				           "no relay\n", sv_quorvexServer->string);
			}
		}
	}
	return qvServerValid;
}

/* The player's address as the relay names it: a local player (the listen server's own) is
 * 127.0.0.1, port 0. */
static void QV_RelayAddress(const netadr_t *address, byte out[6]) {
	if (address->type == NA_IP) {
		Com_Memcpy(out, address->ip, 4);
		Com_Memcpy(out + 4, &address->port, 2);	/* already in network order */
	} else {
		out[0] = 127;
		out[1] = out[2] = 0;
		out[3] = 1;
		out[4] = out[5] = 0;
	}
}

static void QV_RelaySend(char kind, int slot, const netadr_t *address, const unsigned char *payload, int length) {
	byte datagram[kHeader + QV_CLIENT_FRAME_MAX];

	if (!QV_RelayTarget() || length < 0 || length > QV_CLIENT_FRAME_MAX) {
		return;
	}
	Com_Memcpy(datagram, "QVR1", 4);
	datagram[4] = (byte)kind;
	datagram[5] = (byte)slot;
	QV_RelayAddress(address, datagram + 6);
	if (length > 0) {
		Com_Memcpy(datagram + kHeader, payload, length);
	}
	NET_SendPacket(NS_SERVER, kHeader + length, datagram, qvServer);
}

static void QV_ResetSlot(qvSlot_t *s) {
	s->assembly.data = s->frame;
	s->assembly.capacity = sizeof(s->frame);
	s->assembly.length = 0;
	s->assembly.open = 0;
	s->queueHead = 0;
	s->queueCount = 0;
}

static int QV_SlotOf(const client_t *cl) {
	return (int)(cl - svs.clients);
}

void QV_RelayJoin(client_t *cl) {
	int slot = QV_SlotOf(cl);
	qvSlot_t *s;

	if (slot < 0 || slot >= MAX_CLIENTS || cl->netchan.remoteAddress.type == NA_BOT) {
		return;
	}
	s = &qvSlots[slot];
	QV_ResetSlot(s);
	s->joined = qtrue;
	s->address = cl->netchan.remoteAddress;
	qvCounts.joins++;
	QV_RelaySend('J', slot, &s->address, NULL, 0);
}

static void QV_LeaveSlot(int slot) {
	qvSlot_t *s = &qvSlots[slot];

	if (!s->joined) {
		return;
	}
	qvCounts.leaves++;
	QV_RelaySend('L', slot, &s->address, NULL, 0);
	s->joined = qfalse;
	QV_ResetSlot(s);
}

void QV_RelayLeave(client_t *cl) {
	int slot = QV_SlotOf(cl);

	if (slot >= 0 && slot < MAX_CLIENTS) {
		QV_LeaveSlot(slot);
	}
}

/* A client command of the channel: its piece is put to the player's frame, and a whole frame
 * goes to the anti-cheat server. True when the command was the channel's (the caller then gives
 * it neither to the game nor to the flood limit). */
qboolean QV_RelayClientCommand(client_t *cl, const char *command) {
	const char *text;
	int kind = QV_PieceKind(command, QV_CLIENT_PIECE, &text);
	int slot = QV_SlotOf(cl);
	qvSlot_t *s;

	if (kind == QV_NOT_A_PIECE) {
		return qfalse;
	}
	if (slot < 0 || slot >= MAX_CLIENTS || !qvSlots[slot].joined) {
		qvCounts.unrelayed++;
		return qtrue;
	}
	s = &qvSlots[slot];
	qvCounts.piecesIn++;
	if (QV_AssemblePiece(&s->assembly, kind, text)) {
		if (QV_RelayTarget()) {
			qvCounts.framesIn++;
			QV_RelaySend('F', slot, &s->address, s->assembly.data, s->assembly.length);
		} else {
			qvCounts.unrelayed++;
		}
		s->assembly.length = 0;
	}
	return qtrue;
}

static qboolean QV_SameAddress(const netadr_t *a, const byte relayAddress[6]) {
	byte mine[6];
	QV_RelayAddress(a, mine);
	return memcmp(mine, relayAddress, 6) == 0;
}

/* A datagram the game server received. True when it was a relay datagram (handled or refused
 * here, never given to the engine's own handling). */
qboolean QV_RelayPacket(netadr_t from, msg_t *msg) {
	const byte *d = msg->data;
	int length = msg->cursize;
	int slot, pieces, i;
	qvSlot_t *s;
	client_t *cl;

	if (length < 4 || memcmp(d, "QVR1", 4) != 0) {
		return qfalse;
	}
	if (!QV_RelayTarget() || !NET_CompareAdr(from, qvServer)) {
		qvCounts.notFromServer++;
		return qtrue;
	}
	if (length < kHeader || d[4] != 'F' || length == kHeader || length - kHeader > QV_SERVER_PACKET_MAX) {
		qvCounts.malformed++;
		return qtrue;
	}
	slot = d[5];
	if (slot >= sv_maxclients->integer || slot >= MAX_CLIENTS) {
		qvCounts.malformed++;
		return qtrue;
	}
	s = &qvSlots[slot];
	cl = &svs.clients[slot];
	if (!s->joined || cl->state < CS_CONNECTED || !QV_SameAddress(&cl->netchan.remoteAddress, d + 6) ||
	    !QV_SameAddress(&s->address, d + 6)) {
		qvCounts.staleSlot++;
		return qtrue;
	}
	length -= kHeader;
	pieces = QV_PieceCount(length);
	if (pieces > kQueuePieces - s->queueCount) {
		qvCounts.queueFull++;
		return qtrue;
	}
	for (i = 0; i < pieces; i++) {
		int at = (s->queueHead + s->queueCount) % kQueuePieces;
		QV_FormatPiece(s->queue[at], QV_SERVER_PIECE, d + kHeader, length, i, pieces);
		s->queueCount++;
	}
	qvCounts.framesOut++;
	return qtrue;
}

/* Tells the anti-cheat server again which players hold which slots. */
static void QV_RelayAnnounce(void) {
	int slot;

	for (slot = 0; slot < MAX_CLIENTS; slot++) {
		if (qvSlots[slot].joined) {
			QV_RelaySend('P', slot, &qvSlots[slot].address, NULL, 0);
			qvCounts.announcements++;
		}
	}
}

/* Hands queued pieces to the engine while each player's reliable window has room, and announces
 * the held slots when that is due. */
void QV_RelayFrame(void) {
	int slot;
	int now = Sys_Milliseconds();

	if (QV_RelayTarget() && (qvAnnounceDue || now - qvLastAnnounce >= kAnnounceMs || now - qvLastAnnounce < 0)) {
		qvAnnounceDue = qfalse;
		qvLastAnnounce = now;
		QV_RelayAnnounce();
	}
	for (slot = 0; slot < sv_maxclients->integer && slot < MAX_CLIENTS; slot++) {
		qvSlot_t *s = &qvSlots[slot];
		client_t *cl = &svs.clients[slot];
		/* the engine keeps no server command for a player still loading the map */
		while (s->queueCount > 0 && cl->state >= CS_PRIMED &&
		       cl->reliableSequence - cl->reliableAcknowledge < kWindow) {
			SV_AddServerCommand(cl, s->queue[s->queueHead]);
			s->queueHead = (s->queueHead + 1) % kQueuePieces;
			s->queueCount--;
			qvCounts.piecesOut++;
		}
	}
}

static unsigned long QV_RelayDropped(void) {
	unsigned long dropped = 0;
	int slot;
	for (slot = 0; slot < MAX_CLIENTS; slot++) {
		dropped += qvSlots[slot].assembly.dropped;
	}
	return dropped;
}

static void QV_RelayStatus_f(void) {
	Com_Printf("quorvex relay: %s; %lu joins, %lu leaves; %lu frames (%lu pieces) to the anti-cheat server, "
	           "%lu packets to players (%lu pieces); refused: %lu not from the anti-cheat server, %lu malformed, "
	           "%lu for a slot no longer that player's, %lu with a full queue; %lu frames dropped in pieces, "
	           "%lu not relayed; %lu slots announced again\n",
	           QV_RelayTarget() ? NET_AdrToStringwPort(qvServer) : "no anti-cheat server", qvCounts.joins,
	           qvCounts.leaves, qvCounts.framesIn, qvCounts.piecesIn, qvCounts.framesOut, qvCounts.piecesOut,
	           qvCounts.notFromServer, qvCounts.malformed, qvCounts.staleSlot, qvCounts.queueFull,
	           QV_RelayDropped(), qvCounts.unrelayed, qvCounts.announcements);
}

void QV_RelayInit(void) {
	int slot;

	sv_quorvexServer = Cvar_Get("sv_quorvexServer", "127.0.0.1:27961", CVAR_PROTECTED);
	Cvar_SetDescription(sv_quorvexServer, "address:port of the anti-cheat server the players' frames are relayed to; empty: none");
	for (slot = 0; slot < MAX_CLIENTS; slot++) {
		QV_ResetSlot(&qvSlots[slot]);
	}
	Cmd_AddCommand("qvrelay", QV_RelayStatus_f);
}

void QV_RelayShutdown(void) {
	int slot;

	for (slot = 0; slot < MAX_CLIENTS; slot++) {
		QV_LeaveSlot(slot);
	}
	QV_RelayStatus_f();
}
