#!/bin/sh
# One-time set-up of Torvane's Cloudflare Worker (Linux and other POSIX
# systems; setup_ai_images.ps1 / setup_ai_images.bat do the same on Windows).
#
#   sh setup_ai_images.sh [--switch-account]
#
# Run it from its own folder (Torvane's Settings starts it from a private
# copy). It installs Node.js (through the system's package manager) and
# Wrangler (through npm, into ~/.local/share/torvane/wrangler) when they are
# missing, logs you into YOUR Cloudflare account in your browser, deploys the
# image Worker (worker.js, wrangler.toml), gives it a new random shared secret
# and writes the Worker's address and secret into Torvane's settings file
# (~/.torvane/config.json, every other setting kept). Torvane moves the secret
# into protected storage at its next start.
#
# --switch-account first clears Wrangler's cached Cloudflare login, so the
# browser login comes back and the Worker deploys under the account you log
# into now.
set -u

usage() {
  echo "Usage: sh setup_ai_images.sh [--switch-account]"
  echo "  --switch-account  clear the cached Cloudflare login first and set up under another account"
}

switch_account=0
for arg in "$@"; do
  case $arg in
    --switch-account) switch_account=1 ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      printf 'Unknown option: %s\n' "$arg" >&2
      usage >&2
      exit 2
      ;;
  esac
done

# Ends the set-up; a window opened for it stays until Enter is pressed.
finish() {
  exec 9>&-  # the copy's lock (below): the set-up no longer needs the folder
  echo
  if [ "$1" -eq 0 ]; then
    echo "Finished: the Worker is deployed and its URL and secret are in Torvane's settings."
    echo "Close this window, then close and reopen Torvane's Settings to see them."
  else
    echo "The set-up did not finish. Fix the problem above and run it again."
  fi
  if [ -t 0 ] && [ -z "${TORVANE_SETUP_NO_PAUSE:-}" ]; then
    printf 'Press Enter to close this window. '
    read -r _ || true
  fi
  exit "$1"
}

fail() {
  printf '\nError: %s\n' "$*" >&2
  finish 1
}

have() { command -v "$1" >/dev/null 2>&1; }

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || fail "Cannot enter the set-up folder."
cd "$here" || fail "Cannot enter the set-up folder."
[ -f worker.js ] && [ -f wrangler.toml ] && [ -f write_settings.js ] ||
  fail "worker.js, wrangler.toml or write_settings.js is missing beside this script."

# A copy made by Torvane's Settings holds setup.lock: locked while the set-up
# runs, so that a later launch never removes the folder under it. Run from
# any other folder, nothing is made here.
if [ -f setup.lock ] && [ -w setup.lock ] && have flock; then
  exec 9<>setup.lock
  flock -n 9 || true
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif have sudo; then
    sudo "$@"
  else
    fail "Installing needs administrator rights and sudo is not available. Install Node.js and npm yourself, then run this again."
  fi
}

echo "== Torvane: Cloudflare Worker set-up =="

# --- Node.js and npm ------------------------------------------------------------
if ! have node || ! have npm; then
  echo "Node.js and npm are needed; installing them (this may ask for your password)..."
  if have apt-get; then
    as_root apt-get update && as_root apt-get install -y nodejs npm
  elif have dnf; then
    as_root dnf install -y nodejs npm
  elif have pacman; then
    as_root pacman -S --needed --noconfirm nodejs npm
  elif have zypper; then
    as_root zypper --non-interactive install nodejs npm
  elif have brew; then
    brew install node
  else
    fail "No known package manager was found. Install Node.js (with npm) yourself, then run this again."
  fi
  have node && have npm || fail "Node.js could not be installed."
fi

# --- Wrangler ---------------------------------------------------------------------
tools="${XDG_DATA_HOME:-$HOME/.local/share}/torvane/wrangler"
if have wrangler; then
  wrangler=wrangler
elif [ -x "$tools/node_modules/.bin/wrangler" ]; then
  wrangler="$tools/node_modules/.bin/wrangler"
else
  echo "Installing Wrangler (Cloudflare's deployment tool) with npm..."
  mkdir -p "$tools" || fail "Cannot create $tools."
  npm install --prefix "$tools" --no-audit --no-fund wrangler || fail "Wrangler could not be installed."
  wrangler="$tools/node_modules/.bin/wrangler"
  [ -x "$wrangler" ] || fail "Wrangler could not be installed."
fi

# --- Cloudflare login ---------------------------------------------------------------
if [ "$switch_account" -eq 1 ]; then
  echo "Clearing the cached Cloudflare login..."
  "$wrangler" logout || true
fi
who=$("$wrangler" whoami 2>&1)
status=$?
if [ "$status" -ne 0 ] || printf '%s\n' "$who" | grep -qi 'not authenticated'; then
  echo "Your browser opens now: log into YOUR Cloudflare account and allow Wrangler."
  "$wrangler" login || fail "The Cloudflare login did not complete."
fi

# --- deploy -------------------------------------------------------------------------------
echo "Deploying the image Worker..."
log=$(mktemp "${TMPDIR:-/tmp}/torvane_deploy.XXXXXX") || fail "Cannot create a temporary file."
trap 'rm -f "$log"' EXIT
"$wrangler" deploy >"$log" 2>&1
status=$?
cat "$log"
[ "$status" -eq 0 ] || fail "The deploy failed."
url=$(grep -o 'https://[A-Za-z0-9._-]*\.workers\.dev' "$log" | head -n 1)
[ -n "$url" ] || fail "The deploy did not report the Worker's address."

# --- shared secret and Torvane's settings -------------------------------------------
# The settings get the new secret first: when they cannot be written, the
# Worker keeps the secret Torvane already has. Written atomically (temporary
# file, sync, rename) with every other key kept; the secret travels on
# standard input, never on a command line.
secret=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
[ "${#secret}" -eq 64 ] || fail "Cannot make a random secret."
config="$HOME/.torvane/config.json"
printf '%s\n%s\n' "$url" "$secret" | node "$here/write_settings.js" "$config" || fail "Torvane's settings file could not be written; the Worker keeps its secret."
echo "Giving the Worker its shared secret..."
printf '%s' "$secret" | "$wrangler" secret put AUTH_TOKEN ||
  fail "The Worker's secret could not be set, so it does not match the one now in Torvane's settings. Run this set-up again."

echo "Worker URL: $url"
echo "The secret is in Torvane's settings."
finish 0
