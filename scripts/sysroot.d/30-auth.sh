# Sourced by scripts/make-sysroot.sh (see there for ROOT, INSTALL_DIR, ...).
# The authentication library stand-in and its data: the user table with the
# user admin, and empty groups and permissions files. The admin password comes
# from the first line of ADMIN_PASSWORD_FILE; without one a password is
# generated and printed once, here and nowhere else.

auth_dir="$ROOT/usr/local/pellar/share/ZorvAuth"
auth_tool="$INSTALL_DIR/bin/zorvauth-user"
if [ ! -x "$auth_tool" ]; then
  echo "30-auth.sh: $auth_tool not installed; it is needed for the admin user" >&2
  false
fi

mkdir -p "$auth_dir/data"
chmod 0700 "$auth_dir/data"
# Without the library the certificate commands answer 503; everything else works.
if [ -f "$INSTALL_DIR/lib/libzorvauth.so" ]; then
  install -m 0755 "$INSTALL_DIR/lib/libzorvauth.so" "$auth_dir/libzorvauth.so"
else
  echo "30-auth.sh: $INSTALL_DIR/lib/libzorvauth.so not installed; left out" >&2
fi
(
  umask 077
  : > "$auth_dir/data/groups.ini"
  : > "$auth_dir/data/permissions.ini"
)

# ZORV_EMULATOR (words, e.g. "qemu-arm -L /") runs a cross build's tool.
if [ -n "$ADMIN_PASSWORD_FILE" ]; then
  head -n 1 -- "$ADMIN_PASSWORD_FILE" | ${ZORV_EMULATOR:-} "$auth_tool" --data "$auth_dir/data" add admin
else
  auth_password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  printf '%s\n' "$auth_password" | ${ZORV_EMULATOR:-} "$auth_tool" --data "$auth_dir/data" add admin
  echo "admin password: $auth_password"
  unset auth_password
fi
unset auth_dir auth_tool
