// Ghostscript renders a PostScript document into a picture: the peer of the
// PostScript writer's output.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zr_temp_dir.h"

namespace zr_test {

// A picture: width x height pixels of n channels.
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> px;
  int At(int x, int y, int c) const { return px[(size_t(y) * width + x) * channels + c]; }
};

// Ghostscript renders the document; its messages come back in log.
inline bool RenderWithGhostscript(const std::string& ps, const char* device, Picture& out,
                                  std::string& log) {
  zr_test::TempDir dir;
  // ZR_KEEP_PS=folder keeps the last document there for a look.
  if (const char* keep = std::getenv("ZR_KEEP_PS")) zr_test::Spit(std::string(keep) + "/doc.ps", ps);
  std::string in = dir.Sub("doc.ps"), pic = dir.Sub("page.out"), msg = dir.Sub("msg.txt");
  zr_test::Spit(in, ps);
  if (std::system("command -v gs >/dev/null 2>&1") != 0) {
    log = "Ghostscript (gs) is missing: install the Debian package ghostscript";
    return false;
  }
  std::string cmd = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -dNOCACHE -sDEVICE=") +
                    device + " -r72 -dGraphicsAlphaBits=1 -dTextAlphaBits=1 -sOutputFile=" +
                    pic + " " + in + " >" + msg + " 2>&1";
  int rc = std::system(cmd.c_str());
  log = zr_test::Slurp(msg);
  if (rc != 0) return false;
  std::string data = zr_test::Slurp(pic);
  // Netpbm header: magic, then width, height, maxval (P6); P7 for PAM.
  size_t pos = 0;
  auto token = [&]() {
    for (;;) {
      while (pos < data.size() && isspace((unsigned char)data[pos])) ++pos;
      if (pos >= data.size() || data[pos] != '#') break;
      while (pos < data.size() && data[pos] != '\n') ++pos;  // comment line
    }
    size_t start = pos;
    while (pos < data.size() && !isspace((unsigned char)data[pos])) ++pos;
    return data.substr(start, pos - start);
  };
  std::string magic = token();
  if (magic == "P6") {
    out.width = std::stoi(token());
    out.height = std::stoi(token());
    token();
    out.channels = 3;
  } else if (magic == "P7") {
    for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
      if (t == "WIDTH") out.width = std::stoi(token());
      if (t == "HEIGHT") out.height = std::stoi(token());
      if (t == "DEPTH") out.channels = std::stoi(token());
    }
  } else {
    return false;
  }
  ++pos;
  size_t size = size_t(out.width) * out.height * out.channels;
  if (data.size() < pos + size) return false;
  out.px.assign(data.begin() + pos, data.begin() + pos + size);
  return true;
}

}  // namespace zr_test
