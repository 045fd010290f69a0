#include "lib/sshsig.h"

#include <gtest/gtest.h>
#include <random>

#include "lib/sshkey.h"
#include "support/crypto.h"
#include "support/process.h"

namespace vardo {
namespace {

// A signature by ssh-keygen -Y sign -n vardo of kMessage, and the key that made it.
const std::string kMessage = "hello vardo";
const std::string kKeyLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMeEjuUpvfXzAsbOkpm5BT0azRiMMgbKMNroB16PZPrY me@host";
const std::string kSignature =
    "-----BEGIN SSH SIGNATURE-----\n"
    "U1NIU0lHAAAAAQAAADMAAAALc3NoLWVkMjU1MTkAAAAgx4SO5Sm99fMCxs6SmbkFPRrNGI\n"
    "wyBsow2ugHXo9k+tgAAAAFdmFyZG8AAAAAAAAABnNoYTUxMgAAAFMAAAALc3NoLWVkMjU1\n"
    "MTkAAABAledgV1Om6qwT0EJcKyu1Zs0DDjyw5qDAn4xMG/eTLRacyhX16h794Jyz+jTCbk\n"
    "8QDKYaePW0xFe29mBZD4M/Cw==\n"
    "-----END SSH SIGNATURE-----\n";

// "verified by KEY", or "refused: " and the reason.
std::string verify(const std::string &text, const std::string &message = kMessage,
                   const char *ns = "vardo") {
  unsigned char signer[kEd25519KeySize];
  const char *reason = nullptr;
  if (sshsig_verify(text.data(), text.size(), ns, message.data(), message.size(), signer, &reason) <
      0)
    return std::string("refused: ") + reason;
  return "verified by " + test::hex(signer, sizeof signer);
}

std::string key_of(const std::string &line) {
  unsigned char key[kEd25519KeySize];
  const char *reason = nullptr;
  EXPECT_EQ(ssh_key_parse(line.data(), line.size(), key, &reason), 0) << reason;
  return std::string(reinterpret_cast<char *>(key), sizeof key);
}

const std::string kVerified = "verified by " + test::hex(key_of(kKeyLine));
const std::string kDoesNotVerify = "refused: the SSH signature does not verify";
const std::string kTruncated = "refused: truncated SSH signature";
const std::string kNoPoint = "refused: the Ed25519 public key is no valid point";

// The fields of the blob, each in its encoding, which the cases below change one at a time.
struct Blob {
  std::string magic = "SSHSIG", version = test::ssh_u32(1);
  std::string key = test::ssh_string(test::ed25519_blob(key_of(kKeyLine)));
  std::string ns = test::ssh_string("vardo"), reserved = test::ssh_string("");
  std::string hash = test::ssh_string("sha512");
  std::string signature = test::dearmor(kSignature).substr(test::dearmor(kSignature).size() - 87);
  std::string text() const {
    return test::armor(magic + version + key + ns + reserved + hash + signature);
  }
};

TEST(Sshsig, FieldsOfTheBlob) {
  ASSERT_EQ(Blob().text(), kSignature) << "the blob is rebuilt as ssh-keygen wrote it";
  EXPECT_EQ(verify(kSignature), kVerified);
  std::string ed25519 = test::ssh_string("ssh-ed25519");
  std::string rsa_key = test::ssh_string(test::ssh_string("ssh-rsa") + test::ssh_string("\x01") +
                                         test::ssh_string(std::string(128, 'n')));
  std::string raw_signature = Blob().signature.substr(4 + 15 + 4);
  struct {
    const char *what;
    std::string Blob::*field;
    std::string value, result;
  } cases[] = {
      {"magic", &Blob::magic, "SSHSIH", "refused: not an SSH signature"},
      {"version 0", &Blob::version, test::ssh_u32(0), "refused: unsupported SSH signature version"},
      {"version 2", &Blob::version, test::ssh_u32(2), "refused: unsupported SSH signature version"},
      {"RSA key", &Blob::key, rsa_key, "refused: only Ed25519 keys are taken"},
      {"key of 31 bytes", &Blob::key,
       test::ssh_string(ed25519 + test::ssh_string(key_of(kKeyLine).substr(1))),
       "refused: malformed Ed25519 public key"},
      {"key of small order", &Blob::key,
       test::ssh_string(test::ed25519_blob(
           test::unhex("0100000000000000000000000000000000000000000000000000000000000000"))),
       kNoPoint},
      {"key with a byte after", &Blob::key,
       test::ssh_string(test::ed25519_blob(key_of(kKeyLine)) + "x"),
       "refused: malformed Ed25519 public key"},
      {"namespace git", &Blob::ns, test::ssh_string("git"),
       "refused: the signature was made for another namespace"},
      {"namespace VARDO", &Blob::ns, test::ssh_string("VARDO"),
       "refused: the signature was made for another namespace"},
      {"namespace with a NUL", &Blob::ns, test::ssh_string(std::string("vardo\0", 6)),
       "refused: the signature was made for another namespace"},
      {"empty namespace", &Blob::ns, test::ssh_string(""),
       "refused: the signature was made for another namespace"},
      {"reserved text", &Blob::reserved, test::ssh_string("tag"),
       "refused: the SSH signature's reserved field is not empty"},
      {"hash sha256", &Blob::hash, test::ssh_string("sha256"), kDoesNotVerify},
      {"hash sha384", &Blob::hash, test::ssh_string("sha384"),
       "refused: unsupported hash algorithm in the SSH signature"},
      {"hash SHA512", &Blob::hash, test::ssh_string("SHA512"),
       "refused: unsupported hash algorithm in the SSH signature"},
      {"empty hash", &Blob::hash, test::ssh_string(""),
       "refused: unsupported hash algorithm in the SSH signature"},
      {"RSA signature", &Blob::signature,
       test::ssh_string(test::ssh_string("rsa-sha2-512") + test::ssh_string(raw_signature)),
       "refused: only Ed25519 signatures are taken"},
      {"signature of 63 bytes", &Blob::signature,
       test::ssh_string(ed25519 + test::ssh_string(raw_signature.substr(1))),
       "refused: malformed Ed25519 signature"},
      {"signature with a byte after", &Blob::signature,
       test::ssh_string(ed25519 + test::ssh_string(raw_signature) + "x"),
       "refused: malformed Ed25519 signature"},
      {"byte after the blob", &Blob::signature, Blob().signature + "x",
       "refused: the SSH signature has trailing bytes"},
  };
  for (const auto &c : cases) {
    Blob blob;
    blob.*c.field = c.value;
    EXPECT_EQ(verify(blob.text()), c.result) << c.what;
  }
  EXPECT_EQ(verify(kSignature, kMessage, "git"),
            "refused: the signature was made for another namespace");
  EXPECT_EQ(verify(kSignature, "hello vardO"), kDoesNotVerify);
}

// Every length of the blob short of the whole, and every length field of it claiming one byte
// more than it holds, or 2^31 more.
TEST(Sshsig, TruncatedAndOverlongFieldsAreRefused) {
  std::string blob = test::dearmor(kSignature);
  for (size_t len = 0; len < blob.size(); ++len)
    EXPECT_EQ(verify(test::armor(blob.substr(0, len))),
              len < 6    ? "refused: not an SSH signature"
              : len < 10 ? "refused: unsupported SSH signature version"
                         : kTruncated)
        << len;
  // Where each length field stands, and what claiming one more byte (which the next field
  // gives, but for the last of a string) and 2^31 more come to.
  const std::string no_key = "refused: malformed Ed25519 public key";
  const std::string no_signature = "refused: malformed Ed25519 signature";
  struct {
    size_t at;
    std::string one_more, many_more;
  } lengths[] = {
      {10, no_key, kTruncated}, // the public key
      {14, "refused: only Ed25519 keys are taken", "refused: malformed public key"}, // its type
      {29, no_key, no_key},                                                          // its bytes
      {65, kTruncated, kTruncated}, // the namespace
      {74, kTruncated, kTruncated}, // the reserved string
      {78, kTruncated, kTruncated}, // the hash
      {88, kTruncated, kTruncated}, // the signature
      {92, "refused: only Ed25519 signatures are taken",
       "refused: only Ed25519 signatures are taken"}, // its type
      {107, no_signature, no_signature},              // its bytes
  };
  for (const auto &l : lengths)
    for (uint32_t more : {1u, 0x80000000u}) {
      std::string longer = blob;
      uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(blob[l.at + 2]) << 8 |
                                         static_cast<unsigned char>(blob[l.at + 3]));
      longer.replace(l.at, 4, test::ssh_u32(n + more));
      EXPECT_EQ(verify(test::armor(longer)), more == 1 ? l.one_more : l.many_more)
          << "length at " << l.at << " plus " << more;
    }
}

TEST(Sshsig, Armor) {
  const std::string begin = "-----BEGIN SSH SIGNATURE-----\n", end = "-----END SSH SIGNATURE-----";
  const std::string body =
      kSignature.substr(begin.size(), kSignature.size() - begin.size() - end.size() - 1);
  const std::string not_armored = "refused: not an armored SSH signature";
  const std::string no_end = "refused: the SSH signature has no end line";
  const std::string after = "refused: text after the end of the SSH signature";
  const std::string base64 = "refused: the SSH signature is not valid base64";
  std::string crlf;
  for (char c : kSignature)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string unpadded = kSignature;
  unpadded.erase(unpadded.find("=="), 2);
  struct {
    std::string text, result;
  } cases[] = {
      {begin + body + end, kVerified},
      {crlf, not_armored}, // ssh-keygen -Y verify refuses it too
      {unpadded, base64},  // ssh-keygen -Y verify refuses it too
      {"", not_armored},
      {"\n" + kSignature, not_armored},
      {body + end + "\n", not_armored},
      {"-----BEGIN SSH SIGNATURE----- \n" + body + end, not_armored},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + end, not_armored},
      {begin + body, no_end},
      {begin + body + "-----END SSH SIGNATURE", no_end},
      {kSignature + "\n", after},
      {kSignature + "x", after},
      {kSignature + kSignature, after},
      {begin + "!" + body + end, base64},
      {begin + " " + body + end, base64},
      {begin + "AAAA====\n" + body + end, base64},
      {begin + body.substr(0, body.size() - 4) + "\n" + end, base64},
      {begin + std::string(4 * kSshsigMaxBlob / 3 + 4, 'A') + "\n" + end,
       "refused: the SSH signature is too long"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(verify(c.text), c.result) << c.text;
}

// Signatures by ssh-keygen (-Y sign -n vardo, by turns with SHA-512 and SHA-256) of random
// messages with random keys, made by one script: each verifies and names its key, whose
// fingerprint is the one ssh-keygen -l shows, and none does with a random bit of the message, of
// the signature or of the key flipped.
TEST(Sshsig, SshKeygenSignaturesVerify) {
  if (!test::have_program("ssh-keygen"))
    GTEST_SKIP() << "ssh-keygen is not installed";
  constexpr int kKeys = 40, kMessages = 20;
  test::TempDir dir;
  std::vector<std::string> messages = test::write_messages(dir.path(), kKeys, kMessages, 2020);
  std::mt19937 gen(2020); // the bits flipped below
  test::RunOptions in_dir;
  in_dir.cwd = dir.path();
  test::RunResult r = test::run(
      {"sh", "-ec",
       "for k in $(seq 0 " + std::to_string(kKeys - 1) +
           "); do\n"
           "  ssh-keygen -q -t ed25519 -N '' -C key$k -f k$k\n"
           "  ssh-keygen -l -f k$k.pub > k$k.fingerprint\n"
           "  ssh-keygen -q -Y sign -n vardo -O hashalg=sha$((256 + k % 2 * 256)) -f k$k m${k}_*\n"
           "done"},
      in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < kKeys * kMessages; ++i) {
    std::string k = std::to_string(i / kMessages), name = "m" + k + "_" + std::to_string(i);
    std::string key = key_of(test::read_file(dir / ("k" + k + ".pub")));
    std::string text = test::read_file(dir / (name + ".sig"));
    ASSERT_EQ(verify(text, messages[i]), "verified by " + test::hex(key)) << name;
    if (i % kMessages == 0) {
      char fingerprint[kSshFingerprintSize];
      ssh_key_fingerprint(test::u8(key), fingerprint);
      EXPECT_EQ(test::read_file(dir / ("k" + k + ".fingerprint")),
                "256 " + std::string(fingerprint) + " key" + k + " (ED25519)\n");
    }
    std::string message = messages[i], blob = test::dearmor(text);
    if (!message.empty()) {
      message[gen() % message.size()] ^= static_cast<char>(1 << gen() % 8);
      EXPECT_EQ(verify(text, message), kDoesNotVerify) << name;
    }
    // The key lies at bytes 33 to 64 of the blob (a key flipped may be no point at all), the
    // signature in its last 64 bytes.
    for (size_t at : {33 + gen() % 32, blob.size() - 1 - gen() % 64}) {
      std::string flipped = blob;
      flipped[at] ^= static_cast<char>(1 << gen() % 8);
      std::string result = verify(test::armor(flipped), messages[i]);
      EXPECT_TRUE(result == kDoesNotVerify || (at < 65 && result == kNoPoint))
          << name << " " << at << ": " << result;
    }
  }
}

} // namespace
} // namespace vardo
