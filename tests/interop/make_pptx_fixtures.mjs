// Makes the PPTX interop fixtures with pptxgenjs into the folder given as the
// first argument: pptxgenjs_deck.pptx and expected.json (what a reader must
// find in it). Run from tests/interop so node_modules resolves.
import fs from "node:fs";
import path from "node:path";
import pptxgen from "pptxgenjs";

const out = process.argv[2];
if (!out) {
  console.error("usage: node make_pptx_fixtures.mjs <out_dir>");
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

// 2x2 red PNG.
const png =
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";

const pptx = new pptxgen();
pptx.layout = "LAYOUT_WIDE";
pptx.author = "Interop Author";
pptx.title = "Interop deck";

const s1 = pptx.addSlide();
s1.addText("Quarterly Review", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 36, color: "F98105" });
s1.addText("Revenue grew in every region", { x: 0.5, y: 1.6, w: 12, h: 1, fontSize: 18 });
s1.addNotes("Speaker notes for the review");

const s2 = pptx.addSlide();
s2.addText("Regional Table", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 32 });
s2.addTable(
  [
    [{ text: "Region" }, { text: "Sales" }],
    [{ text: "North" }, { text: "120" }],
    [{ text: "South" }, { text: "95" }],
  ],
  { x: 0.5, y: 1.8, w: 8, colW: [4, 4] },
);
s2.addNotes("Table notes");

const s3 = pptx.addSlide();
s3.addText("Brand Picture", { x: 0.5, y: 0.4, w: 12, h: 1, fontSize: 32 });
s3.addImage({ data: "image/png;base64," + png, x: 1, y: 2, w: 2, h: 2 });
s3.addNotes("Picture notes");

await pptx.writeFile({ fileName: path.join(out, "pptxgenjs_deck.pptx") });

const expected = {
  slides: [
    { title: "Quarterly Review", texts: ["Revenue grew in every region"], notes: "Speaker notes for the review" },
    { title: "Regional Table", table: [["Region", "Sales"], ["North", "120"], ["South", "95"]], notes: "Table notes" },
    { title: "Brand Picture", picture: true, notes: "Picture notes" },
  ],
};
fs.writeFileSync(path.join(out, "expected.json"), JSON.stringify(expected, null, 2));
