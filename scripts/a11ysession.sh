# Sourced after scripts/xsession.sh by the scripts that run the program or a test the way a
# screen reader finds it: a private session bus carrying the accessibility bus (asking for the
# bus's address starts it), and Qt told to serve it although no screen reader listens. Adds the
# session bus to pids and sets DBUS_SESSION_BUS_ADDRESS and QT_LINUX_ACCESSIBILITY_ALWAYS_ON.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 |
  awk 'NR == 1 { print "export DBUS_SESSION_BUS_ADDRESS=" $0 } NR == 2 { print "bus_pid=" $0 }')"
pids+=($bus_pid)
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null || fail "no accessibility bus"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
