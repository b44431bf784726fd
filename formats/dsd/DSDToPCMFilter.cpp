#include "formats/dsd/DSDToPCMFilter.h"

#include <cstring>
#include <new>

namespace {

// One half of the symmetric low-pass filter, from the centre taps outwards: the 96
// taps sum to unity at DC and the pass band ends well below 20 kHz at DSD64.
constexpr double kHalfCoefficients[48] = {
    0.09950731974056658,    0.09562845727714668,    0.08819647126516944,    0.07782552527068175,
    0.06534876523171299,    0.05172629311427257,    0.0379429484910187,     0.02490921351762261,
    0.0133774746265897,     0.003883043418804416,   -0.003284703416210726,  -0.008080250212687497,
    -0.01067241812471033,   -0.01139427235000863,   -0.0106813877974587,    -0.00900790507876605,
    -0.006828859761015335,  -0.004535184322001496,  -0.002425035959059578,  -0.0006922187080790708,
    0.0005700762133516592,  0.001353838005269448,   0.001713709169690937,   0.001742046839472948,
    0.001545601648013235,   0.001226696225277855,   0.0008704322683580222,  0.000538163620053565,
    0.000266446345425276,   7.002968738383528e-05,  -5.279407053811266e-05, -0.0001140625650874684,
    -0.0001304796361231895, -0.0001189970287491285, -9.396247155265073e-05, -6.577634378272832e-05,
    -4.07492895872535e-05,  -2.17407957554587e-05,  -9.163058931391722e-06, -2.017460145032201e-06,
    1.249721855219005e-06,  2.166655190537392e-06,  1.930520892991082e-06,  1.319400334374195e-06,
    7.410039764949091e-07,  3.423230509967409e-07,  1.244182214744588e-07,  3.130441005359396e-08,
};

constexpr int kTables = 6;

bool gBuilt = false;
uint8_t gReverse[256];
float gTables[kTables][256];

}  // namespace

void DSDToPCMFilter::BuildTables() {
  if (gBuilt)
    return;
  for (int i = 0; i < 256; ++i) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
      if ((i >> bit) & 1)
        reversed = static_cast<uint8_t>(reversed | (0x80 >> bit));
    gReverse[i] = reversed;
  }
  // Table t weights one byte with coefficients 8 (5 - t) .. 8 (5 - t) + 7: table 5
  // holds the centre taps, table 0 the outermost ones. A set bit counts +1, a clear
  // one -1; the byte's first (most significant) bit takes the first coefficient.
  for (int t = 0; t < kTables; ++t) {
    for (int v = 0; v < 256; ++v) {
      double sum = 0.0;
      for (int m = 0; m < 8; ++m) {
        const double c = kHalfCoefficients[8 * (5 - t) + m];
        sum += ((v >> (7 - m)) & 1) ? c : -c;
      }
      gTables[t][v] = static_cast<float>(sum);
    }
  }
  gBuilt = true;
}

uint8_t DSDToPCMFilter::Reverse(uint8_t byte) {
  BuildTables();
  return gReverse[byte];
}

DSDToPCMFilter* DSDToPCMFilter::Create() {
  BuildTables();
  DSDToPCMFilter* context = new (std::nothrow) DSDToPCMFilter;
  if (context != nullptr)
    Reset(context);
  return context;
}

void DSDToPCMFilter::Destroy(DSDToPCMFilter* context) { delete context; }

void DSDToPCMFilter::Reset(DSDToPCMFilter* context) {
  std::memset(context->Fifo, kIdle, sizeof context->Fifo);
  context->Position = 0;
}

DSDToPCMFilter* DSDToPCMFilter::Clone(const DSDToPCMFilter* context) {
  DSDToPCMFilter* copy = new (std::nothrow) DSDToPCMFilter;
  if (copy != nullptr)
    *copy = *context;
  return copy;
}

void DSDToPCMFilter::Translate(DSDToPCMFilter* context, uint32_t n, const uint8_t* source, int sourceStride,
                               bool lsbFirst, float* destination, int destinationStride) {
  uint8_t* fifo = context->Fifo;
  uint32_t position = context->Position & 15;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t byte = *source;
    source += sourceStride;
    fifo[position] = lsbFirst ? gReverse[byte] : byte;
    // The byte leaving the newer half of the window joins the older half mirrored.
    uint8_t& older = fifo[(position - 6) & 15];
    older = gReverse[older];
    double acc = 0.0;
    for (uint32_t t = 0; t < kTables; ++t)
      acc += static_cast<double>(gTables[t][fifo[(position - t) & 15]]) +
             static_cast<double>(gTables[t][fifo[(position - 11 + t) & 15]]);
    *destination = static_cast<float>(acc);
    destination += destinationStride;
    position = (position + 1) & 15;
  }
  context->Position = position;
}
