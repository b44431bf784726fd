/*
 * Keeps a private copy of a wave-format record and derives frame sizes, time conversions and
 * display texts from it. Constructors, SetPCM, ReduceExtensible and MakeExtensible all end in
 * Assign, which puts a bare header into inlineRecord or a longer record into storage and points
 * `active` at the one in use. The other methods read or write through `active`, and they reach the
 * extension fields only after IsExtensible agrees. Assign repairs PCM and float block sizes and
 * replaces a zero rate or block align by 1. The single-field setters skip that pass, so the
 * arithmetic checks for zero again.
 */
#include "engine/pcm/clWaveFormat.h"

#include <cstring>
#include <limits>
#include <vector>

#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace
{
// Every published KSDATAFORMAT sub-type of a classic format tag is the tag followed by
// the same 12 bytes: xxxxxxxx-0000-0010-8000-00AA00389B71.
constexpr tGUID MakeSubFormat(uint16_t tag)
{
    return tGUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The order in which an extensible record's sub-format is recognised.
constexpr uint16_t kKnownSubFormatTags[] = {kWaveFormatPCM,   kWaveFormatIEEEFloat, kWaveFormatALaw,
                                            kWaveFormatMuLaw, kWaveFormatADPCM,     kWaveFormatMPEG};

// All 16 bytes must agree: a GUID with the right tag in front but a different tail is no match.
bool SubFormatMatches(const tGUID& guid, uint16_t tag)
{
    const tGUID pattern = MakeSubFormat(tag);
    return std::memcmp(&guid, &pattern, sizeof(tGUID)) == 0;
}

// For these two kinds the frame size follows from channels and depth, so Assign may recompute it.
// The block align of a compressed format belongs to its codec and cannot be derived this way.
bool IsPCMOrFloat(uint16_t tag)
{
    return tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat;
}

// a * b / c in 128 bits, truncating toward zero and saturating to the 64-bit range:
// lengths come from file headers and must not overflow on their way to milliseconds.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    // c must not be 0: the callers pass 1, 1000 or a rate already raised to at least 1.
    const __int128 r = static_cast<__int128>(a) * b / c;
    if (r > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (r < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// A sample whose depth is not a whole number of bytes (12 or 20 bits) still takes whole
// bytes: it sits left-justified in the next larger container. Counting bits instead
// (bits x channels / 8) would put the frames of such a file at the wrong offsets.
void RecalcInto(tWAVEFORMATEX* r)
{
    // 20 bits give (20 + 7) / 8 = 3 bytes, so a stereo frame takes 6 bytes and 48000 Hz makes
    // 288000 bytes per second.
    const uint32_t containerBytes = (static_cast<uint32_t>(r->wBitsPerSample) + 7u) / 8u;
    r->nBlockAlign = static_cast<uint16_t>(containerBytes * r->nChannels);
    r->nAvgBytesPerSec = static_cast<uint32_t>(r->nBlockAlign) * r->nSamplesPerSec;
}

// The widest container a PCM or float sample comes in.
constexpr uint32_t kMaxContainerBytes = 8;

// As RecalcInto, but a larger block align that gives every channel a whole container of
// at most 8 bytes is the record's own: some writers put 24-bit samples into 4-byte
// containers, and their frames lie that far apart.
void RecalcKeepingContainers(tWAVEFORMATEX* r)
{
    // Taken before RecalcInto overwrites the field.
    const uint16_t stated = r->nBlockAlign;
    RecalcInto(r);
    // 24-bit stereo computes to 6 bytes. A stated 8 is kept, being 4 whole bytes per channel, and
    // the byte rate follows it; a stated 7 does not divide by 2 and becomes 6. A stated value
    // below the computed one is replaced as well.
    if (stated > r->nBlockAlign && r->nChannels != 0 && stated % r->nChannels == 0 &&
        stated / r->nChannels <= kMaxContainerBytes)
    {
        r->nBlockAlign = stated;
        r->nAvgBytesPerSec = static_cast<uint32_t>(stated) * r->nSamplesPerSec;
    }
}

// The index is the bit number in the channel mask, so the order must not change and
// ChannelMappingText must stop at bit 17.
const char* const kSpeakerMaskNames[18] = {
    "Left",          "Right",          "Center",         "Sub-woofer",       "Back Left",       "Back Right",
    "Left of Center", "Right of Center", "Back Center",  "Side Left",        "Side Right",      "Top Center",
    "Top Front Left", "Top Front Center", "Top Front Right", "Top Back Left", "Top Back Center", "Top Back Right",
};

// The index is the channel count, 0 to 8. Used when the record carries no speaker mask.
const wchar_t* const kDefaultMappings[9] = {
    L"",
    L"Center",
    L"Left, Right",
    L"Left, Right, Sub-woofer",
    L"Left, Right, Back Left, Back Right",
    L"Left, Right, Center, Back Left, Back Right",
    L"Left, Right, Center, Sub-woofer, Back Left, Back Right",
    L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Back Center",
    L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Side Left, Side Right",
};
} // namespace

// MakeSubFormat is constexpr, so these constants are ready before any dynamic initialisation runs.
const tGUID clWaveFormat::kSubFormatPCM = MakeSubFormat(kWaveFormatPCM);
const tGUID clWaveFormat::kSubFormatIEEEFloat = MakeSubFormat(kWaveFormatIEEEFloat);
const tGUID clWaveFormat::kSubFormatALaw = MakeSubFormat(kWaveFormatALaw);
const tGUID clWaveFormat::kSubFormatMuLaw = MakeSubFormat(kWaveFormatMuLaw);
const tGUID clWaveFormat::kSubFormatADPCM = MakeSubFormat(kWaveFormatADPCM);
const tGUID clWaveFormat::kSubFormatMPEG = MakeSubFormat(kWaveFormatMPEG);

// Even the empty descriptor passes through Assign, so its block align and byte rate are 1 while
// the other fields are 0.
clWaveFormat::clWaveFormat() : inlineRecord{}, active(&inlineRecord)
{
    const tWAVEFORMATEX zero{};
    Assign(&zero);
}

clWaveFormat::clWaveFormat(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
    : inlineRecord{}, active(&inlineRecord)
{
    SetPCM(channels, sampleRate, bitsPerSample);
}

clWaveFormat::clWaveFormat(const tWAVEFORMATEX* record) : inlineRecord{}, active(&inlineRecord)
{
    Assign(record);
}

// Without a size the record is trusted to be a full header plus cbSize bytes; a shorter one needs
// the overload that takes a size.
clWaveFormat::clWaveFormat(const void* record) : inlineRecord{}, active(&inlineRecord)
{
    Assign(static_cast<const tWAVEFORMATEX*>(record));
}

clWaveFormat::clWaveFormat(const void* record, uint64_t sizeInBytes) : inlineRecord{}, active(&inlineRecord)
{
    AssignSized(record, sizeInBytes);
}

// Passes exactly the size of the old record, which makes AssignSized derive the missing bit depth
// from the block align.
clWaveFormat::clWaveFormat(const tWAVEFORMAT* record) : inlineRecord{}, active(&inlineRecord)
{
    AssignSized(record, sizeof(tWAVEFORMAT));
}

// A memberwise copy would leave `active` pointing into the other object, so the record itself is
// copied and `active` set anew.
clWaveFormat::clWaveFormat(const clWaveFormat& other) : inlineRecord{}, active(&inlineRecord)
{
    Assign(other.active);
}

// Self-assignment ends in Assign's check for source == active.
clWaveFormat& clWaveFormat::operator=(const clWaveFormat& other)
{
    Assign(other.active);
    return *this;
}

clWaveFormat::~clWaveFormat() = default;

// The check on `active` comes first because Assign does not free storage when it switches to
// inlineRecord: a block left from an earlier record must not count as held.
uint32_t clWaveFormat::HeldExtraBytes() const
{
    if (active == &inlineRecord || storage.size < sizeof(tWAVEFORMATEX))
        return 0;
    return static_cast<uint32_t>(storage.size - sizeof(tWAVEFORMATEX));
}

// Null stands for an all-zero record. Pointers from Get, GetExtensible or GetExtraBytes may dangle
// afterwards, since storage can be freed here.
void clWaveFormat::Assign(const tWAVEFORMATEX* source)
{
    const tWAVEFORMATEX zero{};
    if (source == nullptr)
        source = &zero;
    // The record is already in place. This returns before the repairs below, so assigning a
    // descriptor to itself does not recompute fields changed by setters.
    if (source == active)
        return;

    const uint16_t cbSize = source->cbSize;
    if (cbSize != 0)
    {
        const size_t total = sizeof(tWAVEFORMATEX) + cbSize;
        // A source inside our own storage would be freed before it is read.
        std::vector<uint8_t> aliasCopy;
        const auto* bytes = reinterpret_cast<const uint8_t*>(source);
        const auto* held = static_cast<const uint8_t*>(static_cast<const void*>(storage.data));
        // The source may start anywhere in the held block, for example at a pointer from
        // GetExtraBytes, so the whole range is tested and not just its start.
        if (held != nullptr && bytes >= held && bytes < held + storage.size)
        {
            aliasCopy.assign(bytes, bytes + total);
            bytes = aliasCopy.data();
        }
        storage.Free();
        if (storage.Alloc(total, false, false, 0, false) && storage.data != nullptr)
        {
            std::memcpy(storage.data, bytes, total);
            active = reinterpret_cast<tWAVEFORMATEX*>(storage.data);
        }
        else
        {
            // Without memory for the extra bytes the header alone is still a usable record.
            std::memcpy(&inlineRecord, bytes, sizeof(tWAVEFORMATEX));
            inlineRecord.cbSize = 0;
            active = &inlineRecord;
        }
    }
    else
    {
        // Storage is not touched on this path, so a source lying inside it can be read directly.
        std::memcpy(&inlineRecord, source, sizeof(tWAVEFORMATEX));
        active = &inlineRecord;
    }

    // Tests the effective tag, so extensible PCM and float records are repaired too, while
    // compressed records keep their stated values.
    if (IsPCMOrFloat(GetFormatTag()))
        RecalcKeepingContainers(active);
    if (active->nAvgBytesPerSec == 0)
        active->nAvgBytesPerSec = 1;
    if (active->nBlockAlign == 0)
        active->nBlockAlign = 1;
}

// Accepts three record lengths: a full header with or without extra bytes, the 16-byte PCM form,
// and the older form without a depth. Null or anything shorter gives the zero record.
void clWaveFormat::AssignSized(const void* record, uint64_t sizeInBytes)
{
    tWAVEFORMATEX header{};
    if (record != nullptr && sizeInBytes >= sizeof(tWAVEFORMATEX))
    {
        std::memcpy(&header, record, sizeof(tWAVEFORMATEX));
        // With 30 bytes and a cbSize of 22, 40 would be needed, so only the header survives. An
        // extensible record cut this way no longer counts as extensible, and GetFormatTag returns
        // its stored tag.
        if (sizeInBytes < sizeof(tWAVEFORMATEX) + static_cast<uint64_t>(header.cbSize))
        {
            // Extra bytes the size does not cover are dropped. The caller's record is left
            // as it is: it may be read-only memory.
            header.cbSize = 0;
            Assign(&header);
        }
        else
        {
            Assign(static_cast<const tWAVEFORMATEX*>(record));
        }
        return;
    }
    if (record != nullptr && sizeInBytes >= sizeof(tWAVEFORMAT))
    {
        // The fields behind the copied part stay zero from the initialiser, so cbSize is 0 and
        // Assign reads no further than `header`.
        std::memcpy(&header, record, sizeof(tWAVEFORMAT));
        // The 16-byte form carries its depth at offset 14. For the older form it is derived: block
        // align 4 over 2 channels gives 4 * 8 / 2 = 16 bits.
        if (sizeInBytes == 16)
        {
            std::memcpy(&header.wBitsPerSample, static_cast<const uint8_t*>(record) + 14, 2);
        }
        else if (sizeInBytes == sizeof(tWAVEFORMAT))
        {
            // The old WAVEFORMAT has no bits field: a PCM frame of block align bytes
            // spread over the channels gives it.
            header.wBitsPerSample = header.nChannels == 0
                                        ? 16
                                        : static_cast<uint16_t>(header.nBlockAlign * 8u / header.nChannels);
        }
        Assign(&header);
        return;
    }
    Assign(&header);
}

// Block align and byte rate are left at 0 for Assign to fill: 2 channels, 44100 Hz and 16 bits
// give 4 and 176400.
void clWaveFormat::SetPCM(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    tWAVEFORMATEX r{};
    r.wFormatTag = kWaveFormatPCM;
    r.nChannels = channels;
    r.nSamplesPerSec = sampleRate;
    r.wBitsPerSample = bitsPerSample;
    Assign(&r);
}

const tWAVEFORMATEXTENSIBLE* clWaveFormat::GetExtensible() const
{
    return IsExtensible() ? reinterpret_cast<const tWAVEFORMATEXTENSIBLE*>(active) : nullptr;
}

tWAVEFORMATEXTENSIBLE* clWaveFormat::MutableExtensible()
{
    return IsExtensible() ? reinterpret_cast<tWAVEFORMATEXTENSIBLE*>(active) : nullptr;
}

const uint8_t* clWaveFormat::GetExtraBytes() const
{
    if (active->cbSize == 0)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(active) + sizeof(tWAVEFORMATEX);
}

// Both halves matter: the tag alone does not prove that the extension bytes exist, and the casts
// in GetExtensible and MutableExtensible rely on them.
bool clWaveFormat::IsExtensible() const
{
    return active->wFormatTag == kWaveFormatExtensible && active->cbSize >= kWaveFormatExtensionSize;
}

// Returning the extensible tag itself means the sub-format is not in the known list;
// ReduceExtensible takes that as its sign to refuse.
uint16_t clWaveFormat::GetFormatTag() const
{
    const tWAVEFORMATEXTENSIBLE* ext = GetExtensible();
    if (ext == nullptr)
        return active->wFormatTag;
    for (uint16_t tag : kKnownSubFormatTags)
        if (SubFormatMatches(ext->SubFormat, tag))
            return tag;
    return kWaveFormatExtensible;
}

bool clWaveFormat::IsSubFormat(const tGUID& guid) const
{
    const tWAVEFORMATEXTENSIBLE* ext = GetExtensible();
    return ext != nullptr && std::memcmp(&ext->SubFormat, &guid, sizeof(tGUID)) == 0;
}

// Turns an extensible record into a plain one with the same effective tag. Valid bits and channel
// mask are lost; bytes behind the extension are kept. Returns false, changing nothing, when there
// is no known tag to reduce to.
bool clWaveFormat::ReduceExtensible()
{
    if (!IsExtensible())
        return false;
    const uint16_t tag = GetFormatTag();
    if (tag == kWaveFormatExtensible)
        return false;

    // IsExtensible has ensured that cbSize covers the extension, so this cannot wrap below zero. A
    // cbSize of 22 leaves 0.
    const uint16_t remaining = static_cast<uint16_t>(active->cbSize - kWaveFormatExtensionSize);
    std::vector<uint8_t> plain(sizeof(tWAVEFORMATEX) + remaining);
    // The first 16 bytes end with wBitsPerSample; cbSize, which follows them, gets its new value
    // below.
    std::memcpy(plain.data(), active, 16);
    auto* header = reinterpret_cast<tWAVEFORMATEX*>(plain.data());
    header->wFormatTag = tag;
    header->cbSize = remaining;
    if (remaining != 0)
        std::memcpy(plain.data() + sizeof(tWAVEFORMATEX),
                    reinterpret_cast<const uint8_t*>(active) + sizeof(tWAVEFORMATEXTENSIBLE), remaining);
    Assign(header);
    return true;
}

// Only PCM and float can be converted. Extra bytes of the plain record are not carried over,
// because cbSize is set to the extension alone.
bool clWaveFormat::MakeExtensible()
{
    if (IsExtensible())
        return true;
    const uint16_t tag = active->wFormatTag;
    if (!IsPCMOrFloat(tag))
        return false;

    tWAVEFORMATEXTENSIBLE ext{};
    std::memcpy(&ext.Format, active, 16);
    ext.Format.wFormatTag = kWaveFormatExtensible;
    ext.Format.cbSize = kWaveFormatExtensionSize;
    ext.Samples.wValidBitsPerSample = active->wBitsPerSample;
    // The "reserved" bit: no speaker positions are claimed for the channels.
    ext.dwChannelMask = 0x80000000u;
    ext.SubFormat = tag == kWaveFormatPCM ? kSubFormatPCM : kSubFormatIEEEFloat;
    Assign(&ext.Format);
    return true;
}

// Sets the tightest frame, dropping a wider container that Assign had kept: 24-bit stereo in
// 8-byte frames goes to 6. Unlike Assign it can leave zeros behind.
void clWaveFormat::RecalcBlockAlign()
{
    RecalcInto(active);
}

// Only the count changes; the bytes stay in storage. It never grows, since an extensible record
// already has at least the extension.
void clWaveFormat::NormaliseCbSize()
{
    active->cbSize = IsExtensible() ? kWaveFormatExtensionSize : 0;
}

uint16_t clWaveFormat::GetValidBitsPerSample() const
{
    const tWAVEFORMATEXTENSIBLE* ext = GetExtensible();
    return ext != nullptr ? ext->Samples.wValidBitsPerSample : 0;
}

uint32_t clWaveFormat::GetChannelMask() const
{
    const tWAVEFORMATEXTENSIBLE* ext = GetExtensible();
    return ext != nullptr ? ext->dwChannelMask : 0;
}

// Writes the stored tag even on an extensible record, which then stops being extensible although
// cbSize still counts the extension. SetFormat changes the kind and keeps the extension.
void clWaveFormat::SetFormatTag(uint16_t tag)
{
    active->wFormatTag = tag;
}

void clWaveFormat::SetAvgBytesPerSec(uint32_t bytesPerSecond)
{
    active->nAvgBytesPerSec = bytesPerSecond;
}

void clWaveFormat::SetBlockAlign(uint16_t blockAlign)
{
    active->nBlockAlign = blockAlign;
}

void clWaveFormat::SetChannels(uint16_t channels, bool recalculate)
{
    // A speaker mask describes the old channels; it would lie about the new ones.
    if (tWAVEFORMATEXTENSIBLE* ext = MutableExtensible(); ext != nullptr && channels != active->nChannels)
        ext->dwChannelMask = 0;
    active->nChannels = channels;
    // Runs whatever the tag is, and does not keep wider containers. Pass recalculate = false to
    // preserve a codec's own block align.
    if (recalculate)
        RecalcInto(active);
}

void clWaveFormat::SetSampleRate(uint32_t sampleRate, bool recalculate)
{
    active->nSamplesPerSec = sampleRate;
    if (recalculate)
        RecalcInto(active);
}

// Valid bits follow the depth only when it really changes: setting 32 again on a record with 24
// valid bits in 32 leaves the 24 alone. The comparison must therefore come before the new depth is
// stored.
void clWaveFormat::SetBitsPerSample(uint16_t bits, bool recalculate)
{
    if (tWAVEFORMATEXTENSIBLE* ext = MutableExtensible();
        ext != nullptr && IsPCMOrFloat(GetFormatTag()) && bits != active->wBitsPerSample)
        ext->Samples.wValidBitsPerSample = bits;
    active->wBitsPerSample = bits;
    if (recalculate)
        RecalcInto(active);
}

// A plain record takes any tag. An extensible one keeps its stored tag and changes its sub-format,
// but only for the five tags listed; any other leaves it as it was.
void clWaveFormat::SetFormat(uint16_t tag)
{
    tWAVEFORMATEXTENSIBLE* ext = MutableExtensible();
    if (ext == nullptr)
    {
        active->wFormatTag = tag;
        return;
    }
    switch (tag)
    {
    case kWaveFormatPCM:
    case kWaveFormatADPCM:
    case kWaveFormatIEEEFloat:
    case kWaveFormatALaw:
    case kWaveFormatMuLaw:
        ext->SubFormat = MakeSubFormat(tag);
        break;
    default:
        break;
    }
}

void clWaveFormat::SetValidBitsPerSample(uint16_t bits)
{
    if (tWAVEFORMATEXTENSIBLE* ext = MutableExtensible())
        ext->Samples.wValidBitsPerSample = bits;
}

void clWaveFormat::SetChannelMask(uint32_t mask)
{
    if (tWAVEFORMATEXTENSIBLE* ext = MutableExtensible())
        ext->dwChannelMask = mask;
}

// With 22 bytes held, a request for 40 gives 22. A lowered count can be raised again up to what is
// held; an inline record stays at 0.
void clWaveFormat::SetCbSize(uint16_t cbSize)
{
    // Raising cbSize beyond the held bytes would make readers run past the record.
    const uint32_t held = HeldExtraBytes();
    active->cbSize = cbSize <= held ? cbSize : static_cast<uint16_t>(held);
}

// The minimum of 1, reached by depths below 8 bits, also keeps the division in BytesToSamples
// valid.
uint32_t clWaveFormat::GetBytesPerSample() const
{
    const uint32_t bytes = active->wBitsPerSample / 8u;
    return bytes == 0 ? 1 : bytes;
}

// A zero rate, block align or channel count counts as 1 so that no division by zero
// can come from a hostile header.
int64_t clWaveFormat::BytesToMs(int64_t bytes) const
{
    const int64_t rate = active->nAvgBytesPerSec == 0 ? 1 : active->nAvgBytesPerSec;
    return MulDiv(bytes, 1000, rate);
}

// Rounds down to whole frames: 5 ms at 176400 bytes per second is 882 bytes, and with 4-byte
// frames 880.
int64_t clWaveFormat::MsToBytes(int64_t ms) const
{
    const int64_t bytes = MulDiv(ms, active->nAvgBytesPerSec, 1000);
    if (active->nBlockAlign == 0)
        return bytes;
    return bytes - bytes % active->nBlockAlign;
}

// Rounds toward zero, so with 4-byte blocks 1003 gives 1000 and -5 gives -4.
int64_t clWaveFormat::AlignToBlock(int64_t bytes) const
{
    const int64_t align = active->nBlockAlign == 0 ? 1 : active->nBlockAlign;
    return bytes - bytes % align;
}

// Counts samples over all channels: 7 samples in stereo become 6, which is 3 frames.
int32_t clWaveFormat::AlignToChannels(int32_t samples) const
{
    const int32_t channels = active->nChannels == 0 ? 1 : active->nChannels;
    return samples - samples % channels;
}

// Counts single-channel samples, not frames. The divisor of 1 is there for MulDiv's saturation.
int64_t clWaveFormat::SamplesToBytes(int64_t samples) const
{
    return MulDiv(samples, GetBytesPerSample(), 1);
}

int64_t clWaveFormat::BytesToSamples(int64_t bytes) const
{
    return bytes / static_cast<int64_t>(GetBytesPerSample());
}

XStr clWaveFormat::Dump() const
{
    XStr text(L"Format Tag: ");
    text += XStr2Number::UInt_Str(active->wFormatTag);
    text += L"  Channels: ";
    text += XStr2Number::UInt_Str(active->nChannels);
    text += L"  Bits per Sample: ";
    text += XStr2Number::UInt_Str(active->wBitsPerSample);
    text += L"  Samples Per Second: ";
    text += XStr2Number::UInt_Str(active->nSamplesPerSec);
    text += L"  Bytes Per Second: ";
    text += XStr2Number::UInt_Str(active->nAvgBytesPerSec);
    text += L"  Block Align: ";
    text += XStr2Number::UInt_Str(active->nBlockAlign);
    text += L"  CB Size: ";
    text += XStr2Number::UInt_Str(active->cbSize);
    if (IsExtensible())
    {
        // The stored tag printed first is the extensible one here, so the effective tag is added.
        text += L"  Extensible Sub-Format: ";
        text += XStr2Number::UInt_Str(GetFormatTag());
    }
    return text;
}

XStr clWaveFormat::ChannelMappingText() const
{
    // Zero covers a plain record as well as an extensible one without positions, such as after
    // SetChannels changed the count. Nine or more channels then give an empty text.
    const uint32_t mask = GetChannelMask();
    if (mask == 0)
        return XStr(active->nChannels < 9 ? kDefaultMappings[active->nChannels] : L"");

    XStr text;
    bool first = true;
    // Higher bits have no name. The mask MakeExtensible writes has only bit 31 set, so it is not
    // zero, skips the defaults and yields an empty text.
    for (unsigned bit = 0; bit < 18; ++bit)
    {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (!first)
            text += L",  ";
        text += XStr(kSpeakerMaskNames[bit], false);
        first = false;
    }
    return text;
}

// An extensible record with an unrecognised sub-format falls to the default and shows the
// extensible tag's number.
XStr clWaveFormat::FormatTagText() const
{
    const uint16_t tag = GetFormatTag();
    switch (tag)
    {
    case kWaveFormatPCM:
        return XStr(L"PCM");
    case kWaveFormatIEEEFloat:
        return XStr(L"IEEE Float");
    case kWaveFormatMPEG:
        return XStr(L"MPEG-1 Layer 1 or 2");
    case kWaveFormatMPEGLayer3:
        return XStr(L"MPEG-1 Layer 3");
    default:
        return XStr(L"Unknown ACM ID: ") + XStr2Number::UInt_Str(tag);
    }
}

XStr clWaveFormat::AudioQualityText() const
{
    const uint16_t tag = GetFormatTag();
    const uint16_t bits = active->wBitsPerSample;
    const uint32_t rate = active->nSamplesPerSec;
    if (IsPCMOrFloat(tag))
    {
        // The rates are matched exactly for 16 bits, so 16-bit audio at 96000 Hz matches none of
        // the three and reads "Perfect", as does 24-bit at 44100 Hz.
        if (bits == 16 && rate == 48000)
            return XStr(L"DAT  (Lossless)");
        if (bits == 16 && rate == 44100)
            return XStr(L"CD  (Lossless)");
        if (bits >= 24 && rate >= 48000)
            return XStr(L"DVD  (Lossless)");
        return XStr(L"Perfect  (Lossless)");
    }

    // Bits per second per channel; computed wide so that no header value can overflow it.
    const int64_t channels = active->nChannels == 0 ? 1 : active->nChannels;
    const auto perChannel = static_cast<int32_t>(static_cast<int64_t>(active->nAvgBytesPerSec) * 8 / channels);
    int32_t high = 0;
    int32_t medium = 0;
    if (tag == kWaveFormatMPEG)
    {
        high = 127500;
        medium = 79500;
    }
    else if (tag == kWaveFormatMPEGLayer3)
    {
        high = 95500;
        medium = 63500;
    }
    else
    {
        // Other codecs have no thresholds of their own and are never rated "High".
        return XStr(perChannel >= 127500 ? L"Medium  (Lossy)" : L"Low  (Lossy)");
    }
    // MPEG Layer 3 in stereo at 16000 bytes per second has 64000 bits per channel, at least 63500
    // but below 95500, so "Medium"; 24000 bytes per second gives 96000 and "High".
    if (perChannel >= high)
        return XStr(L"High  (Lossy)");
    if (perChannel >= medium)
        return XStr(L"Medium  (Lossy)");
    return XStr(L"Low  (Lossy)");
}
