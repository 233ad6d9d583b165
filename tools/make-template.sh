#!/bin/sh
# Rebuilds data/PDtemplet (Excel 97-2003 workbook) from data/PDtemplet.fods with
# LibreOffice headless. A private profile keeps it away from any running instance.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/qv-template.XXXXXX)
trap 'rm -rf "$work"' EXIT
soffice -env:UserInstallation="file://$work/profile" --headless \
    --convert-to xls:"MS Excel 97" --outdir "$work" "$here/data/PDtemplet.fods" >/dev/null
mv "$work/PDtemplet.xls" "$here/data/PDtemplet"
echo "wrote $here/data/PDtemplet"
