// The PostScript writer's texts, byte for byte: prolog, Type 3 font
// program, DSC document, paths, colours, stroke state, image filters and
// text runs; and the PostScript drivers over streams and printer DCs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"
#include "font_files.h"
#include "string_sink.h"

namespace {

using zr_test::StringSink;

// The expected text of the prolog, compared whole by the tests below. It opens with a gsave that
// EndProlog later closes with "\ngrestore\n", and binds the short operator names that the other
// expected strings use, such as rg, cm, TjX and sm. A change to a name here must go with a change
// to the strings that use it.
const std::string kProlog =
    "\ngsave\n"
    "/im/initmatrix load def\n"
    "/n/newpath load def/m/moveto load def/l/lineto load def/c/curveto load def/h/closepath "
    "load def\n"
    "/f/fill load def/F/eofill load def/s/stroke load def/W/clip load def/W*/eoclip load def\n"
    "/rg/setrgbcolor load def/k/setcmykcolor load def\n"
    "/J/setlinecap load def/j/setlinejoin load def/w/setlinewidth load def/M/setmiterlimit "
    "load def/d/setdash load def\n"
    "/q/gsave load def/Q/grestore load def/iM/imagemask load def\n"
    "/Tj/show load def/TjX/xshow load def/TjXY/xyshow load def/Ff/findfont load def/Fs/"
    "scalefont load def/Sf/selectfont load def\n"
    "/cm/concat load def/Cm/currentmatrix load def/mx/matrix load def/sm/setmatrix load def\n";

// The expected Type 3 font program, without the name it is defined under. BuildChar turns a
// character code into a glyph name through Encoding and passes it to BuildGlyph, which runs the
// procedure of that name from CharProcs, or .notdef if there is none. The closing "currentdict
// end" leaves the dictionary on the operand stack, where the "/X0 exch definefont pop" that
// follows it picks it up.
const std::string kType3 =
    "8 dict begin/FontType 3 def/FontMatrix[1 0 0 1 0 0]def\n"
    "/FontBBox[0 0 0 0]def/Encoding 256 array def 0 1 255{Encoding exch/.notdef put}for\n"
    "/CharProcs 1 dict def CharProcs begin/.notdef {} def end\n"
    "/BuildGlyph{1 0 -10 -10 10 10 setcachedevice exch/CharProcs get exch 2 copy known "
    "not{pop/.notdef}if get exec}bind def\n"
    "/BuildChar{1 index/Encoding get exch get 1 index/BuildGlyph get exec}bind def\n"
    "currentdict end\n";

// Counts occurrences of a text. The search resumes one character after each hit, not after its
// end, so overlapping hits would count too.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The codec modules and the graphics module, as the host starts them.
class PSWriterTest : public ::testing::Test {
 protected:
  // The codec host must exist before the graphics module is given a pointer to it.
  void SetUp() override {
    host_ = CCodec_ModuleHost::Create();
    ASSERT_NE(host_, nullptr);
    CZR_GraphicsModule::Create();
    CZR_GraphicsModule::Get()->SetCodecModuleManager(host_);
  }
  // Reverse order of SetUp: the module goes first, because it was given the host's pointer. gtest
  // runs this even when an assertion in SetUp failed.
  void TearDown() override {
    CZR_GraphicsModule::Destroy();
    CCodec_ModuleHost::Destroy(host_);
  }

  // A writer at the level over the sink, prolog already written and taken
  // away so that each test sees only its own text.
  void StartWriter(int level = 2, int cmyk = 0) {
    // The old writer is replaced before the old output, so a writer from an earlier round of a
    // loop is gone before the output it was given.
    writer_.reset(new CZR_PSWriter);
    output_.reset(new CZR_PSOutput(&sink_));
    ASSERT_TRUE(output_->Init());
    // The 600 by 400 size becomes the starting clip box {0, 0, 600, 400} that the clip tests
    // return to.
    writer_->Init(output_.get(), level, 600, 400, cmyk);
    writer_->StartProlog();
    sink_.text.clear();
  }

  // Passed to Destroy by TearDown; the smart pointers below are released later, with the fixture
  // object.
  CCodec_ModuleHost* host_ = nullptr;
  // Declared before the output and the writer, so it is destroyed after them: the output holds its
  // address, and the writer holds the output's.
  StringSink sink_;
  std::unique_ptr<CZR_PSOutput> output_;
  std::unique_ptr<CZR_PSWriter> writer_;
};

// A4 page settings in device pixels. At 144 dpi a pixel is half a point, so the margins 20, 40, 60
// and 80 are 10, 20, 30 and 40 points. The expected bounding box follows from that: left 10,
// bottom 40, right 595 - 30 = 565, top 842 - 20 = 822.
ZR_PSPageSettings Settings(int landscape, int copies) {
  ZR_PSPageSettings s;
  s.m_Width = 1190;  // 595 x 842 points at 144 dpi
  s.m_Height = 1684;
  s.m_MarginLeft = 20;
  s.m_MarginTop = 40;
  s.m_MarginRight = 60;
  s.m_MarginBottom = 80;
  s.m_bLandscape = landscape;
  s.m_Dpi = 144;
  s.m_Copies = copies;
  return s;
}

}  // namespace

// The prolog is written by the first real output, here SaveState, and not by Init. EndProlog
// writes its grestore only if a prolog is open, so a call before any output and a second call
// after closing both add nothing.
TEST_F(PSWriterTest, PrologOnceAndClosedByEndProlog) {
  // Checks the length of the expected literal itself, so that a slip made while editing it shows
  // up here and not as a puzzling mismatch further down.
  ASSERT_EQ(kProlog.size(), 649u);
  CZR_PSWriter writer;
  CZR_PSOutput output(&sink_);
  writer.Init(&output, 2, 100, 100, 0);
  writer.EndProlog();  // nothing written yet: nothing to close
  writer.SaveState();
  writer.RestoreState(0);
  EXPECT_EQ(sink_.text, kProlog + "q\nQ\n");
  writer.EndProlog();
  writer.EndProlog();
  EXPECT_EQ(sink_.text, kProlog + "q\nQ\n\ngrestore\n");
}

// Compares whole documents for both orientations, with one copy and with two. In landscape the
// setup matrix swaps the axes: x' = y/2 + 20 and y' = x/2 + 10, where portrait flips y and starts
// from the top at 822. The NumCopies block appears only in the two-copy cases.
TEST_F(PSWriterTest, DscDocumentsByteExact) {
  struct Case {
    int landscape, copies;
    std::string header;
  } cases[] = {
      {0, 1,
       "%%Orientation: Portrait\n%%PageOrder: Ascend\n%%DocumentData: Clean7Bit\n"
       "%%EndComments\n\n%%BeginDefaults\n%%PageBoundingBox: 10 40 565 822\n"
       "%%ViewingOrientation: 1 0 0 1\n%%EndDefaults\n\n%%BeginSetup\nsave\n"
       "1 setlinecap 1 setlinejoin\n<< /PageSize [595 842] /Orientation 0 >> setpagedevice\n"
       "/mysetup [ 72 144 div 0 0 -72 144 div 10 822 ] def\n%%EndSetup\n"},
      {1, 1,
       "%%Orientation: Landscape\n%%PageOrder: Ascend\n%%DocumentData: Clean7Bit\n"
       "%%EndComments\n\n%%BeginDefaults\n%%PageBoundingBox: 10 40 565 822\n"
       "%%ViewingOrientation: 0 1 -1 0\n%%EndDefaults\n\n%%BeginSetup\nsave\n"
       "1 setlinecap 1 setlinejoin\n<< /PageSize [595 842] /Orientation 3 >> setpagedevice\n"
       "/mysetup [ 0 72 144 div 72 144 div 0 20 10 ] def\n%%EndSetup\n"},
      {0, 2,
       "%%Orientation: Portrait\n%%PageOrder: Ascend\n%%DocumentData: Clean7Bit\n"
       "%%EndComments\n\n%%BeginDefaults\n%%PageBoundingBox: 10 40 565 822\n"
       "%%ViewingOrientation: 1 0 0 1\n%%EndDefaults\n\n%%BeginSetup\nsave\n"
       "1 setlinecap 1 setlinejoin\n<< /PageSize [595 842] /Orientation 0 >> setpagedevice\n"
       "/mysetup [ 72 144 div 0 0 -72 144 div 10 822 ] def\n"
       "\n%%BeginNonPPDFeature: NumCopies 2\n1 dict dup /NumCopies 2 -1 roll put setpagedevice\n"
       "%%EndNonPPDFeature\n\n%%EndSetup\n"},
      {1, 2,
       "%%Orientation: Landscape\n%%PageOrder: Ascend\n%%DocumentData: Clean7Bit\n"
       "%%EndComments\n\n%%BeginDefaults\n%%PageBoundingBox: 10 40 565 822\n"
       "%%ViewingOrientation: 0 1 -1 0\n%%EndDefaults\n\n%%BeginSetup\nsave\n"
       "1 setlinecap 1 setlinejoin\n<< /PageSize [595 842] /Orientation 3 >> setpagedevice\n"
       "/mysetup [ 0 72 144 div 72 144 div 0 20 10 ] def\n"
       "\n%%BeginNonPPDFeature: NumCopies 2\n1 dict dup /NumCopies 2 -1 roll put setpagedevice\n"
       "%%EndNonPPDFeature\n\n%%EndSetup\n"},
  };
  // The part shared by all cases. The header of the case comes next, and the prolog follows the
  // setup section, since it waits for the first drawing output.
  const std::string start =
      "%!PS-Adobe-3.0\n%%Creator: Ondrel 2-D Graphic Engine.\n%%LanguageLevel: 2\n"
      "%%Pages: (atend)\n%%BoundingBox: (atend)\n";
  // The text of one empty page. The q and the gsave near the top are matched by the Q before
  // showpage and the grestore after it.
  const std::string page =
      "q\n%%Page: 1 1\n%%EndPageComments\ngsave\n%%BeginPageSetup\nmysetup concat\n"
      "%%EndPageSetup\n"
      "Q\nshowpage\ngrestore\n%%PageTrailer\n\n";
  // The first grestore closes the prolog's gsave; the page count promised with "(atend)" is filled
  // in here.
  const std::string trailer = "\ngrestore\n%%Trailer\n%%Pages: 1\n%%EOF\n";
  for (const Case& c : cases) {
    StringSink sink;
    {
      // The driver lives in its own block so that its destructor has run before the text is
      // compared; a second trailer would then show up in the sink.
      CZR_PSPrinterDriver driver;
      ZR_PSPageSettings s = Settings(c.landscape, c.copies);
      ASSERT_EQ(driver.Init(&sink, &s, 2, 0), 1);
      // Width in millimetres, rounded to nearest: 1190 / 144 * 25.4 = 209.9 gives 210, where
      // cutting off would give 209. Landscape does not swap width and height here.
      EXPECT_EQ(driver.GetDeviceCaps(5), 210);
      EXPECT_EQ(driver.GetDeviceCaps(6), 297);
      driver.BeginRendering();
      driver.BeginPage();
      driver.EndPage();
      driver.EndRendering();
      // The destructor ends the document again: it ends once.
    }
    EXPECT_EQ(sink.text, start + c.header + kProlog + page + trailer)
        << c.landscape << " " << c.copies;
  }
}

TEST_F(PSWriterTest, DriverInitCapsAndRefusals) {
  StringSink sink;  // outlives the driver, which ends the document
  CZR_PSPrinterDriver driver;
  ZR_PSPageSettings s;
  s.m_Width = 4961;
  s.m_Height = 7016;
  s.m_Dpi = 600;
  // Init without a stream fails with 0 and leaves the driver usable: the next call on the same
  // object succeeds.
  EXPECT_EQ(driver.Init(nullptr, &s, 2, 0), 0);
  ASSERT_EQ(driver.Init(&sink, &s, 3, 1), 1);
  EXPECT_EQ(driver.IsDSCMode(), 1);
  // The values 2 here and 514 for selector 7 are the same ones the last test gets from
  // GetDeviceClass and GetRenderCaps on a forced device.
  EXPECT_EQ(driver.GetDeviceCaps(1), 2);
  EXPECT_EQ(driver.GetDeviceCaps(2), 4961);
  EXPECT_EQ(driver.GetDeviceCaps(3), 7016);
  // With a stream there is no DC to ask, and the depth is 32; the driver over a printer DC in a
  // later test reports the DC's own 24.
  EXPECT_EQ(driver.GetDeviceCaps(4), 32);
  EXPECT_EQ(driver.GetDeviceCaps(5), 210);
  EXPECT_EQ(driver.GetDeviceCaps(6), 297);
  EXPECT_EQ(driver.GetDeviceCaps(7), 514);
  EXPECT_EQ(driver.GetDeviceCaps(8), 0);
  EXPECT_EQ(driver.IsPostScriptDriver(), 1);
  EXPECT_EQ(driver.GetNativeSurface(), nullptr);
  ZR_IntRect box;
  EXPECT_EQ(driver.GetClipBox(&box), 1);
  EXPECT_EQ(box, (ZR_IntRect{0, 0, 4961, 7016}));

  CZR_Path path;
  path.AddRectangle(0, 0, 10, 10);
  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(2, 2, ZR_DIB_RGB));
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(2, 2, ZR_DIB_ARGB));
  CZR_AffineMatrix m(2, 0, 0, -2, 0, 2);
  // Any non-null address will do: it shows whether StartDIBits touched the handle. A refused call
  // must leave it as it is, an accepted one sets it to null.
  void* handle = &box;
  // Drops whatever the driver has written so far, so that the empty-text check below covers the
  // refused calls alone.
  sink.text.clear();
  EXPECT_EQ(driver.DrawPath(&path, nullptr, nullptr, 0xFF000000, 0, 2, 0, nullptr, 1), 0);
  EXPECT_EQ(driver.SetDIBits(&rgb, 0, nullptr, 0, 0, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(driver.StretchDIBits(&rgb, 0, 0, 0, 4, 4, nullptr, 0, 0, nullptr, 1), 0);
  // This call and the next differ from the accepted one further down in a single argument each,
  // the final 1 or the 254 in place of 255, and that alone is enough for a refusal.
  EXPECT_EQ(driver.StartDIBits(&rgb, 255, 0, &m, 0, &handle, 0, nullptr, 1), 0);
  EXPECT_EQ(driver.StartDIBits(&rgb, 254, 0, &m, 0, &handle, 0, nullptr, 0), 0);
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(handle, &box);
  // Translucent fills and bitmaps with alpha are left to the caller.
  EXPECT_EQ(driver.DrawPath(&path, nullptr, nullptr, 0x80000000, 0, 2, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.DrawPath(&path, nullptr, nullptr, 0, 0, 2, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.SetDIBits(&argb, 0, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
  // The image is finished within this one call, hence the null handle, and ContinueDIBits has
  // nothing left to do and returns 0.
  EXPECT_EQ(driver.StartDIBits(&rgb, 255, 0, &m, 0, &handle, 0, nullptr, 0), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(driver.ContinueDIBits(nullptr, nullptr), 0);
  EXPECT_EQ(driver.SetPixel(0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(driver.FillRect(&box, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.DrawThinLine(0, 0, 1, 1, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.GetDIBits(&rgb, 0, 0, nullptr, 0), 0);
  // A degenerate matrix draws nothing and counts as done.
  CZR_AffineMatrix flat(0, 0, 1, 1, 0, 0);
  // The matrix has a = b = 0, so its determinant is 0 and the unit square collapses onto a line.
  // The result is 1, not 0, which tells the caller that no fallback drawing is needed.
  sink.text.clear();
  EXPECT_EQ(driver.StartDIBits(&rgb, 255, 0, &flat, 0, &handle, 0, nullptr, 0), 1);
  EXPECT_EQ(sink.text, "");
}

// One writer is used from start to end, so the later expectations depend on the colour, stroke
// state and clip stack left by the earlier steps. Keep the order when adding a step.
TEST_F(PSWriterTest, PathsClipsColoursAndStrokeState) {
  StartWriter();
  CZR_Path path;
  ASSERT_TRUE(path.ResizeDiscard(7));
  path.SetPoint(0, 1, 2, ZR_PT_MOVETO);
  path.SetPoint(1, 3, 4, ZR_PT_LINETO);
  path.SetPoint(2, 5, 6, ZR_PT_BEZIERTO);
  path.SetPoint(3, 7, 8, ZR_PT_BEZIERTO);
  path.SetPoint(4, 9, 10, ZR_PT_BEZIERTO | ZR_PT_CLOSEFIGURE);
  path.SetPoint(5, 11, 12, ZR_PT_LINETO | ZR_PT_CLOSEFIGURE);
  path.SetPoint(6, 13, 14, ZR_PT_BEZIERTO);  // truncated curve
  writer_->OutputPath(&path, nullptr);
  // A curve uses up three points and takes the close flag from the last of them. Point 6 has no
  // two points after it, so it leaves no trace in the text.
  EXPECT_EQ(sink_.text, "1 2 m 3 4 l 5 6 7 8 9 10 c h\n11 12 l h ");
  sink_.text.clear();
  CZR_AffineMatrix twice(2, 0, 0, 2, 1, 0);
  path.Truncate(2);
  writer_->OutputPath(&path, &twice);
  // Points are transformed before they are written: x' = 2x + 1 and y' = 2y take (1, 2) to (3, 4)
  // and (3, 4) to (7, 8).
  EXPECT_EQ(sink_.text, "3 4 m 7 8 l ");

  // Colours: RGB reals, repeated colour not written again, CMYK by the flag.
  sink_.text.clear();
  // Each component is its byte divided by 255: 0x10 is 16 / 255 = 0.062745. The alpha byte is not
  // written.
  writer_->SetColor(0xFF102030, 0, nullptr);
  writer_->SetColor(0xFF102030, 0, nullptr);
  EXPECT_EQ(sink_.text, "0.062745 0.12549 0.188235 rg\n");
  sink_.text.clear();
  // With this flag the four bytes are read as C, M, Y, K from the top, so 0xFF is full cyan and
  // not alpha, and 0x80 gives K = 128 / 255 = 0.501961. The writer was set up for RGB, so the
  // colour is not remembered and the second call writes it again.
  writer_->SetColor(0xFF000080, 0x1FF, nullptr);
  writer_->SetColor(0xFF000080, 0x1FF, nullptr);  // not the writer's space
  EXPECT_EQ(sink_.text, "1 0 0 0.501961 k\n1 0 0 0.501961 k\n");

  // Stroke state: everything the first time, then only what changed.
  sink_.text.clear();
  CZR_StrokeState st;
  st.m_LineWidth = 3;
  st.m_LineCap = CZR_StrokeState::LineCapRound;
  float dashes[2] = {4, 2};
  ASSERT_TRUE(st.SetDashes(dashes, 2));
  writer_->SetStrokeState(&st);
  writer_->SetStrokeState(&st);
  // The second, identical call adds nothing. Join 0 and miter limit 10 are the defaults of the
  // stroke state, written because the writer had no earlier state to compare with.
  EXPECT_EQ(sink_.text, "1 J\n[4 2 ]0 d\n0 j\n3 w\n10 M\n");
  sink_.text.clear();
  st.m_LineJoin = CZR_StrokeState::LineJoinBevel;
  writer_->SetStrokeState(&st);
  EXPECT_EQ(sink_.text, "2 j\n");

  // Clips narrow the clip box; restoring brings the saved one back.
  CZR_Path rect;
  rect.AddRectangle(10.5f, 20, 100, 50.2f);
  writer_->SaveState();
  sink_.text.clear();
  // Mode 2 selects the nonzero rule, W here and f in DrawPath; the mode 1 passed to DrawPath below
  // gives F, the even-odd fill.
  writer_->SetClipByFill(&rect, nullptr, 2);
  EXPECT_EQ(sink_.text, "10.5 20 m 10.5 50.2 l 100 50.2 l 100 20 l 10.5 20 l h W n\n");
  // The box is rounded outwards so that it covers the whole clip: 10.5 goes down to 10 and 50.2 up
  // to 51.
  EXPECT_EQ(writer_->GetClipBox(), (ZR_IntRect{10, 20, 100, 51}));
  sink_.text.clear();
  CZR_AffineMatrix m(1, 0, 0, 1, 5, 5);
  writer_->SetClipByStroke(&rect, &m, &st);
  // The current matrix is kept on the operand stack by "mx Cm" and put back by the final sm. A q
  // and Q pair could not be used for this, as Q would take away the new clip as well.
  EXPECT_EQ(sink_.text.substr(0, 22), "mx Cm [1 0 0 1 5 5]cm ");
  EXPECT_EQ(sink_.text.substr(sink_.text.size() - 18), "strokepath W n sm\n");
  // With 1 the saved state is restored but stays on the stack. That is why the RestoreState(0)
  // after the next clip still finds the full box to go back to.
  writer_->RestoreState(1);
  EXPECT_EQ(writer_->GetClipBox(), (ZR_IntRect{0, 0, 600, 400}));
  writer_->SetClipByFill(&rect, nullptr, 1);
  writer_->RestoreState(0);
  EXPECT_EQ(writer_->GetClipBox(), (ZR_IntRect{0, 0, 600, 400}));
  writer_->RestoreState(0);  // empty stack: the box stays
  EXPECT_EQ(writer_->GetClipBox(), (ZR_IntRect{0, 0, 600, 400}));

  // DrawPath: fill alone, fill and stroke under a matrix.
  sink_.text.clear();
  CZR_Path tri;
  ASSERT_TRUE(tri.ResizeDiscard(3));
  tri.SetPoint(0, 0, 0, ZR_PT_MOVETO);
  tri.SetPoint(1, 10, 0, ZR_PT_LINETO);
  tri.SetPoint(2, 10, 10, ZR_PT_LINETO | ZR_PT_CLOSEFIGURE);
  // A fill without a stroke writes points already transformed, so (10, 10) comes out as 21 20 and
  // no cm is needed.
  EXPECT_EQ(writer_->DrawPath(&tri, &twice, nullptr, 0xFF0000FF, 0, 1, 0, nullptr), 1);
  EXPECT_EQ(sink_.text, "1 0 m 21 0 l 21 20 l h 0 0 1 rg\nF\n");
  sink_.text.clear();
  // With a stroke the matrix goes out as cm and the points stay as they are, so the line width is
  // scaled too. Filling uses up the path, so it runs between q and Q, which brings the path back
  // for the stroke. The blue fill colour is still current from the call before and is not
  // repeated.
  EXPECT_EQ(writer_->DrawPath(&tri, &twice, &st, 0xFF0000FF, 0xFFFF0000, 2, 0, nullptr), 1);
  // (the restores above made the writer forget its stroke state)
  EXPECT_EQ(sink_.text,
            "1 J\n[4 2 ]0 d\n2 j\n3 w\n10 M\n"
            "mx Cm [2 0 0 2 1 0]cm 0 0 m 10 0 l 10 10 l h q f Q 1 0 0 rg\ns sm\n");
}

// Checks which filter is chosen for a given level, size, format and flag, by looking for fragments
// in the output. The compressed data itself is not compared.
TEST_F(PSWriterTest, ImageFiltersAndThresholds) {
  struct Case {
    // The level picks the general filter: FlateDecode exists only from LanguageLevel 3 on, so
    // level 2 has to use RunLengthDecode.
    int level, width, height;
    uint32_t format;
    int flags;
    bool compressible;
    std::vector<std::string> present, absent;
  } cases[] = {
      // 128 pixels: no fax; 136: Group 4.
      {2, 16, 8, 0x001, 0, true, {" 1[16 0 0 -8 0 8]", "false 1 colorimage"}, {"CCITTFax"}},
      {2, 17, 8, 0x001, 0, true,
       {"<</K -1/EndOfBlock false/Columns 17/Rows 8>>/CCITTFaxDecode filter false 1 colorimage"},
       {}},
      {2, 17, 8, 0x101, 0, true, {" true[17 0 0 -8 0 8]", "CCITTFaxDecode filter iM\n"}, {}},
      // 1000 bytes of samples: never compressed; 2000: by the level's filter.
      {3, 1000, 1, 0x008 + 0x400 * 0, 0x400, true, {}, {"Flate", "RunLength"}},
      {2, 250, 1, 0x020, 0, true, {"false 3 colorimage"}, {"Flate", "RunLength"}},
      {3, 500, 1, 0x020, 0, true, {"/FlateDecode filter false 3 colorimage"}, {}},
      {2, 500, 1, 0x020, 0, true, {"/RunLengthDecode filter false 3 colorimage"}, {}},
      // Incompressible data keeps no filter.
      {3, 500, 1, 0x020, 0, false, {"filter false 3 colorimage"}, {"Flate"}},
      // JPEG: 24-bit with flag 0x200, and any one-component image.
      {2, 40, 30, 0x018, 0x200, true, {"/DCTDecode filter false 3 colorimage"}, {}},
      {2, 40, 30, 0x018, 0, true, {"false 3 colorimage"}, {"DCT"}},
      {2, 40, 30, 0x008, 0, true, {"/DCTDecode filter false 1 colorimage"}, {}},
  };
  for (const Case& c : cases) {
    // A fresh writer and an empty sink for each case, so no colour or state carries over.
    StartWriter(c.level);
    CZR_DIBitmap bmp;
    ASSERT_TRUE(bmp.Create(c.width, c.height, c.format));
    // A fixed seed makes the noise the same on every run, so whether it can be compressed does not
    // vary.
    uint32_t seed = 12345;
    for (int y = 0; y < c.height; ++y) {
      uint8_t* row = bmp.ScanlineAt(y);
      for (int i = 0; i < bmp.GetPitch(); ++i) {
        seed = seed * 1103515245 + 12345;
        // The compressible pattern is runs of 16 equal bytes, 0 then 7 then 14, which suits both
        // run-length coding and Flate. The noise takes bits from 16 up, as the low bits of such a
        // generator repeat after short periods.
        row[i] = c.compressible ? uint8_t((i / 16) * 7) : uint8_t(seed >> 16);
      }
    }
    EXPECT_EQ(writer_->SetDIBits(&bmp, 0xFF000000, 3, 4, c.flags, 0, nullptr), 1);
    const std::string& t = sink_.text;
    std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                        std::to_string(c.format);
    // (a mask's colour goes out before the image text)
    EXPECT_EQ(t.rfind("q\n", 0), 0u) << where;
    // The matrix scales the unit square to the image size and flips it, so the offset names the
    // far edge: a 16 by 8 image at (3, 4) gives [16 0 0 -8 3 12].
    EXPECT_NE(t.find("[" + std::to_string(c.width) + " 0 0 -" + std::to_string(c.height) +
                     " 3 " + std::to_string(4 + c.height) + "]cm " + std::to_string(c.width) +
                     " " + std::to_string(c.height)),
              std::string::npos)
        << where << t.substr(0, 80);
    EXPECT_NE(t.find("currentfile/ASCII85Decode filter "), std::string::npos) << where;
    for (const std::string& p : c.present) EXPECT_NE(t.find(p), std::string::npos) << where << p;
    for (const std::string& a : c.absent) EXPECT_EQ(t.find(a), std::string::npos) << where << a;
    // "~>" is the end mark of ASCII85 data; Q then undoes the q at the start.
    EXPECT_EQ(t.substr(t.size() - 5), "~>\nQ\n") << where;
  }
}

TEST_F(PSWriterTest, WithoutCodecModulesImagesGoOutRaw) {
  // Takes away the host that SetUp installed. Both the JPEG flag and level 3 then lead to no
  // filter at all, and ASCII85 is gone as well.
  CZR_GraphicsModule::Get()->SetCodecModuleManager(nullptr);
  StartWriter(3);
  CZR_DIBitmap bmp;
  ASSERT_TRUE(bmp.Create(600, 2, 0x018));
  EXPECT_EQ(writer_->SetDIBits(&bmp, 0, 0, 0, 0x200, 0, nullptr), 1);
  const std::string head = "q\n[600 0 0 -2 0 2]cm 600 2 8[600 0 0 -2 0 2]currentfile false 3 colorimage\n";
  ASSERT_EQ(sink_.text.substr(0, head.size()), head);
  // The samples go out as plain bytes, 600 * 2 * 3 = 3600, followed by the three characters
  // "\nQ\n". Only their number is checked.
  EXPECT_EQ(sink_.text.size(), head.size() + 3600 + 3);
  EXPECT_EQ(sink_.text.substr(sink_.text.size() - 3), "\nQ\n");
}

// Text: Type 3 font definitions and the run forms.
class PSTextTest : public PSWriterTest {
 protected:
  void SetUp() override {
    PSWriterTest::SetUp();
    file_ = ZR_CreateFileRead(zr_test::kDejaVuSans);
    ASSERT_NE(file_, nullptr);
    face_.reset(new CZR_TypeFace);
    ASSERT_TRUE(face_->LoadFromStream(file_, 0, nullptr));
  }
  // The face was loaded from the stream, so it goes before the stream is released, and the modules
  // go last. The file can still be null here if SetUp stopped early.
  void TearDown() override {
    face_.reset();
    if (file_) file_->Release();
    PSWriterTest::TearDown();
  }
  // Draws one run at size 12 in black and returns only the text of that call. Fonts and glyphs
  // defined by earlier calls on the same writer stay known to it, which the repeat test relies on.
  std::string Draw(const std::vector<ZR_GlyphPos>& glyphs, const CZR_AffineMatrix& m) {
    sink_.text.clear();
    EXPECT_EQ(writer_->DrawText((int)glyphs.size(), glyphs.data(), face_.get(), nullptr, &m, 12,
                                0xFF000000, 0, nullptr),
              1);
    return sink_.text;
  }
  // Makes glyphs with consecutive indices starting at first, one for each {x, y} pair.
  static std::vector<ZR_GlyphPos> Glyphs(std::vector<std::vector<float>> at, uint32_t first) {
    std::vector<ZR_GlyphPos> g(at.size());
    for (size_t i = 0; i < at.size(); ++i) {
      g[i].m_GlyphIndex = first + (uint32_t)i;
      g[i].m_OriginX = at[i][0];
      g[i].m_OriginY = at[i][1];
      // The same advance throughout, and it never turns up in the expected runs: the offsets there
      // come from the differences between origins.
      g[i].m_AdvanceWidth = 600;
    }
    return g;
  }
  IZR_FileRead* file_ = nullptr;
  std::unique_ptr<CZR_TypeFace> face_;
};

TEST_F(PSTextTest, GlyphsBecomeType3CharactersInRuns) {
  ASSERT_EQ(kType3.size(), 408u);
  StartWriter();
  CZR_AffineMatrix m(1, 0, 0, -1, 0, 100);
  // One glyph: the font program, its definition, then the Tj form.
  std::string t = Draw(Glyphs({{5, 6}}, 36), m);
  // A search with rfind limited to position 0 tests for a prefix. The order matters: the font must
  // be defined before its CharProcs can be filled.
  ASSERT_EQ(t.rfind("0 0 0 rg\n" + kType3 + "/X0 exch definefont pop\n/X0 Ff/CharProcs get begin/0{n ", 0), 0u);
  EXPECT_NE(t.find("f}bind def end\n/X0 Ff/Encoding get 0/0 put\n"), std::string::npos);
  // Codes are handed out in order of first use, so glyph 36 gets code 00.
  EXPECT_EQ(t.substr(t.find("q[")), "q[1 0 0 -1 0 100]cm\n/X0 12 Sf 5 6 m<00>Tj\nQ\n");
  // The same glyph again: no new definition.
  t = Draw(Glyphs({{7, 8}}, 36), m);
  EXPECT_EQ(t, "q[1 0 0 -1 0 100]cm\n/X0 12 Sf 7 8 m<00>Tj\nQ\n");

  // When all origins share one y, only x offsets are written, with TjX; otherwise x and y pairs go
  // out with TjXY. Origins 0, 10 and 20.5 give [10 10.5 0]: the last glyph has no successor and
  // gets 0.
  struct Case {
    std::vector<std::vector<float>> at;
    std::string run;
  } cases[] = {
      {{{0, 0}, {10, 0}, {20.5f, 0}}, "/X0 12 Sf 0 0 m <000102>\n[10 10.5 0] TjX\n"},
      {{{0, 0}, {10, 2}, {20, 2}}, "/X0 12 Sf 0 0 m <000102>\n[10 2 10 0 0 0] TjXY\n"},
      {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0},
        {11, 0}},
       "/X0 12 Sf 0 0 m <00010203040506070809\n0A0B>\n[1 1 1 1 1 1 1 1 1 1 1 0] TjX\n"},
  };
  for (const Case& c : cases) {
    StartWriter();
    t = Draw(Glyphs(c.at, 36), m);
    // Starts the comparison at "q[", past the font and glyph definitions that come first.
    EXPECT_EQ(t.substr(t.find("q[")), "q[1 0 0 -1 0 100]cm\n" + c.run + "Q\n");
  }
}

TEST_F(PSTextTest, ThreeHundredGlyphsMakeTwoFonts) {
  StartWriter();
  std::vector<std::vector<float>> at;
  for (int i = 0; i < 300; ++i) at.push_back({float(i), 0});
  CZR_AffineMatrix m(1, 0, 0, -1, 0, 100);
  std::string t = Draw(Glyphs(at, 3), m);
  // A Type 3 font here has 256 codes, so 300 glyphs fill /X0 with codes 0 to 255 and leave 44 for
  // /X1, codes 0 to 43.
  EXPECT_EQ(writer_->GetType3FontCount(), 2);
  EXPECT_EQ(Count(t, "exch definefont pop"), 2u);
  EXPECT_NE(t.find("/X0 Ff/Encoding get 255/255 put"), std::string::npos);
  EXPECT_NE(t.find("/X1 Ff/Encoding get 43/43 put"), std::string::npos);
  EXPECT_EQ(t.find("/X1 Ff/Encoding get 44/44 put"), std::string::npos);
  std::string text = t.substr(t.find("q["));
  // Run /X0 ends at the font change: a line feed before every tenth offset.
  size_t r0 = text.find("/X0 12 Sf 0 0 m <"), r1 = text.find("/X1 12 Sf 256 0 m <");
  ASSERT_NE(r0, std::string::npos);
  ASSERT_NE(r1, std::string::npos);
  std::string list0 = text.substr(text.find("[", r0), r1 - text.find("[", r0));
  // 256 offsets with a break before the 10th, 20th and so on up to the 250th make 25 breaks. The
  // first line therefore holds nine offsets and the last one seven. The final offset is 0,
  // although another glyph follows, because /X1 begins with its own moveto at 256 0.
  EXPECT_EQ(Count(list0, "\n"), 25u + 1u);  // 25 breaks and the closing line feed
  EXPECT_EQ(list0.substr(0, 20), "[1 1 1 1 1 1 1 1 1\n1");
  EXPECT_EQ(list0.substr(list0.size() - 20), "\n1 1 1 1 1 1 0] TjX\n");
  // Run /X1 ends with the text: spaces only.
  std::string list1 = text.substr(text.find("[", r1));
  EXPECT_EQ(Count(list1, "\n"), 2u);  // "] TjX\n" and "Q\n"
  // Hex: one line feed once the text reaches 20 characters.
  EXPECT_EQ(text.find("<00010203040506070809\n0A0B0C", r1), text.find("<", r1));
}

TEST_F(PSWriterTest, PassThroughEscapesAndInitialClip) {
  const int escapes[] = {PASSTHROUGH, POSTSCRIPT_DATA};
  // Two rectangles with a gap between x = 110 and x = 200. The clip box expected below is the one
  // that encloses both, {10, 20, 300, 70}.
  const RECT clip[] = {{10, 20, 110, 70}, {200, 20, 300, 70}};
  ZRPRINTERDESC desc{};
  desc.technology = DT_RASPRINTER;
  desc.pageWidth = 600;
  desc.pageHeight = 400;
  desc.dpiX = desc.dpiY = 72;
  desc.widthMM = 212;
  desc.heightMM = 141;
  desc.bitsPerPixel = 24;
  desc.escapes = escapes;
  desc.escapeCount = 2;
  desc.clipRects = clip;
  desc.clipRectCount = 2;
  HDC dc = ZRPlatform_CreatePrinterDC(&desc);
  {
    // The block ends the driver before the log is read and well before the DC is deleted.
    CPSPrinterDriver driver;
    ASSERT_EQ(driver.InitForDC(dc, 2, 0), 1);
    EXPECT_EQ(driver.IsDSCMode(), 0);
    EXPECT_EQ(driver.GetNativeSurface(), dc);
    EXPECT_EQ(driver.GetDeviceCaps(2), 600);
    EXPECT_EQ(driver.GetDeviceCaps(4), 24);
    EXPECT_EQ(driver.GetDeviceCaps(5), 212);
    ZR_IntRect box;
    driver.GetClipBox(&box);
    EXPECT_EQ(box, (ZR_IntRect{10, 20, 300, 70}));
  }
  // The first call, without a buffer, gives the length to allocate; one character is added for the
  // terminating null.
  std::string log(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
  ZRPlatform_GetDCLog(dc, &log[0], log.size());
  // The clip's path went out as the prolog and one escape each.
  EXPECT_NE(log.find("ExtEscape 19 in="), std::string::npos);
  ZRPlatform_ClearDCLog(dc);

  // 3000 bytes: escapes of 1024, 1024 and 952 bytes, each after its count.
  CPSOutput out(dc);
  ASSERT_TRUE(out.Init());
  std::string text(3000, 'x');
  // A length of -1 means the text is null-terminated, and the result is the number of bytes sent,
  // without the counts.
  EXPECT_EQ(out.OutputPS(text.c_str(), -1), 3000);
  log.assign(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
  ZRPlatform_GetDCLog(dc, &log[0], log.size());
  std::vector<std::string> lines;
  // Only pieces that end in a line feed are kept, so the null character at the end of the log does
  // not become a line of its own.
  for (size_t p = 0, e; (e = log.find('\n', p)) != std::string::npos; p = e + 1)
    lines.push_back(log.substr(p, e - p));
  ASSERT_EQ(lines.size(), 3u);
  // The counts are 16-bit, low byte first, shown in hex: 1024 is 0x0400, so "0004", and 952 is
  // 0x03B8, so "B803".
  const char* counts[] = {"0004", "0004", "B803"};
  const size_t sizes[] = {1024, 1024, 952};
  for (int i = 0; i < 3; ++i) {
    std::string head = std::string("ExtEscape 19 in=") + counts[i];
    EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i].substr(0, 40);
    EXPECT_NE(lines[i].find(" out=0"), std::string::npos);
    // After the count come two hex digits for each data byte and then the six characters of "
    // out=0", with nothing else on the line.
    EXPECT_EQ(lines[i].size(), head.size() + 2 * sizes[i] + 6) << i;
  }
  DeleteDC(dc);

  // Without a clip region no clip is written: the DC sees nothing at all.
  desc.clipRects = nullptr;
  desc.clipRectCount = 0;
  dc = ZRPlatform_CreatePrinterDC(&desc);
  {
    CPSPrinterDriver driver;
    ASSERT_EQ(driver.InitForDC(dc, 2, 0), 1);
    log.assign(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
    ZRPlatform_GetDCLog(dc, &log[0], log.size());
    // Shows that the prolog is held back until there is something to draw: creating and
    // initialising the driver sends no PASSTHROUGH, whose number is 19.
    EXPECT_EQ(log.find("ExtEscape 19"), std::string::npos);
  }
  DeleteDC(dc);
}

// The level comes from the DC: if it supports GET_PS_FEATURESETTING and the query succeeds, its
// output value is used, here 3; without that escape the driver settles on level 2.
TEST_F(PSWriterTest, WindowsDeviceCreatesPostScriptDrivers) {
  struct Case {
    std::vector<int> escapes;
    int featureResult;
    DWORD featureOutput;
    int level;
  } cases[] = {
      {{GET_PS_FEATURESETTING, PASSTHROUGH}, 1, 3, 3},
      {{POSTSCRIPT_DATA, PASSTHROUGH}, 0, 0, 2},
  };
  for (const Case& c : cases) {
    ZRPRINTERDESC desc{};
    desc.technology = DT_RASPRINTER;
    desc.pageWidth = 100;
    desc.pageHeight = 80;
    desc.escapes = c.escapes.data();
    desc.escapeCount = (int)c.escapes.size();
    desc.featureResult = c.featureResult;
    desc.featureOutput = c.featureOutput;
    HDC dc = ZRPlatform_CreatePrinterDC(&desc);
    std::unique_ptr<IZR_RenderDeviceDriver> d(CZR_WindowsDevice::CreateDriver(dc, 0));
    auto* ps = dynamic_cast<CPSPrinterDriver*>(d.get());
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->GetWriter()->GetLevel(), c.level);
    // The driver holds the DC, so it is destroyed before the DC is deleted.
    d.reset();
    DeleteDC(dc);
  }
  // The force flag puts a PostScript driver on any DC, at the given level.
  HDC mem = CreateCompatibleDC(nullptr);
  CZR_WindowsDevice forced(mem, 1, 1, 3);
  auto* ps = dynamic_cast<CPSPrinterDriver*>(forced.GetDriver());
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->GetWriter()->GetLevel(), 3);
  EXPECT_EQ(forced.GetDeviceClass(), 2);
  EXPECT_EQ(forced.GetRenderCaps(), 514);
  DeleteDC(mem);
}
