// The string cipher: the generator, the key derivation, the property
// checks, block boundaries, malformed cipher text, and fixed cipher texts
// that pin the stored format (a stored exit password must decrypt under the
// same key with every build).
#include "app/core/settings/crypt.h"

#include <gtest/gtest.h>

#include <string>

namespace pagorix::app {
namespace {

const CipherKey kSomeKey{"1234567", 1111, 2222};

TEST(LinearRandom, StepsAndScalesExactly) {
  TLinearRandom random(0);
  const uint32_t expected_seeds[] = {1u, 134775814u, 3698175007u, 870078620u};
  for (const uint32_t seed : expected_seeds) {
    random.Draw(10);
    EXPECT_EQ(random.Seed(), seed);
  }
  // A draw is the upper half of seed × range, taken after the step.
  random.SetSeed(0x12345678u);
  EXPECT_EQ(random.Draw(100), 79u);
  EXPECT_EQ(random.Draw(0), 0u);
  EXPECT_EQ(random.Draw(0xFFFFFFFFu), 3651437750u);
  EXPECT_EQ(random.Draw(1), 0u);
}

TEST(CryptLibProperties, ConstructorTakesTheDefaultKey) {
  TCryptLib crypt(CipherKey{"593017", 3761, 8423});
  EXPECT_EQ(crypt.Password(), "593017");
  EXPECT_EQ(crypt.AddKey(), 3761);
  EXPECT_EQ(crypt.MultKey(), 8423);
  EXPECT_TRUE(crypt.Compression());
  EXPECT_EQ(crypt.Infile(), "");
  EXPECT_EQ(crypt.Outfile(), "");
}

TEST(CryptLibProperties, PasswordOfTwelveIsAcceptedThirteenClearsIt) {
  TCryptLib crypt(kSomeKey);
  crypt.SetPassword("abcdefghijkl");
  EXPECT_EQ(crypt.Password(), "abcdefghijkl");
  try {
    crypt.SetPassword("abcdefghijklm");
    FAIL() << "a 13-character password was accepted";
  } catch (const ECryptError& e) {
    EXPECT_STREQ(e.what(), "TCryptLib.Password is too long");
  }
  EXPECT_EQ(crypt.Password(), "");
}

TEST(CryptLibProperties, ZeroKeysBecomeOneAndRaise) {
  TCryptLib crypt(kSomeKey);
  try {
    crypt.SetAddKey(0);
    FAIL();
  } catch (const ECryptError& e) {
    EXPECT_STREQ(e.what(), "TCryptLib.AddKey is too big");
  }
  EXPECT_EQ(crypt.AddKey(), 1);
  try {
    crypt.SetMultKey(0);
    FAIL();
  } catch (const ECryptError& e) {
    EXPECT_STREQ(e.what(), "TCryptLib.MultKey is too big");
  }
  EXPECT_EQ(crypt.MultKey(), 1);
  // Every other value, negative and extreme ones included, is accepted.
  for (const int32_t value : {-1, INT32_MIN, INT32_MAX, 7}) {
    crypt.SetAddKey(value);
    crypt.SetMultKey(value);
    EXPECT_EQ(crypt.AddKey(), value);
    EXPECT_EQ(crypt.MultKey(), value);
  }
}

TEST(CryptLibProperties, ConstructorRefusesABrokenDefaultKey) {
  EXPECT_THROW(TCryptLib(CipherKey{"1234567890123", 1, 1}), ECryptError);
  EXPECT_THROW(TCryptLib(CipherKey{"1", 0, 1}), ECryptError);
  EXPECT_THROW(TCryptLib(CipherKey{"1", 1, 0}), ECryptError);
}

TEST(CryptLibInitKey, PasswordGroupsAreLittleEndianWords) {
  struct Case {
    const char* password;
    uint32_t seed_key, cipher_state, mix_key;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"a", 0x61, 0, 0},
      {"abc", 0x636261, 0, 0},  // 1 to 3 characters: no state, no mix
      {"abcd", 0x64636261, 0, 0},
      {"abcdef", 0x64636261, 0x6665, 0},
      {"abcdefgh", 0x64636261, 0x68676665, 0},  // 8 characters: still no mix
      {"abcdefghi", 0x64636261, 0x68676665, 0x69},
      {"abcdefghijkl", 0x64636261, 0x68676665, 0x6C6B6A69},
      {"\xFF\x80", 0x80FF, 0, 0},  // bytes, not signed characters
  };
  TCryptLib crypt(kSomeKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    crypt.SetPassword(c.password);
    crypt.InitKey();
    EXPECT_EQ(crypt.SeedKey(), c.seed_key);
    EXPECT_EQ(crypt.CipherState(), c.cipher_state);
    EXPECT_EQ(crypt.MixKey(), c.mix_key);
  }
}

// Cipher texts computed once from the algorithm (the first by hand: the
// empty password gives seed 0; the swap table's one draw takes it to 1, the
// stream draw to 134775814, and 134775814 × 255 / 2^32 = 8, so 'A' (41)
// becomes 41 xor 8 = 49). They pin the stored format.
TEST(CryptLibFormat, FixedCipherTexts) {
  struct Case {
    CipherKey key;
    std::string text;
    std::string cipher_text;
  };
  const Case cases[] = {
      {{"", 1, 1}, "A", "49"},
      {{"abc", 1, 1}, "X", "E4"},
      {{"1234567", 1111, 2222}, "abcdefgX", "84C4A637BE86433A"},
      {{"12345678", 9999, 4321}, "1234567X", "04ACE77C4E66E8A1"},
      {{"12345678", 9999, 4321}, "\xCF\xE0\xF0\xEE\xEB\xFC", "EAC2DFBE6331"},  // "Пароль" in 1251
      {{"abcdefghijkl", -7, -123456789}, "Hello, world", "7BFBB1A09EBA69188B921BF5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TCryptLib crypt(c.key);
    EXPECT_EQ(crypt.EncryptString(c.text), c.cipher_text);
    EXPECT_EQ(crypt.DecryptString(c.cipher_text), c.text);
  }
}

TEST(CryptLibFormat, GeneratorAndStateRunOnIntoTheNextBlock) {
  std::string text;
  for (size_t i = 0; i < 32772; ++i) text.push_back(static_cast<char>(i % 251));
  TCryptLib crypt(CipherKey{"Pass-12", -1, INT32_MAX});
  const std::string cipher_text = crypt.EncryptString(text);
  ASSERT_EQ(cipher_text.size(), 65544u);
  EXPECT_EQ(cipher_text.substr(0, 16), "817CDA6BDF0B4767");
  EXPECT_EQ(cipher_text.substr(65520, 16), "00B30A41E0DA4286");
  EXPECT_EQ(cipher_text.substr(65536), "EE8DF41F");
  EXPECT_EQ(crypt.DecryptString(cipher_text), text);
}

TEST(CryptLibStrings, EmptyTextAndEmptyCipherText) {
  TCryptLib crypt(kSomeKey);
  EXPECT_EQ(crypt.EncryptString(""), "");
  EXPECT_EQ(crypt.DecryptString(""), "");
}

TEST(CryptLibStrings, SevenCharactersGiveFourteenUpperCaseDigitsEveryTime) {
  TCryptLib crypt(kSomeKey);
  const std::string first = crypt.EncryptString("secretX");
  ASSERT_EQ(first.size(), 14u);
  for (const char c : first) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << first;
  EXPECT_EQ(crypt.EncryptString("secretX"), first);  // nothing carries over between calls
  EXPECT_EQ(crypt.DecryptString(first), "secretX");
}

TEST(CryptLibStrings, LowerCaseAndOddLengthCipherText) {
  TCryptLib crypt(CipherKey{"1234567", 1111, 2222});
  EXPECT_EQ(crypt.DecryptString("84c4a637be86433a"), "abcdefgX");
  EXPECT_EQ(crypt.DecryptString("84C4a637Be86433A"), "abcdefgX");
  // A last odd digit is ignored, whatever it is.
  EXPECT_EQ(crypt.DecryptString("84C4A637BE86433A7"), "abcdefgX");
  EXPECT_EQ(crypt.DecryptString("84C4A637BE86433Az"), "abcdefgX");
  EXPECT_EQ(crypt.DecryptString("7"), "");
}

TEST(CryptLibStrings, NonHexPairsRaise) {
  TCryptLib crypt(kSomeKey);
  for (const char* bad : {"G1", "1G", " 1", "1 ", "AB CD", "0x12", "-1", "+1", "AB\xC0\xC1"}) {
    SCOPED_TRACE(bad);
    try {
      crypt.DecryptString(bad);
      FAIL() << "decrypted";
    } catch (const ECryptError& e) {
      EXPECT_STREQ(e.what(), "TCryptLib: decrypting error - not hexlook string");
    }
  }
  // A failed call leaves nothing behind for the next one.
  EXPECT_EQ(crypt.DecryptString(crypt.EncryptString("again")), "again");
}

TEST(CryptLibStrings, WrongKeyGivesOtherTextWithoutError) {
  TCryptLib writer(kSomeKey);
  const std::string cipher_text = writer.EncryptString("482915X");
  TCryptLib reader(CipherKey{"7654321", 1111, 2222});
  const std::string text = reader.DecryptString(cipher_text);
  EXPECT_EQ(text.size(), 7u);
  EXPECT_NE(text, "482915X");
}

TEST(CryptLibStrings, BlockBoundaries) {
  TCryptLib crypt(kSomeKey);
  for (const size_t length : {size_t{32767}, size_t{32768}, size_t{32769}, size_t{65536}, size_t{65537}}) {
    SCOPED_TRACE(length);
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    const std::string cipher_text = crypt.EncryptString(text);
    EXPECT_EQ(cipher_text.size(), 2 * length);
    EXPECT_EQ(crypt.DecryptString(cipher_text), text);
  }
}

TEST(CryptLibStrings, BlocksAreNotEncryptedAlone) {
  // The second block of a long text differs from the same bytes encrypted
  // as a text of their own: generator and state run on across blocks.
  TCryptLib crypt(kSomeKey);
  const std::string text(32769, 'q');
  const std::string cipher_text = crypt.EncryptString(text);
  ASSERT_EQ(cipher_text.size(), 65538u);
  EXPECT_NE(cipher_text.substr(65536), crypt.EncryptString("q"));
}

TEST(CryptLibStrings, EveryByteValueRoundTrips) {
  std::string text;
  for (int i = 0; i < 256; ++i) text.push_back(static_cast<char>(i));
  for (const CipherKey& key : {CipherKey{"", 1, 1}, CipherKey{"abcdefghijkl", INT32_MIN, -1}, kSomeKey}) {
    TCryptLib crypt(key);
    EXPECT_EQ(crypt.DecryptString(crypt.EncryptString(text)), text);
  }
}

}  // namespace
}  // namespace pagorix::app
