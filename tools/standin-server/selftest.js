#!/usr/bin/env node
'use strict';
// Self-test of the stand-in server: makes certificates and a small demo
// fixture in a temporary folder, starts server.js, and checks every endpoint,
// every fault type and the counters over HTTP/2 and HTTP/1.1 with the test CA.
// Prints one line per check and "N passed, M failed"; exits 0 only when all
// checks passed.
//
//   node selftest.js [--certs DIR] [--keep] [--verbose]
//
// The certificate folder is --certs, else $KEST_TEST_CERT_DIR, else a
// temporary one; make-certs.sh fills it when it is incomplete.

const http2 = require('node:http2');
const https = require('node:https');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const zlib = require('node:zlib');
const crypto = require('node:crypto');
const { spawn, spawnSync } = require('node:child_process');
const pattern = require('./lib/pattern');
const { crc32c } = require('./lib/crc32c');

const here = __dirname;
const argv = process.argv.slice(2);
const keep = argv.includes('--keep');
const verbose = argv.includes('--verbose');
const certArg = argv.indexOf('--certs') >= 0 ? argv[argv.indexOf('--certs') + 1] : (process.env.KEST_TEST_CERT_DIR || null);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kest-standin-selftest-'));
const certs = certArg ? path.resolve(certArg) : path.join(work, 'certs');
const fixtures = path.join(work, 'fixtures');

let passed = 0, failed = 0;
const children = [];

function cleanup() {
    for (const c of children) { try { c.kill('SIGTERM'); } catch { /* gone */ } }
    if (!keep) fs.rmSync(work, { recursive: true, force: true });
}

function assert(cond, msg) { if (!cond) throw new Error(msg); }
function eq(a, b, msg) {
    if (JSON.stringify(a) !== JSON.stringify(b)) throw new Error(`${msg}: expected ${JSON.stringify(b)}, got ${JSON.stringify(a)}`);
}

async function check(name, fn, timeoutMs = 30000) {
    let timer;
    try {
        await Promise.race([
            fn(),
            new Promise((_, rej) => { timer = setTimeout(() => rej(new Error(`timed out after ${timeoutMs} ms`)), timeoutMs); }),
        ]);
        passed++;
        process.stdout.write(`ok - ${name}\n`);
    } catch (e) {
        failed++;
        process.stdout.write(`FAIL - ${name}: ${e && e.message ? e.message : e}\n`);
        if (verbose && e && e.stack) process.stdout.write(e.stack + '\n');
    } finally {
        clearTimeout(timer);
    }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ------------------------------------------------------------------ clients

let port = 0;
let ca = null;
const origin = () => `https://localhost:${port}`;

function h2connect(caPem = ca) {
    return new Promise((resolve, reject) => {
        const s = http2.connect(origin(), { ca: caPem, servername: 'localhost' });
        s.once('connect', () => resolve(s));
        s.once('error', reject);
    });
}

// One request on an HTTP/2 session. Resolves also on stream errors, with
// `error` set and the bytes received so far.
function h2req(session, p, { method = 'GET', headers = {}, body = null, onData = null } = {}) {
    return new Promise((resolve) => {
        const out = { status: 0, headers: {}, body: null, chunks: 0, error: null, ended: false };
        const parts = [];
        let st;
        try {
            st = session.request(Object.assign({ ':method': method, ':path': p }, headers));
        } catch (e) {
            out.error = e;
            return resolve(out);
        }
        out.stream = st;
        st.on('response', (h) => { out.status = h[':status']; out.headers = h; });
        st.on('data', (c) => { parts.push(c); out.chunks++; if (onData) onData(Buffer.concat(parts), out); });
        st.on('end', () => { out.ended = true; });
        st.on('error', (e) => { out.error = e; });
        st.on('close', () => {
            out.body = Buffer.concat(parts);
            if (!out.error && st.rstCode && st.rstCode !== http2.constants.NGHTTP2_NO_ERROR) out.error = new Error(`stream reset ${st.rstCode}`);
            resolve(out);
        });
        if (body) st.end(body); else st.end();
    });
}

async function h2(p, opts) {
    const s = await h2connect();
    try { return await h2req(s, p, opts); } finally { s.close(); }
}

// One HTTP/1.1 request on a connection of its own.
function h1(p, { method = 'GET', headers = {}, body = null, caPem = ca } = {}) {
    return new Promise((resolve) => {
        const out = { status: 0, headers: {}, body: null, error: null, httpVersion: null };
        const parts = [];
        const req = https.request({
            host: 'localhost', port, path: p, method, headers, ca: caPem, agent: false, ALPNProtocols: ['http/1.1'],
        }, (res) => {
            out.status = res.statusCode;
            out.headers = res.headers;
            out.httpVersion = res.httpVersion;
            res.on('data', (c) => parts.push(c));
            res.on('error', (e) => { out.error = e; });
            res.on('aborted', () => { out.error = out.error || new Error('aborted'); });
            res.on('close', () => {
                out.body = Buffer.concat(parts);
                if (!res.complete && !out.error) out.error = new Error('incomplete body');
                resolve(out);
            });
        });
        req.on('error', (e) => { out.error = e; out.body = Buffer.concat(parts); resolve(out); });
        if (body) req.end(body); else req.end();
    });
}

const json = (r) => JSON.parse(r.body.toString('utf8'));

async function control(method, p, obj) {
    const r = await h1(`/__control/${p}`, {
        method, headers: { 'content-type': 'application/json' },
        body: obj === undefined ? null : Buffer.from(JSON.stringify(obj)),
    });
    if (r.status !== 200) throw new Error(`control ${method} ${p}: HTTP ${r.status} ${r.body}`);
    return json(r);
}
const setFaults = (p, attempts, extra = {}) => control('POST', 'faults', Object.assign({ path: p, attempts }, extra));
const counters = () => control('GET', 'counters');
const reset = () => control('POST', 'reset', {});

function samePattern(buf, n, seed = 0) {
    if (buf.length !== n) return false;
    return buf.equals(pattern.buffer(n, seed));
}

// ------------------------------------------------------------------ server process

function startServer(extraArgs = []) {
    return new Promise((resolve, reject) => {
        const portFile = path.join(work, `port-${children.length}`);
        const child = spawn(process.execPath, [path.join(here, 'server.js'), '--fixtures', fixtures, '--certs', certs,
            '--port', '0', '--port-file', portFile, ...extraArgs], { stdio: ['pipe', 'pipe', 'inherit'] });
        children.push(child);
        let out = '';
        child.stdout.on('data', (d) => {
            out += d;
            const m = /listening (\d+)/.exec(out);
            if (m) resolve({ child, port: Number(m[1]), portFile });
        });
        child.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
    });
}

// ------------------------------------------------------------------ the checks

async function main() {
    if (!['ca.pem', 'other-ca.pem', 'server.pem', 'server-key.pem'].every((f) => fs.existsSync(path.join(certs, f)))) {
        const r = spawnSync('sh', [path.join(here, 'make-certs.sh'), certs], { stdio: 'inherit' });
        if (r.status !== 0) throw new Error('make-certs.sh failed');
    }
    ca = fs.readFileSync(path.join(certs, 'ca.pem'));
    const otherCa = fs.readFileSync(path.join(certs, 'other-ca.pem'));
    const g = spawnSync(process.execPath, [path.join(here, 'generate-demo.js'), fixtures, '--small', '--bulk-family', '--large-product'],
        { stdio: ['ignore', 'ignore', 'inherit'] });
    if (g.status !== 0) throw new Error('generate-demo.js failed');

    const srv = await startServer();
    port = srv.port;
    const catalogueDoc = JSON.parse(fs.readFileSync(path.join(fixtures, 'catalogue.json'), 'utf8'));
    const allProducts = [];
    for (const fam of Object.values(catalogueDoc.data)) for (const list of Object.values(fam)) allProducts.push(...list);

    await check('port file holds the listening port', async () => {
        eq(Number(fs.readFileSync(srv.portFile, 'utf8').trim()), port, 'port file');
    });

    await check('HTTP/2 and HTTP/1.1 on one port, verified against the test CA', async () => {
        const a = await h2('/echo?x=1', { method: 'POST', body: Buffer.from('hello') });
        eq(a.status, 200, 'h2 status');
        const ea = json(a);
        eq([ea.httpVersion, ea.method, ea.body, ea.query.x], ['2.0', 'POST', 'hello', '1'], 'h2 echo');
        const b = await h1('/echo', { headers: { 'x-test': 'yes' } });
        eq(b.httpVersion, '1.1', 'h1 version');
        eq(json(b).headers['x-test'], 'yes', 'h1 echo header');
    });

    await check('IPv6 loopback and 127.0.0.1 both answer', async () => {
        for (const host of ['127.0.0.1', '[::1]']) {
            const s = http2.connect(`https://${host}:${port}`, { ca });
            const r = await h2req(s, '/status/204');
            s.close();
            eq(r.status, 204, host);
        }
    });

    await check('an unrelated CA fails verification (HTTP/2 and HTTP/1.1)', async () => {
        const e2 = await h2connect(otherCa).then(() => null, (e) => e);
        assert(e2 && /certificate/i.test(e2.message), `h2 expected a certificate error, got ${e2 && e2.message}`);
        const r = await h1('/echo', { caPem: otherCa });
        assert(r.error && /certificate/i.test(r.error.message), `h1 expected a certificate error, got ${r.error}`);
        const c = await counters();
        assert(c.tlsErrors >= 2, `tlsErrors counted: ${c.tlsErrors}`);
    });

    await check('/bytes/<n> streams the documented pattern, with a seed', async () => {
        const r = await h2('/bytes/200000');
        assert(samePattern(r.body, 200000), 'pattern mismatch');
        eq(r.headers['content-length'], '200000', 'content-length');
        const s = await h1('/bytes/70000?seed=9');
        assert(samePattern(s.body, 70000, 9), 'seeded pattern mismatch');
        eq(pattern.byteAt(65536 * 251 + 5, 0), pattern.byteAt(5, 0), 'period');
    });

    await check('/bytes streams a large body without holding it', async () => {
        const n = 300 * 1024 * 1024;
        const s = await h2connect();
        let got = 0, crc = 0;
        await new Promise((resolve, reject) => {
            const st = s.request({ ':path': `/bytes/${n}` });
            st.on('data', (c) => { got += c.length; crc = require('./lib/crc32c').extend(crc, c); });
            st.on('end', resolve);
            st.on('error', reject);
        });
        s.close();
        eq(got, n, 'length');
        let want = 0;
        for (const c of pattern.chunks(n)) want = require('./lib/crc32c').extend(want, c);
        eq(crc, want, 'crc');
    }, 120000);

    await check('/status, /redirect and /echo', async () => {
        eq((await h2('/status/503')).status, 503, 'status');
        const r = await h2('/redirect/2');
        eq([r.status, r.headers.location], [302, '/redirect/1'], 'first hop');
        const last = await h1('/redirect/0');
        eq(json(last), { redirected: true }, 'end of chain');
    });

    // --- accounts
    const signIn = async (body, extraHeaders = {}) => h1('/login/zubit/', {
        method: 'POST', body: Buffer.from(body),
        headers: Object.assign({ 'content-type': 'application/x-www-form-urlencoded' }, extraHeaders),
    });
    let cookieHeader = null;
    const avatarBytes = fs.readFileSync(path.join(fixtures, 'avatars/demo.png'));

    await check('sign-in with a wrong password gives status error and a message', async () => {
        const r = await signIn('&username=demo%40example.com&password=nope');
        eq(r.status, 200, 'http status');
        const j = json(r);
        eq(j.status, 'error', 'status');
        assert(typeof j.message === 'string' && j.message.length > 0, 'message');
        assert(!r.headers['set-cookie'], 'no cookies on failure');
    });

    await check('sign-in gives the user record, the avatar and three cookies', async () => {
        const r = await signIn('&username=demo%40example.com&password=demo-pass');
        const j = json(r);
        eq(j.status, 'success', 'status');
        eq(j.credentials_zubit_json, { username: 'demo@example.com', firstname: 'Dana', fullname: 'Dana Demo' }, 'user record');
        assert(Buffer.from(j.avatar_png, 'base64').equals(avatarBytes), 'avatar bytes');
        const sc = r.headers['set-cookie'];
        eq(sc.length, 3, 'cookie count');
        assert(/^kest_session=[^;]+; expires=\w{3}, \d\d \w{3} \d{4} [\d:]{8} GMT;/.test(sc[0]), `session cookie: ${sc[0]}`);
        assert(/expires=/.test(sc[1]) && !/expires=/i.test(sc[2]), 'only the first two are persistent');
        cookieHeader = sc.map((c) => c.split(';')[0]).join('; ');
    });

    await check('the joined Set-Cookie value of HTTP/2 carries commas inside expiry dates', async () => {
        const r = await h2('/login/zubit/', { method: 'POST', body: Buffer.from('&username=demo%40example.com&password=demo-pass') });
        const sc = r.headers['set-cookie'];
        assert(Array.isArray(sc) && sc.length === 3, 'three headers');
        assert(sc.join(',').split(',').length > 3, 'dates contain commas');
    });

    await check('sign-in with the current avatar digest omits the picture', async () => {
        const md5 = crypto.createHash('md5').update(avatarBytes).digest('hex');
        const j = json(await signIn(`&username=demo%40example.com&password=demo-pass&avatar=${md5}`));
        eq([j.status, 'avatar_png' in j], ['success', false], 'reply');
    });

    await check('passwords are percent-decoded only ("+" is not a blank)', async () => {
        const users = JSON.parse(fs.readFileSync(path.join(fixtures, 'users.json'), 'utf8'));
        users.push({ username: 'odd user', password: 'a b+c&d' });
        fs.writeFileSync(path.join(fixtures, 'users.json'), JSON.stringify(users));
        eq(json(await signIn('&username=odd%20user&password=a%20b%2Bc%26d')).status, 'success', 'escaped');
        eq(json(await signIn('&username=odd+user&password=a+b%2Bc%26d')).status, 'error', 'plus signs');
    });

    await check('silent sign-in with stored cookies (GET and POST with avatar only)', async () => {
        const a = await h1('/login/zubit/', { headers: { cookie: cookieHeader } });
        eq(json(a).status, 'success', 'GET');
        const b = await signIn('&avatar=0123456789abcdef0123456789abcdef', { cookie: cookieHeader });
        const jb = json(b);
        eq([jb.status, 'avatar_png' in jb], ['success', true], 'POST');
        const c = await h1('/login/zubit/', { headers: { cookie: 'kest_session=forged.token' } });
        eq(json(c).status, 'error', 'forged cookie');
    });

    await check('catalogue needs the session cookie: 401 without, 403 with a bad one', async () => {
        eq((await h2('/products/owned/')).status, 401, 'no cookie');
        eq((await h2('/products/owned/', { headers: { cookie: 'kest_session=abc.def' } })).status, 403, 'bad cookie');
        const r = await h2('/products/owned/', { headers: { cookie: cookieHeader } });
        eq(r.status, 200, 'with cookie');
        const cat = json(r);
        eq(cat.families, ['morva', 'brambler', 'crates', 'ferrite'], 'families');
        eq(cat.familyNames.morva, 'MORVA', 'family name');
        assert(cat.data.morva.exp.length >= 20, 'morva expansions');
        assert(!r.body.toString().includes('{{'), 'placeholders expanded');
        assert(cat['auto-downloads'][0].URL.startsWith(`https://localhost:${port}/`), 'auto-download URL');
        const fresh = cat.data.crates.exp.find((p) => p.PRODUCT_ID === '430005');
        assert(/^\d{4}-\d\d-\d\d$/.test(fresh.RELEASEDATE), `release date ${fresh.RELEASEDATE}`);
        const first = cat.data.morva.main[0];
        eq(Object.keys(first).slice(0, 3), ['PRODUCT_ID', 'FAMILY', 'CATEGORY'], 'key order');
        eq(typeof first.FREE, 'boolean', 'FREE type');
    });

    await check('per-account catalogues: free and empty accounts', async () => {
        const free = json(await signIn('&username=free%40example.com&password=free-pass'));
        eq(free.status, 'success', 'sign-in');
        const r = await signIn('&username=free%40example.com&password=free-pass');
        const ck = r.headers['set-cookie'].map((c) => c.split(';')[0]).join('; ');
        const cat = json(await h2('/products/owned/', { headers: { cookie: ck } }));
        const ids = [];
        for (const fam of Object.values(cat.data)) for (const l of Object.values(fam)) for (const p of l) ids.push(p);
        assert(ids.length > 0 && ids.every((p) => p.FREE === true), 'only free products');
        eq((await h2('/products/list/windows/410001.json', { headers: { cookie: ck } })).status, 403, 'not owned');
        const e = await signIn('&username=empty%40example.com&password=empty-pass');
        const ce = e.headers['set-cookie'].map((c) => c.split(';')[0]).join('; ');
        eq(json(await h2('/products/owned/', { headers: { cookie: ce } })), {}, 'empty catalogue');
    });

    await check('product data matches the catalogue and the file list format', async () => {
        for (const p of allProducts) {
            const r = await h2(`/products/list/windows/${p.PRODUCT_ID}.json`, { headers: { cookie: cookieHeader } });
            eq(r.status, 200, `status ${p.PRODUCT_ID}`);
            const doc = json(r);
            eq(doc.last_modification, p.LAST_MODIFICATION, 'last_modification');
            assert(Array.isArray(doc.files) && doc.files.length > 0, 'files');
            let total = 0;
            for (const f of doc.files) {
                assert(/^\$[a-z]+\$\//.test(f.NAME), `NAME ${f.NAME}`);
                assert(Number.isInteger(f.SIZE) && Number.isInteger(f.CRC32C) && f.CRC32C >= 0 && f.CRC32C <= 0xffffffff, 'types');
                assert(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(f.MTIME), 'MTIME');
                total += f.SIZE;
            }
            eq(doc.total_length, total, 'total_length');
            assert(!('urls' in doc), 'no urls in product data');
        }
        eq((await h2('/products/list/mac/410001.json', { headers: { cookie: cookieHeader } })).status, 404, 'platform');
        eq((await h2('/products/list/windows/999999.json', { headers: { cookie: cookieHeader } })).status, 403, 'unknown id');
        eq((await h2('/products/list/windows/410001.json')).status, 401, 'no cookie');
    });

    await check('file list with urls; every file downloads in parallel with its size and CRC-32C', async () => {
        const id = 430001;
        const r = await h2(`/products/urls/3.1.1/windows/${id}/`, { headers: { cookie: cookieHeader } });
        eq(r.status, 200, 'status');
        const doc = json(r);
        eq(Object.keys(doc.urls).length, doc.files.length, 'one url per file');
        const s = await h2connect();
        const results = await Promise.all(doc.files.map((f) => {
            const u = new URL(doc.urls[String(f.CRC32C)]);
            eq(u.origin, `https://localhost:${port}`, 'url origin');
            return h2req(s, u.pathname + u.search).then((x) => [f, x]);
        }));
        s.close();
        for (const [f, x] of results) {
            eq(x.status, 200, f.NAME);
            eq(x.body.length, f.SIZE, `size of ${f.NAME}`);
            eq(crc32c(x.body), f.CRC32C, `crc of ${f.NAME}`);
        }
        eq((await h2(`/products/urls/3.1.1/windows/${id}`, { headers: { cookie: cookieHeader } })).status, 200, 'without trailing slash');
        eq((await h2(`/products/urls/3.1.1/windows/${id}/`)).status, 401, 'needs cookie');
    });

    await check('every product file of the demo is served with its listed CRC-32C', async () => {
        await control('POST', 'config', { throttles: {} });   // the large product at full speed
        const s = await h2connect();
        for (const p of allProducts) {
            const doc = json(await h2req(s, `/products/urls/3.1.1/windows/${p.PRODUCT_ID}/`, { headers: { cookie: cookieHeader } }));
            const got = await Promise.all(doc.files.map((f) => h2req(s, new URL(doc.urls[String(f.CRC32C)]).pathname)));
            got.forEach((x, i) => eq(crc32c(x.body), doc.files[i].CRC32C, doc.files[i].NAME));
        }
        s.close();
        await control('POST', 'config', { throttles: null });
    }, 120000);

    await check('images, auto-download content and installers are served', async () => {
        for (const key of ['LOGO', 'ZUBIT_LOGO', 'ZUBIT_SCREENSHOT']) {
            const p = allProducts.find((x) => x[key]);
            const r = await h2(p[key]);
            eq(r.status, 200, key);
            const ext = path.extname(p[key]);
            const sig = { '.png': '89504e47', '.webp': '52494646', '.svg': '3c3f786d' }[ext];
            eq(r.body.subarray(0, 4).toString('hex'), sig, `${key} signature`);
        }
        eq((await h2('/content/morva/sound-tags.json')).status, 200, 'auto-download');
        const inst = await h1('/installers/kest-zubit-setup.sh');
        assert(inst.body.toString().startsWith('#!/bin/sh'), 'installer script');
        eq((await h2('/images/..%2fusers.json')).status, 404, 'no escape from images/');
        eq((await h2('/images/%2e%2e/users.json')).status, 404, 'no escape (dots)');
    });

    await check('self-update: no update by default, an offer once configured, arm installer', async () => {
        const q = '?os=win&os-version=10.0.19045&arch=x64';
        eq(json(await h2(`/update/3.1.1/${q}`)), { version: '', url_win: '' }, 'current');
        await control('POST', 'config', { update: { latest: '3.2.0', url_win: '/installers/kest-zubit-setup.sh', url_win_arm: '/installers/arm.sh' } });
        eq(json(await h2(`/update/3.1.1/${q}`)), { version: '3.2.0', url_win: `https://localhost:${port}/installers/kest-zubit-setup.sh` }, 'offer');
        eq(json(await h2('/update/3.1.1/?os=win&os-version=10.0.22631&arch=arm')).url_win, `https://localhost:${port}/installers/arm.sh`, 'arm');
        eq(json(await h2(`/update/3.2.0/${q}`)).version, '', 'newer client');
        const lq = '?os=linux&os-version=6.1.0&arch=x64';
        eq(json(await h2(`/update/3.1.1/${lq}`)), { version: '', url_linux: '' }, 'linux: no installer for this system');
        await control('POST', 'config', { update: { latest: '3.2.0', url_win: '/installers/kest-zubit-setup.sh', url_linux: '/installers/linux.sh', url_linux_arm: '/installers/linux-arm.sh' } });
        eq(json(await h2(`/update/3.1.1/${lq}`)), { version: '3.2.0', url_linux: `https://localhost:${port}/installers/linux.sh` }, 'linux offer');
        eq(json(await h2('/update/3.1.1/?os=linux&os-version=6.1.0&arch=arm')).url_linux, `https://localhost:${port}/installers/linux-arm.sh`, 'linux arm');
        eq(json(await h2(`/update/3.1.1/${q}`)).url_win, `https://localhost:${port}/installers/kest-zubit-setup.sh`, 'windows unchanged');
        eq(json(await h2(`/update/3.2.0/${lq}`)), { version: '', url_linux: '' }, 'linux: newer client');
        await control('POST', 'config', { update: { reply: 'not json' } });
        eq((await h2(`/update/3.1.1/${q}`)).body.toString(), 'not json', 'raw reply');
        await control('POST', 'config', { update: null });
    });

    await check('self-update replies the tests need: http:// and local installer addresses, missing and failing installers', async () => {
        const q = '?os=win&os-version=10.0.19045&arch=x64';
        await control('POST', 'config', { update: { latest: '3.2.0', url_win: '{{HTTP_BASE}}/installers/kest-zubit-setup.sh' } });
        eq(json(await h2(`/update/3.1.1/${q}`)).url_win, `http://localhost:${port}/installers/kest-zubit-setup.sh`, 'http:// address');
        await control('POST', 'config', { update: { reply: { version: '3.2.0', url_win: '/tmp/kest-setup.sh' } } });
        eq(json(await h2(`/update/3.1.1/${q}`)), { version: '3.2.0', url_win: '/tmp/kest-setup.sh' }, 'local path sent verbatim');
        await control('POST', 'config', { update: { latest: '3.2.0', url_win: '/installers/no-such-setup.sh' } });
        eq((await h2(new URL(json(await h2(`/update/3.1.1/${q}`)).url_win).pathname)).status, 404, 'missing installer');
        await setFaults('/installers/kest-zubit-setup.sh', [{ status: 500, body: 'installer store unavailable' }]);
        const failing = await h2('/installers/kest-zubit-setup.sh');
        eq([failing.status, failing.body.toString()], [500, 'installer store unavailable'], 'failing installer');
        await control('POST', 'config', { update: null });
        await reset();
    });

    await check('the padded installer runs as a shell script, writes its mark and downloads slowly under a path throttle', async () => {
        const large = fs.readFileSync(path.join(fixtures, 'installers/kest-zubit-setup-large.sh'));
        eq(large.length, 1048576, 'size');
        const mark = path.join(work, 'installer-mark.log');
        const run = spawnSync('sh', [path.join(fixtures, 'installers/kest-zubit-setup-large.sh'), '/VERYSILENT'],
            { env: Object.assign({}, process.env, { KEST_INSTALLER_LOG: mark }) });
        eq(run.status, 0, 'exit code');
        assert(/Kest Zubit 3\.2\.0\t\/VERYSILENT/.test(fs.readFileSync(mark, 'utf8')), 'mark line');
        await control('POST', 'config', { throttles: { '/installers/*': 20000 } });
        const s = await h2connect();
        let got = 0;
        const p = h2req(s, '/installers/kest-zubit-setup-large.sh', { onData: (all) => { got = all.length; } });
        await sleep(300);
        assert(got < 200000, `throttled: ${got} bytes after 300 ms`);
        s.destroy();
        await p;
        await reset();
        eq((await control('GET', 'config')).throttles, null, 'reset restores the fixture throttles');
    });

    await check('per-path throttles: the fixture default, replaced at run time, refused when malformed', async () => {
        const cfg = JSON.parse(fs.readFileSync(path.join(fixtures, 'server.json'), 'utf8'));
        assert(cfg.throttles['/download/430101/*'] > 0, 'large product throttled by the fixture');
        const bad = await h1('/__control/config', { method: 'POST', body: Buffer.from(JSON.stringify({ throttles: { 'no-slash': 5 } })) });
        eq(bad.status, 400, 'malformed');
        const r = await h1('/__control/config', { method: 'POST', body: Buffer.from(JSON.stringify({ throttles: { '/bytes/*': 10000 } })) });
        eq(json(r).throttles, { '/bytes/*': 10000 }, 'set');
        const b = await h2('/bytes/2000');
        assert(samePattern(b.body, 2000) && b.chunks >= 2, `slowed into pieces: ${b.chunks}`);
        await control('POST', 'config', { throttles: null });
    });

    await check('large product: files generated from the pattern with their listed size and CRC-32C, throttled by default', async () => {
        const doc = json(await h2('/products/urls/3.1.1/windows/430101/', { headers: { cookie: cookieHeader } }));
        const big = doc.files.filter((f) => f.SIZE >= 1024 * 1024);
        eq(big.length, 4, 'four large files');
        eq(doc.total_length, doc.files.reduce((n, f) => n + f.SIZE, 0), 'total');
        assert(!fs.existsSync(path.join(fixtures, 'files/430101/crates/Orchestral Archive/Samples/Sustain 01.wav')), 'never written to disk');
        const u = new URL(doc.urls[String(big[0].CRC32C)]).pathname;
        const s = await h2connect();
        let got = 0;
        const slow = h2req(s, u, { onData: (all) => { got = all.length; } });
        await sleep(300);
        assert(got < big[0].SIZE / 4, `throttled: ${got} bytes after 300 ms`);
        s.destroy();
        await slow;
        await control('POST', 'config', { throttles: {} });
        const fast = await h2(u);
        eq([fast.body.length, crc32c(fast.body)], [big[0].SIZE, big[0].CRC32C], 'size and CRC-32C');
        await control('POST', 'config', { throttles: null });
    }, 60000);

    await check('bulk account: one family of 1,000 products with distinct icons, real sizes and CRC-32C', async () => {
        const r = await signIn('&username=bulk%40example.com&password=bulk-pass');
        eq(json(r).credentials_zubit_json.fullname, 'Bea Bulk', 'user');
        const ck = r.headers['set-cookie'].map((c) => c.split(';')[0]).join('; ');
        const cat = json(await h2('/products/owned/', { headers: { cookie: ck } }));
        eq([cat.families, cat.data.myriad.main.length, cat.data.myriad.exp.length], [['myriad'], 1, 999], 'family');
        const all = [...cat.data.myriad.main, ...cat.data.myriad.exp];
        // the client caches a picture under its name without id and stamp: every icon has its own
        const cacheName = (u) => {
            let n = u.split('/').pop();
            if (!/\.svg$/i.test(n)) n = n.slice(n.indexOf('_') + 1);
            return n.slice(0, n.lastIndexOf('_')) + n.slice(n.lastIndexOf('.'));
        };
        eq(new Set(all.map((p) => cacheName(p.LOGO))).size, 1000, 'distinct icon cache names');
        assert(all.some((p) => p.FREE) && all.some((p) => p.STATUS === 'IN DEVELOPMENT'), 'free and in-development products');
        const names = all.map((p) => p.DISPLAY_NAME);
        assert(names.includes('Myriad Pad 9') && names.includes('Myriad Pad 10'), 'numbered names');
        const s = await h2connect();
        const sample = all.filter((_, i) => i % 37 === 0);
        const icons = await Promise.all(sample.map((p) => h2req(s, p.LOGO)));
        icons.forEach((x, i) => eq([x.status, x.body.length > 100], [200, true], sample[i].LOGO));
        for (const p of sample) {
            const d = json(await h2req(s, `/products/urls/3.1.1/windows/${p.PRODUCT_ID}/`, { headers: { cookie: ck } }));
            eq(d.last_modification, p.LAST_MODIFICATION, 'last_modification');
            const got = await Promise.all(d.files.map((f) => h2req(s, new URL(d.urls[String(f.CRC32C)]).pathname)));
            got.forEach((x, i) => eq([x.body.length, crc32c(x.body)], [d.files[i].SIZE, d.files[i].CRC32C], d.files[i].NAME));
        }
        s.close();
        eq((await h2('/products/list/windows/410001.json', { headers: { cookie: ck } })).status, 403, 'demo products not owned');
        const h = await h2('/version/', { method: 'POST', body: Buffer.from('family=myriad&version=4.0.1') });
        assert(h.body.toString().startsWith('# Myriad'), 'family history');
    }, 60000);

    await check('version histories: POST with form parameters, markdown reply', async () => {
        const r = await h1('/version/', { method: 'POST', body: Buffer.from('family=zubit&version=3.1.1'), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
        eq(r.status, 200, 'status');
        assert(r.body.toString().startsWith('# Kest Zubit'), 'markdown');
        assert(/text\/markdown/.test(r.headers['content-type']), 'content type');
        const m = await h2('/version/', { method: 'POST', body: Buffer.from('family=morva&version=5.4.2') });
        assert(m.body.toString().startsWith('# Morva'), 'family history');
        eq((await h2('/version/?family=zubit')).status, 405, 'GET refused');
        const u = await h2('/version/', { method: 'POST', body: Buffer.from('family=nosuch&version=1') });
        eq([u.status, u.body.length], [404, 0], 'unknown family');
    });

    await check('version histories per version, and a 500 with a body', async () => {
        fs.mkdirSync(path.join(fixtures, 'versions/morva'), { recursive: true });
        fs.writeFileSync(path.join(fixtures, 'versions/morva/5.4.2.md'), '# Morva 5.4.2 only\n');
        const post = (body) => h2('/version/', { method: 'POST', body: Buffer.from(body) });
        eq((await post('family=MORVA&version=5.4.2')).body.toString(), '# Morva 5.4.2 only\n', 'the version\'s own');
        assert((await post('family=morva&version=5.4.0')).body.toString().startsWith('# Morva\n'), 'the family\'s otherwise');
        assert((await post('family=morva&version=../../users')).body.toString().startsWith('# Morva\n'), 'no way out of versions/');
        fs.rmSync(path.join(fixtures, 'versions/morva'), { recursive: true });
        await setFaults('/version/', [{ status: 500, body: 'History service down' }]);
        const f = await post('family=zubit&version=3.1.1');
        eq([f.status, f.body.toString()], [500, 'History service down'], '500 with a body');
    });

    await check('crash upload: multipart POST stored for tests, fields checked', async () => {
        const boundary = '----kest' + crypto.randomBytes(8).toString('hex');
        const zip = crypto.randomBytes(3000);
        const part = (name, value) => `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
        const body = Buffer.concat([
            Buffer.from(part('product', 'zubit') + part('platform', 'win') + part('version', '3.1.1') + part('userID', '999999')),
            Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="files"; filename="Kest Zubit 3.1.1 2024-01-02.zip"\r\nContent-Type: application/zip\r\n\r\n`),
            zip, Buffer.from(`\r\n--${boundary}--\r\n`),
        ]);
        const r = await h1('/crash/', { method: 'POST', body, headers: { 'content-type': `multipart/form-data; boundary=${boundary}` } });
        eq(json(r), { status: 'success' }, 'reply');
        const ups = await control('GET', 'uploads');
        const last = ups[ups.length - 1];
        eq(last.fields, { product: 'zubit', platform: 'win', version: '3.1.1', userID: '999999' }, 'fields');
        eq([last.files[0].field, last.files[0].filename, last.files[0].contentType], ['files', 'Kest Zubit 3.1.1 2024-01-02.zip', 'application/zip'], 'file');
        assert(fs.readFileSync(last.files[0].path).equals(zip), 'stored bytes');
        const bad = Buffer.from(part('product', 'zubit') + `--${boundary}--\r\n`);
        const b = await h2('/crash/', { method: 'POST', body: bad, headers: { 'content-type': `multipart/form-data; boundary=${boundary}` } });
        eq([b.status, json(b).status], [400, 'error'], 'missing fields');
    });

    await check('sign-out is logged with its cookie; an outage resets every request but the control ones', async () => {
        await reset();
        const r = await signIn('&username=demo%40example.com&password=demo-pass');
        const ck = r.headers['set-cookie'].map((c) => c.split(';')[0]).join('; ');
        await h1('/logout/', { headers: { cookie: ck } });
        const log = await control('GET', 'requests?path=/logout/');
        eq([log.length, log[0].headers.cookie, log[0].status], [1, ck, 200], 'logged');
        await setFaults('/*', [{ reset: true, scope: 'connection' }], { repeat: true });
        assert((await h2('/logout/', { headers: { cookie: ck } })).error, 'h2 refused');
        assert((await h1('/logout/', { headers: { cookie: ck } })).error, 'h1 refused');
        eq((await counters()).requests['/logout/'], 3, 'still counted');
        await reset();
        eq((await h2('/status/204')).status, 204, 'back');
    });

    await check('the request log names the origin each request used', async () => {
        await reset();
        const s = http2.connect(`https://127.0.0.1:${port}`, { ca });
        await h2req(s, '/echo');
        s.close();
        await h2('/echo');
        eq((await control('GET', 'requests?path=/echo')).map((e) => e.authority), [`127.0.0.1:${port}`, `localhost:${port}`], 'authorities');
    });

    await check('sign-out deletes the cookies and ends the session', async () => {
        const r = await h1('/logout/', { headers: { cookie: cookieHeader } });
        eq(json(r), { status: 'success' }, 'reply');
        const sc = r.headers['set-cookie'];
        assert(sc.length === 2 && sc.every((c) => /=deleted; expires=Thu, 01-Jan-1970/.test(c)), `cookies: ${sc}`);
        eq((await h2('/products/owned/', { headers: { cookie: cookieHeader } })).status, 403, 'old session refused');
        eq(json(await h1('/login/zubit/', { headers: { cookie: cookieHeader } })).status, 'error', 'silent sign-in refused');
        const again = await signIn('&username=demo%40example.com&password=demo-pass');
        cookieHeader = again.headers['set-cookie'].map((c) => c.split(';')[0]).join('; ');
    });

    await check('revoking all sessions through the control endpoint', async () => {
        await control('POST', 'sessions/revoke', {});
        eq((await h2('/products/owned/', { headers: { cookie: cookieHeader } })).status, 403, 'revoked');
        const again = await signIn('&username=demo%40example.com&password=demo-pass');
        cookieHeader = again.headers['set-cookie'].map((c) => c.split(';')[0]).join('; ');
        eq((await h2('/products/owned/', { headers: { cookie: cookieHeader } })).status, 200, 'new session');
    });

    // --- faults
    await check('fault: status per attempt, then normal', async () => {
        await reset();
        await setFaults('/bytes/10', [{ status: 503 }, { status: 404, body: 'gone' }, null, { status: 500 }]);
        const seen = [];
        for (let i = 0; i < 5; ++i) seen.push((await h2('/bytes/10')).status);
        eq(seen, [503, 404, 200, 500, 200], 'statuses');
    });

    await check('fault: repeat the last attempt, prefix paths', async () => {
        await setFaults('/status/*', [{ status: 502 }], { repeat: true });
        eq([(await h2('/status/200')).status, (await h2('/status/201')).status], [502, 502], 'prefix repeat');
        await setFaults('/status/*', []);
        eq((await h2('/status/201')).status, 201, 'cleared');
    });

    await check('fault: truncated body with and without Content-Length (HTTP/2 and HTTP/1.1)', async () => {
        await setFaults('/bytes/5000', [{ truncate: 1000 }, { truncate: 1000 }, { truncate: 1000, contentLength: false }, { truncate: 1000, contentLength: false }]);
        const a = await h2('/bytes/5000');
        eq([a.headers['content-length'], a.body.length], ['5000', 1000], 'h2 declared');
        const b = await h1('/bytes/5000');
        assert(b.error && b.body.length === 1000, `h1 declared: ${b.error} ${b.body && b.body.length}`);
        const c = await h2('/bytes/5000');
        eq([c.headers['content-length'], c.body.length, !!c.error], [undefined, 1000, false], 'h2 undeclared');
        assert(samePattern(c.body, 1000), 'prefix bytes');
        const d = await h1('/bytes/5000');
        eq([d.headers['content-length'], d.body.length, !!d.error], [undefined, 1000, false], 'h1 undeclared');
    });

    await check('fault: one flipped byte at an offset', async () => {
        await setFaults('/bytes/3000', [{ flip: 1234 }, { flip: 7, mask: 255 }]);
        const a = (await h2('/bytes/3000')).body, want = pattern.buffer(3000);
        const diff = [];
        for (let i = 0; i < 3000; ++i) if (a[i] !== want[i]) diff.push([i, a[i] ^ want[i]]);
        eq(diff, [[1234, 1]], 'first');
        const b = (await h1('/bytes/3000')).body;
        eq(b[7] ^ want[7], 255, 'mask');
    });

    await check('fault: extra bytes after the content, with the length declared or not', async () => {
        await setFaults('/bytes/3000', [{ extra: 200000 }, { extra: 100, contentLength: false }]);
        const a = await h2('/bytes/3000');
        eq([a.status, a.body.length, Number(a.headers['content-length'])], [200, 203000, 203000], 'declared');
        assert(samePattern(a.body.subarray(0, 3000), 3000), 'the content first');
        assert(samePattern(a.body.subarray(3000), 200000), 'then the pattern');
        const b = await h2('/bytes/3000');
        eq([b.body.length, b.headers['content-length']], [3100, undefined], 'without a length');
    });

    await check('fault: slow drip delivers the whole body in many pieces', async () => {
        await setFaults('/bytes/2000', [{ drip: 8000 }]);
        const r = await h2('/bytes/2000');
        assert(samePattern(r.body, 2000), 'body');
        assert(r.chunks >= 2, `chunks: ${r.chunks}`); // a loaded client may read several drips at once
    });

    await check('fault: stall keeps the stream open after N bytes; stallMs resumes', async () => {
        await setFaults('/bytes/4000', [{ stall: 1500 }, { stall: 100, stallMs: 200 }]);
        const s = await h2connect();
        let seen = 0;
        const p = h2req(s, '/bytes/4000', { onData: (all) => { seen = all.length; } });
        while (seen < 1500) await sleep(20);
        await sleep(400);
        eq(seen, 1500, 'no more bytes after the stall point');
        let c = await counters();
        eq(c.currentStreams, 1, 'stream still open');
        (await Promise.race([p, sleep(10).then(() => null)])) === null || assert(false, 'stream ended');
        s.destroy();
        await p;
        for (let i = 0; i < 50 && (c = await counters()).currentStreams; ++i) await sleep(20);
        eq(c.currentStreams, 0, 'closed after the client left');
        const r = await h2('/bytes/4000');
        assert(samePattern(r.body, 4000) && !r.error, 'resumed');
    });

    await check('fault: hang takes the request and never answers it until the client leaves', async () => {
        await setFaults('/echo', [{ hang: true }]);
        const s = await h2connect();
        let answered = false;
        const p = h2req(s, '/echo', { onData: () => { answered = true; } });
        let c = await counters();
        for (let i = 0; i < 50 && c.currentStreams === 0; ++i) { await sleep(20); c = await counters(); }
        eq(c.currentStreams, 1, 'the request was taken');
        (await Promise.race([p, sleep(300).then(() => null)])) === null || assert(false, 'answered');
        assert(!answered, 'no body');
        s.destroy();
        eq((await p).status, 0, 'no status');
        for (let i = 0; i < 50 && (c = await counters()).currentStreams; ++i) await sleep(20);
        eq(c.currentStreams, 0, 'closed after the client left');
        eq((await h2('/echo')).status, 200, 'answered after the fault');
    });

    await check('fault: disconnect mid-body (stream reset, HTTP/1.1 socket, whole connection)', async () => {
        await setFaults('/bytes/100000', [{ disconnect: 30000 }, { disconnect: 30000 }, { disconnect: 30000, scope: 'connection' }]);
        const a = await h2('/bytes/100000');
        assert(a.error && a.body.length <= 30000, `h2: ${a.error} ${a.body.length}`);
        const b = await h1('/bytes/100000');
        assert(b.error && b.body.length <= 30000, `h1: ${b.error} ${b.body.length}`);
        const s = await h2connect();
        const closed = new Promise((r) => s.once('close', r));
        const c = await h2req(s, '/bytes/100000');
        assert(c.error, 'connection scope');
        await closed;
    });

    await check('fault: reset before the response, delay and extra headers', async () => {
        await setFaults('/echo', [{ reset: true }, { reset: true }, { delayMs: 50, headers: { 'x-extra': 'on' } }]);
        assert((await h2('/echo')).error, 'h2 reset');
        assert((await h1('/echo')).error, 'h1 reset');
        eq((await h2('/echo')).headers['x-extra'], 'on', 'header');
    });

    await check('fault: gzip content-encoding with and without Content-Length', async () => {
        await setFaults('/bytes/50000', [{ gzip: true }, { gzip: true, contentLength: false }, { gzip: true, contentLength: false }]);
        const a = await h2('/bytes/50000');
        eq(a.headers['content-encoding'], 'gzip', 'encoding');
        eq(Number(a.headers['content-length']), a.body.length, 'compressed length');
        assert(samePattern(zlib.gunzipSync(a.body), 50000), 'decoded');
        const b = await h2('/bytes/50000');
        eq(b.headers['content-length'], undefined, 'no length');
        assert(samePattern(zlib.gunzipSync(b.body), 50000), 'decoded (no length)');
        const c = await h1('/bytes/50000');
        eq(c.headers['transfer-encoding'], 'chunked', 'h1 chunked');
        assert(samePattern(zlib.gunzipSync(c.body), 50000), 'decoded h1');
    });

    await check('fault: redirect chain of N hops, and a redirect to http://', async () => {
        await setFaults('/bytes/64', [{ redirect: 3 }, { redirect: 1, scheme: 'http', redirectStatus: 301 }]);
        let p = '/bytes/64', hops = 0, r;
        for (;;) {
            r = await h2(p);
            if (r.status !== 302) break;
            p = r.headers.location;
            ++hops;
        }
        eq([hops, r.status], [3, 200], 'hops');
        assert(samePattern(r.body, 64), 'final body');
        const h = await h2('/bytes/64');
        eq(h.status, 301, 'status');
        assert(h.headers.location.startsWith(`http://localhost:${port}/`), `location ${h.headers.location}`);
    });

    await check('fault: drip combined with gzip and flip on a product file', async () => {
        const doc = json(await h2('/products/urls/3.1.1/windows/410010/', { headers: { cookie: cookieHeader } }));
        const f = doc.files[0];
        const u = new URL(doc.urls[String(f.CRC32C)]).pathname;
        await setFaults(u, [{ flip: 3, gzip: true, drip: 200000 }]);
        const r = await h2(u);
        const body = zlib.gunzipSync(r.body);
        eq(body.length, f.SIZE, 'size');
        assert(crc32c(body) !== f.CRC32C, 'crc differs');
        eq(crc32c((await h2(u)).body), f.CRC32C, 'next attempt clean');
    });

    await check('fault: bad fault definitions are refused', async () => {
        const r = await h1('/__control/faults', { method: 'POST', body: Buffer.from(JSON.stringify({ path: '/x', attempts: [{ bogus: 1 }] })) });
        eq(r.status, 400, 'unknown key');
        const t = await h1('/__control/faults', { method: 'POST', body: Buffer.from('{') });
        eq(t.status, 400, 'bad json');
    });

    // --- counters
    await check('counters: requests per path, versions, TLS connections, concurrent streams', async () => {
        await reset();
        // ten streams held open at once: each stalls before its first byte
        await setFaults('/bytes/*', [{ stall: 0 }], { repeat: true });
        const s = await h2connect();
        const all = Promise.all(Array.from({ length: 10 }, (_, i) => h2req(s, `/bytes/${i + 1}`)));
        while ((await counters()).currentStreams < 10) await sleep(20);
        s.destroy();
        await all;
        while ((await counters()).currentStreams > 0) await sleep(20);
        await control('DELETE', 'faults');
        await h1('/echo');
        await h1('/echo');
        const c = await counters();
        eq(c.totalRequests, 12, 'total');
        eq([c.requests['/bytes/1'], c.requests['/echo']], [1, 2], 'per path');
        eq(c.httpVersions, { '2.0': 10, '1.1': 2 }, 'versions');
        eq(c.tlsConnections, 3, 'TLS connections (control connections excluded)');
        eq(c.peakStreams, 10, 'peak overall');
        eq(c.peakStreamsPerConnection, 10, 'peak per connection');
        eq(c.connections.map((x) => [x.alpn, x.requests]), [['h2', 10], ['http/1.1', 1], ['http/1.1', 1]], 'connections');
        eq(c.statuses['200'], 12, 'statuses');
        const log = await control('GET', 'requests?path=/echo');
        eq(log.length, 2, 'request log');
    });

    await check('server honours a lowered SETTINGS_MAX_CONCURRENT_STREAMS', async () => {
        await control('POST', 'config', { maxConcurrentStreams: 3 });
        const s = await h2connect();
        if (!s.remoteSettings || s.remoteSettings.maxConcurrentStreams !== 3) await new Promise((r) => s.once('remoteSettings', r));
        eq(s.remoteSettings.maxConcurrentStreams, 3, 'settings');
        s.close();
        await control('POST', 'config', { maxConcurrentStreams: 100 });
    });

    await check('global throttle slows every body into pieces', async () => {
        await control('POST', 'config', { throttle: 20000 });
        const r = await h2('/bytes/3000');
        await control('POST', 'config', { throttle: 0 });
        assert(samePattern(r.body, 3000) && r.chunks >= 3, `chunks ${r.chunks}`);
    });

    await check('reset clears faults and counters', async () => {
        await setFaults('/echo', [{ status: 500 }]);
        await reset();
        eq((await h2('/echo')).status, 200, 'fault gone');
        const c = await counters();
        eq([c.totalRequests, c.tlsConnections], [1, 1], 'counters restarted');
    });

    await check('the server exits when its standard input closes', async () => {
        const other = await startServer();
        const exited = new Promise((r) => other.child.once('exit', (code, sig) => r([code, sig])));
        other.child.stdin.end();
        eq(await exited, [0, null], 'exit');
    });

    await check('the server exits on SIGTERM', async () => {
        const other = await startServer();
        const exited = new Promise((r) => other.child.once('exit', (code) => r(code)));
        other.child.kill('SIGTERM');
        eq(await exited, 0, 'exit code');
    });
}

main()
    .catch((e) => { failed++; process.stdout.write(`FAIL - setup: ${e.stack || e}\n`); })
    .finally(() => {
        cleanup();
        process.stdout.write(`${passed} passed, ${failed} failed\n`);
        process.exit(failed ? 1 : 0);
    });
