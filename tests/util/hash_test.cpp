#include "util/hash.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::util {
namespace {

TEST(Sha256, OfBytesAndFiles) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            sha256_hex(""));
  testing::TempDir dir;
  const std::string big(20000, 'x');  // spans several read chunks
  EXPECT_EQ(sha256_hex(big), sha256_file_hex(dir.write("f.bin", big)));
  EXPECT_EQ("", sha256_file_hex(dir.path() / "missing"));
}

TEST(Uuid4, HasVersionAndVariant) {
  const std::string id = uuid4();
  ASSERT_EQ(36u, id.size());
  EXPECT_EQ('4', id[14]);
  EXPECT_NE(std::string::npos, std::string("89ab").find(id[19]));
  EXPECT_NE(id, uuid4());
  EXPECT_EQ(6u, random_hex(6).size());
}

TEST(RandomBytes, FillsRequestsLargerThanOneKernelRead) {
  // The kernel hands out at most 32 MiB per call and fewer when interrupted.
  const std::string bytes = random_bytes(40u << 20);
  ASSERT_EQ(40u << 20, bytes.size());
  EXPECT_NE(std::string::npos, bytes.find_first_not_of('\0', bytes.size() - 64));
  EXPECT_EQ("", random_bytes(0));
}

}  // namespace
}  // namespace tarven::util
