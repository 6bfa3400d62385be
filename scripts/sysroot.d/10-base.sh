# Sourced by scripts/make-sysroot.sh (see there for ROOT, INSTALL_DIR, ...).
# The directory skeleton, the host module's services registry with three
# deployed services, and the web-services API key store.

mkdir -p "$ROOT/etc/pellar/appweb" \
         "$ROOT/etc/pellar/share" \
         "$ROOT/mnt/userfs/etc/pellar/appweb" \
         "$ROOT/usr/local/pellar/bin" \
         "$ROOT/usr/local/pellar/share" \
         "$ROOT/var/local/pellar/webservices" \
         "$ROOT/var/local/pellar/certstore/server_certs" \
         "$ROOT/var/tmp/pellar/shared/mutex"

cat > "$ROOT/var/local/pellar/webservices/registry.ini" <<'INI'
[DataLogger]
Status = "Running"
PID = "1207"
VirtualHost = "DefaultHost"
RoutingTemplate = "/DataLogger/{method}"

[MotionControl]
Status = "Running"
PID = "1213"
VirtualHost = "DefaultSSL"
RoutingTemplate = "/MotionControl/{axis}/{method}"

[Diagnostics]
Status = "Paused"
PID = "1220"
VirtualHost = "DefaultHost"
RoutingTemplate = "/Diagnostics/{method}"

INI

# The API key store: first:second:number, readable by its owner only.
(
  umask 077
  key1=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  key2=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s:%s:%d\n' "$key1" "$key2" 1 > "$ROOT/etc/pellar/ws_apikey"
)
chmod 0600 "$ROOT/etc/pellar/ws_apikey"
