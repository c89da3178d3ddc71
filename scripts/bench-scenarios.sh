#!/usr/bin/env bash
# Plug-in scenarios against one or more builds of the service, side by side.
#
#   scripts/bench-scenarios.sh [options] BINARY... SCENARIO...
#   scripts/bench-scenarios.sh old=/work/old/build/release/velquarin-agent \
#       new=build/release/velquarin-agent folder300 crash4
#   scripts/bench-scenarios.sh --runs 2 old=A new=B all
#
# A BINARY is a path to a service executable, or LABEL=PATH to name it in the
# output. For each scenario, each run and each binary in turn (old, new, old,
# new ...) the service is started with a fresh data root, a free loopback
# port and its own instance name, driven with curl as the plug-in drives it,
# and one line is printed (and appended to <cache>/results.tsv).
#
# Options:
#   --runs N       runs per binary and scenario (default 1)
#   --cache DIR    where fixtures are made once and runs live (default build/scenarios)
#   --workers N    VELQUARIN_INDEX_WORKERS for every run (default unset: the
#                  service chooses, and its choice depends on the hour)
#   --timeout S    longest wait for "ready" in one run (default 1800)
#   --keep         keep each run's data root and log under <cache>/runs/
#   --fixtures     make the fixtures of the scenarios and stop
#
# Scenarios (fixtures from the Debian documentation PDFs of texlive-latex-base-doc):
#   folder300   300 item folders: 60 of 4-6 PDFs, 240 of one PDF
#   shared80    80 items, each its own PDF and the same small PDF
#   book12      folder300 plus 12 items each holding the same largest PDF
#   item12      one item of 12 PDFs
#   pushed6000  folder300, and 6000 items' metadata without abstracts in the same /init
#   crash4      one item of 4 PDFs on which the worker dies, beside 40 good items
#   repush      6000 one-page-PDF items (and the 12 book items) pushed twice, 10 s
#               apart; totalPages of every 20th item (1 unless counted twice)
#   stall       two connections announce a 64 MiB body to /rpc and send nothing
#               (then a variant sending 1 byte/s); time and status of a 1 MiB call
#   stall50     fifty connections announce a 64 MiB body to /rpc and send nothing;
#               time and status of a 1 MiB call, and /ping once a second meanwhile
#   crawl       two connections announce a 64 MiB body to /rpc and send 64 KiB every
#               20 s: their statuses and times, a 1 MiB call's; then a 2 MiB body
#               sent steadily at 48 KiB/s alone
#   groups8     eight groups of ~100 MB stores pushed with indexGroupData, kill -9,
#               start, eight parallel getItem on different groups: peak RSS
#   bodies48    48 concurrent 40 MB bodies to /rpc: peak RSS and statuses
#   all         every scenario above, in this order
#
# Line fields: ready_s is the wall time from the /init call to the first
# indexStatus answer other than "building", done_s to the first such answer
# with a "[Index] Batch done" line written (the same unless the service said
# ready early); batches lists each batch line as
# workers:files/PDFs parsed(item pdf indexed/known/failed); docs is indexStatus's count;
# rss_mb is the service's VmHWM; wrk_mb the largest VmHWM seen of one worker
# child and wrk_sum_mb the largest sum of its children's VmRSS (polled every
# 0.2 s); load is the 1-minute load average at the start of the run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1
cache=build/scenarios
workers=""
ready_timeout=1800
keep=0
fixtures_only=0
labels=()
binaries=()
scenarios=()
all_scenarios=(folder300 shared80 book12 item12 pushed6000 crash4 repush stall stall50 crawl groups8 bodies48)

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while (($#)); do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --timeout) ready_timeout=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --fixtures) fixtures_only=1; shift ;;
    -h | --help) usage ;;
    --) shift ;;
    all) scenarios+=("${all_scenarios[@]}"); shift ;;
    *)
      if [[ " ${all_scenarios[*]} " == *" $1 "* ]]; then
        scenarios+=("$1")
      else
        path=${1#*=}
        [[ -x $path && -f $path ]] || { echo "not an executable or a scenario: $1" >&2; usage 1; }
        label=${1%%=*}
        [[ $1 == *=* ]] || label=b${#binaries[@]}
        labels+=("$label")
        binaries+=("$(realpath "$path")")
      fi
      shift
      ;;
  esac
done
((${#scenarios[@]})) || usage 1
((fixtures_only || ${#binaries[@]})) || usage 1

scripts/install-deps.sh curl jq procps iproute2 poppler-utils texlive-latex-base-doc >&2
mkdir -p "$cache"
cache=$(realpath "$cache")
docs_dir=/usr/share/doc/texlive-doc
ulimit -c 0 # the crashing worker dies by SIGABRT; no core files

log() { echo "[bench] $*" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
secs() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }

# ---------------------------------------------------------------------------
# Fixtures. Each is made once; a "done" file marks it complete.

# Real PDFs of 20 kB to 2 MB, in a fixed order.
pool=()
load_pool() {
  ((${#pool[@]})) && return
  mapfile -t pool < <(find "$docs_dir" -name '*.pdf' -size +20k -size -2M | LC_ALL=C sort)
  ((${#pool[@]} >= 100)) || { echo "too few PDFs under $docs_dir" >&2; exit 1; }
}

# The largest documentation PDF: the book of book12.
largest_pdf() { find "$docs_dir" -name '*.pdf' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-; }

# A copy of a PDF whose bytes (not its text) are its own, so that no two
# fixture files share a hash: a comment after the end of the file.
unique_copy() { { cat "$1"; printf '\n%% bench copy %s\n' "$3"; } >"$2"; }

fixture_done() { [[ -e $cache/$1/done ]]; }
fixture_start() { rm -rf "${cache:?}/$1"; mkdir -p "$cache/$1/storage"; log "making fixture $1"; }
fixture_end() {
  touch "$cache/$1/done"
  log "fixture $1: $(find -L "$cache/$1/storage" -name '*.pdf' | wc -l) PDFs, $(du -shL "$cache/$1" | cut -f1)"
}

make_folder300() {
  fixture_done folder300 && return
  load_pool
  fixture_start folder300
  local n=0 i j count dir src
  for ((i = 0; i < 300; i++)); do
    dir=$cache/folder300/storage/$(printf 'F3%06d' "$i")
    mkdir -p "$dir"
    count=1
    ((i % 5 == 0)) && count=$((4 + (i / 5) % 3))
    for ((j = 0; j < count; j++)); do
      src=${pool[n % ${#pool[@]}]}
      unique_copy "$src" "$dir/$((j + 1))-$(basename "$src")" "folder300-$n"
      n=$((n + 1))
    done
  done
  fixture_end folder300
}

make_shared80() {
  fixture_done shared80 && return
  load_pool
  fixture_start shared80
  local small i dir src
  small=$(for p in "${pool[@]}"; do stat -c '%s %n' "$p"; done | sort -n | head -1 | cut -d' ' -f2-)
  for ((i = 0; i < 80; i++)); do
    dir=$cache/shared80/storage/$(printf 'S8%06d' "$i")
    mkdir -p "$dir"
    src=${pool[(i * 3) % ${#pool[@]}]}
    unique_copy "$src" "$dir/$(basename "$src")" "shared80-$i"
    cp "$small" "$dir/shared-$(basename "$small")"
  done
  fixture_end shared80
}

make_book12() {
  fixture_done book12 && return
  make_folder300
  fixture_start book12
  local book i dir
  book=$(largest_pdf)
  cp -al "$cache/folder300/storage/." "$cache/book12/storage/"
  for ((i = 0; i < 12; i++)); do
    dir=$cache/book12/storage/$(printf 'B12%05d' "$i")
    mkdir -p "$dir"
    cp "$book" "$dir/$(basename "$book")"
  done
  echo "$book $(stat -c %s "$book") bytes" >"$cache/book12/book"
  fixture_end book12
}

make_item12() {
  fixture_done item12 && return
  load_pool
  fixture_start item12
  local dir=$cache/item12/storage/I1200000 j src
  mkdir -p "$dir"
  for ((j = 0; j < 12; j++)); do
    src=${pool[(j * 23 + 5) % ${#pool[@]}]}
    unique_copy "$src" "$dir/$(printf '%02d' "$j")-$(basename "$src")" "item12-$j"
  done
  fixture_end item12
}

# The metadata of `count` items as the plug-in pushes it, without abstracts:
# first the keys of the storage folders given, then made-up keys.
docs_json() {
  local storage=$1 count=$2 prefix=$3 i
  {
    ls "$storage"
    for ((i = $(ls "$storage" | wc -l); i < count; i++)); do printf '%s%06d\n' "$prefix" "$i"; done
  } | head -n "$count" | jq -R '{key: ., title: ("Item " + .), abstractNote: "", annotation: "",
      creators: ["Author, A."], notes: null, tags: ["bench"], collections: null}' | jq -s -c .
}

make_pushed6000() {
  fixture_done pushed6000 && return
  make_folder300
  fixture_start pushed6000
  rmdir "$cache/pushed6000/storage"
  ln -s ../folder300/storage "$cache/pushed6000/storage"
  docs_json "$cache/folder300/storage" 6000 P6 >"$cache/pushed6000/docs.json"
  fixture_end pushed6000
}

make_crash4() {
  fixture_done crash4 && return
  load_pool
  fixture_start crash4
  local dir=$cache/crash4/storage/C4000000 j i src
  mkdir -p "$dir"
  for ((j = 0; j < 4; j++)); do
    src=${pool[(j * 31 + 11) % ${#pool[@]}]}
    unique_copy "$src" "$dir/$j-__dies__-$(basename "$src")" "crash4-bad-$j"
  done
  for ((i = 0; i < 40; i++)); do
    dir=$cache/crash4/storage/$(printf 'G40%05d' "$i")
    mkdir -p "$dir"
    src=${pool[(i * 5 + 2) % ${#pool[@]}]}
    unique_copy "$src" "$dir/$(basename "$src")" "crash4-good-$i"
  done
  fixture_end crash4
}

make_repush() {
  fixture_done repush && return
  load_pool
  make_book12
  fixture_start repush
  local pages=$cache/repush/pages i src dir
  mkdir -p "$pages"
  for ((i = 0; i < 60; i++)); do
    src=${pool[(i * 4) % ${#pool[@]}]}
    pdfseparate -f 1 -l 1 "$src" "$pages/$i.pdf" 2>/dev/null || cp "$src" "$pages/$i.pdf"
  done
  for ((i = 0; i < 6000; i++)); do
    dir=$cache/repush/storage/$(printf 'R6%06d' "$i")
    mkdir -p "$dir"
    unique_copy "$pages/$((i % 60)).pdf" "$dir/page.pdf" "repush-$i"
  done
  for dir in "$cache"/book12/storage/B12*; do cp -al "$dir" "$cache/repush/storage/"; done
  docs_json "$cache/repush/storage" 6012 R6 >"$cache/repush/docs.json"
  fixture_end repush
}

# Group items of about 100 kB, most of it in a member that is stored but
# not indexed, in three pushes of ~34 MB that together make a ~100 MB store.
make_groups8() {
  fixture_done groups8 && return
  fixture_start groups8
  local chunk i
  head -c 75000 /dev/urandom | base64 -w0 >"$cache/groups8/filler"
  for chunk in 0 1 2; do
    {
      printf '['
      for ((i = 0; i < 340; i++)); do
        ((i)) && printf ','
        printf '{"key":"K%d%05d","itemType":"journalArticle","title":"Group paper %d of push %d","abstractNote":"An abstract of group paper %d about bench scenarios.","creators":["Author, A."],"tags":["bench"],"attachmentText":"' \
          "$chunk" "$i" "$i" "$chunk" "$i"
        cat "$cache/groups8/filler"
        printf '"}'
      done
      printf ']'
    } >"$cache/groups8/items$chunk.json"
  done
  rm "$cache/groups8/filler"
  fixture_end groups8
}

make_bodies48() {
  fixture_done bodies48 && return
  fixture_start bodies48
  # A call whose params carry ~40 MB of short strings the method ignores.
  {
    printf '{"jsonrpc":"2.0","id":1,"method":"indexStatus","params":{"source":"zotero","pad":['
    # 35 bytes an element, whole elements only
    head -c $((40000000 / 35 * 35)) < <(yes '"0123456789abcdef0123456789abcdef",' | tr -d '\n')
    printf '"end"]}}'
  } >"$cache/bodies48/body.json"
  fixture_end bodies48
}

make_fixture() {
  case "$1" in
    stall | stall50 | crawl) ;;
    *) "make_$1" ;;
  esac
}

crash_worker=$cache/bin/crashing_pdf_worker
build_crash_worker() {
  local src=bench/scenarios/crashing_pdf_worker.cpp
  [[ -x $crash_worker && $crash_worker -nt $src ]] && return
  mkdir -p "$cache/bin"
  c++ -std=c++20 -O2 -Wall -o "$crash_worker" "$src"
}

# ---------------------------------------------------------------------------
# One service run.

svc_pid=""
svc_port=""
svc_dir=""
svc_log=""
sampler_pid=""
run_seq=0

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    ss -Htan "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}

# start_service BINARY DIR [NAME=VALUE...]: the service with its own data
# root, home, vault, port and instance name under DIR; no setting of this
# shell is passed on.
start_service() {
  local binary=$1 dir=$2
  shift 2
  svc_dir=$dir
  svc_port=$(free_port)
  svc_log=$dir/service.log
  mkdir -p "$dir/home" "$dir/public" "$dir/vault"
  local env_args=(-i "PATH=$PATH" "LANG=${LANG:-C.UTF-8}"
    "HOME=$dir/home" "USERPROFILE=$dir/home" "PUBLIC=$dir/public"
    "QUILLMERE_ROOT_DIR=$dir/root" "QUILLMERE_OBSIDIAN_VAULT=$dir/vault"
    "QUILLMERE_HTTP_PORT=$svc_port" "QUILLMERE_INSTANCE_NAME=bench-scenarios-$$-$run_seq")
  [[ -n ${TZ:-} ]] && env_args+=("TZ=$TZ")
  [[ -n $workers ]] && env_args+=("VELQUARIN_INDEX_WORKERS=$workers")
  env "${env_args[@]}" "$@" "$binary" >>"$svc_log" 2>&1 </dev/null &
  svc_pid=$!
  local deadline=$(($(date +%s) + 60))
  until [[ $(curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$svc_port/ping") == 200 ]]; do
    kill -0 "$svc_pid" 2>/dev/null || { log "service ended at start: $(tail -5 "$svc_log")"; return 1; }
    (($(date +%s) < deadline)) || { log "service not up after 60 s"; return 1; }
    sleep 0.1
  done
  start_sampler
}

kb_field() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

# Polls the service's workers (its children): the largest VmHWM of one and
# the largest sum of their VmRSS, into $svc_dir/workers.
start_sampler() {
  local pid=$svc_pid out=$svc_dir/workers
  echo "0 0" >"$out"
  (
    max_one=0 max_sum=0
    while kill -0 "$pid" 2>/dev/null; do
      sum=0 changed=0
      for c in $(pgrep -P "$pid"); do
        hwm=$(kb_field "$c" VmHWM)
        rss=$(kb_field "$c" VmRSS)
        # The crashing worker is a small proxy; its child is the real worker.
        for g in $(pgrep -P "$c"); do
          h=$(kb_field "$g" VmHWM) r=$(kb_field "$g" VmRSS)
          ((${h:-0} > ${hwm:-0})) && hwm=$h
          rss=$((${rss:-0} + ${r:-0}))
        done
        ((${hwm:-0} > max_one)) && max_one=${hwm:-0} changed=1
        sum=$((sum + ${rss:-0}))
      done
      ((sum > max_sum)) && max_sum=$sum changed=1
      ((changed)) && echo "$max_one $max_sum" >"$out"
      sleep 0.2
    done
  ) </dev/null >/dev/null 2>&1 &
  sampler_pid=$!
}

service_peak_mb() { kb_field "$svc_pid" VmHWM | awk '{ printf "%d", $1 / 1024 }'; }
workers_peak() { awk '{ printf "wrk_mb=%d wrk_sum_mb=%d", $1 / 1024, $2 / 1024 }' "$svc_dir/workers"; }

stop_service() {
  [[ -n $svc_pid ]] || return 0
  kill -9 "$svc_pid" 2>/dev/null || true
  wait "$svc_pid" 2>/dev/null || true
  [[ -n $sampler_pid ]] && { wait "$sampler_pid" 2>/dev/null || true; }
  svc_pid="" sampler_pid=""
}

rpc() { # rpc METHOD PARAMS_JSON
  curl -s --max-time 600 "http://127.0.0.1:$svc_port/rpc" \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$1\",\"params\":$2}"
}

post_init_file() { # the /init body from a file
  curl -s --max-time 600 -X POST "http://127.0.0.1:$svc_port/init" --data-binary "@$1" >>"$svc_dir/init.reply"
}

library_status() { rpc indexStatus '{"source":"zotero"}' | jq -r '.result.status // "error"' 2>/dev/null || echo error; }
library_docs() { rpc indexStatus '{"source":"zotero"}' | jq -r '.result.docs // 0' 2>/dev/null || echo 0; }
batch_count() { grep -c '^\[Index\] Batch done:' "$svc_log" || true; }

# Waits until the library leaves "building" with a batch line written;
# prints the milliseconds from t0 to the first answer other than "building"
# and to the end of the wait.
wait_ready() {
  local t0=$1 deadline=$(($(date +%s) + ready_timeout)) status first=""
  while :; do
    status=$(library_status)
    if [[ $status != building && $status != error ]]; then
      [[ -n $first ]] || first=$(($(now_ms) - t0))
      (($(batch_count) > 0)) && break
    fi
    (($(date +%s) < deadline)) || { log "still $status after ${ready_timeout}s"; break; }
    sleep 0.1
  done
  echo "${first:-$((ready_timeout * 1000))} $(($(now_ms) - t0))"
}

# workers:files/PDFs parsed(item pdf indexed/known/failed) of each batch line.
batches_field() {
  grep '^\[Index\] Batch done:' "$svc_log" | sed -E \
    -e 's/^\[Index\] Batch done: ([0-9]+) files, ([0-9]+) PDF workers, ([0-9]+) PDFs parsed(.*)$/\2:\1\/\3 \4/' \
    -e 's/^([0-9]+:[0-9]+\/[0-9]+) .*item pdf: ([0-9]+) indexed, ([0-9]+) known, ([0-9]+) failed.*$/\1(\2\/\3\/\4)/' \
    -e 's/^([0-9]+:[0-9]+\/[0-9]+) .*$/\1/' | paste -sd, - || true
}
max_workers() { grep -o '[0-9]* PDF workers' "$svc_log" | awk '$1 > m { m = $1 } END { print m + 0 }'; }

emit() { # emit SCENARIO LABEL RUN FIELDS...
  local line
  line=$(printf 'scenario=%s bin=%s run=%s %s' "$1" "$2" "$3" "${*:4}")
  echo "$line"
  printf '%s\t%s\n' "$(date -u +%FT%TZ)" "$line" >>"$cache/results.tsv"
}

# ---------------------------------------------------------------------------
# Scenarios. Each runs with its service started and prints its own fields.

# An /init of a storage folder (and pushed metadata) and the wait for ready.
init_scenario() {
  local storage=$1 docs=${2:-}
  local body=$svc_dir/init.json
  if [[ -n $docs ]]; then
    jq -c -n --arg dir "$storage" --slurpfile docs "$docs" '{zotero_data_dir: $dir, docs: $docs[0]}' >"$body"
  else
    jq -c -n --arg dir "$storage" '{zotero_data_dir: $dir}' >"$body"
  fi
  local t0 ready finished
  t0=$(now_ms)
  post_init_file "$body"
  local init_ms=$(($(now_ms) - t0))
  read -r ready finished < <(wait_ready "$t0")
  echo "init_s=$(secs "$init_ms") ready_s=$(secs "$ready") done_s=$(secs "$finished") status=$(library_status)" \
    "docs=$(library_docs) max_workers=$(max_workers) batches=$(batches_field)"
}

scenario_folder300() { init_scenario "$cache/folder300/storage"; }
scenario_shared80() { init_scenario "$cache/shared80/storage"; }
scenario_book12() { init_scenario "$cache/book12/storage"; }
scenario_item12() { init_scenario "$cache/item12/storage"; }
scenario_pushed6000() { init_scenario "$cache/folder300/storage" "$cache/pushed6000/docs.json"; }
scenario_crash4() {
  init_scenario "$cache/crash4/storage"
  echo "worker_lines=$(grep -c 'PDF worker' "$svc_log" || true)"
}

scenario_repush() {
  local body=$svc_dir/init.json
  jq -c -n --arg dir "$cache/repush/storage" --slurpfile docs "$cache/repush/docs.json" \
    '{zotero_data_dir: $dir, docs: $docs[0]}' >"$body"
  local t0 ready finished
  t0=$(now_ms)
  post_init_file "$body"
  sleep 10 # the plug-in's second push, while the first is still at work
  post_init_file "$body"
  read -r ready finished < <(wait_ready "$t0")
  # Every 20th one-page item (300 of the 6000) and each book item: how many
  # of each totalPages value (one page each, or the book's page count).
  local key got pages=() book=()
  for key in $(ls "$cache/repush/storage" | awk 'NR % 20 == 1 || /^B12/'); do
    got=$(rpc getItem "{\"source\":\"zotero\",\"id\":\"$key\"}" | jq -r '.result.extra.totalPages // 0')
    if [[ $key == B12* ]]; then book+=("$got"); else pages+=("$got"); fi
  done
  tally() { printf '%s\n' "$@" | sort -n | uniq -c | awk '{ printf "%s%sx%s", sep, $2, $1; sep = "," }'; }
  echo "ready_s=$(secs "$ready") done_s=$(secs "$finished") docs=$(library_docs) max_workers=$(max_workers)" \
    "batches=$(batches_field) item_pages=$(tally "${pages[@]}") book_pages=$(tally "${book[@]}")"
}

# A call of about 1 MiB while other connections may hold announced bodies:
# status/seconds (000 when no answer came within MAX_TIME, default 300 s).
one_mib_call() {
  local max_time=${1:-300}
  [[ -e $svc_dir/mib.json ]] ||
    printf '{"jsonrpc":"2.0","id":1,"method":"health","params":{"pad":"%s"}}' \
      "$(head -c 1048000 /dev/zero | tr '\0' a)" >"$svc_dir/mib.json"
  local t0 code
  t0=$(now_ms)
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time "$max_time" "http://127.0.0.1:$svc_port/rpc" \
    --data-binary "@$svc_dir/mib.json" || true)
  echo "$code/$(secs $(($(now_ms) - t0)))s"
}

# A connection that announces a 64 MiB body to /rpc; with trickle set it then
# sends one byte a second.
holder_pids=()
hold_connection() {
  local trickle=$1
  (
    exec 3<>"/dev/tcp/127.0.0.1/$svc_port"
    printf 'POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 67108864\r\n\r\n' >&3
    while :; do
      sleep 1
      if ((trickle)); then printf 'x' >&3 || exit 0; fi
    done
  ) &
  holder_pids+=($!)
}
release_connections() {
  local p
  for p in "${holder_pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  holder_pids=()
}

scenario_stall() {
  local alone silent trickle
  alone=$(one_mib_call)
  hold_connection 0
  hold_connection 0
  sleep 1
  silent=$(one_mib_call)
  release_connections
  hold_connection 1
  hold_connection 1
  sleep 1
  trickle=$(one_mib_call)
  release_connections
  echo "alone=$alone silent2=$silent trickle2=$trickle alive=$(kill -0 "$svc_pid" 2>/dev/null && echo yes || echo no)"
}

# Fifty silent uploads queue for the body budget (two of them get it); /ping
# is asked once a second while the 1 MiB call waits: answered/asked.
scenario_stall50() {
  local i mib_pid asked=0 answered=0
  for ((i = 0; i < 50; i++)); do hold_connection 0; done
  sleep 1
  one_mib_call 200 >"$svc_dir/mib50" &
  mib_pid=$!
  while kill -0 "$mib_pid" 2>/dev/null; do
    asked=$((asked + 1))
    [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X POST "http://127.0.0.1:$svc_port/ping") == 200 ]] &&
      answered=$((answered + 1))
    sleep 1
  done
  wait "$mib_pid" || true
  release_connections
  echo "silent50=$(cat "$svc_dir/mib50") pings=$answered/$asked alive=$(kill -0 "$svc_pid" 2>/dev/null && echo yes || echo no)"
}

# A connection that announces a 64 MiB body to /rpc and sends 64 KiB every
# 20 s until it is answered; writes status/seconds to FILE.
crawl_connection() {
  local file=$1
  (
    exec 3<>"/dev/tcp/127.0.0.1/$svc_port"
    printf 'POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 67108864\r\n\r\n' >&3
    t0=$(now_ms) line=""
    while :; do
      head -c 65536 /dev/zero | tr '\0' ' ' >&3 2>/dev/null || break
      IFS= read -r -t 20 line <&3 && break
      line=""
    done
    echo "$(awk '{ print $2 }' <<<"${line:-none 000}")/$(secs $(($(now_ms) - t0)))s" >"$file"
  ) 2>/dev/null &
  holder_pids+=($!)
}

scenario_crawl() {
  local mib steady code t0
  crawl_connection "$svc_dir/crawl1"
  crawl_connection "$svc_dir/crawl2"
  sleep 1
  mib=$(one_mib_call 200)
  # The crawlers' answers, if they come within two windows and a bit.
  for _ in $(seq 1 70); do [[ -s $svc_dir/crawl1 && -s $svc_dir/crawl2 ]] && break; sleep 1; done
  release_connections
  head -c $((2 << 20)) /dev/zero | tr '\0' ' ' >"$svc_dir/steady.body"
  t0=$(now_ms)
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 300 --limit-rate 48K -H 'Expect:' \
    "http://127.0.0.1:$svc_port/ping" --data-binary "@$svc_dir/steady.body" || true)
  steady="$code/$(secs $(($(now_ms) - t0)))s"
  echo "crawlers=$(cat "$svc_dir/crawl1" 2>/dev/null || echo none),$(cat "$svc_dir/crawl2" 2>/dev/null || echo none)" \
    "mib_beside=$mib steady48k_2mib=$steady alive=$(kill -0 "$svc_pid" 2>/dev/null && echo yes || echo no)"
}

scenario_groups8() {
  local g chunk t0 push_ms reply results=""
  t0=$(now_ms)
  for g in 1 2 3 4 5 6 7 8; do
    for chunk in 0 1 2; do
      reply=$({
        printf '{"jsonrpc":"2.0","id":1,"method":"indexGroupData","params":{"source":"zotero-group:%d","items":' "$((9000 + g))"
        cat "$cache/groups8/items$chunk.json"
        printf '}}'
      } | curl -s --max-time 600 "http://127.0.0.1:$svc_port/rpc" --data-binary @- |
        jq -r '.result.indexed // .error.message // "no answer"' 2>/dev/null || echo "no answer")
      results+="${results:+,}${reply// /_}"
    done
  done
  push_ms=$(($(now_ms) - t0))
  local push_rss root_mb binary
  push_rss=$(service_peak_mb)
  root_mb=$(du -sm "$svc_dir/root" | cut -f1)
  binary=$(readlink "/proc/$svc_pid/exe")
  stop_service
  run_seq=$((run_seq + 1))
  start_service "$binary" "$svc_dir" || return 1
  local before pids=() get_ms found=0
  before=$(service_peak_mb)
  t0=$(now_ms)
  for g in 1 2 3 4 5 6 7 8; do
    rpc getItem "{\"source\":\"zotero-group:$((9000 + g))\",\"id\":\"K$((g % 3))000$((10 + g))\"}" >"$svc_dir/get$g" &
    pids+=($!)
  done
  wait "${pids[@]}"
  get_ms=$(($(now_ms) - t0))
  for g in 1 2 3 4 5 6 7 8; do jq -e '.result.title' "$svc_dir/get$g" >/dev/null 2>&1 && found=$((found + 1)); done
  echo "push_s=$(secs "$push_ms") indexed=$results push_rss_mb=$push_rss root_mb=$root_mb" \
    "restart_rss_mb=$before get8_s=$(secs "$get_ms") found=$found/8"
}

scenario_bodies48() {
  local i pids=() t0 statuses
  t0=$(now_ms)
  for ((i = 0; i < 48; i++)); do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 900 "http://127.0.0.1:$svc_port/rpc" \
      --data-binary "@$cache/bodies48/body.json" >"$svc_dir/status$i" 2>/dev/null &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  statuses=$(cat "$svc_dir"/status* | sort | uniq -c | awk '{ printf "%s%sx%s", sep, $2, $1; sep = "," }')
  echo "all_s=$(secs $(($(now_ms) - t0))) statuses=$statuses alive=$(kill -0 "$svc_pid" 2>/dev/null && echo yes || echo no)"
}

one_run() { # one_run SCENARIO LABEL BINARY RUN
  local scenario=$1 label=$2 binary=$3 run=$4 dir fields load extra=()
  run_seq=$((run_seq + 1))
  dir=$cache/runs/$scenario-$label-$run-$(date +%H%M%S)
  rm -rf "$dir"
  mkdir -p "$dir"
  load=$(cut -d' ' -f1 /proc/loadavg)
  [[ $scenario == crash4 ]] && extra=("VELQUARIN_PDF_WORKER=$crash_worker" "BENCH_REAL_PDF_WORKER=$binary"
    "BENCH_CRASH_MARK=__dies__")
  if start_service "$binary" "$dir" "${extra[@]}"; then
    # In this shell, not a subshell: a scenario may restart the service.
    "scenario_$scenario" >"$dir/fields" || true
    fields="$(paste -sd' ' "$dir/fields") rss_mb=$(service_peak_mb) $(workers_peak)"
  else
    fields="failed_to_start"
  fi
  stop_service
  release_connections
  emit "$scenario" "$label" "$run" "$fields load=$load hour=$(date +%H)"
  if ((keep)); then log "run kept in $dir"; else rm -rf "$dir"; fi
}

trap 'release_connections; stop_service' EXIT

for s in "${scenarios[@]}"; do make_fixture "$s"; done
[[ " ${scenarios[*]} " == *" crash4 "* ]] && build_crash_worker
[[ -e $cache/book12/book ]] && log "book: $(cat "$cache/book12/book")"
((fixtures_only)) && exit 0

for s in "${scenarios[@]}"; do
  for ((r = 1; r <= runs; r++)); do
    for ((b = 0; b < ${#binaries[@]}; b++)); do
      one_run "$s" "${labels[b]}" "${binaries[b]}" "$r"
    done
  done
done
