#pragma once

// Releases made the way the maker makes them: key pairs and signatures by
// Debian's minisign, packages by GNU tar, all in a scratch folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scratch.h"

namespace wl::test {

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Makes a folder refuse changes for as long as it lives; as root (whom
// permissions do not stop) through the file-system attribute `attr`: "i"
// refuses everything, "a" lets files be added but none removed or replaced.
class Locked {
 public:
  Locked(std::string folder, const char* attr) : folder_(std::move(folder)), attr_(attr) {
    if (::geteuid() == 0) {
      run("chattr +" + attr_ + " " + shell_quoted(folder_));
    } else {
      ::chmod(folder_.c_str(), 0555);
    }
  }
  ~Locked() {
    if (::geteuid() == 0) {
      std::system(("chattr -" + attr_ + " " + shell_quoted(folder_)).c_str());
    } else {
      ::chmod(folder_.c_str(), 0755);
    }
  }

 private:
  std::string folder_;
  std::string attr_;
};

// A minisign key pair without a password.
struct SigningKey {
  std::string public_file;
  std::string secret_file;

  static SigningKey make(const ScratchDir& dir, const std::string& stem) {
    SigningKey k{dir / (stem + ".pub"), dir / (stem + ".key")};
    run("minisign -G -f -W -p " + shell_quoted(k.public_file) + " -s " +
        shell_quoted(k.secret_file));
    return k;
  }

  // The public-key file's text, and as the program carries it.
  std::string public_text() const { return read_file(public_file); }
  std::string public_base64() const {
    std::string b64;
    const std::string cmd = "base64 -w0 " + shell_quoted(public_file);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("base64 failed");
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) b64.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("base64 failed");
    return b64;
  }

  // The signature file's text for `file`, with `trusted` as its trusted
  // comment; `legacy` signs the data itself rather than its hash.
  std::string sign(const std::string& file, const std::string& trusted, bool legacy = false) const {
    const std::string sig = file + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quoted(secret_file) +
        " -m " + shell_quoted(file) + " -x " + shell_quoted(sig) + " -t " + shell_quoted(trusted));
    return read_file(sig);
  }
};

// A plain POSIX tar of `names` (files in `folder`), as the release is made.
inline std::string make_tar(const std::string& folder, const std::vector<std::string>& names,
                            const std::string& out, const std::string& format = "ustar") {
  std::string cmd =
      "tar --format=" + format + " -C " + shell_quoted(folder) + " -cf " + shell_quoted(out);
  for (const auto& n : names) cmd += " " + shell_quoted(n);
  run(cmd);
  return read_file(out);
}

}  // namespace wl::test
