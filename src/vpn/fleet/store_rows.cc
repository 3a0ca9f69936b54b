/*
 * Turns rows of the two tables into text and SQL and back, driven by one column list per table.
 * Going out, rowsQuery builds a SELECT whose output readRowsOutput decodes, and rowsText writes
 * the rows under a header of column names. Coming in, parseRowsText decodes and checks such a
 * text, and replaceRowsSql makes the statements that store its rows. Values are matched to columns
 * by position alone, so query, header and INSERT depend on the same column order. readRowsOutput
 * checks just the shape and the hex; the rules for what a value may be are applied in
 * parseRowsText.
 */
#include "vpn/fleet/store_rows.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "host/text.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"

namespace vpn::fleet {

// A kind decides how valueProblem checks a value, how columnText reads it from PostgreSQL and how
// literal writes it. A kind added here without a case in valueProblem would let every non-NULL
// value through.
enum class Kind {
  Name,       // a person's name as the store keeps it
  Attribute,  // one of the store's own check attributes
  Operator,   // ":="
  Check,      // what the row's attribute holds: an NT hash, Reject for a removal, a limit
  Integer,    // octets, intervals
  Time,       // seconds since the epoch (PostgreSQL: a timestamp)
  Address,    // an IPv4 address, or empty
  Text,       // what a daemon reported: any bytes but NUL, up to the column's width
};

struct Column {
  std::string_view name;
  Kind kind;
  // valueProblem compares this with the size in bytes for Name and Text; an Address is bounded by
  // its dotted form instead, and numbers carry 0.
  size_t width;  // Text and Address only
  bool nullable;
  bool inet = false;  // PostgreSQL's column is an inet: "" there is NULL
};

// rowProblem recognises radcheck by the address of its constant, so a copy of that table would
// lose the check of value against attribute.
struct StoreTable {
  std::string_view name;
  std::string_view order;  // the key rows were written in
  std::vector<Column> columns;
};

namespace {

using Rows = host::Result<std::vector<StoreRow>>;

// rowProblem reads the attribute as column 1 and the value as column 3, and dereferences both:
// keep their places, and keep them not nullable.
const StoreTable kRadcheck{"radcheck",
                           "id",
                           {{"username", Kind::Name, 64, false},
                            {"attribute", Kind::Attribute, 64, false},
                            {"op", Kind::Operator, 2, false},
                            {"value", Kind::Check, 253, false}}};

// FreeRADIUS's own columns (the widths of its SQLite schema), but the row number, which the
// store makes.
const StoreTable kRadacct{"radacct",
                          "radacctid",
                          {{"acctsessionid", Kind::Text, 64, false},
                           {"acctuniqueid", Kind::Text, 32, false},
                           {"username", Kind::Text, 64, false},
                           {"realm", Kind::Text, 64, true},
                           {"nasipaddress", Kind::Address, 15, false, true},
                           {"nasportid", Kind::Text, 32, true},
                           {"nasporttype", Kind::Text, 32, true},
                           {"acctstarttime", Kind::Time, 0, true},
                           {"acctupdatetime", Kind::Time, 0, true},
                           {"acctstoptime", Kind::Time, 0, true},
                           {"acctinterval", Kind::Integer, 0, true},
                           {"acctsessiontime", Kind::Integer, 0, true},
                           {"acctauthentic", Kind::Text, 32, true},
                           {"connectinfo_start", Kind::Text, 128, true},
                           {"connectinfo_stop", Kind::Text, 128, true},
                           {"acctinputoctets", Kind::Integer, 0, true},
                           {"acctoutputoctets", Kind::Integer, 0, true},
                           {"calledstationid", Kind::Text, 50, false},
                           {"callingstationid", Kind::Text, 50, false},
                           {"acctterminatecause", Kind::Text, 32, false},
                           {"servicetype", Kind::Text, 32, true},
                           {"framedprotocol", Kind::Text, 32, true},
                           {"framedipaddress", Kind::Address, 15, false, true},
                           {"framedipv6address", Kind::Text, 45, false, true},
                           {"framedipv6prefix", Kind::Text, 45, false, true},
                           {"framedinterfaceid", Kind::Text, 44, false},
                           {"delegatedipv6prefix", Kind::Text, 45, false, true},
                           {"class", Kind::Text, 64, true}}};

// An empty string passes, which lets fromHex turn it into an empty value.
bool isHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Expects a digit that isHex has accepted; other characters give a meaningless number.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Two digits make one byte: "4A" is 4 * 16 + 10 = 74, the letter J. An odd length is refused,
// while an empty string gives an empty value, not a failure.
std::optional<std::string> fromHex(std::string_view s) {
  if (s.size() % 2 != 0 || !isHex(s)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    out += static_cast<char>(hexDigit(s[i]) * 16 + hexDigit(s[i + 1]));
  }
  return out;
}

std::string toHex(std::string_view s) {
  std::string out;
  // The unsigned type keeps the number within 0 to 255, so a byte makes exactly two digits: 0xE4
  // becomes E4.
  for (unsigned char c : s) out += fmt::format("{:02X}", c);
  return out;
}

// One leading minus and then 1 to 19 digits; "" and "-" fail. literal puts such text into SQL
// unquoted, so nothing but digits and that sign may pass.
bool isInteger(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.empty() || s.size() > 19) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Why one value cannot stand in its column; empty when it can.
std::string valueProblem(const Column& c, const std::optional<std::string>& value) {
  // NULL is settled here for every kind, so the cases below can use the value.
  if (!value) return c.nullable ? "" : "不能为空 (NULL)";
  const std::string& v = *value;
  switch (c.kind) {
    case Kind::Name:
      return storableName(v) && v.size() <= c.width ? "" : "不是账号库中的用户名";
    case Kind::Attribute:
      // rowProblem relies on this list: an attribute that is neither the removal nor a limit is
      // taken there for a login and must hold a hash.
      return v == loginAttribute(Protocol::L2tp) || v == loginAttribute(Protocol::Pptp) ||
                     v == kRemovalAttribute || v == kEndAttribute || v == kAllowanceAttribute
                 ? ""
                 : "不是本程序使用的属性";
    case Kind::Operator:
      return v == ":=" ? "" : "不是 :=";
    case Kind::Check:
      return "";  // checked with its attribute, in rowProblem
    case Kind::Integer:
    case Kind::Time:
      return isInteger(v) ? "" : "不是整数";
    case Kind::Address:
      // Empty stands for no address; literal turns it into NULL for PostgreSQL's inet.
      return v.empty() || host::isDottedOctets(v, 4) ? "" : "不是 IPv4 地址";
    case Kind::Text:
      // Bytes are counted, not characters: a Chinese character of three bytes in UTF-8 uses three
      // of the width.
      if (v.size() > c.width) return fmt::format("超过 {} 个字节", c.width);
      // PostgreSQL's text types cannot hold a NUL.
      return v.find('\0') == std::string::npos ? "" : "含有 NUL";
  }
  return "";
}

// Gives the first problem as "column: reason", or "" for a good row. The row must have as many
// values as the table has columns, since both are indexed together; parseRowsText counts them
// before calling.
std::string rowProblem(const StoreTable& table, const StoreRow& row) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (auto p = valueProblem(table.columns[i], row[i]); !p.empty()) {
      return fmt::format("{}: {}", table.columns[i].name, p);
    }
  }
  // Rows of radacct are done here. For radcheck the loop has just shown that no column is NULL, so
  // the dereferences below hold.
  if (&table != &kRadcheck) return "";
  // The value an attribute holds: a removal refuses, a login holds its hash.
  const std::string& attribute = *row[1];
  const std::string& value = *row[3];
  if (attribute == kRemovalAttribute) return value == "Reject" ? "" : "value: 只能是 Reject";
  // A limit: the end in seconds since the epoch, the allowance in octets.
  if (attribute == kEndAttribute || attribute == kAllowanceAttribute) {
    std::uint64_t n = 0;
    // from_chars takes no blanks, and no sign for an unsigned type; it stops at the first
    // character that is not a digit, so "12x" leaves end before the x, and a number too large for
    // 64 bits sets error.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Zero is refused for both limits. The shift turns GiB into octets (1 GiB is 1 << 30 =
    // 1073741824), and an end may be at most 4294967295.
    const bool fits = error == std::errc() && end == value.data() + value.size() && n > 0 &&
                      (attribute == kAllowanceAttribute ? n <= kAllowanceMaxGiB << 30
                                                        : n <= UINT32_MAX);
    return fits ? "" : "value: 不是本程序写的限额";
  }
  // "0x" and 32 hex digits, 16 bytes of hash, make 34 characters. The size is tested first, so
  // substr(2) cannot run past the end.
  const bool hash = value.size() == 34 && (value.starts_with("0x") || value.starts_with("0X")) &&
                    isHex(std::string_view(value).substr(2));
  return hash ? "" : "value: 不是 NT 哈希";
}

// COPY's text format: backslash escapes for the backslash, the separators and every other
// control byte.
std::string copyValue(const std::optional<std::string>& value) {
  // NULL is the bare two characters \N. A value that consists of those same characters gets its
  // backslash doubled and reads back as text.
  if (!value) return "\\N";
  std::string out;
  for (unsigned char c : *value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Two digits are written even for small bytes (0x01 becomes \x01), because parseCopyValue
        // reads exactly two. As c is unsigned, the bytes of UTF-8 characters are above this range
        // and pass unchanged.
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The outer optional says whether the field could be read, the inner one whether it is NULL. Just
// the escapes copyValue writes are known; others, even those COPY itself accepts, are refused.
std::optional<std::optional<std::string>> parseCopyValue(std::string_view field) {
  // Compared before unescaping, while \N as NULL still differs from an escaped backslash followed
  // by N.
  if (field == "\\N") return std::optional<std::string>();
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // A backslash at the very end escapes nothing.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // i stands on the x, so i + 1 is at most the field's size and substr is valid. A cut-off
        // escape gives one digit, which fromHex refuses, or none, which the size test catches.
        auto byte = fromHex(field.substr(i + 1, 2));
        if (!byte || byte->size() != 1) return std::nullopt;
        out += *byte;
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::optional<std::string>(std::move(out));
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a||b" is "a", "", "b". The pieces are
// views into `line` and must not outlive its text.
std::vector<std::string_view> cutAt(std::string_view line, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(separator, start);
    // Without a further separator `at` is npos, and substr cuts the huge count down to the rest of
    // the line.
    out.push_back(line.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Used both to write the first line and to compare it, so a changed name or order of columns makes
// earlier texts fail to parse.
std::string header(const StoreTable& table) {
  std::string out;
  for (const Column& c : table.columns) out += (out.empty() ? "" : "\t") + std::string(c.name);
  return out;
}

}  // namespace

const StoreTable& radcheckTable() {
  return kRadcheck;
}

const StoreTable& radacctTable() {
  return kRadacct;
}

std::string_view tableName(const StoreTable& table) {
  return table.name;
}

namespace {

// A column's value as the file keeps it, in text: PostgreSQL's timestamps as seconds, its inet
// addresses without a mask, and its NULLs in columns SQLite fills as "".
std::string columnText(const Column& c, Engine e) {
  const std::string name(c.name);
  if (e == Engine::Sqlite) return name;
  // The order of these tests matters: an Address column is an inet too, and needs host() to lose
  // its mask and pass as four octets. floor drops part of a second, where a cast alone would round
  // 10.7 up to 11.
  std::string text = c.kind == Kind::Time      ? fmt::format("floor(extract(epoch from {}))::bigint::text", name)
                     : c.kind == Kind::Address ? fmt::format("host({})", name)
                     : c.inet                  ? fmt::format("text({})", name)
                     : c.kind == Kind::Integer ? name + "::text"
                                               : name;
  // A nullable column keeps its NULL, which rowsQuery prints as N; the others give "", the same
  // value SQLite holds there.
  return c.nullable ? text : fmt::format("coalesce({}, '')", text);
}

// SQLite prints capital hex digits and PostgreSQL small ones; fromHex reads both. encode works on
// bytes, hence convert_to.
std::string hexOf(std::string_view text, Engine e) {
  return e == Engine::Sqlite ? fmt::format("hex({})", text)
                             : fmt::format("encode(convert_to({}, 'UTF8'), 'hex')", text);
}

// A value for an INSERT: hex, whatever it holds, so that nothing of it is ever read as SQL.
std::string literal(const Column& c, const std::optional<std::string>& value, Engine e) {
  if (!value) return "NULL";
  // Tested again here because rows need not come from parseRowsText: a value that is not an
  // integer goes on to the hex forms below instead of standing bare in the statement.
  if ((c.kind == Kind::Integer || c.kind == Kind::Time) && isInteger(*value)) {
    return c.kind == Kind::Time && e == Engine::Postgresql
               ? fmt::format("to_timestamp({})", *value)
               : *value;
  }
  // X'..' alone would be a blob, and SQLite never finds a blob equal to a text.
  if (e == Engine::Sqlite) return fmt::format("CAST(X'{}' AS TEXT)", toHex(*value));
  // An empty string does not cast to inet. columnText reads this NULL back as "", so the value
  // survives the round trip.
  if (c.inet && value->empty()) return "NULL";
  const std::string text = fmt::format("convert_from(decode('{}', 'hex'), 'UTF8')", toHex(*value));
  return c.inet ? fmt::format("CAST({} AS inet)", text) : text;
}

}  // namespace

// Prints one line per row, its values joined by '|': "bob" and a NULL come out as x626F62|N. Hex
// holds neither '|' nor a line break, so whatever a value contains, the line splits in the right
// places.
std::string rowsQuery(const StoreTable& table, Engine e) {
  std::string values;
  for (const Column& c : table.columns) {
    if (!values.empty()) values += " || '|' || ";
    const std::string text = columnText(c, e);
    // The x tells an empty value (x alone) from NULL (N). Without the CASE one NULL would make the
    // whole concatenated line NULL.
    values += fmt::format("CASE WHEN {0} IS NULL THEN 'N' ELSE 'x' || {1} END", text, hexOf(text, e));
  }
  return fmt::format("SELECT {} FROM {} ORDER BY {};\n", values, table.name, table.order);
}

Rows readRowsOutput(const StoreTable& table, std::string_view output) {
  std::vector<StoreRow> rows;
  for (std::string_view line : host::lines(output)) {
    const auto fields = cutAt(line, '|');
    if (fields.size() != table.columns.size()) {
      return Rows::failure(fmt::format("{} 的一行不是 {} 个值", table.name, table.columns.size()));
    }
    StoreRow row;
    for (std::string_view f : fields) {
      if (f == "N") {
        row.emplace_back();
        continue;
      }
      // A field with neither mark, such as part of a stray message, fails the whole read instead
      // of becoming a value.
      auto value = f.starts_with('x') ? fromHex(f.substr(1)) : std::nullopt;
      if (!value) return Rows::failure(fmt::format("{} 的一行读不懂", table.name));
      row.emplace_back(std::move(*value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string rowsText(const StoreTable& table, const std::vector<StoreRow>& rows) {
  // Written even when there are no rows, since parseRowsText refuses a text without it.
  std::string out = header(table) + "\n";
  for (const StoreRow& row : rows) {
    std::string line;
    for (const auto& value : row) line += (line.empty() ? "" : "\t") + copyValue(value);
    out += line + "\n";
  }
  return out;
}

Rows parseRowsText(const StoreTable& table, std::string_view text) {
  const auto lines = host::lines(text);
  if (lines.empty() || lines[0] != header(table)) {
    return Rows::failure(fmt::format("第 1 行不是 {} 的列名", table.name));
  }
  std::vector<StoreRow> rows;
  for (size_t n = 1; n < lines.size(); ++n) {
    // Cutting before unescaping is right, because a tab inside a value is written as \t.
    const auto fields = cutAt(lines[n], '\t');
    auto fail = [&](const std::string& why) {
      return Rows::failure(fmt::format("{} 第 {} 行: {}", table.name, n + 1, why));
    };
    // Must come before rowProblem, which indexes the row by column.
    if (fields.size() != table.columns.size()) {
      return fail(fmt::format("不是 {} 个值", table.columns.size()));
    }
    StoreRow row;
    for (std::string_view f : fields) {
      auto value = parseCopyValue(f);
      if (!value) return fail("转义不对");
      row.push_back(std::move(*value));
    }
    // Checks the unescaped values; the first bad row ends the parse and no rows are returned.
    if (auto p = rowProblem(table, row); !p.empty()) return fail(p);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string replaceRowsSql(const StoreTable& table, const std::vector<StoreRow>& rows, Engine e) {
  std::string columns;
  for (const Column& c : table.columns) columns += (columns.empty() ? "" : ", ") + std::string(c.name);
  // With no rows this statement stands alone and the table ends empty.
  std::string sql = fmt::format("DELETE FROM {};\n", table.name);
  for (const StoreRow& row : rows) {
    std::string values;
    for (size_t i = 0; i < row.size(); ++i) {
      values += (i == 0 ? "" : ", ") + literal(table.columns[i], row[i], e);
    }
    // The row number is not among the columns: the store gives new ones as the inserts run, so the
    // rows keep their order, not their old numbers.
    sql += fmt::format("INSERT INTO {} ({}) VALUES ({});\n", table.name, columns, values);
  }
  return sql;
}

}  // namespace vpn::fleet
