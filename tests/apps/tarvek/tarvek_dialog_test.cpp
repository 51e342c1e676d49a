// The progress dialog in process: the worker fails at once (no valid
// service address), then the test drives the states and the ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/tarvek/program/tarvek_dlg.h"
#include "apps/tarvek/report_protocol.h"
#include "apps/tarvek/report_session.h"
#include "apps/tarvek/tarvek_lang.h"
#include "zr_temp_dir.h"

namespace {

std::vector<std::u16string> g_boxes;
int Answer(const ZRMessageBoxInfo* info, void*) {
  g_boxes.push_back(info->text);
  return info->default_id;
}

std::u16string Dots(const std::u16string& text, const std::u16string& end) {
  std::u16string line = text;
  while (line.size() < 40) line += u'.';
  return line + end;
}

std::u16string ControlText(HWND dialog, int id) {
  WCHAR text[256];
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

class TarvekDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const char16_t bad[] = u"not an address";
    RegSetValueExW(key, kServiceValue, 0, REG_SZ, (const BYTE*)bad, sizeof bad);
    RegCloseKey(key);
    Lang_UseSettings(&kTarvekLangSettings);
    g_boxes.clear();
    ZRPlatform_SetMessageBoxHandler(Answer, nullptr);
  }
  void TearDown() override {
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    Lang_UseSettings(nullptr);
    ZRPlatform_SetRegistryPath(nullptr);
  }

  // A dialog whose worker has ended (after its failed first request, whose
  // 12019 box the handler answered), with its first lines and bar restored.
  void Open(CTarvekDlg& dlg) {
    ASSERT_TRUE(dlg.Create(12002, nullptr));
    ASSERT_NE(dlg.m_hWorker, nullptr);
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (WaitForSingleObject(dlg.m_hWorker, 10) == WAIT_OBJECT_0) break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  void Reset(CTarvekDlg& dlg) {
    dlg.m_strStatus1 = u"Contacting server";
    dlg.m_strStatus2 = u"Generating error report";
    dlg.m_strStatus3 = u"Posting data";
    dlg.UpdateData(FALSE);
    dlg.m_ctlProgress.SendMessage(PBM_SETPOS, 20, 0);
    EnableWindow(GetDlgItem(dlg.m_hWnd, IDCANCEL), FALSE);
  }
  void Tick(CTarvekDlg& dlg, int state, int ticks = 1) {
    dlg.OnWorkerState(state, 0);
    for (int i = 0; i < ticks; ++i) dlg.Animate();
  }
  zr_test::TempDir dir_;
};

TEST_F(TarvekDialog, AFailedFirstRequest) {
  CTarvekDlg dlg;
  Open(dlg);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], u"The network is not available.");
  EXPECT_EQ(dlg.WorkerState(), kStateFailed);
  DWORD code = 1;
  GetExitCodeThread(dlg.m_hWorker, &code);
  EXPECT_EQ(code, 0u);
  dlg.Animate();
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", u"Failed"));
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12106), Dots(u"Generating error report", u"Failed"));
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12105), Dots(u"Posting data", u"Failed"));
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 150);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDCANCEL)));
  // Later ticks change nothing; no other box was shown.
  dlg.Animate();
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", u"Failed"));
  EXPECT_EQ(g_boxes.size(), 1u);
  dlg.DestroyWindow();
}

TEST_F(TarvekDialog, StateSequences) {
  const struct {
    std::vector<int> states;
    const char16_t* ends[3];
  } cases[] = {
      {{1, 2, 3, 4}, {u"Done", u"Done", u"Done"}},
      {{1, 2, 5}, {u"Done", u"Failed", u"Failed"}},
      {{1, 5}, {u"Failed", u"Failed", u"Failed"}},
  };
  for (const auto& c : cases) {
    CTarvekDlg dlg;
    Open(dlg);
    Reset(dlg);
    for (int state : c.states) Tick(dlg, state, 2);
    EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", c.ends[0]));
    EXPECT_EQ(ControlText(dlg.m_hWnd, 12106), Dots(u"Generating error report", c.ends[1]));
    EXPECT_EQ(ControlText(dlg.m_hWnd, 12105), Dots(u"Posting data", c.ends[2]));
    dlg.DestroyWindow();
  }
}

TEST_F(TarvekDialog, LongTextsAndTheBar) {
  CTarvekDlg dlg;
  Open(dlg);
  Reset(dlg);
  const std::u16string long_text(45, u'x');
  SetDlgItemTextW(dlg.m_hWnd, 12104, long_text.c_str());
  Tick(dlg, 1, 300);
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 140);
  Tick(dlg, 2);
  Tick(dlg, 3);
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 140);
  Tick(dlg, 4);
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), long_text);
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12106), Dots(u"Generating error report", u"Done"));
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 150);
  dlg.DestroyWindow();
}

}  // namespace
