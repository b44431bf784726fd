/*
 * Binds small module bodies to module records through the Make...Module templates and checks what
 * the record entries do around a body: null instances, lifetime, forwarding, tracing and thrown
 * exceptions. Apart from the null instance test, a test goes through Create, some entries and
 * Destroy, just as a host would. The bodies share the liveBodies counter, and the tests that check
 * it set it to 0 first. Where the reported text matters, a PipeCapture stands in for the
 * descriptor and is read after the calls that write to it.
 */
#include "engine/ModuleShims.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/PipeCapture.h"

namespace {

// Raised by body constructors that finish and lowered by the matching destructors. It is global to
// the tests, so a test must zero it before counting or it would inherit whatever an earlier test
// left.
int liveBodies = 0;

class RecordingDecoder {
public:
  explicit RecordingDecoder(const STNStdReport& report) : report(report) { ++liveBodies; }
  ~RecordingDecoder() { --liveBodies; }
  // Text1 is filled before the key and index are looked at, so it changes even when the answer is
  // 0. Only key "Decodes" with Index 0 answers 1.
  int Get(const wchar_t* key, STModuleValue* value) {
    value->Text1 = L".rec";
    return XStr::CompareStatic(key, L"Decodes") == 0 && value->Index == 0;
  }
  int Set(const wchar_t*, STModuleValue*) { return 1; }
  // Fails on a null FileName alone; Flags is not consulted. A zeroed open record therefore takes
  // the failing path, which the trace and silent module tests use.
  int Open(STDecoderOpen* open) {
    if (!open->FileName) {
      NStdReport::Error(L"Error cannot decode external-packet data.", report, L"Open");
      return 0;
    }
    return 1;
  }
  int Close(STEncoderBegin*) { return 1; }
  // LastBlock is the visible mark that the forwarding test looks for; the time argument plays no
  // part.
  int DecodeBlock(STAudioBlock* block, double) {
    block->LastBlock = 1;
    return 1;
  }
  int SetPosition(int64_t) { return 1; }
  int DeleteATag(const wchar_t*, const wchar_t*) { return 1; }

private:
  // Held by value, so the body can still report after the record passed to Create has gone out of
  // scope.
  STNStdReport report;
};

// Reserved methods left out on purpose: the shims answer 0 and the empty text for it.
class ThrowingEncoder {
public:
  explicit ThrowingEncoder(const STNStdReport&) { ++liveBodies; }
  ~ThrowingEncoder() { --liveBodies; }
  // The text given to the exception is what the error line must carry between "Error: " and the
  // entry name.
  int Get(const wchar_t*, STModuleValue*) { throw std::length_error("table overflow"); }
  int Set(const wchar_t*, STModuleValue*) { return 1; }
  // bad_alloc is thrown without a text of its own, yet the test expects "out of memory", so that
  // wording has to come from the shim.
  int BeginConversion(STEncoderBegin*) { throw std::bad_alloc(); }
  int EndConversion(STEncoderBegin*, uint32_t*) { return 1; }
  int EncodeBlock(STAudioBlock*) { throw std::runtime_error("disk gone"); }
};

// Takes the begin record by value, as a body that keeps a copy of it does.
class CopyingEncoder {
public:
  explicit CopyingEncoder(const STNStdReport&) { ++liveBodies; }
  ~CopyingEncoder() { --liveBodies; }
  int Get(const wchar_t*, STModuleValue*) { return 0; }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin*) { return 1; }
  // Differs from the other encoder bodies in two ways the shim has to bridge: the record arrives
  // as a value instead of a pointer, and the result is a bool that callers must see as 1 or 0.
  bool EndConversion(STEncoderBegin begin, uint32_t* tagsWanted) {
    // Lands in the copy. The caller's Failed must still read 0 afterwards, which is how the test
    // tells a copy from the original.
    begin.Failed = 77;
    *tagsWanted = begin.OutFile != nullptr;
    return true;
  }
  int EncodeBlock(STAudioBlock*) { return 1; }
};

// The constructor throws, so no object ever exists and no destructor runs. Create has to turn that
// into a null instance; the methods are there only so that the record can be built.
class UnbuildableEffect {
public:
  explicit UnbuildableEffect(const STNStdReport&) { throw std::runtime_error("no filter tables"); }
  int Get(const wchar_t*, STModuleValue*) { return 0; }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int BeginConversion(STEncoderBegin*, const wchar_t*) { return 1; }
  int EndConversion(STEncoderBegin*) { return 1; }
  int AfterConversion(STEncoderBegin*) { return 1; }
  int PassNonLive(const wchar_t*, STkVAudioInfo*, const wchar_t*, const wchar_t*) { return 1; }
  int PassAudioBlock(STAudioBlock*) { return 1; }
};

// A well-behaved effect body: it counts its life and answers 1 from its working entries, so a 0
// seen through the record for a null instance must come from the shim and not from here.
class CountingEffect {
public:
  explicit CountingEffect(const STNStdReport&) { ++liveBodies; }
  ~CountingEffect() { --liveBodies; }
  int Get(const wchar_t*, STModuleValue*) { return 1; }
  int Set(const wchar_t*, STModuleValue*) { return 1; }
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin*, const wchar_t*) { return 1; }
  int EndConversion(STEncoderBegin*) { return 1; }
  int AfterConversion(STEncoderBegin*) { return 1; }
  int PassNonLive(const wchar_t*, STkVAudioInfo*, const wchar_t*, const wchar_t*) { return 1; }
  int PassAudioBlock(STAudioBlock*) { return 1; }
};

// These are constexpr, so the templates must yield records that are complete at compile time. The
// decoder and effect records take a name, the encoder records do not.
constexpr STDecoderModule kRecordingDecoder = MakeDecoderModule<RecordingDecoder>(L"Recording");
constexpr STEncoderModule kThrowingEncoder = MakeEncoderModule<ThrowingEncoder>();
constexpr STEncoderModule kCopyingEncoder = MakeEncoderModule<CopyingEncoder>();
constexpr STDSPModule kUnbuildableEffect = MakeDSPModule<UnbuildableEffect>(L"Unbuildable");
constexpr STDSPModule kCountingEffect = MakeDSPModule<CountingEffect>(L"Counting");

// Compares the raw bytes, so a write to whichever field of the record shows up without listing the
// fields.
template <class Record>
bool SameBytes(const Record& a, const Record& b) {
  return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// Every entry but Create and Destroy answers 0 for a null instance and leaves the
// records it was handed exactly as they were.
TEST(ModuleShimsTest, NullInstanceAnswersZeroAndTouchesNothing) {
  STModuleValue value;
  // A non-zero pattern is used because a shim that cleared a field would go unnoticed in a record
  // that was zero to begin with.
  std::memset(&value, 0x5A, sizeof value);
  const STModuleValue valueBefore = value;
  STAudioBlock block;
  std::memset(&block, 0x5A, sizeof block);
  const STAudioBlock blockBefore = block;
  STDecoderOpen open;
  std::memset(&open, 0x5A, sizeof open);
  const STDecoderOpen openBefore = open;
  STEncoderBegin begin;
  std::memset(&begin, 0x5A, sizeof begin);
  const STEncoderBegin beginBefore = begin;
  STkVAudioInfo info;
  std::memset(&info, 0x5A, sizeof info);
  const STkVAudioInfo infoBefore = info;
  // The encoder bodies here that write this value store 0 or 1, so a 9 that survives shows that
  // nothing was written.
  uint32_t tagsWanted = 9;

  const STDecoderModule& d = kRecordingDecoder;
  EXPECT_EQ(d.Get(nullptr, L"Decodes", &value), 0);
  EXPECT_EQ(d.Set(nullptr, L"BatchID", &value), 0);
  EXPECT_EQ(d.Open(nullptr, &open), 0);
  EXPECT_EQ(d.Close(nullptr, &begin), 0);
  EXPECT_EQ(d.DecodeBlock(nullptr, &block, 0.0), 0);
  EXPECT_EQ(d.SetPosition(nullptr, 10), 0);
  EXPECT_EQ(d.DeleteATag(nullptr, L"/x", nullptr), 0);
  // Destroy is the exception to the zero answers: a null instance counts as success, much as
  // delete accepts a null pointer.
  EXPECT_EQ(d.Destroy(nullptr), 1);

  // One body has the reserved methods and the other lacks them, so both forms of the shim are run
  // with a null instance. Reserved2 must then give a null pointer, not the empty text that a live
  // instance gives.
  for (const STEncoderModule* e : {&kThrowingEncoder, &kCopyingEncoder}) {
    EXPECT_EQ(e->Reserved1(nullptr), 0);
    EXPECT_EQ(e->Reserved2(nullptr), nullptr);
    EXPECT_EQ(e->BeginConversion(nullptr, &begin), 0);
    EXPECT_EQ(e->EndConversion(nullptr, &begin, &tagsWanted), 0);
    EXPECT_EQ(e->EncodeBlock(nullptr, &block), 0);
    EXPECT_EQ(e->Get(nullptr, L"Extension", &value), 0);
    EXPECT_EQ(e->Set(nullptr, L"Priority", &value), 0);
    EXPECT_EQ(e->Destroy(nullptr), 1);
  }

  const STDSPModule& f = kCountingEffect;
  EXPECT_EQ(f.Reserved1(nullptr), 0);
  EXPECT_EQ(f.Reserved2(nullptr), nullptr);
  EXPECT_EQ(f.BeginConversion(nullptr, &begin, L"x"), 0);
  EXPECT_EQ(f.EndConversion(nullptr, &begin), 0);
  EXPECT_EQ(f.AfterConversion(nullptr, &begin), 0);
  EXPECT_EQ(f.PassNonLive(nullptr, L"/r", &info, L"x", L"q"), 0);
  EXPECT_EQ(f.PassAudioBlock(nullptr, &block), 0);
  EXPECT_EQ(f.Get(nullptr, L"IsLive", &value), 0);
  EXPECT_EQ(f.Set(nullptr, L"BatchID", &value), 0);
  EXPECT_EQ(f.Destroy(nullptr), 1);

  // Compared once at the end, so a single check per record covers the decoder, encoder and effect
  // calls together.
  EXPECT_TRUE(SameBytes(value, valueBefore));
  EXPECT_TRUE(SameBytes(block, blockBefore));
  EXPECT_TRUE(SameBytes(open, openBefore));
  EXPECT_TRUE(SameBytes(begin, beginBefore));
  EXPECT_TRUE(SameBytes(info, infoBefore));
  EXPECT_EQ(tagsWanted, 9u);
}

TEST(ModuleShimsTest, CreateAndDestroyPairUpWithTheBody) {
  liveBodies = 0;
  const STNStdReport report = STNStdReport::Silent();
  // Two different kinds of module are alive at once, which shows that each Create builds its own
  // body: the count must reach 2, then return to 0 after both Destroy calls.
  tModuleInstance a = kRecordingDecoder.Create(&report);
  tModuleInstance b = kCountingEffect.Create(&report);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(liveBodies, 2);
  EXPECT_EQ(kRecordingDecoder.Destroy(a), 1);
  EXPECT_EQ(kCountingEffect.Destroy(b), 1);
  EXPECT_EQ(liveBodies, 0);
}

TEST(ModuleShimsTest, EntriesForwardToTheBody) {
  const STNStdReport report = STNStdReport::Silent();
  tModuleInstance decoder = kRecordingDecoder.Create(&report);
  // The zeroed record has Index 0, the one index for which this body's Get answers 1.
  STModuleValue value{};
  EXPECT_EQ(kRecordingDecoder.Get(decoder, L"Decodes", &value), 1);
  // Seeing the body's text in the caller's record shows that the record itself was handed through
  // and not a copy.
  EXPECT_STREQ(value.Text1, L".rec");
  STAudioBlock block{};
  EXPECT_EQ(kRecordingDecoder.DecodeBlock(decoder, &block, 0.0), 1);
  EXPECT_EQ(block.LastBlock, 1u);
  EXPECT_EQ(kRecordingDecoder.DeleteATag(decoder, L"/x", nullptr), 1);
  kRecordingDecoder.Destroy(decoder);

  // Reserved entries answer 0 and the empty text, also for a body without them.
  tModuleInstance throwing = kThrowingEncoder.Create(&report);
  EXPECT_EQ(kThrowingEncoder.Reserved1(throwing), 0);
  ASSERT_NE(kThrowingEncoder.Reserved2(throwing), nullptr);
  EXPECT_STREQ(kThrowingEncoder.Reserved2(throwing), L"");
  kThrowingEncoder.Destroy(throwing);
}

// Each entry traces "->->" on entry and "<-<-" when it succeeds; Get and Set trace
// their key. A failing entry leaves its error line and no exit marker.
TEST(ModuleShimsTest, EntriesTraceOnTheDebugDescriptor) {
  PipeCapture error, debug;
  // The information descriptor is 0, so only error and debug text is collected, each in its own
  // pipe.
  const STNStdReport report(error.WriteFd(), 0, debug.WriteFd());
  tModuleInstance decoder = kRecordingDecoder.Create(&report);
  STModuleValue value{};
  kRecordingDecoder.Get(decoder, L"Decodes", &value);
  // FileName is null here, so the first Open fails; the second succeeds on the same instance
  // because this body keeps no state between the two calls.
  STDecoderOpen open{};
  open.Flags = STDecoderOpen::ExternalPackets;
  EXPECT_EQ(kRecordingDecoder.Open(decoder, &open), 0);
  open.FileName = L"/music/a.rec";
  EXPECT_EQ(kRecordingDecoder.Open(decoder, &open), 1);
  kRecordingDecoder.Destroy(decoder);

  // Read only after Destroy so that its two markers are included. The failed Open contributes
  // "->->" and the error copy, the good one "->->" and "<-<-".
  EXPECT_EQ(debug.Take(),
            "->->  [Create]\r\n"
            "<-<-  [Create]\r\n"
            "Decodes  [Get]\r\n"
            "->->  [Open]\r\n"
            "*** Error: Error cannot decode external-packet data.  [Open]\r\n"
            "->->  [Open]\r\n"
            "<-<-  [Open]\r\n"
            "->->  [Destroy]\r\n"
            "<-<-  [Destroy]\r\n");
  EXPECT_EQ(error.Take(), "Error cannot decode external-packet data.  [Open]\r\n");
}

// Exceptions from a body (the container and tag code throw) end as an error line naming
// the entry and a failed call instead of unwinding through the host.
TEST(ModuleShimsTest, EscapingExceptionsBecomeErrorLines) {
  liveBodies = 0;
  PipeCapture error;
  const STNStdReport report(error.WriteFd(), 0, 0);

  tModuleInstance encoder = kThrowingEncoder.Create(&report);
  STAudioBlock block{};
  STEncoderBegin begin{};
  STModuleValue value{};
  // The three calls hit three different exception types, and their order fixes the order of the
  // expected lines.
  EXPECT_EQ(kThrowingEncoder.EncodeBlock(encoder, &block), 0);
  EXPECT_EQ(kThrowingEncoder.BeginConversion(encoder, &begin), 0);
  EXPECT_EQ(kThrowingEncoder.Get(encoder, L"Extension", &value), 0);
  kThrowingEncoder.Destroy(encoder);
  // The body outlives its own exceptions and is still destroyed once, so the count is back at 0.
  EXPECT_EQ(liveBodies, 0);

  // A null result leaves no instance to destroy, and the reason goes out under the name "Create".
  EXPECT_EQ(kUnbuildableEffect.Create(&report), nullptr);
  EXPECT_EQ(error.Take(),
            "Error: disk gone  [EncodeBlock]\r\n"
            "Error: out of memory  [BeginConversion]\r\n"
            "Error: table overflow  [Get]\r\n"
            "Error: no filter tables  [Create]\r\n");
}

TEST(ModuleShimsTest, ByValueEndConversionWorksOnACopy) {
  const STNStdReport report = STNStdReport::Silent();
  tModuleInstance encoder = kCopyingEncoder.Create(&report);
  STEncoderBegin begin{};
  // A non-null OutFile makes the body store 1 in tagsWanted. As that starts at 0, the 1 shows that
  // the pointer was passed on even though the record was copied.
  begin.OutFile = L"/out/a.aif";
  uint32_t tagsWanted = 0;
  EXPECT_EQ(kCopyingEncoder.EndConversion(encoder, &begin, &tagsWanted), 1);
  EXPECT_EQ(tagsWanted, 1u);
  EXPECT_EQ(begin.Failed, 0u);
  kCopyingEncoder.Destroy(encoder);
}

TEST(ModuleShimsTest, NullReportMakesASilentModule) {
  liveBodies = 0;
  // A null report must still give the body a usable record, since the failing Open below reports
  // through it.
  tModuleInstance decoder = kRecordingDecoder.Create(nullptr);
  ASSERT_NE(decoder, nullptr);
  STDecoderOpen open{};
  EXPECT_EQ(kRecordingDecoder.Open(decoder, &open), 0);
  kRecordingDecoder.Destroy(decoder);
  EXPECT_EQ(liveBodies, 0);
}

}  // namespace
