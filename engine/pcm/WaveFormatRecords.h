#pragma once
// The on-disk/on-wire audio format records: exactly the little-endian, packed layouts
// of a WAV "fmt " chunk and of the format part of the module records. They are plain
// data so that they can be copied byte for byte into and out of files and blocks.

#include <cstdint>

#pragma pack(push, 1)

struct tGUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// The 14-byte WAVEFORMAT of old "fmt " chunks: no bits-per-sample field.
struct tWAVEFORMAT
{
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
};

struct tWAVEFORMATEX
{
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct tWAVEFORMATEXTENSIBLE
{
    tWAVEFORMATEX Format;
    union
    {
        uint16_t wValidBitsPerSample;
        uint16_t wSamplesPerBlock;
        uint16_t wReserved;
    } Samples;
    uint32_t dwChannelMask;
    tGUID SubFormat;
};

#pragma pack(pop)

static_assert(sizeof(tGUID) == 16);
static_assert(sizeof(tWAVEFORMAT) == 14);
static_assert(sizeof(tWAVEFORMATEX) == 18);
static_assert(sizeof(tWAVEFORMATEXTENSIBLE) == 40);

// Format tags the engine itself knows by number.
enum : uint16_t
{
    kWaveFormatPCM = 0x0001,
    kWaveFormatADPCM = 0x0002,
    kWaveFormatIEEEFloat = 0x0003,
    kWaveFormatALaw = 0x0006,
    kWaveFormatMuLaw = 0x0007,
    kWaveFormatMPEG = 0x0050,
    kWaveFormatMPEGLayer3 = 0x0055,
    kWaveFormatExtensible = 0xFFFE,
};

// The extension of WAVEFORMATEXTENSIBLE is 22 bytes long (valid bits, channel mask,
// sub-format GUID); a shorter cbSize cannot hold it.
constexpr uint16_t kWaveFormatExtensionSize = 22;
