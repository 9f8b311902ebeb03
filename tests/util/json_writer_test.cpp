#include "util/json_writer.h"

#include <gtest/gtest.h>

#include "util/json_io.h"

namespace tarven::util {
namespace {

// Drives the writer's own calls through a tree, so every scalar goes through
// the writer's escaping rather than the embedded-tree path.
void write_walk(JsonWriter& out, const Json& v) {
  if (v.is_object()) {
    out.begin_object();
    for (const auto& [key, member] : v.items()) {
      out.key(key);
      write_walk(out, member);
    }
    out.end_object();
  } else if (v.is_array()) {
    out.begin_array();
    for (const Json& element : v) write_walk(out, element);
    out.end_array();
  } else if (v.is_string()) {
    out.value(v.get_ref<const std::string&>());
  } else if (v.is_number_integer()) {
    out.value(v.get<long long>());
  } else if (v.is_boolean()) {
    out.value(v.get<bool>());
  } else if (v.is_null()) {
    out.value(nullptr);
  } else {
    out.value(v);
  }
}

Json text(const char* bytes) { return Json(std::string(bytes)); }

// Escapes, empty containers, nesting, non-ASCII kept, and every kind of
// malformed UTF-8 (stray continuation, truncated, overlong, surrogate,
// beyond U+10FFFF), which the serializer's replacement must handle alike.
const Json& cases() {
  static const Json all = Json::array({
      Json::object(),
      Json::array(),
      text(""),
      0,
      -9223372036854775807LL - 1,
      true,
      nullptr,
      2.5,
      text("quote \" backslash \\ slash / \b\f\n\r\t \x01\x1f \x7f end"),
      text("\xC3\xA9 \xE9\x9B\xBB \xF0\x9F\x98\x80 \xE2\x86\x94"),
      text("\xC2\x80 \xDF\xBF \xEF\xBF\xBF \xF4\x8F\xBF\xBF \xF0\x90\x80\x80"),
      text("\xFF"),
      text("a\xC3"),
      text("\xC0\xAF"),
      text("\xED\xA0\x80"),
      text("\xF4\x90\x80\x80"),
      text("ok \x80\x80 then \xE2\x82"),
      Json::parse(
          R"({"a": [], "b": {}, "c": [1, [2, {"d": null}]], "e\n": "x"})"),
      Json::array(
          {Json::object({{"k", Json::array({"v", 1, false})}}), Json::array()}),
  });
  return all;
}

TEST(JsonWriter, WritesTheBytesOfEachRenderer) {
  const std::pair<JsonWriter::Form, std::string (*)(const Json&)> forms[] = {
      {JsonWriter::Form::DOCUMENT, render_document},
      {JsonWriter::Form::COMPACT, render_compact},
      {JsonWriter::Form::ASCII, render_ascii}};
  for (const auto& [form, render] : forms) {
    for (const Json& value : cases()) {
      SCOPED_TRACE(value.dump(-1, ' ', true, Json::error_handler_t::replace));
      std::string walked;
      JsonWriter walker(walked, false, form);
      write_walk(walker, value);
      EXPECT_EQ(render(value), walked);

      // The same value embedded as a tree two levels down.
      Json nested = Json::object();
      nested["outer"] = Json::array({value});
      std::string embedded;
      JsonWriter out(embedded, false, form);
      out.begin_object();
      out.key("outer").begin_array();
      out.value(value);
      out.end_array();
      out.end_object();
      EXPECT_EQ(render(nested), embedded);
    }
  }
}

TEST(JsonWriter, StrictRefusesTextThatIsNotUtf8) {
  std::string out;
  JsonWriter strict(out, /*strict=*/true);
  strict.begin_array();
  strict.value("fine \xC3\xA9");
  EXPECT_THROW(strict.value("\xFF\xFE"), Json::type_error);
}

}  // namespace
}  // namespace tarven::util
