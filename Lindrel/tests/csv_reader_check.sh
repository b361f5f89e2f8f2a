#!/bin/bash
# The viewer's CSV export read back by an outside reader: python3's csv
# module, field by field. Usage: csv_reader_check.sh <lindrel_csv_export.exe>
set -eu
exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/lindrel-csv.XXXXXX")"
trap 'rm -rf "$work"' EXIT
winpath() { echo "Z:$1" | tr '/' '\\'; }

# Two sections of the updater's format; the last one is exported first.
printf '#Old run\r\nDate\tTime\tAction\tStatus\tObject\r\n2026-12-01\t10:00:00\tplain\tOK\tfile.avc\r\n\r\n' > "$work/fixture.log"
printf '#New run\r\nDate\tTime\tAction\tStatus\tObject\r\n' >> "$work/fixture.log"
printf '2026-12-02\t11:00:00\tcomma, inside\tOK\t"quoted" name\r\n' >> "$work/fixture.log"
printf '2026-12-02\t11:00:01\tlone\rcr\t\t \r\n' >> "$work/fixture.log"
printf '2026-12-02\t11:00:02\t\xe9t\xe9 \x80 \x9f\t"\t,\r\n\r\n' >> "$work/fixture.log"

"$here/../../scripts/wine-run.sh" "$exe" "$(winpath "$work/fixture.log")" "$(winpath "$work/export.csv")"
"$here/../../scripts/wine-run.sh" "$exe" --rows "$(winpath "$work/rows.csv")"

python3 - "$work/export.csv" "$work/rows.csv" <<'PY'
import csv, sys
def read(path):
    raw = open(path, 'rb').read()
    # Every record ends with CR LF.
    assert raw.endswith(b'\r\n'), raw[-10:]
    with open(path, newline='', encoding='latin-1') as f:
        return raw, list(csv.reader(f, strict=True))
raw, rows = read(sys.argv[1])
want = [
    ['Date', 'Time', 'Action', 'Status', 'Object'],
    ['2026-12-02', '11:00:00', 'comma, inside', 'OK', '"quoted" name'],
    ['2026-12-02', '11:00:01', 'lone\rcr', '', ' '],
    ['2026-12-02', '11:00:02', '\xe9t\xe9 \x80 \x9f', '"', ','],
    ['2026-12-01', '10:00:00', 'plain', 'OK', 'file.avc'],
]
failed = 0
if rows != want:
    print('export: got ', rows); print('export: want', want); failed += 1
# Fields without a comma, quote or line break are written as they are.
if b'\r\n2026-12-01,10:00:00,plain,OK,file.avc\r\n' not in raw:
    print('export: plain row not written as it is'); failed += 1
raw, rows = read(sys.argv[2])
want = [['crlf\r\ninside', 'lf\ninside', 'plain'], ['', '"\r\n"', ',']]
if rows != want:
    print('rows: got ', rows); print('rows: want', want); failed += 1
print('%d passed, %d failed' % (3 - failed, failed))
sys.exit(1 if failed else 0)
PY
