# shellcheck shell=bash
# Shared pieces of the scripts that run the real program: a private X server
# (with or without a window manager), bounded waits, the failure and cleanup
# handlers, the portable copy and its start, the receiver checks, the timed
# receiver and two editor commands (Initialize > Part, the gap in
# Preferences), the simulated synthesizer and the opening of a script on JACK. Sourced by run.sh, receive.sh,
# pacing.sh, tonepair.sh, exit_stopped.sh, screenshot.sh, the memcheck, fault
# and install scripts, scripts/bench.sh and scripts/pacing.sh; expects WORK (a
# scratch folder) to be set.

STARTED_PGIDS=()

log() { printf '[e2e %6.2fs] %s\n' "$(elapsed_since "$SCRIPT_T0")" "$*" >&2; }

now() { date +%s.%N; }
elapsed_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
SCRIPT_T0=$(now)

# Runs a command in its own session so that its whole process group can be
# stopped later; prints nothing, leaves the pid in $! for the caller.
spawn() {
  setsid "$@" &
  STARTED_PGIDS+=("$!")
}

# A JACK server needs its time to remove its shared-memory files.
stop_group() {
  local pgid=$1 grace=${2:-5} i
  kill -TERM -- "-$pgid" 2>/dev/null || return 0
  for i in $(seq 1 $((grace * 10))); do
    kill -0 -- "-$pgid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pgid" 2>/dev/null || true
}

# Stops in reverse order of starting: the program before the servers it uses.
stop_all() {
  local i
  for ((i = ${#STARTED_PGIDS[@]} - 1; i >= 0; i--)); do
    stop_group "${STARTED_PGIDS[i]}" 10
  done
  STARTED_PGIDS=()
  wait 2>/dev/null || true
}

# Polls a command until it succeeds; false after $1 seconds.
wait_for() {
  local limit=$1 t0
  shift
  t0=$(now)
  while :; do
    "$@" && return 0
    awk -v a="$t0" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a < l) }' || return 1
    sleep 0.2
  done
}

# ---- failing and cleaning up ----------------------------------------------------

FAILED=0
fail() {
  FAILED=1
  echo "FAIL: $*" >&2
  exit 1
}

# The EXIT trap: stops what we started, removes the files a killed JACK
# server of ours leaves, shows the script's logs (its failure_report) on a
# failure, and removes WORK unless the variable named by KEEP_VAR is set.
KEEP_VAR=VELKO_E2E_KEEP
failure_report() { :; }
finish() {
  local rc=$?
  stop_all
  if [[ -n ${JACKD_PID:-} ]]; then
    rm -f /dev/shm/jack_sem.*_"${JACK_DEFAULT_SERVER}"_* /dev/shm/jack_"${JACK_DEFAULT_SERVER}"_*
  fi
  if ((rc != 0 || FAILED)); then
    failure_report
  fi
  chmod -R u+w "$WORK" 2>/dev/null
  if [[ -n ${!KEEP_VAR:-} ]]; then
    echo "kept $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}

require_tools() {
  local t missing=()
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  if ((${#missing[@]})); then
    echo "e2e: missing tools: ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
    exit 1
  fi
}

# The opening of a script that runs the real program on a private JACK
# server: the tools that takes (and those in EXTRA_TOOLS), a failure report
# of the program's log, each "title=file" given, the receiver's and the
# server's, and the traps.
begin_on_jack() {
  require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid \
    ${EXTRA_TOOLS[@]+"${EXTRA_TOOLS[@]}"}
  REPORT_LOGS=("$@" "receiver=$WORK/recv.log" "jackd=$WORK/jackd.log")
  # shellcheck disable=SC2317 # called by finish
  failure_report() {
    local entry
    echo "---- velko ----" >&2
    tail -n 40 "$WORK/velko.log" >&2 2>/dev/null
    for entry in "${REPORT_LOGS[@]}"; do show_log "${entry%%=*}" "${entry#*=}"; done
  }
  trap finish EXIT
  trap 'exit 130' INT TERM
}

# Xvfb picks a free display number itself and reports it on a descriptor.
# Sets DISPLAY and points the XDG folders into WORK. XVFB_SCREEN: its size.
start_xserver() {
  local dfile="$WORK/display" screen=${XVFB_SCREEN:-1024x768x24}
  : >"$dfile"
  spawn Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dfile" >"$WORK/xvfb.log" 2>&1
  wait_for 10 test -s "$dfile" || { echo "e2e: Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; return 1; }
  DISPLAY=":$(tr -dc 0-9 <"$dfile")"
  export DISPLAY
  export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
  mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
}

start_window_manager() {
  spawn openbox >"$WORK/openbox.log" 2>&1
  wait_for 10 wm_running || { echo "e2e: openbox did not start" >&2; cat "$WORK/openbox.log" >&2; return 1; }
}

start_display() { start_xserver && start_window_manager; }

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# The first mapped window whose title matches the extended regex $1 exactly.
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_visible_window() { [[ -n $(visible_window "$1") ]]; }
no_visible_window() { [[ -z $(visible_window "$1") ]]; }

# Waits for a window and prints its id.
await_window() {
  local title=$1 limit=${2:-10}
  wait_for "$limit" has_visible_window "$title" || return 1
  visible_window "$title"
}

is_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }

# Keys go to the focused window, so make sure it is the one we mean.
# The window manager marks a window active at once, but the program sets the
# X input focus itself when it gets round to it (WM_TAKE_FOCUS); until then
# keys would go to the window that had it. A slow build shows the gap.
has_input_focus() { is_active "$1" && [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }

focus_window() {
  local id=$1
  has_input_focus "$id" && return 0
  is_active "$id" || xdotool windowactivate "$id" 2>/dev/null || true
  wait_for 5 has_input_focus "$id"
}

key_to() {
  local id=$1
  shift
  focus_window "$id" || { echo "e2e: window $id did not take the focus" >&2; return 1; }
  xdotool key --clearmodifiers "$@"
}

is_unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsUnMapped'; }

click_in_window() {
  local id=$1 fx=$2 fy=$3 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
  xdotool mousemove $((X + WIDTH * fx / 100)) $((Y + HEIGHT * fy / 100)) click 1
}

# ---- the program ---------------------------------------------------------------

# A portable copy in APPDIR: the script's VELKO_BIN with its PATCHINIT beside it.
make_portable_copy() {
  mkdir -p "$APPDIR"
  cp "$VELKO_BIN" "$APPDIR/velko" || fail "cannot copy $VELKO_BIN to $APPDIR"
  cp "$PATCHINIT" "$APPDIR/patchinit.txt" || fail "cannot copy $PATCHINIT to $APPDIR"
}

# The program's arguments for start_portable_copy; none unless a script sets them.
VELKO_ARGS=()

# Starts the portable copy from its own folder, so that it is found by its
# own path only, in a session of its own, with its output in the file $1 and
# the environment assignments that follow, and VELKO_ARGS. Sets VPID.
start_portable_copy() {
  local out=$1
  shift
  (cd "$APPDIR" && exec setsid env "$@" ./velko "${VELKO_ARGS[@]}") >"$out" 2>&1 &
  VPID=$!
  STARTED_PGIDS+=("$VPID")
}

# The start of the scripts that send through JACK: the portable copy, the
# display, a private server (dummy driver, 256 frames, then the driver
# options given) with the receiver recv:input, the program's MIDI on JACK.
# shellcheck disable=SC2120 # the driver options are optional
start_portable_on_jack() {
  make_portable_copy
  start_display || fail "no X display"
  log "X display $DISPLAY with openbox"
  start_jack_and_receiver -r -d dummy -p 256 "$@"
  export VELKO_MIDI_API=jack
}

# A zombie has ended too.
VPID=
velko_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$VPID/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}
velko_gone() { ! velko_alive; }

# Alt+2 leads to the filter frame's first control, the filter box; Tab goes
# on to Fcutoff.
focus_fcutoff() {
  key_to "$1" alt+2 || fail "focus"
  sleep 0.2
  key_to "$1" Tab || fail "focus"
  sleep 0.2
}

# One step of Fcutoff to the left, with the receiver marked before it.
edit_fcutoff() {
  mark_receiver
  focus_fcutoff "$1"
  key_to "$1" Left || fail "focus"
}

# The tail of a log for a failure report, long lines cut.
show_log() {
  local title=$1 file=$2 lines=${3:-20}
  echo "---- $title ----" >&2
  cut -c1-120 "$file" 2>/dev/null | tail -n "$lines" >&2
}

# Past the start: OK in the setup dialog, then a click hides the About window
# shown over the editor. Sets editor to the editor window's id.
pass_startup() {
  local dialog about
  dialog=$(await_window "Velko Setup" 20) || fail "no setup dialog"
  key_to "$dialog" alt+k || fail "the setup dialog did not take the focus"
  editor=$(await_window "Velko" 5) || fail "no editor window after OK"
  about=$(await_window "About Velko" 5) || fail "no About window over the editor"
  click_in_window "$about" 50 80
  wait_for 3 is_unmapped "$about" || fail "the About window did not hide"
}

# Types a path into the file dialog of that title and accepts it. A
# completion list that takes the first Return gets a second one.
file_dialog() {
  local title=$1 path=$2 dialog
  dialog=$(await_window "$title" 5) || fail "no \"$title\" dialog"
  focus_window "$dialog" || fail "focus"
  sleep 0.3
  xdotool type --delay 5 "$path"
  sleep 0.3
  xdotool key Return
  wait_for 2 no_visible_window "$title" && return 0
  key_to "$dialog" Return || true
  wait_for 3 no_visible_window "$title" || fail "the \"$title\" dialog stays after Return"
}

# The messages of a .syx file, one a line, as jack_midi_dump shows them.
syx_messages() { od -An -tx1 -v "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ f7 */ f7\n/g' | sed '/^$/d'; }

# ---- JACK ----------------------------------------------------------------------

has_port() { jack_lsp 2>/dev/null | grep -qx "$1"; }

# JACK keeps a machine-wide table of eight servers, and a server that is
# killed leaves its entry behind until a server of the same name starts
# again. Unique names would fill the table over time, so take the first free
# name from a small pool: a name left behind is reclaimed by the next run.
# A killed server that is not yet reaped still holds its name, so each name
# gets a second try before the next one. With every name held by other runs
# on the machine, wait a while for one.
jackd_alive() { kill -0 "$JACKD_PID" 2>/dev/null; }
jackd_ready() { jackd_alive && jack_lsp >/dev/null 2>&1; }
jackd_settled() { ! jackd_alive || jack_lsp >/dev/null 2>&1; }

# Starts a private jackd with the given options (after its name), logging to
# $WORK/jackd.log, and a jack_midi_dump receiver recv:input logging to
# $WORK/recv.log. Uses the calling script's fail.
start_jack_and_receiver() {
  export JACK_NO_START_SERVER=1
  JACKD_PID=
  local slot t0
  t0=$(now)
  while [[ -z $JACKD_PID ]]; do
    for slot in 0 0 1 1 2 2 3 3; do
      export JACK_DEFAULT_SERVER="velko-e2e-$slot"
      jack_lsp >/dev/null 2>&1 && continue  # someone else's run
      spawn jackd -n "$JACK_DEFAULT_SERVER" "$@" >"$WORK/jackd.log" 2>&1
      JACKD_PID=$!
      wait_for 10 jackd_settled
      jackd_ready && break
      stop_group "$JACKD_PID"
      JACKD_PID=
    done
    [[ -n $JACKD_PID ]] && break
    awk -v a="$t0" -v b="$(now)" 'BEGIN { exit !(b - a < 60) }' || break
    sleep 1
  done
  [[ -n $JACKD_PID ]] || fail "jackd did not start under any of the names velko-e2e-0..3 within 60 s"
  spawn stdbuf -oL jack_midi_dump recv >"$WORK/recv.log" 2>&1
  wait_for 10 has_port recv:input || fail "the receiver port did not appear"
  log "JACK server $JACK_DEFAULT_SERVER with receiver recv:input"
}

# The receiver prints "   time: b0 b1 ..." per event, and after a channel
# message what it is ("90 3c 64 note on  (channel  0): ..."); keep the bytes.
# Its log also holds libjack's own complaints ("Jack::..."), which are not
# events.
received() { sed -En 's/^ *[0-9]+: *([0-9a-f]{2}( [0-9a-f]{2})*)( [a-z][a-z].*)?$/\1/p' "$WORK/recv.log"; }
received_count() { received | wc -l; }
RECV_MARK=0
mark_receiver() { RECV_MARK=$(received_count); }
new_messages() { received | tail -n +$((RECV_MARK + 1)); }
new_count_at_least() { (($(new_messages | wc -l) >= $1)); }

# A second receiver, timed:input, that logs the frame time of each event
# (jack_midi_dump -a) to $WORK/timed.log; `timed` gives "frames bytes...".
start_timed_receiver() {
  spawn stdbuf -oL jack_midi_dump -a timed >"$WORK/timed.log" 2>&1
  wait_for 10 has_port timed:input || fail "the timed receiver did not appear"
}
timed() { sed -En 's/^ *([0-9]+): *([0-9a-f]{2}( [0-9a-f]{2})*)( [a-z][a-z].*)?$/\1 \2/p' "$WORK/timed.log"; }
timed_count() { timed | wc -l; }
TIMED_MARK=0
mark_timed() { TIMED_MARK=$(timed_count); }
new_timed() { timed | tail -n +$((TIMED_MARK + 1)); }
new_timed_at_least() { (($(new_timed | wc -l) >= $1)); }

# ---- the simulated synthesizer ----------------------------------------------

# Starts SIMSYNTH as the JACK client synth (synth:in, synth:out) with
# PATCHINIT in its memory. It reads commands from the FIFO $WORK/synth.in,
# held open both ways on descriptor 7 first so that neither open waits for
# the other end; a background job's stdin would be /dev/null, so the FIFO is
# opened inside it. The synth flushes every answer to $WORK/synth.log itself:
# no stdbuf, whose preload would come before the sanitizer runtime of a
# sanitized build.
start_synth() {
  mkfifo "$WORK/synth.in"
  exec 7<>"$WORK/synth.in"
  spawn bash -c 'exec "$0" --name=synth "--patch=$1" <"$2"' "$SIMSYNTH" "$PATCHINIT" "$WORK/synth.in" \
    >"$WORK/synth.log" 2>&1
  wait_for 10 grep -q '^ready' "$WORK/synth.log" || fail "the synth did not start"
}

synth_answers() { grep -c '^\(ok\|error\) ' "$WORK/synth.log"; }

# Sends the synth one command and waits for its answer, ok or error.
synth_ask() {
  local want
  want=$(($(synth_answers) + 1))
  echo "$*" >&7
  synth_answered() { (($(synth_answers) >= want)); }
  wait_for 5 synth_answered || fail "the synth did not answer \"$*\""
}

# A command the synth must carry out.
synth() {
  synth_ask "$@"
  grep '^\(ok\|error\) ' "$WORK/synth.log" | tail -n 1 | grep -q '^ok ' || fail "the synth refused \"$*\""
}

# The synth's memory of part P as "02 pp bb oo: data", one block a line
# (lower case).
synth_memory() {
  local p=$1 before
  before=$(wc -l <"$WORK/synth.log")
  synth print "$p"
  tail -n +$((before + 1)) "$WORK/synth.log" | grep "^02 0$p " | tr 'A-F' 'a-f'
}

# ---- editor commands (after pass_startup) -----------------------------------

# Initialize > Part, answered OK.
init_part() {
  local question
  key_to "$editor" ctrl+F12 || fail "focus"
  question=$(await_window "Velko Initialization" 5) || fail "no question after Ctrl+F12"
  key_to "$question" Return || fail "focus"
}

# The gap between messages in Preferences, typed as keys: set_gap 1 0 0.
set_gap() {
  local prefs
  key_to "$editor" alt+d || fail "focus"
  sleep 0.3
  key_to "$editor" p || fail "focus"
  prefs=$(await_window "Preferences" 5) || fail "Alt+D, P did not open Preferences"
  # The gap has the focus at open.
  key_to "$prefs" ctrl+a "$@" Return || fail "focus"
  wait_for 5 no_visible_window "Preferences" || fail "Preferences stays after Return"
  log "gap set to $(tr -d ' ' <<<"$*") ms in Preferences"
}

# ---- MIDI bytes ------------------------------------------------------------

# A data-set message for part 0: F0 41 10 6A 12, address, data, checksum, F7.
dataset() {
  local sum=0 b out="f0 41 10 6a 12"
  for b in "$@"; do
    sum=$((sum + 16#$b))
    out+=" $b"
  done
  printf '%s %02x f7\n' "$out" $(((128 - sum % 128) % 128))
}

# How long to wait for messages, and how much longer for extra ones to show
# up; a run under memcheck sets both higher.
EXPECT_WAIT=5
EXPECT_SETTLE=0.5

# Waits for n new messages, then a little longer so that extra ones show up.
expect_new_messages() {
  local n=$1 what=$2 got
  wait_for "$EXPECT_WAIT" new_count_at_least "$n" || true
  sleep "$EXPECT_SETTLE"
  got=$(new_messages | wc -l)
  ((got == n)) || { new_messages | cut -c1-120 >&2; fail "$what: expected $n messages, the receiver got $got"; }
}

expect_exact_new() {
  local what=$1 want got
  shift
  want=$(printf '%s\n' "$@")
  expect_new_messages $# "$what"
  got=$(new_messages)
  if [[ $got != "$want" ]]; then
    echo "expected:" >&2; printf '  %s\n' "$@" >&2
    echo "received:" >&2; sed 's/^/  /' <<<"$got" >&2
    fail "$what: wrong bytes"
  fi
  log "$what: receiver got the expected $# messages"
}
