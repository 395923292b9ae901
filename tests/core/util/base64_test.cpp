#include "core/util/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

TEST(Base64Test, DecodesWholeAndPaddedGroups) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  const Case cases[] = {{"", ""},
                        {"Zg==", "f"},
                        {"Zm8=", "fo"},
                        {"Zm9v", "foo"},
                        {"iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
                        {"/+8A", std::string("\xff\xef\x00", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), c.decoded);
    EXPECT_EQ(base64_encode(c.decoded), c.encoded);
  }
}

TEST(Base64Test, RejectsBrokenText) {
  for (const char* broken : {"Zg=", "Zm9v!A==", "Z===", "Zm 9v"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(base64_decode(broken), std::invalid_argument);
  }
}

}  // namespace
}  // namespace quorvel
