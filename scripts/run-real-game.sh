#!/usr/bin/env bash
# The real-game tier: the client inside the ioquake3 engine playing OpenArena's oa_dm1 under
# xvfb, natively with libqvcl.so and under wine with qvcl.dll. Each run is a scripted session
# (tests/realgame/session.cfg, run with +exec), bounded by timeout -k, on a port of its own;
# tests/realgame/realgame_check then compares the console log and the screenshots. Under wine the
# session runs twice: the client's screenshot through DirectDraw, then through the game's read-back.
# Then the player's game joins the native dedicated server: natively once against a stand-in of
# the anti-cheat server (the relay's own checks), and natively and under wine in the end-to-end
# session with qvserver and qvmaster (network_session below), and once more to type the client's
# lines at the console without a slash, which must never reach the server as chat (chat_session).
# The end-to-end session runs once more on hosts of their own under faults of the network
# (netlab_session, tests/realgame/netlab.sh): natively with 20 % loss, a partition, a delay of
# 100 +- 50 ms each way and qvserver killed and started again in the middle of an upload, under
# wine with 5 % loss.
# Every run loads the client built with the build tree's test publisher key (signed/, see
# CMakeLists.txt), and the module container the master publishes is signed with that key.
#
#   scripts/run-real-game.sh [--netlab CONDITIONS [--asan]] [native] [windows]    (both when none is named)
#
# Skips, with the reason, when a source tarball is missing (QV_THIRD_PARTY names their folder).
# Installs its own packages as root. What each run leaves is kept under build/realgame/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
# --netlab CONDITIONS: only the end-to-end sessions on hosts of their own, under each condition
# named (scripts/run-netlab.sh); by default the tier runs them natively under 20 % loss, a
# partition, a delay and qvserver's restart, and under wine with 5 % loss, after its other sessions.
netlab_conditions=""
if [[ ${1:-} == --netlab ]]; then
  netlab_conditions=${2:?--netlab needs conditions, e.g. "loss5 loss20 partition"}
  shift 2
fi
# --asan (with --netlab): the native sessions load the client of the native-asan build, its
# sanitizers' runtime preloaded into the engine (netlab_sanitized)
netlab_asan=0
if [[ -n $netlab_conditions && ${1:-} == --asan ]]; then
  netlab_asan=1
  shift
fi
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(native windows)

source hosts/ioq3/third_party.sh
for tarball in ioq3-70d07d9-dfsg.tar.xz openarena-0.8.8-dfsg.tar.xz; do
  if ! why=$(third_party_file "$tarball" 2>&1 >/dev/null); then
    echo "real game: SKIP, $why"
    exit 0
  fi
done

scripts/setup-real-game.sh "${targets[@]}"

# The native build gives the checker (and libqvcl.so for the native run).
cmake --preset native >/dev/null
cmake --build --preset native --target qvcl_signed realgame_check relay_peer hostile_peer qvtestagent qvserver qvmaster qvpack >/dev/null
check=$repo/build/native/tests/realgame/realgame_check
peer=$repo/build/native/tests/realgame/relay_peer
hostile_peer=$repo/build/native/tests/realgame/hostile_peer
tools=$repo/build/native/tools

# Every Debian OpenArena start-up names these; the game modules are the native (or DLL) ones.
game_args=(
  +set com_basegame baseoa +set com_legacyprotocol 71 +set com_protocol 71
  +set vm_ui 0 +set vm_cgame 0 +set vm_game 0 +set sv_pure 0 +set sv_maxclients 1
  +set cl_renderer opengl1 +set r_mode -1 +set r_customwidth 800 +set r_customheight 600
  +set r_fullscreen 0 +set r_noborder 1 +set s_initsound 0 +set com_maxfps 125 +set in_nograb 1
  +set logfile 2 +set net_ip 127.0.0.1 +set sv_master1 "" +set sv_master2 "" +set sv_master3 ""
  +set sv_quorvexServer ""
)
# The dedicated server's: the same game, its native game module, no masters.
server_args=(
  +set com_basegame baseoa +set com_legacyprotocol 71 +set com_protocol 71 +set vm_game 0
  +set sv_pure 0 +set logfile 2 +set net_ip 127.0.0.1 +set net_enabled 1
  +set sv_master1 "" +set sv_master2 "" +set sv_master3 "" +set bot_enable 0
)

# The hosts of the end-to-end session: all three on loopback in the root namespace, or in
# namespaces of their own (netlab_session), where each role's command runs under in_<role>.
player_ip=127.0.0.1 server_ip=127.0.0.1 master_ip=127.0.0.1 master_host=""
in_player=() in_server=() in_master=() fault_plan=""
source tests/realgame/netlab.sh

# A port no other run of this machine uses now: engines that were killed can keep theirs.
pick_port() {
  local port
  for _ in $(seq 50); do
    port=$((28000 + RANDOM % 4000))
    if ! port_busy "$port" && [[ " ${taken_ports:-} " != *" $port "* ]]; then
      taken_ports="${taken_ports:-} $port"
      echo "$port"
      return
    fi
  done
  echo $((28000 + RANDOM % 4000))
}
port_busy() { ss -Huan 2>/dev/null | awk '{print $4}' | grep -q ":$1\$"; }

# ports_released SESSION PORT...: a FAIL for each PORT still held once SESSION's programs ended.
ports_released() {
  local session=$1 port
  shift
  for port in "$@"; do
    if port_busy "$port"; then
      echo "FAIL  port $port is still held after the $session session"
      failures=$((failures + 1))
    fi
  done
}

# QV_UPTIME_MS: every session starts with the monotonic clocks of all its processes (the game,
# wine's server, the X server, the game server, qvserver and qvmaster) reading that uptime in
# milliseconds, through the preloaded library of scripts/clock-tools.sh; each session takes a
# fresh offset, so that a case a few seconds before a counter wraps has the wrap in every session.
# Unset, the machine's own clocks count.
at_uptime=""
if [[ -n ${QV_UPTIME_MS:-} ]]; then
  at_uptime=$(scripts/clock-tools.sh)
fi
# session_clock [MILLISECONDS]: this session's clocks, at QV_UPTIME_MS unless another uptime is
# given (the end-to-end session takes QV_UPTIME_NETWORK_MS when it is set).
session_clock() {
  [[ -n $at_uptime ]] || return 0
  local line uptime=${1:-$QV_UPTIME_MS}
  while IFS= read -r line; do
    export "${line?}"
  done < <("$at_uptime" "$uptime" env | grep -E '^(QV_UPTIME_OFFSET_NS|LD_PRELOAD)=')
  # wine's server keeps the tick count its programs read: the one of this session must start
  # with this session's clock, so the last one (of another clock or none) is let end first
  if [[ -n ${WINEPREFIX:-} ]]; then timeout 30 wineserver -w || true; fi
  session_uptime=$uptime
  echo "real game: this session's clocks start at an uptime of $uptime ms"
}

# Waits (bounded) for a text in a file; false when it did not come.
wait_for() {
  local file=$1 text=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    grep -aqF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits (bounded) until a text (fixed) is in a file at least COUNT times.
wait_count() {
  local file=$1 text=$2 count=$3 seconds=$4
  for _ in $(seq $((seconds * 10))); do
    [[ $(grep -acF -- "$text" "$file" 2>/dev/null) -ge $count ]] && return 0
    sleep 0.1
  done
  return 1
}

# Ends a background process of this run (SIGTERM, then SIGKILL after a bounded wait).
stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# start_game_server DIR PORT RELAY_PORT SECONDS: the native dedicated server on PORT, relaying to
# qvserver (or its stand-in) on RELAY_PORT, bounded by SECONDS. Its console is a FIFO made afresh
# as DIR/server.in and held open on descriptor 8 (so the server never reads an end of its input),
# its output DIR/server.out, its process game_server_pid. A server that does not open its socket
# is a failure of the run.
start_game_server() {
  local dir=$1 sport=$2 qport=$3 seconds=$4
  rm -f "$dir/server.in"
  mkfifo "$dir/server.in"
  "${in_server[@]}" timeout -k 5 "$seconds" "$repo/build/ioq3/native/game/ioq3ded.x86_64" +set fs_basepath /usr/lib/openarena \
    +set fs_homepath "$dir/server" +set net_port "$sport" +set sv_quorvexServer "$server_ip:$qport" \
    "${server_args[@]}" +set net_ip "$server_ip" +map oa_dm1 >"$dir/server.out" 2>&1 <"$dir/server.in" &
  game_server_pid=$!
  exec 8>"$dir/server.in"
  if ! wait_for "$dir/server.out" "Opening IP socket: $server_ip:$sport" 30; then
    echo "FAIL  the dedicated server did not open its socket on port $sport"
    tail -20 "$dir/server.out"
    failures=$((failures + 1))
  fi
}

# drive_master_contacts LOG STEP FILE GAME: once the client's first master contact is in the
# game's LOG, makes its next contact due (QV_NEXTMASTER in the STEP file the game's loop runs every
# second), and again while the list update or the master's FILE has not come (a master datagram
# lost on the way is only made good by the next contact), at most 16 times and while the GAME
# process runs; prints how many contacts it took.
drive_master_contacts() {
  local log=$1 step=$2 file=$3 game=$4 contacts made=0
  wait_for "$log" "Contacting Master Server" 90 || { echo "note  the client made no master contact within 90 s"; return 0; }
  while [[ $made -lt 16 ]] && kill -0 "$game" 2>/dev/null &&
        ! { grep -aqF "Master List Updated" "$log" && [[ -s $file ]]; }; do
    contacts=$(grep -acF "Contacting Master Server" "$log")
    # marked, so that the checks of the first two contacts count none of these
    printf 'echo QVT nextmaster extra\nQV_NEXTMASTER\n' >"$step"
    made=$((made + 1))
    wait_count "$log" "Contacting Master Server" $((contacts + 1)) 10 || true
    : >"$step"
    wait_for "$log" "Master List Updated" 5 || true
    for _ in $(seq 20); do [[ -s $file ]] && break; sleep 0.1; done
  done
  echo "net   the master list update and file came after $((made + 1)) contact(s) of the client"
}

# expect FILE TEXT WHAT: one check that the text (fixed) is in the file.
expect() {
  if grep -aqF -- "$2" "$1"; then
    echo "ok    $3"
  else
    echo "FAIL  $3: no \"$2\" in $1"
    failures=$((failures + 1))
  fi
}

# The master contacts of the end-to-end session, made due as a player makes them: QV_NEXTMASTER
# typed at the game's console through the files the player's loop runs
# (tests/realgame/network.cfg). The first once qvserver has authorized the client, the second
# after the first contact's message, with a pause that takes it past qvmaster's once-a-second
# answer per address. Each file first prints "QVT nextmaster N", so that check_master_contacts
# can tell that a contact followed it. Returns at once when a step's bound passes; the checks
# then tell what is missing.
make_master_contacts() {
  local label=$1 log=$2 dir=$3
  if ! wait_for "$dir/qvserver.out" "$label authorized" 90; then
    echo "note  the client was not authorized within 90 s"
    return 0
  fi
  printf 'set qvnext "exec qvnext2.cfg"\necho QVT nextmaster 1\nQV_NEXTMASTER\n' >"$home/baseoa/qvnext1.cfg"
  if ! wait_contact_after "$log" "QVT nextmaster 1" 30; then
    echo "note  no master contact within 30 s of the first QV_NEXTMASTER"
    return 0
  fi
  sleep 1.5
  printf 'set qvnext ""\necho QVT nextmaster 2\nQV_NEXTMASTER\n' >"$home/baseoa/qvnext2.cfg"
  wait_contact_after "$log" "QVT nextmaster 2" 30 || echo "note  no master contact within 30 s of the second QV_NEXTMASTER"
}

# contacts_after LOG MARKER: the client's master contact messages after the line MARKER (and
# before the next "QVT nextmaster" line).
contacts_after() {
  awk -v marker="$2" '
    index($0, "QVT nextmaster") { counting = index($0, marker) > 0; next }
    counting && index($0, "Contacting Master Server ") { n++ }
    END { print n + 0 }' "$1" 2>/dev/null || echo 0
}

wait_contact_after() {
  local log=$1 marker=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    [[ $(contacts_after "$log" "$marker") -ge 1 ]] && return 0
    sleep 0.1
  done
  return 1
}

# Each QV_NEXTMASTER brought one contact of the client with the master, right after it. With the
# clocks moved, the contacts before the first tell that the client's tick read the chosen uptime:
# none below 30 minutes (the periodic contact is not due yet), one at start-up above it. A
# session that starts less than 30 s before a wrap may load the client in the last 5 s before
# 2^32 or after the wrap, where that contact is not due: there, at most one.
check_master_contacts() {
  local log=$1 n count
  if [[ -n $at_uptime ]]; then
    local before want=0 most=0
    before=$(awk 'index($0, "QVT nextmaster") { exit } index($0, "Contacting Master Server ") { n++ }
                  END { print n + 0 }' "$log" 2>/dev/null || echo 0)
    if [[ $session_uptime -ge 1800000 ]]; then
      want=1 most=1
      (( session_uptime % 2147483648 > 2147483648 - 30000 )) && want=0
    fi
    if [[ $before -ge $want && $before -le $most ]]; then
      echo "ok    $before master contact(s) at start-up, as a tick of $session_uptime ms makes due"
    else
      echo "FAIL  $before master contact(s) at start-up with the tick at $session_uptime ms ($want to $most due)"
      failures=$((failures + 1))
    fi
  fi
  for n in 1 2; do
    count=$(contacts_after "$log" "QVT nextmaster $n")
    if grep -aqF "QVT nextmaster $n" "$log" 2>/dev/null && [[ $count -eq 1 ]]; then
      echo "ok    the client contacted the master after QV_NEXTMASTER number $n"
    else
      echo "FAIL  QV_NEXTMASTER number $n: $count master contact(s) after it in $log (one expected)"
      failures=$((failures + 1))
    fi
  done
}

# network_session TARGET ENGINE LIBRARY BASEPATH HOMEPATH LOG [RUNNER...]: the end-to-end session.
# The run starts the native dedicated server, qvserver and qvmaster on free ports of their own;
# the player's game (its qvcl.db naming qvmaster's port in every slot) joins the game server,
# whose relay carries the client's frames to qvserver: the hello and the authorization, a rule
# the game breaks, a query of a cvar of this run, a screenshot request whose upload qvserver
# checks and saves; QV_NEXTMASTER typed twice makes the client contact qvmaster twice, which
# brings its list and its file (make_master_contacts). Then the game server changes the map
# (typed at its console) and qvserver's console asks the player again: the session lives on
# across the map's loading.
# Every process is bounded by timeout and stopped by the run.
network_session() {
  local target=$1 engine=$2 library=$3 basepath=$4 homepath=$5 log=$6 runner=()
  shift 6
  runner=("$@")
  session_clock "${QV_UPTIME_NETWORK_MS:-}"
  local sport cport qport mport dir=$top/${network_dir:-network} status=0 value
  sport=$(pick_port) cport=$(pick_port) qport=$(pick_port) mport=$(pick_port)
  value="e2e-$RANDOM$RANDOM"
  rm -rf "$dir"
  mkdir -p "$dir/server" "$dir/uploads" "$dir/master/htm" "$home/baseoa" "$home/qv"
  # the consoles of qvserver and of the game server, typed into by the run
  mkfifo "$dir/qvserver.in"
  # The master publishes a module record of its own and one file for the client's htm folder, a
  # container of a version nobody asks for (the only files besides the update file that a master
  # may store).
  head -c 5000 /dev/urandom >"$dir/module.dll"
  local record
  record=$(cd "$dir" && "$tools/qvpack" --kind agent --version 9 module.dll --out "$dir/wa000009.htm" \
    --sign "$publisher_key" | grep '^<p> F ')
  grep -q '^<!-- qvsig p256 ' "$dir/wa000009.htm" || { echo "FAIL  qvpack --sign wrote no signature"; failures=$((failures + 1)); }
  rm -f "$dir/wa000009.htm"
  printf '<p> S 2 %s %d 0\r\n%s\r\n' "${master_host:-qvmaster1}" "$mport" "$record" >"$dir/master/qvmaster.lst"
  echo "notes of run $value" >"$dir/master/htm/wa000099.htm"
  : >"$home/qv/qvcl.db"
  for slot in 2 3 4 5; do
    printf '<p> S %d %s %d 0\r\n' "$slot" "${master_host:-qvmaster$((slot - 1))}" "$mport" >>"$home/qv/qvcl.db"
  done
  printf '1 com_maxfps in 30 90\n1\n' >"$dir/rules.txt"
  { echo "set qvtest_e2e \"$value\""; echo "connect $server_ip:$sport"; cat tests/realgame/network.cfg; } \
    >"$home/baseoa/qvnetwork.cfg"
  rm -f "$home/baseoa/qvdone.cfg" "$home/baseoa/qvnext1.cfg" "$home/baseoa/qvnext2.cfg"
  : >"$home/baseoa/qvstep.cfg"
  : >"$home/baseoa/qvplan.cfg"
  echo "real game ($target): end-to-end session, game server $server_ip:$sport, player $player_ip:$cport, qvserver $qport, qvmaster $master_ip:$mport"
  local t0=$(date +%s.%N)
  # (a fault plan may stop qvmaster and start it again with the same command)
  local master_command=("${in_master[@]}" timeout -k 5 200 "$tools/qvmaster" --bind "$master_ip" --port "$mport"
    --cooldown-ms "${master_cooldown_ms:-60000}" --folder "$dir/master" --seconds 190)
  "${master_command[@]}" >"$dir/qvmaster.out" 2>&1 </dev/null &
  local master_pid=$!
  # (a fault plan may kill qvserver and start it again with the same command)
  local qvserver_command=("${in_server[@]}" timeout -k 5 200 "$tools/qvserver" --bind "$server_ip" --port "$qport"
    --relay "$server_ip:$sport" --build 2051 --client 1034
    --agent 0 --numbers 11,22,33,44 --rules "$dir/rules.txt" --uploads "$dir/uploads"
    --schedule "after 2 s query value qvtest_e2e" --schedule "after 3 s screenshot 0 800 600 50 50 4" --seconds 190)
  "${qvserver_command[@]}" >"$dir/qvserver.out" 2>&1 <"$dir/qvserver.in" &
  local qvserver_pid=$!
  exec 7>"$dir/qvserver.in"
  start_game_server "$dir" "$sport" "$qport" 200
  local server_pid=$game_server_pid
  "${in_player[@]}" timeout -k 10 190 xvfb-run -a -s "-screen 0 1024x768x24" \
    timeout -k 10 170 "${runner[@]}" "$engine" +set fs_basepath "$basepath" +set fs_homepath "$homepath" \
    +set net_port "$cport" +set cl_quorvexLibrary "$library" "${game_args[@]}" +set net_ip "$player_ip" \
    +exec qvnetwork.cfg >"$home/engine.out" 2>&1 &
  local game_pid=$!
  # the client's two master contacts made due as a player makes them, then more while a master
  # datagram lost on the way keeps the list or the file from coming; the faults of this session's
  # network, switched on and off while it runs (netlab_session)
  make_master_contacts "slot 0 $player_ip:$cport" "$log" "$dir" &&
    drive_master_contacts "$log" "$home/baseoa/qvstep.cfg" "$home/qv/htm/wa000099.htm" "$game_pid" &
  local contacts_pid=$!
  local faults_pid=""
  if [[ -n ${fault_plan:-} ]]; then
    "$fault_plan" "$dir" "$master_pid" &
    faults_pid=$!
  fi
  # Once qvserver has saved the upload (or after a bound), the game server changes the map; when
  # the player is in the new map, qvserver asks for the cvar again; then the player leaves.
  # (a restart's plan asks for a second screenshot and enters the map once more)
  wait_count "$dir/qvserver.out" "; saved" "${saves_wanted:-1}" 150 || echo "note  qvserver saved fewer than ${saves_wanted:-1} uploads within 150 s"
  local saved_at
  saved_at=$(echo "$(date +%s.%N) - $t0" | bc)
  (echo "map oa_dm2" >&8) 2>/dev/null || echo "note  the game server's console is gone"
  wait_count "$dir/server.out" "ClientBegin: 0" $((2 + ${extra_begins:-0})) 40 || echo "note  the player did not enter the second map within 40 s"
  (echo "query 0 value qvtest_e2e" >&7) 2>/dev/null || echo "note  qvserver's console is gone"
  wait_count "$dir/qvserver.out" "Mqvtest_e2e = " $((2 + ${extra_replies:-0})) 20 || echo "note  no second reply within 20 s"
  wait_for "$home/qv/htm/wa000099.htm" "notes of run $value" 30 || echo "note  the master's file did not arrive within 30 s"
  printf 'quorvex status\ndisconnect\nwait 50\nquit\n' >"$home/baseoa/qvdone.cfg"
  wait "$game_pid" || status=$?
  [[ -z $faults_pid ]] || { wait "$faults_pid" || true; }
  wait "$contacts_pid" || true
  (echo "qvrelay" >&8) 2>/dev/null || echo "note  the game server's console is gone"
  sleep 0.5
  exec 7>&- 8>&-
  stop_process "$server_pid"
  stop_process "$qvserver_pid"
  stop_process "$master_pid"
  # what a restart's plan started again (the processes under their time limits)
  for pid in $(cat "$dir/restarted.pids" 2>/dev/null); do stop_process "$pid"; done
  local seconds
  seconds=$(echo "$(date +%s.%N) - $t0" | bc)
  printf 'real game (%s): end-to-end session took %.1f s, the upload saved %.1f s in, exit status %d\n' \
    "$target" "$seconds" "$saved_at" "$status"
  [[ $status -eq 0 ]] || { echo "FAIL  the game ended with status $status"; tail -20 "$home/engine.out"; failures=$((failures + 1)); }
  local label="slot 0 $player_ip:$cport"
  expect "$dir/qvserver.out" "$label joined" "qvserver: the relay told it the player's slot and address"
  expect "$dir/qvserver.out" "from $label QV_P 'BM " "qvserver: the client's announcement came through the relay"
  expect "$dir/qvserver.out" "to $label hello: build 2051, client 1034, agent 0" "qvserver: the hello went to the player"
  expect "$dir/qvserver.out" "$label authorized" "qvserver: the client acknowledged the hello (authorized)"
  expect "$log" "QV Server S v2.051 (A0 C1.034)" "the client shows the server's banner"
  expect "$dir/qvserver.out" "to $label rule set" "qvserver: the rule set went to the player"
  expect "$log" "Cvar Violation: com_maxfps = 125 must be INSIDE 30 to 90" "the client's notice of the broken rule"
  # the client's first request may cross the set sent at the authorization; no more than that
  expect "$log" "1 Current Cvar Violation" "the client took the rule set as complete and showed its table"
  if [[ $(grep -ac "rule set again" "$dir/qvserver.out") -gt 1 ]]; then
    echo "FAIL  the client kept asking for the rule set: it did not take the set as complete"
    failures=$((failures + 1))
  fi
  expect "$dir/qvserver.out" "reply from $label: Mqvtest_e2e = \"$value\"" "qvserver: the cvar query answered with this run's value from the engine"
  expect "$dir/qvserver.out" "to $label screenshot request" "qvserver: the screenshot request went to the player"
  expect "$dir/qvserver.out" "$label left" "qvserver: the relay told it the player left"
  if [[ $(grep -ac "ClientBegin: 0" "$dir/server.out") -ge 2 && $(grep -ac "Mqvtest_e2e = \"$value\"" "$dir/qvserver.out") -eq $((2 + ${extra_replies:-0})) &&
        $(($(grep -ac "$label joined" "$dir/qvserver.out") - $(grep -ac "$label replaced by a new join" "$dir/qvserver.out"))) -eq 1 &&
        $(grep -ac " left" "$dir/qvserver.out") -eq 1 ]]; then
    # (a connect the player's game sent again when a reply was lost is accepted again by the
    # game server: its join replaces the session before the client announced itself)
    echo "ok    after the game server's map change the same session answered qvserver's console query (one join kept, one leave)"
  else
    echo "FAIL  the session did not live on across the map change (ClientBegin, replies, joins and leaves in the logs)"
    failures=$((failures + 1))
  fi
  check_master_contacts "$log"
  expect "$dir/qvmaster.out" "$player_ip:$cport" "qvmaster: the request came from the player's game socket"
  expect "$log" "Master List Updated" "the client's notice of the master list update"
  expect "$home/qv/qvcl.db" "$record" "the master's record is in the client's qvcl.db"
  expect "$home/qv/htm/wa000099.htm" "notes of run $value" "the master's file is in the client's folder"
  local upload
  upload=$(ls "$dir"/uploads/*.png 2>/dev/null | head -1 || true)
  if [[ -z $upload ]]; then
    echo "FAIL  qvserver saved no screenshot in $dir/uploads"
    failures=$((failures + 1))
  else
    expect "$dir/qvserver.out" "matches; PNG " "qvserver: the upload's digest matched and it is a PNG"
    expect "$dir/qvserver.out" "; saved" "qvserver: the upload was saved"
    # the whole 800 x 600 screen, every fourth pixel of every fourth row
    "$check" upload "$upload" 200 150 "Resulting: w=200 X h=150 sample=4" || failures=$((failures + 1))
    echo "real game ($target): the uploaded screenshot is $upload"
  fi
  grep -a "^quorvex: " "$log" | tail -2 | sed "s/^/real game ($target): /"
  { grep -a "quorvex relay: " "$dir/server.out" || true; } | tail -1 | sed "s/^/real game ($target): /"
  { grep -a "stopped:" "$dir/qvserver.out" || true; } | sed "s/^/real game ($target): /"
  ports_released end-to-end $sport $cport $qport $mport
}

# relay_session TARGET ENGINE LIBRARY BASEPATH HOMEPATH LOG PEER_ADDRESS [RUNNER...]: the player's
# game joins the native dedicated server, whose relay carries the client's frames to relay_peer
# and its packets back. PEER_ADDRESS is the player's address as the game server sees it.
relay_session() {
  local target=$1 engine=$2 library=$3 basepath=$4 homepath=$5 log=$6 address=$7 runner=()
  shift 7
  runner=("$@")
  session_clock
  local sport cport qport dir=$top/relay status=0
  sport=$(pick_port) cport=$(pick_port) qport=$(pick_port)
  mkdir -p "$dir/server" "$home/baseoa"
  { echo "connect 127.0.0.1:$sport"; cat tests/realgame/relay.cfg; } >"$home/baseoa/qvrelay.cfg"
  echo "real game ($target): relay session, game server $sport, player $cport, anti-cheat stand-in $qport"
  local t0=$(date +%s.%N)
  timeout -k 5 120 "$peer" --port "$qport" --seconds 110 >"$dir/peer.out" 2>&1 &
  local peer_pid=$!
  start_game_server "$dir" "$sport" "$qport" 120
  local server_pid=$game_server_pid
  timeout -k 10 150 xvfb-run -a -s "-screen 0 1024x768x24" \
    timeout -k 10 120 "${runner[@]}" "$engine" +set fs_basepath "$basepath" +set fs_homepath "$homepath" \
    +set net_port "$cport" +set cl_quorvexLibrary "$library" "${game_args[@]}" +exec qvrelay.cfg \
    >"$home/engine.out" 2>&1 || status=$?
  stop_process "$server_pid"
  stop_process "$peer_pid"
  printf 'real game (%s): relay session took %.1f s, exit status %d\n' "$target" "$(echo "$(date +%s.%N) - $t0" | bc)" "$status"
  [[ $status -eq 0 ]] || { echo "FAIL  the game ended with status $status"; tail -20 "$home/engine.out"; failures=$((failures + 1)); }
  local text
  text=$(sed -n 's/^relay_peer: text //p' "$dir/peer.out")
  expect "$dir/peer.out" "joined slot 0 $address:$cport" "the relay told the player's slot and address when it joined"
  expect "$dir/peer.out" "frame slot 0 $address:$cport, 44 bytes 'QV_P" "the client's announcement came through the relay, tagged with its slot and address"
  expect "$dir/peer.out" "left slot 0 $address:$cport" "the relay told when the player left"
  if [[ -n $text && $(grep -acxF -- "^5Quorvex Client^7: $text" "$log") -eq 1 ]]; then
    echo "ok    the stand-in's packet of ${#text} characters reached the client once, exactly (quotes, '%', ';' and '//' in it)"
  else
    echo "FAIL  the stand-in's packet did not reach the client exactly once: \"$text\""
    failures=$((failures + 1))
  fi
  expect "$log" "from the server 1 packets (1512 bytes, 3 pieces), 0 dropped in pieces" "the host's counts: one packet in three pieces"
  expect "$dir/server.out" "1 joins, 1 leaves;" "the relay's counts: one join, one leave"
  expect "$dir/server.out" "refused: 1 not from the anti-cheat server, 1 malformed, 1 for a slot no longer that player's, 0 with a full queue;" \
    "the relay dropped and counted the packet from another sender, for an absent slot and for another port"
  expect "$dir/server.out" "; 4 frames dropped in pieces, 0 not relayed" \
    "the relay dropped and counted a stray piece, a mangled one and an overlong frame (twice: its stray last piece)"
  if [[ $(grep -ac "^relay_peer: frame " "$dir/peer.out") -ne 1 ]]; then
    echo "FAIL  the stand-in got other frames than the client's announcement:"
    grep -a "^relay_peer: frame " "$dir/peer.out"
    failures=$((failures + 1))
  fi
  ports_released relay $sport $cport $qport
}

# hostile_session TARGET ENGINE LIBRARY BASEPATH HOMEPATH LOG [RUNNER...]: the player's game, with
# an agent installed and published in its qvcl.db, joins the native dedicated server whose relay
# leads to hostile_peer: a server that works the nonce back from the key, sends forged master
# lists for its own agent 999, hellos requiring it and its container. The player's host must drop
# the lists (not the server's kinds), and nothing of the server's may run or be installed.
hostile_session() {
  local target=$1 engine=$2 library=$3 basepath=$4 homepath=$5 log=$6 runner=()
  shift 6
  runner=("$@")
  local sport cport qport dir=$top/hostile status=0 record
  sport=$(pick_port) cport=$(pick_port) qport=$(pick_port)
  mkdir -p "$dir/server" "$home/baseoa" "$home/qv"
  cp "$repo/build/native/tests/qvtestagent.so" "$home/qv/qvag.dll"
  record=$(cd "$dir" && "$tools/qvpack" --kind agent --version 7 "$home/qv/qvag.dll" --out "$dir/wa000007.htm" | grep '^<p> F ')
  printf '<p> S 2 QVMASTER1 24305 0\r\n%s\r\n<p> S 3 QVMASTER2 24305 0\r\n' "$record" >"$home/qv/qvcl.db"
  { echo "connect 127.0.0.1:$sport"; cat tests/realgame/hostile.cfg; } >"$home/baseoa/qvhostile.cfg"
  echo "real game ($target): hostile session, game server $sport, player $cport, hostile stand-in $qport"
  local t0=$(date +%s.%N)
  timeout -k 5 120 "$hostile_peer" --port "$qport" --seconds 110 --module "$repo/build/native/tests/qvtestagent.so" \
    >"$dir/peer.out" 2>&1 &
  local peer_pid=$!
  start_game_server "$dir" "$sport" "$qport" 120
  local server_pid=$game_server_pid
  timeout -k 10 150 xvfb-run -a -s "-screen 0 1024x768x24" \
    timeout -k 10 120 "${runner[@]}" "$engine" +set fs_basepath "$basepath" +set fs_homepath "$homepath" \
    +set net_port "$cport" +set cl_quorvexLibrary "$library" "${game_args[@]}" +exec qvhostile.cfg \
    >"$home/engine.out" 2>&1 || status=$?
  stop_process "$server_pid"
  stop_process "$peer_pid"
  printf 'real game (%s): hostile session took %.1f s, exit status %d\n' "$target" "$(echo "$(date +%s.%N) - $t0" | bc)" "$status"
  [[ $status -eq 0 ]] || { echo "FAIL  the game ended with status $status"; tail -20 "$home/engine.out"; failures=$((failures + 1)); }
  local lists
  lists=$(sed -n 's/^hostile_peer: sent \([0-9]*\) forged master lists.*/\1/p' "$dir/peer.out")
  expect "$dir/peer.out" "learnt key " "the stand-in learnt the player's key from its frames"
  expect "$dir/peer.out" "sent a hello requiring client 1034 and agent 999" "the stand-in required its own agent"
  if [[ -n $lists && $lists -ge 1 ]]; then
    expect "$log" "dropped in pieces, $lists not of its kinds" "the player's host dropped the $lists forged master lists from the server's channel"
  else
    echo "FAIL  the stand-in sent no forged master list"
    failures=$((failures + 1))
  fi
  if grep -aqs "loaded 999" "$home/qv/qvag.dll.loaded" "$home/qv/dll/wa000999.dll.loaded"; then
    echo "FAIL  the stand-in's agent 999 ran in the player's game"
    failures=$((failures + 1))
  else
    echo "ok    the stand-in's agent never ran"
  fi
  if [[ -e $home/qv/dll/wa000999.dll ]] || grep -aq "A W 999 " "$home/qv/qvcl.db"; then
    echo "FAIL  the stand-in's agent was installed or recorded"
    failures=$((failures + 1))
  else
    echo "ok    nothing of the stand-in's was installed or recorded"
  fi
  expect "$home/qv/qvcl.db" "$record" "qvcl.db kept the real agent's record"
  grep -a "^hostile_peer: \(learnt\|the client asked\)" "$dir/peer.out" | sed "s/^/real game ($target): /"
  grep -a "^quorvex: to the server" "$log" | tail -1 | sed "s/^/real game ($target): /"
  ports_released hostile $sport $cport $qport
}

# chat_session TARGET ENGINE LIBRARY BASEPATH HOMEPATH LOG [RUNNER...]: the player, in a map of
# the native dedicated server, types the client's lines at the console without a slash (xdotool
# on the game's display), a password among their words: the client runs them, and neither the
# server's console nor its games.log ever sees them. A chat line typed the same way must reach
# the server, so that the chat path is known to be live.
chat_session() {
  local target=$1 engine=$2 library=$3 basepath=$4 homepath=$5 log=$6 runner=()
  shift 6
  runner=("$@")
  local sport cport qport dir=$top/chat status=0 secret chat
  sport=$(pick_port) cport=$(pick_port) qport=$(pick_port)
  secret="secret$RANDOM$RANDOM" chat="qvchat$RANDOM$RANDOM"
  rm -rf "$dir"
  mkdir -p "$dir/server" "$home/baseoa"
  printf 'set name QvTester\nset cg_draw2D 0\nconnect 127.0.0.1:%d\n' "$sport" >"$home/baseoa/qvchat.cfg"
  printf '%s\n' "qv_RegNameFull Tester $secret" "qv_Ver" "quorvex status" "$chat" "/quit" >"$dir/lines.txt"
  local t0=$(date +%s.%N) attempt
  # A game that never reaches the map (nothing typed: status 3) is started once more.
  for attempt in 1 2; do
    echo "real game ($target): chat session, game server $sport, player $cport"
    status=0
    start_game_server "$dir" "$sport" "$qport" 160
    local server_pid=$game_server_pid
    timeout -k 10 150 xvfb-run -a -s "-screen 0 1024x768x24" \
      "$repo/tests/realgame/type_at_console.sh" "$dir/server.out" "ClientBegin: 0" "$dir/lines.txt" -- \
      timeout -k 10 120 "${runner[@]}" "$engine" +set fs_basepath "$basepath" +set fs_homepath "$homepath" \
      +set net_port "$cport" +set cl_quorvexLibrary "$library" "${game_args[@]}" +exec qvchat.cfg \
      >"$home/engine.out" 2>&1 || status=$?
    sleep 0.5
    exec 8>&-
    stop_process "$server_pid"
    [[ $status -eq 3 && $attempt -eq 1 ]] || break
    echo "note  the player's game did not reach the map; once more"
    tail -5 "$home/engine.out"
    # under wine, what is left of that game's wine session goes first
    if [[ -n ${WINEPREFIX:-} ]]; then timeout 30 wineserver -w || wineserver -k || true; fi
  done
  printf 'real game (%s): chat session took %.1f s, exit status %d\n' "$target" "$(echo "$(date +%s.%N) - $t0" | bc)" "$status"
  [[ $status -eq 0 ]] || { echo "FAIL  the game ended with status $status"; tail -20 "$home/engine.out"; failures=$((failures + 1)); }
  expect "$log" "Registered Name Record written to" "the client ran qv_RegNameFull typed without a slash"
  if [[ $(grep -ac "Quorvex Client (v1.034" "$log") -ge 2 ]]; then
    echo "ok    the client ran qv_Ver typed without a slash"
  else
    echo "FAIL  the client did not run qv_Ver typed without a slash (one version line or none in $log)"
    failures=$((failures + 1))
  fi
  expect "$log" " ca calls, longest " "the host ran quorvex status typed without a slash"
  expect "$dir/server.out" "$chat" "a chat line typed the same way reached the game server (the chat path is live)"
  local seen
  seen=$(grep -arlF -e "$secret" -e "qv_RegNameFull" -e "qv_Ver" -e "quorvex status" "$dir/server.out" "$dir/server" 2>/dev/null || true)
  if [[ -z $seen ]]; then
    echo "ok    the game server's console and games.log never saw the client's lines or the password"
  else
    echo "FAIL  the client's lines reached the game server: $seen"
    grep -arF -e "$secret" -e "qv_" $seen | head -5
    failures=$((failures + 1))
  fi
  [[ -n $(find "$dir/server" -name games.log 2>/dev/null) ]] || echo "note  the game server wrote no games.log"
}

# stuck_in_renderer_start STATUS LOG: the engine was ended by its time limit while its renderer
# was still starting (the last line of its log opens the renderer's start, nothing after it):
# the game never ran a frame, so the client never started. Seen under wine on a loaded machine.
stuck_in_renderer_start() {
  [[ $1 -eq 124 && -f $2 ]] || return 1
  [[ $(grep -av '^[[:space:]]*$' "$2" | tail -1) == "----- R_Init -----" ]]
}

# The fault plans of netlab_session, each run beside the session with its folder. The partition
# cuts the player's host off for 10 s once qvserver has authorized it, so that the cvar query and
# the screenshot request fall into it, then restores the host.
partition_plan() {
  local dir=$1
  wait_for "$dir/qvserver.out" " authorized" 90 || return 0
  netlab_partition player
  echo "net   the player's host cut off"
  sleep 10
  local dropped
  dropped=$(netlab_dropped player)
  netlab_loss player 0
  echo "net   the player's host back, $dropped datagrams dropped while it was cut off"
}

# client_files_whole FOLDER: what the client wrote in its folder is whole: no file holds a zero
# byte (a torn write), and every line of qvcl.db after its header is a record of the list.
client_files_whole() {
  local folder=$1 torn
  torn=$(grep -rlaP '\x00' "$folder" 2>/dev/null || true)
  if [[ -n $torn ]]; then
    echo "FAIL  files of the client hold zero bytes: $torn"
    failures=$((failures + 1))
  else
    echo "ok    no file of the client's folder is torn ($(find "$folder" -type f | wc -l) files)"
  fi
  if sed '1,/DO NOT EDIT/d' "$folder/qvcl.db" | tr -d '\r' | grep -qv '^\(<p> .*\)\?$'; then
    echo "FAIL  qvcl.db holds lines that are not records:"
    sed '1,/DO NOT EDIT/d' "$folder/qvcl.db" | tr -d '\r' | grep -v '^\(<p> .*\)\?$' | head -3
    failures=$((failures + 1))
  else
    echo "ok    qvcl.db is its header and records only"
  fi
}

# masterdown: qvmaster is stopped (SIGKILL) before the client's first contact, which goes
# nowhere, and started again afresh (it remembers no address) 3 s after it; the contacts made
# due after it bring the list and the file. (The one started again is bounded by its timeout and
# ended with the hosts.)
masterdown_plan() {
  local dir=$1 master=$2 pid
  for pid in $(ps -o pid= --ppid "$master"); do kill -KILL "$pid"; done
  echo "net   qvmaster stopped"
  wait_for "$log" "Contacting Master Server" 90 || return 0
  sleep 3
  "${master_command[@]}" >>"$dir/qvmaster.out" 2>&1 </dev/null &
  echo "net   qvmaster started again after the client's first contact"
}

# The restarts' plans, each once the scheduled screenshot's upload has begun and run a few
# seconds (so that the restart falls into it). What they start again is bounded by its time limit,
# its process id kept in DIR/restarted.pids for the session's end. Each prints the seconds from
# the restart to the next hello, authorization and saved screenshot (restart_times).
upload_begun() { wait_for "$1/qvserver.out" " begun: " 90 && sleep "${2:-4}"; }

# serverkill: qvserver SIGKILLed mid-upload and started again at once, on the same folder and
# port; its schedule asks the returning client for a screenshot again.
serverkill_plan() {
  local dir=$1 pid
  upload_begun "$dir" || return 0
  restart_mark "$dir"
  for pid in $(ps -o pid= --ppid "$qvserver_pid"); do kill -KILL "$pid"; done
  echo "net   qvserver killed mid-upload"
  sleep 1
  "${qvserver_command[@]}" >>"$dir/qvserver.out" 2>&1 <"$dir/qvserver.in" &
  echo $! >>"$dir/restarted.pids"
  restart_times "$dir" "qvserver started again"
}

# maprestart: map_restart at the game server's console; then qvserver's console asks for a
# screenshot once the player is in the map again.
maprestart_plan() {
  local dir=$1
  upload_begun "$dir" || return 0
  restart_mark "$dir"
  echo "map_restart" >&8
  echo "net   map_restart typed at the game server's console"
  wait_count "$dir/server.out" "ClientBegin: 0" 2 40 || echo "note  the player did not begin the restarted map within 40 s"
  echo "screenshot 0 0 800 600 50 50 4" >&7
  restart_times "$dir" "the map's restart" saved
}

# gamerestart: the dedicated server SIGKILLed and started again on the same address and port
# (its console the same FIFO). The player's game does not notice: the new server drops its packets
# without a word, and the engine would wait for its timeout. So the player connects again, as one
# would, by typing the connect line (through qvplan.cfg; the engine's reconnect command only
# appends that line to the command buffer, behind the session's endless loop) until it is in the
# map.
gamerestart_plan() {
  local dir=$1 pid
  upload_begun "$dir" || return 0
  restart_mark "$dir"
  for pid in $(ps -o pid= --ppid "$server_pid"); do kill -KILL "$pid"; done
  echo "net   the dedicated server killed"
  sleep 1
  "${in_server[@]}" timeout -k 5 200 "$repo/build/ioq3/native/game/ioq3ded.x86_64" +set fs_basepath /usr/lib/openarena \
    +set fs_homepath "$dir/server" +set net_port "$sport" +set sv_quorvexServer "$server_ip:$qport" \
    "${server_args[@]}" +set net_ip "$server_ip" +map oa_dm1 >>"$dir/server.out" 2>&1 <"$dir/server.in" &
  echo $! >>"$dir/restarted.pids"
  wait_count "$dir/server.out" "Opening IP socket: $server_ip:$sport" 2 30 || echo "note  the new dedicated server opened no socket"
  local tries
  for tries in 1 2 3 4 5 6; do
    [[ $(grep -acF "ClientBegin: 0" "$dir/server.out") -ge 2 ]] && break
    printf 'echo QVT reconnect %d\nconnect %s:%d\n' "$tries" "$server_ip" "$sport" >"$home/baseoa/qvplan.cfg"
    wait_for "$log" "QVT reconnect $tries" 5 || true
    : >"$home/baseoa/qvplan.cfg"
    wait_count "$dir/server.out" "ClientBegin: 0" 2 10 || true
  done
  echo "net   the player's game in the new server's map after $tries reconnect(s)"
  restart_times "$dir" "the dedicated server started again"
}

# restart_mark DIR: the moment of a restart, and what qvserver's log held then (restart_times).
restart_mark() {
  restart_t0=$(date +%s.%N)
  restart_hellos=$(grep -ac " hello" "$1/qvserver.out" || true)
  restart_authorized=$(grep -ac " authorized" "$1/qvserver.out" || true)
  restart_saved=$(grep -ac "; saved" "$1/qvserver.out" || true)
}

# restart_times DIR WHAT [saved]: the seconds from restart_mark to the next hello, authorization
# and saved upload in qvserver's log (only to the saved upload when a third word says so: a
# restart that keeps the session).
restart_times() {
  local dir=$1 what=$2 only=${3:-} t0=$restart_t0 hellos=$restart_hellos authorized=$restart_authorized
  local saved=$restart_saved line
  line="net   after $what:"
  if [[ -z $only ]]; then
    wait_count "$dir/qvserver.out" " hello" $((hellos + 1)) 60 && line+=$(printf ' hello %.1f s,' "$(echo "$(date +%s.%N) - $t0" | bc)")
    wait_count "$dir/qvserver.out" " authorized" $((authorized + 1)) 60 &&
      line+=$(printf ' authorized %.1f s,' "$(echo "$(date +%s.%N) - $t0" | bc)")
  fi
  if wait_count "$dir/qvserver.out" "; saved" $((saved + 1)) 150; then
    line+=$(printf ' screenshot saved %.1f s' "$(echo "$(date +%s.%N) - $t0" | bc)")
  else
    line+=" no screenshot saved within 150 s"
  fi
  echo "$line"
}

# restart_checks CONDITION DIR: what a restart must leave in the logs.
restart_checks() {
  local condition=$1 dir=$2 q=$2/qvserver.out
  case $condition in
    serverkill)
      if [[ $(grep -ac "listening on" "$q") -ge 2 ]] &&
         awk '/listening on/ {n++} n == 2 && / authorized$/ {a = 1} n == 2 && a && /; saved as / {s = 1} END {exit !s}' "$q"; then
        echo "ok    qvserver started again, authorized the returning client and saved a screenshot after it"
      else
        echo "FAIL  no authorization and saved screenshot after qvserver started again"
        failures=$((failures + 1))
      fi
      if grep -aq " incomplete\| resumed" "$q"; then
        echo "ok    the upload qvserver was killed in: $(grep -a " incomplete\| resumed" "$q" | head -1 | cut -c1-200)"
      else
        echo "FAIL  the interrupted upload is neither resumed nor reported incomplete in qvserver's log"
        failures=$((failures + 1))
      fi
      ;;
    maprestart | gamerestart)
      if [[ $(grep -ac "; saved as " "$q") -ge 2 ]]; then
        echo "ok    a screenshot was saved after the $condition"
      else
        echo "FAIL  no screenshot was saved after the $condition"
        failures=$((failures + 1))
      fi
      if [[ $condition == gamerestart ]]; then
        if [[ $(grep -ac " authorized$" "$q") -ge 2 && $(grep -ac " hello" "$q") -ge 2 ]]; then
          echo "ok    the client was greeted and authorized again after the game server's restart"
        else
          echo "FAIL  no second hello and authorization after the game server's restart"
          failures=$((failures + 1))
        fi
      fi
      ;;
  esac
  { grep -a "upload .* \(incomplete\|resumed\|abandoned\|dropped\|asked\)" "$q" || true; } | cut -c1-220 |
    sed 's/^/net   qvserver: /' | head -8
}

# netlab_session CONDITION TARGET ENGINE LIBRARY BASEPATH HOMEPATH LOG [RUNNER...]: the end-to-end
# session on hosts of their own (tests/realgame/netlab.sh) under CONDITION: lossN (N % of the
# player's datagrams lost each way, the whole session), partition (partition_plan), masterdown
# (masterdown_plan), delay (every frame of the player's host delayed 100 +- 50 ms each way, the
# whole session) or delaylossN (that delay, and N % lost each way). Checks as
# network_session's, and that what the client wrote is whole. Skips, saying why, without root or
# the kernel's namespaces.
netlab_session() {
  local condition=$1 target=$2 why delay=""
  shift 2
  [[ $condition != delay* ]] || delay=100+50
  if ! why=$(netlab_usable ${delay:+delay}); then
    echo "real game ($target): SKIP the $condition session on hosts of their own: $why"
    return 0
  fi
  trap netlab_down EXIT
  netlab_up "$delay" 300
  player_ip=${netlab_address[player]} server_ip=${netlab_address[gameserver]}
  master_ip=${netlab_address[master]} master_host=${netlab_address[master]}
  master_cooldown_ms=3000
  in_player=(ip netns exec "$(netlab_ns player)") in_server=(ip netns exec "$(netlab_ns gameserver)")
  in_master=(ip netns exec "$(netlab_ns master)") network_dir=network-$condition fault_plan=""
  # Wine makes a program's sockets in its wineserver: under wine, the prefix's server runs in the
  # player's host (started there, persistent for the session), never one of the root namespace's.
  if [[ -n ${WINEPREFIX:-} ]]; then
    timeout 30 wineserver -w || wineserver -k || true
    "${in_player[@]}" timeout -k 5 300 wineserver -f -p 3 </dev/null >/dev/null 2>&1 &
    sleep 1
  fi
  case $condition in
    loss*) netlab_loss player "${condition#loss}" ;;
    partition) fault_plan=partition_plan ;;
    masterdown) fault_plan=masterdown_plan ;;
    delay) ;;
    delayloss*) netlab_loss player "${condition#delayloss}" ;;
    # the restarts bring a second scheduled (or typed) screenshot and query, and the player enters
    # the map once more
    serverkill) fault_plan=serverkill_plan saves_wanted=2 extra_replies=1 ;;
    maprestart) fault_plan=maprestart_plan saves_wanted=2 extra_begins=1 ;;
    gamerestart) fault_plan=gamerestart_plan saves_wanted=2 extra_begins=1 extra_replies=1 ;;
    *) echo "unknown network condition $condition" >&2; exit 2 ;;
  esac
  local before=$failures
  network_session "$target, $condition" "$@"
  # (the partition's plan, a process of its own, reports its own count)
  [[ $condition != *loss* ]] ||
    echo "real game ($target, $condition): $(netlab_dropped player) datagrams to or from the player's host dropped"
  [[ -z $delay ]] ||
    echo "real game ($target, $condition): $(netlab_delayed) frames to or from the player's host delayed by $delay ms"
  client_files_whole "$home/qv"
  restart_checks "$condition" "$top/$network_dir"
  if [[ $condition == masterdown ]]; then
    # two qvmasters in its log, the first of which took no request
    if awk '/qvmaster: listening on/ {n++} n == 1 && /held the first request|qvmaster: sent / {took = 1}
            END {exit !(n == 2 && !took)}' "$top/$network_dir/qvmaster.out"; then
      echo "ok    qvmaster was down at the client's first contact and answered after it started again"
    else
      echo "FAIL  qvmaster was not stopped and started again around the first contact"
      failures=$((failures + 1))
    fi
  fi
  # the player's wineserver ends on its own once the game's processes are gone
  [[ -z ${WINEPREFIX:-} ]] || timeout 30 wineserver -w || true
  netlab_down
  trap - EXIT
  player_ip=127.0.0.1 server_ip=127.0.0.1 master_ip=127.0.0.1 master_host="" master_cooldown_ms=60000
  in_player=() in_server=() in_master=() network_dir="" fault_plan="" saves_wanted=1 extra_begins=0 extra_replies=0
  printf 'real game (%s, %s): %s\n' "$target" "$condition" "$([[ $failures -eq $before ]] && echo passed || echo FAILED)"
}

# netlab_sanitized CONDITION ARGS...: netlab_session with the engine run under the sanitizers'
# runtime (preloaded: the engine is not built with them, the client of the native-asan build is).
# Leak checks are off, as the engine's libraries leak by themselves (SDL's libdbus among them; the
# client's leaks are the native-asan suites' to find), and the interceptors' reports from the
# game modules' own code are suppressed (tests/realgame/game_modules.supp); the client's build
# stops at its first report, and any report, in a file of its own, fails the session.
netlab_sanitized() {
  local condition=$1 reports=$top/sanitizer-$1 runtime
  shift
  runtime=$(gcc -print-file-name=libasan.so)
  rm -rf "$reports"
  mkdir -p "$reports"
  netlab_session "$condition" "$@" env LD_PRELOAD="$runtime" \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:suppressions=$repo/tests/realgame/game_modules.supp:log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
  if [[ -n $(ls -A "$reports") ]]; then
    echo "FAIL  sanitizer reports of the $condition session:"
    head -30 "$reports"/*
    failures=$((failures + 1))
  else
    echo "ok    no sanitizer report in the $condition session (the client of the native-asan build)"
  fi
}

failures=0
# session TARGET ENGINE LIBRARY BASEPATH HOMEPATH LOG MARKER [RUNNER...]: one scripted session;
# MARKER is the capture marker the client's screenshot must carry (0xB2: the game's read-back,
# 0xB1: DirectDraw's primary surface).
session() {
  local target=$1 engine=$2 library=$3 basepath=$4 homepath=$5 log=$6 marker=$7 port runner=()
  shift 7
  runner=("$@")
  session_clock
  port=$(pick_port)
  mkdir -p "$home/baseoa"
  cp tests/realgame/session.cfg "$home/baseoa/qvsession.cfg"
  echo "real game ($target): oa_dm1 with the client, port $port, home $home"
  local started=$(date +%s) t0=$(date +%s.%N) status=0 attempt
  for attempt in 1 2; do
    status=0
    timeout -k 10 240 xvfb-run -a -s "-screen 0 1024x768x24" \
      timeout -k 10 200 "${runner[@]}" "$engine" +set fs_basepath "$basepath" +set fs_homepath "$homepath" \
      +set net_port "$port" +set cl_quorvexLibrary "$library" "${game_args[@]}" +exec qvsession.cfg \
      >"$home/engine.out" 2>&1 || status=$?
    [[ $attempt -eq 1 ]] && stuck_in_renderer_start "$status" "$log" || break
    echo "note  the engine hung in its renderer's start, before the client's first frame; once more"
    if [[ -n ${WINEPREFIX:-} ]]; then timeout 30 wineserver -k || true; fi
    port=$(pick_port)
    started=$(date +%s)
  done
  local ended=$(date +%s) t1=$(date +%s.%N)
  printf 'real game (%s): session took %.1f s, exit status %d\n' "$target" "$(echo "$t1 - $t0" | bc)" "$status"
  if [[ $status -ne 0 || ! -f $log ]]; then
    echo "FAIL  the engine ended with status $status; its output:"
    tail -30 "$home/engine.out"
    [[ -f $log ]] && tail -30 "$log"
    failures=$((failures + 1))
    return
  fi
  if ! grep -q "Opening IP socket: 127.0.0.1:$port" "$log"; then
    echo "FAIL  the engine did not open its socket on port $port"
    failures=$((failures + 1))
  fi
  # The host's report before the screenshot (the client's default budget for sliced work) and
  # at the end of the session (the screenshot's passes with a budget of 20 ms included).
  grep ' ca calls, longest ' "$log" | sed -n '1s/^quorvex: /before the screenshot: /p;$s/^quorvex: /whole session: /p' |
    sed "s/^/real game ($target): /"
  "$check" log "$log" "^5Quorvex Client^7" || failures=$((failures + 1))
  if [[ -e $home/qv/qvclnew.dll ]]; then
    echo "FAIL  qvclnew.dll is still in the client's folder after the swap"
    failures=$((failures + 1))
  fi

  local guid png
  guid=$(grep -o 'cl_guid "[0-9A-Fa-f]*"' "$log" | head -1 | cut -d'"' -f2)
  png=$(ls "$home"/qv/scrnshot/*.png 2>/dev/null | head -1 || true)
  if [[ -z $png ]]; then
    echo "FAIL  the client saved no screenshot in $home/qv/scrnshot"
    failures=$((failures + 1))
    return
  fi
  "$check" shot "$png" "$home/baseoa/screenshots/qvref.tga" \
    "$(printf "Quorvex Screenshot (\\x$marker) WDN baseoa oa_dm1")" "$(printf '%-32s QvTester' "$guid")" \
    "$started" "$ended" || failures=$((failures + 1))
  echo "real game ($target): the client's screenshot is $png"
}

for target in "${targets[@]}"; do
  top=$repo/build/realgame/$target
  [[ -n $netlab_conditions ]] || rm -rf "$top"
  mkdir -p "$top"
  home=$top/home
  start=$(date +%s)
  case $target in
    native)
      hosts/ioq3/build.sh native
      printf 'real game (native): engine build step took %d s\n' $(($(date +%s) - start))
      # The client runs from a copy of its own, which the swap to qvclnew.dll replaces.
      mkdir -p "$top/client" "$home/qv"
      publisher_key=$repo/build/native/test-publisher/test-only.key
      cp build/native/signed/libqvcl.so "$top/client/libqvcl.so"
      cp build/native/signed/libqvcl.so "$home/qv/qvclnew.dll"
      if [[ -n $netlab_conditions ]]; then
        session_kind=netlab_session
        if [[ $netlab_asan -eq 1 ]]; then
          cmake --preset native-asan >/dev/null
          cmake --build --preset native-asan --target qvcl_signed >/dev/null
          top=$repo/build/realgame/native-asan session_kind=netlab_sanitized
          publisher_key=$repo/build/native-asan/test-publisher/test-only.key
          mkdir -p "$top/client"
          cp build/native-asan/signed/libqvcl.so "$top/client/libqvcl.so"
        fi
        for condition in $netlab_conditions; do
          home=$top/home-$condition
          rm -rf "$home"
          mkdir -p "$home"
          "$session_kind" "$condition" native "$repo/build/ioq3/native/game/ioquake3.x86_64" \
            "$top/client/libqvcl.so" /usr/lib/openarena "$home" "$home/baseoa/qconsole.log"
        done
        continue
      fi
      session native "$repo/build/ioq3/native/game/ioquake3.x86_64" "$top/client/libqvcl.so" \
        /usr/lib/openarena "$home" "$home/baseoa/qconsole.log" b2
      home=$top/home-relay
      relay_session native "$repo/build/ioq3/native/game/ioquake3.x86_64" "$top/client/libqvcl.so" \
        /usr/lib/openarena "$home" "$home/baseoa/qconsole.log" 127.0.0.1
      home=$top/home-hostile
      hostile_session native "$repo/build/ioq3/native/game/ioquake3.x86_64" "$top/client/libqvcl.so" \
        /usr/lib/openarena "$home" "$home/baseoa/qconsole.log"
      home=$top/home-network
      network_session native "$repo/build/ioq3/native/game/ioquake3.x86_64" "$top/client/libqvcl.so" \
        /usr/lib/openarena "$home" "$home/baseoa/qconsole.log"
      home=$top/home-chat
      chat_session native "$repo/build/ioq3/native/game/ioquake3.x86_64" "$top/client/libqvcl.so" \
        /usr/lib/openarena "$home" "$home/baseoa/qconsole.log"
      # the network's faults once per test command, at the machine's own clock (the clock cases
      # run the tier again and leave them out)
      if [[ -z ${QV_UPTIME_MS:-} ]]; then
        for condition in loss20 partition delay serverkill; do
          home=$top/home-$condition
          mkdir -p "$home"
          netlab_session "$condition" native "$repo/build/ioq3/native/game/ioquake3.x86_64" \
            "$top/client/libqvcl.so" /usr/lib/openarena "$home" "$home/baseoa/qconsole.log"
        done
      fi
      ;;
    windows)
      source scripts/wine-env.sh
      cmake --preset windows >/dev/null
      cmake --build --preset windows --target qvcl_signed >/dev/null
      hosts/ioq3/build.sh windows
      printf 'real game (windows): engine build step took %d s\n' $(($(date +%s) - start))
      game=$repo/build/ioq3/windows/game
      publisher_key=$repo/build/windows/test-publisher/test-only.key
      cp "$repo/build/windows/signed/qvcl.dll" "$game/qvcl.dll"
      if [[ -n $netlab_conditions ]]; then
        hosts/ioq3/build.sh native >/dev/null
        for condition in $netlab_conditions; do
          home=$top/home-$condition
          rm -rf "$home"
          mkdir -p "$home"
          wineserver -w || true
          netlab_session "$condition" windows "$game/ioquake3.x86.exe" "$(winepath -w "$game/qvcl.dll")" \
            "$(winepath -w "$game")" "$(winepath -w "$home")" "$home/baseoa/qconsole.log" \
            env WINEDLLOVERRIDES="$WINEDLLOVERRIDES" wine explorer /desktop=qvnet,1024x768
          timeout 30 wineserver -w || wineserver -k || true
        done
        continue
      fi
      # Twice: with DirectDraw, the client's own way on Windows (marker 0xB1), and with wine's
      # ddraw.dll switched off, so that the client falls back to the host's __stdcall
      # glReadPixels read-back (marker 0xB2).
      for way in directdraw readback; do
        home=$top/home-$way
        mkdir -p "$home/qv"
        cp "$repo/build/windows/signed/qvcl.dll" "$home/qv/qvclnew.dll"
        marker=b1 overrides=$WINEDLLOVERRIDES
        if [[ $way == readback ]]; then
          marker=b2 overrides="$WINEDLLOVERRIDES;ddraw=d"
        fi
        # wine's session must start on this run's display; the game runs in a virtual desktop
        # of the screen's size, where its window gets the X display's pixel formats for OpenGL.
        wineserver -w || true
        session "windows, $way" "$game/ioquake3.x86.exe" "$(winepath -w "$game/qvcl.dll")" \
          "$(winepath -w "$game")" "$(winepath -w "$home")" "$home/baseoa/qconsole.log" $marker \
          env WINEDLLOVERRIDES="$overrides" wine explorer /desktop=qv,1024x768
        # A session that timed out leaves the game inside wine after its launcher: end the
        # prefix's wine session (this project's own) rather than wait for it.
        timeout 30 wineserver -w || wineserver -k || true
      done
      # The Windows game under wine joins the native dedicated server, qvserver and qvmaster.
      hosts/ioq3/build.sh native >/dev/null
      home=$top/home-network
      mkdir -p "$home"
      wineserver -w || true
      network_session "windows" "$game/ioquake3.x86.exe" "$(winepath -w "$game/qvcl.dll")" \
        "$(winepath -w "$game")" "$(winepath -w "$home")" "$home/baseoa/qconsole.log" \
        env WINEDLLOVERRIDES="$WINEDLLOVERRIDES" wine explorer /desktop=qv,1024x768
      timeout 30 wineserver -w || wineserver -k || true
      home=$top/home-chat
      mkdir -p "$home"
      # a desktop of its own name: one that an earlier session left on its own (gone) display is
      # never the one this game's window opens on
      wineserver -w || true
      chat_session "windows" "$game/ioquake3.x86.exe" "$(winepath -w "$game/qvcl.dll")" \
        "$(winepath -w "$game")" "$(winepath -w "$home")" "$home/baseoa/qconsole.log" \
        env WINEDLLOVERRIDES="$WINEDLLOVERRIDES" wine explorer /desktop=qvchat,1024x768
      timeout 30 wineserver -w || wineserver -k || true
      if [[ -z ${QV_UPTIME_MS:-} ]]; then
        home=$top/home-loss5
        mkdir -p "$home"
        wineserver -w || true
        netlab_session loss5 windows "$game/ioquake3.x86.exe" "$(winepath -w "$game/qvcl.dll")" \
          "$(winepath -w "$game")" "$(winepath -w "$home")" "$home/baseoa/qconsole.log" \
          env WINEDLLOVERRIDES="$WINEDLLOVERRIDES" wine explorer /desktop=qvnet,1024x768
        timeout 30 wineserver -w || wineserver -k || true
      fi
      ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
done

if [[ $failures -ne 0 ]]; then
  echo "real game: $failures check group(s) failed"
  exit 1
fi
echo "real game: ${targets[*]} passed"
