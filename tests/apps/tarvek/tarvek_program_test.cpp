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
#include <map>
#include <mutex>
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

// Starts the scripted service in `folder` with `script` on `thread`, to
// live `life_s` seconds at most; its port, "" when it did not start.
std::string LaunchService(const std::string& folder, const std::string& script,
                          std::thread* thread, const std::string& tls_files = "",
                          long life_s = 60) {
  std::filesystem::remove(folder + "/stop");
  zr_test::Spit(folder + "/script.json", script);
  const std::string cmd = "CRASH_SERVICE_SECONDS=" + std::to_string(life_s) +
                          " /usr/bin/python3 " + Quote(kService) + " " + Quote(folder) + " " +
                          Quote(folder + "/script.json") + " " + tls_files;
  *thread = std::thread([cmd] { std::system(cmd.c_str()); });
  // A loaded machine may take seconds to start the interpreter.
  for (int i = 0; i < 6000 && !std::filesystem::exists(folder + "/port"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return zr_test::Slurp(folder + "/port");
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
    port_ = LaunchService(dir_.path(), script, &service_, tls_files, life_s);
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
  // A product that would leave the report folder is refused, and a report
  // folder that does not exist holds no report, whatever goes into it:
  // 12021 too.
  zr_test::Spit(dir_.Sub("data/CRASHLOG.TXT"), "outside\n");
  zr_test::Spit(dir_.Sub("notes.txt"), "notes");
  for (const char* args : {"-product 'Viewer/..' -sendcrashfile 1",
                           "-product Missing -sendcrashfile 1 -register Viewer -filepath notes.txt"}) {
    std::filesystem::remove(dir_.Sub("ui.jsonl"));
    std::filesystem::remove(dir_.Sub("port"));
    StartService(R"([{"status": 200, "body": "ID\nKEY"}])");
    EXPECT_EQ(Run(args), 0);
    service_.join();
    EXPECT_EQ(RecordedBoxText(), "Failed to generate ZIP file. ") << args;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("data/Missing")));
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

// scripts/tarvek-service.sh, for trying Tarvek by hand: what it leaves in
// its folder is the registry pointing at it and the requests it got.
TEST_F(TarvekRun, TheTryingScriptLeavesTheRegistryAndTheRequests) {
  const std::string folder = dir_.Sub("try");
  std::thread script([&] {
    std::system((Quote(std::string(ZR_SOURCE_DIR) + "/scripts/tarvek-service.sh") + " " +
                 Quote(folder) + " >" + Quote(dir_.Sub("script.txt")) + " 2>&1")
                    .c_str());
  });
  for (int i = 0; i < 6000 && !std::filesystem::exists(folder + "/registry.reg"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "what happened\n");
  EXPECT_EQ(Run("-product Viewer -sendcrashfile 1", "02-00-5E-10-00-01",
                "ZR_REGISTRY=" + Quote(folder + "/registry.reg")),
            0);
  // A run that went wrong stops the service, which waits for the upload.
  if (!std::filesystem::exists(folder + "/request-2.bin")) zr_test::Spit(folder + "/stop", "");
  script.join();
  EXPECT_EQ(RecordedBoxText(), "Report sent successfully. Thanks for your support.");
  EXPECT_NE(zr_test::Slurp(dir_.Sub("script.txt")).find("The report arrived"), std::string::npos);
  EXPECT_EQ(FolderNames(folder),
            (std::set<std::string>{"registry.reg", "request-1.bin", "request-2.bin"}));
}

// An archive over 8 MiB is packed again from the log and the dump alone;
// with neither in the report there is nothing to pack: "Failed to
// generate ZIP file. ", nothing sent, the report folder as it was (the
// archive over 8 MiB gone with the new file it was written into).
TEST_F(TarvekRun, AnArchiveOverTheLimitWithoutLogOrDump) {
  std::mt19937 random(17);
  std::string big(9500000, '\0');
  for (char& c : big) c = (char)(random() & 0xFF);
  zr_test::Spit(dir_.Sub("big.bin"), big);
  zr_test::Spit(dir_.Sub("data/Viewer/CrashReport.zip"), "an earlier archive");
  for (const char* args : {"-product Viewer -sendcrashfile 0 -filepath big.bin",
                           "-product Viewer -sendcrashfile 1 -filepath big.bin"}) {
    SCOPED_TRACE(args);
    for (const char* name : {"ui.jsonl", "port", "request-2.bin"})
      std::filesystem::remove(dir_.Sub(name));
    StartService(R"([{"status": 200, "body": "ID\nKEY"}, {"status": 200, "body": "OK"}])");
    EXPECT_EQ(Run(args), 0);
    StopService();
    EXPECT_EQ(RecordedBoxText(), "Failed to generate ZIP file. ");
    EXPECT_EQ(DialogLine(12106), Dots("Generating error report", "Failed"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Sub("request-2.bin")));
    EXPECT_EQ(FolderNames(dir_.Sub("data/Viewer")), (std::set<std::string>{"CrashReport.zip"}));
    EXPECT_EQ(zr_test::Slurp(dir_.Sub("data/Viewer/CrashReport.zip")), "an earlier archive");
  }
}

#ifdef ZR_TOOL_FAULTS
// A crash reporter often runs just after its program ran out of memory.
// Tarvek with one allocation of its worker refused (the faults' library
// preloaded): every allocation from the start of packing to the form of
// the upload in turn, and a sample of the rest of the upload and of the
// first request; with and without -register. Whatever is refused: no
// signal or abort; an upload that goes out whole is the report a run
// without faults sends, byte for byte, and "Report sent successfully" is
// said only with one; "Failed to generate ZIP file. " sends nothing and
// leaves the report folder as it was; no file the run made is left, the
// crash files are untouched, and CrashReport.zip is the earlier one or
// the report sent. Runs go in eight lanes at once, each with its service,
// report folder and registry. No call is spared: the worker draws no
// text.
TEST_F(TarvekRun, EachAllocationOfPackingAndSendingRefused) {
  std::mt19937 random(13);
  std::string dump(20000, '\0');
  for (char& c : dump) c = (char)(random() & 0xFF);
  const std::string log = "log text\n";
  const std::string earlier = "an earlier archive";
  const std::string sent = "Report sent successfully. Thanks for your support.";
  SetValue(u"Software\\Ondrel Software\\Viewer", u"Setting", u"x");
  constexpr int kLanes = 8;
  struct Lane {
    std::string folder;
    std::thread service;
    int requests = 0;  // the service's requests so far
  };
  std::vector<Lane> lanes(kLanes);
  for (int k = 0; k < kLanes; ++k) {
    Lane& lane = lanes[size_t(k)];
    lane.folder = dir_.Sub("lane-" + std::to_string(k));
    std::filesystem::create_directories(lane.folder);
    std::filesystem::copy_file(dir_.Sub("registry.reg"), lane.folder + "/registry.reg");
    // Two requests a run at most, for more runs than a lane gets.
    std::string script = "[";
    for (int i = 0; i < 2000; ++i)
      script += std::string(i ? ", " : "") + R"({"status": 200, "first": "ID\nKEY", "body": "OK"})";
    const std::string port = LaunchService(lane.folder, script + "]", &lane.service, "", 1800);
    ASSERT_FALSE(port.empty());
    ZRPlatform_SetRegistryPath((lane.folder + "/registry.reg").c_str());
    const std::string url = "http://127.0.0.1:" + port;
    SetValue(u"Software\\Ondrel Software\\Tarvek", u"ServiceUrl",
             std::u16string(url.begin(), url.end()));
  }
  ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());

  // One run in a lane with `faults`: what is wrong with it ("" when
  // nothing); `uploads` gets the bodies of the uploads that went out whole,
  // `box` the message shown, `counted` the allocations the faults counted.
  auto run = [&](Lane& lane, int k, const std::string& args, const std::string& faults,
                 std::vector<std::string>* uploads, std::string* box, long* counted) {
    const std::string folder = lane.folder + "/data/Viewer";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    zr_test::Spit(folder + "/CRASHLOG.TXT", log);
    zr_test::Spit(folder + "/CRASH.DMP", dump);
    zr_test::Spit(folder + "/CrashReport.zip", earlier);
    const std::string tag = "-lane-" + std::to_string(k);
    std::filesystem::remove(dir_.Sub("ui" + tag + ".jsonl"));
    const std::string report = lane.folder + "/faults.txt";
    std::filesystem::remove(report);
    const int status =
        Run(args, "02-00-5E-10-00-01",
            zr_test::FaultSettings(faults + " ZR_TOOL_FAULTS_REPORT=" +
                                   Quote(report)) +
                " ZR_REGISTRY=" + Quote(lane.folder + "/registry.reg") +
                " XDG_DATA_HOME=" + Quote(lane.folder + "/data"),
            tag);
    *box = RecordedBoxText(tag);
    *counted = -1;
    std::ifstream said(report);
    std::string word;
    while (said >> word && word != "refused" && word != "reached") {
    }
    said >> *counted;
    std::string why;
    if (status != 0) why += " status " + std::to_string(status) + ";";
    // The requests it made: an upload whose body has its whole length went
    // out; one cut short (memory ran out while it was sent) never reaches
    // a service as a request.
    uploads->clear();
    for (;; ++lane.requests) {
      const std::string path =
          lane.folder + "/request-" + std::to_string(lane.requests + 1) + ".bin";
      if (!std::filesystem::exists(path)) break;
      const Request r = ParseRequest(zr_test::Slurp(path));
      if (r.line != "POST /app_crash/app_up.php HTTP/1.1") continue;
      std::string length;
      for (const std::string& h : r.headers)
        if (h.rfind("Content-Length: ", 0) == 0) length = h.substr(16);
      if (length == std::to_string(r.body.size())) uploads->push_back(r.body);
    }
    if (*box == sent && uploads->size() != 1)
      why += " said it sent the report with " + std::to_string(uploads->size()) + " uploads;";
    std::set<std::string> allowed = {"CRASH.DMP", "CRASHLOG.TXT", "CrashReport.zip"};
    if (args.find("-register") != std::string::npos) allowed.insert("Viewer.REG");
    for (const std::string& name : FolderNames(folder))
      if (!allowed.count(name)) why += " left " + name + ";";
    if (zr_test::Slurp(folder + "/CRASH.DMP") != dump ||
        zr_test::Slurp(folder + "/CRASHLOG.TXT") != log)
      why += " changed the crash files;";
    const std::string archive = zr_test::Slurp(folder + "/CrashReport.zip");
    if (*box == "Failed to generate ZIP file. " && (archive != earlier || !uploads->empty()))
      why += " failed to pack yet changed the archive or sent it;";
    return why + (archive == earlier ? "" : " archive:" + archive);
  };

  std::vector<std::string> failures;
  std::map<std::string, int> outcomes;
  for (const char* args : {"-product Viewer -sendcrashfile 1 -register Viewer",
                           "-product Viewer -sendcrashfile 1"}) {
    SCOPED_TRACE(args);
    // The run without faults: the report, and how many allocations the
    // worker makes from its start, from the start of packing, and from the
    // start of the upload's form.
    const char* kFromThread = "ZR_COUNT_THREAD=1";
    const std::string from_packing = std::string(kFromThread) + " ZR_COUNT_FROM_GETENV=XDG_DATA_HOME";
    const std::string from_form = std::string(kFromThread) + " ZR_COUNT_FROM_GETENV=ZR_NETBIOS_ADAPTERS";
    long total[3] = {};
    std::string report_sent, archive_sent;
    int b = 0;
    for (const std::string& from : {std::string(kFromThread), from_packing, from_form}) {
      std::vector<std::string> uploads;
      std::string box;
      const std::string why = run(lanes[0], 0, args, from + " ZR_REFUSE_ALLOC=1000000000",
                                  &uploads, &box, &total[b++]);
      ASSERT_EQ(box, sent);
      ASSERT_EQ(uploads.size(), 1u);
      const size_t at = why.find(" archive:");
      ASSERT_NE(at, std::string::npos) << why;
      ASSERT_EQ(why.substr(0, at), "");
      if (report_sent.empty()) {
        report_sent = uploads[0];
        archive_sent = why.substr(at + 9);
        ASSERT_NE(report_sent.find(archive_sent), std::string::npos);
      }
      // The report is the same whichever count is taken.
      ASSERT_EQ(uploads[0], report_sent);
    }
    ASSERT_GT(total[0], total[1]);
    ASSERT_GT(total[1], total[2]);
    // Every allocation of packing and of the upload's form, and the upload
    // up to its request, then samples of the rest.
    struct Refusal {
      const std::string* from;
      long n;
    };
    std::vector<Refusal> refusals;
    const long dense = total[1] - total[2] + 80;
    for (long n = 1; n <= dense; ++n) refusals.push_back({&from_packing, n});
    const long rest = total[1] - dense;
    for (long n = dense + 1; rest > 0 && n <= total[1]; n += std::max(1L, rest / 30))
      refusals.push_back({&from_packing, n});
    static const std::string from_thread = kFromThread;
    const long first = total[0] - total[1];
    for (long n = 1; n <= first; n += std::max(1L, first / 30)) refusals.push_back({&from_thread, n});

    std::mutex lock;
    std::vector<std::thread> workers;
    for (int k = 0; k < kLanes; ++k)
      workers.emplace_back([&, k] {
        for (size_t i = size_t(k); i < refusals.size(); i += kLanes) {
          const Refusal& r = refusals[i];
          std::vector<std::string> uploads;
          std::string box;
          long counted = 0;
          std::string why = run(lanes[size_t(k)], k, args,
                                *r.from + " ZR_REFUSE_ALLOC=" + std::to_string(r.n), &uploads,
                                &box, &counted);
          const size_t at = why.find(" archive:");
          if (at != std::string::npos) {
            if (why.substr(at + 9) != archive_sent) why = why.substr(0, at) + " packed another archive;";
            else why = why.substr(0, at);
          }
          for (const std::string& upload : uploads)
            if (upload != report_sent) why += " sent what is not the report;";
          std::lock_guard<std::mutex> hold(lock);
          ++outcomes[box];
          if (!why.empty())
            failures.push_back(std::string(args) + ", " + *r.from + ", allocation " +
                               std::to_string(r.n) + " refused (" + box + "):" + why);
        }
      });
    for (std::thread& t : workers) t.join();
    std::cout << "[ REFUSED  ] " << args << ": " << refusals.size() << " runs, " << dense
              << " from packing on in turn, of " << total[0] << " allocations" << std::endl;
  }
  for (Lane& lane : lanes) {
    zr_test::Spit(lane.folder + "/stop", "");
    if (lane.service.joinable()) lane.service.join();
  }
  for (const auto& o : outcomes) std::cout << "  " << o.second << " x " << o.first << std::endl;
  std::string first_failures;
  for (size_t i = 0; i < failures.size() && i < 12; ++i) first_failures += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " runs went wrong:\n" << first_failures;
}
#endif

}  // namespace
