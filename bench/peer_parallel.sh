#!/bin/sh
# The batch as one curl process does it: `curl --parallel --parallel-max 64`, one transfer per
# file posting the multipart form the tool posts (the field num, then the file under its GBK
# name), each reply into its own file; then one python3 pass that takes str out of each reply
# and writes it in GBK under the file's name.
#   peer_parallel.sh URL INPUT_DIR OUTPUT_DIR REPLY_DIR
set -eu
url=$1 in=$2 out=$3 replies=$4

# A curl config: one transfer per file, "next" between them.
python3 - "$url" "$in" "$replies" <<'PY' | curl -s --no-progress-meter --fail --parallel --parallel-max 64 -K -
import os, sys
url, src, replies = sys.argv[1], sys.argv[2], sys.argv[3]
out = sys.stdout.buffer
def q(b):
    return b'"' + b.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'
first = True
for name in sorted(os.listdir(src)):
    if not first:
        out.write(b"next\n")
    first = False
    gbk = name.encode("gbk", errors="replace")
    out.write(b"url = " + q(url.encode()) + b"\n")
    out.write(b"form = \"num=1\"\n")
    out.write(b"form = " + q(b"file=@" + os.path.join(src, name).encode() + b";filename=" + gbk + b";type=text/plain") + b"\n")
    out.write(b"output = " + q(os.path.join(replies, name + ".json").encode()) + b"\n")
PY

python3 - "$replies" "$out" <<'PY'
import json, os, sys
replies, out = sys.argv[1], sys.argv[2]
for reply in os.listdir(replies):
    with open(os.path.join(replies, reply), "rb") as f:
        text = json.loads(f.read().decode("utf-8"))["str"]
    with open(os.path.join(out, reply[:-len(".json")]), "wb") as f:
        f.write(text.encode("gbk", errors="replace"))
PY
