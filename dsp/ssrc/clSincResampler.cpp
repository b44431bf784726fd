#include "dsp/ssrc/clSincResampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "dsp/ssrc/clKaiserWindow.h"

namespace {

// Stop-band attenuation the low-pass is designed for, and its transition band: from 95 %
// of the lower rate's Nyquist frequency to that frequency, where nothing may alias.
constexpr double kAttenuationDb = 120.0;
constexpr double kPassEdge = 0.95;
// Kaiser's estimate: taps = (A - 7.95) / (14.36 x transition in cycles per frame); the
// transition is (1 - kPassEdge) / 2 cycles per frame of the lower rate.
constexpr double kTapsAtLowerRate = (kAttenuationDb - 7.95) / (14.36 * (1.0 - kPassEdge) / 2.0);
// The table holds at most this many taps (8 MB of floats) and at least so many phases;
// more phases where it fits, up to the count whose interpolation error lies below the
// stop band.
constexpr int64_t kMaxTableTaps = 1 << 21;
constexpr int kMinPhases = 16;
constexpr int kMaxPhases = 4096;
// A ratio whose filter would reach further than this many input frames to each side
// comes only from a damaged or hostile header.
constexpr int kMaxHalf = 1 << 16;
// Frames read from the source in one go.
constexpr int64_t kReadChunk = 1 << 16;

}  // namespace

void clSincResampler::Reset() {
  mSourceRate = mTargetRate = mChannels = mHalf = mPhases = 0;
  mTable.clear();
  mTable.shrink_to_fit();
  mBuffer.clear();
  mBuffer.shrink_to_fit();
  mOut.clear();
  mOut.shrink_to_fit();
  mBufferStart = 0;
  mNextOutput = 0;
}

double clSincResampler::Tap(double t) const {
  const double edge = t / mHalf;
  if (edge <= -1.0 || edge >= 1.0) return 0.0;
  const double window = clKaiserWindow::ExactI0(mBeta * std::sqrt(1.0 - edge * edge)) / mI0Beta;
  const double u = 2.0 * mCutoff * t;
  const double sinc = u == 0.0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
  return 2.0 * mCutoff * sinc * window;
}

bool clSincResampler::Init(int fs, int ft, int channels) {
  Reset();
  if (fs <= 0 || ft <= 0 || channels <= 0 || fs == ft) return false;
  const double lower = std::min(fs, ft);
  // Going down the filter is as long in time as at the lower rate: more input frames.
  const double half = std::ceil(kTapsAtLowerRate / 2.0 * static_cast<double>(fs) / lower);
  if (half > kMaxHalf) return false;
  mSourceRate = fs;
  mTargetRate = ft;
  mHalf = static_cast<int>(half);
  const int64_t taps = 2 * static_cast<int64_t>(mHalf);
  mPhases = static_cast<int>(std::clamp<int64_t>(kMaxTableTaps / taps, kMinPhases, kMaxPhases));
  mCutoff = (1.0 + kPassEdge) / 4.0 * lower / fs;
  mBeta = clKaiserWindow::Beta(kAttenuationDb);
  mI0Beta = clKaiserWindow::ExactI0(mBeta);
  // Tap j of row p lies (p + mPhases x (mHalf - 1 - j)) / mPhases frames from the output:
  // every row samples one grid of the (even) filter.
  const int64_t gridEnd = static_cast<int64_t>(mPhases) * mHalf;
  std::vector<float> grid(static_cast<size_t>(gridEnd) + 1);
  for (int64_t m = 0; m <= gridEnd; ++m)
    grid[static_cast<size_t>(m)] = static_cast<float>(Tap(static_cast<double>(m) / mPhases));
  mTable.resize(static_cast<size_t>(mPhases + 1) * static_cast<size_t>(taps));
  for (int p = 0; p <= mPhases; ++p) {
    float* row = &mTable[static_cast<size_t>(p) * static_cast<size_t>(taps)];
    for (int64_t j = 0; j < taps; ++j) {
      const int64_t m = p + static_cast<int64_t>(mPhases) * (mHalf - 1 - j);
      row[j] = grid[static_cast<size_t>(m < 0 ? -m : m)];
    }
  }
  // Before the stream, silence: the first outputs weigh frames before frame 0.
  mChannels = channels;
  mBufferStart = -mHalf;
  mBuffer.assign(static_cast<size_t>(mHalf) * static_cast<size_t>(channels), 0.0);
  return true;
}

bool clSincResampler::Run(clSSRCCore::Source& source, clSSRCCore::Sink& sink) {
  if (!IsReady()) return false;
  const size_t ch = static_cast<size_t>(mChannels);
  for (int64_t queued = source.FramesQueued(); queued > 0; queued = source.FramesQueued()) {
    const int64_t frames = std::min(queued, kReadChunk);
    const size_t old = mBuffer.size();
    mBuffer.resize(old + static_cast<size_t>(frames) * ch);
    source.ReadFrames(&mBuffer[old], static_cast<int>(frames));
  }
  const int64_t bufferEnd = mBufferStart + static_cast<int64_t>(mBuffer.size() / ch);
  const size_t taps = 2 * static_cast<size_t>(mHalf);
  constexpr int kOutChunk = 4096;
  mOut.resize(kOutChunk * ch);
  int pending = 0;
  int64_t nextFirst = 0;
  for (;;) {
    // The output's position in input frames, i + rem / ft, kept exact.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mNextOutput) * static_cast<unsigned>(mSourceRate);
    const int64_t i = static_cast<int64_t>(scaled / static_cast<unsigned>(mTargetRate));
    const uint64_t rem = static_cast<uint64_t>(scaled % static_cast<unsigned>(mTargetRate));
    nextFirst = i - mHalf + 1;
    if (i + mHalf >= bufferEnd) break;
    const double position = static_cast<double>(rem) / mTargetRate * mPhases;
    const int p = std::min(static_cast<int>(position), mPhases - 1);
    const double a = position - p;
    const float* r0 = &mTable[static_cast<size_t>(p) * taps];
    const float* r1 = r0 + taps;
    // Every output weighs whole frames that are in the buffer; one beyond it would be made
    // of whatever memory follows.
    if (nextFirst < mBufferStart ||
        static_cast<size_t>(nextFirst - mBufferStart) + taps > mBuffer.size() / ch) {
      std::fprintf(stderr, "Internal error: the resampler's window left its buffer\n");
      std::abort();
    }
    const double* x = &mBuffer[static_cast<size_t>(nextFirst - mBufferStart) * ch];
    double* out = &mOut[static_cast<size_t>(pending) * ch];
    for (size_t c = 0; c < ch; ++c) {
      double s0 = 0.0;
      double s1 = 0.0;
      for (size_t j = 0; j < taps; ++j) {
        const double v = x[j * ch + c];
        s0 += v * r0[j];
        s1 += v * r1[j];
      }
      out[c] = s0 + a * (s1 - s0);
    }
    ++mNextOutput;
    if (++pending == kOutChunk) {
      if (!sink.WriteFrames(mOut.data(), pending)) return false;
      pending = 0;
    }
  }
  if (pending > 0 && !sink.WriteFrames(mOut.data(), pending)) return false;
  // The frames before the next output's first are used up.
  const int64_t drop = std::clamp<int64_t>(nextFirst - mBufferStart, 0, static_cast<int64_t>(mBuffer.size() / ch));
  mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(drop) * ch));
  mBufferStart += drop;
  return true;
}
