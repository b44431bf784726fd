#pragma once

#include "dsp/ssrc/clRealFFT.h"
#include "dsp/ssrc/clSSRCDesign.h"

#include <cstdint>
#include <memory>
#include <vector>

class clSSRCWorkers;

// The arithmetic of the sample-rate converter on interleaved double samples: the two
// filter stages, their tables and work buffers, and the running state of one stream.
// It knows nothing of sample formats: a Source hands it frames as doubles and a Sink takes
// the converted frames, so the PCM front end decides how samples are read and written.
class clSSRCCore {
public:
  // Frames of silence appended to a stream's end so that the filters give out the tail of
  // the audio they still hold.
  static constexpr int kFlushFrames = 16384;

  class Source {
  public:
    virtual ~Source() = default;
    virtual int64_t FramesQueued() const = 0;
    // Reads exactly frames frames (interleaved, channels() doubles each) into dst.
    virtual void ReadFrames(double* dst, int frames) = 0;
  };

  class Sink {
  public:
    virtual ~Sink() = default;
    // Takes count interleaved frames; false when they cannot be stored.
    virtual bool WriteFrames(const double* frames, int count) = 0;
  };

  clSSRCCore();
  ~clSSRCCore();
  clSSRCCore(const clSSRCCore&) = delete;
  clSSRCCore& operator=(const clSSRCCore&) = delete;

  // Builds the filters and buffers for fs -> ft with channels interleaved channels. False
  // (and reset) when the ratio is not supported, fs equals ft, or the tables cannot be had.
  // The channels are filtered on up to maxThreads threads (the calling one among them; 0:
  // one per channel up to the CPUs the process may use). Their number never changes the
  // output: each channel's arithmetic is the same on any thread.
  bool Init(int fs, int ft, int channels, int maxThreads = 0);
  // Frees every table and buffer.
  void Reset();

  bool IsReady() const { return mChannels > 0; }
  const clSSRCDesign& Design() const { return mDesign; }
  int Channels() const { return mChannels; }
  // Threads that filter the channels, the calling one included.
  int Threads() const;

  // Frames of input one pass consumes next.
  int FramesWanted() const;
  // Silence to append at the end of a stream: at least kFlushFrames, more when the
  // filters' delay is longer than that much silence lasts at the output rate.
  int FlushFrames() const;

  // Runs every pass that the queued input allows. With last set the stream ends here:
  // the remaining input is taken even when it does not fill a pass (the rest of that pass
  // is zeros) and the output stops at the length the input gives. False when the sink
  // cannot take the output.
  bool Run(Source& source, bool last, Sink& sink);

  int64_t FramesRead() const { return mSumRead; }
  int64_t FramesWritten() const { return mSumWrite; }

  // The tables, for inspection: polyphase coefficient (row, column), phase order and step,
  // and the FFT-stage filter (before its transform; taps 0 .. fftLength - 1).
  double Coefficient(int row, int column) const;
  int Order(int i) const { return mOrder[i]; }
  int Step(int i) const { return mStep[i]; }
  double FFTTap(int tap) const;

private:
  void BuildPolyphase();
  void BuildKernel();
  void AlignUpsampling();
  void AlignDownsampling();
  int PhaseFor(int64_t pos) const;
  // Filters channel ch's block; the filtered samples end up in mBlocks[ch]. part is the
  // thread that runs it, whose spare block it may use.
  void Convolve(int ch, int part);
  // The channels are shared out in Threads() groups of neighbours; the first channel of
  // group unit (unit == Threads() gives the channel count).
  int FirstChannel(int unit) const;
  // The polyphase stage of a pass for every channel (one thread), and the FFT stage for
  // channels [first, end) (any thread): into mOutput directly when interleaved is set (one
  // thread), else into each channel's mChannelOut, which Interleave then gathers.
  void UpsamplePolyphase(const double* frames);
  void UpsampleFilter(int first, int end, int part, bool interleaved);
  // The FFT stage of a pass for channels [first, end) (any thread) and the polyphase stage
  // for every channel (one thread).
  void DownsampleFilter(int first, int end, int part);
  void DownsamplePolyphase(int64_t start);
  void Interleave(int frames);
  int UpsamplePass();
  int DownsamplePass();
  void EndUpsamplePass();
  void EndDownsamplePass();
  // Applies the start-up delay and the end-of-stream limit to the produced frames.
  bool Emit(int produced, Sink& sink);

  clSSRCDesign mDesign;
  int mChannels = 0;
  int mHalf = 0;                    // H: new samples per FFT block
  std::vector<double> mCoefficients; // polyPhases rows of polyTaps
  std::vector<int> mOrder;
  std::vector<int> mStep;
  clRealFFT mFFT;
  clRealFFT::Array mKernel;         // spectrum of the FFT-stage filter
  std::vector<double> mInput;       // interleaved input frames of the pass
  std::vector<double> mOutput;      // interleaved output frames of the pass
  std::vector<clRealFFT::Array> mBlocks;   // per channel
  // Per thread: a block's twin for out-of-place inverse transforms.
  std::vector<clRealFFT::Array> mSpares;
  std::vector<std::vector<double>> mCarry; // per channel: overlap (up) or history (down)
  // Per channel, with more than one thread: the pass's outputs before they are interleaved
  // (threads writing neighbouring samples of one frame would fight over cache lines).
  std::vector<std::vector<double>> mChannelOut;
  std::unique_ptr<clSSRCWorkers> mWorkers;

  // Running state.
  int64_t mReadPos = 0;      // up: in prototype-rate units from the input buffer's start
  int mWaiting = 0;          // up: frames in the input buffer
  int mDecimatePhase = 0;    // up: first block sample the decimation by K keeps
  int64_t mReadPos2 = 0;     // down: in prototype-rate units from the history's start
  int mStuffPhase = 0;       // down: first block position that takes an input sample
  int mPhase = 0;            // index into the order and step tables
  int mDelay = 0;
  bool mDelayPending = false;
  bool mEnding = false;
  bool mFinal = false;
  bool mFinished = false;
  int64_t mSumRead = 0;
  int64_t mSumWrite = 0;
};
