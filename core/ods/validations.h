// A spreadsheet's content validations (table:content-validation) as the
// model's data validations and back; private to the ods module.
//
// A validation is read into the fields the XLSX side uses (type, operator,
// the two formulas, whether a blank passes) and into the kept pieces the
// XLSX reader keeps beside them (workbook::kValidationKeptAttributes: its
// messages, titles and style as XLSX attributes; kValidationKeptFormula1: a
// list given by a name or a reference as XLSX writes it), so that it crosses
// either way as the same thing. The element as the file wrote it is kept
// too (kOdsValidation, with its name under kOdsValidationName) and written
// back while the rule's fields are as they were read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/workbook/model.h"

namespace tavro::odf {

inline constexpr std::string_view kOdsValidation = "table:content-validation";
inline constexpr std::string_view kOdsValidationName = "table:name";

// One table:content-validation element, standing alone, as read: its name,
// and the rule it gives over `sqref` (of workbook::kValidationOther, its
// condition as written, for a condition the model has no rule for: the kept
// element then goes back while the rule is as read, and nothing otherwise).
std::string ods_validation_name(std::string_view element);
std::optional<workbook::XlsxDataValidationRule> ods_validation_rule(std::string_view element,
                                                                    std::string sqref);

// The element a rule on `sheet` is written as, named `name`; nothing for a
// rule whose type ODS has no condition for. A rule read from an ODS whose
// fields are as read gives its kept element back.
std::optional<std::string> ods_validation_element(const workbook::XlsxDataValidationRule& rule,
                                                  std::string_view sheet, std::string_view name);

// The name a rule read from an ODS was written under, while its kept element
// holds.
const std::string* ods_kept_validation_name(const workbook::XlsxDataValidationRule& rule);

}  // namespace tavro::odf
