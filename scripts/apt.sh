# Sourced by the set-up scripts: apt-get that waits while another apt run (a fresh machine's unattended
# upgrades, say) holds the package lock, instead of stopping at once.
apt_lock_wait=600

# apt-get update takes the package lists' lock, for which apt has no timeout: retry while it is held.
apt_update() {
  local deadline=$((SECONDS + apt_lock_wait)) err
  err=$(mktemp)
  until LC_ALL=C apt-get update -qq "$@" 2>"$err"; do
    if ! grep -q 'Could not get lock' "$err" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    [ -n "${apt_waiting:-}" ] || echo "apt: another apt run holds the package lists; waiting for it" >&2
    apt_waiting=1
    sleep 5
  done
  rm -f "$err"
}

# The dpkg lock has one: apt-get waits for it itself.
apt_install() {
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}
