#!/bin/sh
# Fixtures for the package tool tests, made by other programs:
#   make_package_fixtures.sh OUTDIR
# npm's docx, exceljs and pptxgenjs write one OOXML package each; when
# LibreOffice is installed it saves each of them again (OOXML of its own) and
# as OpenDocument. One private profile per run, so it never meets a running
# LibreOffice. Exits 0 with whatever it could make; the tests skip what is missing.
set -u
out=${1:?usage: make_package_fixtures.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/lo"

if command -v node >/dev/null 2>&1 && [ -d "$here/node_modules/docx" ]; then
  (cd "$here" && node make_package_fixtures.js "$out") || echo "node fixtures failed" >&2
fi

office=$(command -v soffice || command -v libreoffice || true)
if [ -n "$office" ]; then
  profile=$(mktemp -d "${TMPDIR:-/tmp}/tavro-lo-XXXXXX")
  convert() {  # target-format file...
    target=$1
    shift
    "$office" -env:UserInstallation="file://$profile" --headless --norestore \
      --convert-to "$target" --outdir "$out/lo" "$@" >/dev/null 2>&1 || echo "LibreOffice: $target failed" >&2
  }
  [ -f "$out/npm-docx.docx" ] && convert odt "$out/npm-docx.docx"
  [ -f "$out/npm-exceljs.xlsx" ] && convert ods "$out/npm-exceljs.xlsx"
  [ -f "$out/npm-pptxgenjs.pptx" ] && convert odp "$out/npm-pptxgenjs.pptx"
  [ -f "$out/lo/npm-docx.odt" ] && convert docx "$out/lo/npm-docx.odt"
  [ -f "$out/lo/npm-exceljs.ods" ] && convert xlsx "$out/lo/npm-exceljs.ods"
  [ -f "$out/lo/npm-pptxgenjs.odp" ] && convert pptx "$out/lo/npm-pptxgenjs.odp"
  rm -rf "$profile"
fi
exit 0
