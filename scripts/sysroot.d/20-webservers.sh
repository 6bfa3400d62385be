# Sourced by scripts/make-sysroot.sh (see there for ROOT, INSTALL_DIR, ...).
# The web servers' INI files (System and the application web server), the
# configuration tool, and the SSL administration service's library marker.

mkdir -p "$ROOT/etc/pellar/appweb" \
         "$ROOT/usr/local/pellar/bin" \
         "$ROOT/var/local/pellar/webservices/ZORV/KelWSSslAdmin" \
         "$ROOT/var/tmp/pellar/shared/mutex"

cat > "$ROOT/etc/pellar/appweb/ZorvSystemWebServer.ini" <<'INI'
[Default]
Enabled = True
Port = 80

[Hosts]
Default = "Default"
DefaultSSL = "controller-ssl"
_3F2504E0-4F89-11D3-9A0C-0305E82C3301 = "maintenance"

[DefaultSSL]
Enabled = True
Port = 443
Address = "0.0.0.0"
SSLEnabled = True
SSLCertificateFile = "/var/local/pellar/certstore/server_certs/server.cer"
SSLCertificateKeyFile = "/var/local/pellar/certstore/server_certs/server.key"

[_3F2504E0-4F89-11D3-9A0C-0305E82C3301]
Enabled = True
Port = 8081
Address = "127.0.0.1"
SSLEnabled = False

INI

cat > "$ROOT/etc/pellar/appweb/ZorvWebAppServer.ini" <<'INI'
[Default]
Enabled = True
Port = 8080

[Hosts]
Default = "Default"
DefaultSSL = "apps-ssl"

[DefaultSSL]
Enabled = True
Port = 8443
Address = "0.0.0.0"
SSLEnabled = True
SSLCertificateFile = "/var/local/pellar/certstore/server_certs/server.cer"
SSLCertificateKeyFile = "/var/local/pellar/certstore/server_certs/server.key"

INI

# The configuration tool; an install tree without it gets a root without it (the
# enable/disable commands then answer "Operation not permitted").
if [ -x "$INSTALL_DIR/bin/zorvrtcfg" ]; then
  install -m 0755 "$INSTALL_DIR/bin/zorvrtcfg" "$ROOT/usr/local/pellar/bin/zorvrtcfg"
else
  echo "20-webservers.sh: $INSTALL_DIR/bin/zorvrtcfg not installed; left out" >&2
fi

# Only the presence of this library is ever tested.
printf 'SSL administration service placeholder\n' \
  > "$ROOT/var/local/pellar/webservices/ZORV/KelWSSslAdmin/libcertkeeper.so"
