# Hosts of their own for the real-game tier (sourced by scripts/run-real-game.sh): three network
# namespaces, the player, the game server (qvserver beside it) and the master, each with one
# interface on a bridge that lives in a fourth namespace, on addresses of 10.77.0.0/24 that exist
# only inside them. The faults between them are nftables rules of the bridge on a host's port,
# switched on and off while a session runs: a share of the IPv4 datagrams dropped at random in
# each direction, or a partition (every one dropped). They are lost on the wire, as on a real
# network: the sender's sendto succeeds. Traffic inside a host (the game server and qvserver over
# its loopback) is never touched.
#
#   netlab_usable              false, with the reason on stdout, when the hosts cannot be made
#   netlab_up                  makes the namespaces (netlab_down undoes it; callers trap it)
#   netlab_exec HOST CMD...    runs CMD in HOST's namespace (player, gameserver, master)
#   netlab_loss HOST PERCENT   drops PERCENT % of HOST's datagrams each way (0: none)
#   netlab_partition HOST      drops all of HOST's datagrams until netlab_loss HOST 0
#   netlab_dropped HOST        the datagrams dropped on HOST's port since netlab_up

netlab_prefix=qvlab$$
declare -A netlab_address=([player]=10.77.0.1 [gameserver]=10.77.0.2 [master]=10.77.0.3)
declare -A netlab_dropped_before=()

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
}

netlab_up() {
  local switch host ns
  switch=$(netlab_ns switch)
  ip netns add "$switch"
  ip -n "$switch" link add qvbr type bridge
  ip -n "$switch" link set qvbr up
  ip netns exec "$switch" nft add table bridge qvfault
  ip netns exec "$switch" nft add chain bridge qvfault forward '{ type filter hook forward priority 0; policy accept; }'
  for host in player gameserver master; do
    ns=$(netlab_ns "$host")
    ip netns add "$ns"
    ip -n "$switch" link add "v-$host" type veth peer name eth0 netns "$ns"
    ip -n "$switch" link set "v-$host" master qvbr up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "${netlab_address[$host]}/24" dev eth0
    ip -n "$ns" link set eth0 up
  done
}

# Ends what still runs in the hosts (the test's own processes, by their ids), then removes them.
netlab_down() {
  local host ns pids
  for host in player gameserver master; do
    ns=$(netlab_ns "$host")
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
  done
  for host in player gameserver master switch; do
    ip netns del "$(netlab_ns "$host")" 2>/dev/null || true
  done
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
