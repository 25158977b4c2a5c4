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

// A deck of tables and lists on a master with an empty body placeholder, as
// presentation programs make them: a 5 x 5 table with a merged cell and a bold
// total, bullets with a second level, a numbered list, a centred title, a bare
// and a filled rectangle, a chart without a title.
const tables = new pptxgen();
tables.layout = "LAYOUT_WIDE";
tables.title = "Tables and lists";
tables.defineSlideMaster({
  title: "BODY_MASTER",
  objects: [{ placeholder: { options: { name: "body", type: "body", x: 0.6, y: 1.5, w: 12, h: 5 }, text: "" } }],
});
const t1 = tables.addSlide({ masterName: "BODY_MASTER" });
t1.addText("Quarterly Regions", { x: 0.5, y: 0.3, w: 12, h: 1, align: "center", fontSize: 32 });
const tableRows = [
  ["Region", "Q1", "Q2", "Q3", "Total"],
  ["North", "10", "11", "12", "33"],
  [{ text: "Southwest", options: { colspan: 2 } }, "21", "22", "43"],
  ["East", "5", "6", "7", "18"],
  [{ text: "Sum", options: { bold: true } }, "36", "38", "41", { text: "115", options: { bold: true } }],
];
t1.addTable(tableRows, { x: 0.5, y: 1.6, w: 10, colW: [2, 2, 2, 2, 2] });
const t2 = tables.addSlide({ masterName: "BODY_MASTER" });
t2.addText(
  [
    { text: "Alpha point", options: { bullet: true } },
    { text: "Beta detail", options: { bullet: true, indentLevel: 1 } },
    { text: "Gamma point", options: { bullet: true } },
  ],
  { x: 0.5, y: 0.5, w: 6, h: 3 },
);
t2.addText(
  [
    { text: "First step", options: { bullet: { type: "number" } } },
    { text: "Second step", options: { bullet: { type: "number" } } },
  ],
  { x: 7, y: 0.5, w: 5, h: 3 },
);
t2.addShape(tables.ShapeType.rect, { x: 1, y: 5, w: 2, h: 1 });
t2.addShape(tables.ShapeType.rect, { x: 4, y: 5, w: 2, h: 1, fill: { color: "336699" } });
t2.addChart(tables.ChartType.bar, [{ name: "Series", labels: ["a", "b"], values: [1, 2] }], {
  x: 7,
  y: 4,
  w: 5,
  h: 3,
});
await tables.writeFile({ fileName: path.join(out, "pptxgenjs_tables.pptx") });

const expected = {
  slides: [
    { title: "Quarterly Review", texts: ["Revenue grew in every region"], notes: "Speaker notes for the review" },
    { title: "Regional Table", table: [["Region", "Sales"], ["North", "120"], ["South", "95"]], notes: "Table notes" },
    { title: "Brand Picture", picture: true, notes: "Picture notes" },
  ],
};
fs.writeFileSync(path.join(out, "expected.json"), JSON.stringify(expected, null, 2));
