// Workbooks for the calculation differential test, made by other programs
// without cached results: formulas over the function library on ranges of
// the same and of other sheets, whole columns and rows, huge sparse ranges,
// criteria and lookups, every operator with its precedence and coercions,
// booleans and errors as values, array formulas, spans of sheets, and
// functions outside our library.
//
//   node make_calc_workbooks.mjs <out_dir>   writes exceljs_calc.xlsx, sheetjs_calc.xlsx
//   node make_calc_workbooks.mjs cached <file>...
//                                            prints, as SheetJS reads them, the values
//                                            the files carry for their formula cells and
//                                            for the other cells of array formulas, and
//                                            the ranges of array formulas
//
// Run from tests/interop, where node_modules holds both libraries.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const ExcelJS = require('exceljs');
const XLSX = require('xlsx');

const NAMES = ['Gamma', 'alpha', 'Beta', 'Gorgon', 'delta', 'Epsilon', 'gnu', 'Zeta', 'Eta', 'Theta'];
const CATS = ['x', 'y', 'x', 'z', 'y', 'x', 'Y', 'z', 'x', 'y'];
const PRICE = [12.5, 3.25, 40, 7.75, 19.99, 5, 60.5, 1.125, 33, 8.4];
const QTY = [3, 10, 1, 4, 2, 8, 1, 20, 2, 5];
const STOCKED = [true, false, true, false, true, true, false, true, true, false];

// Formulas whose value LibreOffice must reproduce; no cached value is written.
const COMPUTED = [
  // Aggregates over another sheet, whole columns and rows.
  'SUM(Data!D2:D11)', 'AVERAGE(Data!E2:E11)', 'MIN(Data!D2:D11)', 'MAX(Data!D2:D11)',
  'COUNT(Data!A1:E11)', 'MEDIAN(Data!D2:D11)', 'SUM(Data!E:E)', 'SUM(Data!$D:$E)',
  'COUNT(Data!1:1)', 'SUM(Data!2:3)', 'SUM(D:D)', 'AVERAGE($D:$D)', 'MAX(Data!A:A)',
  'STDEV(Data!D2:D11)', 'LARGE(Data!D2:D11,2)', 'SMALL(Data!E2:E11,3)', 'ROUND(AVERAGE(Data!D2:D11),2)',
  'SUM(Data!D2:D11,Data!E2:E3,5)', 'SUM(SUM(Data!D2:D3),1)', 'ABS(Data!D3-Data!D4)',
  // Huge sparse ranges.
  'SUM(Sparse!A1:Z1000000)', 'COUNT(Sparse!A1:B1048576)', 'AVERAGE(Sparse!A1:Z1000000)',
  'MAX(Sparse!A1:Z1000000)', 'SUM(Sparse!A:Z)', 'COUNT(Sparse!1:1048576)',
  // Paired series.
  'SUMPRODUCT(Data!D2:D11,Data!E2:E11)', 'CORREL(Data!D2:D11,Data!E2:E11)',
  'SLOPE(Data!D2:D11,Data!E2:E11)', 'INTERCEPT(Data!D2:D11,Data!E2:E11)',
  'RSQ(Data!D2:D11,Data!E2:E11)', 'FORECAST(5,Data!D2:D11,Data!E2:E11)', 'SUMPRODUCT(D1:D5,D1:D5)',
  'SUMPRODUCT((Data!C2:C11="x")*Data!D2:D11)', 'SUMPRODUCT(Data!D2:D11*Data!E2:E11)',
  // Criteria.
  'SUMIF(Data!C2:C11,"x",Data!D2:D11)', 'SUMIF(Data!D2:D11,">10")', 'COUNTIF(Data!B2:B11,"G*")',
  'COUNTIF(Data!B2:B11,"?eta")', 'COUNTIF(Data!C2:C11,A1)', 'COUNTIF(Data!C:C,"y")',
  'COUNTIF(Data!D2:D11,"<=8.4")', 'COUNTIF(Data!C2:C11,"<>x")', 'COUNTIF(Data!B2:B11,"beta")',
  'AVERAGEIF(Data!C2:C11,"y",Data!E2:E11)', 'SUMIFS(Data!D2:D11,Data!C2:C11,"y",Data!E2:E11,">3")',
  'COUNTIFS(Data!C2:C11,"x",Data!D2:D11,">10")', 'AVERAGEIFS(Data!E2:E11,Data!C2:C11,A1)',
  'SUMIF(Data!C:C,A1,Data!E:E)', 'COUNTIF(D1:D5,">2")', 'COUNTIF(Data!D2:D11,">"&A3)',
  'COUNTIFS(Data!C2:C11,"x",Data!G2:G11,FALSE)', 'COUNTIF(Data!G2:G11,TRUE)',
  'SUMIFS(Data!D2:D11,Data!G2:G11,TRUE,Data!C2:C11,"<>y")',
  // Lookups across sheets.
  'VLOOKUP(3,Data!A2:E11,4,FALSE)', 'VLOOKUP("beta",Data!B2:E11,3,0)', 'VLOOKUP(7.5,Data!A2:E11,2)',
  'VLOOKUP(A2,Data!A:E,5,FALSE)', 'VLOOKUP(7,Data!A2:E11,4,TRUE)', 'HLOOKUP("Price",Data!A1:E11,3,FALSE)',
  'MATCH("Beta",Data!B2:B11,0)', 'MATCH(4.5,Data!A2:A11,1)', 'MATCH(4,Data!A2:A11)',
  'MATCH("G*",Data!B2:B11,0)', 'INDEX(Data!A2:E11,4,2)', 'INDEX(Data!D:D,5)', 'INDEX(Data!A2:E11,3,4)',
  'INDEX(Data!A2:E2,3)', 'VLOOKUP(A2,Data!$A$2:$E$11,2,FALSE)', 'IFERROR(VLOOKUP("none",Data!B2:E11,2,FALSE),-1)',
  'IFERROR(MATCH("none",Data!B2:B11,0),-2)', 'OFFSET(Data!A1,2,3)', 'SUM(OFFSET(Data!D1,1,0,3,2))',
  'XLOOKUP("Beta",Data!B2:B11,Data!D2:D11)', 'XLOOKUP(99,Data!A2:A11,Data!B2:B11,"none")',
  // Logic, text, dates, finance.
  'IF(SUM(Data!D2:D3)>10,"big","small")', 'IF(Data!E2>2,Data!E2*2,0)', 'IFERROR(1/0,7)',
  'UPPER(Data!B2)', 'LEN(Data!B3)', 'LEFT(Data!B4,3)', 'CONCATENATE(Data!B2,"-",Data!C2)',
  'DATE(2024,1,31)', 'YEAR(DATE(2024,1,31))', 'EDATE(DATE(2024,1,31),1)', 'EOMONTH(DATE(2024,2,10),0)',
  'PMT(0.05/12,60,10000)', 'NPV(0.1,Data!D2:D6)', 'FV(0.04,10,-100)', 'PV(0.04,10,-100)',
  'ROUNDUP(Data!D6,1)', 'ROUNDDOWN(Data!D6,1)', 'CHOOSE(2,Data!D2,Data!D3)', 'OFFSET(D1,2,0)',
  'IF(A3>50,A3,-A3)', 'IF(Data!D3>50,Data!D3,-Data!D3)', 'IF(LEN("x=y")>1,"long","short")',
  'LEN(Data!F2)', 'LEN(Data!F2&"")', 'Data!F2&"!"', 'IF(Data!G2,"in","out")', 'IF(Data!G3,"in","out")',
  'IFERROR("3"*"x",-1)',
  // Operators, their precedence and coercions.
  '-2^2', '2^3', '2^3^2', '2^-1', '50%*200', '10%', 'TRUE+TRUE', 'TRUE+1', '"3"*2', '"a"&"b"',
  '1e-5*1e5', '-SUM(D1:D3)', '-(1+2)', '-SUM(Data!D2:D3)', 'A1&"z"', 'A1&1.5', '1+2&3',
  '"abc"="ABC"', '"a"<"B"', '2>1', '1/0', '"x"*2', '(1+2)*3^2/4', '-D2^2', 'D3%*D4',
  'ROUND(1.005,2)', 'ROUND(-678.165/3,2)', 'ROUND(2.675,2)', 'ROUND(-2.5,0)', 'ROUNDUP(0.1+0.2,1)',
  'ROUNDDOWN(-1.999,2)', 'ROUND(1234.5678,-2)',
  // Spans of sheets and implicit intersection.
  'SUM(Data:Refs!A2)', 'SUM(Mid:Refs!A2:A3)', 'COUNT(Data:Sparse!A1:B2)', 'MAX(Data:Refs!A2)',
  'SUM(D1:D3*2)', 'D1:D5*2',
  // Functions outside our library: an error naming the function.
  'NOW()', 'AND(Data!G2,Data!G3)', 'SUMSQ(3,4)+1', 'IF(A1="x",1,NOW())',
  // Errors of every kind, made and passed on: which formulas give one, and
  // which one, is compared as much as the values.
  'D5*2', 'Data!B2+1', 'DATE("x",1,1)', 'LEFT("abc",-1)', 'MID("abc",0,1)', 'REPT("x",-1)',
  'CHOOSE(5,1,2)', 'SUMPRODUCT(Data!D2:D11,Data!D2:D5)',
  'AVERAGE(Data!F3:F11)', 'Data!D2/(Data!A2-1)', 'Data!Z99/0', 'ROUND(1/0,2)',
  'NOSUCHNAME', 'NOSUCHNAME+1', '#REF!+1', 'INDEX(Data!A2:E11,20,1)', 'OFFSET(Data!A1,-2,0)',
  'VLOOKUP(3,Data!A2:E11,9,FALSE)',
  'VLOOKUP(99,Data!A2:E11,2,FALSE)', 'MATCH("none",Data!B2:B11,0)', 'HLOOKUP("Nope",Data!A1:E11,2,FALSE)',
  'SUM(Data!D2:D3,VLOOKUP(99,Data!A2:E11,2,FALSE))', 'IF(TRUE,#N/A)', 'IFNA(1/0,0)',
  'IFNA(VLOOKUP(99,Data!A2:E11,2,FALSE),"none")',
  'LARGE(Data!D2:D11,20)', 'SMALL(Data!D2:D11,0)', '10^1000', '(-8)^(1/3)', 'PERCENTILE(Data!D2:D11,2)',
  'IRR(Data!D2:D4)', 'SQRT(-1)',
  'IF(1/0>1,1,2)', '1/0&"x"', 'SUM(1/0,NOSUCHNAME)', 'MAX(Data!D2:D3,"x")', 'COUNT(1/0,Data!D2:D3)',
];

// One sheet per class of what spreadsheets compute, each a column of
// formulas (column B) over the Data and Days sheets, without cached values.
// The Digits sheet's numbers are also compared as LibreOffice shows them in
// the general format.
const CLASSES = {
  // Newer functions as files name them: with the "_xlfn." prefix.
  Prefixed: [
    '_xlfn.STDEV.S(Data!D2:D11)', '_xlfn.CONCAT(Data!B2,"-",Data!C2)', '_xlfn.CONCAT(Data!B2:C3)',
    '_xlfn.TEXTJOIN("-",TRUE,Data!C2:C5)', '_xlfn.TEXTJOIN(", ",FALSE,Data!F2:F4,"x")',
    '_xlfn.IFNA(VLOOKUP(99,Data!A2:E11,2,FALSE),"none")', '_xlfn.IFNA(1/0,0)',
    '_xlfn.PERCENTILE.INC(Data!D2:D11,0.3)', '_xlfn.FORECAST.LINEAR(5,Data!D2:D11,Data!E2:E11)',
    'ROUND(_xlfn.STDEV.S(Data!E2:E11),3)+1', '_xlfn.XLOOKUP("Beta",Data!B2:B11,Data!D2:D11)',
    // Written bare, as exceljs writes them: we write the prefix back.
    'STDEV.S(Data!D2:D11)', 'CONCAT("a",1,"b")', 'TEXTJOIN("+",TRUE,1,2,3)',
  ],
  // Dates are serial numbers: arithmetic, comparisons and the date functions.
  Dates: [
    'DATE(2024,1,31)', 'DATE(2024,1,31)+1', 'EDATE(DATE(2024,1,31),1)-DATE(2024,1,31)',
    'SUM(DATE(2024,1,1),DATE(2024,1,2))', 'DATE(2024,3,1)<Days!A3', 'DATE(2024,3,1)<=Days!A3',
    'DATE(2024,1,15)=Days!A2', 'Days!A2+30', 'Days!A3-Days!A2', 'Days!A2*1', 'MAX(Days!A2:A11)',
    'MIN(Days!A2:A11)', 'YEAR(Days!A2)', 'MONTH(Days!A4)', 'DAY(Days!A5)', 'YEAR("2024-05-06")',
    'MONTH("2024-05-06T10:00:00")', 'DAY(45306)', 'YEAR(DATE(2024,5,6))', 'EDATE(Days!A2,13)',
    'EDATE(DATE(2024,1,31),-1)', 'EDATE(DATE(2024,3,31),-1)', 'EOMONTH(DATE(2023,2,10),0)',
    'EOMONTH(DATE(2000,2,10),0)', 'EOMONTH(Days!A2,-2)', 'EOMONTH("2024-02-10",12)',
    'DATE(2024,2,30)', 'DATE(2024,13,1)', 'DATE(2024,1,0)', 'DATE(2024,0,15)', 'DATE(2024,-1,1)',
    'DATE(2024,1,31.7)', 'EDATE(DATE(2024,1,31),1.9)', 'DATE(2024,1,31)+0.5', 'TODAY()-TODAY()',
    'COUNTIF(Days!A2:A11,">"&DATE(2024,6,1))', 'SUMIFS(Days!B2:B11,Days!A2:A11,">="&DATE(2024,3,1))',
    'XNPV(0.08,Days!B2:B6,Days!A2:A6)', 'XIRR(Days!B2:B6,Days!A2:A6)',
    'IF(Days!A2>DATE(2024,1,1),"after","before")', 'Days!A2-DATE(2023,12,31)',
  ],
  // INDEX with a row or a column of 0: the whole column or row.
  Index0: [
    'SUM(INDEX(Data!D2:E11,3,0))', 'SUM(INDEX(Data!D2:E11,0,2))', 'SUM(INDEX(Data!D2:E11,0,0))',
    'AVERAGE(INDEX(Data!D2:E11,0,1))', 'MAX(INDEX(Data!A2:E11,0,4))', 'COUNT(INDEX(Data!A2:E11,2,0))',
    'SUMPRODUCT(INDEX(Data!D2:E11,0,1),INDEX(Data!D2:E11,0,2))', 'SUM(INDEX(Data!D2:D11,0))',
    'INDEX(Data!D2:E11,3,2,1)', 'SUM(INDEX(Data!D2:E2,0))', 'INDEX(Data!A2:A11,4)',
    'SUM(INDEX(Data!A1:G11,0,MATCH("Qty",Data!A1:G1,0)))',
  ],
  // Every optional argument of every function, given and left out.
  Optional: [
    'ROUND(Data!D6)', 'ROUND(Data!D6,1)', 'ROUNDUP(Data!D6)', 'ROUNDUP(Data!D6,1)',
    'ROUNDDOWN(Data!D6)', 'ROUNDDOWN(Data!D6,-1)', 'RANK(Data!D4,Data!D2:D11)',
    'RANK(Data!D4,Data!D2:D11,1)', 'RANK(Data!D4,Data!D2:D11,0)',
    'PERCENTRANK({1,2,3,4,5},2)', 'PERCENTRANK({1,2,3,4,5},2,1)', 'PERCENTRANK({1,2,3,4,5},3.5,2)',
    'SUMIF(Data!C2:C11,"x")', 'SUMIF(Data!D2:D11,">10",Data!E2:E11)', 'AVERAGEIF(Data!D2:D11,">10")',
    'AVERAGEIF(Data!C2:C11,"y",Data!D2:D11)', 'VLOOKUP(7.5,Data!A2:E11,2)', 'VLOOKUP(7.5,Data!A2:E11,2,TRUE)',
    'VLOOKUP(7,Data!A2:E11,2,FALSE)', 'HLOOKUP("Qty",Data!A1:E11,4)', 'HLOOKUP("Qty",Data!A1:E11,4,FALSE)',
    'MATCH(40,Data!D2:D11,0)', 'MATCH(5,{1,3,5,7})', 'MATCH(4,{1,3,5,7},1)', 'MATCH(4,{7,5,3,1},-1)',
    'INDEX(Data!A2:E11,3)', 'INDEX(Data!A2:E11,3,2)', 'INDEX(Data!A2:E11,3,2,1)',
    'SUM(OFFSET(Data!D1,1,0))', 'SUM(OFFSET(Data!D1,1,0,3))', 'SUM(OFFSET(Data!D1,1,0,3,2))',
    'IF(Data!D2>100,"big")', 'IF(Data!D2<100,"small")', 'LEFT("spreadsheet")', 'LEFT("spreadsheet",6)',
    'RIGHT("spreadsheet")', 'RIGHT("spreadsheet",5)', 'SUBSTITUTE("a-b-c-d","-","+")',
    'SUBSTITUTE("a-b-c-d","-","+",2)', 'SUBSTITUTE("aaaa","aa","b",2)', 'SUBSTITUTE("abc","x","y",1)',
    'PMT(0.06/12,60,-10000)', 'PMT(0.06/12,60,-10000,0,1)', 'PMT(0.05,10,1000,500)',
    'PMT(0.05,10,1000,500,1)', 'PMT(0,12,1200,100,1)', 'PV(0.05,10,-100)', 'PV(0.05,10,-100,50)',
    'PV(0.05,10,-100,0,1)', 'PV(0,10,-100,50,1)', 'FV(0.04,10,-100)', 'FV(0.04,10,-100,-500)',
    'FV(0.04,10,-100,0,1)', 'FV(0,10,-100,-50)', 'NPER(0.01,-100,1000)', 'NPER(0.01,-100,1000,-200)',
    'NPER(0.01,-100,1000,0,1)', 'NPER(0,-100,1000)', 'IRR({-100,60,60})', 'IRR({-100,60,60},0.2)',
    'IRR({-100,50,60},-0.5)', 'XIRR({-1000,600,600},{45292,45475,45658})',
    'XIRR({-1000,600,600},{45292,45475,45658},0.3)', 'NPV(0.1,100,100)', 'NPV(0.1,Data!D2:D6,100)',
    'CHOOSE(2,"a","b","c")', 'CHOOSE(2.9,"a","b","c")', 'MID("abcdef",2.9,2)', 'REPT("ab",2.9)',
    'LARGE(Data!D2:D11,2.5)', 'SMALL(Data!D2:D11,1.9)', 'TRIMMEAN({1,2,3,4,5,6,7,8,9,10},0.2)',
    'PERCENTILE({1,2,3,4},0.5)', 'PROPER("o\'neil-smith  abc 2nd")', 'PROPER("hello WORLD")',
    'TRIM("  a   b  ")',
    '_xlfn.TEXTJOIN("-",FALSE,"a","","b")', '_xlfn.TEXTJOIN("-",TRUE,"a",""," ","b")',
    '_xlfn.XLOOKUP(99,Data!A2:A11,Data!B2:B11,"none")', '_xlfn.XLOOKUP(7.5,Data!A2:A11,Data!B2:B11,"none",-1)',
    '_xlfn.XLOOKUP(7.5,Data!A2:A11,Data!B2:B11,"none",1)', '_xlfn.XLOOKUP("G*",Data!B2:B11,Data!D2:D11,,2)',
    '_xlfn.XLOOKUP("x",Data!C2:C11,Data!D2:D11,,0,-1)',
  ],
  // Errors where spreadsheets give errors.
  Errors: [
    'AVERAGE(Data!B2:B11)', 'AVERAGE(Data!F3:F11)', 'MEDIAN(Data!B2:B11)', 'STDEV(Data!D2)',
    'GEOMEAN(1,-2)', 'HARMEAN(0,2)', 'AVEDEV(Data!B2:B11)', 'LARGE(Data!D2:D11,20)',
    'SMALL(Data!D2:D11,0)', 'PERCENTILE(Data!D2:D11,2)', 'PERCENTILE(Data!D2:D11,-0.1)',
    'PERCENTRANK(Data!D2:D11,1000)', 'TRIMMEAN(Data!D2:D11,1)', 'CORREL(Data!D2:D3,Data!E2:E4)',
    'SLOPE(Data!D2:D5,{1;1;1;1})', 'FORECAST(1,Data!D2:D5,{1;1;1;1})', 'INTERCEPT({2,4,6},{1,1,1})',
    'RSQ({1,2,3},{5,5,5})', 'CORREL({1,2,3},{5,5,5})', 'CHOOSE(0,1,2)', 'CHOOSE(3,1,2)',
    'LEFT("abc",-1)', 'RIGHT("abc",-1)', 'MID("abc",0,1)', 'MID("abc",2,-1)', 'REPT("x",-1)',
    'SUBSTITUTE("abc","b","x",0)', 'INDEX(Data!A2:E11,-1,1)', 'INDEX(Data!A2:E11,2,1,0)',
    'INDEX(Data!A2:E11,2,1,2)', 'IRR({100,100})', 'IRR(Data!B2:B5)', 'NPER(0.01,-5,1000)',
    'NPER(0,0,1000)', 'PMT(0.05,0,1000)', 'XIRR({1000,1100},{45292,45658})',
    'XNPV(-1,{-1000,1100},{45292,45658})', 'SUMIFS(Data!D2:D11,Data!C2:C10,"x")',
    'COUNTIFS(Data!C2:C11,"x",Data!D2:D10,">1")', 'AVERAGEIF(Data!C2:C11,"q",Data!D2:D11)',
    'AVERAGEIFS(Data!D2:D11,Data!C2:C11,"q")', 'SUMPRODUCT({1,2},{1,2,3})', 'DATE(-1,1,1)',
    'EDATE("x",1)', 'YEAR("x")', 'OFFSET(Data!A1,1,1,0,1)', 'VLOOKUP(1,Data!A2:B5,3,FALSE)',
    'MATCH(99,Data!A2:A11,0)', 'TRIMMEAN(Data!D2:D11,-0.1)', 'PERCENTRANK(Data!D2:D11,10,0)',
    'RANK(40,Data!D2:D11,"x")',
  ],
  // What spreadsheets compute where a plain reading would not: overflow,
  // sums that cancel, numbers as texts, collation, criteria over blanks,
  // dates and errors, references from CHOOSE and IF (over the Crit sheet).
  Semantics: [
    'Crit!H2*Crit!H2', 'SUM(1E+308,1E+308)', '1E+308*10/10', 'IFERROR(1E+308*10,"big")',
    '1E+308*10>0', '0.1+0.2-0.3', '(1E+15+0.3)-1E+15', '0.1+0.2-0.3=0', 'CONCATENATE(-1E-300)',
    'CONCATENATE(1E+20)', 'CONCATENATE(123456789012345680)', 'CONCATENATE(1.5E+300)',
    'CONCATENATE(1E-10)', 'CONCATENATE(123456789012345)', '"é">"f"', '"~"<"a"', '"Zürich"<"Zz"',
    'COUNTIF(Crit!A2:A9,">G")', 'COUNTIF(Crit!A2:A9,"<f")', 'AVERAGEIF(Crit!A2:A9,"<>North",Crit!B2:B9)',
    'SUMIF(Crit!A2:A9,"",Crit!B2:B9)', 'SUMIF(Crit!A2:A9,"=",Crit!B2:B9)', 'COUNTIF(Crit!A2:A9,"")',
    'SUMIF(Crit!A2:A9,"<>North",Crit!B2:B9)', 'SUMIF(Crit!C2:C9,"<2024-03-01",Crit!B2:B9)',
    'COUNTIF(Crit!C2:C9,"2024-02-29")', 'COUNTIFS(Crit!C2:C9,">=2024-02-29",Crit!A2:A9,"North")',
    'COUNTIF(Crit!D2:D6,"#N/A")', 'COUNTIF(Crit!D2:D6,"#DIV/0!")',
    'SUM(CHOOSE(2,Crit!E2:E3,Crit!F2:F3))', 'SUM(IF(Crit!B2>1,Crit!E2:E3,Crit!F2:F3))',
    'COUNTIF(CHOOSE(1,Crit!B2:B9,Crit!E2:E3),">6")',
  ],
  // The general format shows at most 15 significant digits.
  Digits: [
    '1/3', '2/3', '0.1+0.2', '100/7', '-1/3', '123456789.123456789', '1.1*1.1', '0.3-0.1', '10/3*3',
    'PERCENTILE({1,2,3,4,5,6},0.48)', '_xlfn.STDEV.S(Data!D2:D11)', '2^0.5', '1/7*1000',
    'AVERAGE(Data!D2:D11)/3', '5.55*1.1', '1e-3/3',
  ],
};

// A formula that does not parse, sent with a cached value: its error, not
// the value, and the cells that read it compute from the error.
const UNPARSED = [['SUM(', 5], ['1+*2', 7]];

// Array formulas, each at its own place: anchor, range, formula.
const ARRAYS = [
  ['G1', 'G1', 'SUM(Data!D2:D11*Data!E2:E11)'],
  ['H2', 'H2:H4', 'A2:A4*2'],
  ['I1', 'I1:J2', 'Data!D2:E3*10'],
  ['K1', 'K1', 'SUM(IF(Data!C2:C11="x",Data!D2:D11,0))'],
  ['K2', 'K2:K3', 'MAX(Data!D2:D11)'],
  ['L1', 'L1:L3', '{1;2;3}*D1:D3'],
  ['M1', 'M1:M4', 'D1:D3&"!"'],
  ['N1', 'N1:O1', 'ROUND(Data!D2:E2/3,1)'],
  ['P1', 'P1', 'SUM(LEN(Data!B2:B11))'],
  // A criterion that is a range gives one count per cell.
  ['R1', 'R1', 'SUM(1/COUNTIF(Crit!G2:G9,Crit!G2:G9))'],
  ['R2', 'R2', 'SUM(COUNTIF(Crit!G2:G9,Crit!G2:G9))'],
  ['R3', 'R3:R4', 'COUNTIF(Crit!G2:G9,{"a";"c"})'],
];

// A function outside the library with the value its writer cached: kept.
const KEPT = [['SUMSQ(3,4)', 25]];

function dataRows() {
  const rows = [['Id', 'Name', 'Cat', 'Price', 'Qty', 'Note', 'Stocked']];
  for (let i = 0; i < 10; i++) rows.push([i + 1, NAMES[i], CATS[i], PRICE[i], QTY[i], null, STOCKED[i]]);
  rows[1][5] = 'a"b';
  return rows;
}

async function makeExcelJs(file) {
  const wb = new ExcelJS.Workbook();
  const data = wb.addWorksheet('Data');
  dataRows().forEach((row, i) => row.forEach((v, j) => { if (v !== null) data.getCell(i + 1, j + 1).value = v; }));
  const mid = wb.addWorksheet('Mid');
  mid.getCell('A2').value = 7;
  mid.getCell('A3').value = 2;
  const refs = wb.addWorksheet('Refs');
  refs.getCell('A2').value = 13;
  refs.getCell('A3').value = 't';
  const sparse = wb.addWorksheet('Sparse');
  sparse.getCell('A1').value = 1;
  sparse.getCell('B2').value = 2;
  sparse.getCell('Z999999').value = 4;
  sparse.getCell('AA1').value = { formula: 'SUM(A1:Z1000000)' };
  sparse.getCell('AA2').value = { formula: 'COUNT(A:A)+COUNT(1:1)' };
  sparse.getCell('AB1').value = { formula: 'SUM(A1:AB1000000)' };  // reads itself
  const calc = wb.addWorksheet('Calc');
  calc.getCell('A1').value = 'x';
  calc.getCell('A2').value = 6;
  calc.getCell('A3').value = 10;
  [1, 2, 3, 4.5, 'n'].forEach((v, i) => { calc.getCell(i + 1, 4).value = v; });
  COMPUTED.forEach((f, i) => { calc.getCell(i + 1, 2).value = { formula: f }; });
  KEPT.forEach(([f, v], i) => { calc.getCell(i + 1, 6).value = { formula: f, result: v }; });
  const days = wb.addWorksheet('Days');
  days.getCell('A1').value = 'Day';
  days.getCell('B1').value = 'Flow';
  const DAYS = ['2024-01-15', '2024-03-01', '2024-04-30', '2024-06-15', '2024-12-31', '2025-02-28',
    '2025-07-04', '2023-11-11', '2024-02-29', '2026-01-01'];
  const FLOWS = [-1000, 250, 300, 275, 400, 100, -50, 20, 35, 60];
  DAYS.forEach((d, i) => {
    days.getCell(i + 2, 1).value = new Date(d + 'T00:00:00Z');
    days.getCell(i + 2, 1).numFmt = 'yyyy-mm-dd';
    days.getCell(i + 2, 2).value = FLOWS[i];
  });
  // Criteria over blanks, dates and errors, and two ranges to choose from.
  const crit = wb.addWorksheet('Crit');
  const REGIONS = ['North', null, 'South', 'North', null, 'East', '~Tilde', 'éclair'];
  const SALES = [10, 5, 7, 3, 9, 12, 4, 6];
  const DAYS2 = ['2024-02-29', '2024-03-01', '2024-01-15', '2023-12-31', '2024-02-28', '2024-03-15',
    '2024-02-29', '2024-04-01'];
  const CODES = [{ error: '#N/A' }, 1, { error: '#DIV/0!' }, 'x', { error: '#N/A' }];
  const KEYS = ['a', 'b', 'a', 'c', 'b', 'a', 'd', 'c'];
  REGIONS.forEach((v, i) => {
    if (v !== null) crit.getCell(i + 2, 1).value = v;
    crit.getCell(i + 2, 2).value = SALES[i];
    crit.getCell(i + 2, 3).value = new Date(DAYS2[i] + 'T00:00:00Z');
    crit.getCell(i + 2, 3).numFmt = 'yyyy-mm-dd';
    crit.getCell(i + 2, 7).value = KEYS[i];
  });
  CODES.forEach((v, i) => { crit.getCell(i + 2, 4).value = v; });
  [[50, 40], [70, 90]].forEach(([e, f], i) => {
    crit.getCell(i + 2, 5).value = e;
    crit.getCell(i + 2, 6).value = f;
  });
  crit.getCell('H2').value = 1e300;
  for (const [name, formulas] of Object.entries(CLASSES)) {
    const sheet = wb.addWorksheet(name);
    formulas.forEach((f, i) => {
      sheet.getCell(i + 1, 1).value = f;
      sheet.getCell(i + 1, 2).value = { formula: f };
    });
  }
  // A cached value with a formula that does not parse, and a cell reading it.
  const unparsed = wb.getWorksheet('Errors');
  UNPARSED.forEach(([f, v], i) => {
    unparsed.getCell(i + 1, 4).value = { formula: f, result: v };
    unparsed.getCell(i + 1, 5).value = { formula: `D${i + 1}+1` };
  });
  const arrays = wb.addWorksheet('Arrays');
  arrays.getCell('A2').value = 6;
  arrays.getCell('A3').value = 10;
  arrays.getCell('A4').value = 'x';
  [1, 2, 3].forEach((v, i) => { arrays.getCell(i + 1, 4).value = v; });
  ARRAYS.forEach(([anchor, ref, formula]) => {
    arrays.getCell(anchor).value = { formula, shareType: 'array', ref: ref.includes(':') ? ref : anchor };
  });
  await wb.xlsx.writeFile(file);
}

// The shape of a bulk workbook: many criteria and lookups over one table,
// each reading its own row's key.
function makeSheetJs(file) {
  const aoa = [['Key', 'Val', 'Cat']];
  const cats = ['C1', 'C2', 'C3', 'C4', 'C5', 'C6', 'C7', 'C8'];
  for (let r = 2; r <= 101; r++) aoa.push([r, (r * 7) % 13, cats[(r * 5) % 8]]);
  const ws = XLSX.utils.aoa_to_sheet(aoa);
  const table = [['C1', 1.5], ['C2', 10.5], ['C3', 3], ['C4', 4.25], ['C5', 5], ['C6', 6.75], ['C7', 7], ['C8', 8.5]];
  table.forEach(([k, v], i) => {
    ws[XLSX.utils.encode_cell({ r: i + 1, c: 11 })] = { t: 's', v: k };
    ws[XLSX.utils.encode_cell({ r: i + 1, c: 12 })] = { t: 'n', v };
  });
  for (let r = 2; r <= 101; r++) {
    const put = (c, f) => { ws[XLSX.utils.encode_cell({ r: r - 1, c })] = { t: 'n', f }; };
    put(3, `COUNTIF($C$2:$C$101,C${r})`);
    put(4, `VLOOKUP(C${r},$L$2:$M$9,2,FALSE)`);
    put(5, `SUMIF($C$2:$C$101,C${r},$B$2:$B$101)`);
    put(6, `MATCH(C${r},$L$2:$L$9,0)`);
    put(7, `INDEX($M$2:$M$9,MATCH(C${r},$L$2:$L$9,0))`);
    put(8, `COUNTIFS($C$2:$C$101,C${r},$B$2:$B$101,">"&B${r})`);
    put(9, `SUM(Other!A:A)+Other!B${r}`);
    put(10, `VLOOKUP(A${r},Other!$A$1:$B$200,2,FALSE)`);
  }
  ws['!ref'] = 'A1:M101';
  const other = XLSX.utils.aoa_to_sheet(Array.from({ length: 200 }, (_, i) => [i + 1, (i * 3) % 17]));
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, 'Sheet1');
  XLSX.utils.book_append_sheet(wb, other, 'Other');
  XLSX.writeFile(wb, file);
}

function cached(files) {
  const out = {};
  for (const f of files) {
    const wb = XLSX.readFile(f, { cellFormula: true });
    const sheets = {};
    for (const name of wb.SheetNames) {
      const ws = wb.Sheets[name];
      const cells = {};
      // The other cells of an array formula carry values without a formula.
      const inArray = new Set();
      for (const [ref, c] of Object.entries(ws)) {
        if (ref.startsWith('!') || !c.F) continue;
        const r = XLSX.utils.decode_range(c.F);
        for (let row = r.s.r; row <= r.e.r; ++row) {
          for (let col = r.s.c; col <= r.e.c; ++col) inArray.add(XLSX.utils.encode_cell({ r: row, c: col }));
        }
      }
      for (const [ref, c] of Object.entries(ws)) {
        if (ref.startsWith('!') || (!c.f && !inArray.has(ref)) || c.v === undefined) continue;
        let v;
        if (c.t === 'e') v = { e: c.w };
        else if (c.t === 'b') v = { b: c.v };
        else if (typeof c.v === 'number') v = { n: c.v };
        else v = { s: String(c.v) };
        if (c.F && c.f) v.array = c.F;
        cells[ref] = v;
      }
      sheets[name] = cells;
    }
    out[path.basename(f)] = sheets;
  }
  console.log(JSON.stringify(out));
}

const [mode, ...rest] = process.argv.slice(2);
if (!mode) {
  console.error('usage: node make_calc_workbooks.mjs <out_dir> | cached <file>...');
  process.exit(2);
}
if (mode === 'cached') {
  cached(rest);
} else {
  await makeExcelJs(path.join(mode, 'exceljs_calc.xlsx'));
  makeSheetJs(path.join(mode, 'sheetjs_calc.xlsx'));
}
