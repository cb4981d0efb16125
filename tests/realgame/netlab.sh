# Hosts of their own for the real-game tier (sourced by scripts/run-real-game.sh): three network
# namespaces, the player, the game server (qvserver beside it) and the master, each with one
# interface on a bridge that lives in a fourth namespace, on addresses of 10.77.0.0/24 that exist
# only inside them. The faults between them are nftables rules of the bridge on a host's port,
# switched on and off while a session runs: a share of the IPv4 datagrams dropped at random in
# each direction, or a partition (every one dropped). They are lost on the wire, as on a real
# network: the sender's sendto succeeds. Traffic inside a host (the game server and qvserver over
# its loopback) is never touched.
# With a delay, the player's host is joined to the bridge through a wire of its own: a tap device
# in its namespace plugged into a vde_switch, a wirefilter from that switch to a second one, whose
# tap is the player's port of the bridge (so that the bridge's rules hold there as well). Every
# frame of the player's host then waits its own time each way, drawn anew for each frame (frames
# may overtake each other, as datagrams do on the way); the other hosts keep their plain veth.
#
#   netlab_usable [delay]      false, with the reason on stdout, when the hosts cannot be made
#   netlab_up [DELAY SECONDS]  makes the namespaces (netlab_down undoes it; callers trap it);
#                              DELAY (milliseconds, wirefilter's MEAN+SPREAD, e.g. 100+50) puts
#                              the player's host behind the wire, whose programs last SECONDS
#   netlab_exec HOST CMD...    runs CMD in HOST's namespace (player, gameserver, master)
#   netlab_loss HOST PERCENT   drops PERCENT % of HOST's datagrams each way (0: none)
#   netlab_partition HOST      drops all of HOST's datagrams until netlab_loss HOST 0
#   netlab_dropped HOST        the datagrams dropped on HOST's port since netlab_up
#   netlab_delayed             the frames that crossed the player's wire, both ways (0: no wire)

netlab_prefix=qvlab$$
declare -A netlab_address=([player]=10.77.0.1 [gameserver]=10.77.0.2 [master]=10.77.0.3)
declare -A netlab_dropped_before=()
# the player's wire: the folder of its switches' sockets and the descriptor that holds their input
# open (a vde program ends at the end of its input)
netlab_wire="" netlab_hold="" netlab_wire_pids=""

netlab_ns() { echo "$netlab_prefix-$1"; }

netlab_usable() {
  if [[ $(id -u) -ne 0 ]]; then echo "network namespaces need root"; return 1; fi
  local tool
  for tool in ip nft; do
    command -v "$tool" >/dev/null || { echo "no $tool (Debian iproute2, nftables)"; return 1; }
  done
  local probe=$netlab_prefix-probe ok=0
  if ! ip netns add "$probe" 2>/dev/null; then echo "ip netns add failed: no network namespaces"; return 1; fi
  ip -n "$probe" link add qvbr type bridge 2>/dev/null &&
    ip -n "$probe" link add qva type veth peer name qvb 2>/dev/null &&
    ip netns exec "$probe" nft add table bridge qvprobe 2>/dev/null && ok=1
  ip netns del "$probe" 2>/dev/null || true
  [[ $ok -eq 1 ]] || { echo "this kernel lacks a bridge, veth or nftables' bridge family"; return 1; }
  [[ ${1:-} == delay ]] || return 0
  for tool in vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "no $tool (Debian vde2)"; return 1; }
  done
  [[ -c /dev/net/tun ]] || { echo "no /dev/net/tun for the player's tap device"; return 1; }
}

netlab_up() {
  local delay=${1:-} seconds=${2:-300} switch host ns
  switch=$(netlab_ns switch)
  ip netns add "$switch"
  ip -n "$switch" link add qvbr type bridge
  ip -n "$switch" link set qvbr up
  ip netns exec "$switch" nft add table bridge qvfault
  ip netns exec "$switch" nft add chain bridge qvfault forward '{ type filter hook forward priority 0; policy accept; }'
  for host in player gameserver master; do
    ns=$(netlab_ns "$host")
    ip netns add "$ns"
    if [[ $host == player && -n $delay ]]; then
      netlab_wire_up "$ns" "$switch" "$delay" "$seconds"
    else
      ip -n "$switch" link add "v-$host" type veth peer name eth0 netns "$ns"
    fi
    ip -n "$switch" link set "v-$host" master qvbr up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "${netlab_address[$host]}/24" dev eth0
    ip -n "$ns" link set eth0 up
  done
}

# The player's wire (netlab_up with a delay): the taps eth0 in the player's namespace and v-player
# in the switch's, each on a vde_switch (run in the tap's namespace, bounded by SECONDS), and a
# wirefilter between the two switches that delays each frame by DELAY each way. The switches'
# sockets are files, reached from any namespace.
netlab_wire_up() {
  local ns=$1 switch=$2 delay=$3 seconds=$4 side
  netlab_wire=$(mktemp -d /tmp/qvlab-wire.XXXXXX)
  mkfifo "$netlab_wire/hold"
  exec {netlab_hold}<>"$netlab_wire/hold"
  ip -n "$ns" tuntap add dev eth0 mode tap
  ip -n "$switch" tuntap add dev v-player mode tap
  ip netns exec "$ns" timeout -k 5 "$seconds" vde_switch -sock "$netlab_wire/player" -tap eth0 \
    <"$netlab_wire/hold" >"$netlab_wire/player.out" 2>&1 &
  netlab_wire_pids=$!
  ip netns exec "$switch" timeout -k 5 "$seconds" vde_switch -sock "$netlab_wire/bridge" -tap v-player \
    <"$netlab_wire/hold" >"$netlab_wire/bridge.out" 2>&1 &
  netlab_wire_pids+=" $!"
  for side in player bridge; do
    for _ in $(seq 50); do [[ -S $netlab_wire/$side/ctl ]] && break; sleep 0.1; done
  done
  # -N: no queue in order, so that each frame's delay is its own
  ip netns exec "$switch" timeout -k 5 "$seconds" wirefilter -v "$netlab_wire/player:$netlab_wire/bridge" \
    -d "${delay}U" -N <"$netlab_wire/hold" >"$netlab_wire/wirefilter.out" 2>&1 &
  netlab_wire_pids+=" $!"
  for _ in $(seq 50); do grep -q starting "$netlab_wire/wirefilter.out" 2>/dev/null && break; sleep 0.1; done
}

# Ends what still runs in the hosts and the switch (the test's own processes, by their ids), then
# removes them and the player's wire.
netlab_down() {
  local host ns pids pid
  # the wire's programs first, through their time limits (which pass the signal on)
  if [[ -n $netlab_wire_pids ]]; then
    kill -TERM $netlab_wire_pids 2>/dev/null || true
    for pid in $netlab_wire_pids; do
      for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      wait "$pid" 2>/dev/null || true
    done
    netlab_wire_pids=""
  fi
  for host in player gameserver master switch; do
    ns=$(netlab_ns "$host")
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
  done
  for host in player gameserver master switch; do
    ip netns del "$(netlab_ns "$host")" 2>/dev/null || true
  done
  if [[ -n $netlab_hold ]]; then exec {netlab_hold}>&-; netlab_hold=""; fi
  [[ -z $netlab_wire ]] || rm -rf "$netlab_wire"
  netlab_wire=""
}

netlab_exec() {
  local host=$1
  shift
  ip netns exec "$(netlab_ns "$host")" "$@"
}

# Replaces the rules on HOST's port with RULE (none when empty), in both directions.
netlab_rules() {
  local host=$1 rule=$2 sw handle
  sw=$(netlab_ns switch)
  netlab_dropped_before[$host]=$(netlab_dropped "$host")
  for handle in $(ip netns exec "$sw" nft -a list chain bridge qvfault forward |
    awk -v port="\"v-$host\"" 'index($0, port) {print $NF}'); do
    ip netns exec "$sw" nft delete rule bridge qvfault forward handle "$handle"
  done
  [[ -n $rule ]] || return 0
  ip netns exec "$sw" nft add rule bridge qvfault forward iifname "v-$host" meta protocol ip $rule
  ip netns exec "$sw" nft add rule bridge qvfault forward oifname "v-$host" meta protocol ip $rule
}

netlab_loss() {
  if [[ $2 -eq 0 ]]; then
    netlab_rules "$1" ""
  else
    netlab_rules "$1" "numgen random mod 100 < $2 counter drop"
  fi
}

netlab_partition() { netlab_rules "$1" "counter drop"; }

netlab_dropped() {
  ip netns exec "$(netlab_ns switch)" nft list chain bridge qvfault forward 2>/dev/null |
    awk -v port="\"v-$1\"" -v before="${netlab_dropped_before[$1]:-0}" \
      'index($0, port) {for (i = 1; i < NF; i++) if ($i == "packets") n += $(i + 1)} END {print n + before}'
}

netlab_delayed() {
  [[ -n $netlab_wire ]] || { echo 0; return; }
  ip -n "$(netlab_ns player)" -s link show eth0 2>/dev/null |
    awk '/RX:|TX:/ {getline; n += $2} END {print n + 0}'
}
