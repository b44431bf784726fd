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
  // The conversion uses up to maxThreads threads (the calling one among them; 0: the
  // calling thread alone for one or two channels, else as many as the CPUs the process may
  // use). With more than one, helpers run each pass's FFT
  // stage, one group of neighbouring channels each, while the calling thread finishes the
  // pass before it and reads the next. Their number never changes the output: each
  // channel's arithmetic is the same on any thread.
  bool Init(int fs, int ft, int channels, int maxThreads = 0);
  // Going up with K = 2 or 3 the FFT stage runs as K filters at the target rate (see
  // mSubKernels). Set before Init, this keeps it as one filter at K x the target rate,
  // decimated after it: the same samples up to rounding, with twice as many transforms of
  // twice the size, and every pass as long as the first (kept for comparisons).
  void SetFullRateFilter(bool on) { mFullRateChoice = on; }
  // Going down, set before Init, this runs the FFT stage in single precision: about half
  // the time of its transforms, with rounding errors near 1e-7 of the signal's level
  // (about -130 dB) where double precision keeps them near 1e-16. For outputs of 16 bits or
  // fewer, whose own rounding lies at -98 dB. Going up the stage stays double, and so it
  // does where FFTW's float library cannot be opened.
  void SetSinglePrecision(bool on) { mSingleChoice = on; }
  // Whether the last Init made a single-precision FFT stage.
  bool SinglePrecision() const { return mSingle != nullptr; }
  // The widest vectors the polyphase stages sum with: 512 bits (AVX-512), 256 (AVX) or 128
  // (plain code), each only where the processor has it. Process-wide, for comparing the
  // paths on one machine; set it while no conversion runs. The paths' outputs differ by
  // rounding only.
  static void LimitVectorBits(int bits);
  // out[3i], out[3i + 1], out[3i + 2] = a[i], b[i], c[i] for i < frames: how going down
  // with K = 3 the three sub-filters' outputs go onto the history (with AVX where
  // LimitVectorBits leaves it).
  static void InterleaveThree(const double* a, const double* b, const double* c, int frames, double* out);
  static void InterleaveThree(const float* a, const float* b, const float* c, int frames, double* out);
  // Frees every table and buffer.
  void Reset();

  bool IsReady() const { return mChannels > 0; }
  const clSSRCDesign& Design() const { return mDesign; }
  int Channels() const { return mChannels; }
  // Groups of channels whose FFT stages run side by side: one per thread allowed, at most
  // one per channel.
  int Threads() const { return mGroups; }

  // Frames of input one pass consumes next.
  int FramesWanted() const;
  // Silence to append at the end of a stream: at least kFlushFrames, more when the
  // filters' delay is longer than that much silence lasts at the output rate.
  int FlushFrames() const;

  // Runs every pass that the queued input allows. With last set the stream ends here:
  // the remaining input is taken even when it does not fill a pass (the rest of that pass
  // is zeros) and the output stops at the length the input gives. False when the sink
  // cannot take the output. With helper threads the last pass of a call is finished by
  // the next call (its FFT stage runs on them meanwhile), so its output comes one call
  // later; the call with last set gives out everything.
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
  // A pass once its input is read: its share of the running state, taken when it starts,
  // so that its FFT stage can run while the pass before it is finished.
  struct Pass {
    int set = 0;           // its block buffers (and, going down, its input buffer)
    int length = 0;        // up: samples it adds at the FFT stage's rate
    int produced = 0;      // output frames
    int64_t sumRead = 0;   // input frames read up to and with this pass
    bool ending = false;   // it took the last input of the stream
    int phase = 0;         // polyphase order index of its first output
    int filterPhase = 0;   // up: first block sample kept; down: first block position stuffed
    int64_t start = 0;     // down: history position of its first output
    int64_t drop = 0;      // down: history samples dropped after it
  };

  void BuildPolyphase();
  void BuildKernel();
  template <typename T>
  void BuildSubKernels(const clRealFFTOf<T>& fft, std::vector<typename clRealFFTOf<T>::Array>& kernels);
  // The FFT stage's per-thread arrays (see mSpectra) for parts threads; false when memory
  // cannot be had.
  template <typename T>
  bool AllocateStageArrays(const clRealFFTOf<T>& fft, int parts, std::vector<typename clRealFFTOf<T>::Array>& spectra,
                           std::vector<typename clRealFFTOf<T>::Array>& products,
                           std::vector<typename clRealFFTOf<T>::Array>& subOutputs,
                           std::vector<typename clRealFFTOf<T>::Array>& firstOutputs);
  void AlignUpsampling();
  void AlignDownsampling();
  int PhaseFor(int64_t pos) const;
  // Filters one channel's block (forward transform, kernel, inverse) in place as far as
  // the caller sees: the block may trade places with the spare of part, the thread that
  // runs it.
  void Convolve(clRealFFT::Array& block, int part);
  // The channels are shared out in mGroups groups of neighbours; the first channel of
  // group unit (unit == mGroups gives the channel count).
  int FirstChannel(int unit) const;
  // Takes a freshly read pass's share of the running state; going up this runs its
  // polyphase stage too (one thread), which reads the input buffer.
  void BeginUpsamplePass(Pass& pass);
  void BeginDownsamplePass(Pass& pass);
  void UpsamplePolyphase(const double* frames, int phase, int set, int count);
  // The FFT stage of a pass for channels [first, end) (any thread). Going up the decimated
  // samples go into mOutput directly without helpers, else into the pass's mChannelOut
  // set, which Interleave then gathers (threads writing neighbouring samples of one frame
  // would fight over cache lines).
  void UpsampleFilter(const Pass& pass, int first, int end, int part);
  void UpsampleSplitFilter(const Pass& pass, int first, int end, int part);
  void DownsampleFilter(const Pass& pass, int first, int end, int part);
  // One thread's view of the FFT stage going down, in either precision: the transforms,
  // the sub-filters' spectra and that thread's arrays (subOutput and firstOutput may be
  // absent, see mSubOutputs and mFirstOutputs).
  template <typename T>
  struct StageArrays {
    const clRealFFTOf<T>& fft;
    const std::vector<typename clRealFFTOf<T>::Array>& subKernels;
    T* spectrum;
    T* product;
    T* subOutput;
    T* firstOutput;
  };
  template <typename T>
  void DownsampleFilterOf(const StageArrays<T>& stage, const Pass& pass, int first, int end);
  void Filter(const Pass& pass, int first, int end, int part);
  // The rest of a pass once its FFT stage is done (one thread, passes in order): going
  // down the overlap-add and the polyphase stage, then the output. False when the sink
  // cannot take it.
  bool FinishPass(const Pass& pass, Sink& sink);
  // Collects the oldest pending pass's FFT stage and finishes the pass.
  bool FinishOldest(Sink& sink);
  void DownsamplePolyphase(const Pass& pass);
  void Interleave(int set, int frames);
  void EndDownsamplePass(const Pass& pass);
  // Applies the start-up delay and the end-of-stream limit to the pass's frames.
  bool Emit(const Pass& pass, Sink& sink);

  clSSRCDesign mDesign;
  int mChannels = 0;
  int mHalf = 0;                    // H: new samples per block at the FFT stage's rate (going up
                                    // with sub-filters, of the first pass)
  std::vector<double> mCoefficients; // polyPhases rows of polyTaps
  std::vector<int> mOrder;
  std::vector<int> mStep;
  clRealFFT mFFT;
  clRealFFT::Array mKernel;         // up: spectrum of the FFT-stage filter
  // Going down, the FFT stage filters the source zero-stuffed by K. Only every K-th input
  // of that filter is not zero, so it is run as K filters at the source rate, each of
  // every K-th tap: sub-filter r (taps r, r + K, r + 2K, ...) gives the outputs at
  // positions r, r + K, ... One transform of a block of source samples then serves all K,
  // and a block holds K times as many new samples as the stuffed one would.
  //
  // Going up (K = 2 or 3) only every K-th output of the filter is kept, output m being
  // sum over taps j of h[j] x[mK - j]. Grouped by j mod K that is K filters at the target
  // rate: sub-filter r (taps r, r + K, ...) on the stream x[qK - r], q = 0, 1, ..., and
  // the K results added. The K streams' transforms, multiplied by the sub-filters' spectra,
  // are summed into one spectrum and one inverse transform of N / 2 gives the block's
  // outputs: K + 1 transforms of N / 2 for blocks of up to K x (N / 2 - sub-filter taps)
  // samples at the FFT stage's rate, where the whole filter took two transforms of N for
  // N / 2 of them.
  std::vector<clRealFFT::Array> mSubKernels; // spectra of the K sub-filters
  int mTransform = 0;               // size of the transforms: N, or N / 2 (down with K = 3 beyond
                                    // N = 32768, up with K = 2 or 3)
  bool mFullRateChoice = false;     // see SetFullRateFilter
  bool mSplitUp = false;            // up, the FFT stage as K sub-filters at the target rate
  int mLongPass = 0;                // up: samples at the FFT stage's rate of every pass after the first
  int mPassLength = 0;              // up: those of the next pass (H for the first)
  int mSubBlock = 0;                // down: source frames per block (H / K)
  int mLead = 0;                    // down: source frames a block's transform takes from before it
                                    // (sub-filter taps - 1)
  int mLastSet = 0;                 // down: the input buffer read last
  // Per thread, going down: the block's spectrum, its product with a sub-filter and that
  // one's outputs (where BackwardInto is there), the sub-filters taking them in turn. Going up
  // with sub-filters, one of each per thread: a stream's spectrum, the sum of the products
  // and the time samples (a stream's going in, the outputs coming out).
  std::vector<clRealFFT::Array> mSpectra;
  std::vector<clRealFFT::Array> mProducts;
  std::vector<clRealFFT::Array> mSubOutputs;
  // Going down with K = 3 (where BackwardInto is there), per thread: the first sub-filter's
  // outputs, kept until the other two are back.
  std::vector<clRealFFT::Array> mFirstOutputs;
  // Going down in single precision, the stage's transforms, sub-filter spectra and
  // per-thread arrays in floats instead (mFFT and the double arrays above are then not
  // made). The history and the polyphase stage stay double.
  struct SingleStage {
    clRealFFTSingle fft;
    std::vector<clRealFFTSingle::Array> subKernels;
    std::vector<clRealFFTSingle::Array> spectra;
    std::vector<clRealFFTSingle::Array> products;
    std::vector<clRealFFTSingle::Array> subOutputs;
    std::vector<clRealFFTSingle::Array> firstOutputs;
  };
  std::unique_ptr<SingleStage> mSingle;
  bool mSingleChoice = false;       // see SetSinglePrecision
  // Passes whose FFT stage may be out on the helpers at once, and the buffer sets that takes.
  static constexpr int kMaxDepth = 2;
  static constexpr int kMaxSets = kMaxDepth + 1;
  // Interleaved input frames: going up one buffer, which the polyphase stage reads at the
  // pass's start; going down one per block set, as the FFT stage reads them.
  std::vector<double> mInput[kMaxSets];
  std::vector<double> mOutput;      // interleaved output frames of the pass
  // Per channel, one set, or more with helpers: a pass fills one while the passes before
  // it are filtered or finished from the others.
  std::vector<clRealFFT::Array> mBlocks[kMaxSets];
  // Per thread: a block's twin for out-of-place inverse transforms.
  std::vector<clRealFFT::Array> mSpares;
  std::vector<std::vector<double>> mCarry; // per channel: overlap (up; at the target rate with
                                          // sub-filters) or history (down)
  // Going up with helpers, per set and channel: a pass's outputs before they are
  // interleaved.
  std::vector<std::vector<double>> mChannelOut[2];
  std::unique_ptr<clSSRCWorkers> mWorkers;
  int mGroups = 1;
  bool mOverlap = false;     // helpers run a pass's FFT stage while the previous one ends
  int mDepth = 0;            // passes left pending after a call (0 without helpers)
  int mSets = 1;
  int mNextSet = 0;
  // Passes that wait for their FFT stage (the job of ticket) and their finish, oldest first.
  struct Pending {
    Pass pass;
    uint64_t ticket = 0;
  };
  Pending mPending[kMaxSets];
  int mPendingFirst = 0;
  int mPendingCount = 0;

  // Running state.
  int64_t mReadPos = 0;      // up: in prototype-rate units from the input buffer's start
  int mWaiting = 0;          // up: frames in the input buffer
  int mDecimatePhase = 0;    // up: first block sample the decimation by K keeps
  int64_t mReadPos2 = 0;     // down: in prototype-rate units from the history's start
  int mStuffPhase = 0;       // down: first block position that takes an input sample
  int mPhase = 0;            // index into the order and step tables
  int mDelay = 0;
  bool mDelayPending = false;
  bool mFinished = false;
  int64_t mSumRead = 0;
  int64_t mSumWrite = 0;
};
