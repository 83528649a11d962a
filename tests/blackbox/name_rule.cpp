/*
 * Parses a Markdown table, compiled in as a string, into lookups for the tests. The first lookup
 * reads the section and later ones share that one static table, so the references handed out stay
 * valid while tests run. NameRuleCell picks a cell by row and column, and ReadNameCell turns a
 * cell's text into an outcome. Unknown names give an empty string and unknown wording gives
 * kNotAnOutcome, so callers must check for both.
 */
#include "name_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "programs.h"

namespace blackbox {
namespace {

// The guide's section, as the build took it (cmake/markdown_section.cmake).
constexpr const char* kSection =
#include "name_rule_section.inc"
    ;

std::string Trimmed(const std::string& text) {
  // A blank cell has no first character, and substr would throw on npos, hence the early return.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a table line "| a | b |".
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  // Starts past the opening bar; text after the last bar is dropped, so "| a | b |" gives "a" and
  // "b".
  std::size_t at = 1;
  for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
    cells.push_back(Trimmed(line.substr(at, bar - at)));
  }
  return cells;
}

struct TTable {
  std::vector<std::string> columns;
  std::vector<TNameRuleRow> rows;
};

// The section's one table: its header, the line under it, its rows.
TTable ReadTable() {
  TTable table;
  std::istringstream lines(kSection);
  bool header = true;
  bool rule = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("|", 0) != 0) {
      if (!table.rows.empty()) break;
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    if (header) {
      // The heading over the row names is left out, so columns[i] matches cells[i] of a row.
      table.columns.assign(cells.begin() + (cells.empty() ? 0 : 1), cells.end());
      header = false;
      rule = true;
      continue;
    }
    if (rule) {
      rule = false;
      continue;
    }
    EXPECT_EQ(cells.size(), table.columns.size() + 1) << "a row of another shape: " << line;
    // EXPECT_EQ does not stop the read; skipping the row keeps the indexing in NameRuleCell within
    // bounds.
    if (cells.size() != table.columns.size() + 1) continue;
    table.rows.push_back({cells[0], std::vector<std::string>(cells.begin() + 1, cells.end())});
  }
  EXPECT_FALSE(table.rows.empty()) << "the guide's section has no table:\n" << kSection;
  return table;
}

const TTable& Table() {
  static const TTable table = ReadTable();
  return table;
}

}  // namespace

const std::vector<std::string>& NameRuleColumns() {
  return Table().columns;
}

const std::vector<TNameRuleRow>& NameRuleRows() {
  return Table().rows;
}

std::string NameRuleColumn() {
  return UnderWine() ? "Windows under wine" : "Linux and node";
}

TNameCell ReadNameCell(const std::string& cell) {
  // Without " (" find gives npos and the whole cell is kept.
  const std::string words = Trimmed(cell.substr(0, cell.find(" (")));
  static const struct {
    const char* words;
    TNameOutcome outcome;
  } kWords[] = {
      {"made", TNameOutcome::kMade},
      {"made beside it", TNameOutcome::kMadeBeside},
      {"replaced", TNameOutcome::kReplaced},
      {"refused", TNameOutcome::kRefused},
      {"refused unopened", TNameOutcome::kUnopened},
      {"none", TNameOutcome::kNone},
  };
  for (const auto& row : kWords) {
    if (words == row.words) return {row.outcome, ""};
  }
  const std::string kIoError = "I/O error ";
  // The size check matters because all_of is true for an empty range: "I/O error 31" passes, a
  // bare "I/O error" does not.
  if (words.rfind(kIoError, 0) == 0 && words.size() > kIoError.size() &&
      std::all_of(words.begin() + static_cast<long>(kIoError.size()), words.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return {TNameOutcome::kIoError, words};
  }
  return {};
}

std::string NameRuleCell(const std::string& what, const std::string& column) {
  const std::vector<std::string>& columns = NameRuleColumns();
  const auto at = std::find(columns.begin(), columns.end(), column);
  if (at == columns.end()) return "";
  for (const TNameRuleRow& row : NameRuleRows()) {
    if (row.what == what) return row.cells[static_cast<std::size_t>(at - columns.begin())];
  }
  return "";
}

}  // namespace blackbox
