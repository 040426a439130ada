#!/bin/sh
# Creates the test certificates of the stand-in server in OUTDIR:
#   ca.pem, ca-key.pem          test certificate authority
#   server.pem, server-key.pem  server certificate signed by that CA
#                               (DNS:localhost, IP:127.0.0.1, IP:::1)
#   other-ca.pem, other-ca-key.pem
#                               an unrelated CA that clients can be pointed at
#                               to see certificate verification fail
# Idempotent: does nothing when all files exist. Safe to run from several
# processes at once (a lock file serialises them, files appear atomically).
set -eu

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"

all_present() {
    for f in ca.pem ca-key.pem server.pem server-key.pem other-ca.pem; do
        [ -s "$out/$f" ] || return 1
    done
    return 0
}

all_present && exit 0

generate() {
    all_present && return 0
    work=$(mktemp -d "$out/.certs.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    days=3650

    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
        -keyout "$work/ca-key.pem" -out "$work/ca.pem" \
        -subj "/CN=Kest Stand-in Test CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

    openssl req -newkey rsa:2048 -nodes -sha256 \
        -keyout "$work/server-key.pem" -out "$work/server.csr" \
        -subj "/CN=localhost" 2>/dev/null
    cat > "$work/server.ext" <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
EOF
    openssl x509 -req -sha256 -days "$days" -in "$work/server.csr" \
        -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial \
        -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
        -keyout "$work/other-ca-key.pem" -out "$work/other-ca.pem" \
        -subj "/CN=Unrelated Test CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

    # test-only keys: readable, so that a server started as an unprivileged
    # user (permission tests) can load them
    chmod 644 "$work"/*.pem
    # keys first, certificates last: all_present() looks at the certificates
    for f in ca-key.pem server-key.pem other-ca-key.pem ca.pem other-ca.pem server.pem; do
        mv -f "$work/$f" "$out/$f"
    done
}

if command -v flock >/dev/null 2>&1; then
    (
        flock 9
        generate
    ) 9>"$out/.make-certs.lock"
else
    generate
fi
all_present
