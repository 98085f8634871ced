// The JSON writer that large answers are written with gives the same text as to_wire.
#include <gtest/gtest.h>

#include "core/json.h"

namespace orvane {
namespace {

TEST(JsonWriter, StringsAreWrittenAsToWireWritesThem) {
  std::vector<std::string> texts = {
      "", "plain", "\"q\" \\ / \b\f\n\r\t", "\x7f", "çay 😀 €", std::string("a\0b", 3),
      "\xff", "a\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok \xe2\x82 then",
      "\xf0\x9f\x98", "mixed \x01 \xc3\xa7 \xfe",
  };
  for (int byte = 0; byte < 256; ++byte) {
    texts.push_back(std::string(1, static_cast<char>(byte)));
    texts.push_back("x" + std::string(1, static_cast<char>(byte)) + "\xc3\xa7");
  }
  for (const std::string& text : texts) {
    std::string out = "[";
    JsonWriter writer(out);
    writer.string(text);
    writer.raw(",");
    writer.value(Json{{"k", text}});
    EXPECT_EQ(out, "[" + to_wire(Json(text)) + "," + to_wire(Json{{"k", text}})) << text;
  }
}

}  // namespace
}  // namespace orvane
