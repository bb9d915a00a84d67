#!/bin/sh
# The batch as a user would script it without the tool: one `curl -s` per file, 64 at once,
# posting the multipart form the tool posts (the field num, then the file under its GBK name),
# each reply into its own file; then one python3 pass that takes str out of each reply and
# writes it in GBK under the file's name.
#   peer_batch.sh URL INPUT_DIR OUTPUT_DIR REPLY_DIR
set -eu
url=$1 in=$2 out=$3 replies=$4

# Four arguments per file for curl: -o REPLY -F "file=@PATH;filename=GBK_NAME;type=text/plain".
python3 - "$in" "$replies" <<'PY' | xargs -0 -n 4 -P 64 curl -s --fail -F num=1 "$url"
import os, sys
src, replies = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
for name in sorted(os.listdir(src)):
    gbk = name.encode("gbk", errors="replace")
    args = [b"-o", os.path.join(replies, name + ".json").encode(),
            b"-F", b"file=@" + os.path.join(src, name).encode() + b";filename=" + gbk + b";type=text/plain"]
    out.write(b"\0".join(args) + b"\0")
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
