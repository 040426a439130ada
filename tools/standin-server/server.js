#!/usr/bin/env node
'use strict';
// Stand-in for the Kest catalogue and account servers: one TLS port that
// speaks HTTP/2 and HTTP/1.1, serves a fixture folder, takes sign-ins, crash
// uploads and version-history requests, and lets tests inject faults and read
// counters through /__control/ endpoints. See README.md beside this file.
//
//   node server.js --fixtures DIR --certs DIR [--port N] [--port-file FILE]
//                  [--host 127.0.0.1] [--throttle BYTES_PER_SEC]
//                  [--uploads DIR] [--max-streams N] [--ignore-stdin] [--verbose]
//                  [--remove-on-exit DIR]

const http2 = require('node:http2');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const os = require('node:os');
const zlib = require('node:zlib');
const crypto = require('node:crypto');
const { Readable } = require('node:stream');
const pattern = require('./lib/pattern');

// ------------------------------------------------------------------ options

function parseArgs(argv) {
    const o = {
        fixtures: null, certs: null, port: 0, portFile: null, host: '127.0.0.1',
        throttle: 0, uploads: null, maxStreams: 100, ignoreStdin: false, verbose: false,
        removeOnExit: null,
    };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        const val = () => {
            if (i + 1 >= argv.length) fail(`missing value for ${a}`);
            return argv[++i];
        };
        switch (a) {
            case '--fixtures': o.fixtures = val(); break;
            case '--certs': o.certs = val(); break;
            case '--port': o.port = toInt(val(), a); break;
            case '--port-file': o.portFile = val(); break;
            case '--host': o.host = val(); break;
            case '--throttle': o.throttle = toInt(val(), a); break;
            case '--uploads': o.uploads = val(); break;
            case '--max-streams': o.maxStreams = toInt(val(), a); break;
            case '--ignore-stdin': o.ignoreStdin = true; break;
            case '--remove-on-exit': o.removeOnExit = val(); break;
            case '--verbose': o.verbose = true; break;
            case '-h': case '--help':
                process.stdout.write(fs.readFileSync(__filename, 'utf8').split('\n').slice(7, 11)
                    .map((l) => l.replace(/^\/\/ ?/, '')).join('\n') + '\n');
                process.exit(0);
                break;
            default: fail(`unknown argument ${a}`);
        }
    }
    if (!o.fixtures) fail('--fixtures DIR is required');
    if (!o.certs) fail('--certs DIR is required');
    return o;
}

function toInt(s, name) {
    const n = Number(s);
    if (!Number.isInteger(n) || n < 0) fail(`${name} needs a whole number, got "${s}"`);
    return n;
}

function fail(msg) {
    process.stderr.write(`server.js: ${msg}\n`);
    process.exit(2);
}

const opts = parseArgs(process.argv.slice(2));
const fixtureRoot = path.resolve(opts.fixtures);
const log = (...a) => { if (opts.verbose) process.stderr.write(a.join(' ') + '\n'); };

let uploadsDir = opts.uploads ? path.resolve(opts.uploads) : null;
let ownUploadsDir = false;
if (!uploadsDir) {
    uploadsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kest-standin-uploads-'));
    ownUploadsDir = true;
}
fs.mkdirSync(uploadsDir, { recursive: true });

// ------------------------------------------------------------------ state

const state = {
    faults: new Map(),          // key (path or prefix*) -> { attempts, repeat, used }
    config: { throttle: opts.throttle, update: null, throttles: null },
    counters: null,
    requestLog: [],
    uploads: [],
    revokedTokens: new Set(),
    revokedBefore: 0,
};
const connections = new Map();  // "addr:port" -> record
let nextConnectionId = 1;
let nextUploadId = 1;
const sessionSecret = (() => {
    const cfg = readJsonSync('server.json');
    if (cfg && typeof cfg.sessionSecret === 'string' && cfg.sessionSecret) return cfg.sessionSecret;
    return crypto.randomBytes(32).toString('hex');
})();

function freshCounters() {
    return {
        totalRequests: 0,
        requests: {},
        methods: {},
        statuses: {},
        httpVersions: {},
        tlsConnections: 0,
        tlsErrors: 0,
        http2Sessions: 0,
        currentStreams: 0,
        peakStreams: 0,
        peakStreamsPerConnection: 0,
        bytesSent: 0,
        faultsApplied: 0,
    };
}
state.counters = freshCounters();

function resetState() {
    state.faults.clear();
    state.counters = freshCounters();
    for (const c of connections.values()) { c.requests = 0; c.peakStreams = c.currentStreams; c.kind = 'idle'; }
    state.requestLog = [];
    state.uploads = [];
    state.revokedTokens.clear();
    state.revokedBefore = 0;
    state.config = { throttle: opts.throttle, update: null, throttles: null };
}

// ------------------------------------------------------------------ fixtures

// Resolves a fixture-relative path; refuses anything that leaves the folder.
function fixturePath(rel) {
    const p = path.resolve(fixtureRoot, rel);
    if (p !== fixtureRoot && !p.startsWith(fixtureRoot + path.sep)) return null;
    return p;
}

function readJsonSync(rel) {
    const p = fixturePath(rel);
    if (!p) return null;
    try { return JSON.parse(fs.readFileSync(p, 'utf8')); } catch { return null; }
}

async function readText(rel) {
    const p = fixturePath(rel);
    if (!p) return null;
    try { return await fsp.readFile(p, 'utf8'); } catch { return null; }
}

async function readJson(rel) {
    const t = await readText(rel);
    if (t === null) return null;
    return JSON.parse(t);  // a broken fixture is a 500, not a silent "missing"
}

async function statFile(p) {
    try {
        const s = await fsp.stat(p);
        return s.isFile() ? s : null;
    } catch { return null; }
}

// Placeholders in served documents: {{BASE}} is the origin the client used,
// {{HTTP_BASE}} the same origin with "http://" (where nothing answers: for
// replies that must be refused), {{DAYS_AGO:n}} today's date minus n days
// (YYYY-MM-DD, UTC).
function expandTemplate(text, ctx) {
    return text
        .replace(/\{\{BASE\}\}/g, ctx.base)
        .replace(/\{\{HTTP_BASE\}\}/g, ctx.base.replace(/^https:/, 'http:'))
        .replace(/\{\{DAYS_AGO:(-?\d+)\}\}/g, (_, n) => {
            const d = new Date(Date.now() - Number(n) * 86400000);
            return d.toISOString().slice(0, 10);
        });
}

function absoluteUrl(u, ctx) {
    return u.startsWith('/') ? ctx.base + u : expandTemplate(u, ctx);
}

// ------------------------------------------------------------------ users and sessions

async function loadUsers() {
    const u = await readJson('users.json');
    return Array.isArray(u) ? u : (u && Array.isArray(u.users) ? u.users : []);
}

function findUser(users, name) {
    const n = String(name).toLowerCase();
    return users.find((u) => String(u.username).toLowerCase() === n) || null;
}

const SESSION_DAYS = 30;

function makeToken(username) {
    const issued = Date.now();
    const expires = issued + SESSION_DAYS * 86400000;
    const nonce = crypto.randomBytes(6).toString('hex');
    const body = Buffer.from(`${username}|${issued}|${expires}|${nonce}`).toString('base64url');
    const mac = crypto.createHmac('sha256', sessionSecret).update(body).digest('base64url');
    return { token: `${body}.${mac}`, expires };
}

function checkToken(token) {
    if (!token || state.revokedTokens.has(token)) return null;
    const [body, mac] = token.split('.');
    if (!body || !mac) return null;
    const want = crypto.createHmac('sha256', sessionSecret).update(body).digest('base64url');
    if (want.length !== mac.length || !crypto.timingSafeEqual(Buffer.from(want), Buffer.from(mac))) return null;
    const [username, issued, expires] = Buffer.from(body, 'base64url').toString('utf8').split('|');
    if (!(Number(expires) > Date.now()) || Number(issued) < state.revokedBefore) return null;
    return username;
}

function parseCookies(header) {
    const out = {};
    for (const h of [].concat(header || [])) {
        for (const part of String(h).split(';')) {
            const eq = part.indexOf('=');
            if (eq < 0) continue;
            const k = part.slice(0, eq).trim();
            if (k && !(k in out)) out[k] = part.slice(eq + 1).trim();
        }
    }
    return out;
}

function httpDate(ms) {
    return new Date(ms).toUTCString();  // "Wed, 21 Oct 2026 07:28:00 GMT"
}

// The signed-in user of a request, or null after sending 401 (no session
// cookie) or 403 (a cookie that is unknown, expired or signed out).
async function requireUser(ctx) {
    const token = parseCookies(ctx.req.headers.cookie).kest_session;
    if (!token) {
        sendJson(ctx, 401, { status: 'error', message: 'Not signed in.' });
        return null;
    }
    const name = checkToken(token);
    const user = name !== null ? findUser(await loadUsers(), name) : null;
    if (!user) {
        sendJson(ctx, 403, { status: 'error', message: 'Your session has expired. Please sign in again.' });
        return null;
    }
    return user;
}

function catalogueFile(user) {
    return typeof user.catalogue === 'string' ? user.catalogue : 'catalogue.json';
}

// Ids owned per catalogue file, kept while the file's time and size stay the
// same: a family of a thousand products makes its catalogue large, and every
// product-data request asks.
const ownedIdsCache = new Map();

async function ownedIds(user) {
    const rel = catalogueFile(user);
    const p = fixturePath(rel);
    const st = p && await statFile(p);
    const key = st ? `${st.mtimeMs}|${st.size}` : null;
    const hit = ownedIdsCache.get(rel);
    if (key && hit && hit.key === key) return hit.ids;
    const ids = await readOwnedIds(rel);
    if (key) ownedIdsCache.set(rel, { key, ids });
    return ids;
}

async function readOwnedIds(rel) {
    const cat = await readJson(rel);
    const ids = new Set();
    if (cat && typeof cat.data === 'object' && cat.data) {
        for (const fam of Object.values(cat.data)) {
            if (!fam || typeof fam !== 'object') continue;
            for (const list of Object.values(fam)) {
                if (!Array.isArray(list)) continue;
                for (const p of list) if (p && p.PRODUCT_ID !== undefined) ids.add(parseInt(p.PRODUCT_ID, 10));
            }
        }
    }
    return ids;
}

// ------------------------------------------------------------------ bodies

// A body source: { length (bytes or null), open() -> async iterable of Buffers }.
function bufferSource(buf) {
    return {
        length: buf.length,
        async *open() {
            for (let i = 0; i < buf.length; i += 65536) yield buf.subarray(i, Math.min(buf.length, i + 65536));
        },
    };
}

function fileSource(p, size) {
    return { length: size, open: () => fs.createReadStream(p, { highWaterMark: 256 * 1024 }) };
}

function patternSource(n, seed) {
    return {
        length: n,
        async *open() { yield* pattern.chunks(n, seed); },
    };
}

// Flips byte `offset` of the content (XOR with `mask`).
function flipSource(src, offset, mask) {
    return {
        length: src.length,
        async *open() {
            let pos = 0;
            for await (let chunk of src.open()) {
                if (offset >= pos && offset < pos + chunk.length) {
                    chunk = Buffer.from(chunk);
                    chunk[offset - pos] ^= mask;
                }
                pos += chunk.length;
                yield chunk;
            }
        },
    };
}

// The content followed by `n` bytes of the /bytes pattern: a reply longer than what it stands for.
function extendedSource(src, n) {
    return {
        length: src.length === null ? null : src.length + n,
        async *open() {
            yield* src.open();
            yield* pattern.chunks(n, 0);
        },
    };
}

function gzipStream(src) {
    return Readable.from(src.open()).pipe(zlib.createGzip({ level: 6 }));
}

async function gzipSource(src, withLength) {
    let length = null;
    if (withLength) {
        // gzip output is deterministic: measure in one pass, send in another
        length = 0;
        for await (const c of gzipStream(src)) length += c.length;
    }
    return { length, open: () => gzipStream(src) };
}

// ------------------------------------------------------------------ faults

// The value of `map` (a Map or a plain object keyed by path) for `p`: an
// exact key wins over prefixes ending in "*", the longest prefix over shorter
// ones; undefined when nothing matches.
function matchPath(map, p) {
    const entries = map instanceof Map ? [...map] : Object.entries(map || {});
    let best = null;
    for (const [k, v] of entries) {
        if (k === p) return v;
        if (k.endsWith('*') && p.startsWith(k.slice(0, -1)) && (!best || k.length > best[0].length)) best = [k, v];
    }
    return best ? best[1] : undefined;
}

function faultFor(ctx) {
    if (ctx.query.get('__pass') === '1') return null;
    const entry = matchPath(state.faults, ctx.path);
    if (!entry) return null;
    const i = entry.used++;
    let f = i < entry.attempts.length ? entry.attempts[i] : (entry.repeat && entry.attempts.length ? entry.attempts[entry.attempts.length - 1] : null);
    if (f && typeof f === 'object' && Object.keys(f).length) {
        state.counters.faultsApplied++;
        return f;
    }
    return null;
}

function setFault(body) {
    if (!body || typeof body.path !== 'string' || !body.path.startsWith('/')) throw new Error('"path" must be a path beginning with "/"');
    const attempts = body.attempts === undefined ? [] : body.attempts;
    if (!Array.isArray(attempts)) throw new Error('"attempts" must be an array');
    for (const a of attempts) {
        if (a !== null && (typeof a !== 'object' || Array.isArray(a))) throw new Error('each attempt is an object or null');
        for (const k of Object.keys(a || {})) {
            if (!FAULT_KEYS.has(k)) throw new Error(`unknown fault key "${k}"`);
        }
    }
    if (attempts.length === 0) state.faults.delete(body.path);
    else state.faults.set(body.path, { attempts, repeat: !!body.repeat, used: 0 });
}

// Bytes per second for the body of a reply to `p` by the per-path throttles
// (server.json "throttles", replaced at run time through /__control/config);
// 0 = not limited by path.
function pathThrottle(p) {
    const map = state.config.throttles || (readJsonSync('server.json') || {}).throttles;
    const rate = Number(map ? matchPath(map, p) : 0);
    return rate > 0 ? rate : 0;
}

function checkThrottles(map) {
    if (map === null) return;
    if (typeof map !== 'object' || Array.isArray(map)) throw new Error('"throttles" must be an object or null');
    for (const [k, v] of Object.entries(map)) {
        if (!k.startsWith('/')) throw new Error(`throttle path "${k}" must begin with "/"`);
        if (!(Number(v) >= 0)) throw new Error(`throttle of "${k}" must be a number of bytes per second`);
    }
}

const FAULT_KEYS = new Set(['status', 'body', 'headers', 'delayMs', 'hang', 'reset', 'truncate', 'contentLength',
    'flip', 'mask', 'extra', 'drip', 'stall', 'stallMs', 'disconnect', 'scope', 'gzip', 'redirect', 'scheme',
    'redirectStatus']);

// ------------------------------------------------------------------ connections and counting

function connKey(sock) {
    return sock ? `${sock.remoteAddress}|${sock.remotePort}` : 'unknown';
}

function onSecureConnection(sock) {
    const rec = {
        id: nextConnectionId++, alpn: sock.alpnProtocol || null, open: true, requests: 0,
        currentStreams: 0, peakStreams: 0, kind: 'idle', openedAt: Date.now(),
    };
    const key = connKey(sock);
    connections.set(key, rec);
    sock.on('close', () => {
        rec.open = false;
        // keep closed records for the counters until the next reset, but bounded
        if (connections.get(key) === rec) connections.delete(key);
        closedConnections.push(rec);
        if (closedConnections.length > 500) closedConnections.shift();
    });
}
const closedConnections = [];

function allConnections() {
    return [...closedConnections, ...connections.values()].sort((a, b) => a.id - b.id);
}

function countersSnapshot() {
    const conns = allConnections();
    const data = conns.filter((c) => c.kind !== 'control' && (c.countedSinceReset !== false || c.requests > 0));
    return {
        ...state.counters,
        tlsConnections: data.filter((c) => c.countedSinceReset !== false).length,
        http2Sessions: data.filter((c) => c.countedSinceReset !== false && c.alpn === 'h2').length,
        peakStreamsPerConnection: Math.max(0, ...data.map((c) => c.peakStreams)),
        connections: data.map((c) => ({
            id: c.id, alpn: c.alpn, open: c.open, requests: c.requests,
            currentStreams: c.currentStreams, peakStreams: c.peakStreams,
        })),
    };
}

// ------------------------------------------------------------------ request context

function makeContext(req, res) {
    let authority = String(req.headers[':authority'] || req.headers.host || `localhost:${boundPort}`);
    // some clients send an IPv6 authority without brackets ("::1:8443")
    const bare = /^([0-9A-Fa-f:]*:[0-9A-Fa-f:]*):(\d+)$/.exec(authority);
    if (bare && !authority.startsWith('[') && bare[1].includes(':')) authority = `[${bare[1]}]:${bare[2]}`;
    let safeAuthority = /^[A-Za-z0-9.\-:[\]]+$/.test(authority) ? authority : `localhost:${boundPort}`;
    try { new URL(`https://${safeAuthority}/`); } catch { safeAuthority = `localhost:${boundPort}`; }
    const url = new URL(req.url || '/', `https://${safeAuthority}`);
    const sock = req.stream ? req.stream.session && req.stream.session.socket : req.socket;
    const ctx = {
        req, res, url,
        path: url.pathname,
        query: url.searchParams,
        base: `https://${safeAuthority}`,
        httpVersion: req.httpVersion,
        conn: connections.get(connKey(sock)) || null,
        sock,
        closed: false,
        status: 0,
        body: Buffer.alloc(0),
        logEntry: null,
    };
    res.on('close', () => { ctx.closed = true; });
    if (req.stream) req.stream.on('error', () => {});
    res.on('error', () => {});
    return ctx;
}

function beginStream(ctx, control) {
    const c = state.counters;
    if (ctx.conn) {
        if (control) { if (ctx.conn.kind === 'idle') ctx.conn.kind = 'control'; }
        else ctx.conn.kind = 'data';
    }
    if (control) return;
    c.totalRequests++;
    c.requests[ctx.path] = (c.requests[ctx.path] || 0) + 1;
    c.methods[ctx.req.method] = (c.methods[ctx.req.method] || 0) + 1;
    c.httpVersions[ctx.httpVersion] = (c.httpVersions[ctx.httpVersion] || 0) + 1;
    c.currentStreams++;
    c.peakStreams = Math.max(c.peakStreams, c.currentStreams);
    const conn = ctx.conn;
    if (conn) {
        conn.requests++;
        conn.currentStreams++;
        conn.peakStreams = Math.max(conn.peakStreams, conn.currentStreams);
    }
    let ended = false;
    const end = () => {
        if (ended) return;
        ended = true;
        c.currentStreams = Math.max(0, c.currentStreams - 1);
        if (conn) conn.currentStreams = Math.max(0, conn.currentStreams - 1);
    };
    ctx.res.on('finish', end);
    ctx.res.on('close', end);
    ctx.counted = true;
}

function logRequest(ctx) {
    const body = ctx.body;
    const printable = body.length <= 65536 && !/[\x00-\x08\x0e-\x1f]/.test(body.toString('latin1'));
    const headers = {};
    for (const [k, v] of Object.entries(ctx.req.headers)) if (!k.startsWith(':')) headers[k] = v;
    const entry = {
        seq: state.counters.totalRequests,
        time: new Date().toISOString(),
        method: ctx.req.method,
        path: ctx.path,
        query: Object.fromEntries(ctx.query),
        url: ctx.req.url,
        authority: ctx.base.replace(/^https:\/\//, ''),
        httpVersion: ctx.httpVersion,
        connection: ctx.conn ? ctx.conn.id : null,
        headers,
        bodyLength: body.length,
        body: printable ? body.toString('utf8') : null,
        status: 0,
    };
    ctx.logEntry = entry;
    state.requestLog.push(entry);
    if (state.requestLog.length > 2000) state.requestLog.shift();
}

async function readRequestBody(req, limit = 64 * 1024 * 1024) {
    const parts = [];
    let n = 0;
    for await (const c of req) {
        n += c.length;
        if (n > limit) throw Object.assign(new Error('request body too large'), { status: 413 });
        parts.push(c);
    }
    return Buffer.concat(parts);
}

// ------------------------------------------------------------------ sending

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function setStatus(ctx, status) {
    ctx.status = status;
    if (ctx.logEntry) ctx.logEntry.status = status;
    if (ctx.counted && status) {
        const s = String(status);
        state.counters.statuses[s] = (state.counters.statuses[s] || 0) + 1;
    }
}

function waitDrainOrClose(ctx) {
    return new Promise((resolve) => {
        if (ctx.closed) return resolve();
        const done = () => { ctx.res.off('drain', done); ctx.res.off('close', done); resolve(); };
        ctx.res.on('drain', done);
        ctx.res.on('close', done);
    });
}

function waitClose(ctx) {
    return new Promise((resolve) => { if (ctx.closed) resolve(); else ctx.res.on('close', resolve); });
}

function writeChunk(ctx, chunk) {
    return new Promise((resolve) => {
        if (ctx.closed) return resolve(false);
        state.counters.bytesSent += chunk.length;
        if (ctx.res.write(chunk)) resolve(true);
        else waitDrainOrClose(ctx).then(() => resolve(!ctx.closed));
    });
}

function flushThen(ctx) {
    return new Promise((resolve) => {
        if (ctx.closed) return resolve();
        ctx.res.write(Buffer.alloc(0), () => resolve());
        setTimeout(resolve, 200);
    });
}

function destroyStream(ctx, scope) {
    if (ctx.closed) return;
    // Not from inside a write callback: resetting a stream while nghttp2 is
    // still packing its data aborts node (a native assertion).
    setImmediate(() => {
        if (ctx.closed) return;
        if (ctx.req.stream) {
            if (scope === 'connection') ctx.req.stream.session.destroy();
            else ctx.req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
        } else {
            ctx.req.socket.destroy();
        }
    });
}

// Sends a reply through the fault `f` (may be null).
// reply: { status, headers, source (body source or null) }
async function send(ctx, reply, f) {
    f = f || {};
    let status = reply.status;
    const headers = Object.assign({}, reply.headers || {});
    let source = reply.source;
    if (ctx.req.method === 'HEAD') source = null;

    if (source && f.flip !== undefined) source = flipSource(source, Number(f.flip), f.mask === undefined ? 1 : Number(f.mask) & 0xff);
    if (source && f.extra !== undefined) source = extendedSource(source, Number(f.extra));
    const wantLength = f.contentLength !== false;
    if (source && f.gzip) {
        source = await gzipSource(source, wantLength);
        headers['content-encoding'] = 'gzip';
    }
    if (f.headers) Object.assign(headers, f.headers);
    if (ctx.closed) return;

    setStatus(ctx, status);
    const res = ctx.res;
    for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
    const noBody = status === 204 || status === 304 || (status >= 100 && status < 200);
    if (source && wantLength && source.length !== null && !noBody) res.setHeader('content-length', String(source.length));
    res.writeHead(status);
    if (!source || noBody) {
        res.end();
        return;
    }

    // wire-level behaviour: where to cut and what to do there
    let cut = null, action = null;
    if (f.truncate !== undefined) { cut = Number(f.truncate); action = 'truncate'; }
    if (f.disconnect !== undefined) { cut = Number(f.disconnect); action = 'disconnect'; }
    if (f.stall !== undefined) { cut = Number(f.stall === true ? 0 : f.stall); action = 'stall'; }
    // control replies are never slowed down; the lowest of the other limits wins
    const limits = ctx.control ? [] : [f.drip, state.config.throttle, pathThrottle(ctx.path)];
    const rate = Math.min(...limits.map(Number).filter((r) => r > 0), Infinity);

    let sent = 0;
    const t0 = Date.now();
    let stalled = false;
    const pace = async (n) => {
        if (rate === Infinity) return;
        const due = t0 + ((sent + n) * 1000) / rate;
        const wait = due - Date.now();
        if (wait > 0) await sleep(wait);
    };
    const slice = rate === Infinity ? Infinity : Math.max(1, Math.floor(rate / 20));

    const iterator = source.open();
    try {
        outer:
        for await (let chunk of iterator) {
            while (chunk.length) {
                if (ctx.closed) break outer;
                if (cut !== null && !stalled && sent >= cut) {
                    if (action === 'stall') {
                        stalled = true;
                        if (f.stallMs !== undefined) { await sleep(Number(f.stallMs)); continue; }
                        await waitClose(ctx);
                        break outer;
                    }
                    break outer;
                }
                let n = Math.min(chunk.length, slice);
                if (cut !== null && !stalled) n = Math.min(n, cut - sent);
                await pace(n);
                if (!(await writeChunk(ctx, chunk.subarray(0, n)))) break outer;
                sent += n;
                chunk = chunk.subarray(n);
            }
        }
    } finally {
        if (iterator && typeof iterator.destroy === 'function') iterator.destroy();
    }
    if (ctx.closed) return;
    if (action === 'stall' && !stalled && cut !== null && sent >= cut) {
        // the cut fell exactly on the end of the body
        if (f.stallMs === undefined) { await waitClose(ctx); return; }
        await sleep(Number(f.stallMs));
    }
    if (action === 'disconnect' && cut !== null && sent >= cut) {
        await flushThen(ctx);
        destroyStream(ctx, f.scope);
        return;
    }
    if (action === 'truncate' && cut !== null && sent >= cut && !ctx.req.stream && wantLength && source.length !== null && sent < source.length) {
        // HTTP/1.1 with a declared length can only show a short body by closing
        await flushThen(ctx);
        setImmediate(() => ctx.req.socket.destroy());
        return;
    }
    res.end();
}

function sendJson(ctx, status, obj, extraHeaders) {
    const body = Buffer.from(JSON.stringify(obj));
    return send(ctx, { status, headers: Object.assign({ 'content-type': 'application/json; charset=utf-8' }, extraHeaders || {}), source: bufferSource(body) }, ctx.fault);
}

function sendText(ctx, status, text, type = 'text/plain; charset=utf-8', extraHeaders) {
    const body = Buffer.from(text, 'utf8');
    return send(ctx, { status, headers: Object.assign({ 'content-type': type }, extraHeaders || {}), source: bufferSource(body) }, ctx.fault);
}

function notFound(ctx) {
    return sendJson(ctx, 404, { status: 'error', message: `Not found: ${ctx.path}` });
}

function methodNotAllowed(ctx, allowed) {
    return sendJson(ctx, 405, { status: 'error', message: `Method ${ctx.req.method} not allowed` }, { allow: allowed });
}

const CONTENT_TYPES = {
    '.png': 'image/png', '.webp': 'image/webp', '.svg': 'image/svg+xml', '.jpg': 'image/jpeg',
    '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.json': 'application/json; charset=utf-8',
    '.md': 'text/markdown; charset=utf-8', '.txt': 'text/plain; charset=utf-8',
};

async function sendFile(ctx, p, type) {
    const st = p && await statFile(p);
    if (!st) return notFound(ctx);
    const ct = type || CONTENT_TYPES[path.extname(p).toLowerCase()] || 'application/octet-stream';
    return send(ctx, {
        status: 200,
        headers: { 'content-type': ct, 'last-modified': httpDate(st.mtimeMs) },
        source: fileSource(p, st.size),
    }, ctx.fault);
}

// ------------------------------------------------------------------ form parsing

// "&a=1&b=x%20y": percent-decoding only ("+" stays "+"), as the client
// escapes a blank as %20.
function parseStrictForm(text) {
    const out = {};
    for (const piece of text.split('&')) {
        if (!piece) continue;
        const eq = piece.indexOf('=');
        const k = decodeURIComponent(eq < 0 ? piece : piece.slice(0, eq));
        out[k] = eq < 0 ? '' : decodeURIComponent(piece.slice(eq + 1));
    }
    return out;
}

// application/x-www-form-urlencoded as browsers and URL classes write it.
function parseForm(text) {
    return Object.fromEntries(new URLSearchParams(text));
}

function parseMultipart(body, contentType) {
    const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
    if (!m) throw Object.assign(new Error('multipart body without boundary'), { status: 400 });
    const boundary = Buffer.from('--' + (m[1] || m[2]).trim());
    const parts = [];
    let pos = body.indexOf(boundary);
    if (pos < 0) throw Object.assign(new Error('boundary not found in body'), { status: 400 });
    for (;;) {
        pos += boundary.length;
        if (body.subarray(pos, pos + 2).toString() === '--') break;
        if (body.subarray(pos, pos + 2).toString() === '\r\n') pos += 2;
        const headEnd = body.indexOf('\r\n\r\n', pos);
        if (headEnd < 0) throw Object.assign(new Error('broken multipart part'), { status: 400 });
        const head = body.subarray(pos, headEnd).toString('utf8');
        const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), boundary]), headEnd + 4);
        if (next < 0) throw Object.assign(new Error('unterminated multipart part'), { status: 400 });
        const headers = {};
        for (const line of head.split('\r\n')) {
            const c = line.indexOf(':');
            if (c > 0) headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
        }
        const disp = headers['content-disposition'] || '';
        const name = (/\bname="([^"]*)"/i.exec(disp) || [])[1];
        const filename = (/\bfilename="([^"]*)"/i.exec(disp) || [])[1];
        parts.push({ name, filename, contentType: headers['content-type'] || null, data: body.subarray(headEnd + 4, next) });
        pos = next + 2;
    }
    return parts;
}

// ------------------------------------------------------------------ version compare

function compareVersions(a, b) {
    const pa = String(a).split('.').map((x) => parseInt(x, 10) || 0);
    const pb = String(b).split('.').map((x) => parseInt(x, 10) || 0);
    for (let i = 0; i < Math.max(pa.length, pb.length); ++i) {
        const d = (pa[i] || 0) - (pb[i] || 0);
        if (d) return d < 0 ? -1 : 1;
    }
    return 0;
}

// ------------------------------------------------------------------ routes

async function routeLogin(ctx, clientId) {
    if (ctx.req.method !== 'POST' && ctx.req.method !== 'GET') return methodNotAllowed(ctx, 'GET, POST');
    let form;
    try {
        form = parseStrictForm(ctx.body.toString('utf8'));
    } catch {
        return sendJson(ctx, 400, { status: 'error', message: 'Malformed request body.' });
    }
    const users = await loadUsers();
    let user = null;
    if (form.username !== undefined) {
        user = findUser(users, form.username);
        if (!user || form.password === undefined || String(user.password) !== form.password) {
            return sendJson(ctx, 200, { status: 'error', message: 'Wrong e-mail address or password.' });
        }
    } else {
        const name = checkToken(parseCookies(ctx.req.headers.cookie).kest_session);
        user = name !== null ? findUser(users, name) : null;
        if (!user) return sendJson(ctx, 200, { status: 'error', message: 'Your session has expired. Please sign in again.' });
    }

    const reply = { status: 'success' };
    reply[`credentials_${clientId}_json`] = {
        username: user.username,
        firstname: user.firstname !== undefined ? user.firstname : user.username,
        fullname: user.fullname !== undefined ? user.fullname : (user.firstname || user.username),
    };
    if (typeof user.avatar === 'string' && user.avatar) {
        const p = fixturePath(user.avatar);
        const bytes = p && await fsp.readFile(p).catch(() => null);
        if (bytes && bytes.length) {
            const digest = crypto.createHash('md5').update(bytes).digest('hex');
            if (form.avatar !== digest) reply.avatar_png = bytes.toString('base64');
        }
    }
    const { token, expires } = makeToken(user.username);
    const exp = httpDate(expires);
    const cookies = [
        `kest_session=${token}; expires=${exp}; Max-Age=${SESSION_DAYS * 86400}; path=/; secure; HttpOnly`,
        `kest_user=${encodeURIComponent(user.username)}; expires=${exp}; path=/; secure`,
        `kest_csrf=${crypto.randomBytes(12).toString('hex')}; path=/; secure`,
    ];
    return sendJson(ctx, 200, reply, { 'set-cookie': cookies });
}

async function routeLogout(ctx) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'POST') return methodNotAllowed(ctx, 'GET, POST');
    const token = parseCookies(ctx.req.headers.cookie).kest_session;
    if (token) state.revokedTokens.add(token);
    const gone = 'expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=0; path=/';
    return sendJson(ctx, 200, { status: 'success' }, {
        'set-cookie': [`kest_session=deleted; ${gone}; secure; HttpOnly`, `kest_user=deleted; ${gone}; secure`],
    });
}

async function routeCatalogue(ctx) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return methodNotAllowed(ctx, 'GET');
    const user = await requireUser(ctx);
    if (!user) return;
    const text = await readText(catalogueFile(user));
    if (text === null) return sendJson(ctx, 200, { families: [], familyNames: {}, categories: {}, data: {} });
    return sendText(ctx, 200, expandTemplate(text, ctx), 'application/json; charset=utf-8');
}

const PLATFORMS = () => {
    const cfg = readJsonSync('server.json');
    return cfg && Array.isArray(cfg.platforms) ? cfg.platforms : ['windows'];
};

async function productAccess(ctx, platform, idText) {
    if (!PLATFORMS().includes(platform) || !/^\d+$/.test(idText)) { notFound(ctx); return null; }
    const user = await requireUser(ctx);
    if (!user) return null;
    const id = parseInt(idText, 10);
    if (!(await ownedIds(user)).has(id)) {
        sendJson(ctx, 403, { status: 'error', message: 'This product is not owned by the account.' });
        return null;
    }
    const text = await readText(`products/${id}.json`);
    if (text === null) { notFound(ctx); return null; }
    return { id, text: expandTemplate(text, ctx) };
}

async function routeProductData(ctx, platform, idText) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return methodNotAllowed(ctx, 'GET');
    const p = await productAccess(ctx, platform, idText);
    if (!p) return;
    return sendText(ctx, 200, p.text, 'application/json; charset=utf-8');
}

// NAME "$morva$/Presets/a.mvp" is stored as files/<id>/morva/Presets/a.mvp
function contentPath(id, name) {
    const rel = String(name).replace(/^\$([^$/]*)\$/, '$1');
    return fixturePath(path.join('files', String(id), rel));
}

async function routeFileList(ctx, version, platform, idText) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return methodNotAllowed(ctx, 'GET');
    const p = await productAccess(ctx, platform, idText);
    if (!p) return;
    const doc = JSON.parse(p.text);
    const custom = await readJson(`products/${p.id}.urls.json`);
    const urls = {};
    if (custom && typeof custom === 'object') {
        for (const [crc, u] of Object.entries(custom)) urls[crc] = absoluteUrl(String(u), ctx);
    } else {
        for (const f of Array.isArray(doc.files) ? doc.files : []) {
            if (!f || f.CRC32C === undefined) continue;
            const crc = String(Number(f.CRC32C) >>> 0);
            const base = String(f.NAME || '').split('/').pop() || 'file';
            urls[crc] = `${ctx.base}/download/${p.id}/${crc}/${encodeURIComponent(base)}`;
        }
    }
    delete doc.urls;
    doc.urls = urls;
    return sendJson(ctx, 200, doc);
}

async function routeDownload(ctx, idText, crcText) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return methodNotAllowed(ctx, 'GET');
    const id = parseInt(idText, 10);
    const doc = await readJson(`products/${id}.json`);
    const crc = Number(crcText) >>> 0;
    const file = doc && Array.isArray(doc.files) ? doc.files.find((f) => f && (Number(f.CRC32C) >>> 0) === crc) : null;
    if (!file) return notFound(ctx);
    const p = contentPath(idText, file.NAME);
    if (!(p && await statFile(p))) {
        // large files of the demo are the /bytes pattern, never written to
        // disk: products/<id>.pattern.json maps their CRC to size and seed
        const generated = ((await readJson(`products/${id}.pattern.json`)) || {})[String(crc)];
        if (generated && Number.isSafeInteger(generated.size) && generated.size === Number(file.SIZE)) {
            return send(ctx, {
                status: 200,
                headers: { 'content-type': 'application/octet-stream' },
                source: patternSource(generated.size, Number(generated.seed) || 0),
            }, ctx.fault);
        }
    }
    return sendFile(ctx, p, 'application/octet-stream');
}

async function routeStatic(ctx, folder, rest) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return methodNotAllowed(ctx, 'GET');
    let rel;
    try { rel = decodeURIComponent(rest); } catch { return notFound(ctx); }
    if (!rel || rel.includes('\0')) return notFound(ctx);
    const base = fixturePath(folder);
    const p = fixturePath(path.join(folder, rel));
    if (!p || !base || !p.startsWith(base + path.sep)) return notFound(ctx);
    return sendFile(ctx, p);
}

async function routeUpdate(ctx, version) {
    if (ctx.req.method !== 'GET' && ctx.req.method !== 'HEAD') return methodNotAllowed(ctx, 'GET');
    const cfg = Object.assign({}, (await readJson('update.json')) || {}, state.config.update || {});
    if (cfg.reply !== undefined) {
        const text = typeof cfg.reply === 'string' ? cfg.reply : JSON.stringify(cfg.reply);
        return sendText(ctx, 200, expandTemplate(text, ctx), 'application/json; charset=utf-8');
    }
    // Each system gets its own installer under its own key: os=linux asks for "url_linux",
    // anything else for the Windows installer ("url_win").
    const os = ctx.query.get('os') === 'linux' ? 'linux' : 'win';
    const key = `url_${os}`;
    const arm = ctx.query.get('arch') === 'arm';
    const url = arm && cfg[`${key}_arm`] ? cfg[`${key}_arm`] : cfg[key];
    if (cfg.latest && url && compareVersions(version, cfg.latest) < 0) {
        return sendJson(ctx, 200, { version: String(cfg.latest), [key]: absoluteUrl(String(url), ctx) });
    }
    return sendJson(ctx, 200, { version: '', [key]: '' });
}

async function routeVersionHistory(ctx) {
    if (ctx.req.method !== 'POST') return methodNotAllowed(ctx, 'POST');
    const params = Object.assign({}, Object.fromEntries(ctx.query), parseForm(ctx.body.toString('utf8')));
    const family = String(params.family || '').toLowerCase();
    if (!/^[a-z0-9_-]+$/.test(family)) return sendText(ctx, 404, '');
    // the history of one version when the fixture has it, else the family's
    const version = String(params.version || '');
    let text = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(version) ? await readText(`versions/${family}/${version}.md`) : null;
    if (text === null) text = await readText(`versions/${family}.md`);
    if (text === null) return sendText(ctx, 404, '');
    return sendText(ctx, 200, expandTemplate(text, ctx), 'text/markdown; charset=utf-8');
}

async function routeCrash(ctx) {
    if (ctx.req.method !== 'POST') return methodNotAllowed(ctx, 'POST');
    const parts = parseMultipart(ctx.body, ctx.req.headers['content-type']);
    const fields = {};
    const files = [];
    const id = nextUploadId++;
    const dir = path.join(uploadsDir, `crash-${id}`);
    await fsp.mkdir(dir, { recursive: true });
    for (const part of parts) {
        if (part.filename !== undefined) {
            const safe = path.basename(part.filename).replace(/[^A-Za-z0-9._ ()-]/g, '_') || 'upload.bin';
            const p = path.join(dir, `${files.length}-${safe}`);
            await fsp.writeFile(p, part.data);
            files.push({ field: part.name, filename: part.filename, contentType: part.contentType, size: part.data.length, path: p });
        } else if (part.name !== undefined) {
            fields[part.name] = part.data.toString('utf8');
        }
    }
    const entry = { id, time: new Date().toISOString(), fields, files };
    await fsp.writeFile(path.join(dir, 'upload.json'), JSON.stringify(entry, null, 2));
    state.uploads.push(entry);
    for (const k of ['product', 'platform', 'version', 'userID']) {
        if (!fields[k]) return sendJson(ctx, 400, { status: 'error', message: `Missing field "${k}".` });
    }
    if (!files.some((f) => f.field === 'files')) return sendJson(ctx, 400, { status: 'error', message: 'Missing file "files".' });
    return sendJson(ctx, 200, { status: 'success' });
}

// --- generic endpoints

async function routeBytes(ctx, nText) {
    const n = Number(nText);
    if (!Number.isSafeInteger(n) || n < 0) return notFound(ctx);
    const seed = parseInt(ctx.query.get('seed') || '0', 10) || 0;
    return send(ctx, { status: 200, headers: { 'content-type': 'application/octet-stream' }, source: patternSource(n, seed) }, ctx.fault);
}

async function routeStatus(ctx, codeText) {
    const code = Number(codeText);
    if (!Number.isInteger(code) || code < 200 || code > 599) return notFound(ctx);
    if (code >= 300 && code < 400 && code !== 304) {
        return send(ctx, { status: code, headers: { location: '/echo' }, source: bufferSource(Buffer.from('')) }, ctx.fault);
    }
    return sendJson(ctx, code, { status: code });
}

async function routeEcho(ctx) {
    const headers = {};
    for (const [k, v] of Object.entries(ctx.req.headers)) if (!k.startsWith(':')) headers[k] = v;
    return sendJson(ctx, 200, {
        method: ctx.req.method,
        path: ctx.path,
        query: Object.fromEntries(ctx.query),
        httpVersion: ctx.httpVersion,
        headers,
        body: ctx.body.toString('utf8'),
        bodyBase64: ctx.body.toString('base64'),
        bodyLength: ctx.body.length,
    });
}

async function routeRedirect(ctx, nText) {
    const n = parseInt(nText, 10);
    if (!(n >= 0)) return notFound(ctx);
    const to = ctx.query.get('to');
    if (n === 0) {
        if (to && to.startsWith('/')) return redirectTo(ctx, 302, to);
        return sendJson(ctx, 200, { redirected: true });
    }
    return redirectTo(ctx, 302, `/redirect/${n - 1}${to ? `?to=${encodeURIComponent(to)}` : ''}`);
}

function redirectTo(ctx, status, location) {
    return send(ctx, { status, headers: { location }, source: bufferSource(Buffer.alloc(0)) }, null);
}

// a fault's redirect chain: /__hop/<n>?to=<original>&scheme=http|https
async function routeHop(ctx, nText) {
    const n = parseInt(nText, 10) || 0;
    const to = ctx.query.get('to') || '/';
    const scheme = ctx.query.get('scheme') === 'http' ? 'http' : 'https';
    const status = parseInt(ctx.query.get('status') || '302', 10);
    if (n > 0) {
        return redirectTo(ctx, status, `/__hop/${n - 1}?${new URLSearchParams({ to, scheme, status: String(status) })}`);
    }
    return redirectTo(ctx, status, hopTarget(ctx, to, scheme));
}

// The end of a redirect chain: the original request, marked so that it skips
// the fault list.
function hopTarget(ctx, to, scheme) {
    const final = to + (to.includes('?') ? '&' : '?') + '__pass=1';
    const host = ctx.base.replace(/^https:\/\//, '');
    return scheme === 'http' ? `http://${host}${final}` : final;
}

// ------------------------------------------------------------------ control

async function routeControl(ctx) {
    const m = ctx.req.method;
    const p = ctx.path.replace(/\/+$/, '');
    const body = () => (ctx.body.length ? JSON.parse(ctx.body.toString('utf8')) : {});
    const reply = (obj, status = 200) => send(ctx, {
        status, headers: { 'content-type': 'application/json; charset=utf-8' },
        source: bufferSource(Buffer.from(JSON.stringify(obj, null, 1))),
    }, null);
    try {
        switch (`${m} ${p}`) {
            case 'GET /__control/health': return reply({ ok: true, port: boundPort, fixtures: fixtureRoot, uploads: uploadsDir });
            case 'GET /__control/counters': return reply(countersSnapshot());
            case 'POST /__control/reset': {
                resetState();
                closedConnections.length = 0;
                for (const c of connections.values()) c.countedSinceReset = false;
                return reply({ ok: true });
            }
            case 'GET /__control/faults':
                return reply(Object.fromEntries([...state.faults].map(([k, v]) => [k, v])));
            case 'POST /__control/faults': {
                const b = body();
                if (Array.isArray(b)) b.forEach(setFault); else setFault(b);
                return reply({ ok: true });
            }
            case 'DELETE /__control/faults': state.faults.clear(); return reply({ ok: true });
            case 'GET /__control/config': return reply(state.config);
            case 'POST /__control/config': {
                const b = body();
                if (b.throttle !== undefined) state.config.throttle = Number(b.throttle) || 0;
                if (b.update !== undefined) state.config.update = b.update;
                if (b.throttles !== undefined) { checkThrottles(b.throttles); state.config.throttles = b.throttles; }
                if (b.maxConcurrentStreams !== undefined) {
                    runtimeSettings = { maxConcurrentStreams: Number(b.maxConcurrentStreams) };
                    for (const s of servers) s.updateSettings(runtimeSettings);
                }
                return reply(state.config);
            }
            case 'GET /__control/requests': {
                const want = ctx.query.get('path');
                return reply(want ? state.requestLog.filter((e) => e.path === want) : state.requestLog);
            }
            case 'GET /__control/uploads': return reply(state.uploads);
            case 'POST /__control/sessions/revoke': state.revokedBefore = Date.now() + 1; return reply({ ok: true });
            case 'POST /__control/shutdown': await reply({ ok: true }); setTimeout(() => shutdown(0), 50); return;
            case 'POST /__control/outage': {
                const ms = Number(body().ms);
                if (!(ms > 0)) throw new Error('"ms" must be a positive number of milliseconds');
                // Nothing is accepted from before the answer; the open connections go right after it.
                stopListening(ms);
                await reply({ ok: true });
                for (const sock of openSockets) sock.destroy();
                return;
            }
            default: return reply({ error: `unknown control request ${m} ${p}` }, 404);
        }
    } catch (e) {
        return reply({ error: String(e.message || e) }, 400);
    }
}

// ------------------------------------------------------------------ dispatch

const ROUTES = [
    [/^\/login\/([A-Za-z0-9_-]+)\/?$/, routeLogin],
    [/^\/logout\/?$/, routeLogout],
    [/^\/products\/owned\/?$/, routeCatalogue],
    [/^\/products\/list\/([^/]+)\/(\d+)\.json$/, routeProductData],
    [/^\/products\/urls\/([^/]+)\/([^/]+)\/(\d+)\/?$/, routeFileList],
    [/^\/download\/(\d+)\/(\d+)(?:\/[^/]*)?$/, routeDownload],
    [/^\/images\/(.+)$/, (ctx, rest) => routeStatic(ctx, 'images', rest)],
    [/^\/content\/(.+)$/, (ctx, rest) => routeStatic(ctx, 'content', rest)],
    [/^\/installers\/(.+)$/, (ctx, rest) => routeStatic(ctx, 'installers', rest)],
    [/^\/update\/([^/]+)\/?$/, routeUpdate],
    [/^\/version\/?$/, routeVersionHistory],
    [/^\/crash\/?$/, routeCrash],
    [/^\/bytes\/(\d+)$/, routeBytes],
    [/^\/status\/(\d+)$/, routeStatus],
    [/^\/echo(?:\/.*)?$/, routeEcho],
    [/^\/redirect\/(\d+)$/, routeRedirect],
    [/^\/__hop\/(\d+)$/, routeHop],
];

async function onRequest(req, res) {
    let ctx;
    try {
        ctx = makeContext(req, res);
    } catch {
        res.statusCode = 400;
        res.end();
        return;
    }
    const control = ctx.path.startsWith('/__control/');
    ctx.control = control;
    beginStream(ctx, control);
    try {
        ctx.body = await readRequestBody(req);
        if (control) return await routeControl(ctx);
        logRequest(ctx);
        log(`${ctx.httpVersion} ${req.method} ${req.url}`);

        const f = faultFor(ctx);
        ctx.fault = f;
        if (f) {
            if (f.delayMs) await sleep(Number(f.delayMs));
            if (ctx.closed) return;
            // Taken and never answered: no status, no header, until the client leaves.
            if (f.hang) { await waitClose(ctx); return; }
            if (f.reset) { setStatus(ctx, 0); destroyStream(ctx, f.scope); return; }
            if (f.redirect !== undefined) {
                // n redirect responses in all: this one, then n - 1 hops
                const n = Math.max(1, Number(f.redirect) || 1);
                const scheme = f.scheme === 'http' ? 'http' : 'https';
                const status = Number(f.redirectStatus || 302);
                if (n === 1) return await redirectTo(ctx, status, hopTarget(ctx, ctx.req.url, scheme));
                const q = new URLSearchParams({ to: ctx.req.url, scheme, status: String(status) });
                return await redirectTo(ctx, status, `/__hop/${n - 2}?${q}`);
            }
            if (f.status !== undefined || f.body !== undefined) {
                const status = f.status === undefined ? 200 : Number(f.status);
                const text = f.body !== undefined ? String(f.body) : JSON.stringify({ status: 'error', message: `HTTP ${status}` });
                return await send(ctx, { status, headers: { 'content-type': f.body !== undefined ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8' }, source: bufferSource(Buffer.from(text)) }, f);
            }
        }
        for (const [re, fn] of ROUTES) {
            const m = re.exec(ctx.path);
            if (m) return await fn(ctx, ...m.slice(1));
        }
        return await notFound(ctx);
    } catch (e) {
        log('error', e && e.stack);
        if (!ctx.closed && !res.headersSent) {
            const status = e && e.status ? e.status : 500;
            try { await send(ctx, { status, headers: { 'content-type': 'application/json; charset=utf-8' }, source: bufferSource(Buffer.from(JSON.stringify({ status: 'error', message: String(e.message || e) }))) }, null); } catch { /* gone */ }
        } else if (!ctx.closed) {
            destroyStream(ctx);
        }
    }
}

// ------------------------------------------------------------------ start-up

function loadCert(name) {
    const p = path.join(opts.certs, name);
    try { return fs.readFileSync(p); } catch (e) { fail(`cannot read ${p}: ${e.message}`); }
    return null;
}

const tlsOptions = {
    key: loadCert('server-key.pem'),
    cert: loadCert('server.pem'),
    allowHTTP1: true,
    settings: { maxConcurrentStreams: opts.maxStreams },
};

const servers = [];
let boundPort = 0;

// Every open socket, so that an outage can cut them.
const openSockets = new Set();
// HTTP/2 settings changed at run time, given to the servers an outage makes anew.
let runtimeSettings = null;

function makeServer() {
    const s = http2.createSecureServer(tlsOptions, onRequest);
    if (runtimeSettings) s.updateSettings(runtimeSettings);
    s.on('connection', (sock) => {
        openSockets.add(sock);
        sock.on('close', () => openSockets.delete(sock));
    });
    s.on('secureConnection', onSecureConnection);
    s.on('tlsClientError', () => { state.counters.tlsErrors++; });
    s.on('sessionError', () => {});
    s.on('error', (e) => log('server error', e.message));
    s.setTimeout(0);
    return s;
}

function listen(server, port, host) {
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen({ port, host, ipv6Only: host === '::1' }, () => { server.off('error', reject); resolve(server.address().port); });
    });
}

// Listens on the port (any free one for 0) and, for a loopback host, on [::1] with the same
// port when IPv6 loopback exists; resolves to the port.
async function listenAll(port) {
    const primary = makeServer();
    servers.push(primary);
    const bound = await listen(primary, port, opts.host);
    if (opts.host === '127.0.0.1' || opts.host === 'localhost') {
        // "localhost" may resolve to ::1 first: listen there too when possible
        const secondary = makeServer();
        try { await listen(secondary, bound, '::1'); servers.push(secondary); } catch { /* no IPv6 loopback */ }
    }
    return bound;
}

// An outage: the server goes away for `ms` milliseconds, as a stopped one does. New connections
// are refused (nothing listens on the port, control requests included) and the open ones are
// cut (by the caller), then it listens on the same port again with its state as it was.
let outageTimer = null;
function stopListening(ms) {
    if (outageTimer !== null) clearTimeout(outageTimer);
    for (const s of servers.splice(0)) s.close();
    outageTimer = setTimeout(() => {
        outageTimer = null;
        listenAll(boundPort).catch((e) => process.stderr.write(`server.js: listening again after an outage failed: ${e.message}\n`));
    }, ms);
}

let shuttingDown = false;
function shutdown(code) {
    if (shuttingDown) return;
    shuttingDown = true;
    if (outageTimer !== null) clearTimeout(outageTimer);
    for (const s of servers) s.close();
    if (ownUploadsDir) { try { fs.rmSync(uploadsDir, { recursive: true, force: true }); } catch { /* ignore */ } }
    // the temporary folder of a test helper, so that nothing is left behind
    // when the test process died; only folders named like the helper's own
    if (opts.removeOnExit && /^kest-standin-/.test(path.basename(path.resolve(opts.removeOnExit)))) {
        try { fs.rmSync(path.resolve(opts.removeOnExit), { recursive: true, force: true }); } catch { /* ignore */ }
    }
    process.exit(code);
}

async function main() {
    boundPort = await listenAll(opts.port);
    // The signals are heard before the port is announced: a parent that stops the server as soon as
    // it is ready still gets a clean exit.
    process.on('SIGTERM', () => shutdown(0));
    process.on('SIGINT', () => shutdown(0));
    process.on('SIGHUP', () => shutdown(0));
    if (opts.portFile) {
        const tmp = `${opts.portFile}.${process.pid}.tmp`;
        fs.writeFileSync(tmp, `${boundPort}\n`);
        fs.renameSync(tmp, opts.portFile);
    }
    process.stdout.write(`listening ${boundPort}\n`);

    if (!opts.ignoreStdin) {
        // a parent that gives us a pipe keeps it open while it wants us; when it
        // goes away (or exits, or crashes) the pipe closes and so do we
        let watch = false;
        try { const st = fs.fstatSync(0); watch = st.isFIFO() || st.isSocket(); } catch { /* no stdin */ }
        if (watch) {
            process.stdin.on('data', () => {});
            process.stdin.on('end', () => shutdown(0));
            process.stdin.on('close', () => shutdown(0));
            process.stdin.on('error', () => shutdown(0));
            process.stdin.resume();
        }
    }
}

process.on('uncaughtException', (e) => {
    process.stderr.write(`server.js: ${e && e.stack ? e.stack : e}\n`);
});

main().catch((e) => fail(e && e.message ? e.message : String(e)));
