// The rule of an existing bitmap's name as the developer guide gives it, in
// the table of its section "A bitmap's name on each system"
// (docs/developing.md, built into the suite): one row per case (what stands
// at the name), one column per program, each cell the outcome and, in
// parentheses, why. The tests that plant each case hold every program to its
// column, so that the guide's table is the one list of the rule's cases.
#pragma once

#include <string>
#include <vector>

namespace blackbox {

struct TNameRuleRow {
  std::string what;                // the first cell, as it stands
  std::vector<std::string> cells;  // one per column of NameRuleColumns
};

// The table's columns after the first, and its rows, in order. A table of
// another shape fails the test that reads it.
const std::vector<std::string>& NameRuleColumns();
const std::vector<TNameRuleRow>& NameRuleRows();

// The column of the program under test: "Windows under wine" for the Windows
// program, "Linux and node" for the others.
std::string NameRuleColumn();

// What a run does at the name, as a cell says it.
enum class TNameOutcome {
  kMade,          // "made": the bitmap made at its name
  kMadeBeside,    // "made beside it": the old file left as it was, the bitmap made
  kReplaced,      // "replaced": the bitmap written over the old file, under its name
  kRefused,       // "refused": "File access denied", nothing changed
  kUnopened,      // "refused unopened": the same, and no open was seen there
  kIoError,       // "I/O error N": the same, with that message
  kNone,          // "none": nothing of the kind can stand there
  kNotAnOutcome,  // a cell of another form
};

struct TNameCell {
  TNameOutcome outcome = TNameOutcome::kNotAnOutcome;
  std::string message;  // kIoError: the report's message ("I/O error 31")
};

// The outcome a cell names: its words before the parentheses.
TNameCell ReadNameCell(const std::string& cell);

// The cell of the row `what` in `column`; empty when the table has no such
// row or column.
std::string NameRuleCell(const std::string& what, const std::string& column);

}  // namespace blackbox
