/*
 * Builds the HTML history report from the TelvarHistory rows of a period. HistoryQuerySql writes
 * the SQL from the choices; WriteHistoryReport runs it with the period bound to :startofperiod and
 * :endofperiod and turns each row into a table row; ProduceHistoryReport opens the database first
 * and puts the finished text into the report file, returning any failure as text. Each cell's text
 * comes from CellTextInto, by column kind, and goes out through AppendCell, escaped and as valid
 * UTF-8. ColumnOrder puts the group column first, and the row loop compares each row's group and
 * sequence-number text with the row above to choose the "same" classes.
 */
#include "history/history_report.h"

#include <array>
#include <exception>
#include <stdexcept>

#include "platform/text_file.h"

namespace telvar::history {
namespace {

// Used as the colspan of the one-cell rows ("No messages available" and the footer), so they
// stretch over every cell of a row.
constexpr int kReportCells = kColumnCount + 1;  // the columns and the sequence number

// An index from the choices outside 0 to kColumnCount - 1 throws std::out_of_range here;
// ProduceHistoryReport turns that into its error text.
const THistoryColumn& Column(int index) {
  if (index < 0 || index >= kColumnCount)
    throw std::out_of_range("There is no report column " + std::to_string(index));
  return HistoryColumns()[static_cast<std::size_t>(index)];
}

// The report columns in table order: the group column first, then the others.
std::array<const THistoryColumn*, kColumnCount> ColumnOrder(int group_by) {
  // With group_by 3 the order is columns 3, 0, 1, 2, 4 and on; each index is placed once, so all
  // kColumnCount slots are filled.
  std::array<const THistoryColumn*, kColumnCount> order{};
  std::size_t next = 0;
  order[next++] = &Column(group_by);
  for (int i = 0; i < kColumnCount; ++i)
    if (i != group_by) order[next++] = &Column(i);
  return order;
}

// Control characters count as blanks along with the space, so tabs, CR and NUL are trimmed too;
// the unsigned cast keeps bytes from 0x80 up from counting.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into the same characters, so the text it came from must outlive it.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The code of a code column; nothing for a null or a value that is no number.
std::optional<std::int64_t> CodeOf(const TSqlValue& value) {
  // A null never reaches AsInteger; a value AsInteger rejects with TDatabaseError also gives
  // nothing, so the cell shows nothing instead of failing the report.
  if (value.IsNull()) return std::nullopt;
  try {
    return value.AsInteger();
  } catch (const TDatabaseError&) {
    return std::nullopt;
  }
}

std::optional<TDateTime> DateTimeOf(const TSqlValue& value) {
  switch (value.type) {
    case TSqlType::kNull: return std::nullopt;
    case TSqlType::kText:
    // Text and blob values are parsed as ISO after trimming blanks; every other type is left to
    // AsDateTime.
    case TSqlType::kBlob: return ParseIso(TrimBlanks(value.bytes));
    default: return value.AsDateTime();
  }
}

std::string_view NameOfCode(std::optional<std::int64_t> code, std::initializer_list<std::string_view> names) {
  // Code 1 takes the first name: for the types, 3 gives "Hint", while 0, 4, negatives and no code
  // give an empty view.
  if (!code || *code < 1 || *code > static_cast<std::int64_t>(names.size())) return {};
  return names.begin()[*code - 1];
}

// A text value without copying it; other values through `scratch`.
std::string_view TextOf(const TSqlValue& value, std::string& scratch) {
  // The view points into value.bytes or into scratch, so it is valid only while both live.
  if (value.type == TSqlType::kText || value.type == TSqlType::kBlob) return value.bytes;
  scratch = value.AsString();
  return scratch;
}

// CellText into `text`, reusing its room (the writer calls it for every cell).
void CellTextInto(TCellKind kind, const TSqlValue& value, std::string& text) {
  switch (kind) {
    case TCellKind::kTime: {
      const auto moment = DateTimeOf(value);
      if (moment)
        text = FormatShortDateTime(*moment);
      else
        text.clear();
      return;
    }
    case TCellKind::kStatus: {
      const auto code = CodeOf(value);
      // An unknown code and a null both end as an empty text.
      text = code ? StatusText(*code) : std::string_view();
      return;
    }
    case TCellKind::kType: text = NameOfCode(CodeOf(value), {"Error", "Warning", "Hint"}); return;
    case TCellKind::kCategory:
      text = NameOfCode(CodeOf(value), {"Operator", "Support", "R&D", "Management"});
      return;
    case TCellKind::kMonitor:
    case TCellKind::kText: {
      // scratch lives only in this block; text is assigned its own copy before scratch ends.
      std::string scratch;
      text = TrimBlanks(TextOf(value, scratch));
      if (text.empty() && kind == TCellKind::kMonitor) text = "Local Monitor";
      return;
    }
  }
  // Reached only for a kind value outside the enumerators handled above.
  text.clear();
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      // Only these four characters are replaced; every other byte is copied as it is.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Appends the text as HTML: escaped and valid UTF-8.
void AppendHtmlText(std::string& out, std::string_view text) {
  // Pure ASCII needs no conversion, so the common case skips ToValidUtf8; escaping always runs on
  // the converted text.
  if (IsAscii(text))
    AppendEscaped(out, text);
  else
    AppendEscaped(out, ToValidUtf8(text));
}

void AppendCell(std::string& out, std::string_view css_class, const std::string& text) {
  out += "<td class=\"";
  out += css_class;
  out += "\">";
  if (text.empty())
    out += "&nbsp;";
  else
    AppendHtmlText(out, text);
  out += "</td>";
}

}  // namespace

std::string_view StatusText(std::int64_t status) {
  switch (status) {
    case 1: return "Action taken";
    case 2: return "Solved";
    case 3: return "Cancelled";
    case 4: return "Rejected";
    case 5: return "Dispatched";
    case 17: return "Action taken notified to";
    case 18: return "Solve notified to";
    case 19: return "Cancel notified to";
    case 20: return "Rejection notified to";
    case 21:
    case 37: return "Dispatched to";
    case 33: return "Action by";
    case 34: return "Solved by";
    case 35: return "Cancelled by";
    case 36: return "Rejected by";
    default: return {};
  }
}

// Allocates a new string per call; the report loop calls CellTextInto with reused strings instead.
std::string CellText(TCellKind kind, const TSqlValue& value) {
  std::string text;
  CellTextInto(kind, value, text);
  return text;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  // An eighth more room covers the longer character references without regrowing for most texts.
  out.reserve(text.size() + text.size() / 8);
  AppendHtmlText(out, text);
  return out;
}

std::string FileUrl(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file:";
  // Every byte of the absolute path is checked on its own: "/tmp/my report.css" becomes
  // "file:/tmp/my%20report.css", and a byte 0xC3 becomes "%C3", high nibble first.
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

std::string HistoryQuerySql(const THistoryChoices& choices) {
  // The bounds are parameters bound later and the range is half-open like THistoryPeriod; only the
  // type and category lists and the column names are written into the text.
  std::string sql = "SELECT * FROM TELVARHISTORY WHERE MsgTime>=:startofperiod AND MsgTime<:endofperiod\n";
  sql += "AND MSGTYPE IN(" + TypeList(choices.types) + ")\n";
  sql += "AND MSGCATEGORY IN(" + CategoryList(choices.categories) + ")\n";
  sql += "ORDER BY\n";
  // Column throws for a group_by or order_by outside the columns, before any query exists.
  sql += std::string(Column(choices.group_by).column) + ", MsgSequenceNumber,\n";
  sql += Column(choices.order_by).column;
  return sql;
}

std::string WriteHistoryReport(TDatabaseParams& database, const THistoryChoices& choices,
                               const THistoryPeriod& period, const std::filesystem::path& stylesheet) {
  // Built before the query is made, so a bad group_by throws while there is still no query to
  // free.
  const auto order = ColumnOrder(choices.group_by);
  auto query = database.NewQuery(true);
  query->SetSql(HistoryQuerySql(choices));
  query->SetDateTime("startofperiod", period.start);
  query->SetDateTime("endofperiod", period.end);
  query->Open();

  const std::string title(kSystemTitle);
  const std::string colspan = std::to_string(kReportCells);
  std::string out;
  // A guess of 1024 bytes plus 512 per row, made once to limit regrowth of the output.
  out.reserve(1024 + query->RecordCount() * 512);
  out += "<!DOCTYPE html SYSTEM \"about:legacy-compat\"><html>\r\n";
  out += "<head><title>" + title + " - Message History</title>\r\n";
  out += "<meta HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\"/>\r\n";
  out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + FileUrl(stylesheet) + "\"></head><body>\r\n";
  out += "<table cellspacing=\"0\">\r\n";

  out += "<tr><td class=\"groupcol\">";
  out += order[0]->caption;
  out += "</td><td class=\"seqnbrcol\">Seq.#</td>";
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Only the last caption cell gets "lastcol": with 12 columns, i runs from 1 to 11 and i = 11
    // is the last.
    out += i + 1 < order.size() ? "<td class=\"col\">" : "<td class=\"lastcol\">";
    out += order[i]->caption;
    out += "</td>";
  }
  out += "</tr>\r\n";

  // Eof straight after Open means the query returned no rows.
  if (query->Eof())
    out += "<tr><td class=\"nomessages\" colspan=\"" + colspan + "\">No messages available</td></tr>\r\n";

  // Column positions looked up once; the texts reuse their room row by row.
  std::array<std::size_t, kColumnCount> field{};
  // FieldIndex is looked up once per column here instead of once per row.
  for (std::size_t i = 0; i < order.size(); ++i) field[i] = query->FieldIndex(order[i]->column);
  const std::size_t number_field = query->FieldIndex(kSequenceNumberColumn);
  std::string text, group, number, previous_group, previous_number;
  bool first = true;
  for (; !query->Eof(); query->Next()) {
    out += "<tr>\r\n";
    CellTextInto(order[0]->kind, query->FieldAt(field[0]), group);
    // first makes the first row always "group". Groups A, A, B give classes group, samegroup,
    // group.
    const bool same_group = !first && group == previous_group;
    AppendCell(out, same_group ? "samegroup" : "group", group);
    // After the swap previous_group holds the new text; group gets the old buffer, which the next
    // row overwrites anyway.
    if (!same_group) previous_group.swap(group);

    CellTextInto(TCellKind::kText, query->FieldAt(number_field), number);
    // Compared independently of the group, so a number repeated right after a group change still
    // gets "sameseqnbr".
    const bool same_number = !first && number == previous_number;
    AppendCell(out, same_number ? "sameseqnbr" : "seqnbr", number);
    if (!same_number) previous_number.swap(number);
    first = false;

    // The remaining columns follow in ColumnOrder's order; only the last cell gets "lastfld".
    for (std::size_t i = 1; i < order.size(); ++i) {
      CellTextInto(order[i]->kind, query->FieldAt(field[i]), text);
      AppendCell(out, i + 1 < order.size() ? "fld" : "lastfld", text);
    }
    out += "</tr>\r\n";
  }

  out += "<tr><td class=\"footer\" colspan=\"" + colspan + "\">" + title + " - Message History (" +
         PeriodText(period) + ")</td></tr>\r\n";
  out += "</table>\r\n";
  out += "</body></html>\r\n";
  // Freed only after the last row is read.
  TDatabaseParams::FreeQuery(query);
  return out;
}

std::optional<std::string> ProduceHistoryReport(TDatabaseParams& database, const THistoryChoices& choices,
                                                const THistoryPeriod& period,
                                                const std::filesystem::path& stylesheet,
                                                const std::filesystem::path& report_file, unsigned mode) {
  // Without an open database nothing is built and the layer's last error text is returned.
  if (!database.OpenDatabase()) return database.GetLastError();
  try {
    // The whole report exists in memory before the file is touched, so a failing query leaves the
    // report file as it was.
    const std::string report = WriteHistoryReport(database, choices, period, stylesheet);
    std::string error;
    if (!platform::ReplaceFileContents(report_file, report, static_cast<mode_t>(mode), error)) return error;
  } catch (const std::exception& e) {
    // Any std::exception, such as the out_of_range of a bad column number, becomes the returned
    // text.
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace telvar::history
