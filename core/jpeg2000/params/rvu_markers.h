// Marker codes of JPEG 2000 code-streams.
#pragma once

namespace rvu_core {

// Gives the code-stream markers as 16-bit values whose high byte is 0xFF, the form in which
// parameter classes compare them with the code handed to check_marker and read_marker. Writers
// pass the same constants to put_word16, high byte first, ahead of the segment's length field,
// which does not count the marker itself.
constexpr int RVU_SOC = 0xFF4F;
constexpr int RVU_CAP = 0xFF50;
constexpr int RVU_SIZ = 0xFF51;
constexpr int RVU_COD = 0xFF52;
constexpr int RVU_COC = 0xFF53;
constexpr int RVU_TLM = 0xFF55;
constexpr int RVU_PLM = 0xFF57;
constexpr int RVU_PLT = 0xFF58;
constexpr int RVU_QCD = 0xFF5C;
constexpr int RVU_QCC = 0xFF5D;
constexpr int RVU_RGN = 0xFF5E;
constexpr int RVU_POC = 0xFF5F;
constexpr int RVU_PPM = 0xFF60;
constexpr int RVU_PPT = 0xFF61;
constexpr int RVU_CRG = 0xFF63;
constexpr int RVU_COM = 0xFF64;
constexpr int RVU_DFS = 0xFF72;
constexpr int RVU_ADS = 0xFF73;
constexpr int RVU_MCT = 0xFF74;
constexpr int RVU_MCC = 0xFF75;
constexpr int RVU_MCO = 0xFF77;
constexpr int RVU_CBD = 0xFF78;
constexpr int RVU_ATK = 0xFF79;
constexpr int RVU_SOT = 0xFF90;
constexpr int RVU_SOP = 0xFF91;
constexpr int RVU_EPH = 0xFF92;
constexpr int RVU_SOD = 0xFF93;
constexpr int RVU_EOC = 0xFFD9;

}  // namespace rvu_core
