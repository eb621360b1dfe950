#!/usr/bin/env bash
# The whole update flow on this machine, from a fresh clone:
#   packages -> build (with a demo publisher key) -> a program folder with settings, skin
#   and a signed demo installer -> update server, web server -> fetchwick.
# Without a display (or with --xvfb) it runs fetchwick under its own Xvfb, clicks
# Download with xdotool and saves screenshots of the choice and progress windows under
# build/demo/. With a display (and no --xvfb) the window is yours to click.
# --build-dir DIR builds in DIR instead of build/ (the demo's files go to DIR/demo).
# Everything it starts is stopped when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

force_xvfb=0
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) force_xvfb=1 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift ;;
    -h|--help)
      sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
build=${build%/}
case "$build" in /*) ;; *) build=$top/$build ;; esac
rel() { printf '%s' "${1#$top/}"; }

step=0
say() { step=$((step + 1)); printf '\n[%d] %s\n' "$step" "$*"; }
info() { printf '    %s\n' "$*"; }
die() { printf '\ndemo failed: %s\n' "$*" >&2; exit 1; }

# ---- what we start, and stop at the end ---------------------------------------------
pids=()
cleanup() {
  local code=$?
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ $code -ne 0 ] && [ -n "${run:-}" ] && [ -d "${run:-}" ]; then
    for f in "$run"/*.out "$run"/*.err "$demo"/*.log; do
      [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
    done
  fi
  exit $code
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Polls a command until it succeeds, for at most $1 seconds.
wait_until() {
  local limit=$1; shift
  local end=$(( $(date +%s%N) + limit * 1000000000 ))
  until "$@"; do
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# Runs a step quietly; shows its output when it fails.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    die "$* failed"
  fi
  rm -f "$log"
}

# ---- 1. packages ---------------------------------------------------------------------
say "Installing missing packages (scripts/deps.sh)"
scripts/deps.sh

# ---- 2. build, with the demo publisher key ----------------------------------------------
keys=$build/demo-keys
say "Building fetchwick, fetchwick-server, zqsign and the default skin in $(rel "$build")/"
if [ ! -f "$build/build.ninja" ]; then
  quiet cmake -S . -B "$build" -G Ninja
fi
quiet cmake --build "$build" --target zqsign
if [ ! -f "$keys/demo.pub" ]; then
  mkdir -p "$keys"
  chmod 700 "$keys"
  "$build/bin/zqsign" keygen "$keys/demo" >/dev/null
  info "generated the demo publisher key pair in $(rel "$keys")/ (the secret half never leaves it)"
fi
demo_key=$(tr -d ' \r\n' < "$keys/demo.pub")
configured=$(sed -n 's/^FETCHWICK_PUBLISHER_KEYS:[A-Z]*=//p' "$build/CMakeCache.txt")
case ";$configured;" in
  *";$demo_key;"*) ;;
  ";;") quiet cmake -S . -B "$build" -DFETCHWICK_PUBLISHER_KEYS="$demo_key"
        info "configured $(rel "$build")/ to trust the demo key" ;;
  *) # A build that trusts a real publisher stays as it is; the demo gets its own tree.
     info "$(rel "$build")/ trusts other publisher keys; using $(rel "$build")-demo/ for the demo"
     build=$build-demo
     quiet cmake -S . -B "$build" -G Ninja -DFETCHWICK_PUBLISHER_KEYS="$demo_key" -DZQ_BUILD_TESTS=OFF \
       -DZQ_BUILD_BENCH=OFF ;;
esac
quiet cmake --build "$build" --target fetchwick fetchwick-server zqsign zqpic default_skin
bin=$build/bin
for p in fetchwick fetchwick-server zqsign zqpic; do
  [ -x "$bin/$p" ] || die "$bin/$p was not built"
done
web_host=$(sed -n 's/^FETCHWICK_WEB_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
web_host=${web_host:-localhost}
info "built; fetchwick trusts the demo key and fetches its web settings from $web_host"

# ---- 3. the program's folder -------------------------------------------------------------
demo=$build/demo
run=$demo/run
say "Making a fresh program folder: $(rel "$run")"
rm -rf "$run"
rm -f "$demo"/*.png "$demo"/*.log
mkdir -p "$run/www"
cp -r "$build/updpics" "$run/updpics"
info "skin: updpics/ (fetchwick.ini, choose and progress pictures)"

addr=127.0.0.1
cat > "$run/korva_program" <<EOF
#!/bin/sh
# The publisher's program: fetchwick starts it when no update is taken.
echo "korva program started with: \$*" | tee '$demo/program-ran.txt'
EOF
chmod 755 "$run/korva_program"

# The demo installer: a script that says it ran and leaves a mark. Padding makes it big
# enough (about 1.5 MB) that the throttled download shows the progress window a while.
{
  cat <<EOF
#!/bin/sh
# Demo installer of korva 2.0.
echo "demo installer of korva 2.0 ran at \$(date +%T)" | tee '$demo/installer-ran.txt'
exit 0
EOF
  echo "# padding"
  head -c 1500000 /dev/zero | tr '\0' '#'
  echo
} > "$run/www/update.exe"
"$bin/zqsign" sign "$keys/demo.key" "$run/www/update.exe" >/dev/null
"$bin/zqsign" verify "$keys/demo.pub" "$run/www/update.exe" >/dev/null || die "the signed installer does not verify"
installer_size=$(stat -c %s "$run/www/update.exe")
info "demo installer: www/update.exe, $installer_size bytes, signed with the demo key"

printf 'korva\t2.0\t%s/update.exe\tlocalhost/update.exe\n' "$addr" > "$run/offers.tsv"
rm -f "$demo/installer-ran.txt" "$demo/program-ran.txt"

# ---- 4. the servers -------------------------------------------------------------------
say "Starting the update server and the web server"
"$bin/fetchwick-server" --listen "$addr:0" --offers "$run/offers.tsv" > "$demo/update-server.log" 2>&1 &
pids+=($!)
wait_until 5 grep -q "listening on" "$demo/update-server.log" || die "fetchwick-server did not start"
update_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$demo/update-server.log" | head -1)
info "fetchwick-server on $addr:$update_port offers korva 2.0 from two sites"

cat > "$run/korva_update.ini" <<EOF
http=demo_web.ini
port=$update_port
server=$addr
name=korva
ver=1.0
exec=korva_program
EOF
sed -i 's/$/\r/' "$run/korva_update.ini"
# The web settings file on the web server names the update server too (it overrides).
printf 'port=%s\r\nserver=%s\r\n' "$update_port" "$addr" > "$run/www/demo_web.ini"
info "korva_update.ini: product korva 1.0, update server $addr:$update_port, web settings demo_web.ini"

rate=500000
# The system's python3 when there is one: version-manager shims start slowly.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" "$top/tests/e2e/web_server.py" --bind "$addr" --port 80 --root "$run/www" --rate $rate \
  --log "$demo/web-requests.log" > "$demo/web-server.log" 2>&1 &
pids+=($!)
wait_until 5 grep -q "listening on" "$demo/web-server.log" ||
  die "the web server could not listen on $addr:80 (is another web server running there?)"
info "web server on $addr:80 serves demo_web.ini and update.exe at $((rate / 1000)) kB/s"

# ---- 5. the display -------------------------------------------------------------------
interactive=0
if [ $force_xvfb -eq 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  interactive=1
  say "Using your display $DISPLAY: click Download in the fetchwick window"
else
  say "Starting Xvfb (no display here)"
  fd_file=$demo/xvfb-display.txt
  rm -f "$fd_file"
  Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset > "$fd_file" 2> "$demo/xvfb.log" &
  pids+=($!)
  wait_until 10 grep -q '[0-9]' "$fd_file" || die "Xvfb did not start"
  export DISPLAY=":$(tr -d ' \n' < "$fd_file")"
  info "Xvfb on $DISPLAY"
fi

# A window's absolute geometry "X Y W H" by its title (SDL titles are UTF-8 names, so
# xwininfo finds them where xdotool's name search does not).
window_geometry() {
  local id
  id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\":" '$2 == t {print $1; exit}')
  [ -n "$id" ] || return 1
  xwininfo -id "$id" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {if (w > 1) print x, y, w, h; else exit 1}'
}
# The centre of a skin button: its key in fetchwick.ini gives picture and anchor, zqpic
# the picture's size and origin.
button_centre() {
  local key=$1 set=$2 line index bx by
  line=$(tr -d '\r' < "$run/updpics/fetchwick.ini" | awk -F'\t' -v k="$key" '$1 == k {print $2, $3, $4; exit}')
  read -r index bx by <<< "$line"
  "$bin/zqpic" info "$run/updpics/$set" | awk -v i="$index" -v bx="$bx" -v by="$by" '
    $1 == i { split($3, s, "x"); split($4, o, ","); print bx + o[1] + int(s[1] / 2), by + o[2] + int(s[2] / 2); exit }'
}
picture_size() {
  "$bin/zqpic" info "$run/updpics/$1" | awk '$1 == "0" { split($3, s, "x"); print s[1], s[2]; exit }'
}
progress_shown() { [ "$(window_geometry fetchwick | cut -d' ' -f3,4)" = "$1 $2" ]; }
received_at_least() { [ "$(stat -c %s "$run/update.exe" 2>/dev/null || echo 0)" -ge "$1" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
ran_something() { [ -f "$demo/installer-ran.txt" ] || [ -f "$demo/program-ran.txt" ]; }
shot() {
  local name=$1 geo
  geo=$(window_geometry fetchwick) || return 1
  read -r x y w h <<< "$geo"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$demo/$name"
  info "screenshot: $(rel "$demo")/$name"
}

# ---- 6. fetchwick -------------------------------------------------------------------------
say "Starting fetchwick in $(rel "$run")"
( cd "$run" && exec "$bin/fetchwick" --from-demo ) > "$run/fetchwick.out" 2> "$run/fetchwick.err" &
fetchwick_pid=$!
pids+=($fetchwick_pid)

wait_until 15 grep -qs "GET //demo_web.ini" "$demo/web-requests.log" && info "fetched the web settings from $web_host" ||
  info "the web settings were not fetched from $web_host; the local settings are used"
wait_until 15 grep -q "reply=" "$demo/update-server.log" || die "fetchwick did not ask the update server"
info "update server: $(grep "reply=" "$demo/update-server.log" | head -1)"

if grep -q "reply=2" "$demo/update-server.log"; then
  info "an update is offered: the choice window lists the download sites"
  if [ $interactive -eq 1 ]; then
    info "waiting for you (Download or Cancel) ..."
  else
    wait_until 10 window_geometry fetchwick >/dev/null || die "no fetchwick window appeared"
    sleep 0.6
    shot choice.png || true
    read -r wx wy ww wh <<< "$(window_geometry fetchwick)"
    read -r dx dy <<< "$(button_centre ChooseBtnDownLoad choose)"
    xdotool mousemove $((wx + dx)) $((wy + dy)) sleep 0.3
    shot choice-hover.png || true
    xdotool click 1
    info "clicked Download at ($((wx + dx)), $((wy + dy)))"
    wait_until 10 grep -qs "GET /update.exe" "$demo/web-requests.log" || die "the download did not start"
    info "the download started"
    read -r pw ph <<< "$(picture_size progress)"
    wait_until 10 progress_shown "$pw" "$ph" || info "(the progress window did not show its own size)"
    # Catch the progress window about halfway.
    wait_until 20 received_at_least $((installer_size / 2)) || true
    shot progress.png || true
    info "progress: $(stat -c %s "$run/update.exe" 2>/dev/null || echo 0) of $installer_size bytes"
  fi
fi

wait_until 600 ended "$fetchwick_pid" || die "fetchwick did not end"
wait "$fetchwick_pid" 2>/dev/null || true
wait_until 5 ran_something || true

# ---- 7. what happened --------------------------------------------------------------------
say "Outcome"
if [ -f "$demo/installer-ran.txt" ]; then
  info "update.exe downloaded ($(stat -c %s "$run/update.exe") bytes), its signature checked, the installer started:"
  info "  $(cat "$demo/installer-ran.txt")"
elif [ -f "$demo/program-ran.txt" ]; then
  info "no update taken: fetchwick started the publisher's program with its command line:"
  info "  $(cat "$demo/program-ran.txt")"
else
  info "fetchwick ended without starting anything"
fi
if [ -s "$run/fetchwick.err" ]; then
  info "fetchwick's standard error:"
  sed 's/^/      /' "$run/fetchwick.err" | tail -n 12
fi
if [ $interactive -eq 0 ]; then
  info "screenshots: $(cd "$demo" && ls *.png 2>/dev/null | sed "s|^|$(rel "$demo")/|" | tr '\n' ' ')"
fi
info "logs: $(rel "$demo")/update-server.log, $(rel "$demo")/web-requests.log, $(rel "$run")/fetchwick.out"
[ -f "$demo/installer-ran.txt" ] || [ -f "$demo/program-ran.txt" ] || exit 1
