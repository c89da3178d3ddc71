#!/usr/bin/env bash
# Group store costs through the real service, in two parts.
#   Pushes: 15 "indexGroupData" pushes of 60 items with a 1 MB "noteHtml"
#     each into one group: the answer and time of each push, the service's
#     resident peak and what it keeps; then kill -9, a restart, the time of
#     one "indexStatus" of that group and the peak of six at once.
#   Passages: a group of 3,000 items (about 40 MB of store), then
#     "batchSearchPassages" over 50 and over 1,000 of its ids, each twice.
#   Readings: eight groups of about 100 MB of store each (ordinary items of
#     about 2 KB, READINGS_GROUP_MB to change it), kill -9, a restart, then
#     one "getItem" on each group, all at once: the service's resident peak
#     before and after, against the group cache budget
#     (QUILLMERE_GROUP_CACHE_BYTES, 512 MiB unless set).
#   scripts/bench-groupstore.sh [service binary, default build/release/velquarin-agent]
# BENCH_PARTS picks parts (default "pushes passages readings").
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
parts = os.environ.get("BENCH_PARTS", "pushes passages readings").split()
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

def peak_mb(proc):
    with open(f"/proc/{proc.pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0

def stop(proc):
    proc.send_signal(signal.SIGKILL)
    proc.wait()

def pushes():
    group = "zotero-group:901"
    proc = start()
    wait_loaded()
    for push in range(15):
        items = [{"key": f"P{push:02d}I{i:02d}", "title": f"Note {push}-{i}", "noteHtml": text(1 << 20, push * 60 + i)}
                 for i in range(60)]
        reply, seconds = rpc("indexGroupData", {"source": group, "items": items})
        print(f"push {push + 1:2d}: {seconds:6.2f} s, {outcome(reply)}, store {store_mb(group):.0f} MB", flush=True)
    print("after the pushes:", memory(proc), flush=True)
    stop(proc)
    proc = start()
    reply, seconds = rpc("indexStatus", {"source": group})
    print(f"after a restart, one indexStatus: {seconds:.2f} s, {outcome(reply)}; {memory(proc)}", flush=True)
    stop(proc)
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
        stop(proc)

def passages():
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
    stop(proc)

# An item as a plug-in pushes it for an ordinary journal article.
def ordinary_item(group, n):
    return {"key": f"R{group}X{n:07d}", "version": n, "itemType": "journalArticle",
            "title": "On the " + text(60, n)[3:-4], "abstractNote": text(1200, n * 3),
            "creators": [{"creatorType": "author", "firstName": f"Given{c}", "lastName": f"Family{n % 97}"}
                         for c in range(3)],
            "date": f"{1990 + n % 30}-0{1 + n % 9}", "publicationTitle": "Journal of " + WORDS[n % len(WORDS)],
            "volume": str(n % 40), "issue": str(n % 12), "pages": f"{n % 300}-{n % 300 + 12}",
            "DOI": f"10.1234/j.{group}.{n}", "url": f"https://example.org/articles/{group}/{n}",
            "tags": [{"tag": WORDS[(n + t) % len(WORDS)]} for t in range(4)],
            "collections": [f"C{group}{n % 7}", f"C{group}{n % 11}"],
            "dateAdded": "2024-01-02T03:04:05Z", "dateModified": "2024-05-06T07:08:09Z"}

def readings():
    groups = [f"zotero-group:91{g}" for g in range(8)]
    target = float(os.environ.get("READINGS_GROUP_MB", "100"))
    proc = start()
    wait_loaded()
    for g, group in enumerate(groups):
        n = 0
        while store_mb(group) < target:
            items = [ordinary_item(g, n + i) for i in range(8000)]
            n += len(items)
            reply, _ = rpc("indexGroupData", {"source": group, "items": items})
            if "error" in reply: sys.exit("building the group failed: " + outcome(reply))
        print(f"{group}: {n} items, store {store_mb(group):.1f} MB", flush=True)
    stop(proc)
    proc = start()
    started = peak_mb(proc)
    results = {}
    def get_item(g):
        results[g] = rpc("getItem", {"source": groups[g], "id": f"R{g}X{17:07d}"})
    threads = [threading.Thread(target=get_item, args=(g,)) for g in range(8)]
    for t in threads: t.start()
    for t in threads: t.join()
    answered = sum(1 for reply, _ in results.values() if "result" in reply)
    slowest = max(seconds for _, seconds in results.values())
    print(f"eight getItem at once on eight groups: {answered} answered, slowest {slowest:.2f} s; "
          f"peak at start {started:.0f} MB, peak after {peak_mb(proc):.0f} MB", flush=True)
    stop(proc)

for part in parts:
    {"pushes": pushes, "passages": passages, "readings": readings}[part]()
PY
