'use strict';
// Deterministic byte pattern served by "/bytes/<n>" and usable as product-file
// content that never exists on disk.
//
//   byte(i, seed) = ((j * 31) ^ (j >> 8) ^ (k * 73 + 11)) & 0xff
//   with j = i mod 65536 and k = (floor(i / 65536) + seed) mod 251
//
// The same formula is implemented in tests/support/StandinServer.h
// (Kest::Test::patternByte), so tests can check what they received without
// keeping a copy. Blocks of 64 KiB are computed once and shared (at most
// 251 of them, about 16 MiB).

const BLOCK = 65536;
const PERIOD = 251;
const blocks = new Map();

function block(k) {
    let b = blocks.get(k);
    if (!b) {
        b = Buffer.allocUnsafe(BLOCK);
        const c = (k * 73 + 11) & 0xff;
        for (let j = 0; j < BLOCK; ++j) b[j] = ((j * 31) ^ (j >> 8) ^ c) & 0xff;
        blocks.set(k, b);
    }
    return b;
}

function byteAt(i, seed = 0) {
    const j = i % BLOCK;
    const k = (Math.floor(i / BLOCK) + seed) % PERIOD;
    return ((j * 31) ^ (j >> 8) ^ (k * 73 + 11)) & 0xff;
}

// Yields the bytes [0, length) as Buffers of at most 64 KiB. The buffers are
// shared: callers that change bytes must copy first.
function* chunks(length, seed = 0) {
    let pos = 0;
    while (pos < length) {
        const j = pos % BLOCK;
        const k = (Math.floor(pos / BLOCK) + seed) % PERIOD;
        const n = Math.min(BLOCK - j, length - pos);
        yield block(k).subarray(j, j + n);
        pos += n;
    }
}

function buffer(length, seed = 0) {
    const out = Buffer.allocUnsafe(length);
    let pos = 0;
    for (const c of chunks(length, seed)) { c.copy(out, pos); pos += c.length; }
    return out;
}

module.exports = { byteAt, chunks, buffer, BLOCK, PERIOD };
