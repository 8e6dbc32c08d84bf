#!/usr/bin/env bash
# Starts an avahi-daemon that nobody else can hear: it lives in a network
# namespace of its own (only its loopback interface, multicast on) and in a
# mount namespace whose /run/avahi-daemon is private, and it talks to clients
# over a D-Bus daemon of its own. Needs root. It speaks and publishes IPv4
# only: the test phones listen on IPv4, and an IPv6 record of the host (::1
# on loopback) could be the first answer a client's address lookup takes.
#
#   private_avahi.sh start DIR   prints the bus address; DIR/dbus.pid and
#                                DIR/avahi.pid hold the two daemons' pids
#   private_avahi.sh stop DIR    stops both by their pids
set -euo pipefail

command=$1
dir=$2

stop_pid() {
  local file=$1
  [[ -s $file ]] || return 0
  local pid
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

if [[ $command == stop ]]; then
  stop_pid "$dir/avahi.pid"
  stop_pid "$dir/dbus.pid"
  exit 0
fi

mkdir -p "$dir"
cat > "$dir/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
CONF

rm -f "$dir/bus"
dbus-daemon --config-file="$dir/dbus.conf" --fork --print-pid=3 3>"$dir/dbus.pid" >/dev/null
for _ in $(seq 1 200); do
  [[ -S $dir/bus ]] && break
  sleep 0.05
done
address="unix:path=$dir/bus"

# The daemon's pid file and socket go to a private /run/avahi-daemon, so
# several such daemons can run at once.
DBUS_SYSTEM_BUS_ADDRESS=$address setsid unshare -n -m --propagation private sh -c "
  ip link set lo up && ip link set lo multicast on &&
  mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon &&
  exec avahi-daemon --no-chroot --no-drop-root --no-rlimits -f '$dir/avahi.conf'
" >"$dir/avahi.log" 2>&1 </dev/null &
echo $! > "$dir/avahi.pid"
echo "$address"
