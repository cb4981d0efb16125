/*
 * Quorvex client host for the ioquake3 engine: the anti-cheat channel's pieces (see qv_channel.h).
 *
 * Copyright (C) the Quorvex client developers.
 *
 * This file is compiled into the engine and is therefore distributed under the engine's licence:
 * GNU General Public License, version 2 or (at your option) any later version. See COPYING.txt of
 * the engine and hosts/ioq3/README.md.
 */
#include <string.h>

#include "qv_channel.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static int QV_CharValue(unsigned char c) {
	if (c >= 'A' && c <= 'Z') {
		return c - 'A';
	}
	if (c >= 'a' && c <= 'z') {
		return c - 'a' + 26;
	}
	if (c >= '0' && c <= '9') {
		return c - '0' + 52;
	}
	if (c == '-') {
		return 62;
	}
	if (c == '_') {
		return 63;
	}
	return -1;
}

int QV_PieceKind(const char *command, const char *name, const char **text) {
	size_t n = strlen(name);
	char mark;

	if (!command || strncmp(command, name, n) != 0) {
		return QV_NOT_A_PIECE;
	}
	mark = command[n];
	if (mark == ' ') {
		*text = command + n + 1;
		return QV_PIECE_WHOLE;
	}
	if (mark >= '0' && mark <= '2' && command[n + 1] == ' ') {
		*text = command + n + 2;
		return QV_PIECE_FIRST + (mark - '0');
	}
	return QV_NOT_A_PIECE;
}

int QV_PieceCount(int length) {
	return length <= 0 ? 1 : (length + QV_PIECE_BYTES - 1) / QV_PIECE_BYTES;
}

void QV_FormatPiece(char *out, const char *name, const unsigned char *frame, int length, int index, int count) {
	const unsigned char *p = frame + index * QV_PIECE_BYTES;
	int n = length - index * QV_PIECE_BYTES;
	char *o = out;
	size_t nameLength = strlen(name);

	if (n > QV_PIECE_BYTES) {
		n = QV_PIECE_BYTES;
	}
	if (n < 0) {
		n = 0;
	}
	memcpy(o, name, nameLength);
	o += nameLength;
	if (count > 1) {
		*o++ = (char)('0' + (index == 0 ? 0 : index == count - 1 ? 2 : 1));
	}
	*o++ = ' ';
	for (; n >= 3; n -= 3, p += 3) {
		unsigned v = (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
		*o++ = kAlphabet[v >> 18];
		*o++ = kAlphabet[(v >> 12) & 63];
		*o++ = kAlphabet[(v >> 6) & 63];
		*o++ = kAlphabet[v & 63];
	}
	if (n == 2) {
		unsigned v = (unsigned)p[0] << 16 | (unsigned)p[1] << 8;
		*o++ = kAlphabet[v >> 18];
		*o++ = kAlphabet[(v >> 12) & 63];
		*o++ = kAlphabet[(v >> 6) & 63];
	} else if (n == 1) {
		unsigned v = (unsigned)p[0] << 16;
		*o++ = kAlphabet[v >> 18];
		*o++ = kAlphabet[(v >> 12) & 63];
	}
	*o = '\0';
}

/* Decodes a piece's text onto the end of the frame; 0 when it is not a piece's text or does not
 * fit. */
static int QV_Decode(qvAssembly_t *a, const char *text) {
	size_t chars = strlen(text);
	size_t bytes = chars / 4 * 3 + (chars % 4 ? chars % 4 - 1 : 0);
	unsigned char *o;
	size_t i;

	if (chars == 0 || chars > QV_PIECE_CHARS || chars % 4 == 1 || bytes > (size_t)(a->capacity - a->length)) {
		return 0;
	}
	o = a->data + a->length;
	for (i = 0; i < chars; i += 4) {
		int v0 = QV_CharValue((unsigned char)text[i]);
		int v1 = QV_CharValue((unsigned char)text[i + 1]);
		int v2 = i + 2 < chars ? QV_CharValue((unsigned char)text[i + 2]) : 0;
		int v3 = i + 3 < chars ? QV_CharValue((unsigned char)text[i + 3]) : 0;
		unsigned v;
		if (v0 < 0 || v1 < 0 || v2 < 0 || v3 < 0) {
			return 0;
		}
		v = (unsigned)v0 << 18 | (unsigned)v1 << 12 | (unsigned)v2 << 6 | (unsigned)v3;
		*o++ = (unsigned char)(v >> 16);
		if (i + 2 < chars) {
			*o++ = (unsigned char)(v >> 8);
		}
		if (i + 3 < chars) {
			*o++ = (unsigned char)v;
		}
	}
	a->length += (int)bytes;
	return 1;
}

int QV_AssemblePiece(qvAssembly_t *a, int kind, const char *text) {
	if (kind == QV_PIECE_WHOLE || kind == QV_PIECE_FIRST) {
		if (a->open) {
			a->dropped++;
		}
		a->open = 0;
		a->length = 0;
	} else if (!a->open) {
		a->dropped++;
		return 0;
	}
	if (!QV_Decode(a, text)) {
		a->dropped++;
		a->open = 0;
		a->length = 0;
		return 0;
	}
	if (kind == QV_PIECE_WHOLE || kind == QV_PIECE_LAST) {
		a->open = 0;
		return 1;
	}
	a->open = 1;
	return 0;
}
