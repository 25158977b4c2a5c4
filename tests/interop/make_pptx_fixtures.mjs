// Makes the PPTX interop fixtures with pptxgenjs into the folder given as the
// first argument: pptxgenjs_deck.pptx and expected.json (what a reader must
// find in it), and the decks of tables, of a review and of features. Run from tests/interop so node_modules resolves.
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

// A 16:9 deck of 10 x 5.625 in as presentation programs make them: a first
// slide with a background of its own, the others on a master that gives a
// white background and a slide number; a table with merges across and down,
// bullets with a second level and a numbered list, a picture, a filled box
// and an ellipse with text, a chart and two-line notes.
const review = new pptxgen();
review.layout = "LAYOUT_16x9";
review.author = "Review Author";
review.title = "Review deck";
review.defineSlideMaster({
  title: "PLAIN",
  background: { color: "FFFFFF" },
  slideNumber: { x: 9.1, y: 5.2, w: 0.7, h: 0.3, fontSize: 10 },
});
const r1 = review.addSlide();
r1.background = { color: "1F3864" };
r1.addText("Annual Review", { x: 0.5, y: 1.5, w: 9, h: 1.2, fontSize: 40, color: "FFFFFF", bold: true });
r1.addText("Prepared for the board", { x: 0.5, y: 2.8, w: 9, h: 0.6, fontSize: 20, color: "D9E1F2" });
const r2 = review.addSlide({ masterName: "PLAIN" });
r2.addText("Plain text", { x: 0.5, y: 0.3, w: 9, h: 0.8, fontSize: 28 });
r2.addText("Body without colour", { x: 0.5, y: 1.3, w: 9, h: 0.8 });
const r3 = review.addSlide({ masterName: "PLAIN" });
r3.addText("Merged table", { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 24 });
r3.addTable(
  [
    ["Region", "Q1", "Q2", "Q3"],
    [{ text: "Merged row", options: { colspan: 3 } }, "1146"],
    [{ text: "Tall", options: { rowspan: 2 } }, "5", "6", "7"],
    ["8", "9", "10"],
  ],
  { x: 0.5, y: 1, w: 8, colW: [2, 2, 2, 2], fontSize: 14 },
);
const r4 = review.addSlide({ masterName: "PLAIN" });
r4.addText(
  [
    { text: "Alpha point", options: { bullet: true } },
    { text: "Beta detail", options: { bullet: true, indentLevel: 1 } },
    { text: "Gamma point", options: { bullet: true } },
  ],
  { x: 0.5, y: 0.5, w: 4.5, h: 2.5, fontSize: 18 },
);
r4.addText(
  [
    { text: "First step", options: { bullet: { type: "number" } } },
    { text: "Second step", options: { bullet: { type: "number" } } },
    { text: "Third step", options: { bullet: { type: "number" } } },
  ],
  { x: 5.2, y: 0.5, w: 4.3, h: 2.5, fontSize: 18 },
);
const r5 = review.addSlide({ masterName: "PLAIN" });
r5.addText("Brand picture", { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 24 });
r5.addImage({ data: "image/png;base64," + png, x: 3.5, y: 1.2, w: 3, h: 3 });
const r6 = review.addSlide({ masterName: "PLAIN" });
r6.addText("Filled box", {
  shape: review.ShapeType.rect, x: 0.5, y: 1, w: 4, h: 2, fill: { color: "336699" }, color: "FFFFFF", fontSize: 20,
});
r6.addText("Round note", {
  shape: review.ShapeType.ellipse, x: 5.5, y: 1, w: 3.5, h: 2, fill: { color: "FFE699" }, fontSize: 16,
});
const r7 = review.addSlide({ masterName: "PLAIN" });
r7.addText("Sales chart", { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 24 });
r7.addChart(review.ChartType.bar, [{ name: "Sales", labels: ["North", "South"], values: [120, 95] }], {
  x: 1, y: 1, w: 8, h: 4,
});
const r8 = review.addSlide({ masterName: "PLAIN" });
r8.addText("Thank you", { x: 0.5, y: 2, w: 9, h: 1, fontSize: 36, align: "center" });
r8.addNotes("Closing notes\nSecond line");
await review.writeFile({ fileName: path.join(out, "pptxgenjs_review.pptx") });

// A deck of what presentation programs keep beside the model: a master with
// a bar, a footer text, a title placeholder and slide numbers, on a theme
// with its own heading font; run formats of single words, a numbered list,
// a rotated box, a dashed line, two hyperlinks, a picture with its
// description, a subtitle after a dash, no transition; a table with a
// header fill, bold, alignment, a merge and borders; charts of two series,
// a pie and an area with labels and colours.
const features = new pptxgen();
features.layout = "LAYOUT_16x9";
features.author = "Features Author";
features.title = "Features deck";
features.theme = { headFontFace: "Georgia", bodyFontFace: "Verdana" };
features.defineSlideMaster({
  title: "BRANDED",
  background: { color: "FFFFFF" },
  objects: [
    { rect: { x: 0, y: 5.2, w: 10, h: 0.425, fill: { color: "1F3864" } } },
    { text: { text: "Review footer text", options: { x: 0.3, y: 5.25, w: 6, h: 0.3, fontSize: 10, color: "FFFFFF" } } },
    { placeholder: { options: { name: "title", type: "title", x: 0.5, y: 0.3, w: 9, h: 0.8 }, text: "" } },
  ],
  slideNumber: { x: 9.1, y: 5.25, w: 0.7, h: 0.3, fontSize: 10, color: "FFFFFF" },
});
const f1 = features.addSlide({ masterName: "BRANDED" });
f1.addText("Annual Review \u2014 Northern Region", { placeholder: "title", fontSize: 28 });
f1.addText(
  [
    { text: "Plain, " },
    { text: "italic", options: { italic: true } },
    { text: ", " },
    { text: "underlined", options: { underline: { style: "sng" } } },
    { text: ", " },
    { text: "struck", options: { strike: "sngStrike" } },
    { text: ", " },
    { text: "red", options: { color: "C00000" } },
    { text: " and " },
    { text: "big", options: { fontSize: 32 } },
    { text: " words." },
  ],
  { x: 0.5, y: 1.3, w: 9, h: 0.8, fontSize: 16 },
);
f1.addText(
  [
    { text: "First step", options: { bullet: { type: "number" } } },
    { text: "Second step", options: { bullet: { type: "number" } } },
    { text: "Third step", options: { bullet: { type: "number" } } },
  ],
  { x: 0.5, y: 2.3, w: 4, h: 1.5, fontSize: 16 },
);
f1.addText("Tilted note", { x: 5.5, y: 2.4, w: 3, h: 0.8, rotate: 30, fill: { color: "FFE699" }, fontSize: 16 });
f1.addShape(features.ShapeType.line, { x: 5.5, y: 4, w: 3.5, h: 0, line: { color: "C00000", width: 2, dashType: "dash" } });
f1.addText(
  [
    { text: "Visit " },
    { text: "our site", options: { hyperlink: { url: "https://example.com/site" } } },
    { text: " or " },
    { text: "the docs", options: { hyperlink: { url: "https://example.com/docs" } } },
  ],
  { x: 0.5, y: 4.2, w: 4.5, h: 0.6, fontSize: 14 },
);
const f2 = features.addSlide({ masterName: "BRANDED" });
f2.addText("Pictures and tables", { x: 0.5, y: 0.3, w: 9, h: 0.6, fontSize: 24 });
f2.addImage({ data: "image/png;base64," + png, x: 0.5, y: 1.1, w: 1.5, h: 1.5, altText: "A red square logo" });
const edge = { type: "solid", pt: 1, color: "000000" };
const headCell = { fill: { color: "1F3864" }, color: "FFFFFF", bold: true, align: "center", border: [edge, edge, edge, edge] };
const bodyCell = { border: [edge, edge, edge, edge] };
f2.addTable(
  [
    [{ text: "Region", options: headCell }, { text: "Q1", options: headCell }, { text: "Q2", options: headCell }],
    [{ text: "North", options: bodyCell }, { text: "10", options: { ...bodyCell, align: "right" } }, { text: "11", options: { ...bodyCell, align: "right" } }],
    [{ text: "South and West", options: { ...bodyCell, colspan: 2, italic: true } }, { text: "21", options: { ...bodyCell, align: "right" } }],
    [{ text: "Total", options: { ...bodyCell, bold: true, fill: { color: "FFE699" } } }, { text: "31", options: bodyCell }, { text: "32", options: bodyCell }],
  ],
  { x: 2.5, y: 1.1, w: 6.5, colW: [2.5, 2, 2], fontSize: 14 },
);
const f3 = features.addSlide({ masterName: "BRANDED" });
f3.addText("Charts", { x: 0.5, y: 0.2, w: 9, h: 0.5, fontSize: 24 });
f3.addChart(features.ChartType.bar, [
  { name: "North", labels: ["Q1", "Q2", "Q3"], values: [10, 12, 14] },
  { name: "South", labels: ["Q1", "Q2", "Q3"], values: [7, 9, 15] },
], { x: 0.3, y: 0.8, w: 3.1, h: 3, showLegend: true, chartColors: ["1F3864", "C00000"] });
f3.addChart(features.ChartType.pie, [{ name: "Share", labels: ["A", "B", "C"], values: [50, 30, 20] }],
  { x: 3.5, y: 0.8, w: 3, h: 3, showPercent: true, chartColors: ["1F3864", "C00000", "FFC000"] });
f3.addChart(features.ChartType.area, [{ name: "Trend", labels: ["Jan", "Feb", "Mar"], values: [3, 5, 4] }],
  { x: 6.6, y: 0.8, w: 3.1, h: 3, showValue: true, chartColors: ["70AD47"] });
await features.writeFile({ fileName: path.join(out, "pptxgenjs_features.pptx") });

// A deck to cross into an ODP: a master with a bar, a text, a picture,
// slide numbers and a title placeholder; a titled slide, a hidden one with
// bars lying across side by side, and four charts of their own kinds
// (clustered columns, columns under a line, stacked bars, scatter), the
// stacked bars in colours of their own with the legend on top.
const crossing = new pptxgen();
crossing.layout = "LAYOUT_16x9";
crossing.author = "Crossing Author";
crossing.title = "Crossing deck";
crossing.defineSlideMaster({
  title: "BAR",
  background: { color: "FFFFFF" },
  objects: [
    { rect: { x: 0, y: 5.2, w: 10, h: 0.425, fill: { color: "2E5597" } } },
    { text: { text: "Crossing footer", options: { x: 0.3, y: 5.25, w: 6, h: 0.3, fontSize: 10, color: "FFFFFF" } } },
    { image: { x: 9.1, y: 0.1, w: 0.6, h: 0.6, data: "image/png;base64," + png } },
    { placeholder: { options: { name: "title", type: "title", x: 0.5, y: 0.3, w: 9, h: 0.8 }, text: "" } },
  ],
  slideNumber: { x: 9.1, y: 5.25, w: 0.7, h: 0.3, fontSize: 10, color: "FFFFFF" },
});
const c1 = crossing.addSlide({ masterName: "BAR" });
c1.addText("Crossing opening", { placeholder: "title", fontSize: 28, fontFace: "Georgia" });
const c2 = crossing.addSlide({ masterName: "BAR" });
c2.hidden = true;
c2.addText("Hidden aside", { x: 0.5, y: 0.3, w: 9, h: 0.8, fontSize: 24 });
c2.addChart(crossing.ChartType.bar, [
  { name: "Plan", labels: ["Q1", "Q2", "Q3"], values: [4, 6, 5] },
  { name: "Done", labels: ["Q1", "Q2", "Q3"], values: [3, 7, 4] },
], { x: 0.5, y: 1.3, w: 6, h: 3, barDir: "bar", showLegend: true });
const c3 = crossing.addSlide({ masterName: "BAR" });
c3.addText("Four charts", { x: 0.5, y: 0.1, w: 9, h: 0.5, fontSize: 20 });
const months = ["Jan", "Feb", "Mar", "Apr"];
c3.addChart(crossing.ChartType.bar, [
  { name: "North", labels: months, values: [10, 12, 14, 11] },
  { name: "South", labels: months, values: [7, 9, 15, 8] },
], { x: 0.2, y: 0.7, w: 4.6, h: 2.1, barDir: "col", showLegend: true,
  showValue: true });
c3.addChart([
  { type: crossing.ChartType.bar, data: [{ name: "Units", labels: months, values: [20, 24, 22, 30] }],
    options: { barDir: "col" } },
  { type: crossing.ChartType.line, data: [{ name: "Target", labels: months, values: [21, 23, 25, 27] }],
    options: {} },
], { x: 5.1, y: 0.7, w: 4.6, h: 2.1, showLegend: true });
c3.addChart(crossing.ChartType.bar, [
  { name: "East", labels: months, values: [5, 6, 7, 8] },
  { name: "West", labels: months, values: [3, 4, 2, 5] },
  { name: "Centre", labels: months, values: [1, 2, 3, 2] },
], { x: 0.2, y: 2.95, w: 4.6, h: 2.1, barDir: "bar", barGrouping: "stacked", showLegend: true,
  legendPos: "t", chartColors: ["8E3B46", "2F7D5B", "C9A227"] });
c3.addChart(crossing.ChartType.scatter, [
  { name: "X", values: [1, 2, 3, 4, 5] },
  { name: "Height", values: [2.5, 3.1, 4.0, 4.2, 5.5] },
], { x: 5.1, y: 2.95, w: 4.6, h: 2.1, lineSize: 0, showLegend: true });
await crossing.writeFile({ fileName: path.join(out, "pptxgenjs_crossing.pptx") });

// A master that draws a chart of its own colour beside a bar (pptxgenjs
// writes it into the layout, as the package's first chart), under a slide
// with a line chart of its own and one with a scatter of series colours.
const charted = new pptxgen();
charted.layout = "LAYOUT_16x9";
charted.defineSlideMaster({
  title: "CHARTED",
  background: { color: "FFFFFF" },
  objects: [
    { rect: { x: 0, y: 5.2, w: 10, h: 0.425, fill: { color: "2E5597" } } },
    { chart: { type: "bar", data: [{ name: "Share", labels: ["A", "B", "C"], values: [5, 3, 2] }],
      opts: { x: 7, y: 0.2, w: 2.8, h: 1.8, barDir: "col", chartColors: ["8E3B46"] } } },
  ],
});
const charted1 = charted.addSlide({ masterName: "CHARTED" });
charted1.addText("On the charted master", { x: 0.5, y: 0.3, w: 6, h: 0.8, fontSize: 24 });
charted1.addChart(charted.ChartType.line, [
  { name: "Trend", labels: ["Q1", "Q2", "Q3"], values: [1, 4, 2] },
], { x: 0.5, y: 1.5, w: 5, h: 3, showLegend: true });
// A scatter of two series of colours of their own, points only.
const charted2 = charted.addSlide({ masterName: "CHARTED" });
charted2.addChart(charted.ChartType.scatter, [
  { name: "X", values: [1, 2, 3, 4] },
  { name: "Alto", values: [2.5, 3.1, 4.0, 4.2] },
  { name: "Basso", values: [1.5, 1.1, 2.0, 2.2] },
], { x: 0.5, y: 1.5, w: 5, h: 3, lineSize: 0, showLegend: true, chartColors: ["8E3B46", "2F7D5B"] });
await charted.writeFile({ fileName: path.join(out, "pptxgenjs_master_chart.pptx") });

const expected = {
  slides: [
    { title: "Quarterly Review", texts: ["Revenue grew in every region"], notes: "Speaker notes for the review" },
    { title: "Regional Table", table: [["Region", "Sales"], ["North", "120"], ["South", "95"]], notes: "Table notes" },
    { title: "Brand Picture", picture: true, notes: "Picture notes" },
  ],
};
fs.writeFileSync(path.join(out, "expected.json"), JSON.stringify(expected, null, 2));
