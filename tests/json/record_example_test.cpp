// A small record declared once and read on both paths: this is how every record in the tree is declared.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/writer.h"

namespace example {

namespace json = hv::json;

// The order of kMacroFields, not of the JSON input, fixes the written key order and the element
// positions of the array form.
struct Macro {
  std::string id;
  std::optional<std::string> note;
  std::vector<std::string> keys;
  std::uint32_t count = 1;
  std::map<std::string, std::string> tags;
};

// field entries are required. An absent optional_field, or one that is null, leaves note empty. An
// absent default_field either runs its setter (count becomes 1) or, with no setter, keeps the
// member as it was (tags stays empty). The five entries give "with 5 elements" in length errors.
constexpr json::Field<Macro> kMacroFields[] = {
    json::field<&Macro::id>("id"),
    json::optional_field<&Macro::note>("note"),
    json::field<&Macro::keys>("keys"),
    json::default_field<&Macro::count>("count", [](Macro& m) { m.count = 1; }),
    json::default_field<&Macro::tags>("tags"),
};
// "struct Macro" is the name that type and length errors quote.
constexpr json::Record<Macro> kMacro{"struct Macro", kMacroFields};

// Both directions forward to the generic record routines with the same kMacro table.
bool read_into(json::Source& s, Macro& m) {
  return json::read_record(s, kMacro, m);
}
void write_value(json::Writer& w, const Macro& m) {
  json::write_record(w, kMacro, m);
}

// The unknown "extra" key is skipped along with its nested content. "note":null gives no note, and
// the absent count takes 1.
TEST(RecordExample, ReadsFromTextAndFromValueAndWritesBack) {
  const std::string text = R"({"keys":["ctrl","s"],"id":"save","note":null,"extra":[1,{"x":2}]})";

  // Path 1: text straight into the record.
  auto direct = json::from_text<Macro>(text);
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->id, "save");
  EXPECT_FALSE(direct->note);
  EXPECT_EQ(direct->count, 1u);

  // Paths 2 and 3: parse whole, then read from the value.
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  auto via_value = json::from_value<Macro>(*value);
  ASSERT_TRUE(via_value) << via_value.error().text();
  EXPECT_EQ(via_value->keys, (std::vector<std::string>{"ctrl", "s"}));

  std::string out;
  json::Writer w(out);
  write_value(w, *direct);
  // Keys come out in table order even though "keys" came first in the input. The empty note is
  // written as null and the empty tags as {}.
  EXPECT_EQ(out, R"({"id":"save","note":null,"keys":["ctrl","s"],"count":1,"tags":{}})");
}

// Errors from text end with a line and column, while errors from a parsed value have no position
// to give. ["a",null] is two elements where five are declared, so the required "keys" in third
// place is missing.
TEST(RecordExample, ErrorsCarryPositionsOnlyFromText) {
  auto from_text = json::from_text<Macro>(R"({"id":"a","keys":[]})"
                                          "\n"
                                          R"( x)");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().text(), "trailing characters at line 2 column 2");

  auto value = json::parse(R"(["a",null])");
  ASSERT_TRUE(value);
  auto short_array = json::from_value<Macro>(*value);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().text(), "invalid length 2, expected struct Macro with 5 elements");
}

}  // namespace example
