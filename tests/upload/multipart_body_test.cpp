// The multipart body read again from its start, as libcurl asks when it sends a request a second
// time on a new connection.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "relay_harness.h"
#include "upload/multipart_body.h"

namespace orvane {
namespace {

std::string read_whole(MultipartBody& body, size_t step) {
  std::string out;
  std::vector<char> buffer(step);
  for (size_t n; (n = body.read(buffer.data(), buffer.size())) > 0;) out.append(buffer.data(), n);
  return out;
}

TEST(MultipartBodyTest, ARewoundBodyReadsTheSameBytesAndReportsTheFileOnce) {
  const std::string content = testing::file_content(MultipartBody::kPieceSize + 1000);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
  fflush(file);
  rewind(file);
  uint64_t reported = 0;
  MultipartBody body({{"note", "x"}}, FilePart{"file", "a.bin", std::nullopt}, UniqueFd(dup(fileno(file))),
                     content.size(), [&](uint64_t bytes) { reported += bytes; }, "b0undary");
  fclose(file);

  // Partly read, then from the start; then whole, then from the start again.
  std::vector<char> head(MultipartBody::kPieceSize / 2);
  ASSERT_EQ(body.read(head.data(), head.size()), head.size());
  body.rewind();
  const std::string first = read_whole(body, 7000);
  body.rewind();
  EXPECT_EQ(read_whole(body, 64 * 1024), first);
  EXPECT_EQ(first.size(), body.length());
  EXPECT_NE(first.find("\r\n\r\n" + content + "\r\n--b0undary--\r\n"), std::string::npos);
  EXPECT_EQ(reported, content.size());
}

}  // namespace
}  // namespace orvane
