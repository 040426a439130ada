'use strict';
// Small RGBA canvas with anti-aliased shapes, and encoders for PNG and
// lossless WebP (VP8L), so that the demo catalogue can draw its own icons
// without any image library.

const zlib = require('node:zlib');

// ---------------------------------------------------------------- canvas

function parseColour(c) {
    if (Array.isArray(c)) return [c[0], c[1], c[2], c.length > 3 ? c[3] : 255];
    const s = String(c).replace('#', '');
    const v = parseInt(s, 16);
    if (s.length === 8) return [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
    return [(v >>> 16) & 255, (v >>> 8) & 255, v & 255, 255];
}

class Canvas {
    constructor(width, height) {
        this.width = width;
        this.height = height;
        this.data = Buffer.alloc(width * height * 4);
    }

    // Blends colour `rgba` with coverage `a` (0..1) into pixel (x, y).
    blend(x, y, rgba, a) {
        if (a <= 0) return;
        const i = (y * this.width + x) * 4;
        const d = this.data;
        const sa = (rgba[3] / 255) * Math.min(1, a);
        const da = d[i + 3] / 255;
        const oa = sa + da * (1 - sa);
        if (oa <= 0) return;
        for (let k = 0; k < 3; ++k) {
            d[i + k] = Math.round((rgba[k] * sa + d[i + k] * da * (1 - sa)) / oa);
        }
        d[i + 3] = Math.round(oa * 255);
    }

    // Fills the pixels for which inside(px, py) holds, sampling 4 x 4 points
    // per pixel. `colour` may be a function of (x, y) giving a colour.
    fillShape(bounds, inside, colour) {
        const x0 = Math.max(0, Math.floor(bounds[0])), y0 = Math.max(0, Math.floor(bounds[1]));
        const x1 = Math.min(this.width, Math.ceil(bounds[2])), y1 = Math.min(this.height, Math.ceil(bounds[3]));
        const fixed = typeof colour === 'function' ? null : parseColour(colour);
        for (let y = y0; y < y1; ++y) {
            for (let x = x0; x < x1; ++x) {
                let n = 0;
                for (let sy = 0; sy < 4; ++sy) {
                    for (let sx = 0; sx < 4; ++sx) {
                        if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++n;
                    }
                }
                if (n) this.blend(x, y, fixed || parseColour(colour(x, y)), n / 16);
            }
        }
    }

    fill(colour) { this.fillShape([0, 0, this.width, this.height], () => true, colour); }

    rect(x, y, w, h, colour) {
        this.fillShape([x, y, x + w, y + h], (px, py) => px >= x && px < x + w && py >= y && py < y + h, colour);
    }

    roundRect(x, y, w, h, r, colour) {
        const inside = (px, py) => {
            const qx = Math.max(x + r - px, 0, px - (x + w - r));
            const qy = Math.max(y + r - py, 0, py - (y + h - r));
            return px >= x && px <= x + w && py >= y && py <= y + h && qx * qx + qy * qy <= r * r;
        };
        this.fillShape([x, y, x + w, y + h], inside, colour);
    }

    circle(cx, cy, r, colour) {
        this.fillShape([cx - r, cy - r, cx + r, cy + r],
            (px, py) => (px - cx) ** 2 + (py - cy) ** 2 <= r * r, colour);
    }

    ring(cx, cy, r, thickness, colour) {
        const ri = r - thickness;
        this.fillShape([cx - r, cy - r, cx + r, cy + r], (px, py) => {
            const d = (px - cx) ** 2 + (py - cy) ** 2;
            return d <= r * r && d >= ri * ri;
        }, colour);
    }

    // A thick polyline through the points [[x, y], ...].
    polyline(points, thickness, colour) {
        const h = thickness / 2;
        let bx0 = Infinity, by0 = Infinity, bx1 = -Infinity, by1 = -Infinity;
        for (const [px, py] of points) {
            bx0 = Math.min(bx0, px - h); by0 = Math.min(by0, py - h);
            bx1 = Math.max(bx1, px + h); by1 = Math.max(by1, py + h);
        }
        const inside = (px, py) => {
            for (let i = 1; i < points.length; ++i) {
                const [ax, ay] = points[i - 1], [qx, qy] = points[i];
                const dx = qx - ax, dy = qy - ay;
                const len2 = dx * dx + dy * dy || 1;
                const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2));
                const ex = ax + t * dx - px, ey = ay + t * dy - py;
                if (ex * ex + ey * ey <= h * h) return true;
            }
            return false;
        };
        this.fillShape([bx0, by0, bx1, by1], inside, colour);
    }
}

function mix(a, b, t) {
    const ca = parseColour(a), cb = parseColour(b);
    return ca.map((v, i) => Math.round(v + (cb[i] - v) * t));
}

function hsl(h, s, l) {
    h = ((h % 360) + 360) % 360 / 360;
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    const f = (t) => {
        t = (t + 1) % 1;
        if (t < 1 / 6) return p + (q - p) * 6 * t;
        if (t < 1 / 2) return q;
        if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
        return p;
    };
    return [Math.round(f(h + 1 / 3) * 255), Math.round(f(h) * 255), Math.round(f(h - 1 / 3) * 255), 255];
}

// ---------------------------------------------------------------- PNG

const CRC_TABLE = (() => {
    const t = new Int32Array(256);
    for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c;
    }
    return t;
})();

function crc32(buf) {
    let c = ~0;
    for (let i = 0; i < buf.length; ++i) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
    return (~c) >>> 0;
}

function pngChunk(type, data) {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
}

// `level`: zlib level of the image data (9 unless given).
function encodePNG(canvas, level = 9) {
    const { width, height, data } = canvas;
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    const stride = width * 4;
    const raw = Buffer.alloc((stride + 1) * height);
    for (let y = 0; y < height; ++y) {
        const o = y * (stride + 1) + 1;
        const row = y * stride;
        raw[o - 1] = 1;  // "Sub" filter
        for (let x = 0; x < Math.min(4, stride); ++x) raw[o + x] = data[row + x];
        for (let x = 4; x < stride; ++x) raw[o + x] = (data[row + x] - data[row + x - 4]) & 0xff;
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        pngChunk('IHDR', ihdr),
        pngChunk('IDAT', zlib.deflateSync(raw, { level })),
        pngChunk('IEND', Buffer.alloc(0)),
    ]);
}

// ---------------------------------------------------------------- WebP (lossless)

class BitWriter {
    constructor() { this.bytes = []; this.acc = 0; this.n = 0; }
    put(value, bits) {  // least significant bit first
        for (let i = 0; i < bits; ++i) {
            this.acc |= ((value >>> i) & 1) << this.n;
            if (++this.n === 8) { this.bytes.push(this.acc); this.acc = 0; this.n = 0; }
        }
    }
    finish() { if (this.n) this.bytes.push(this.acc); return Buffer.from(this.bytes); }
}

// Huffman code lengths for `counts`, no longer than maxLen.
function codeLengths(counts, maxLen) {
    let c = counts.slice();
    for (;;) {
        const used = [];
        for (let i = 0; i < c.length; ++i) if (c[i] > 0) used.push(i);
        const lengths = new Array(c.length).fill(0);
        if (used.length === 0) return lengths;
        if (used.length === 1) { lengths[used[0]] = 1; return lengths; }
        let nodes = used.map((s) => ({ w: c[s], s }));
        while (nodes.length > 1) {
            nodes.sort((a, b) => a.w - b.w || (a.s ?? 1e9) - (b.s ?? 1e9));
            const a = nodes.shift(), b = nodes.shift();
            nodes.push({ w: a.w + b.w, l: a, r: b });
        }
        let tooLong = false;
        const walk = (node, d) => {
            if (node.s !== undefined && !node.l) { lengths[node.s] = d; if (d > maxLen) tooLong = true; return; }
            walk(node.l, d + 1);
            walk(node.r, d + 1);
        };
        walk(nodes[0], 0);
        if (!tooLong) return lengths;
        c = c.map((v) => (v > 0 ? Math.max(1, v >> 1) : 0));
    }
}

// Canonical codes for the lengths, bit-reversed for an LSB-first writer.
function canonicalCodes(lengths) {
    const maxLen = Math.max(0, ...lengths);
    const blCount = new Array(maxLen + 1).fill(0);
    for (const l of lengths) if (l) blCount[l]++;
    const next = new Array(maxLen + 2).fill(0);
    let code = 0;
    for (let bits = 1; bits <= maxLen; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        next[bits] = code;
    }
    return lengths.map((l) => {
        if (!l) return 0;
        const c = next[l]++;
        let r = 0;
        for (let i = 0; i < l; ++i) r |= ((c >>> i) & 1) << (l - 1 - i);
        return r;
    });
}

const CODE_LENGTH_ORDER = [17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15];

// Writes the prefix code for `counts` and returns a symbol writer.
function writePrefixCode(bw, counts) {
    const used = [];
    for (let i = 0; i < counts.length; ++i) if (counts[i] > 0) used.push(i);
    if (used.length <= 1 && (used[0] ?? 0) < 256) {
        // simple code with a single symbol: zero bits per symbol
        const s = used[0] ?? 0;
        bw.put(1, 1);          // simple
        bw.put(0, 1);          // one symbol
        if (s < 2) { bw.put(0, 1); bw.put(s, 1); } else { bw.put(1, 1); bw.put(s, 8); }
        return () => {};
    }
    const lengths = codeLengths(counts, 15);
    const codes = canonicalCodes(lengths);

    // code lengths as a token stream: 0..15 literal, 17/18 runs of zeros
    const tokens = [];
    for (let i = 0; i < lengths.length;) {
        if (lengths[i] === 0) {
            let run = 0;
            while (i + run < lengths.length && lengths[i + run] === 0) ++run;
            let left = run;
            while (left >= 11) { const n = Math.min(138, left); tokens.push([18, n - 11, 7]); left -= n; }
            while (left >= 3) { const n = Math.min(10, left); tokens.push([17, n - 3, 3]); left -= n; }
            while (left > 0) { tokens.push([0, 0, 0]); --left; }
            i += run;
        } else {
            tokens.push([lengths[i], 0, 0]);
            ++i;
        }
    }
    const clCounts = new Array(19).fill(0);
    for (const t of tokens) clCounts[t[0]]++;
    const clLengths = codeLengths(clCounts, 7);
    const clUsed = clLengths.filter((l) => l > 0).length;
    const clCodes = canonicalCodes(clLengths);
    let numCodes = 19;
    while (numCodes > 4 && clLengths[CODE_LENGTH_ORDER[numCodes - 1]] === 0) --numCodes;

    bw.put(0, 1);                    // normal code
    bw.put(numCodes - 4, 4);
    for (let i = 0; i < numCodes; ++i) bw.put(clLengths[CODE_LENGTH_ORDER[i]], 3);
    bw.put(0, 1);                    // max_symbol = alphabet size
    for (const [sym, extra, extraBits] of tokens) {
        // a code-length code with one symbol is read with zero bits
        if (clUsed > 1) bw.put(clCodes[sym], clLengths[sym]);
        if (extraBits) bw.put(extra, extraBits);
    }
    return (sym) => bw.put(codes[sym], lengths[sym]);
}

// prefix coding of lengths and distance codes (value >= 1)
function prefixEncode(value) {
    const x = value - 1;
    if (x < 4) return { code: x, bits: 0, extra: 0 };
    const h = 31 - Math.clz32(x);
    const second = (x >>> (h - 1)) & 1;
    const bits = h - 1;
    return { code: 2 * h + second, bits, extra: x & ((1 << bits) - 1) };
}

function encodeWebP(canvas) {
    const { width, height, data } = canvas;
    const n = width * height;
    const argb = new Uint32Array(n);
    let hasAlpha = false;
    for (let i = 0; i < n; ++i) {
        const a = data[i * 4 + 3];
        if (a !== 255) hasAlpha = true;
        argb[i] = ((a << 24) | (data[i * 4] << 16) | (data[i * 4 + 1] << 8) | data[i * 4 + 2]) >>> 0;
    }

    // tokens: literals and copies from the left (distance code 2) or from
    // the row above (distance code 1)
    const tokens = [];
    for (let i = 0; i < n;) {
        let runLeft = 0, runUp = 0;
        if (i > 0) while (i + runLeft < n && runLeft < 4096 && argb[i + runLeft] === argb[i - 1]) ++runLeft;
        if (i >= width) while (i + runUp < n && runUp < 4096 && argb[i + runUp] === argb[i + runUp - width]) ++runUp;
        const best = Math.max(runLeft, runUp);
        if (best >= 3) {
            tokens.push({ copy: best, dist: runUp >= runLeft ? 1 : 2 });
            i += best;
        } else {
            tokens.push({ px: argb[i] });
            ++i;
        }
    }

    const hist = [new Array(280).fill(0), new Array(256).fill(0), new Array(256).fill(0),
        new Array(256).fill(0), new Array(40).fill(0)];
    for (const t of tokens) {
        if (t.copy) {
            hist[0][256 + prefixEncode(t.copy).code]++;
            hist[4][prefixEncode(t.dist).code]++;
        } else {
            hist[0][(t.px >>> 8) & 255]++;
            hist[1][(t.px >>> 16) & 255]++;
            hist[2][t.px & 255]++;
            hist[3][t.px >>> 24]++;
        }
    }

    const bw = new BitWriter();
    bw.put(0x2f, 8);
    bw.put(width - 1, 14);
    bw.put(height - 1, 14);
    bw.put(hasAlpha ? 1 : 0, 1);
    bw.put(0, 3);           // version
    bw.put(0, 1);           // no transform
    bw.put(0, 1);           // no colour cache
    bw.put(0, 1);           // no meta prefix codes
    const writers = hist.map((h) => writePrefixCode(bw, h));
    for (const t of tokens) {
        if (t.copy) {
            const l = prefixEncode(t.copy);
            writers[0](256 + l.code);
            if (l.bits) bw.put(l.extra, l.bits);
            const d = prefixEncode(t.dist);
            writers[4](d.code);
            if (d.bits) bw.put(d.extra, d.bits);
        } else {
            writers[0]((t.px >>> 8) & 255);
            writers[1]((t.px >>> 16) & 255);
            writers[2](t.px & 255);
            writers[3](t.px >>> 24);
        }
    }
    const payload = bw.finish();
    const pad = payload.length & 1 ? Buffer.alloc(1) : Buffer.alloc(0);
    const chunkHead = Buffer.alloc(8);
    chunkHead.write('VP8L', 0, 'ascii');
    chunkHead.writeUInt32LE(payload.length, 4);
    const riff = Buffer.alloc(12);
    riff.write('RIFF', 0, 'ascii');
    riff.writeUInt32LE(4 + 8 + payload.length + pad.length, 4);
    riff.write('WEBP', 8, 'ascii');
    return Buffer.concat([riff, chunkHead, payload, pad]);
}

module.exports = { Canvas, parseColour, mix, hsl, encodePNG, encodeWebP, crc32 };
