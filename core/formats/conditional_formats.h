// Conditional formats between the XLSX and ODS forms, both ways, where both
// formats are known. From the model to an ODS: each rule becomes a
// calcext:conditional-format of its range, and the differential style a
// condition applies becomes a named cell style of the styles part.
//
// A rule kept as its XLSX wrote it (a cfRule) is translated while its fields
// are as read: cell-value conditions with their operators, formulas (their
// references relative to the range's first cell, the base cell of the ODS
// condition), texts contained, begun or ended with, top and bottom ranks,
// the average, duplicates, unique values and errors, each with its style
// (fill, font colour, weight, posture, border, number format); colour
// scales, data bars and icon sets. A rule made in the model (or changed
// since it was read) is written from its fields: "gt"/"lt" with a threshold,
// filling the cell with its colour. What cannot be said in an ODS (a theme
// colour, a cell-value condition naming cells, a rule of dates, blanks or
// standard deviations, a diagonal line) leaves its rule out whole.
#pragma once

#include "core/ods/ods.h"
#include "core/workbook/model.h"

namespace tavro::formats {

// The model's conditional rules as an ODS save writes them: each rule kept
// as its XLSX wrote it, while its fields are as read, translated with the
// differential format it names in the workbook's kept style sheet (which it
// then keeps beside its cfRule); any other rule from its fields.
odf::OdsRuleFormats ods_rule_formats(workbook::XlsxWorkbook& workbook);

// The other way: the sheets' conditional formats kept as their ODS wrote
// them, while they are written back, become XLSX rules of the model, each
// kept as a cfRule with the differential format (<dxf>) of the named style
// it applies (its border and number format among what it says); for saving
// the workbook as an XLSX. A format ODS says and XLSX cannot (a formula
// condition of a base cell other than its range's first, a date rule, a
// style left out of the styles part) is left out whole.
void ods_formats_to_xlsx_rules(workbook::XlsxWorkbook& workbook);

}  // namespace tavro::formats
