# Sourced by scripts/make-sysroot.sh (see there for ROOT, INSTALL_DIR, ...).
# The certificate store: a sample server key and self-signed certificate,
# generated here so that no key is ever part of the checkout. The names are
# the ones the web server INI files point at.

certstore_dir="$ROOT/var/local/pellar/certstore/server_certs"
mkdir -p "$certstore_dir"
chmod 0700 "$certstore_dir"
if ! command -v openssl > /dev/null 2>&1; then
  echo "make-sysroot: openssl is needed to generate the sample certificate" >&2
  false
fi
(
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
    -keyout "$certstore_dir/server.key" -out "$certstore_dir/server.cer" \
    > /dev/null 2>&1
)
if [ ! -s "$certstore_dir/server.key" ] || [ ! -s "$certstore_dir/server.cer" ]; then
  echo "make-sysroot: generating the sample certificate failed" >&2
  false
fi
chmod 0600 "$certstore_dir/server.key"
chmod 0644 "$certstore_dir/server.cer"
unset certstore_dir
