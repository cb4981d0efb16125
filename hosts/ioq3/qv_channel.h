/*
 * Quorvex client host for the ioquake3 engine: the anti-cheat channel over the engine's own
 * connection.
 *
 * Copyright (C) the Quorvex client developers.
 *
 * This file is compiled into the engine and is therefore distributed under the engine's licence:
 * GNU General Public License, version 2 or (at your option) any later version. See COPYING.txt of
 * the engine and hosts/ioq3/README.md.
 *
 * The client's frames travel to the game server as client commands of their own, and the
 * anti-cheat server's packets come back as server commands. The engine's text commands turn
 * bytes above 127 and '%' into '.', stop at a NUL, and its tokenizer treats quotes, ';', "//" and
 * line ends specially; so a frame travels as text of a printable alphabet (64 characters: letters,
 * digits, '-' and '_'; three bytes to four characters, no padding), cut into pieces that each fit
 * one command, as the engine cuts its own long configuration strings:
 *
 *     <name> <text>     a whole frame in one piece
 *     <name>0 <text>    the first piece of a longer frame
 *     <name>1 <text>    a piece in the middle
 *     <name>2 <text>    the last piece
 *
 * where <name> is "qvf" for the client's frames and "qvs" for the server's packets. Commands are
 * reliable and in order on the engine's connection, so the pieces need no numbers. Every piece
 * carries QV_PIECE_BYTES bytes (the last one fewer) and decodes on its own.
 */
#ifndef QV_CHANNEL_H
#define QV_CHANNEL_H

#define QV_CLIENT_PIECE "qvf"
#define QV_SERVER_PIECE "qvs"

#define QV_PIECE_BYTES 720                     /* bytes of a frame per piece */
#define QV_PIECE_CHARS 960                     /* their text */
#define QV_PIECE_COMMAND (4 + 1 + QV_PIECE_CHARS + 1) /* name, mark, blank, text, NUL */

/* The longest frame the client sends (the authorized header and its longest message), and the
 * longest packet the relay hands a player: the engine receives datagrams of fewer than 16384
 * bytes, and a relay datagram has a 12-byte header. */
#define QV_CLIENT_FRAME_MAX (10 + 1100)
#define QV_SERVER_PACKET_MAX (16384 - 1 - 12)

/* The kind of piece a command is, or QV_NOT_A_PIECE. */
enum { QV_NOT_A_PIECE = -1, QV_PIECE_WHOLE = 0, QV_PIECE_FIRST, QV_PIECE_MIDDLE, QV_PIECE_LAST };

/* One frame being put together from its pieces, into a buffer of the receiver's. */
typedef struct {
	unsigned char *data;
	int capacity;
	int length;
	int open;		/* a first piece came and the last one has not */
	unsigned long dropped;	/* frames (or stray pieces) thrown away */
} qvAssembly_t;

/* The piece kind of a command that starts with name ("qvf" or "qvs"); its text follows at
 * *text. QV_NOT_A_PIECE for any other command (which is then not the channel's). */
int QV_PieceKind(const char *command, const char *name, const char **text);

/* How many pieces a frame of length bytes (1 or more) takes. */
int QV_PieceCount(int length);

/* Piece index (from 0) of count of a frame, as the command text; out has QV_PIECE_COMMAND
 * bytes. */
void QV_FormatPiece(char *out, const char *name, const unsigned char *frame, int length, int index, int count);

/* Adds one piece; 1 when it completes a frame (a->length bytes at a->data), else 0. Counted in
 * a->dropped and thrown away: a piece whose text is outside the alphabet or too long for one
 * piece, with the frame it belonged to; a frame longer than the buffer; a middle or last piece
 * without a first; a frame left open by a new first or whole piece (the new one is taken). */
int QV_AssemblePiece(qvAssembly_t *a, int kind, const char *text);

#endif
