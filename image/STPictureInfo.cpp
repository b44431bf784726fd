/*
 * Recognises a picture by its leading bytes and reads its size, depth and alpha from the headers,
 * without decoding pixels. The STPictureInfo constructors wrap memory or a file in a fileIn;
 * ProbePictureHeader consumes two bytes and picks the format's probe, which fills a PictureHeader
 * that Fill copies into the public record. The stream position is shared state: a probe continues
 * behind those two bytes unless it seeks. Short or malformed data throws invalid_input, which the
 * constructors turn into a default record.
 */
#include "image/STPictureInfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/files/XFile.h"

namespace {

// Thrown by the readers when the data ends or is no picture; the probe's callers only
// ever see an all-zero record.
struct invalid_input {};

// read and skip may stop short and return what they managed; the Exact forms turn a short count
// into invalid_input, so the probes need no checks of their own for the end of the data.
class streamIn {
public:
    virtual ~streamIn() = default;
    virtual size_t read(void* buffer, size_t count) = 0;
    virtual void readExact(void* buffer, size_t count) {
        if (read(buffer, count) != count) throw invalid_input();
    }
    virtual size_t skip(size_t count) = 0;
    virtual void skipExact(size_t count) {
        if (skip(count) != count) throw invalid_input();
    }
};

class fileIn : public streamIn {
public:
    virtual bool canSeek() = 0;
    virtual void seek(uint64_t position) = 0;
    virtual uint64_t getPosition() = 0;
    virtual uint64_t getSize() = 0;

    // Stops at the end of the data instead of seeking past it: at position 90 of 100, skipping 20
    // moves to 100 and returns 10, which skipExact then rejects.
    size_t skip(size_t count) override {
        uint64_t position = getPosition(), size = getSize();
        size_t n = position >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(count, size - position));
        seek(position + n);
        return n;
    }
};

// Reads through an XFile it does not own, which must outlive it. The size is taken once, at
// construction, and a negative one counts as empty.
class fileInFile : public fileIn {
public:
    explicit fileInFile(XFile& file) : m_file(file), m_size(static_cast<uint64_t>(std::max<int64_t>(0, file.GetSize()))) {}

    size_t read(void* buffer, size_t count) override {
        size_t done = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        while (done < count) {
            // Asks for at most 1 MiB at a time, which keeps the request and the returned count
            // within 32 bits. A result of zero or less ends the loop, and the caller sees a short
            // count.
            int32_t got = m_file.Read(out + done, static_cast<uint32_t>(std::min<size_t>(count - done, 1u << 20)));
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    }
    bool canSeek() override { return true; }
    void seek(uint64_t position) override {
        // The range test comes first because a larger position would turn negative in the cast.
        if (position > INT64_MAX || !m_file.Seek(static_cast<int64_t>(position), 0)) throw invalid_input();
    }
    uint64_t getPosition() override {
        int64_t position = m_file.Tell();
        if (position < 0) throw invalid_input();
        return static_cast<uint64_t>(position);
    }
    uint64_t getSize() override { return m_size; }

private:
    XFile& m_file;
    uint64_t m_size;
};

// Reads a caller's buffer in place without owning it. A null pointer is given size 0, so the first
// exact read throws instead of dereferencing it.
class fileInMemRef : public fileIn {
public:
    fileInMemRef(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

    size_t read(void* buffer, size_t count) override {
        // The subtraction cannot wrap: seek refuses positions beyond m_size, and read advances by
        // no more than what is left.
        size_t n = std::min(count, m_size - m_position);
        if (n) std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        return n;
    }
    bool canSeek() override { return true; }
    void seek(uint64_t position) override {
        if (position > m_size) throw invalid_input();
        m_position = static_cast<size_t>(position);
    }
    uint64_t getPosition() override { return m_position; }
    uint64_t getSize() override { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// What a probe found. Zero stands for an unknown size or depth, and TypeName points at a string
// literal, so it may be copied and kept freely.
struct PictureHeader {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t BitsPerPixel = 0;
    bool HasAlpha = false;
    const char* TypeName = nullptr;
};

uint8_t ReadByte(streamIn& in) {
    uint8_t b;
    in.readExact(&b, 1);
    return b;
}

// Low byte first: 2C 01 gives 0x2C + 0x01 * 256 = 300. ReadBE16 gets the same 300 from 01 2C.
uint16_t ReadLE16(streamIn& in) {
    uint8_t b[2];
    in.readExact(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t ReadBE16(streamIn& in) {
    uint8_t b[2];
    in.readExact(b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ReadLE32(streamIn& in) {
    uint8_t b[4];
    in.readExact(b, 4);
    // Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t ReadBE32(streamIn& in) {
    uint8_t b[4];
    in.readExact(b, 4);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// Skips the rest of the signature, takes the screen size, then walks the extension blocks in front
// of the first image, looking for a transparent colour. Data that ends within them throws, and the
// size already read is lost with it.
void ProbeGIF(streamIn& in, PictureHeader& h) {
    h.TypeName = "GIF";
    h.BitsPerPixel = 8;
    in.skipExact(4);
    h.Width = ReadLE16(in);
    h.Height = ReadLE16(in);
    if (h.Width == 0 || h.Height == 0) throw invalid_input();
    uint8_t flags = ReadByte(in);
    in.skipExact(2);
    // Bit 7 announces a global colour table of 2^(n+1) three-byte entries, n being the low three
    // bits: flags 0xF7 give n = 7 and 3 * 256 = 768 bytes to pass over.
    if (flags & 0x80) in.skipExact(3u * (1u << ((flags & 7) + 1)));
    uint8_t next = ReadByte(in);
    while (next == 0x21) {
        uint8_t label = ReadByte(in);
        uint8_t size = ReadByte(in);
        // In a graphic control extension, bit 0 of the first byte says that a transparent colour
        // is in use. The other three of its four bytes are skipped, so both branches end at the
        // sub-blocks.
        if (label == 0xF9 && size == 4) {
            uint8_t first = ReadByte(in);
            if (first & 1) h.HasAlpha = true;
            in.skipExact(size - 1u);
        } else {
            in.skipExact(size);
        }
        // The sub-blocks that follow, up to the zero-size terminator.
        for (uint8_t block = ReadByte(in); block != 0; block = ReadByte(in)) in.skipExact(block);
        next = ReadByte(in);
    }
}

// Walks the marker segments from just behind FF D8 until a frame header gives the size. Each turn
// has to end exactly on the next marker, because a pair that does not begin with FF is refused.
void ProbeJPEG(streamIn& in, PictureHeader& h) {
    uint8_t pair[2];
    in.readExact(pair, 2);
    if (pair[0] != 0xFF) throw invalid_input();
    for (;;) {
        uint8_t marker = pair[1];
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xC4 || marker == 0xDA ||
            marker == 0xDB) {
            uint16_t length = ReadBE16(in);
            // The length counts its own two bytes, so a segment of length 16 has 14 left to skip,
            // and a value below 2 would wrap the subtraction.
            if (length < 2) throw invalid_input();
            in.skipExact(length - 2u);
        } else if (marker == 0xDD) {
            // A restart interval segment has a fixed size: two bytes of length and two of value.
            in.skipExact(4);
        } else if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
                   (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF)) {
            // A frame header of any coding process. C4 lies in the same range but holds Huffman
            // tables and was skipped above; C8 and CC are not accepted. Height is stored before
            // width.
            uint16_t length = ReadBE16(in);
            if (length <= 5) throw invalid_input();
            uint8_t precision = ReadByte(in);
            h.Height = ReadBE16(in);
            h.Width = ReadBE16(in);
            if (h.Width == 0 || h.Height == 0) throw invalid_input();
            uint8_t components = ReadByte(in);
            h.TypeName = "JPEG";
            // Precision is per component: 8 bits times 3 components gives 24.
            h.BitsPerPixel = static_cast<uint32_t>(precision) * components;
            return;
        } else {
            throw invalid_input();
        }
        in.readExact(pair, 2);
        if (pair[0] != 0xFF) throw invalid_input();
    }
}

// Checks the remaining six signature bytes, reads the IHDR chunk, and then looks for a tRNS chunk
// if the colour type has no alpha channel of its own.
void ProbePNG(streamIn& in, PictureHeader& h) {
    static const uint8_t kRest[6] = {'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t rest[6];
    in.readExact(rest, 6);
    if (std::memcmp(rest, kRest, 6) != 0) throw invalid_input();
    uint32_t length = ReadBE32(in);
    char type[4];
    in.readExact(type, 4);
    if (length < 10 || std::memcmp(type, "IHDR", 4) != 0) throw invalid_input();
    h.Width = ReadBE32(in);
    h.Height = ReadBE32(in);
    uint8_t depth = ReadByte(in);
    uint8_t colorType = ReadByte(in);
    // Ten bytes of the chunk are consumed, and a 4-byte checksum follows it: length - 10 + 4. For
    // the usual length of 13 that skips 7. The minimum of 10 tested above keeps this from
    // wrapping.
    in.skipExact(length - 6u);
    h.TypeName = "PNG";
    h.HasAlpha = colorType == 4 || colorType == 6;
    // Samples per pixel: 3 for true colour, 2 for grey with alpha, 4 for colour with alpha, 1 for
    // grey or palette. Depth 8 with colour type 6 thus gives 32 bits.
    uint32_t samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    h.BitsPerPixel = static_cast<uint32_t>(depth) * samples;
    // tRNS has to come before the image data, so the search can stop at the first IDAT.
    // Transparency found here sets HasAlpha but leaves BitsPerPixel as it was.
    while (!h.HasAlpha) {
        uint32_t chunkLength = ReadBE32(in);
        in.readExact(type, 4);
        if (std::memcmp(type, "tRNS", 4) == 0) {
            h.HasAlpha = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            break;
        } else {
            in.skipExact(static_cast<size_t>(chunkLength) + 4);
        }
    }
}

uint32_t LE24(const uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }

// Puts the two bytes already consumed back in front, so that indexes into header equal file
// offsets. The first chunk's name is at 12 and its contents at 20; 30 bytes reach the size fields
// of all three chunk kinds.
void ProbeWebP(streamIn& in, const uint8_t first[2], PictureHeader& h) {
    uint8_t header[30];
    header[0] = first[0];
    header[1] = first[1];
    in.readExact(header + 2, 28);
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WEBP", 4) != 0) throw invalid_input();
    const uint8_t* chunk = header + 12;
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        uint8_t flags = header[20];
        // The extended header stores each side less one in 24 bits: 7F 07 00 is 1919, so the width
        // is 1920.
        h.Width = 1 + LE24(header + 24);
        h.Height = 1 + LE24(header + 27);
        h.HasAlpha = (flags & 0x10) != 0;
    } else if (std::memcmp(chunk, "VP8L", 4) == 0) {
        // The lossless header packs, from the lowest bit up, 14 bits of width less one, 14 bits of
        // height less one and an alpha flag. That flag is bit 28, which is bit 4 of header[24].
        uint32_t bits = header[21] | (header[22] << 8) | (static_cast<uint32_t>(header[23]) << 16) |
                        (static_cast<uint32_t>(header[24]) << 24);
        h.Width = 1 + (bits & 0x3FFF);
        h.Height = 1 + ((bits >> 14) & 0x3FFF);
        h.HasAlpha = (header[24] & 0x10) != 0;
    } else if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // A lossy key frame has a three-byte tag, this start code, and then the sides. The upper
        // two bits of each 16-bit side are a scaling hint and are masked off: 80 07 gives 128 + 7
        // * 256 = 1920.
        if (header[23] != 0x9D || header[24] != 0x01 || header[25] != 0x2A) throw invalid_input();
        h.Width = header[26] + (header[27] & 0x3F) * 256u;
        h.Height = header[28] + (header[29] & 0x3F) * 256u;
        if (h.Width == 0 || h.Height == 0) throw invalid_input();
    } else {
        throw invalid_input();
    }
    h.TypeName = "WebP";
    h.BitsPerPixel = h.HasAlpha ? 32 : 24;
}

void ProbeBMP(streamIn& in, PictureHeader& h) {
    // Passes the rest of the 14-byte file header, of which "BM" is already read.
    in.skipExact(12);
    uint32_t headerSize = ReadLE32(in);
    // Headers of 40 bytes or more store the sides in 32 bits, the short old form in 16. Either way
    // the plane count comes next and is skipped before the depth.
    if (headerSize >= 40) {
        h.Width = ReadLE32(in);
        h.Height = ReadLE32(in);
    } else if (headerSize >= 12) {
        h.Width = ReadLE16(in);
        h.Height = ReadLE16(in);
    } else {
        throw invalid_input();
    }
    in.skipExact(2);
    h.BitsPerPixel = ReadLE16(in);
    h.TypeName = "BMP";
}

// Follows the header's offset to the first directory and picks the size, depth, alpha and
// orientation out of its entries. The caller derives bigEndian from the "MM" or "II" mark, and u16
// and u32 apply it to each later read.
void ProbeTIFF(fileIn& in, bool bigEndian, PictureHeader& h) {
    if (!in.canSeek()) throw invalid_input();
    auto u16 = [&] { return bigEndian ? ReadBE16(in) : ReadLE16(in); };
    auto u32 = [&] { return bigEndian ? ReadBE32(in) : ReadLE32(in); };
    if (u16() != 42) throw invalid_input();
    uint32_t directory = u32();
    // The header itself takes up bytes 0 to 7, so a directory cannot start there.
    if (directory <= 7) throw invalid_input();
    in.seek(directory);
    uint16_t entries = u16();
    h.TypeName = "TIFF";
    if (entries == 0) return;
    uint32_t orientation = 1, listOffset = 0, listCount = 0;
    bool haveList = false;
    for (uint16_t i = 0; i < entries; ++i) {
        uint16_t tag = u16();
        uint16_t type = u16();
        uint32_t count = u32();
        uint32_t a = 0, b = 0;
        // An entry is 12 bytes, the last four holding the value or, when it does not fit, its
        // offset. Up to two 16-bit values fit. Both branches consume four bytes, which keeps the
        // loop aligned on the next entry.
        if (type == 3 && count <= 2) {
            a = u16();
            b = u16();
        } else {
            a = u32();
        }
        switch (tag) {
            case 256:
                if ((type == 3 || type == 4) && count == 1) h.Width = a;
                break;
            case 257:
                if ((type == 3 || type == 4) && count == 1) h.Height = a;
                break;
            case 258:
                // More than three samples per pixel are taken to include alpha.
                if (count > 3) h.HasAlpha = true;
                if (type == 3 && count <= 2) {
                    h.BitsPerPixel = a + b;
                } else if (type == 3) {
                    // Three or more depths are stored elsewhere. Only the offset is noted here,
                    // since seeking now would lose the place in the directory.
                    listOffset = a;
                    listCount = count;
                    haveList = true;
                }
                break;
            case 262:
                if (type == 3 && count == 1 && a == 4) h.HasAlpha = true;
                break;
            case 274:
                if (type == 3 && count == 1) orientation = a;
                break;
            default: break;
        }
    }
    // The depths add up to the bits per pixel: 8, 8 and 8 give 24.
    if (haveList) {
        in.seek(listOffset);
        // Each value needs two bytes of data: a count beyond what the file holds ends early.
        for (uint32_t i = 0; i < listCount; ++i) h.BitsPerPixel += u16();
    }
    // Orientations 5 to 8 turn the picture by a quarter, so the shown sides are the stored ones
    // exchanged: 4000 x 3000 becomes 3000 x 4000.
    if (orientation >= 5 && orientation <= 8) std::swap(h.Width, h.Height);
}

// An ISO base media file (AVIF, HEIF) is a run of boxes: a 32-bit size (1: a 64-bit size
// follows the type, 0: up to the end of what holds it) and a four-letter type.
struct Box {
    char Type[4];
    uint64_t Start = 0;  // the contents, after the header
    uint64_t End = 0;
};

// Reads the box header at the current position and leaves the stream at the contents. Returns
// false when fewer than 8 bytes remain before end, and throws when the box does not fit in what
// holds it.
bool NextBox(fileIn& in, uint64_t end, Box& box) {
    const uint64_t at = in.getPosition();
    if (at + 8 > end) return false;
    uint64_t size = ReadBE32(in);
    in.readExact(box.Type, 4);
    uint64_t header = 8;
    if (size == 1) {
        if (at + 16 > end) throw invalid_input();
        size = (static_cast<uint64_t>(ReadBE32(in)) << 32) | ReadBE32(in);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    // Comparing with end - at avoids the overflow that at + size could have with a 64-bit size. A
    // size of at least the header also puts End beyond the start, so FindBox moves forward with
    // each box.
    if (size < header || size > end - at) throw invalid_input();
    box.Start = at + header;
    box.End = at + size;
    return true;
}

// The first box of the given type among those from the current position to end, its
// contents next to read; false when there is none. Only so many boxes are looked at.
bool FindBox(fileIn& in, uint64_t end, const char* type, Box& found) {
    for (int n = 0; n < 256; ++n) {
        Box box;
        if (!NextBox(in, end, box)) return false;
        if (std::memcmp(box.Type, type, 4) == 0) {
            found = box;
            return true;
        }
        in.seek(box.End);
    }
    return false;
}

void ProbeISOProperties(fileIn& in, uint64_t end, const Box& ftyp, PictureHeader& h);

// AVIF and HEIC (HEIF): a file type box naming an AVIF brand ("avif", "avis") or, without
// one, a HEIF brand; the size from the image spatial extent property ("ispe") and the bits
// from the pixel information ("pixi") of meta / iprp / ipco, where present. A size or
// depth no real picture has (a damaged or hostile header: 4294967295 pixels wide, 255
// channels of 255 bits) is not taken: the picture keeps its type and an unknown size.
void ProbeISOImage(fileIn& in, PictureHeader& h) {
    const uint64_t end = in.getSize();
    // Starts again from the top, because the dispatcher has consumed half of the first box's size
    // field.
    in.seek(0);
    Box ftyp;
    // The contents must hold at least a brand and a version. The upper bound keeps the loop below
    // to (4096 - 8) / 4 = 1022 compatible brands.
    if (!NextBox(in, end, ftyp) || std::memcmp(ftyp.Type, "ftyp", 4) != 0 || ftyp.End - ftyp.Start < 8 ||
        ftyp.End - ftyp.Start > 4096)
        throw invalid_input();
    // The major brand, the minor version, then the compatible brands.
    const auto isAvif = [](const char* brand) {
        return std::memcmp(brand, "avif", 4) == 0 || std::memcmp(brand, "avis", 4) == 0;
    };
    const auto isHeif = [](const char* brand) {
        for (const char* heif : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
            if (std::memcmp(brand, heif, 4) == 0) return true;
        return false;
    };
    char brand[4];
    in.readExact(brand, 4);
    bool avif = isAvif(brand);
    bool heif = isHeif(brand);
    in.skipExact(4);
    for (uint64_t at = ftyp.Start + 8; at + 4 <= ftyp.End; at += 4) {
        in.readExact(brand, 4);
        avif = avif || isAvif(brand);
        heif = heif || isHeif(brand);
    }
    if (!avif && !heif) throw invalid_input();
    // AVIF wins when both kinds of brand are listed, as an AVIF file may also name the general
    // "mif1".
    h.TypeName = avif ? "AVIF" : "HEIC";
    // This depth stands if no usable "pixi" box is found.
    h.BitsPerPixel = 24;
    // The file type box names the type; damage in the boxes after it leaves the type
    // known and the size and depth unknown.
    try {
        ProbeISOProperties(in, end, ftyp, h);
    } catch (const invalid_input&) {
        h.Width = 0;
        h.Height = 0;
        h.BitsPerPixel = 0;
    }
}

// The size and depth of an AVIF or HEIC picture, from the boxes after its file type box.
void ProbeISOProperties(fileIn& in, uint64_t end, const Box& ftyp, PictureHeader& h) {
    in.seek(ftyp.End);
    Box meta, iprp, ipco;
    // Each find leaves the stream at the contents of its box, where the next search begins,
    // bounded by that box's end. A missing box returns with the size still unknown and the depth
    // at 24.
    if (!FindBox(in, end, "meta", meta) || meta.End - meta.Start < 4) return;
    in.seek(meta.Start + 4);  // a full box: version and flags
    if (!FindBox(in, meta.End, "iprp", iprp) || !FindBox(in, iprp.End, "ipco", ipco)) return;
    // Remembered because the two properties may come in either order: the second search has to
    // start from the first property again.
    const uint64_t properties = in.getPosition();
    Box ispe;
    // Twelve bytes: four of version and flags, then two 32-bit sides.
    if (FindBox(in, ipco.End, "ispe", ispe) && ispe.End - ispe.Start >= 12) {
        in.skipExact(4);
        const uint32_t width = ReadBE32(in);
        const uint32_t height = ReadBE32(in);
        // The largest picture either codec codes is 65536 pixels a side.
        constexpr uint32_t kLargestSide = 65536;
        if (width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide) {
            h.Width = width;
            h.Height = height;
        }
    }
    in.seek(properties);
    Box pixi;
    if (FindBox(in, ipco.End, "pixi", pixi) && pixi.End - pixi.Start >= 5) {
        in.skipExact(4);
        const uint8_t channels = ReadByte(in);
        // One depth byte per channel must follow the count; a box too short for them leaves the
        // default depth in place.
        if (channels > 0 && pixi.End - pixi.Start >= 5u + channels) {
            // Up to four channels (colour and alpha) of up to 16 bits each.
            uint32_t bits = 0;
            bool plausible = channels <= 4;
            for (uint8_t c = 0; c < channels && plausible; ++c) {
                const uint8_t depth = ReadByte(in);
                plausible = depth > 0 && depth <= 16;
                bits += depth;
            }
            // Three channels of 10 bits give 30. An implausible list gives 0, unknown, and not the
            // default of 24.
            h.BitsPerPixel = plausible ? bits : 0;
        }
    }
}

// JPEG XL, as a bare code stream (FF 0A) or in its ISO box container (a 12-byte "JXL "
// signature box). Only the type is read: its size is coded in a variable-length header.
bool IsJPEGXLContainer(fileIn& in) {
    static const uint8_t kSignature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // Answers false for short data instead of letting readExact throw.
    if (in.getSize() < sizeof kSignature) return false;
    uint8_t head[12];
    in.seek(0);
    in.readExact(head, sizeof head);
    return std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

// Chooses the probe by the first two bytes. A JPEG XL container and an ISO file both begin with
// two zeros, the top half of a box size, so the full JPEG XL signature is tested first and the
// rest goes to ProbeISOImage.
PictureHeader ProbePictureHeader(fileIn& in) {
    PictureHeader h;
    uint8_t first[2];
    in.readExact(first, 2);
    if (first[0] == 'G' && first[1] == 'I') ProbeGIF(in, h);
    else if (first[0] == 0xFF && first[1] == 0xD8) ProbeJPEG(in, h);
    else if (first[0] == 0x89 && first[1] == 'P') ProbePNG(in, h);
    else if (first[0] == 'R' && first[1] == 'I') ProbeWebP(in, first, h);
    else if (first[0] == 'B' && first[1] == 'M') ProbeBMP(in, h);
    else if (first[0] == 'M' && first[1] == 'M') ProbeTIFF(in, true, h);
    else if (first[0] == 'I' && first[1] == 'I') ProbeTIFF(in, false, h);
    else if (first[0] == 0xFF && first[1] == 0x0A) h.TypeName = "JPEG XL";
    else if (first[0] == 0 && first[1] == 0 && IsJPEGXLContainer(in)) h.TypeName = "JPEG XL";
    else if (first[0] == 0 && first[1] == 0) ProbeISOImage(in, h);
    else throw invalid_input();
    return h;
}

// withAlpha is false for the path constructor, so a record made from a file reports HasAlpha as
// false whatever the probe found.
void Fill(STPictureInfo& info, const PictureHeader& h, bool withAlpha) {
    info.TypeName = h.TypeName;
    info.TypeCode = PictureTypeCode(h.TypeName);
    info.Width = h.Width;
    info.Height = h.Height;
    info.BitsPerPixel = h.BitsPerPixel;
    info.HasAlpha = withAlpha && h.HasAlpha;
}

}  // namespace

// The match is exact, case included. Null and the types without a code, such as TIFF or AVIF, give
// 0; IsJPEG and IsPNG rely on 1 and 2.
int32_t PictureTypeCode(const char* typeName) {
    if (!typeName) return 0;
    if (std::strcmp(typeName, "JPEG") == 0) return 1;
    if (std::strcmp(typeName, "PNG") == 0) return 2;
    if (std::strcmp(typeName, "GIF") == 0) return 3;
    if (std::strcmp(typeName, "BMP") == 0) return 4;
    if (std::strcmp(typeName, "WebP") == 0) return 5;
    return 0;
}

// The data is read only during construction. Null, empty or unrecognised data leaves a default
// record, not an exception.
STPictureInfo::STPictureInfo(const void* data, size_t size) {
    try {
        fileInMemRef in(data, size);
        Fill(*this, ProbePictureHeader(in), true);
    } catch (const invalid_input&) {
        *this = STPictureInfo();
    }
}

STPictureInfo::STPictureInfo(const wchar_t* path) {
    XFile file;
    // A null path or a file that does not open leaves the members at their defaults.
    if (!path || !file.Open(path, XFile::kRead, XFile::kOpenExisting, false, true)) return;
    try {
        fileInFile in(file);
        Fill(*this, ProbePictureHeader(in), false);
    } catch (const invalid_input&) {
        *this = STPictureInfo();
    }
}

// Runs the whole probe, so data that begins like a JPEG but breaks off before its frame header
// gives false.
bool STPictureInfo::IsJPEG(const void* data, size_t size) { return STPictureInfo(data, size).TypeCode == 1; }

bool STPictureInfo::IsPNG(const void* data, size_t size) { return STPictureInfo(data, size).TypeCode == 2; }

std::string STPictureInfo::FileExtension() const {
    // JPEG and JPEG XL are special cases, since lower-casing their names would give ".jpeg" and
    // ".jpeg xl". Other names are simply lower-cased: "WebP" becomes ".webp".
    if (TypeCode == 1) return ".jpg";
    if (!TypeName) return {};
    if (std::strcmp(TypeName, "JPEG XL") == 0) return ".jxl";
    std::string extension = ".";
    for (const char* p = TypeName; *p; ++p) extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return extension;
}

// Returns a string literal, which the caller must not free; an unknown type gives an empty string,
// not null.
const char* STPictureInfo::MimeType() const {
    if (!TypeName) return "";
    static const struct {
        const char* Type;
        const char* Mime;
    } kTypes[] = {{"JPEG", "image/jpeg"}, {"PNG", "image/png"},   {"GIF", "image/gif"}, {"BMP", "image/bmp"},
                  {"WebP", "image/webp"}, {"TIFF", "image/tiff"}, {"AVIF", "image/avif"},
                  {"HEIC", "image/heic"}, {"JPEG XL", "image/jxl"}};
    for (const auto& t : kTypes)
        if (std::strcmp(TypeName, t.Type) == 0) return t.Mime;
    return "";
}
