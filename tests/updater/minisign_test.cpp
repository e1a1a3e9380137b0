// Minisign keys and signatures made by the real minisign, checked by ours.

#include "updater/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updater/release.h"

namespace wl::updater {
namespace {

using ::testing::HasSubstr;
using wl::test::ScratchDir;
using wl::test::SigningKey;

// Key generation runs the external minisign tool, so the keys, the package data and its file are
// made once per suite and shared by every test through static pointers.
class MinisignTest : public ::testing::Test {
 protected:
  // Order matters: the scratch folder must exist before the keys and the package file are written
  // into it; TearDownTestSuite deletes in reverse, the folder last.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    key_ = new SigningKey(SigningKey::make(*dir_, "release"));
    other_ = new SigningKey(SigningKey::make(*dir_, "other"));
    // The data holds a newline and the raw bytes 1 and 2, so checks cover binary content; the same
    // bytes go into the file that minisign signs, and verify is given them from memory.
    data_ = new std::string("package bytes\n\x01\x02 and more");
    wl::test::write_file(*dir_ / "package", *data_);
  }
  static void TearDownTestSuite() {
    delete data_;
    delete other_;
    delete key_;
    delete dir_;
  }

  // Parses a key's file text; on failure it records a non-fatal failure and returns a default
  // PublicKey, so the calling test still gets a value to pass on.
  static PublicKey public_key(const SigningKey& k) {
    auto key = parse_public_key(k.public_text());
    EXPECT_TRUE(key) << key.error();
    return key.value_or(PublicKey{});
  }

  static ScratchDir* dir_;
  static SigningKey* key_;
  static SigningKey* other_;
  static std::string* data_;
};

// Null until SetUpTestSuite runs; non-const static members need these out-of-class definitions.
ScratchDir* MinisignTest::dir_ = nullptr;
SigningKey* MinisignTest::key_ = nullptr;
SigningKey* MinisignTest::other_ = nullptr;
std::string* MinisignTest::data_ = nullptr;

// The same id and key must come out whether parsed from the two-line key file or from that file's
// whole text in base64, which the test expects to be 152 characters.
TEST_F(MinisignTest, PublicKeyFromTheFileOrItsBase64) {
  const std::string b64 = key_->public_base64();
  EXPECT_EQ(b64.size(), 152u);
  auto from_file = parse_public_key(key_->public_text());
  auto from_b64 = parse_public_key_base64(b64);
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_b64) << from_b64.error();
  EXPECT_EQ(from_file->id, from_b64->id);
  EXPECT_EQ(from_file->key, from_b64->key);
}

// Splits the key file into its comment line and base64 key line, then rebuilds damaged variants
// from them; each must be refused.
TEST_F(MinisignTest, MalformedPublicKeysAreRefused) {
  const std::string text = key_->public_text();
  const auto nl = text.find('\n');
  const std::string comment = text.substr(0, nl);
  // text.find('\n', nl + 1) - nl - 1 is the length of the second line without its newline.
  const std::string line = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  for (const std::string& bad : {
           std::string(),
           line,                                                     // no comment line
           comment + "\n",                                           // no key line
           "comment: x\n" + line + "\n",                             // not "untrusted comment: "
           comment + "\n" + line.substr(0, line.size() - 4) + "\n",  // cut
           comment + "\n" + line + "AAAA\n",                         // too long
           comment + "\n" + line + "\n" + line + "\n",               // extra line
           comment + "\nRUQ" + line.substr(3) + "\n",                // "ED" is no key algorithm
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_public_key(bad));
  }
  // Text with characters outside the base64 alphabet, and valid base64 with one extra padding
  // character, must both be refused.
  EXPECT_FALSE(parse_public_key_base64("not base64!"));
  EXPECT_FALSE(parse_public_key_base64(key_->public_base64() + "="));
}

// By default minisign signs a hash of the data (prehashed); with -l it signs the data itself.
// parse_signature must report which form it got, and verify must accept both and return the
// trusted comment.
TEST_F(MinisignTest, VerifiesBothFormsAndGivesTheTrustedComment) {
  const std::string file = *dir_ / "package";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = key_->sign(file, "wakelantern 0.4.0 linux-x86_64", legacy);
    auto parsed = parse_signature(sig);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    auto comment = verify(public_key(*key_), sig, *data_);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "wakelantern 0.4.0 linux-x86_64");
  }
}

// The signature file with its trusted comment line replaced.
std::string with_comment(const std::string& sig, const std::string& comment) {
  // The search starts at the first newline, so a "trusted comment: " inside the untrusted comment
  // line is skipped; everything after the replaced line is kept, including the signature that
  // covered the old comment.
  const auto start = sig.find("trusted comment: ", sig.find('\n'));
  const auto end = sig.find('\n', start);
  return sig.substr(0, start) + "trusted comment: " + comment + sig.substr(end);
}

// Each case changes one thing against a valid signature, and verify must refuse it with a specific
// message, for both signature forms.
TEST_F(MinisignTest, AnyChangeFailsTheCheck) {
  const std::string file = *dir_ / "package";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = key_->sign(file, "wakelantern 0.4.0 linux-x86_64", legacy);
    std::string changed = *data_;
    // Flips the lowest bit of the fourth byte, the smallest change the data can take.
    changed[3] ^= 1;
    struct Case {
      const char* what;
      std::string sig;
      std::string data;
      PublicKey key;
      const char* error;
    };
    // The edited comment leaves the data and its signature untouched, so only the signature over
    // the comment can catch it; the input that is no signature at all has just an untrusted
    // comment line.
    const Case cases[] = {
        {"changed byte", sig, changed, public_key(*key_), "does not match its signature"},
        {"cut byte", sig, data_->substr(0, data_->size() - 1), public_key(*key_),
         "does not match its signature"},
        {"added byte", sig, *data_ + "x", public_key(*key_), "does not match its signature"},
        {"edited trusted comment", with_comment(sig, "wakelantern 0.5.0 linux-x86_64"), *data_,
         public_key(*key_), "trusted comment does not match"},
        {"other key", sig, *data_, public_key(*other_), "signed with another key"},
        {"not a signature", "untrusted comment: x\n", *data_, public_key(*key_),
         "not a minisign signature"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto r = verify(c.key, c.sig, c.data);
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), HasSubstr(c.error));
    }
  }
}

TEST_F(MinisignTest, OtherKeyWithTheSameIdStillFails) {
  // A key id is no proof: a forged id must not get past the signature.
  const std::string sig = other_->sign(*dir_ / "package", "wakelantern 0.4.0 linux-x86_64");
  PublicKey ours = public_key(*key_);
  // Copying the other key's id makes the ids agree, so the refusal must come from the signature
  // check itself, reported as a data mismatch.
  ours.id = public_key(*other_).id;
  auto r = verify(ours, sig, *data_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("does not match its signature"));
}

}  // namespace
}  // namespace wl::updater
