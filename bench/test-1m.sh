#!/usr/bin/env bash
# Tests an archive of 1,000,000 empty entries with `twk test` and with `unzip -t`, and prints
# wall time, CPU time and peak resident memory, and the ratio to unzip (goals: twk at most 1.5
# of unzip's wall time, peak memory at most 120 MB; nothing written to disk while testing).
# Usage: bench/test-1m.sh [build-dir] [rounds]
# The rows' cmd_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" unzip
runs=${2:-3}

# Written record by record (Zip64 end records, as 1M entries need): 1,000 folders of 1,000
# stored empty files.
python3 - "$work/empty.zip" <<'PY'
import struct, sys
count = 1_000_000
central = bytearray()
with open(sys.argv[1], 'wb') as out:
    offset = 0
    for i in range(count):
        name = f'd{i // 1000:03d}/e{i:07d}'.encode()
        local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, 0, 0, 0,
                            len(name), 0) + name
        out.write(local)
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 10, 0, 0, 0, 0x21,
                               0, 0, 0, len(name), 0, 0, 0, 0, 0o100644 << 16,
                               offset) + name
        offset += len(local)
    out.write(central)
    cd_start, cd_size = offset, len(central)
    zip64_end = offset + cd_size
    out.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count,
                          cd_size, cd_start))
    out.write(struct.pack('<IIQI', 0x07064b50, 0, zip64_end, 1))
    out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                          0xFFFFFFFF, 0))
PY
echo "archive: $(du -m "$work/empty.zip" | cut -f1) MB, 1000000 entries"

# The scratch folder of the tests, watched for anything left in it.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
cmd_unzip=(unzip -tqq "$work/empty.zip")
cmd_twk=("$twk" test "$work/empty.zip")
check_twk() { [[ -z $(ls -A "$work/tmp") ]] || fail "twk test left files in TMPDIR"; }

report_header "$runs"
bench_rounds "$runs" unzip twk
report_row "unzip -t" unzip unzip
report_row "twk test" twk unzip
report_goal "twk test / unzip -t" twk unzip wall 1.50
read -r _ _ twk_rss _ <<<"${best[twk]}"
awk -v kib="$twk_rss" 'BEGIN { mb = kib * 1024 / 1e6
    printf "  twk test peak memory: %.1f MB (goal: at most 120)%s\n", mb, (mb > 120 ? "  MISSED" : "") }'
