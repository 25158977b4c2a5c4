#!/bin/sh
# OpenDocument files made by other programs, for the odf interop tests:
# npm's docx and pptxgenjs write a document and a deck (the scripts beside
# this one), and LibreOffice converts them to ODT and ODP.
#   sh make_odf_fixtures.sh <out_dir>
# writes <out_dir>/docx_lib.odt and <out_dir>/pptxgenjs_deck.odp (and their
# sources). Run from anywhere; LibreOffice gets a profile of its own.
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$here"
node make_docx_fixtures.mjs make "$out"
node make_pptx_fixtures.mjs "$out"
profile="file://$out/lo_profile"
soffice -env:UserInstallation="$profile" --headless --convert-to odt --outdir "$out" "$out/docx_lib.docx" >"$out/soffice_odt.log" 2>&1
soffice -env:UserInstallation="$profile" --headless --convert-to odp --outdir "$out" "$out/pptxgenjs_deck.pptx" >"$out/soffice_odp.log" 2>&1
test -s "$out/docx_lib.odt"
test -s "$out/pptxgenjs_deck.odp"
