// Tarvek end to end: the program runs as a child process against the
// scripted service (tests/apps/tarvek/crash_service.py) with a registry,
// report folder, adapters and UI record of its own; the test checks the
// requests byte for byte, the archive, and the recorded dialog and boxes.
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zr_temp_dir.h"
#include "zr_tool_output.h"
#include "zr_xvfb.h"

namespace {

const std::string kProgram = std::string(ZR_BUILD_DIR) + "/apps/tarvek/Tarvek";
const std::string kService = std::string(ZR_SOURCE_DIR) + "/tests/apps/tarvek/crash_service.py";
const std::string kBoundary = "---------------------------D514116929C24f35";
// The upload's archive part: its header and the form's trailer after it.
const std::string kArchiveHeader = "\r\n--" + kBoundary +
                                   "\r\nContent-Disposition: form-data; name=\"upload_file\"; "
                                   "filename=\"CrashReport.zip\"\r\nContent-Type: application/zip\r\n"
                                   "Content-Transfer-Encoding: binary\r\n\r\n";
const std::string kTrailer = "\r\n--" + kBoundary + "----\r\n\r\n\r\n";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Request {
  std::string line;
  std::multiset<std::string> headers;
  std::string body;
};

Request ParseRequest(const std::string& raw) {
  Request r;
  const size_t end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    size_t nl = head.find("\r\n", start);
    if (nl == std::string::npos) nl = head.size();
    const std::string line = head.substr(start, nl - start);
    if (first) r.line = line;
    else r.headers.insert(line);
    first = false;
    start = nl + 2;
  }
  return r;
}


// Deciphers upper-case hex made under `key` (AES-128-CBC, zero IV, the
// key's first 16 bytes, zero padding cut) with python3-cryptography.
std::string Decipher(const zr_test::TempDir& dir, const std::string& key, const std::string& hex) {
  zr_test::Spit(dir.Sub("key.bin"), key);
  zr_test::Spit(dir.Sub("hex.txt"), hex);
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "k=open(sys.argv[1],'rb').read().split(b'\\0')[0][:16].ljust(16,b'\\0')\n"
      "d=Cipher(algorithms.AES(k),modes.CBC(bytes(16))).decryptor()\n"
      "p=d.update(bytes.fromhex(open(sys.argv[2]).read()))+d.finalize()\n"
      "open(sys.argv[3],'wb').write(p.rstrip(b'\\0'))\" " +
      Quote(dir.Sub("key.bin")) + " " + Quote(dir.Sub("hex.txt")) + " " + Quote(dir.Sub("plain.bin"));
  if (std::system(cmd.c_str()) != 0) return "<python failed>";
  return zr_test::Slurp(dir.Sub("plain.bin"));
}

// The form's parts (name, value) in order.
std::vector<std::pair<std::string, std::string>> FormParts(const std::string& fields) {
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string sep = "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"";
  size_t at = fields.find(sep);
  while (at != std::string::npos) {
    at += sep.size();
    const size_t quote = fields.find("\"\r\n\r\n", at);
    if (quote == std::string::npos) break;
    const std::string name = fields.substr(at, quote - at);
    const size_t value = quote + 5;
    size_t next = fields.find(sep, value);
    parts.emplace_back(name, fields.substr(value, (next == std::string::npos ? fields.size() : next) - value));
    at = next;
  }
  return parts;
}

// "name flags size" for every member, in the archive's order (Python's zipfile).
std::string Members(const std::string& archive) {
  zr_test::TempDir dir;
  const std::string out = dir.Sub("members.txt");
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "open(sys.argv[2],'w',encoding='utf-8').write(''.join('%s %d %d\\n'%(i.filename,i.flag_bits&0x800,i.file_size) for i in z.infolist()))\" " +
      Quote(archive) + " " + Quote(out);
  if (std::system(cmd.c_str()) != 0) return "<zipfile failed>";
  return zr_test::Slurp(out);
}

// The names in a folder.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The archive a request uploads; "" when it carries none.
std::string UploadedArchive(const std::string& request) {
  const Request r = ParseRequest(request);
  const size_t at = r.body.find(kArchiveHeader);
  if (at == std::string::npos || r.body.size() < at + kArchiveHeader.size() + kTrailer.size() ||
      r.body.compare(r.body.size() - kTrailer.size(), kTrailer.size(), kTrailer) != 0)
    return "";
  const size_t start = at + kArchiveHeader.size();
  return r.body.substr(start, r.body.size() - kTrailer.size() - start);
}

class TarvekRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    std::filesystem::create_directories(dir_.Sub("data/Viewer"));
  }
  void TearDown() override {
    ZRPlatform_SetRegistryPath(nullptr);
    if (service_.joinable()) service_.join();
  }

  void SetValue(const char16_t* key, const char16_t* name, const std::u16string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, (const BYTE*)text.c_str(),
                             (DWORD)(text.size() + 1) * 2), ERROR_SUCCESS);
    RegCloseKey(k);
  }

  // Starts the service with its script, to live `life_s` seconds at most;
  // the service URL goes to the registry.
  void StartService(const std::string& script, const std::string& tls_files = "",
                    long life_s = 60) {
    std::filesystem::remove(dir_.Sub("stop"));
    zr_test::Spit(dir_.Sub("script.json"), script);
    const std::string cmd = "CRASH_SERVICE_SECONDS=" + std::to_string(life_s) +
                            " /usr/bin/python3 " + Quote(kService) + " " + Quote(dir_.path()) +
                            " " + Quote(dir_.Sub("script.json")) + " " + tls_files;
    service_ = std::thread([cmd] { std::system(cmd.c_str()); });
    // A loaded machine may take seconds to start the interpreter.
    for (int i = 0; i < 6000 && !std::filesystem::exists(dir_.Sub("port")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port_ = zr_test::Slurp(dir_.Sub("port"));
    ASSERT_FALSE(port_.empty());
    const std::string url =
        (tls_files.empty() ? "http://127.0.0.1:" : "https://localhost:") + port_;
    SetValue(u"Software\\Ondrel Software\\Tarvek", u"ServiceUrl", std::u16string(url.begin(), url.end()));
  }

  // Ends the service once the program is done with it, whatever steps of
  // its script were not taken.
  void StopService() {
    zr_test::Spit(dir_.Sub("stop"), "");
    if (service_.joinable()) service_.join();
  }

  // Runs the program in the test's folder; `extra_env` (NAME=VALUE ...)
  // comes last, so it overrides the defaults. The network time-out is the
  // program's own default: a shorter one would fail a run whose service
  // answers late on a loaded machine; the rows that test the time-out set
  // a short one against a service that stays silent (OutcomesOfTheService).
  // `tag` names the run's UI record and standard error, "ui" + tag + ".jsonl"
  // and "stderr" + tag + ".txt", for runs at once. A `file_size_limit` (in
  // bytes) limits the files the program writes, SIGXFSZ left at its default,
  // as the program that crashed may have left them.
  int Run(const std::string& args, const std::string& adapters = "02-00-5E-10-00-01",
          const std::string& extra_env = "", const std::string& tag = "",
          rlim_t file_size_limit = 0) {
    const std::string stderr_file = dir_.Sub("stderr" + tag + ".txt");
    const std::string cmd =
        "cd " + Quote(dir_.path()) +
        " && env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY"
        " ZR_REGISTRY=" + Quote(dir_.Sub("registry.reg")) +
        " XDG_DATA_HOME=" + Quote(dir_.Sub("data")) +
        " ZR_UI_RECORD=" + Quote(dir_.Sub("ui" + tag + ".jsonl")) +
        " ZR_NETBIOS_ADAPTERS=" + Quote(adapters) + " ZR_INET_TIMEOUT_MS=30000 LANG=C.UTF-8 " +
        extra_env + " " + Quote(kProgram) + " " + args + " 2>" + Quote(stderr_file);
    const int code = file_size_limit != 0
                         ? zr_test::RunWithFileSizeLimit(cmd, file_size_limit)
                         : zr_test::ExitStatus(std::system(cmd.c_str()));
    // A program that ended by a signal (the shell's 128 + N) shows why.
    if (code < 0 || code > 128)
      std::printf("Tarvek %s ended with %d; its standard error:\n%s\n", args.c_str(), code,
                  zr_test::Slurp(stderr_file).c_str());
    return code;
  }

  // What the service kept of each request (crash_service.py): what came
  // of its step and when, on the monotonic clock (`Now`).
  struct Outcome {
    int request = 0;
    std::string what;
    double at = 0;
  };
  std::vector<Outcome> Outcomes() {
    std::vector<Outcome> list;
    std::istringstream in(zr_test::Slurp(dir_.Sub("outcomes.txt")));
    for (Outcome o; in >> o.request >> o.what >> o.at;) list.push_back(o);
    std::sort(list.begin(), list.end(),
              [](const Outcome& a, const Outcome& b) { return a.request < b.request; });
    return list;
  }

  std::vector<std::string> Records(const std::string& tag = "") {
    std::vector<std::string> lines;
    std::istringstream in(zr_test::Slurp(dir_.Sub("ui" + tag + ".jsonl")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string RecordedBoxText(const std::string& tag = "") {
    for (const std::string& r : Records(tag))
      if (r.find("\"kind\":\"messagebox\"") != std::string::npos) {
        const size_t at = r.find("\"text\":\"") + 8;
        return r.substr(at, r.find('"', at) - at);
      }
    return "<no box>";
  }

  // The status lines of the recorded progress dialog.
  std::string DialogLine(int id) {
    for (const std::string& r : Records()) {
      if (r.find("\"kind\":\"dialog\"") == std::string::npos) continue;
      const std::string key = "{\"id\":" + std::to_string(id) + ",\"text\":\"";
      const size_t at = r.find(key);
      if (at == std::string::npos) return "<no control>";
      const size_t start = at + key.size();
      return r.substr(start, r.find('"', start) - start);
    }
    return "<no dialog>";
  }

  zr_test::TempDir dir_;
  std::thread service_;
  std::string port_;
};

std::string Dots(const std::string& text, const std::string& end) {
  std::string line = text;
  while (line.size() < 40) line += '.';
  return line + end;
}

// A display named that cannot be opened ends it before it does anything,
// with one line that names the display (status 1): no About box, no
// progress dialog, no report.
TEST_F(TarvekRun, ADisplayThatCannotBeOpenedEndsItNamingTheDisplay) {
  for (const char* args : {"", "-product Viewer"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Run(args, "02-00-5E-10-00-01",
                  std::string("DISPLAY=") + zr_test::kNoDisplay + " ZR_HEADLESS=0"),
              1);
    EXPECT_EQ(zr_test::Slurp(dir_.Sub("stderr.txt")),
              std::string("Tarvek: cannot open the X display \"") + zr_test::kNoDisplay + "\"\n");
    EXPECT_TRUE(Records().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.Sub("data/Viewer/CrashReport.zip")));
  }
}

TEST_F(TarvekRun, WithoutArgumentsTheAboutBox) {
  EXPECT_EQ(Run(""), 0);
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"caption\":\"About Tarvek\""), std::string::npos);
  EXPECT_NE(records[0].find("{\"id\":12109,\"text\":\"This program is used to send the crash report."),
            std::string::npos);
  // Any argument, even one that is no option, runs the progress dialog
  // (here without a service to reach).
  std::filesystem::remove(dir_.Sub("ui.jsonl"));
  SetValue(u"Software\\Ondrel Software\\Tarvek", u"ServiceUrl", u"not an address");
  EXPECT_EQ(Run("loose"), 0);
  EXPECT_EQ(RecordedBoxText(), "The network is not available.");
  EXPECT_EQ(DialogLine(12104), Dots("Contacting server", "Failed"));
}

TEST_F(TarvekRun, UploadsTheReport) {
  StartService(R"([{"status": 200, "body": "ID42\r\nKEY0123456789abcdefXYZ\r\n"},
                   {"status": 200, "body": "OK"}])");
  zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log text\n");
  zr_test::Spit(dir_.Sub("data/Viewer/CRASH.DMP"), std::string(5000, '\x01'));
  SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting", u"value of this run");
  EXPECT_EQ(Run("-product Viewer -sendcrashfile 1 -email me@example.org -register Viewer -os Linux"), 0);
  service_.join();
  EXPECT_EQ(RecordedBoxText(), "Report sent successfully. Thanks for your support.");
  for (int id : {12104, 12106, 12105}) EXPECT_EQ(DialogLine(id).substr(40), "Done") << id;
  EXPECT_EQ(DialogLine(12104), Dots("Contacting server", "Done"));

  const Request first = ParseRequest(zr_test::Slurp(dir_.Sub("request-1.bin")));
  EXPECT_EQ(first.line, "POST /app_crash/app_up.php?do=first HTTP/1.1");
  EXPECT_EQ(first.headers, (std::multiset<std::string>{
                               "Host: 127.0.0.1:" + port_, "User-Agent: Tarvek",
                               "Content-Type: application/x-www-form-urlencoded",
                               "Content-Length: 0"}));
  EXPECT_EQ(first.body, "");

  const Request upload = ParseRequest(zr_test::Slurp(dir_.Sub("request-2.bin")));
  EXPECT_EQ(upload.line, "POST /app_crash/app_up.php HTTP/1.1");
  const std::string archive = zr_test::Slurp(dir_.Sub("data/Viewer/CrashReport.zip"));
  ASSERT_FALSE(archive.empty());
  const size_t at = upload.body.find(kArchiveHeader);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(UploadedArchive(zr_test::Slurp(dir_.Sub("request-2.bin"))), archive);
  EXPECT_EQ(upload.headers,
            (std::multiset<std::string>{
                "Accept:*/*", "Content-Type: multipart/form-data; boundary=" + kBoundary,
                "Host: 127.0.0.1", "Connection: Keep-Alive", "User-Agent: Tarvek",
                "Content-Length: " + std::to_string(upload.body.size())}));
  const std::string fields = upload.body.substr(0, at);
  EXPECT_EQ(fields.find("\r\n\r\n--" + kBoundary +
                        "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nID42\r"),
            0u);
  for (const char* name : {"mac", "email", "product", "os"})
    EXPECT_NE(fields.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
  EXPECT_EQ(fields.find("name=\"comment\""), std::string::npos);

  // The archive passes unzip's test and holds this run's export.
  EXPECT_EQ(std::system(("unzip -tq " + Quote(dir_.Sub("data/Viewer/CrashReport.zip")) +
                         " >/dev/null").c_str()), 0);
  const std::string list = dir_.Sub("list.txt");
  std::system(("unzip -Z1 " + Quote(dir_.Sub("data/Viewer/CrashReport.zip")) + " > " + Quote(list))
                  .c_str());
  const std::string names = zr_test::Slurp(list);
  EXPECT_NE(names.find("CRASH.DMP"), std::string::npos);
  EXPECT_NE(names.find("CRASHLOG.TXT"), std::string::npos);
  EXPECT_NE(names.find("Viewer.REG"), std::string::npos);
  EXPECT_LT(names.find("CRASH.DMP"), names.find("CRASHLOG.TXT"));
}

// The monotonic clock in seconds: steady_clock, which the service's
// time.monotonic() reads too.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the service does with the two requests, and what the user is told.
// The program waits for each answer up to its network time-out: the rows
// that time out set a short one (1 s) against a service that stays silent
// until the program gives up. The service outlives the program's waits, so
// a silent step ends because the program gave up, its whole time-out after
// the request went out, and never because the service went away. The
// service keeps what came of each request: an answer the program dropped
// because it came after the program had given up, as a loaded machine may
// make the first answer of the row whose upload times out, is the
// machine's outcome, not the service's: the row runs again, once, with ten
// times the time-out, and says so on the standard output. An answer the
// program dropped before it could have given up is its fault.
TEST_F(TarvekRun, OutcomesOfTheService) {
  const std::string kTimedOut = "The operation timed out";
  const struct {
    const char* script;
    std::string message;
    const char* line3_end;  // "Done" when the service answers the first request
    const char* service;    // what the service saw of each request
    long timeout_ms = 30000;
  } cases[] = {
      {R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "ERR007"}])",
       "The error code is ERR007", "Done", "answered answered"},
      {R"([{"status": 200, "body": "ID\nKEY"}, {"status": 500, "body": "x"}])",
       "Failed to send report. The error code is 500.", "Done", "answered answered"},
      {R"([{"status": 200, "body": "ID\nKEY"}, {"status": 302, "body": "", "location": "http://127.0.0.2/"}])",
       "Failed to send report. The error code is 302.", "Done", "answered answered"},
      {R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "ok"}])",
       "Failed to send Report.", "Done", "answered answered"},
      // Internet errors during the upload: the platform's text.
      {R"([{"status": 200, "body": "ID\nKEY"}, {"do": "reset"}])",
       "The connection with the server was reset", "Done", "answered answered"},
      {R"([{"status": 200, "body": "ID\nKEY"}, {"do": "silent"}])", kTimedOut, "Done",
       "answered left", 1000},
      {R"([{"status": 500, "body": "x"}])", "The network is not available.", "Failed", "answered"},
      {R"([{"status": 200, "body": ""}])", "The network is not available.", "Failed", "answered"},
      {R"([{"do": "garbage"}])", "The network is not available.", "Failed", "answered"},
      {R"([{"do": "reset"}])", "The network is not available.", "Failed", "answered"},
      {R"([{"do": "silent"}])", "The network is not available.", "Failed", "left", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    for (int run = 1; run <= 2; ++run) {
      const long timeout = run == 1 ? c.timeout_ms : 10 * c.timeout_ms;
      const double wait = timeout / 1000.0;
      for (const char* name : {"ui.jsonl", "port", "request-2.bin"})
        std::filesystem::remove(dir_.Sub(name));
      // Both waits of the program and a minute for the rest of its run.
      StartService(c.script, "", 2 * timeout / 1000 + 60);
      zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log\n");
      const double start = Now();
      const int status = Run("-product Viewer -sendcrashfile 1", "02-00-5E-10-00-01",
                             "ZR_INET_TIMEOUT_MS=" + std::to_string(timeout));
      StopService();
      const std::vector<Outcome> outcomes = Outcomes();
      const std::string kept = zr_test::Slurp(dir_.Sub("outcomes.txt"));
      const Outcome* dropped = nullptr;
      for (const Outcome& o : outcomes)
        if (o.what == "dropped" && !dropped) dropped = &o;
      if (dropped) {
        // The program may give up its time-out after it started, not
        // sooner (a tenth of a second for its own steps).
        const bool too_soon = dropped->at - start < wait - 0.1;
        EXPECT_FALSE(too_soon) << "the answer to request " << dropped->request << " went out "
                               << dropped->at - start << " s after the program started, within"
                               << " its time-out of " << timeout
                               << " ms, and the program dropped it; the service kept:\n" << kept;
        EXPECT_EQ(run, 1) << "the answer to request " << dropped->request
                          << " came after the program's time-out in both runs;"
                          << " the service kept:\n" << kept;
        if (too_soon || run == 2) break;
        std::cout << "[ AGAIN    ] " << c.script << ": the answer to request " << dropped->request
                  << " went out " << dropped->at - start << " s after the program started,"
                  << " after it had given up (time-out " << timeout
                  << " ms); the row runs again with a time-out of " << 10 * timeout << " ms"
                  << std::endl;
        continue;
      }
      EXPECT_EQ(status, 0);
      EXPECT_EQ(RecordedBoxText(), c.message);
      EXPECT_EQ(DialogLine(12105), Dots("Posting data", c.line3_end));
      std::string seen;
      for (const Outcome& o : outcomes) seen += (seen.empty() ? "" : " ") + o.what;
      EXPECT_EQ(seen, c.service) << kept;
      // A silent step kept the program waiting until it gave up, its whole
      // time-out after the request went out: after the previous answer.
      for (size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i].what == "left") {
          EXPECT_GE(outcomes[i].at - (i ? outcomes[i - 1].at : start), wait) << kept;
        }
      break;
    }
  }
}

TEST_F(TarvekRun, NothingListeningAndNoArchive) {
  // A port nobody listens on.
  SetValue(u"Software\\Ondrel Software\\Tarvek", u"ServiceUrl", u"http://127.0.0.1:9");
  EXPECT_EQ(Run("-product Viewer"), 0);
  EXPECT_EQ(RecordedBoxText(), "The network is not available.");
  EXPECT_EQ(DialogLine(12104), Dots("Contacting server", "Failed"));
  // Answered, but no member: 12021.
  std::filesystem::remove(dir_.Sub("ui.jsonl"));
  StartService(R"([{"status": 200, "body": "ID\nKEY"}])");
  EXPECT_EQ(Run("-product Viewer"), 0);
  service_.join();
  EXPECT_EQ(RecordedBoxText(), "Failed to generate ZIP file. ");
  EXPECT_EQ(DialogLine(12106), Dots("Generating error report", "Failed"));
  // A product that would leave the report folder is refused: 12021 too.
  std::filesystem::remove(dir_.Sub("ui.jsonl"));
  std::filesystem::remove(dir_.Sub("port"));
  zr_test::Spit(dir_.Sub("data/CRASHLOG.TXT"), "outside\n");
  StartService(R"([{"status": 200, "body": "ID\nKEY"}])");
  EXPECT_EQ(Run("-product 'Viewer/..' -sendcrashfile 1"), 0);
  service_.join();
  EXPECT_EQ(RecordedBoxText(), "Failed to generate ZIP file. ");
}

TEST_F(TarvekRun, FieldsMembersAndThisRunsExport) {
  StartService(R"([{"status": 200, "body": "R-1\nK\u00e9y0123456789ABCDEF\r\n"},
                   {"status": 200, "body": "OK"}])");
  std::filesystem::create_directories(dir_.Sub("extra"));
  zr_test::Spit(dir_.Sub("extra/CRASH.DMP"), "the dump named on the command line");
  zr_test::Spit(dir_.Sub("data/Viewer/CRASH.DMP"), "the dump of the report folder");
  zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log");
  zr_test::Spit(dir_.Sub("data/Viewer/Viewer.REG"), "an old export");
  zr_test::Spit(dir_.Sub("data/Viewer/Missing.REG"), "an old export of a missing key");
  SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting", u"this run");
  EXPECT_EQ(Run("-product Viewer -sendcrashfile 1 -comment 'St\xC3\xBCrzte ab' -email '' "
                "-version 0123456789abcdef -register Viewer -filepath extra/CRASH.DMP",
                ""),
            0);
  service_.join();
  const Request upload = ParseRequest(zr_test::Slurp(dir_.Sub("request-2.bin")));
  const size_t file_part = upload.body.find("\r\n--" + kBoundary +
                                            "\r\nContent-Disposition: form-data; name=\"upload_file\"");
  ASSERT_NE(file_part, std::string::npos);
  const auto parts = FormParts(upload.body.substr(0, file_part));
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.first);
  // No adapter: no "mac"; the empty email sends no part.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "comment", "product", "version"}));
  ASSERT_GE(parts.size(), 4u);
  EXPECT_EQ(parts[0].second, "R-1");
  const std::string key = "K\xC3\xA9y0123456789ABCDEF";
  EXPECT_EQ(Decipher(dir_, key, parts[1].second), "St\xC3\xBCrzte ab");
  EXPECT_EQ(Decipher(dir_, key, parts[2].second), "Viewer");
  EXPECT_EQ(Decipher(dir_, key, parts[3].second), "0123456789abcdef");
  EXPECT_EQ(parts[3].second.size(), 32u);

  // Members in the map's order, the UTF-8 flag on the log alone, the dump
  // named on the command line, this run's export.
  const std::string archive = dir_.Sub("data/Viewer/CrashReport.zip");
  const std::string members = Members(archive);
  EXPECT_NE(members.find("CRASH.DMP 0 34\n"), std::string::npos) << members;
  EXPECT_NE(members.find("CRASHLOG.TXT 2048 3\n"), std::string::npos) << members;
  EXPECT_LT(members.find("CRASH.DMP"), members.find("CRASHLOG.TXT"));
  EXPECT_NE(members.find("Viewer.REG 0 "), std::string::npos) << members;
  const std::string out = dir_.Sub("export.reg");
  std::system(("unzip -p " + Quote(archive) + " Viewer.REG > " + Quote(out)).c_str());
  const std::string exported = zr_test::Slurp(out);
  const std::string value_utf16 = std::string("t\0h\0i\0s\0 \0r\0u\0n\0", 16);
  EXPECT_NE(exported.find(value_utf16), std::string::npos);
  EXPECT_EQ(exported.find("an old export"), std::string::npos);
}

// The filepath option's file goes in under the text after its path's last
// "/", an absolute path as well as a relative one; "/product" still names
// the product (and so the report folder the archive is written to).
TEST_F(TarvekRun, TheFilepathOptionsFile) {
  std::filesystem::create_directories(dir_.Sub("files"));
  zr_test::Spit(dir_.Sub("files/notes.txt"), "notes");
  zr_test::Spit(dir_.Sub("files/\xC3\xB1otes-\xE6\x97\xA5\xE6\x9C\xAC.txt"), "notes");
  const std::string files = dir_.Sub("files");
  const struct {
    std::string args;
    const char* members;  // "" for no archive ("Failed to generate ZIP file. ")
  } cases[] = {
      {"-product Viewer -filepath " + Quote(files + "/notes.txt") + " -email a@b.c",
       "notes.txt 0 5\n"},
      {"/product Viewer -filepath " + Quote(files + "/notes.txt"), "notes.txt 0 5\n"},
      {"-filepath " + Quote(files + "/notes.txt") + " /product Viewer", "notes.txt 0 5\n"},
      {"-filepath " + Quote(files + "/notes.txt") + " -product Viewer -sendcrashfile 1",
       "CRASHLOG.TXT 2048 3\nnotes.txt 0 5\n"},
      {"-product Viewer -filepath files/notes.txt", "notes.txt 0 5\n"},
      // A name beyond ASCII, stored in UTF-8, carries the UTF-8 flag: readers
      // show it as given.
      {"-product Viewer -filepath " + Quote(files + "/\xC3\xB1otes-\xE6\x97\xA5\xE6\x9C\xAC.txt"),
       "\xC3\xB1otes-\xE6\x97\xA5\xE6\x9C\xAC.txt 2048 5\n"},
      // Last on the line, a folder, a missing file: no member of its own.
      {"-product Viewer -sendcrashfile 1 -filepath", "CRASHLOG.TXT 2048 3\n"},
      {"-product Viewer -sendcrashfile 1 -filepath " + Quote(files), "CRASHLOG.TXT 2048 3\n"},
      {"-product Viewer -filepath " + Quote(files + "/missing.txt"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(dir_.Sub("port"));
    std::filesystem::remove(dir_.Sub("ui.jsonl"));
    std::filesystem::remove(dir_.Sub("data/Viewer/CrashReport.zip"));
    const bool archive = *c.members != 0;
    StartService(archive ? R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "OK"}])"
                         : R"([{"status": 200, "body": "ID\nKEY"}])");
    zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log");
    EXPECT_EQ(Run(c.args), 0);
    service_.join();
    if (!archive) {
      EXPECT_EQ(RecordedBoxText(), "Failed to generate ZIP file. ");
      EXPECT_FALSE(std::filesystem::exists(dir_.Sub("data/Viewer/CrashReport.zip")));
      continue;
    }
    EXPECT_EQ(RecordedBoxText(), "Report sent successfully. Thanks for your support.");
    const std::string members = Members(dir_.Sub("data/Viewer/CrashReport.zip"));
    std::string sorted;
    {
      std::istringstream in(members);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
      std::sort(lines.begin(), lines.end());
      for (const auto& line : lines) sorted += line;
    }
    EXPECT_EQ(sorted, c.members);
    if (sorted.find("notes.txt") != std::string::npos) {
      std::system(("unzip -p " + Quote(dir_.Sub("data/Viewer/CrashReport.zip")) +
                   " notes.txt > " + Quote(dir_.Sub("member.txt"))).c_str());
      EXPECT_EQ(zr_test::Slurp(dir_.Sub("member.txt")), "notes");
    }
  }
}

// The first reply split into id and key, and the adapter whose address the
// "mac" part carries: the first that answers.
TEST_F(TarvekRun, FirstReplyAndAdapters) {
  const struct {
    const char* reply;  // JSON text of the first reply's body
    const char* adapters;
    const char* id;
    const char* key;
    const char* mac;  // "" for no "mac" part
  } cases[] = {
      // Without LF: an empty id, the whole reply without its CRs as the key.
      {"KEY0123\\r456789abcdef\\r", "-,02-00-5E-10-00-07", "", "KEY0123456789abcdef",
       "02-00-5E-10-00-07"},
      // Id, CR, LF: the id keeps its CR; the key loses every CR and LF.
      {"ID9\\r\\nK\\rE\\nY\\r\\n", "-,-,0A-1B-2C-3D-4E-5F,02-00-5E-10-00-01", "ID9\r", "KEY",
       "0A-1B-2C-3D-4E-5F"},
      // Only adapters that do not answer: no "mac" part.
      {"ID\\nKEY", "-", "ID", "KEY", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.Sub("port"));
    std::filesystem::remove(dir_.Sub("ui.jsonl"));
    StartService(std::string(R"([{"status": 200, "body": ")") + c.reply +
                 R"("}, {"status": 200, "body": "OK"}])");
    zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log");
    EXPECT_EQ(Run("-product Viewer -sendcrashfile 1", c.adapters), 0);
    service_.join();
    EXPECT_EQ(RecordedBoxText(), "Report sent successfully. Thanks for your support.") << c.reply;
    const Request upload = ParseRequest(zr_test::Slurp(dir_.Sub("request-2.bin")));
    const size_t file_part = upload.body.find(
        "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"upload_file\"");
    ASSERT_NE(file_part, std::string::npos) << c.reply;
    const auto parts = FormParts(upload.body.substr(0, file_part));
    const bool mac = *c.mac != 0;
    ASSERT_EQ(parts.size(), mac ? 3u : 2u) << c.reply;
    EXPECT_EQ(parts[0].first, "id");
    EXPECT_EQ(parts[0].second, c.id) << c.reply;
    if (mac) {
      EXPECT_EQ(parts[1].first, "mac");
      EXPECT_EQ(Decipher(dir_, c.key, parts[1].second), c.mac) << c.reply;
    }
    EXPECT_EQ(parts.back().first, "product");
    EXPECT_EQ(Decipher(dir_, c.key, parts.back().second), "Viewer") << c.reply;
  }
}

// An export that fails, and register options that are refused (they would
// leave the report folder, add arguments to the export or name an absolute
// member): no export
// member, whatever old file lies where the export would go. A refused
// option touches nothing on disk.
TEST_F(TarvekRun, AFailedOrRefusedExportLeavesNoMember) {
  SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting", u"x");
  const struct {
    const char* reg;  // as given on the command line
    const char* old_export;
    bool old_deleted;
  } cases[] = {
      {"Missing", "data/Viewer/Missing.REG", true},
      {"../Viewer", "data/Viewer.REG", false},
      {"'Vi\"ewer'", "data/Viewer/Vi\"ewer.REG", false},
      // An absolute path is a value, but as a key it would name the
      // absolute member "/x/Viewer.REG".
      {"/x/Viewer", "data/Viewer/x/Viewer.REG", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.Sub("port"));
    StartService(R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "OK"}])");
    zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log");
    std::filesystem::create_directories(std::filesystem::path(dir_.Sub(c.old_export)).parent_path());
    zr_test::Spit(dir_.Sub(c.old_export), "an old export");
    EXPECT_EQ(Run(std::string("-product Viewer -sendcrashfile 1 -register ") + c.reg), 0);
    service_.join();
    const std::string members = Members(dir_.Sub("data/Viewer/CrashReport.zip"));
    EXPECT_EQ(members, "CRASHLOG.TXT 2048 3\n") << c.reg;
    EXPECT_EQ(std::filesystem::exists(dir_.Sub(c.old_export)), !c.old_deleted) << c.reg;
  }
}

// Tarvek runs under the limits of the program that crashed. Under a
// file-size limit below the archive's size a write of the archive fails, as
// any failed write: "Failed to generate ZIP file. ", nothing sent, the new
// archive gone (no ".CrashReport.zip.XXXXXX" left); the report's files,
// this run's export and the archive of an earlier run stay. Under a limit
// above the archive's size the report is sent.
TEST_F(TarvekRun, AFileSizeLimitBelowTheArchivesSize) {
  std::mt19937 random(5);
  std::string dump(300000, '\0');
  for (char& c : dump) c = (char)(random() & 0xFF);
  SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting", u"x");
  const struct {
    rlim_t limit;
    bool sent;
  } cases[] = {{64 << 10, false}, {1 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    for (const char* name : {"ui.jsonl", "port", "request-2.bin"})
      std::filesystem::remove(dir_.Sub(name));
    std::filesystem::remove_all(dir_.Sub("data/Viewer"));
    std::filesystem::create_directories(dir_.Sub("data/Viewer"));
    zr_test::Spit(dir_.Sub("data/Viewer/CRASH.DMP"), dump);
    zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log\n");
    zr_test::Spit(dir_.Sub("data/Viewer/CrashReport.zip"), "an earlier archive");
    StartService(R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "OK"}])");
    EXPECT_EQ(Run("-product Viewer -sendcrashfile 1 -register Viewer", "02-00-5E-10-00-01", "",
                  "", c.limit),
              0);
    StopService();
    EXPECT_EQ(RecordedBoxText(), c.sent ? "Report sent successfully. Thanks for your support."
                                        : "Failed to generate ZIP file. ");
    EXPECT_EQ(DialogLine(12106), Dots("Generating error report", c.sent ? "Done" : "Failed"));
    EXPECT_EQ(std::filesystem::exists(dir_.Sub("request-2.bin")), c.sent);
    EXPECT_EQ(FolderNames(dir_.Sub("data/Viewer")),
              (std::set<std::string>{"CRASH.DMP", "CRASHLOG.TXT", "CrashReport.zip", "Viewer.REG"}));
    EXPECT_EQ(zr_test::Slurp(dir_.Sub("data/Viewer/CRASH.DMP")), dump);
    const std::string archive = zr_test::Slurp(dir_.Sub("data/Viewer/CrashReport.zip"));
    if (!c.sent) {
      EXPECT_EQ(archive, "an earlier archive");
      continue;
    }
    EXPECT_EQ(UploadedArchive(zr_test::Slurp(dir_.Sub("request-2.bin"))), archive);
    const std::string members = Members(dir_.Sub("data/Viewer/CrashReport.zip"));
    for (const char* member : {"CRASH.DMP 0 300000\n", "CRASHLOG.TXT 2048 4\n", "Viewer.REG 0 "})
      EXPECT_NE(members.find(member), std::string::npos) << members;
  }
}

TEST_F(TarvekRun, ALargeArchiveIsRebuiltFromTheLogAndTheDump) {
  StartService(R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "OK"}])");
  std::mt19937 random(7);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = (char)(random() & 0xFF);
    return s;
  };
  zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), noise(2 << 20));
  zr_test::Spit(dir_.Sub("data/Viewer/CRASH.DMP"), noise(7 << 20));
  SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting", u"x");
  EXPECT_EQ(Run("-product Viewer -sendcrashfile 1 -register Viewer", ""), 0);
  service_.join();
  const std::string archive = dir_.Sub("data/Viewer/CrashReport.zip");
  const std::string members = Members(archive);
  EXPECT_EQ(members, "CRASH.DMP 0 7340032\nCRASHLOG.TXT 2048 2097152\n");
  EXPECT_GT(std::filesystem::file_size(archive), 8u << 20);
  const Request upload = ParseRequest(zr_test::Slurp(dir_.Sub("request-2.bin")));
  EXPECT_NE(upload.body.find(zr_test::Slurp(archive)), std::string::npos);
  EXPECT_EQ(RecordedBoxText(), "Report sent successfully. Thanks for your support.");
}

// Two crashes of one product run two Tarvek over one report folder. Runs at
// once over one folder holding a dump of 300 KB: each writes its archive
// beside CrashReport.zip and puts it there whole, and uploads the bytes it
// wrote. With -register, each exports its key into a file of its own and
// packs that export, whatever the other runs do with theirs: each run has a
// registry of its own, and names a file of its own with -filepath, so that
// an archive shows the run that made it and the export it packed. The
// service reads every archive uploaded (Python's zipfile, every member's
// CRC): every run's is sent, whole, with the members it packed. Nothing is
// left in the folder but CrashReport.zip (one of the archives sent), the
// export and the crash files.
TEST_F(TarvekRun, RunsSharingAReportFolderUploadWholeArchives) {
  std::mt19937 random(11);
  std::string dump(300000, '\0');
  for (char& c : dump) c = (char)(random() & 0xFF);
  const struct {
    int runs;
    bool reg;  // -register Viewer, -filepath run-I.txt
  } cases[] = {{8, false}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.runs) + (c.reg ? " runs with -register" : " runs"));
    std::filesystem::remove_all(dir_.Sub("data/Viewer"));
    std::filesystem::create_directories(dir_.Sub("data/Viewer"));
    std::filesystem::remove(dir_.Sub("port"));
    for (const std::string& name : FolderNames(dir_.path()))
      if (name.rfind("request-", 0) == 0 || name.rfind("ui-", 0) == 0)
        std::filesystem::remove(dir_.Sub(name));
    std::string script = "[";
    for (int i = 0; i < 2 * c.runs; ++i)
      script += std::string(i ? ", " : "") +
                R"({"status": 200, "first": "ID\nKEY", "body": "OK"})";
    StartService(script + "]", "", 180);
    zr_test::Spit(dir_.Sub("data/Viewer/CRASH.DMP"), dump);
    zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log text\n");
    std::vector<std::string> args(size_t(c.runs), "-product Viewer -sendcrashfile 1");
    std::vector<std::string> env(size_t(c.runs));
    if (c.reg) {
      // Each run's registry: the service's address and a value of its own.
      for (int i = 0; i < c.runs; ++i) {
        const std::string registry = dir_.Sub("registry-" + std::to_string(i) + ".reg");
        std::filesystem::copy_file(dir_.Sub("registry.reg"), registry,
                                   std::filesystem::copy_options::overwrite_existing);
        ZRPlatform_SetRegistryPath(registry.c_str());
        const std::string value = "run " + std::to_string(i);
        SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting",
                 std::u16string(value.begin(), value.end()));
        zr_test::Spit(dir_.Sub("run-" + std::to_string(i) + ".txt"), value);
        args[size_t(i)] += " -register Viewer -filepath run-" + std::to_string(i) + ".txt";
        env[size_t(i)] = "ZR_REGISTRY=" + Quote(registry);
      }
      ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    }
    std::vector<std::thread> runs;
    std::vector<int> statuses(size_t(c.runs), -1);
    for (int i = 0; i < c.runs; ++i)
      runs.emplace_back([&, i] {
        statuses[size_t(i)] = Run(args[size_t(i)], "02-00-5E-10-00-01", env[size_t(i)],
                                  "-" + std::to_string(i));
      });
    for (std::thread& t : runs) t.join();
    StopService();
    for (int i = 0; i < c.runs; ++i) {
      EXPECT_EQ(statuses[size_t(i)], 0) << "run " << i;
      EXPECT_EQ(RecordedBoxText("-" + std::to_string(i)),
                "Report sent successfully. Thanks for your support.")
          << "run " << i;
    }
    const std::string uploads = zr_test::Slurp(dir_.Sub("uploads.txt"));
    std::istringstream lines(uploads);
    int whole = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.find(" whole"), std::string::npos) << line;
      whole += line.find(" whole") != std::string::npos;
    }
    EXPECT_EQ(whole, c.runs) << uploads;

    // What each archive sent holds.
    std::vector<std::string> sent;
    std::set<int> exporters;
    for (int n = 1; n <= 2 * c.runs; ++n) {
      const std::string archive =
          UploadedArchive(zr_test::Slurp(dir_.Sub("request-" + std::to_string(n) + ".bin")));
      if (archive.empty()) continue;
      sent.push_back(archive);
      const std::string zip = dir_.Sub("sent.zip");
      zr_test::Spit(zip, archive);
      const std::string members = Members(zip);
      if (!c.reg) {
        EXPECT_EQ(members, "CRASH.DMP 0 300000\nCRASHLOG.TXT 2048 9\n") << "request " << n;
        continue;
      }
      for (const char* member : {"CRASH.DMP 0 300000\n", "CRASHLOG.TXT 2048 9\n"})
        EXPECT_NE(members.find(member), std::string::npos) << "request " << n << ":\n" << members;
      const size_t run_at = members.find("run-");
      ASSERT_NE(run_at, std::string::npos) << "request " << n << ":\n" << members;
      const int run = std::atoi(members.c_str() + run_at + 4);
      exporters.insert(run);
      if (members.find("Viewer.REG 0 ") == std::string::npos) {
        ADD_FAILURE() << "request " << n << " (run " << run << ") sent no export:\n" << members;
        continue;
      }
      std::system(("unzip -p " + Quote(zip) + " Viewer.REG > " + Quote(dir_.Sub("sent.reg")))
                      .c_str());
      const std::string value = "run " + std::to_string(run);
      std::string value_utf16;
      for (char ch : value) value_utf16 += std::string{ch, '\0'};
      EXPECT_NE(zr_test::Slurp(dir_.Sub("sent.reg")).find(value_utf16 + '"'), std::string::npos)
          << "request " << n << " (run " << run << ") sent another run's export";
    }
    EXPECT_EQ(sent.size(), size_t(c.runs));
    if (c.reg) {
      EXPECT_EQ(exporters.size(), size_t(c.runs));
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(),
                        zr_test::Slurp(dir_.Sub("data/Viewer/CrashReport.zip"))),
              sent.end());
    std::set<std::string> left = {"CRASH.DMP", "CRASHLOG.TXT", "CrashReport.zip"};
    if (c.reg) left.insert("Viewer.REG");
    EXPECT_EQ(FolderNames(dir_.Sub("data/Viewer")), left);
  }
}

TEST_F(TarvekRun, HttpsVerifiesTheServiceCertificate) {
  // A test CA and a server certificate for localhost, made with openssl.
  const std::string d = Quote(dir_.path());
  const std::string make =
      "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
      " -subj /CN=ZrTestCA 2>/dev/null >/dev/null"
      " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost"
      " 2>/dev/null >/dev/null"
      " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1' > ext.cnf"
      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
      " -days 2 -extfile ext.cnf 2>/dev/null >/dev/null"
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2"
      " -subj /CN=OtherCA 2>/dev/null >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string tls = Quote(dir_.Sub("srv.pem")) + " " + Quote(dir_.Sub("srv.key"));
  zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log");
  StartService(R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "OK"}])", tls);
  EXPECT_EQ(Run("-product Viewer -sendcrashfile 1", "", "ZR_INET_CA_FILE=" + Quote(dir_.Sub("ca.pem"))), 0);
  service_.join();
  EXPECT_EQ(RecordedBoxText(), "Report sent successfully. Thanks for your support.");
  const Request first = ParseRequest(zr_test::Slurp(dir_.Sub("request-1.bin")));
  EXPECT_EQ(first.headers.count("Host: localhost:" + port_), 1u);
  // Another CA: the first request fails.
  std::filesystem::remove(dir_.Sub("ui.jsonl"));
  std::filesystem::remove(dir_.Sub("port"));
  StartService(R"([{"status": 200, "body": "ID\nKEY"}])", tls);
  EXPECT_EQ(Run("-product Viewer -sendcrashfile 1", "", "ZR_INET_CA_FILE=" + Quote(dir_.Sub("other.pem"))), 0);
  service_.join();
  EXPECT_EQ(RecordedBoxText(), "The network is not available.");
}

}  // namespace
