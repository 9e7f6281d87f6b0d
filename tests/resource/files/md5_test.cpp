/*
 * Checks the MD5 digest against known results, then checks that splitting the input doesn't change
 * it. Both tests feed an Md5 object through Update, close it with Final and compare the digest as
 * lowercase hex.
 */
#include "resource/files/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Hex(const u8 digest[16]) {
  std::string out;
  // Two hex digits and the terminator.
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

std::string DigestOf(const std::string& text) {
  Md5 md5;
  md5.Update(text.data(), text.size());
  u8 digest[16];
  md5.Final(digest);
  return Hex(digest);
}

TEST(Md5, MatchesTheReferenceSuite) {
  // The 62-character row leaves no room for the padding and length in its 64-byte block, and the
  // 80-character row spans two blocks.
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestOf(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, PiecewiseUpdatesGiveTheSameDigestAsOne) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += char('a' + i % 26);
  Md5 md5;
  // Pieces of every size from 1 up cross the 64-byte blocks everywhere.
  size_t at = 0;
  // Pieces of 1 to 44 bytes add up to 990, so the last one is cut to the 10 bytes remaining.
  for (size_t n = 1; at < text.size(); ++n) {
    size_t take = std::min(n, text.size() - at);
    md5.Update(text.data() + at, take);
    at += take;
  }
  u8 digest[16];
  md5.Final(digest);
  EXPECT_EQ(Hex(digest), DigestOf(text));
}

}  // namespace
