# shellcheck shell=bash
# Wine environment for running the Windows build's executables on Linux.
# Source it from bash (it defines functions and exports variables):
#
#   . scripts/wine-env.sh || exit 1
#   wine_start_server
#   trap wine_stop_server EXIT
#   "$TALVIREX_WINE" build-win64/tool.exe args... </dev/null
#
# Inputs (optional):
#   TALVIREX_CACHE       cache root (default: $HOME/.cache/talvirex)
#   TALVIREX_WINEPREFIX  prefix to use (default: $TALVIREX_CACHE/wineprefix).
#                        An inherited WINEPREFIX is ignored on purpose: this
#                        file deletes and recreates its prefix when stale.
#                        Runs in parallel need one prefix each.
# Exports:
#   TALVIREX_WINE        command that runs a 64-bit .exe
#   TALVIREX_WINESERVER  matching wineserver binary (also exported as WINESERVER)
#   WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES (DISPLAY is unset)
# Functions:
#   wine_start_server    one persistent wineserver for the run, warmed up, so
#                        each program start skips the server and service
#                        start-up (~2.5 s cold, ~0.15-0.3 s warm)
#   wine_stop_server     stop it and wait until it has gone
#
# Works headless and without stdin: no display is used, and the prefix is
# created once (wineboot) and reused until the Wine version changes.

_talvirex_wine_log() { printf '[wine-env] %s\n' "$*" >&2; }

_talvirex_wine_install() {
  local missing=() pkg sudo=()
  for pkg in wine wine64; do
    [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" == "install ok installed" ]] \
      || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  _talvirex_wine_log "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q update >&2 &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q install \
      --no-install-recommends "${missing[@]}" >&2 </dev/null
}

_talvirex_wine_locate() {
  # Debian's /usr/bin/wine wrapper prefers the 32-bit loader (wine32:i386,
  # usually absent) and nags about it; the 64-bit loader runs PE32+ directly.
  local c
  TALVIREX_WINE=
  for c in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
    if [[ -n $c && -x $c ]]; then TALVIREX_WINE=$c; break; fi
  done
  # Debian's wineserver wrapper forces -p0; call the binary itself so the
  # options given here are the ones that apply.
  TALVIREX_WINESERVER=
  for c in /usr/lib/wine/wineserver64 "$(command -v wineserver 2>/dev/null)"; do
    if [[ -n $c && -x $c ]]; then TALVIREX_WINESERVER=$c; break; fi
  done
  [[ -n $TALVIREX_WINE && -n $TALVIREX_WINESERVER ]]
}

_talvirex_wine_prepare_prefix() {
  mkdir -p -- "$(dirname -- "$WINEPREFIX")" || return 1
  # Concurrent first runs must not both build (and delete) the prefix.
  {
    flock 9 && _talvirex_wine_prepare_prefix_locked
  } 9>"$WINEPREFIX.lock"
}

_talvirex_wine_prepare_prefix_locked() {
  local stamp=$WINEPREFIX/.talvirex-ready want
  want=$("$TALVIREX_WINE" --version 2>/dev/null)
  [[ -f $stamp && "$(cat -- "$stamp")" == "$want" ]] && return 0

  # Missing, half-made or from another Wine version: start over.
  "$TALVIREX_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf -- "$WINEPREFIX"
  _talvirex_wine_log "creating prefix $WINEPREFIX ($want)"
  local start=$SECONDS
  timeout 600 "$TALVIREX_WINE" wineboot -i </dev/null >/dev/null 2>&1 || {
    _talvirex_wine_log "wineboot -i failed"; return 1; }
  timeout 120 "$TALVIREX_WINESERVER" -w || { _talvirex_wine_log "wineserver -w timed out"; return 1; }
  printf '%s\n' "$want" >"$stamp"
  _talvirex_wine_log "prefix ready in $((SECONDS - start)) s"
}

wine_start_server() {
  # A leftover server for this prefix may be non-persistent or belong to an
  # earlier run; replace it so exactly one persistent server is in charge.
  "$TALVIREX_WINESERVER" -k >/dev/null 2>&1 || true
  timeout 60 "$TALVIREX_WINESERVER" -w >/dev/null 2>&1 || true
  # Forks into the background once its socket is ready.
  "$TALVIREX_WINESERVER" -p </dev/null || return 1
  # The first program also brings up Wine's own services (~2-3 s); pay that
  # here rather than inside the first timed test. They stay up with the server.
  timeout 120 "$TALVIREX_WINE" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}

wine_stop_server() {
  "$TALVIREX_WINESERVER" -k >/dev/null 2>&1 || true
  timeout 60 "$TALVIREX_WINESERVER" -w >/dev/null 2>&1 || true
}

_talvirex_wine_install || return 1
_talvirex_wine_locate || { _talvirex_wine_log "no wine64 loader/wineserver found"; return 1; }
export TALVIREX_WINE TALVIREX_WINESERVER
export WINESERVER=$TALVIREX_WINESERVER
export WINEPREFIX=${TALVIREX_WINEPREFIX:-${TALVIREX_CACHE:-$HOME/.cache/talvirex}/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono/Gecko: nothing here needs .NET or HTML, and their install prompts
# would block a headless run. No winemenubuilder: it would write menu entries
# and MIME types into the user's ~/.local and ~/.config.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Tests never need a window; behave the same with or without an X server.
unset DISPLAY WAYLAND_DISPLAY
_talvirex_wine_prepare_prefix || return 1
