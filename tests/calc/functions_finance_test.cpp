// Financial functions: formula -> display and value. A cell whose formula
// starts with an internal-rate or growth-rate name shows a percentage.
#include <gtest/gtest.h>

#include "calc/finance_rows.h"
#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;

TEST(FinanceFunctions, PaymentAndValues) {
  check_rows(testing::kFinanceCells, testing::kPaymentRows);
}

TEST(FinanceFunctions, NetPresentValue) {
  check_rows(testing::kFinanceCells, testing::kPresentValueRows);
}

TEST(FinanceFunctions, InternalRates) {
  check_rows(testing::kFinanceCells, testing::kInternalRateRows);
}

}  // namespace
}  // namespace tavro::calc
