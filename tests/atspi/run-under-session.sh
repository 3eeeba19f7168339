#!/usr/bin/env bash
# Runs a command on a display of its own (Xvfb) with a private session bus,
# on which the accessibility bus starts on demand, so that a test reads the
# program as a screen reader would and nothing of the user's desktop is
# touched.
#
#   run-under-session.sh COMMAND [ARGS...]
set -euo pipefail
if [ -z "${VADREL_ATSPI_INNER:-}" ]; then
  export VADREL_ATSPI_INNER=1
  # A display number of its own, searched from a random start: tests that
  # start their servers at the same moment do not race for the same one.
  exec xvfb-run -a -n $((200 + RANDOM % 600)) -s "-screen 0 1280x1024x24" \
    dbus-run-session -- "$0" "$@"
fi
# The toolkit's bridge to the accessibility bus is on unless told otherwise.
unset NO_AT_BRIDGE
export GTK_A11Y=atk
exec "$@"
