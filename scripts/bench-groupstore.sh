#!/usr/bin/env bash
# Group store costs through the real service, in two parts.
#   Pushes: 15 "indexGroupData" pushes of 60 items with a 1 MB "noteHtml"
#     each into one group: the answer and time of each push, the service's
#     resident peak and what it keeps; then kill -9, a restart, the time of
#     one "indexStatus" of that group and the peak of six at once.
#   Passages: a group of 3,000 items (about 40 MB of store), then
#     "batchSearchPassages" over 50 and over 1,000 of its ids, each twice.
#   scripts/bench-groupstore.sh [service binary, default build/release/velquarin-agent]
# The service's data root lies under a scratch folder (BENCH_DIR, default a
# new temporary folder), removed at the end unless BENCH_KEEP is set.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/release/velquarin-agent}
if [[ ! -x $binary ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_TESTS=OFF >/dev/null
  cmake --build build/release -j3 --target velquarin-agent
fi
scratch=${BENCH_DIR:-$(mktemp -d)}
[[ -n ${BENCH_KEEP:-} ]] || trap 'rm -rf "$scratch"' EXIT

python3 - "$binary" "$scratch" "${BENCH_PORT:-19381}" <<'PY'
import json, os, signal, subprocess, sys, threading, time, urllib.request

binary, scratch, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, HOME=scratch, QUILLMERE_ROOT_DIR=scratch + "/root", QUILLMERE_HTTP_PORT=str(port),
           QUILLMERE_INSTANCE_NAME="bench-groupstore-" + str(os.getpid()),
           QUILLMERE_OBSIDIAN_VAULT=scratch + "/vault", VELQUARIN_PDF_WORKER="")
WORDS = ("quasar lattice ferment orbit saline harbour copper meadow velvet ridge tundra cobalt "
         "lantern pillar quartz signal thimble vortex willow zenith").split()

def text(n_bytes, seed):
    out, i = [], seed
    size = 0
    while size < n_bytes:
        w = WORDS[(i * 7 + i // 3) % len(WORDS)]
        out.append(w)
        size += len(w) + 1
        i += 1
    return "<p>" + " ".join(out) + "</p>"

def start():
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/ping", data=b"", timeout=2).read()
            return proc
        except Exception:
            time.sleep(0.1)
    proc.kill()
    sys.exit("the service did not answer /ping")

def rpc(method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/rpc", data=body,
                                 headers={"Content-Type": "application/json"})
    start_time = time.time()
    reply = json.loads(urllib.request.urlopen(req, timeout=3600).read())
    return reply, time.time() - start_time

def memory(proc):
    fields = {}
    with open(f"/proc/{proc.pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                fields[name] = int(value.split()[0]) / (1024 * 1024)
    return f"peak {fields['VmHWM']:.2f} GB, resident {fields['VmRSS']:.2f} GB"

def store_mb(group):
    path = f"{scratch}/root/quillmere-groups/{group}.json"
    return os.path.getsize(path) / 1e6 if os.path.exists(path) else 0.0

def outcome(reply):
    return json.dumps(reply["result"]) if "result" in reply else "error: " + reply["error"]["message"]

def wait_loaded():
    deadline = time.time() + 600
    while time.time() < deadline and rpc("indexStatus", {"source": "zotero"})[0]["result"]["status"] == "building":
        time.sleep(0.2)

# Part 1: repeated large pushes.
group = "zotero-group:901"
proc = start()
wait_loaded()
for push in range(15):
    items = [{"key": f"P{push:02d}I{i:02d}", "title": f"Note {push}-{i}", "noteHtml": text(1 << 20, push * 60 + i)}
             for i in range(60)]
    reply, seconds = rpc("indexGroupData", {"source": group, "items": items})
    print(f"push {push + 1:2d}: {seconds:6.2f} s, {outcome(reply)}, store {store_mb(group):.0f} MB", flush=True)
print("after the pushes:", memory(proc), flush=True)
proc.send_signal(signal.SIGKILL)
proc.wait()
proc = start()
reply, seconds = rpc("indexStatus", {"source": group})
print(f"after a restart, one indexStatus: {seconds:.2f} s, {outcome(reply)}; {memory(proc)}", flush=True)
proc.send_signal(signal.SIGKILL)
proc.wait()
if store_mb(group) > 300:
    # Six parses of a store this large at once could take the machine down.
    print("six indexStatus at once: skipped, the store is past 300 MB", flush=True)
    group_skip = True
else:
    group_skip = False
proc = start() if not group_skip else None
times = []
def status_call():
    times.append(rpc("indexStatus", {"source": group})[1])
if proc:
    threads = [threading.Thread(target=status_call) for _ in range(6)]
    for t in threads: t.start()
    for t in threads: t.join()
    print(f"after a restart, six indexStatus at once: slowest {max(times):.2f} s; {memory(proc)}", flush=True)
    proc.send_signal(signal.SIGKILL)
    proc.wait()

# Part 2: passages over a realistic group.
group = "zotero-group:902"
proc = start()
wait_loaded()
for batch in range(6):
    items = [{"key": f"G{n:05d}", "title": f"Group item {n}", "noteHtml": text(13000, n)}
             for n in range(batch * 500, batch * 500 + 500)]
    reply, _ = rpc("indexGroupData", {"source": group, "items": items})
    if "error" in reply: sys.exit("building the group failed: " + outcome(reply))
print(f"group of 3000 items, store {store_mb(group):.1f} MB", flush=True)
for count in (50, 1000):
    ids = [f"G{n * (3000 // count):05d}" for n in range(count)]
    for attempt in ("first", "again"):
        reply, seconds = rpc("batchSearchPassages", {"source": group, "docIds": ids, "query": "quasar"})
        docs = len(reply["result"]["docs"]) if "result" in reply else outcome(reply)
        print(f"batchSearchPassages {count:4d} ids ({attempt}): {seconds:7.3f} s, {docs} docs", flush=True)
print("after the searches:", memory(proc), flush=True)
proc.send_signal(signal.SIGKILL)
proc.wait()
PY
