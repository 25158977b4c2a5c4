#!/bin/sh
# Fixtures for the package tool tests, made by other programs:
#   make_package_fixtures.sh OUTDIR
# npm's docx, exceljs and pptxgenjs write one OOXML package each; LibreOffice
# saves each of them again (OOXML of its own) and as OpenDocument. One
# private profile per run, so it never meets a running LibreOffice.
# Exits 3 naming what is missing (node with its packages, or LibreOffice)
# before it makes anything, and 1 when a program that is there fails.
set -u
out=${1:?usage: make_package_fixtures.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)

missing=""
command -v node >/dev/null 2>&1 || missing="$missing node"
for package in docx exceljs pptxgenjs; do
  [ -d "$here/node_modules/$package" ] || missing="$missing tests/interop/node_modules/$package"
done
office=$(command -v soffice || command -v libreoffice || true)
[ -n "$office" ] || missing="$missing LibreOffice(soffice)"
if [ -n "$missing" ]; then
  echo "missing:$missing"
  exit 3
fi

mkdir -p "$out/lo"
(cd "$here" && node make_package_fixtures.js "$out") || { echo "node fixtures failed" >&2; exit 1; }

profile=$(mktemp -d "${TMPDIR:-/tmp}/tavro-lo-XXXXXX")
trap 'rm -rf "$profile"' EXIT
convert() {  # target-format file
  "$office" -env:UserInstallation="file://$profile" --headless --norestore \
    --convert-to "$1" --outdir "$out/lo" "$2" >/dev/null 2>&1 && [ -s "$out/lo/$3" ] ||
    { echo "LibreOffice could not convert $2 to $1" >&2; exit 1; }
}
convert odt "$out/npm-docx.docx" npm-docx.odt
convert ods "$out/npm-exceljs.xlsx" npm-exceljs.ods
convert odp "$out/npm-pptxgenjs.pptx" npm-pptxgenjs.odp
convert docx "$out/lo/npm-docx.odt" npm-docx.docx
convert xlsx "$out/lo/npm-exceljs.ods" npm-exceljs.xlsx
convert pptx "$out/lo/npm-pptxgenjs.odp" npm-pptxgenjs.pptx
exit 0
