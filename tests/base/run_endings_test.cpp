// The one table of endings against everything that names an ending outside
// the code: the manual page's exit statuses, the record's schema and its
// document, the page's states and colours, and the users' guide. An ending
// added to the table, or renamed there, fails here until each of them says
// the same.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_endings.h"

namespace zr90 {
namespace {

// The file is read in binary mode so its line endings reach the comparisons unchanged. A missing
// file reads as empty, which is reported as a failure here.
std::string SourceFile(const std::string& path) {
  std::ifstream file(std::string(ZR90_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

// The text from the first `from` to the next `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Outcomes collects every outcome named in kEndings; duplicate names collapse into one.
std::set<std::string> Outcomes() {
  std::set<std::string> outcomes;
  for (const EndingRow& row : kEndings) outcomes.emplace(row.outcome);
  return outcomes;
}

// In each row, the outcome, the page state and the guide case must each be unique across the
// table. The interrupted outcome must not appear as a row; the schema check adds it separately.
TEST(RunEndings, EachNameIsOneEndingsAndEachDeviceStatusHasAnEnding) {
  std::set<std::string_view> outcomes, states, guideCases;
  for (const EndingRow& row : kEndings) {
    EXPECT_TRUE(outcomes.insert(row.outcome).second) << row.outcome;
    EXPECT_TRUE(states.insert(row.pageState).second) << row.pageState;
    EXPECT_TRUE(guideCases.insert(row.guideCase).second) << row.guideCase;
    EXPECT_NE(row.outcome, kInterruptedOutcome);
  }
  for (const ExitStatusMeaning& status : kExitStatuses) {
    // Every exit status except usage error, interrupted and terminated must map to an ending;
    // those three must map to none.
    const bool processOnly = status.status == kUsageErrorStatus || status.status == kInterruptedStatus ||
                             status.status == kTerminatedStatus;
    EXPECT_EQ(EndingOfStatus(status.status, true).has_value(), !processOnly) << status.status;
  }
}

// A parent knows a device run only by its status and the identity it told.
TEST(RunEndings, AParentReadsTheEndingFromTheStatus) {
  // The second argument is whether the run told its identity: status 0 with an identity is
  // complete, and without one nothing was needed.
  EXPECT_EQ(EndingOfStatus(0, true), RunEnding::kComplete);
  EXPECT_EQ(EndingOfStatus(0, false), RunEnding::kNothingNeeded);
  EXPECT_EQ(EndingOfStatus(1, true), RunEnding::kPhaseFailed);  // a pulled cable exits 1 too
  EXPECT_EQ(EndingOfStatus(3, false), RunEnding::kNoDevice);
  EXPECT_EQ(EndingOfStatus(4, true), RunEnding::kRefused);
  EXPECT_EQ(EndingOfStatus(5, true), RunEnding::kDeclined);
  EXPECT_EQ(EndingOfStatus(kUsageErrorStatus, true), std::nullopt);
  EXPECT_EQ(EndingOfStatus(kInterruptedStatus, true), std::nullopt);
  EXPECT_EQ(ExitStatusOf(RunEnding::kCablePulled), 1);
}

// Each status an entry of its own, in the table's order, saying its meaning.
TEST(RunEndings, TheManualPageListsEveryExitStatusOfTheTable) {
  // Roff writes a hyphen as "\-". It is turned back into "-" so the meanings compare as plain
  // text.
  std::string section = Between(SourceFile("packaging/zr90-upgrade.1.in"), ".SH EXIT STATUS", "\n.SH ");
  for (size_t at = 0; (at = section.find("\\-", at)) != std::string::npos;) section.replace(at, 2, "-");
  size_t last = 0;
  for (const ExitStatusMeaning& row : kExitStatuses) {
    std::string meaning(row.meaning);
    // The meaning gets a capital first letter and a closing full stop. Status 3 must therefore
    // appear as ".TP\n.B 3\nNo device, or port time-outs not set.\n".
    meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
    const std::string entry = ".TP\n.B " + std::to_string(row.status) + "\n" + meaning + ".\n";
    const size_t at = section.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    EXPECT_GE(at, last) << entry;  // in the table's order
    last = at;
  }
  size_t entries = 0;
  // Every ".TP\n.B " pair is counted, so the page may hold no entry beyond the table's. ++at moves
  // the search past each match.
  for (size_t at = 0; (at = section.find(".TP\n.B ", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, kExitStatuses.size());
}

TEST(RunEndings, TheRecordsSchemaAndDocumentNameEveryOutcomeWithItsStatus) {
  const std::string schema = SourceFile("docs/run-record.schema.json");
  // This takes the enum text from its opening up to the first "]", so it covers only the outcome
  // list.
  const std::string list = Between(schema, "\"outcome\": {\"enum\": [", "]");
  std::set<std::string> listed;
  // Each pair of quotes after the '[' encloses one name. at jumps to the closing quote so that
  // quote is not read as the start of the next name.
  for (size_t at = list.find('['); (at = list.find('"', at + 1)) != std::string::npos;) {
    const size_t end = list.find('"', at + 1);
    listed.insert(list.substr(at + 1, end - at - 1));
    at = end;
  }
  std::set<std::string> expected = Outcomes();
  expected.emplace(kInterruptedOutcome);
  EXPECT_EQ(listed, expected);

  const std::string document = SourceFile("docs/run-record.md");
  const std::string documentList = Between(document, "| `outcome` |", "\n");
  for (const EndingRow& row : kEndings) {
    const std::string outcome(row.outcome);
    const std::string status = std::to_string(row.exitStatus);
    // The rule is accepted in either layout, split over two lines with a five-space indent or
    // written on one line, and it must tie the outcome to its exit status.
    const std::string rule = "{\"if\": {\"properties\": {\"outcome\": {\"const\": \"" + outcome +
                             "\"}}},\n     \"then\": {\"properties\": {\"exit_status\": {\"const\": " + status + "}";
    const std::string oneLineRule = "{\"if\": {\"properties\": {\"outcome\": {\"const\": \"" + outcome +
                                    "\"}}}, \"then\": {\"properties\": {\"exit_status\": {\"const\": " + status + "}";
    EXPECT_TRUE(schema.find(rule) != std::string::npos || schema.find(oneLineRule) != std::string::npos) << outcome;
    EXPECT_NE(documentList.find("`" + outcome + "`"), std::string::npos) << outcome;
    // The document needs a row for each outcome that starts "| `outcome` | status | ".
    EXPECT_NE(document.find("\n| `" + outcome + "` | " + status + " | "), std::string::npos) << outcome;
  }
}

// The page's texts (in each of its languages) and colours are its own;
// their keys are the table's states, no more and no fewer.
TEST(RunEndings, ThePageHasATextAndAColourForEveryState) {
  std::set<std::string> states;
  for (const EndingRow& row : kEndings) states.emplace(row.pageState);
  const std::string page = SourceFile("web/page/page.js");
  size_t languages = 0;
  // Each "endings: {" block at four-space indent is one language, and languages counts the blocks.
  // The lines after the block's opening, up to the next "\n    },", hold its keys.
  for (size_t at = 0; (at = page.find("\n    endings: {\n", at)) != std::string::npos; ++languages) {
    const size_t end = page.find("\n    },", at);
    std::istringstream lines(page.substr(at + 18, end - at - 18));
    std::set<std::string> keyed;
    for (std::string line; std::getline(lines, line);) {
      // A key runs from the first character that is neither a space nor a quote up to the next
      // quote or colon, so both quoted and unquoted keys are read the same way.
      const size_t start = line.find_first_not_of(" \"");
      const size_t keyEnd = line.find_first_of("\":", start);
      if (start != std::string::npos && keyEnd != std::string::npos) keyed.insert(line.substr(start, keyEnd - start));
    }
    EXPECT_EQ(keyed, states) << "language " << languages;
    at = end;
  }
  // The page must have exactly two languages.
  EXPECT_EQ(languages, 2u);
  const std::string css = SourceFile("web/page/page.css");
  for (const std::string& state : states) {
    // Every state needs its own CSS rule for #status under body[data-state=...].
    EXPECT_NE(css.find("body[data-state=\"" + state + "\"] #status {"), std::string::npos) << state;
  }
}

TEST(RunEndings, TheUsersGuideTellsWhatToDoAfterEachEnding) {
  // The table runs from its header to the first blank line. The header and separator rows are
  // dropped, and the rows that remain must follow kEndings in order.
  const std::string table = Between(SourceFile("docs/user-guide.md"), "| What happened |", "\n\n");
  std::vector<std::string> rows;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| What happened") && !line.starts_with("|---")) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), kEndings.size());
  for (size_t i = 0; i < kEndings.size(); ++i) {
    const EndingRow& row = kEndings[i];
    EXPECT_TRUE(rows[i].starts_with("| " + std::string(row.guideCase) + " |")) << rows[i];
    // A row must end with its exit status and the table's whatToDo text, as the last two cells.
    const std::string end = " | " + std::to_string(row.exitStatus) + " | " + std::string(row.whatToDo) + " |";
    EXPECT_TRUE(rows[i].ends_with(end)) << rows[i] << "\nexpected to end with" << end;
  }
}

}  // namespace
}  // namespace zr90
