# Sourced: start_xvfb SIZE starts Xvfb on the first free display from :90 with one screen of SIZE
# ("1920x1080x24") and sets XVFB_DISPLAY (":90") and XVFB_PID; it returns once the server's
# socket is there.
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
    Xvfb ":$n" -screen 0 "$1" -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB_PID=$!
    XVFB_DISPLAY=":$n"
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
    return 1
  done
  return 1
}
