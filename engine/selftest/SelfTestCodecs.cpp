// The codec self test: test vectors, manifests, decoding with a digest, and the tag
// round trip through a decoder module.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ModuleRecords.h"
#include "engine/clkVDecoder.h"
#include "engine/selftest/SelfTest.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

// What the decoding steps open a file for: audio, its format, its tags and properties.
constexpr uint32_t kDecodeOpenFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                                      STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
// Size of the stack buffer in Download, and so the most bytes that one pass of its loop reads and
// writes.
constexpr uint32_t kDownloadPiece = 1024;
// Decoded lengths may differ by this much from the manifest's before they count as wrong.
constexpr int64_t kLengthToleranceMs = 100;

// A function-local static is built on first use, so the lock exists even for a caller that runs
// during static initialisation.
std::mutex& ServerMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference to the shared text, so ServerMutex must be held for as long as the
// reference is read or assigned. An empty text means no override is set.
XStr& ServerOverride() {
  static XStr address;
  return address;
}

// A vector name is a plain file name on the server and in the cache: anything that could
// step out of the cache folder is refused.
bool IsPlainName(const wchar_t* name) {
  if (name == nullptr || *name == 0) return false;
  const XStr text(name);
  if (text == L"." || text == L"..") return false;
  // FindChar counts from 1 and gives 0 when the character is absent, so a separator in the very
  // first place gives 1 and is refused as well.
  return text.FindChar(L'/') == 0 && text.FindChar(L'\\') == 0;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

XStr TrimmedBlanks(const XStr& text) {
  int first = 0;
  int last = text.Length();
  while (first < last && IsBlank(text.p[first])) ++first;
  while (last > first && IsBlank(text.p[last - 1])) --last;
  // The loops work with 0-based indexes, Mid with 1-based positions. For "  ab " they stop at
  // first = 2 and last = 4, which makes 'a' position 3 and 'b' position 4.
  return text.Mid(first + 1, last);
}

// format must hold exactly one %s, which value fills.
XStr Quoted(const wchar_t* format, const wchar_t* value) { return XStr::PrintFStatic(format, value); }

}  // namespace

void SelfTest::SetTestVectorServer(const wchar_t* baseAddress) {
  std::lock_guard<std::mutex> lock(ServerMutex());
  ServerOverride() = baseAddress ? baseAddress : L"";
}

XStr SelfTest::GetTestVectorServer() {
  {
    // The lock covers only the override. The returned copy is made before the lock is released,
    // and the settings lookup below runs without holding it.
    std::lock_guard<std::mutex> lock(ServerMutex());
    if (!ServerOverride().IsEmpty()) return ServerOverride();
  }
  XStr address;
  XRegistry::GetString(address, kServerSettingValue, kServerSettingHive, kServerSettingKey);
  return address;
}

// Reads "key: value" lines. Lines without a ':' and unknown keys are skipped, a repeated key keeps
// its last value, and a key that is missing leaves its field at "not given".
SelfTest::Manifest SelfTest::ParseManifest(const void* bytes, size_t length) {
  Manifest manifest;
  if (bytes == nullptr) return manifest;
  const size_t used = length < static_cast<size_t>(kManifestBytes) ? length : static_cast<size_t>(kManifestBytes);
  std::string text(static_cast<const char*>(bytes), used);
  // A zero byte ends the text as it would end a C string.
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  const bool crlf = text.find("\r\n") != std::string::npos;
  const std::string separator = crlf ? "\r\n" : "\n";
  size_t start = 0;
  // The <= lets the last line through when no separator follows it. After a trailing separator,
  // start equals the size, which gives one empty line that is skipped for want of a ':', and the
  // next start lies past the end.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    // Lines are split as bytes and decoded afterwards. This cannot cut a character in two, because
    // CR and LF bytes never occur inside a multi-byte UTF-8 sequence.
    XStr line = XStr::FromUTF8N(text.data() + start, end - start);
    start = end + separator.size();
    // The position counts from 1. In "md5: 0A" the ':' is at 4, so the key is Left(3), "md5", and
    // the value starts at 5 as " 0A", which is trimmed to "0A".
    const int colon = line.FindChar(L':');
    if (colon == 0) continue;
    // "md5: 0A1B..." is how manifests are written: the blanks around the ':' and at the
    // line's ends belong to neither side, and neither do the CR or LF of a line ending the
    // other convention uses (a file that mixes them): no digest could match otherwise.
    const XStr key = TrimmedBlanks(line.Left(colon - 1));
    const XStr value = TrimmedBlanks(line.Mid(colon + 1));
    if (key == L"numSamples")
      manifest.numSamples = XStr2Number::Str_Int64(value);
    else if (key == L"lenMS")
      manifest.lenMS = XStr2Number::Str_Int64(value);
    else if (key == L"md5")
      manifest.md5 = value;
  }
  return manifest;
}

bool SelfTest::Download(const wchar_t* url, const wchar_t* path) {
  XFileHTTP source;
  // The source is opened before the target is created, so a url that cannot be opened leaves a
  // file already at path untouched.
  if (url == nullptr || path == nullptr || !source.Open(url)) return false;
  bool noLength = false;
  const int64_t stated = source.GetSize(&noLength);
  XFile target;
  if (!target.Open(path, XFile::kWrite, XFile::kCreateAlways)) return false;
  // A download counts only when every byte arrived and reached the file; a half file
  // would otherwise be cached as the vector and fail every later run.
  bool complete = true;
  int64_t copied = 0;
  uint8_t piece[kDownloadPiece];
  for (;;) {
    bool failed = false;
    const int32_t got = source.Read(piece, kDownloadPiece, XFile::kFromCurrent, &failed);
    if (failed || got < 0) {
      complete = false;
      break;
    }
    if (got == 0) break;
    int32_t written = 0;
    // A short write counts as a failure even when the call itself reports success, since the next
    // piece would then land in the wrong place.
    if (!target.Write(piece, static_cast<uint32_t>(got), XFile::kFromCurrent, &written) || written != got) {
      complete = false;
      break;
    }
    copied += got;
  }
  // A connection that ends early can look like a normal end of data. With 5000 bytes stated and
  // 4096 received, the loop finishes without an error and only this comparison notices. Without a
  // positive stated size, the end of the data is taken as it comes.
  if (!noLength && stated > 0 && copied != stated) complete = false;
  // The file is closed before the delete, because Windows normally refuses to delete a file that
  // is still open.
  target.Close();
  if (!complete) XPath::DeleteFile(XStr(path));
  return complete;
}

XStr SelfTest::TestVectorURL(const wchar_t* name) {
  XStr base = GetTestVectorServer();
  // Without a server the answer stays empty rather than becoming a bare name, and FetchTestVector
  // takes that as "nothing to download".
  if (base.IsEmpty()) return XStr();
  base += name ? name : L"";
  return base;
}

XStr SelfTest::TestVectorPath(const wchar_t* name) {
  XStr folder = XPath::GetProgramDataFolder();
  if (folder.IsEmpty()) return XStr();
  return XPath::Combine(XPath::Combine(folder, L"TestVectors"), name ? name : L"");
}

XStr SelfTest::FetchTestVector(const wchar_t* name) {
  if (!IsPlainName(name)) return XStr();
  const XStr local = TestVectorPath(name);
  if (local.IsEmpty()) return XStr();
  // Existence is the whole cache test, with no check of size or digest. That is why the download
  // goes to a temporary name and only a complete file is moved to this one.
  if (XPath::Exists(local)) return local;
  // Download does not create folders, so the cache folder has to be there first. If creating it
  // fails, opening the target file fails too and the fetch ends empty.
  XPath::CreateFolder(XPath::GetFolder(local));
  const XStr temp = local + L".temp";
  bool fetched = false;
  const XStr url = TestVectorURL(name);
  if (!url.IsEmpty()) {
    fetched = Download(url.p, temp.p);
    // The second attempt asks the server for the name with ".bin" added. The cached file still
    // gets the plain name, so callers and later runs see no difference.
    if (!fetched) fetched = Download((url + L".bin").p, temp.p);
  }
  if (!fetched) {
    XPath::DeleteFile(temp);
    return XStr();
  }
  if (!XPath::MoveFileEx(temp, local, true)) {
    XPath::DeleteFile(temp);
    return XStr();
  }
  return local;
}

bool SelfTest::ReadManifest(const wchar_t* vectorName, Manifest& manifest) {
  // Clears what the caller passed in, so that an early failure does not leave the values of an
  // earlier vector behind.
  manifest = Manifest();
  if (vectorName == nullptr) return false;
  // The extension is replaced, not extended: "tone.flac" and "tone.wav" would both use "tone.txt",
  // so vectors that differ only in extension share one manifest.
  const XStr name = XPath::RemoveExtension(XStr(vectorName)) + L".txt";
  const XStr path = FetchTestVector(name.p);
  if (path.IsEmpty()) return false;
  char bytes[kManifestBytes];
  bool failed = false;
  const int32_t got = XFile::ReadFileAt(path.p, bytes, sizeof bytes, 0, XFile::kFromStart, &failed);
  if (failed || got < 0) return false;
  manifest = ParseManifest(bytes, static_cast<size_t>(got));
  // Either length is enough. A manifest that gives only a digest counts as unreadable.
  return manifest.lenMS > 0 || manifest.numSamples > 0;
}

XStr SelfTest::DecodeFile(const wchar_t* path, Manifest& result) { return DecodeFile(path, path, result); }

// decoderName only selects the module, while path supplies the data. CompareTags relies on this to
// decode a scratch file whose extension says nothing about its format. result is filled only on
// success and is otherwise left cleared.
XStr SelfTest::DecodeFile(const wchar_t* path, const wchar_t* decoderName, Manifest& result) {
  result = Manifest();
  const XStr source(path ? path : L"");
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(decoderName ? decoderName : L"", decoder, STNStdReport()))
    return Quoted(L"Codec not found for '%s'", source.p);

  // Declared outside the if, because the temporary file has to last until decoding is finished.
  XTempFile download;
  XStr local = source;
  if (XFileHTTP::IsURL(source.p)) {
    XStr extension = XPath::GetExtension(source);
    // Cuts a query off the extension, so that the temporary file gets a usable one: in
    // ".flac?id=3" the '?' is at position 6, and Left(5) gives ".flac".
    const int query = extension.FindChar(L'?');
    if (query > 0) extension = extension.Left(query - 1);
    if (!download.Create("selftest-", XStr(extension).GetAnsi()) || !Download(source.p, download.Path.p))
      return Quoted(L"Could not download remote file: %s", source.p);
    local = download.Path;
  }

  STDecoderOpen open{};
  open.FileName = local.p;
  open.Flags = kDecodeOpenFlags;
  if (!decoder.Open(&open)) return Quoted(L"Could not open file for decoding: '%s'", source.p);

  XMD5 digest;
  int64_t frames = 0;
  uint32_t rate = 0;
  bool firstBlock = true;
  for (;;) {
    // A fresh zeroed block for each call, so that fields the decoder leaves alone cannot carry
    // over from the previous block.
    STAudioBlock block{};
    const bool decoded = decoder.DecodeBlock(&block) != 0;
    const bool empty = block.Data == nullptr || block.DataLen == 0;
    // A decoder may mark the end with a last block that carries nothing; an empty block
    // anywhere else would never move the decoding on.
    if (decoded && empty && block.LastBlock) break;
    if (!decoded || empty) {
      decoder.Close(nullptr);
      return Quoted(L"Unable to decode file '%s', is corrupted?", source.p);
    }
    const tWAVEFORMATEX& format = block.Info.WFXEx.Format;
    // The length is computed from one total of frames and one rate, so blocks at different rates
    // could not be turned into a single duration. firstBlock keeps the initial rate of 0 from
    // counting as a change.
    if (!firstBlock && format.nSamplesPerSec != rate) {
      decoder.Close(nullptr);
      return XStr(L"Sample rate changed in mid-file");
    }
    rate = format.nSamplesPerSec;
    firstBlock = false;
    // Must come before the remainder and the division below, which would otherwise divide by zero.
    if (format.nBlockAlign == 0) {
      decoder.Close(nullptr);
      return XStr(L"Bad block align");
    }
    // Only whole frames are accepted. With 16-bit stereo the alignment is 4, so 4096 bytes count
    // as 1024 frames, while 4098 bytes leave 2 over and are refused.
    if (block.DataLen % format.nBlockAlign != 0) {
      decoder.Close(nullptr);
      return XStr(L"Unaligned data returned");
    }
    // The digest runs on across blocks, so it depends on the PCM bytes alone and not on how the
    // decoder divides them.
    XMD5::Update(digest, block.Data, block.DataLen);
    frames += block.DataLen / format.nBlockAlign;
    if (block.LastBlock) break;
  }
  decoder.Close(nullptr);

  uint8_t bytes[16];
  XMD5::Final(bytes, digest);
  result.numSamples = frames;
  // Rounds to the nearest millisecond: 1000 frames at 44100 Hz are 22.68 ms and give 23. With a
  // rate of 0 the length stays at "not given".
  if (rate != 0)
    result.lenMS = static_cast<int64_t>(std::floor(static_cast<double>(frames) * 1000.0 / rate + 0.5));
  result.md5 = XStr(bytes, 16);
  return XStr();
}

XStr SelfTest::DecodeAndCheck(const wchar_t* path, const Manifest& manifest) {
  return DecodeAndCheck(path, path, manifest);
}

XStr SelfTest::DecodeAndCheck(const wchar_t* path, const wchar_t* decoderName, const Manifest& manifest) {
  Manifest decoded;
  XStr error = DecodeFile(path, decoderName, decoded);
  if (!error.IsEmpty()) return error;
  // A sample count must match exactly.
  if (manifest.numSamples > 0 && manifest.numSamples != decoded.numSamples)
    return XStr::PrintFStatic(L"Decoded length mismatch: expected %s samples, got %s",
                              XStr2Number::Int64_Str(manifest.numSamples), XStr2Number::Int64_Str(decoded.numSamples));
  // The length in milliseconds is used only when the manifest has no sample count. For 5000 ms
  // expected, 5100 still passes and 5101 fails.
  if (manifest.numSamples <= 0 && manifest.lenMS > 0 &&
      std::llabs(decoded.lenMS - manifest.lenMS) > kLengthToleranceMs)
    return XStr::PrintFStatic(L"Decoded length mismatch: expected %s ms, got %s",
                              XStr2Number::Int64_Str(manifest.lenMS), XStr2Number::Int64_Str(decoded.lenMS));
  // Compared without regard to case, so a manifest may write its hex digits either way.
  if (!manifest.md5.IsEmpty() && manifest.md5.Comparei(decoded.md5.p) != 0)
    return XStr::PrintFStatic(L"Decoded data mismatch: expected MD5 of %s, got %s", manifest.md5, decoded.md5);
  return XStr();
}

XStr SelfTest::RunVectorTest(const wchar_t* vectorName) {
  Manifest manifest;
  // The manifest is fetched first, so a vector without a usable one is not downloaded at all.
  if (!ReadManifest(vectorName, manifest)) return XStr(L"Could not read manifest");
  const XStr local = FetchTestVector(vectorName);
  if (local.IsEmpty()) return XStr(L"Could not download remote file");
  return DecodeAndCheck(local.p, manifest);
}

XStr SelfTest::OpenDecoder(const wchar_t* path, NTag& tags) { return OpenDecoder(path, path, tags); }

XStr SelfTest::OpenDecoder(const wchar_t* path, const wchar_t* decoderName, NTag& tags) {
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(decoderName ? decoderName : L"", decoder, STNStdReport()))
    return XStr(L"No matching decoder found");
  STDecoderOpen open{};
  open.FileName = path;
  open.Flags = STDecoderOpen::ReadIDTags;
  if (!decoder.Open(&open)) return XStr(L"kVDecoder.Open failed");
  // Parsed ahead of Close, so nothing depends on the module's tag data outliving the decoder. When
  // the module returns no tags, the caller's object is left as it was.
  if (open.Tags != nullptr && open.TagsSize > 0) tags.FromRawData(open.Tags, open.TagsSize);
  decoder.Close(nullptr);
  return XStr();
}

XStr SelfTest::WriteTags(const wchar_t* path, const NTag& tags) { return WriteTags(path, path, tags); }

XStr SelfTest::WriteTags(const wchar_t* path, const wchar_t* decoderName, const NTag& tags) {
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(decoderName ? decoderName : L"", decoder, STNStdReport()))
    return XStr(L"No matching decoder found");
  XMemBuffer raw;
  // The size travels in the signed 32-bit Choice field, where anything above 0x7FFFFFFF would not
  // fit.
  if (!tags.ToRawData(raw) || raw.used > 0x7FFFFFFFu) return XStr(L"Writing tags failed");
  STModuleValue value{};
  value.Text1 = path;
  // The value only points into raw, so raw has to stay alive and unchanged until Set returns.
  value.Data = raw.data;
  value.Choice = static_cast<int32_t>(raw.used);
  if (!decoder.Set(L"IDTags", &value)) return XStr(L"Writing tags failed");
  return XStr();
}

XStr SelfTest::CompareTags(const wchar_t* vectorPath, const NTag* const* tagSets, int setCount,
                           const Manifest& manifest, const wchar_t* scratchPath) {
  const XStr vector(vectorPath ? vectorPath : L"");
  const XStr scratch(scratchPath ? scratchPath : L"");
  if (!XPath::CopyFile(vector, scratch, false)) return XStr(L"Could not copy test vector to temp");
  // All sets go into the same scratch file one after another, so from the second set on, each
  // write meets the tags of the one before.
  for (int set = 0; set < setCount; ++set) {
    const NTag& written = *tagSets[set];
    XStr error = WriteTags(scratch.p, vector.p, written);
    if (!error.IsEmpty()) return error;
    NTag read;
    error = OpenDecoder(scratch.p, vector.p, read);
    if (!error.IsEmpty()) return error;
    // The loop covers the written tags only, so extra tags that a module adds by itself do not
    // fail the comparison.
    for (int64_t i = 0; i < written.Count(); ++i) {
      const STInternalTag* field = written.GetAt(i);
      const STInternalTag* back = read.FindTag(field->Name.p);
      if (back == nullptr) return XStr::PrintFStatic(L"Tag not found: %s", field->Name);
      // Sizes are compared first: the memcmp below reads the written length from both buffers.
      // Equal sizes of zero mean a text tag, which is compared by value.
      if (field->Data.used != back->Data.used)
        return XStr::PrintFStatic(L"Binary data mismatch on %s, %u vs %u bytes", field->Value,
                                  static_cast<uint32_t>(field->Data.used), static_cast<uint32_t>(back->Data.used));
      if (field->Data.used == 0) {
        if (field->Value.Compare(back->Value.p) != 0)
          return XStr::PrintFStatic(L"Expected %s=%s, got %s", field->Name, field->Value,
                                    back->Value.IsEmpty() ? XStr(L"[blank]") : back->Value);
      } else if (std::memcmp(field->Data.data, back->Data.data, field->Data.used) != 0) {
        return XStr::PrintFStatic(L"Binary data content mismatch on %s", field->Value);
      }
    }
  }
  // The audio is checked once, after the last write, so damage done by any of the writes and still
  // present shows up here.
  return DecodeAndCheck(scratch.p, vector.p, manifest);
}

XStr SelfTest::RunCodecTests(const wchar_t* vectorName) {
  Manifest manifest;
  if (!ReadManifest(vectorName, manifest)) return XStr(L"Could not load manifest");
  const XStr vector = FetchTestVector(vectorName);
  if (vector.IsEmpty()) return XStr(L"Could not acquire test vector");

  const XStr extension = FileExtensionUpper(vector.p);
  const bool pictures = extension != L".W64" && extension != L".CAF";
  const bool m4a = extension == L".M4A";
  // CompareTags looks each tag up by the exact name it was written under, so the M4A names leave
  // out the description that the other formats get.
  const wchar_t* firstPicture = m4a ? L"_albumart_1" : L"_albumart_1_Front Album Cover";
  const wchar_t* secondPicture = m4a ? L"_albumart_2" : L"_albumart_2_Back Album Cover";

  NTag sets[6];
  for (int i = 0; i < 6; ++i) {
    sets[i].AddTag(L"artist", XStr::PrintFStatic(L"test artist %i", i + 1).p);
    sets[i].AddTag(L"title", XStr::PrintFStatic(L"test title %i", i + 1).p);
  }
  if (pictures) {
    const XStr jpegPath = FetchTestVector(L"JPEG.jpeg");
    const XStr pngPath = FetchTestVector(L"PNG.png");
    if (jpegPath.IsEmpty() || pngPath.IsEmpty()) return XStr(L"Could not acquire picture files");
    XMemBuffer jpeg, png;
    if (!XFile::ReadFile(jpegPath.p, jpeg) || !XFile::ReadFile(pngPath.p, png))
      return XStr(L"Could not load picture files");
    // The order exercises growing and shrinking tags: two sets without pictures, one with both,
    // one with none again, then the JPEG alone and the PNG alone.
    sets[2].AddTagData(firstPicture, jpeg.data, jpeg.used);
    sets[2].AddTagData(secondPicture, png.data, png.used);
    sets[4].AddTagData(firstPicture, jpeg.data, jpeg.used);
    sets[5].AddTagData(firstPicture, png.data, png.used);
  }
  const NTag* setList[6] = {&sets[0], &sets[1], &sets[2], &sets[3], &sets[4], &sets[5]};

  // Once under the vector's own extension, once under one no module claims: the module
  // is chosen by the vector's name, so the second pass shows that writing tags does not
  // depend on the scratch file's name.
  const char* scratchExtensions[2] = {nullptr, "._"};
  const XStr vectorExtension = XPath::GetExtension(vector);
  for (const char* scratchExtension : scratchExtensions) {
    // Created inside the loop, so each pass starts from a new scratch file with its own extension.
    XTempFile scratch;
    XStr ownExtension(vectorExtension);
    if (!scratch.Create("selftest-", scratchExtension ? scratchExtension : ownExtension.GetAnsi()))
      return XStr(L"Could not copy test vector to temp");
    XStr error = CompareTags(vector.p, setList, 6, manifest, scratch.Path.p);
    if (!error.IsEmpty()) return error;
  }
  return XStr();
}

XStr SelfTest::CheckRadioDirectory(const wchar_t* serverAddress) {
  XStr url(serverAddress ? serverAddress : L"");
  // Removes slashes at the end of the address, so the path added next does not produce a double
  // one.
  XPath::RemoveTrailingSlashes(url);
  url += L"/Browse.ashx";
  XFileHTTP source;
  if (serverAddress == nullptr || *serverAddress == 0 || !source.Open(url.p)) return XStr(L"Could not fetch content");
  if (source.ContentType != L"text/xml")
    return XStr::PrintFStatic(L"Got content type of \"%s\", expected \"text/xml\"", source.ContentType);
  bool noLength = false;
  int64_t length = source.GetSize(&noLength);
  // Without a stated length the first 128 bytes are requested, which is more than the 38 the
  // header check needs.
  if (noLength || length <= 0) length = 128;
  if (length > 0xFFFFFFFFll) return XStr(L"Nonsensical content-length");
  // The nothrow form gives null instead of an exception, so that running out of memory is reported
  // as error text like every other failure here.
  std::unique_ptr<char[]> body(new (std::nothrow) char[static_cast<size_t>(length)]);
  if (!body) return XStr(L"Memory allocation error");
  // The whole body in one piece: the reader may hand it over in several reads.
  int64_t got = 0;
  while (got < length) {
    bool failed = false;
    // Each request is capped at 1 MiB (1 << 20), which keeps the count within the 32-bit argument
    // and result even for a body of several gigabytes.
    const int32_t n = source.Read(body.get() + got, static_cast<uint32_t>(std::min<int64_t>(length - got, 1 << 20)),
                                  XFile::kFromCurrent, &failed);
    if (failed || n <= 0) break;
    got += n;
  }
  if (got < length) return XStr(L"Premature EOF");
  // The header comparison reads 38 bytes, so a shorter body has to be turned away first.
  if (length <= 37) return XStr(L"Returned content too short");
  static const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // sizeof counts the terminating zero as well, hence the minus one. The assertion keeps the
  // literal 38 below in step with the text.
  static_assert(sizeof kHeader - 1 == 38);
  if (std::memcmp(body.get(), kHeader, 38) != 0) return XStr(L"Expected XML header not found");
  return XStr();
}

XStr SelfTest::FileExtensionUpper(const wchar_t* path) {
  return XPath::GetExtension(XStr(path ? path : L"")).Upper();
}
